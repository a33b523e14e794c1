// Library loading on Windows. The driver installs its library in the system
// directory, so the library is loaded from there by full path and from
// nowhere else: a file of the same name planted beside the program or in
// the working directory is never loaded and never runs with the tool's
// rights. A 32-bit process on 64-bit Windows gets the 32-bit system
// directory (SysWOW64) through the system's own redirection.
//
// The libraries the driver library needs in turn, and those it loads by bare
// name later, come from the system directory too: before the load, the
// process's library search is limited to it, so that the tool's own folder
// (a Downloads folder, say), the working directory and the directories on
// PATH never supply code to a run at logon.
#include "platform/library_loader.h"

#include <windows.h>

#include <cstring>

// The kernel32 export that limits the process's library search. A test build
// names one that kernel32 lacks, to run the fallback of a Windows 7 without
// the update that brought it.
#ifndef GPU_POWER_MODE_SEARCH_LIMIT_EXPORT
#define GPU_POWER_MODE_SEARCH_LIMIT_EXPORT "SetDefaultDllDirectories"
#endif

namespace platform {

namespace {

// Limits the process's library search to the system directory and returns
// the load flags that keep the driver library's own imports there. Windows 7
// has the limit only with update KB2533623 (the function is looked up, not
// imported, so the tool still starts without it), and without it the search
// flags make every load fail; there the working directory leaves the search
// and the library loads by full path with the standard search order.
DWORD limitLibrarySearch() {
  // An empty directory takes the working directory out of the standard search.
  SetDllDirectoryW(L"");
  using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto setDefaultDirectories =
      kernel == nullptr ? nullptr
                        : reinterpret_cast<SetDefaultDirectories>(reinterpret_cast<void (*)()>(
                              GetProcAddress(kernel, GPU_POWER_MODE_SEARCH_LIMIT_EXPORT)));
  if (setDefaultDirectories == nullptr) {
    // The library's own dependencies are searched from its directory first.
    return LOAD_WITH_ALTERED_SEARCH_PATH;
  }
  // Where the function exists the flag works, so the driver library's own
  // imports stay in the system directory even if the process-wide limit
  // were refused.
  setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return LOAD_LIBRARY_SEARCH_SYSTEM32;
}

}  // namespace

LibraryHandle loadLibrary(const char* fileName) {
  char path[MAX_PATH];
  const UINT directoryLength = GetSystemDirectoryA(path, MAX_PATH);
  const size_t nameLength = std::strlen(fileName);
  // One byte for the separator and one for the terminating NUL.
  if (directoryLength == 0 || directoryLength + nameLength + 2 > MAX_PATH) {
    return nullptr;
  }
  size_t end = directoryLength;
  if (path[end - 1] != '\\') {
    path[end++] = '\\';
  }
  std::memcpy(path + end, fileName, nameLength + 1);
  const DWORD searchFlags = limitLibrarySearch();
  // A damaged library (a truncated file, an update that stopped halfway, a
  // dependency gone) must fail to load, not raise a system error box that
  // waits for a click: nobody watches a run at logon. The process's other
  // error-mode flags are kept, and its mode is put back once the load has
  // returned, so a later crash is still the user's to see.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  SetErrorMode(previousMode | SEM_FAILCRITICALERRORS);
  // A load that fails under the limited search is never tried again with a
  // wider one: that is the way a planted library would get in. A library
  // whose dependency is missing is a machine without a usable driver.
  const HMODULE library = LoadLibraryExA(path, nullptr, searchFlags);
  SetErrorMode(previousMode);
  return library;
}

ExportAddress resolveExport(LibraryHandle library, const char* exportName) {
  return reinterpret_cast<ExportAddress>(GetProcAddress(static_cast<HMODULE>(library), exportName));
}

void releaseLibrary(LibraryHandle library) {
  if (library != nullptr) {
    FreeLibrary(static_cast<HMODULE>(library));
  }
}

}  // namespace platform
