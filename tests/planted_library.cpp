// A library that someone else plants where the system's standard search for
// libraries looks: beside a program, in the working directory, on PATH. The
// tests copy it under the names a driver library asks for. When its start-up
// code runs it appends its own path to the file that kPlantTraceVariable
// names, so a test sees whose process ran it.
#include <windows.h>

#include "tests/support/standin_harness.h"

// What the driver library whose own dependency is missing imports.
extern "C" __declspec(dllexport) int absentDependency() { return 0; }

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) {
    return TRUE;
  }
  char trace[MAX_PATH];
  const DWORD traceLength =
      GetEnvironmentVariableA(testsupport::kPlantTraceVariable, trace, MAX_PATH);
  char path[MAX_PATH + 2];
  DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (traceLength == 0 || traceLength >= MAX_PATH || length == 0 || length >= MAX_PATH) {
    return TRUE;
  }
  path[length++] = '\n';
  const HANDLE file = CreateFileA(trace, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, path, length, &written, nullptr);
    CloseHandle(file);
  }
  return TRUE;
}
