// The tool as a whole process against the stand-in driver: for each
// scenario the exact output, the exit status and the calls the driver got.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "standin/standin_protocol.h"
#include "tests/support/standin_harness.h"

namespace {

using testsupport::DriverLibrary;

// One run of the tool and its expected results. The calls leave out the lookups, which the test
// checks separately, so a row lists only what was called.
struct Scenario {
  const char* name;
  DriverLibrary library;
  std::string behaviour;
  std::vector<std::string> arguments;
  std::vector<std::string> lines;  // standard output
  std::vector<std::string> calls;  // entry calls the stand-in received, in order
};

// These are strings rather than character arrays so that the table can join them with +. They must
// stay above the table, because objects at this level are initialised in the order they appear.
const std::string kInit = "NvAPI_Initialize";
const std::string kVersion = "NvAPI_GetDisplayDriverVersion display=0 version=1008c cleared=yes";
const std::string kLogical = "NvAPI_EnumLogicalGPUs";
const std::string kPhysical = "NvAPI_EnumPhysicalGPUs";
using testsupport::kVersionLine;

// The record of the tool asking for the text of a status. In a row it directly follows the call
// that failed, or stands in its place when the entry is missing and could not be called.
std::string message(int status) { return "NvAPI_GetErrorMessage " + std::to_string(status); }

std::string power(unsigned slot) {
  char handle[32];
  std::snprintf(handle, sizeof handle, "%lx",
                static_cast<unsigned long>(standin::physicalHandle(slot)));
  return std::string("NvAPI_GPU_SetPowerMizerInfo handle=") + handle + " 1 3 6";
}

// Gives the calls for slots 0 to count - 1 in order, so powerCalls(64) ends with slot 63.
std::vector<std::string> powerCalls(unsigned count) {
  std::vector<std::string> calls;
  for (unsigned slot = 0; slot < count; ++slot) {
    calls.push_back(power(slot));
  }
  return calls;
}

// Works on a copy of the first list, which lets a row put the long list of power calls after the
// fixed opening ones.
std::vector<std::string> join(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

using testsupport::unusableDriver;

// The calls of a run in which nothing fails, hence without a request for an error text. Rows that
// change only the version or the arguments share it.
const std::vector<std::string> kOneGpuCalls = {kInit, kVersion, kLogical, kPhysical, power(0)};
// The space at the end belongs to the line: with an empty text, the expected output is exactly
// this string.
const std::string kLogicalFailure = "NvAPI_EnumLogicalGPUs Error: ";

// A missing entry leaves no call of its own, only the request for the text of -3. A missing text
// entry leaves no request either, whereas a failing one is recorded and then the tool falls back.
// The fallback depends on the status: -7 prints as "status -7", but -3 as NVAPI_NO_IMPLEMENTATION.
// A failure in one step does not stop the later ones, except that a failed physical enumeration
// leaves no GPU to set, even after it wrote a count of 3.
const Scenario kScenarios[] = {
    {"NoLibrary", DriverLibrary::Absent, "", {}, unusableDriver("NVAPI_LIBRARY_NOT_FOUND"), {}},
    {"PlantedLibraryIsNotLoaded",
     DriverLibrary::Planted,
     "",
     {},
     unusableDriver("NVAPI_LIBRARY_NOT_FOUND"),
     {}},
    {"LibraryWithoutQueryExport",
     DriverLibrary::WithoutQueryExport,
     "",
     {},
     unusableDriver("NVAPI_ERROR"),
     {}},
    {"DriverInitialiseFails",
     DriverLibrary::Standin,
     "NvAPI_Initialize=-104",
     {},
     unusableDriver("NVAPI_ERROR"),
     {kInit}},
    {"OneGpu", DriverLibrary::Standin, "", {}, {kVersionLine}, kOneGpuCalls},
    {"TwoGpusBothSet",
     DriverLibrary::Standin,
     "gpus=2",
     {},
     {kVersionLine},
     {kInit, kVersion, kLogical, kPhysical, power(0), power(1)}},
    {"TwoGpusFirstFails",
     DriverLibrary::Standin,
     "gpus=2 gpu0=-5",
     {},
     {kVersionLine, "NvAPI_GPU_SetPowerMizerInfo Error: stand-in status -5"},
     {kInit, kVersion, kLogical, kPhysical, power(0), message(-5), power(1)}},
    {"ZeroGpus",
     DriverLibrary::Standin,
     "gpus=0",
     {},
     {kVersionLine},
     {kInit, kVersion, kLogical, kPhysical}},
    {"CountAbove64SetsOnly64",
     DriverLibrary::Standin,
     "gpus=65",
     {},
     {kVersionLine},
     join({kInit, kVersion, kLogical, kPhysical}, powerCalls(64))},
    {"CountOfAllOnesSetsOnly64",
     DriverLibrary::Standin,
     "gpus=4294967295",
     {},
     {kVersionLine},
     join({kInit, kVersion, kLogical, kPhysical}, powerCalls(64))},
    {"PhysicalEnumerationFailsAfterWritingACount",
     DriverLibrary::Standin,
     "gpus=3 NvAPI_EnumPhysicalGPUs=-6",
     {},
     {kVersionLine, "NvAPI_EnumPhysicalGPUs Error: stand-in status -6"},
     {kInit, kVersion, kLogical, kPhysical, message(-6)}},
    {"LogicalEnumerationFails",
     DriverLibrary::Standin,
     "NvAPI_EnumLogicalGPUs=-7",
     {},
     {kVersionLine, kLogicalFailure + "stand-in status -7"},
     {kInit, kVersion, kLogical, message(-7), kPhysical, power(0)}},
    {"VersionCallFails",
     DriverLibrary::Standin,
     "NvAPI_GetDisplayDriverVersion=-8",
     {},
     {"NvAPI_GetDisplayDriverVersion Error: stand-in status -8"},
     {kInit, kVersion, message(-8), kLogical, kPhysical, power(0)}},
    {"VersionOf2To31PrintsNegative",
     DriverLibrary::Standin,
     "version=2147483648",
     {},
     {"Driver version: -2147483648"},
     kOneGpuCalls},
    {"LargestVersionPrintsMinusOne",
     DriverLibrary::Standin,
     "version=4294967295",
     {},
     {"Driver version: -1"},
     kOneGpuCalls},
    {"MissingEntriesAreReportedWithTheDriversText",
     DriverLibrary::Standin,
     "gpus=2 missing=NvAPI_EnumLogicalGPUs,NvAPI_GPU_SetPowerMizerInfo",
     {},
     {kVersionLine, kLogicalFailure + "stand-in status -3",
      "NvAPI_GPU_SetPowerMizerInfo Error: stand-in status -3",
      "NvAPI_GPU_SetPowerMizerInfo Error: stand-in status -3"},
     {kInit, kVersion, message(-3), kPhysical, message(-3), message(-3)}},
    {"MissingTextEntryStillNamesTheStatus",
     DriverLibrary::Standin,
     "missing=NvAPI_GetErrorMessage NvAPI_EnumLogicalGPUs=-7 gpu0=-104",
     {},
     {kVersionLine, kLogicalFailure + "status -7",
      "NvAPI_GPU_SetPowerMizerInfo Error: status -104"},
     {kInit, kVersion, kLogical, kPhysical, power(0)}},
    {"FailingTextEntryStillNamesTheStatus",
     DriverLibrary::Standin,
     "NvAPI_GetErrorMessage=-5 NvAPI_EnumLogicalGPUs=-3",
     {},
     {kVersionLine, kLogicalFailure + "NVAPI_NO_IMPLEMENTATION"},
     {kInit, kVersion, kLogical, message(-3), kPhysical, power(0)}},
    {"TextOf63Characters",
     DriverLibrary::Standin,
     "text=long NvAPI_EnumLogicalGPUs=-7",
     {},
     {kVersionLine, kLogicalFailure + std::string(63, 'L')},
     {kInit, kVersion, kLogical, message(-7), kPhysical, power(0)}},
    {"TextFillingTheWholeBufferIsCut",
     DriverLibrary::Standin,
     "text=fill NvAPI_EnumLogicalGPUs=-7",
     {},
     {kVersionLine, kLogicalFailure + std::string(63, 'F')},
     {kInit, kVersion, kLogical, message(-7), kPhysical, power(0)}},
    {"EmptyText",
     DriverLibrary::Standin,
     "text=empty NvAPI_EnumLogicalGPUs=-7",
     {},
     {kVersionLine, kLogicalFailure},
     {kInit, kVersion, kLogical, message(-7), kPhysical, power(0)}},
    {"ArgumentsChangeNothing",
     DriverLibrary::Standin,
     "",
     {"--help", "/?", "-v", "gpus=0"},
     {kVersionLine},
     kOneGpuCalls},
    {"ArgumentsChangeNothingWithoutLibrary",
     DriverLibrary::Absent,
     "",
     {"--quiet", "x"},
     unusableDriver("NVAPI_LIBRARY_NOT_FOUND"),
     {}},
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const Scenario& value, std::ostream* stream) { *stream << value.name; }

class RunScenario : public testing::TestWithParam<Scenario> {};

// The exit status is 0 in every row, including those without a usable driver, since failures show
// only in the output. The checks do not stop at the first mismatch, so one run shows the output,
// calls and lookups together.
TEST_P(RunScenario, PrintsAndCallsExactlyAsExpected) {
  const Scenario& scenario = GetParam();
  const auto run = testsupport::runAgainstStandin(testsupport::toolProgram(), scenario.arguments,
                                                  scenario.library, scenario.behaviour);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, scenario.lines);
  EXPECT_EQ(testsupport::callsIn(run.record), scenario.calls);
  // A set keeps one copy of each query, so the sizes are equal only if no entry was looked up
  // twice.
  const auto queries = testsupport::queriesIn(run.record);
  EXPECT_EQ(std::set<std::string>(queries.begin(), queries.end()).size(), queries.size())
      << "an entry was queried twice";
}

// The row's name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, RunScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// A driver call that kills the process, with the output going to a pipe as
// it goes to a log at logon: every line reported before the fatal call is
// there, whole and in order, rather than lost in the C runtime's buffer.
// What the system's crash reporter writes after them (Wine's debugger
// does) is not the tool's.
TEST(DriverCrash, LinesReportedBeforeTheFatalCallReachTheOutput) {
  // The first power call returns -5, so there is an error line to lose, and the second one faults.
  // The third GPU shows that nothing is called after that.
  const auto run =
      testsupport::runAgainstStandin(testsupport::toolProgram(), {}, DriverLibrary::Standin,
                                     "gpus=3 gpu0=-5 fault=NvAPI_GPU_SetPowerMizerInfo:2");
  EXPECT_NE(run.exitCode, 0) << "the stand-in's fault did not end the tool";
  const std::vector<std::string> reported = {
      kVersionLine, "NvAPI_GPU_SetPowerMizerInfo Error: stand-in status -5"};
  // Must stop the test if lines are lacking, because the range taken below would otherwise run
  // past the end of the output.
  ASSERT_GE(run.lines.size(), reported.size());
  // Only the first two lines are compared, which leaves room for whatever follows them.
  EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + reported.size()),
            reported);
  EXPECT_EQ(testsupport::callsIn(run.record),
            (std::vector<std::string>{kInit, kVersion, kLogical, kPhysical, power(0), message(-5),
                                      power(1)}));
}

}  // namespace
