// What the stand-in driver and the tests that steer it agree on: where its
// behaviour and its record come from, the handles it hands out and the
// failure texts it gives. The tool itself never sees any of this.
//
// Behaviour (environment variable NVAPI_STANDIN, read on the first query):
// words separated by spaces, each "key=value":
//   gpus=N          GPUs reported by both enumerations (default 1); a count
//                   above 64 is reported as it is, with 64 handles written
//   version=U       the driver version written into the record (default 53741)
//   NvAPI_Name=S    status that entry returns (default 0); NvAPI_Initialize too
//   gpuK=S          status of the power setting of the GPU in slot K
//   missing=A,B     entries the query export does not know
//   initialize_fails_from=N  the initialise entry fails (-5) from its Nth call on
//   fault=NAME[:N]  the Nth call (default the first) of entry NAME faults:
//                   it writes through a null pointer, as a broken driver does
//   record_error_mode  (Windows) records the process's error mode while the
//                   library loads and when its initialise entry runs
//   load_at_start=NAME  (Windows) loads the library NAME by bare name while
//                   this library loads
//   load_in_call=NAME   (Windows) the same, inside the initialise entry
//   text=KIND       failure texts: plain (default), empty, long (63 characters),
//                   fill (64 characters, no terminating NUL)
//
// Record (file named by NVAPI_STANDIN_LOG; nothing is written when it is unset
// or empty):
// one line per event, in order:
//   error mode while loading <hex>        (record_error_mode only)
//   load <NAME> at start-up: <loaded|not loaded>     (load_at_start only)
//   query 0150e828
//   NvAPI_Initialize
//   error mode after loading <hex>        (record_error_mode only)
//   load <NAME> in initialise: <loaded|not loaded>   (load_in_call only)
//   NvAPI_GetErrorMessage <status>
//   NvAPI_GetDisplayDriverVersion display=<hex> version=<hex> cleared=<yes|no>
//   NvAPI_EnumLogicalGPUs
//   NvAPI_EnumPhysicalGPUs
//   NvAPI_GPU_SetPowerMizerInfo handle=<hex> <a> <b> <c>
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace standin {

constexpr char kBehaviourVariable[] = "NVAPI_STANDIN";
constexpr char kRecordVariable[] = "NVAPI_STANDIN_LOG";
constexpr std::uint32_t kDefaultDriverVersion = 53741;

// The physical GPU handle the stand-in writes into slot K.
inline std::uintptr_t physicalHandle(unsigned slot) { return 0x10000u + 0x100u * slot; }
inline std::uintptr_t logicalHandle(unsigned slot) { return 0x20000u + 0x100u * slot; }

enum class TextKind { Plain, Empty, Long, Fill };

// Writes the stand-in's failure text for a status into a 64-byte buffer.
// Fill writes 64 characters and no terminating NUL.
inline void failureText(TextKind kind, std::int32_t status, char* buffer) {
  switch (kind) {
    case TextKind::Plain:
      std::snprintf(buffer, 64, "stand-in status %d", static_cast<int>(status));
      break;
    case TextKind::Empty:
      buffer[0] = '\0';
      break;
    case TextKind::Long:
      std::memset(buffer, 'L', 63);
      buffer[63] = '\0';
      break;
    case TextKind::Fill:
      std::memset(buffer, 'F', 64);
      break;
  }
}

// The text the tool shows for a status with the given text kind: what the
// stand-in writes, cut to the buffer's 63 characters.
inline std::string shownText(TextKind kind, std::int32_t status) {
  char buffer[64];
  failureText(kind, status, buffer);
  return std::string(buffer, strnlen(buffer, 63));
}

}  // namespace standin
