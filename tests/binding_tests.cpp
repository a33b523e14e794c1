// The driver binding against the stand-in driver: one probe process per
// case, since the binding's state lives as long as the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/standin_harness.h"

namespace {

using testsupport::DriverLibrary;

// One probe run and what it must produce. The steps become the probe's command-line arguments, and
// it prints one line for each, so output needs as many entries as steps. The record stays empty
// where the library is absent or has no query export.
struct BindingCase {
  const char* name;
  DriverLibrary library;
  const char* behaviour;
  std::vector<std::string> steps;
  std::vector<std::string> output;  // the probe's line per step
  std::vector<std::string> record;  // what the stand-in received, in order
};

// The number is the interface ID in hexadecimal. It comes first in a record because initialising
// looks its own entry up before calling it.
const char kInitQuery[] = "query 0150e828";
const char kInitCall[] = "NvAPI_Initialize";
// The display is 0 because the probe passes a null handle, and the version is the one the probe
// writes into the structure before the call.
const char kVersionCall[] = "NvAPI_GetDisplayDriverVersion display=0 version=1008c cleared=yes";

// One step for each bound function other than initialise. The order matters, since the expected
// lines below are matched to it by position.
const std::vector<std::string> kEveryEntry = {"message:-5", "version", "logical", "physical",
                                              "power:10000:1:3:6"};
// Lines for kEveryEntry when no library is bound. Status -3 comes with a version or count of 0
// because the probe zeroes those variables first, and it prints "-" for the text of a failed
// message call.
const std::vector<std::string> kEveryEntryUnreached = {"message -3 -", "version -3 0",
                                                       "logical -3 0", "physical -3 0", "power -3"};

// Appends to its own copy of the first list, so the shared lists stay unchanged and calls can be
// nested: init, the five entries and loaded join into seven steps.
std::vector<std::string> join(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The table copies the lists above while it is being initialised, so they must stay defined before
// it in this file. Records hold lookups as well as calls: two logical steps on a missing entry
// print -3 twice but leave a single query. After a second successful init, version is called again
// without a new query.
const BindingCase kCases[] = {
    {"LibraryAbsentGivesLibraryNotFoundAndNothingIsQueried",
     DriverLibrary::Absent,
     "",
     join({"init"}, join(kEveryEntry, {"loaded"})),
     join({"init -2"}, join(kEveryEntryUnreached, {"loaded no"})),
     {}},
    {"QueryExportAbsentGivesErrorAndReleasesTheLibrary",
     DriverLibrary::WithoutQueryExport,
     "",
     join({"init", "loaded"}, kEveryEntry),
     join({"init -1", "loaded no"}, kEveryEntryUnreached),
     {}},
    {"InitialiseEntryAbsentGivesErrorAndReleasesTheLibrary",
     DriverLibrary::Standin,
     "missing=NvAPI_Initialize",
     join({"init", "loaded"}, kEveryEntry),
     join({"init -1", "loaded no"}, kEveryEntryUnreached),
     {kInitQuery}},
    {"DriverInitialiseFailingGivesErrorNotTheDriversStatus",
     DriverLibrary::Standin,
     "NvAPI_Initialize=-104",
     join({"init", "loaded"}, kEveryEntry),
     join({"init -1", "loaded no"}, kEveryEntryUnreached),
     {kInitQuery, kInitCall}},
    {"SuccessfulInitialiseKeepsTheLibraryLoaded",
     DriverLibrary::Standin,
     "",
     {"init", "loaded"},
     {"init 0", "loaded yes"},
     {kInitQuery, kInitCall}},
    {"EachEntryIsFoundByItsOwnInterfaceId",
     DriverLibrary::Standin,
     "gpus=2",
     join({"init"}, kEveryEntry),
     {"init 0", "message 0 stand-in status -5", "version 0 53741", "logical 0 2", "physical 0 2",
      "power 0"},
     {kInitQuery, kInitCall, "query 6c2d048c", "NvAPI_GetErrorMessage -5", "query f951a4d1",
      kVersionCall, "query 48b3ea59", "NvAPI_EnumLogicalGPUs", "query e5ac921f",
      "NvAPI_EnumPhysicalGPUs", "query 50016c78",
      "NvAPI_GPU_SetPowerMizerInfo handle=10000 1 3 6"}},
    {"UnknownEntryGivesNoImplementationWithOneQuery",
     DriverLibrary::Standin,
     "missing=NvAPI_EnumLogicalGPUs",
     {"init", "logical", "logical"},
     {"init 0", "logical -3 0", "logical -3 0"},
     {kInitQuery, kInitCall, "query 48b3ea59"}},
    {"ResolvedEntryIsQueriedOnceAndGetsTheCallersArguments",
     DriverLibrary::Standin,
     "",
     {"init", "power:deadbee0:7:8:9", "power:12340:-1:0:2147483647", "power:0:1:3:6"},
     {"init 0", "power 0", "power 0", "power 0"},
     {kInitQuery, kInitCall, "query 50016c78", "NvAPI_GPU_SetPowerMizerInfo handle=deadbee0 7 8 9",
      "NvAPI_GPU_SetPowerMizerInfo handle=12340 -1 0 2147483647",
      "NvAPI_GPU_SetPowerMizerInfo handle=0 1 3 6"}},
    {"DriverStatusesAndOutputsPassThroughUnchanged",
     DriverLibrary::Standin,
     "gpus=3 NvAPI_EnumPhysicalGPUs=-104 NvAPI_GetDisplayDriverVersion=7 "
     "NvAPI_GPU_SetPowerMizerInfo=-2147483648",
     {"init", "physical", "version", "power:10000:1:3:6"},
     {"init 0", "physical -104 3", "version 7 0", "power -2147483648"},
     {kInitQuery, kInitCall, "query e5ac921f", "NvAPI_EnumPhysicalGPUs", "query f951a4d1",
      kVersionCall, "query 50016c78", "NvAPI_GPU_SetPowerMizerInfo handle=10000 1 3 6"}},
    {"CallBeforeInitialiseStaysUntried",
     DriverLibrary::Standin,
     "",
     {"version", "init", "version"},
     {"version -3 0", "init 0", "version 0 53741"},
     {kInitQuery, kInitCall, "query f951a4d1", kVersionCall}},
    {"SecondInitialiseKeepsFoundEntries",
     DriverLibrary::Standin,
     "",
     {"init", "version", "init", "version"},
     {"init 0", "version 0 53741", "init 0", "version 0 53741"},
     {kInitQuery, kInitCall, "query f951a4d1", kVersionCall, kInitQuery, kInitCall, kVersionCall}},
    {"FailedSecondInitialiseForgetsEntriesOfTheReleasedLibrary",
     DriverLibrary::Standin,
     "initialize_fails_from=2",
     {"init", "version", "init", "version", "loaded"},
     {"init 0", "version 0 53741", "init -1", "version -3 0", "loaded no"},
     {kInitQuery, kInitCall, "query f951a4d1", kVersionCall, kInitQuery, kInitCall}},
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const BindingCase& value, std::ostream* stream) { *stream << value.name; }

class Binding : public testing::TestWithParam<BindingCase> {};

// The probe returns 0 whatever statuses it gets, so another exit code means that it did not finish
// normally. The lists are compared whole, so an extra, absent or reordered query fails the case.
TEST_P(Binding, BehavesAsTheDriverInterfaceRequires) {
  const BindingCase& binding = GetParam();
  const auto run = testsupport::runAgainstStandin(testsupport::probeProgram(), binding.steps,
                                                  binding.library, binding.behaviour);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, binding.output);
  EXPECT_EQ(run.record, binding.record);
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Binding, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BindingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
