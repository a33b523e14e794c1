// The stand-in driver library: a shared library named nvapi.dll that
// exports nvapi_QueryInterface and the six driver entries the tool uses,
// with the driver's argument shapes and calling convention. It is written
// from the driver interface alone, apart from the tool's own binding, so a
// wrong interface ID, record layout or argument order in the binding shows
// up against it. A test chooses its behaviour and reads what it received;
// see standin_protocol.h.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "standin/standin_protocol.h"

#if defined(_WIN32)
#include <windows.h>
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#define STANDIN_CALL __cdecl
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_CALL
#endif

namespace {

constexpr unsigned kSlots = 64;
constexpr std::size_t kRecordSize = 140;
constexpr std::uint32_t kRecordVersionWord = 0x0001008Cu;

struct Behaviour {
  std::uint32_t gpus = 1;
  std::uint32_t driverVersion = standin::kDefaultDriverVersion;
  std::map<std::string, std::int32_t> entryStatus;
  std::map<unsigned, std::int32_t> gpuStatus;
  std::set<std::string> missing;
  unsigned initializeFailsFrom = 0;  // the first call of the initialise entry that fails; 0: none
  standin::TextKind text = standin::TextKind::Plain;
  std::string faultEntry;  // the entry that faults, as a broken driver does; empty: none
  unsigned faultCall = 1;  // the call of that entry that faults, counted from 1
  bool recordErrorMode = false;
  std::string loadAtStart;  // a library loaded by bare name while this one loads (Windows)
  std::string loadInCall;   // one loaded by bare name inside the initialise entry (Windows)
  std::string unknownWords;
};

void record(const char* format, ...) {
  const char* path = std::getenv(standin::kRecordVariable);
  if (path == nullptr || *path == '\0') {
    return;
  }
  FILE* file = std::fopen(path, "a");
  if (file == nullptr) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fputc('\n', file);
  std::fclose(file);
}

Behaviour parseBehaviour(const char* description) {
  Behaviour behaviour;
  std::istringstream words(description != nullptr ? description : "");
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (key == "gpus") {
      behaviour.gpus = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "version") {
      behaviour.driverVersion =
          static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key.compare(0, 6, "NvAPI_") == 0) {
      behaviour.entryStatus[key] =
          static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
    } else if (key.compare(0, 3, "gpu") == 0) {
      const unsigned slot = static_cast<unsigned>(std::strtoul(key.c_str() + 3, nullptr, 10));
      behaviour.gpuStatus[slot] =
          static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
    } else if (key == "initialize_fails_from") {
      behaviour.initializeFailsFrom =
          static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "fault") {
      const std::size_t colon = value.find(':');
      behaviour.faultEntry = value.substr(0, colon);
      if (colon != std::string::npos) {
        behaviour.faultCall =
            static_cast<unsigned>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
      }
    } else if (key == "record_error_mode") {
      behaviour.recordErrorMode = true;
    } else if (key == "load_at_start") {
      behaviour.loadAtStart = value;
    } else if (key == "load_in_call") {
      behaviour.loadInCall = value;
    } else if (key == "missing") {
      std::istringstream names(value);
      std::string name;
      while (std::getline(names, name, ',')) {
        behaviour.missing.insert(name);
      }
    } else if (key == "text" && value == "plain") {
      behaviour.text = standin::TextKind::Plain;
    } else if (key == "text" && value == "empty") {
      behaviour.text = standin::TextKind::Empty;
    } else if (key == "text" && value == "long") {
      behaviour.text = standin::TextKind::Long;
    } else if (key == "text" && value == "fill") {
      behaviour.text = standin::TextKind::Fill;
    } else {
      behaviour.unknownWords += " " + word;
    }
  }
  return behaviour;
}

const Behaviour& behaviour() {
  static const Behaviour parsed = [] {
    Behaviour result = parseBehaviour(std::getenv(standin::kBehaviourVariable));
    if (!result.unknownWords.empty()) {
      record("unknown behaviour:%s", result.unknownWords.c_str());
    }
    return result;
  }();
  return parsed;
}

// Faults inside the chosen call of the chosen entry the way a broken driver
// does: it writes a field of a record through a null pointer, which the
// system turns into an access violation or a segmentation fault, never an
// orderly exit. The pointer passes through an empty assembly statement, so
// that the compiler cannot see it is null and drop the write or put
// anything else in its place.
void faultIfChosen(const char* entry) {
  struct DriverRecord {
    std::int32_t header[4];
    std::int32_t field;
  };
  static unsigned calls = 0;
  if (behaviour().faultEntry == entry && ++calls == behaviour().faultCall) {
    DriverRecord* nowhere = nullptr;
    asm volatile("" : "+r"(nowhere));
    nowhere->field = 1;
  }
}

#if defined(_WIN32)
// The process's error mode, which decides whether the system may stop on a
// dialog box when a library fails to load. It is recorded once while this
// library is being loaded and again when its initialise entry runs, after
// the load has returned.
void recordErrorMode(const char* when) {
  if (behaviour().recordErrorMode) {
    record("error mode %s %x", when, GetErrorMode());
  }
}

[[maybe_unused]] const bool errorModeWhileLoading = (recordErrorMode("while loading"), true);

// Loads a library by its bare name, as a driver loads a component of its
// own or a Windows library, so that whichever directories the system
// searches for it are the ones the process allows. The library stays loaded.
void loadByBareName(const std::string& name, const char* when) {
  if (!name.empty()) {
    record("load %s %s: %s", name.c_str(), when,
           LoadLibraryA(name.c_str()) != nullptr ? "loaded" : "not loaded");
  }
}

[[maybe_unused]] const bool loadedAtStart =
    (loadByBareName(behaviour().loadAtStart, "at start-up"), true);
#else
void recordErrorMode(const char*) {}
void loadByBareName(const std::string&, const char*) {}
#endif

std::int32_t statusOf(const char* entry) {
  const auto found = behaviour().entryStatus.find(entry);
  return found == behaviour().entryStatus.end() ? 0 : found->second;
}

std::int32_t STANDIN_CALL initialize() {
  static unsigned calls = 0;
  record("NvAPI_Initialize");
  faultIfChosen("NvAPI_Initialize");
  recordErrorMode("after loading");
  loadByBareName(behaviour().loadInCall, "in initialise");
  const unsigned failsFrom = behaviour().initializeFailsFrom;
  return failsFrom != 0 && ++calls >= failsFrom ? -5 : statusOf("NvAPI_Initialize");
}

std::int32_t STANDIN_CALL getErrorMessage(std::int32_t status, char* text) {
  record("NvAPI_GetErrorMessage %d", static_cast<int>(status));
  faultIfChosen("NvAPI_GetErrorMessage");
  const std::int32_t result = statusOf("NvAPI_GetErrorMessage");
  if (result != 0) {
    // A driver that rejects the status may leave anything in the buffer.
    std::memset(text, 'X', 64);
    return result;
  }
  standin::failureText(behaviour().text, status, text);
  return 0;
}

std::int32_t STANDIN_CALL getDisplayDriverVersion(void* display, unsigned char* versionRecord) {
  std::uint32_t versionWord;
  std::memcpy(&versionWord, versionRecord, sizeof versionWord);
  bool cleared = true;
  for (std::size_t byte = 4; byte < kRecordSize; ++byte) {
    cleared = cleared && versionRecord[byte] == 0;
  }
  record("NvAPI_GetDisplayDriverVersion display=%lx version=%lx cleared=%s",
         static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(display)),
         static_cast<unsigned long>(versionWord), cleared ? "yes" : "no");
  faultIfChosen("NvAPI_GetDisplayDriverVersion");
  const std::int32_t result = statusOf("NvAPI_GetDisplayDriverVersion");
  if (result == 0 && versionWord == kRecordVersionWord) {
    const std::uint32_t driverVersion = behaviour().driverVersion;
    std::memcpy(versionRecord + 4, &driverVersion, sizeof driverVersion);
    // The rest of the record is the driver's: fill all of it.
    std::memset(versionRecord + 8, 0xA5, kRecordSize - 8);
  }
  return versionWord == kRecordVersionWord ? result : -9;  // -9: a record of the wrong version
}

// Both enumerations write their count and handles even when they fail, as
// a careless driver may.
void enumerate(void** gpus, std::uint32_t* count, std::uintptr_t (*handle)(unsigned)) {
  const std::uint32_t written = behaviour().gpus < kSlots ? behaviour().gpus : kSlots;
  for (unsigned slot = 0; slot < written; ++slot) {
    gpus[slot] = reinterpret_cast<void*>(handle(slot));
  }
  *count = behaviour().gpus;
}

std::int32_t STANDIN_CALL enumLogicalGpus(void** gpus, std::uint32_t* count) {
  record("NvAPI_EnumLogicalGPUs");
  faultIfChosen("NvAPI_EnumLogicalGPUs");
  enumerate(gpus, count, standin::logicalHandle);
  return statusOf("NvAPI_EnumLogicalGPUs");
}

std::int32_t STANDIN_CALL enumPhysicalGpus(void** gpus, std::uint32_t* count) {
  record("NvAPI_EnumPhysicalGPUs");
  faultIfChosen("NvAPI_EnumPhysicalGPUs");
  enumerate(gpus, count, standin::physicalHandle);
  return statusOf("NvAPI_EnumPhysicalGPUs");
}

std::int32_t STANDIN_CALL setPowerMizerInfo(void* gpu, std::int32_t first, std::int32_t second,
                                            std::int32_t third) {
  const auto handle = reinterpret_cast<std::uintptr_t>(gpu);
  record("NvAPI_GPU_SetPowerMizerInfo handle=%lx %d %d %d", static_cast<unsigned long>(handle),
         static_cast<int>(first), static_cast<int>(second), static_cast<int>(third));
  faultIfChosen("NvAPI_GPU_SetPowerMizerInfo");
  for (const auto& slot : behaviour().gpuStatus) {
    if (standin::physicalHandle(slot.first) == handle) {
      return slot.second;
    }
  }
  return statusOf("NvAPI_GPU_SetPowerMizerInfo");
}

struct Entry {
  std::uint32_t interfaceId;
  const char* name;
  void* address;
};

// Unused in the build without the query export, which has no way to them.
[[maybe_unused]] const Entry entries[] = {
    {0x0150E828u, "NvAPI_Initialize", reinterpret_cast<void*>(&initialize)},
    {0x6C2D048Cu, "NvAPI_GetErrorMessage", reinterpret_cast<void*>(&getErrorMessage)},
    {0xF951A4D1u, "NvAPI_GetDisplayDriverVersion",
     reinterpret_cast<void*>(&getDisplayDriverVersion)},
    {0x48B3EA59u, "NvAPI_EnumLogicalGPUs", reinterpret_cast<void*>(&enumLogicalGpus)},
    {0xE5AC921Fu, "NvAPI_EnumPhysicalGPUs", reinterpret_cast<void*>(&enumPhysicalGpus)},
    {0x50016C78u, "NvAPI_GPU_SetPowerMizerInfo", reinterpret_cast<void*>(&setPowerMizerInfo)},
};

}  // namespace

#if defined(STANDIN_WITHOUT_QUERY_EXPORT)
// A library that loads but lacks the query export.
STANDIN_EXPORT int STANDIN_CALL nvapi_Unrelated() { return 0; }
#else
STANDIN_EXPORT void* STANDIN_CALL nvapi_QueryInterface(std::uint32_t interfaceId) {
  record("query %08lx", static_cast<unsigned long>(interfaceId));
  for (const Entry& entry : entries) {
    if (entry.interfaceId == interfaceId) {
      return behaviour().missing.count(entry.name) != 0 ? nullptr : entry.address;
    }
  }
  return nullptr;
}
#endif
