// The driver library's load on Windows, as a run at logon meets it with
// nobody watching: a broken install ends as a machine without the driver,
// and the load can never stop on a system error box.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/standin_harness.h"

namespace {

using testsupport::DriverLibrary;

struct BrokenInstall {
  const char* name;
  DriverLibrary library;
};

const BrokenInstall kBrokenInstalls[] = {
    {"NotAnImage", DriverLibrary::NotAnImage},
    {"SixtyFourBitLibrary", DriverLibrary::SixtyFourBit},
    {"StartUpRefusesToLoad", DriverLibrary::RefusesToLoad},
    {"OwnDependencyMissing", DriverLibrary::DependencyMissing},
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const BrokenInstall& value, std::ostream* stream) { *stream << value.name; }

class BrokenInstallRun : public testing::TestWithParam<BrokenInstall> {};

TEST_P(BrokenInstallRun, ReportsAMachineWithoutTheDriverAndEnds) {
  const auto run =
      testsupport::runAgainstStandin(testsupport::toolProgram(), {}, GetParam().library, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, testsupport::unusableDriver("NVAPI_LIBRARY_NOT_FOUND"));
}

INSTANTIATE_TEST_SUITE_P(Installs, BrokenInstallRun, testing::ValuesIn(kBrokenInstalls),
                         [](const testing::TestParamInfo<BrokenInstall>& info) {
                           return std::string(info.param.name);
                         });

// The stand-in records the error mode while it is being loaded and again
// once the load has returned. The tool starts with no flag set (Windows
// hands it this process's mode, cleared here; Wine always starts a process
// with none).
TEST(DriverLoad, CriticalErrorsFailWhileTheLibraryLoadsAndTheModeIsPutBack) {
  const UINT saved = SetErrorMode(0);
  const auto run = testsupport::runAgainstStandin(testsupport::toolProgram(), {},
                                                  DriverLibrary::Standin, "record_error_mode");
  SetErrorMode(saved);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, std::vector<std::string>{testsupport::kVersionLine});
  std::vector<std::string> modes;
  for (const std::string& line : run.record) {
    if (line.compare(0, 11, "error mode ") == 0) {
      modes.push_back(line);
    }
  }
  EXPECT_EQ(modes,
            (std::vector<std::string>{"error mode while loading 1", "error mode after loading 0"}));
}

}  // namespace
