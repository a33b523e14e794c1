// The driver binding: the types and statuses shared with the NVIDIA driver
// interface, and one bound function per driver entry the tool uses.
//
// The driver library is not linked at build time. NvAPI_Initialize loads it
// and keeps its query export; every other bound function finds its entry by
// interface ID on first use and remembers the answer for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>

// The driver's query export and its entries use the C calling convention on
// 32-bit Windows. It is written into every driver function type so that no
// compiler option (such as /Gz or -mrtd) can change it.
#if defined(_WIN32)
#define NVAPI_CALL __cdecl
#else
#define NVAPI_CALL
#endif

// Result of every binding and driver function: 0 is success, anything else
// a failure.
using NvAPI_Status = std::int32_t;

constexpr NvAPI_Status NVAPI_OK = 0;
// The library loaded but is not usable: no query export, no initialise
// entry, or the driver's initialise failed.
constexpr NvAPI_Status NVAPI_ERROR = -1;
// The library nvapi.dll did not load.
constexpr NvAPI_Status NVAPI_LIBRARY_NOT_FOUND = -2;
// The entry has no address and cannot be looked up.
constexpr NvAPI_Status NVAPI_NO_IMPLEMENTATION = -3;

// A NUL-terminated text of at most 63 characters; the driver's failure
// texts arrive in it.
constexpr std::size_t NVAPI_SHORT_STRING_SIZE = 64;
using NvAPI_ShortString = char[NVAPI_SHORT_STRING_SIZE];

// Opaque, pointer-sized handles handed out by the driver and only ever
// passed back to it.
struct NvDisplayHandleTag;
struct NvLogicalGpuHandleTag;
struct NvPhysicalGpuHandleTag;
using NvDisplayHandle = NvDisplayHandleTag*;
using NvLogicalGpuHandle = NvLogicalGpuHandleTag*;
using NvPhysicalGpuHandle = NvPhysicalGpuHandleTag*;

// Slots in the arrays that the GPU enumerations fill.
constexpr std::uint32_t NVAPI_GPU_SLOTS = 64;

// The driver-version record, version 1. Only the version word and the
// driver version belong to the caller; the rest is the driver's.
struct NV_DISPLAY_DRIVER_VERSION {
  std::uint32_t version;         // record size in the low 16 bits, version in the high
  std::uint32_t driverVersion;   // written by the driver
  std::uint8_t driverData[132];  // the driver's; cleared before the call, never read
};

constexpr std::uint32_t NV_DISPLAY_DRIVER_VERSION_VER = 0x0001008Cu;

static_assert(sizeof(NV_DISPLAY_DRIVER_VERSION) == 140, "the driver's record is 140 bytes");
static_assert(offsetof(NV_DISPLAY_DRIVER_VERSION, driverVersion) == 4,
              "the driver version sits in bytes 4-7");
static_assert((NV_DISPLAY_DRIVER_VERSION_VER & 0xFFFFu) == sizeof(NV_DISPLAY_DRIVER_VERSION),
              "the version word carries the record size");

// The driver's own initialise entry, looked up afresh by every
// NvAPI_Initialize and never cached.
constexpr std::uint32_t NVAPI_INITIALIZE_ID = 0x0150E828u;

// Every cached driver entry: its name, its interface ID, its parameters and
// the same parameters as call arguments. The binding's records, lookups and
// forwarding functions are all generated from this one list.
#define NVAPI_BOUND_ENTRIES(ENTRY)                                                              \
  ENTRY(NvAPI_GetErrorMessage, 0x6C2D048Cu, (NvAPI_Status status, NvAPI_ShortString text),      \
        (status, text))                                                                         \
  ENTRY(NvAPI_GetDisplayDriverVersion, 0xF951A4D1u,                                             \
        (NvDisplayHandle display, NV_DISPLAY_DRIVER_VERSION * record), (display, record))       \
  ENTRY(NvAPI_EnumLogicalGPUs, 0x48B3EA59u,                                                     \
        (NvLogicalGpuHandle gpus[NVAPI_GPU_SLOTS], std::uint32_t * count), (gpus, count))       \
  ENTRY(NvAPI_EnumPhysicalGPUs, 0xE5AC921Fu,                                                    \
        (NvPhysicalGpuHandle gpus[NVAPI_GPU_SLOTS], std::uint32_t * count), (gpus, count))      \
  ENTRY(NvAPI_GPU_SetPowerMizerInfo, 0x50016C78u,                                               \
        (NvPhysicalGpuHandle gpu, std::int32_t first, std::int32_t second, std::int32_t third), \
        (gpu, first, second, third))

// Loads nvapi.dll, resolves its query export and runs the driver's own
// initialisation. Returns NVAPI_OK, NVAPI_LIBRARY_NOT_FOUND or NVAPI_ERROR;
// on failure nothing stays loaded.
NvAPI_Status NvAPI_Initialize();

// One forwarding function per cached entry, named after the entry. Each
// passes its arguments to the driver unchanged and returns the driver's
// status, or NVAPI_NO_IMPLEMENTATION when the entry cannot be reached.
#define NVAPI_DECLARE_BOUND_ENTRY(name, interfaceId, parameters, arguments) \
  NvAPI_Status name parameters;
NVAPI_BOUND_ENTRIES(NVAPI_DECLARE_BOUND_ENTRY)
#undef NVAPI_DECLARE_BOUND_ENTRY
