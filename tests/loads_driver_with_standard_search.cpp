// Loads the driver library with the system's standard search order and no
// limit on the process's library search: by full path from the system
// directory, with the library's own dependencies searched from its
// directory first and then along the standard search. It then calls the
// initialise entry, as the tool does. The tests run it beside each planted
// library to show that the plant runs in a process that loads the library
// this way.
#include <windows.h>

#include <cstring>

int main() {
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH - 16);
  if (length == 0 || length >= MAX_PATH - 16) {
    return 1;
  }
  std::strcpy(path + length, "\\nvapi.dll");
  SetErrorMode(SEM_FAILCRITICALERRORS);
  const HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    return 0;
  }
  using Query = void*(__cdecl*)(unsigned);
  using Initialize = int(__cdecl*)();
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "nvapi_QueryInterface")));
  void* const initialize = query != nullptr ? query(0x0150E828u) : nullptr;
  if (initialize != nullptr) {
    reinterpret_cast<Initialize>(initialize)();
  }
  return 0;
}
