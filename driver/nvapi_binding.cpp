// The driver binding's process-wide state and its bound functions.
#include "driver/nvapi_binding.h"

#include "platform/library_loader.h"

namespace {

constexpr char kLibraryName[] = "nvapi.dll";
constexpr char kQueryExportName[] = "nvapi_QueryInterface";

// The query export: takes an interface ID, returns the entry's address or
// null when the library has no such entry.
using QueryInterfaceFunction = void*(NVAPI_CALL*)(std::uint32_t interfaceId);
using InitializeFunction = NvAPI_Status(NVAPI_CALL*)();

// What the binding remembers of one cached entry.
struct EntryRecord {
  std::uint32_t interfaceId;
  void* address;       // null until found, and for ever if the lookup found nothing
  std::uint8_t tried;  // 1 once the lookup has been made
};

enum EntryIndex {
#define NVAPI_ENTRY_INDEX(name, interfaceId, parameters, arguments) name##Index,
  NVAPI_BOUND_ENTRIES(NVAPI_ENTRY_INDEX)
#undef NVAPI_ENTRY_INDEX
      kEntryCount
};

platform::LibraryHandle libraryHandle = nullptr;
QueryInterfaceFunction queryInterface = nullptr;

EntryRecord entryRecords[kEntryCount] = {
#define NVAPI_ENTRY_RECORD(name, interfaceId, parameters, arguments) {interfaceId, nullptr, 0},
    NVAPI_BOUND_ENTRIES(NVAPI_ENTRY_RECORD)
#undef NVAPI_ENTRY_RECORD
};

// The entry's address, looked up on the first call made while a query
// export is held. A lookup is made once at most: a null answer is final.
void* entryAddress(EntryRecord& record) {
  if (record.address == nullptr && record.tried == 0 && queryInterface != nullptr) {
    record.address = queryInterface(record.interfaceId);
    record.tried = 1;
  }
  return record.address;
}

// Forgets the query export and releases the library. Entries found through
// it are forgotten too, so that none can point into a released library.
void unbind() {
  queryInterface = nullptr;
  platform::releaseLibrary(libraryHandle);
  libraryHandle = nullptr;
  for (EntryRecord& record : entryRecords) {
    record.address = nullptr;
    record.tried = 0;
  }
}

}  // namespace

NvAPI_Status NvAPI_Initialize() {
  if (libraryHandle == nullptr) {
    libraryHandle = platform::loadLibrary(kLibraryName);
    if (libraryHandle == nullptr) {
      return NVAPI_LIBRARY_NOT_FOUND;
    }
  }
  queryInterface = reinterpret_cast<QueryInterfaceFunction>(
      platform::resolveExport(libraryHandle, kQueryExportName));
  if (queryInterface == nullptr) {
    unbind();
    return NVAPI_ERROR;
  }
  // The driver's own status is not passed on: any failure here means the
  // library is unusable.
  const auto initialize = reinterpret_cast<InitializeFunction>(queryInterface(NVAPI_INITIALIZE_ID));
  if (initialize == nullptr || initialize() != NVAPI_OK) {
    unbind();
    return NVAPI_ERROR;
  }
  return NVAPI_OK;
}

#define NVAPI_DEFINE_BOUND_ENTRY(name, interfaceId, parameters, arguments)            \
  NvAPI_Status name parameters {                                                      \
    void* const address = entryAddress(entryRecords[name##Index]);                    \
    if (address == nullptr) {                                                         \
      return NVAPI_NO_IMPLEMENTATION;                                                 \
    }                                                                                 \
    return reinterpret_cast<NvAPI_Status(NVAPI_CALL*) parameters>(address) arguments; \
  }
NVAPI_BOUND_ENTRIES(NVAPI_DEFINE_BOUND_ENTRY)
#undef NVAPI_DEFINE_BOUND_ENTRY
