// Driver libraries of a broken install: each is named nvapi.dll and exports
// nvapi_QueryInterface as the real one does, but the system cannot load it.
// The tests place them where the driver library lives to show that the
// tool reports such a machine as one without the driver, and ends.
#include <windows.h>

#if defined(BROKEN_REFUSES_TO_LOAD)
// The library's start-up refuses, as a driver does whose own set-up fails:
// the system then fails the load.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}

extern "C" __declspec(dllexport) void* __cdecl nvapi_QueryInterface(unsigned) { return nullptr; }

#elif defined(BROKEN_NEEDS_ABSENT_DEPENDENCY)
// The library imports from a library of its own that the install lacks.
extern "C" __declspec(dllimport) int absentDependency();

extern "C" __declspec(dllexport) void* __cdecl nvapi_QueryInterface(unsigned) {
  absentDependency();
  return nullptr;
}

#else
// The dependency itself, built into a directory that no test makes visible.
extern "C" __declspec(dllexport) int absentDependency() { return 0; }
#endif
