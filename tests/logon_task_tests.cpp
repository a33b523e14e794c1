// The README's install commands, as a user types them into an administrator
// prompt: they copy the tool into its folder under the programs folder and
// create the logon task, whose action, run as Task Scheduler runs it, writes
// the tool's output to the log file. cmd runs the commands from a batch
// file, which replaces %VARIABLES% in each line as the prompt does, with a
// program that prints its arguments in the place of schtasks.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/standin_protocol.h"
#include "tests/support/standin_harness.h"
#include "tests/support/test_platform.h"

namespace fs = std::filesystem;

namespace {

std::string expanded(const std::string& text) {
  char buffer[4096];
  const DWORD length = ExpandEnvironmentStringsA(text.c_str(), buffer, sizeof buffer);
  return length == 0 || length > sizeof buffer ? "" : std::string(buffer, length - 1);
}

std::string systemDirectory() {
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  return std::string(path, length < MAX_PATH ? length : 0);
}

// The lines of the README's code block that creates the logon task.
std::vector<std::string> installCommands() {
  std::ifstream readme(testsupport::nativePath(README_PATH));
  std::vector<std::string> block;
  bool inBlock = false;
  std::string line;
  while (std::getline(readme, line)) {
    if (line.compare(0, 3, "```") == 0) {
      bool found = false;
      for (const std::string& command : block) {
        found = found || command.compare(0, 16, "schtasks /create") == 0;
      }
      if (inBlock && found) {
        return block;
      }
      inBlock = !inBlock;
      block.clear();
    } else if (inBlock) {
      block.push_back(line);
    }
  }
  return {};
}

class LogonTask : public testing::Test {
 protected:
  void SetUp() override { removeInstall(); }
  void TearDown() override { removeInstall(); }

  static void removeInstall() {
    std::error_code ignored;
    fs::remove_all(installed_, ignored);
    fs::remove(log_, ignored);
  }

  static inline const fs::path installed_ = expanded("%ProgramFiles%\\gpu-power-mode");
  static inline const fs::path log_ = expanded("%LOCALAPPDATA%\\gpu-power-mode.log");
};

TEST_F(LogonTask, ReadmeCommandsInstallTheToolAndItsTaskWritesTheLog) {
  const std::vector<std::string> commands = installCommands();
  ASSERT_FALSE(commands.empty()) << "no README code block with schtasks /create";

  // The prompt's folder holds the downloaded executable.
  const fs::path download = fs::temp_directory_path() /
                            ("gpu-power-mode-download-" + std::to_string(testsupport::processId()));
  fs::create_directories(download);
  fs::copy_file(testsupport::toolProgram(), download / "gpu-power-mode.exe",
                fs::copy_options::overwrite_existing);
  std::ofstream script(download / "install.cmd", std::ios::binary);
  script << "@echo off\r\n";
  for (std::string command : commands) {
    if (command.compare(0, 9, "schtasks ") == 0) {
      command = "\"" + testsupport::nativePath(RECORDS_ARGUMENTS_PATH) + "\" " + command.substr(9);
    }
    script << command << "\r\n";
  }
  script.close();

  const auto install = testsupport::runCommandLine(systemDirectory() + "\\cmd.exe",
                                                   "cmd /c install.cmd", download.string());
  std::error_code ignored;
  fs::remove_all(download, ignored);
  EXPECT_TRUE(fs::exists(installed_ / "gpu-power-mode.exe")) << install.output;

  // The argument after /tr is the task's action.
  std::string action;
  bool next = false;
  for (const std::string& line : testsupport::splitLines(install.output)) {
    if (line.compare(0, 9, "argument ") == 0) {
      if (next) {
        action = line.substr(9);
      }
      next = line == "argument /tr";
    }
  }
  ASSERT_FALSE(action.empty()) << install.output;

  // Task Scheduler starts the action in the system directory.
  testsupport::placeDriverLibrary(testsupport::standinLibrary());
  testsupport::setEnvironment(standin::kBehaviourVariable, "");
  testsupport::setEnvironment(standin::kRecordVariable, "");
  const auto task = testsupport::runCommandLine("", action, systemDirectory());
  EXPECT_EQ(task.exitCode, 0) << action;
  EXPECT_EQ(testsupport::splitLines(testsupport::readFile(log_)),
            std::vector<std::string>{testsupport::kVersionLine})
      << action;
}

}  // namespace
