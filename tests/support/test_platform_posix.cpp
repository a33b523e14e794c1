/*
 * Starts programs with fork and execv and collects their standard output over a pipe. Environment
 * changes are made in this process and reach only children started afterwards, so setEnvironment
 * and placeDriverLibrary have to come before runProcess. Which driver library a child finds is
 * decided by setting or clearing LD_LIBRARY_PATH.
 */
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_platform.h"

namespace testsupport {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return {-1000, "pipe failed"};
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) {
      _exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the caller sees 127 as an ordinary exit status.
    _exit(127);
  }
  // While this copy of the write end stayed open, read would never report end of file and the loop
  // below would not finish.
  close(pipeEnds[1]);
  std::string output;
  char buffer[4096];
  ssize_t count;
  while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(count));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child that exits with 3 gives 3; one ended by signal 11 gives -11.
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return {exitCode, output};
}

void setEnvironment(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

std::string environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

const char kPathListSeparator = ':';

std::string nativePath(const std::string& buildPath) { return buildPath; }

void placeDriverLibrary(const std::string& libraryFile) {
  // The dynamic linker reads its search path when a program starts, so the
  // choice takes effect for the children started from now on. Without it,
  // children search only the system's own library directories, as on a
  // machine without the driver.
  if (libraryFile.empty()) {
    unsetenv("LD_LIBRARY_PATH");
  } else {
    setEnvironment("LD_LIBRARY_PATH", std::filesystem::path(libraryFile).parent_path().string());
  }
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

bool libraryIsLoaded(const char* fileName) {
  // RTLD_NOLOAD yields a handle only for a library that is already loaded; the handle counts as a
  // reference, which dlclose gives back.
  void* const handle = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

}  // namespace testsupport
