// The driver library's load on Windows, as a run at logon meets it with
// nobody watching: a broken install ends as a machine without the driver,
// the load can never stop on a system error box, and no library planted
// beside the tool, in the working directory or on PATH runs in its process.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/standin_harness.h"
#include "tests/support/test_platform.h"

namespace testsupport {
// Failures name the site instead of dumping its bytes.
void PrintTo(PlantSite site, std::ostream* stream) {
  const char* const names[] = {"BesideProgram", "WorkingDirectory", "PathDirectory"};
  *stream << names[static_cast<int>(site)];
}
}  // namespace testsupport

namespace {

using testsupport::DriverLibrary;
using testsupport::PlantSite;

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

// Driver libraries that ask the system for another library by bare name,
// each in its own way. For each, the tool's run with a planted library at a
// site must run none of the plant's code and print what the same install
// prints without the plant. A load with the system's standard search order
// shows which plants run where the search is not limited.
struct SearchCase {
  const char* name;
  DriverLibrary library;
  const char* behaviour;
  std::vector<std::string> plantNames;         // the names the driver library asks for
  std::vector<std::string> attempts;           // the stand-in's record of its loads under the tool
  std::vector<PlantSite> standardSearchSites;  // where the standard search runs the plant
};

const SearchCase kSearchCases[] = {
    // Its import from a library the install lacks; the library's own
    // directory, searched first, replaced the program's.
    {"MissingImport",
     DriverLibrary::DependencyMissing,
     "",
     {"absent_dependency.dll"},
     {},
     {PlantSite::WorkingDirectory, PlantSite::PathDirectory}},
    // Components of its own, which the system directory lacks, while it
    // loads and inside its initialise entry.
    {"OwnComponents",
     DriverLibrary::Standin,
     "load_at_start=nvapi_startup_part.dll load_in_call=nvapi_call_part.dll",
     {"nvapi_startup_part.dll", "nvapi_call_part.dll"},
     {"load nvapi_startup_part.dll at start-up: not loaded",
      "load nvapi_call_part.dll in initialise: not loaded"},
     {PlantSite::BesideProgram, PlantSite::WorkingDirectory, PlantSite::PathDirectory}},
    // A Windows library that is not one of the system's known libraries,
    // which only the program's folder comes before the system directory for.
    {"WindowsLibrary",
     DriverLibrary::Standin,
     "load_in_call=version.dll",
     {"version.dll"},
     {"load version.dll in initialise: loaded"},
     {PlantSite::BesideProgram}},
};

void PrintTo(const SearchCase& value, std::ostream* stream) { *stream << value.name; }

std::string plantedLibrary() { return testsupport::nativePath(PLANTED_LIBRARY_PATH); }

std::vector<testsupport::PlantedFile> plantsAt(const SearchCase& searchCase, PlantSite site) {
  std::vector<testsupport::PlantedFile> plants;
  for (const std::string& name : searchCase.plantNames) {
    plants.push_back({site, plantedLibrary(), name});
  }
  return plants;
}

// The file names, in lower case and sorted, of the planted libraries that ran.
std::vector<std::string> plantNamesRun(const testsupport::StandinRun& run) {
  std::vector<std::string> names;
  for (const std::string& path : run.plantsRun) {
    std::string name = std::filesystem::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char character) { return std::tolower(character); });
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> loadLines(const std::vector<std::string>& record) {
  std::vector<std::string> loads;
  for (const std::string& line : record) {
    if (line.compare(0, 5, "load ") == 0) {
      loads.push_back(line);
    }
  }
  return loads;
}

// The tool's run with the plant must run none of it, and give the same
// output and exit status as the same install without the plant.
void expectPlantNeverRuns(const std::string& program, const SearchCase& searchCase,
                          PlantSite site) {
  const auto bare =
      testsupport::runAgainstStandin(program, {}, searchCase.library, searchCase.behaviour);
  const auto planted = testsupport::runAgainstStandin(
      program, {}, searchCase.library, searchCase.behaviour, plantsAt(searchCase, site));
  EXPECT_EQ(planted.plantsRun, std::vector<std::string>{});
  EXPECT_EQ(planted.exitCode, 0);
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(planted.lines, bare.lines);
  EXPECT_EQ(loadLines(planted.record), searchCase.attempts);
}

testsupport::StandinRun standardSearchLoad(const SearchCase& searchCase, PlantSite site) {
  return testsupport::runAgainstStandin(testsupport::nativePath(STANDARD_SEARCH_LOADER_PATH), {},
                                        searchCase.library, searchCase.behaviour,
                                        plantsAt(searchCase, site));
}

class LibrarySearch : public testing::TestWithParam<std::tuple<SearchCase, PlantSite>> {};

TEST_P(LibrarySearch, PlantedLibraryNeverRunsInTheTool) {
  const auto& [searchCase, site] = GetParam();
  expectPlantNeverRuns(testsupport::toolProgram(), searchCase, site);

  std::vector<std::string> expected;
  if (std::count(searchCase.standardSearchSites.begin(), searchCase.standardSearchSites.end(),
                 site) != 0) {
    expected = searchCase.plantNames;
    std::sort(expected.begin(), expected.end());
  }
  // Wine prefers its own copy of a Windows library to a file it finds, unless
  // WINEDLLOVERRIDES=version=n,b (as the test run sets it) tells it not to.
  EXPECT_EQ(plantNamesRun(standardSearchLoad(searchCase, site)), expected)
      << "the load with the standard search order";
}

std::string searchCaseName(const SearchCase& searchCase, PlantSite site) {
  return std::string(searchCase.name) + "_" + testing::PrintToString(site);
}

INSTANTIATE_TEST_SUITE_P(Drivers, LibrarySearch,
                         testing::Combine(testing::ValuesIn(kSearchCases),
                                          testing::Values(PlantSite::BesideProgram,
                                                          PlantSite::WorkingDirectory,
                                                          PlantSite::PathDirectory)),
                         [](const testing::TestParamInfo<std::tuple<SearchCase, PlantSite>>& info) {
                           return searchCaseName(std::get<0>(info.param), std::get<1>(info.param));
                         });

// Where Windows 7 lacks the update that lets a process limit its search,
// the tool loads the driver library with the standard search order rather
// than not at all: the search flags that the limit brings would fail every
// load there. A copy of the tool that looks for the limit under a name
// kernel32 lacks loads a healthy driver, and for a driver library that
// misses an import it runs the same plant on PATH as the load with the
// standard search order. (Windows also drops the working directory from
// that search; Wine keeps it.)
TEST(SearchWithoutLimit, LoadsTheDriverLibraryWithTheStandardSearchOrder) {
  const std::string program = testsupport::nativePath(TOOL_WITHOUT_SEARCH_LIMIT_PATH);
  const auto healthy = testsupport::runAgainstStandin(program, {}, DriverLibrary::Standin, "");
  EXPECT_EQ(healthy.exitCode, 0);
  EXPECT_EQ(healthy.lines, std::vector<std::string>{testsupport::kVersionLine});

  const SearchCase& missingImport = kSearchCases[0];
  const auto planted =
      testsupport::runAgainstStandin(program, {}, missingImport.library, missingImport.behaviour,
                                     plantsAt(missingImport, PlantSite::PathDirectory));
  EXPECT_EQ(plantNamesRun(planted), missingImport.plantNames);
  EXPECT_EQ(plantNamesRun(planted),
            plantNamesRun(standardSearchLoad(missingImport, PlantSite::PathDirectory)));
}

}  // namespace
