// What the tests need of the operating system: starting a program and
// reading its output, the environment its children inherit, the place the
// system loads the driver library from, and whether a library is loaded.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exitCode;        // the program's exit status; minus the signal number if one ended it
  std::string output;  // everything it wrote to standard output
};

// Runs the program with the arguments, in the working directory (this
// process's own when empty), with this process's environment.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = "");

#if defined(_WIN32)
// Runs a Windows command line as it stands, with the program found as
// Windows finds it when program is empty.
ProcessResult runCommandLine(const std::string& program, std::string commandLine,
                             const std::string& workingDirectory = "");
#endif

// Sets a variable in this process's environment, so that its children
// inherit it.
void setEnvironment(const std::string& name, const std::string& value);

// A variable of this process's environment as setEnvironment left it; empty
// when it is unset.
std::string environmentValue(const std::string& name);

// What separates the directories in PATH.
extern const char kPathListSeparator;

// A path of the build, as this process has to name it: on Windows a path
// that starts with '/' is a Unix path seen through Wine's drive Z:.
std::string nativePath(const std::string& buildPath);

// Makes the file the one that programs started from now on load as the
// driver library; an empty path makes them find none. POSIX: the file's
// directory becomes the dynamic linker's search path, so the file must be
// named nvapi.dll. Windows: the file is copied as nvapi.dll into the 32-bit
// system directory (SysWOW64 on 64-bit Windows).
void placeDriverLibrary(const std::string& libraryFile);

// This process's ID, for names no other process uses.
unsigned long processId();

// Whether a library of that file name is loaded in this process.
bool libraryIsLoaded(const char* fileName);

}  // namespace testsupport
