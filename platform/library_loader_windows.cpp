// Library loading on Windows. The driver installs its library in the system
// directory, so the library is loaded from there by full path and from
// nowhere else: a file of the same name planted beside the program or in
// the working directory is never loaded and never runs with the tool's
// rights. A 32-bit process on 64-bit Windows gets the 32-bit system
// directory (SysWOW64) through the system's own redirection.
#include "platform/library_loader.h"

#include <windows.h>

#include <cstring>

namespace platform {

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
  // A damaged library (a truncated file, an update that stopped halfway, a
  // dependency gone) must fail to load, not raise a system error box that
  // waits for a click: nobody watches a run at logon. The process's other
  // error-mode flags are kept, and its mode is put back once the load has
  // returned, so a later crash is still the user's to see.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  SetErrorMode(previousMode | SEM_FAILCRITICALERRORS);
  // The library's own dependencies are searched from its directory first.
  const HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
