/*
 * Starts programs with CreateProcess and collects their standard output over a pipe; runProcess
 * builds a quoted command line and hands it to runCommandLine. Children inherit this process's
 * environment, so setEnvironment has to come before the start. The driver library is a real file
 * in a system directory, so a placed one outlasts the run and stays until placeDriverLibrary is
 * called again.
 */
#include <windows.h>

#include <filesystem>

#include "tests/support/test_platform.h"

namespace testsupport {

namespace {

std::string quoted(const std::string& argument) { return "\"" + argument + "\""; }

// Where a 32-bit driver library lives: SysWOW64 on 64-bit Windows, where a
// 32-bit process sees it as its system directory, else the system directory.
std::string driverDirectory() {
  char path[MAX_PATH];
  // Returns 0 on 32-bit Windows, which has no SysWOW64. On success the length leaves out the
  // terminating null.
  UINT length = GetSystemWow64DirectoryA(path, MAX_PATH);
  if (length == 0) {
    length = GetSystemDirectoryA(path, MAX_PATH);
  }
  return std::string(path, length);
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
  std::string commandLine = quoted(program);
  for (const std::string& argument : arguments) {
    commandLine += " " + quoted(argument);
  }
  return runCommandLine(program, commandLine, workingDirectory);
}

ProcessResult runCommandLine(const std::string& program, std::string commandLine,
                             const std::string& workingDirectory) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    return {-1000, "CreatePipe failed"};
  }
  // CreatePipe made both ends inheritable, but the child needs only the write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // CreateProcess may write into the command line, hence the by-value parameter. Handle
  // inheritance has to be on for the child to get the pipe.
  const BOOL started = CreateProcessA(
      program.empty() ? nullptr : program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
      nullptr, workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &process);
  // ReadFile reports the end only once every write handle is closed, so this process gives up its
  // own before reading.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return {-1001, "CreateProcess failed: " + commandLine};
  }
  std::string output;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    output.append(buffer, count);
  }
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {static_cast<int>(exitCode), output};
}

void setEnvironment(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

std::string environmentValue(const std::string& name) {
  const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) {
    return "";
  }
  std::string value(size, '\0');
  // The size from the first call counts the terminating null, the second result does not: for
  // "abc", 4 characters are set aside and the string is cut back to 3.
  value.resize(GetEnvironmentVariableA(name.c_str(), &value[0], size));
  return value;
}

const char kPathListSeparator = ';';

std::string nativePath(const std::string& buildPath) {
  if (buildPath.empty() || buildPath[0] != '/') {
    return buildPath;
  }
  std::string path = "Z:" + buildPath;
  for (char& character : path) {
    if (character == '/') {
      character = '\\';
    }
  }
  return path;
}

void placeDriverLibrary(const std::string& libraryFile) {
  const std::filesystem::path installed = std::filesystem::path(driverDirectory()) / "nvapi.dll";
  std::error_code ignored;
  // copy_file without an overwrite option fails on an existing target, so the previous library
  // goes first. For an empty path this removal is the whole job.
  std::filesystem::remove(installed, ignored);
  if (!libraryFile.empty()) {
    std::filesystem::copy_file(libraryFile, installed);
  }
}

unsigned long processId() { return GetCurrentProcessId(); }

bool libraryIsLoaded(const char* fileName) { return GetModuleHandleA(fileName) != nullptr; }

}  // namespace testsupport
