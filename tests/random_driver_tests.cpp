// Randomised driver behaviour: from a seed, draws many stand-in drivers
// (statuses for every entry, missing entries, no library or no query
// export, GPU counts around the 64 slots, failing GPUs, extreme driver
// versions, empty, 63-character and buffer-filling texts), runs the tool
// against each, and compares its output and everything the stand-in
// received with what the rules of the run and of the binding make of that
// driver.
//
// RANDOM_DRIVER_SEED and RANDOM_DRIVER_COUNT choose the seed and the number
// of drivers; RANDOM_DRIVER_SCENARIO replays a single one. A failure names
// all three.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "standin/standin_protocol.h"
#include "tests/support/standin_harness.h"

namespace {

using testsupport::DriverLibrary;

// The driver entries with their interface IDs, as the stand-in reports
// its queries.
const char kInitialize[] = "NvAPI_Initialize";
// These names serve as keys of the drawn statuses and missing entries, as words of the behaviour
// string and as the start of the recorded calls, so one spelling has to fit all of them.
const char kMessage[] = "NvAPI_GetErrorMessage";
const char kVersion[] = "NvAPI_GetDisplayDriverVersion";
const char kLogical[] = "NvAPI_EnumLogicalGPUs";
const char kPhysical[] = "NvAPI_EnumPhysicalGPUs";
const char kPower[] = "NvAPI_GPU_SetPowerMizerInfo";
// drawDriver also walks this map, in name order, and draws for each entry. Adding or renaming an
// entry therefore changes which drivers a given seed produces.
const std::map<std::string, std::string> kQueryOf = {
    {kInitialize, "query 0150e828"}, {kMessage, "query 6c2d048c"},  {kVersion, "query f951a4d1"},
    {kLogical, "query 48b3ea59"},    {kPhysical, "query e5ac921f"}, {kPower, "query 50016c78"}};

// One drawn driver. An entry without a status succeeds, and a GPU without a status of its own
// takes the one drawn for the power entry as a whole. An entry can be both missing and given a
// status; missing then wins.
struct Driver {
  DriverLibrary library = DriverLibrary::Standin;
  std::map<std::string, std::int32_t> status;
  std::set<std::string> missing;
  std::uint32_t gpus = 1;
  std::map<unsigned, std::int32_t> gpuStatus;
  std::uint32_t version = standin::kDefaultDriverVersion;
  standin::TextKind text = standin::TextKind::Plain;
};

// Used only in the failure trace, so the wording has no effect on the run.
const char* libraryName(DriverLibrary library) {
  switch (library) {
    case DriverLibrary::Standin:
      return "stand-in";
    case DriverLibrary::WithoutQueryExport:
      return "stand-in without query export";
    case DriverLibrary::Absent:
      return "no library";
    case DriverLibrary::Planted:
      return "planted library";
    default:  // the broken installs are never drawn
      return "?";
  }
}

std::string behaviourOf(const Driver& driver) {
  // Indexed by the numeric value of the text kind, so the words must keep the order of the
  // enumerators.
  static const char* const kTextWords[] = {"plain", "empty", "long", "fill"};
  std::string words = "gpus=" + std::to_string(driver.gpus) +
                      " version=" + std::to_string(driver.version) +
                      " text=" + kTextWords[static_cast<int>(driver.text)];
  for (const auto& entry : driver.status) {
    words += " " + entry.first + "=" + std::to_string(entry.second);
  }
  for (const auto& gpu : driver.gpuStatus) {
    words += " gpu" + std::to_string(gpu.first) + "=" + std::to_string(gpu.second);
  }
  if (!driver.missing.empty()) {
    words += " missing=";
    for (const std::string& name : driver.missing) {
      words += name + ",";
    }
    // Drops the comma after the last name. The list is not empty here, so the last character is
    // that comma.
    words.pop_back();
  }
  return words;
}

// The outcome depends on the order and number of draws. Adding, removing or moving one changes the
// fields drawn after it, and a seed noted from an earlier failure then replays a different driver.
Driver drawDriver(std::mt19937& random) {
  auto chance = [&random](double probability) {
    return std::uniform_real_distribution<double>(0, 1)(random) < probability;
  };
  auto pick = [&random](const auto& values) {
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
  };
  // Zero is left out, so a drawn status is a failure. Positive values and both ends of the range
  // check that anything other than 0 counts as one.
  static const std::vector<std::int32_t> kFailures = {-1,   -2, -3, -5,        -6,       -104,
                                                      -180, 1,  7,  INT32_MIN, INT32_MAX};
  // The count 1 is listed twice to be drawn twice as often.
  static const std::vector<std::uint32_t> kCounts = {0,  1,  1,  2,  3,   4,          8,
                                                     31, 63, 64, 65, 100, 4294967295u};
  static const std::vector<std::uint32_t> kVersions = {0,           1,           53741,
                                                       2147483647u, 2147483648u, 4294967295u};

  Driver driver;
  const double library = std::uniform_real_distribution<double>(0, 1)(random);
  driver.library = library < 0.04   ? DriverLibrary::Absent
                   : library < 0.07 ? DriverLibrary::WithoutQueryExport
                   : library < 0.09 ? DriverLibrary::Planted
                                    : DriverLibrary::Standin;
  for (const auto& entry : kQueryOf) {
    const bool initialize = entry.first == kInitialize;
    if (chance(initialize ? 0.04 : 0.07)) {
      driver.missing.insert(entry.first);
    }
    if (chance(initialize ? 0.08 : 0.25)) {
      driver.status[entry.first] = pick(kFailures);
    }
  }
  driver.gpus =
      chance(0.15) ? std::uniform_int_distribution<std::uint32_t>(0, 200)(random) : pick(kCounts);
  // The limit of 64 also keeps the loop short when the count drawn is 4294967295.
  for (unsigned slot = 0; slot < driver.gpus && slot < 64; ++slot) {
    if (chance(0.1)) {
      driver.gpuStatus[slot] = pick(kFailures);
    }
  }
  driver.version = chance(0.3) ? static_cast<std::uint32_t>(random()) : pick(kVersions);
  driver.text = static_cast<standin::TextKind>(std::uniform_int_distribution<int>(0, 3)(random));
  return driver;
}

// What the run and the binding make of a driver: the lines printed and,
// in order, every query and call the driver receives.
class ExpectedRun {
 public:
  explicit ExpectedRun(const Driver& driver) : driver_(driver) {}

  // Follows the run in the order the tool must keep. A failed initialise does not end it: the next
  // three calls each give -3 and are reported, so an unusable driver yields four lines and no
  // power calls.
  void run() {
    const std::int32_t initialised = initialise();
    if (initialised != 0) {
      report(kInitialize, initialised);
    }
    std::int32_t status =
        call(kVersion, std::string(kVersion) + " display=0 version=1008c cleared=yes");
    if (status != 0) {
      report(kVersion, status);
    } else {
      // The unsigned version is printed as a signed number, so 4294967295 appears as -1.
      lines.push_back("Driver version: " +
                      std::to_string(static_cast<std::int32_t>(driver_.version)));
    }
    status = call(kLogical, kLogical);
    if (status != 0) {
      report(kLogical, status);
    }
    std::uint32_t count = driver_.gpus < 64 ? driver_.gpus : 64;
    status = call(kPhysical, kPhysical);
    if (status != 0) {
      report(kPhysical, status);
      count = 0;
    }
    for (unsigned slot = 0; slot < count; ++slot) {
      char handle[32];
      std::snprintf(handle, sizeof handle, "%lx",
                    static_cast<unsigned long>(standin::physicalHandle(slot)));
      const auto gpu = driver_.gpuStatus.find(slot);
      status = call(kPower, std::string(kPower) + " handle=" + handle + " 1 3 6",
                    gpu != driver_.gpuStatus.end() ? &gpu->second : nullptr);
      if (status != 0) {
        report(kPower, status);
      }
    }
  }

  std::vector<std::string> lines;
  std::vector<std::string> record;

 private:
  std::int32_t statusOf(const std::string& entry) const {
    const auto found = driver_.status.find(entry);
    return found == driver_.status.end() ? 0 : found->second;
  }

  // Records only as far as the binding gets. A failing driver status is replaced by -1, so a drawn
  // -104 never shows in the output.
  std::int32_t initialise() {
    if (driver_.library == DriverLibrary::Absent || driver_.library == DriverLibrary::Planted) {
      return -2;
    }
    if (driver_.library == DriverLibrary::WithoutQueryExport) {
      return -1;
    }
    record.push_back(kQueryOf.at(kInitialize));
    if (driver_.missing.count(kInitialize) != 0) {
      return -1;
    }
    record.push_back(kInitialize);
    if (statusOf(kInitialize) != 0) {
      return -1;
    }
    bound_ = true;
    return 0;
  }

  // A bound function: looked up on first use while bound, never again.
  std::int32_t call(const std::string& entry, const std::string& callRecord,
                    const std::int32_t* status = nullptr) {
    // Returns before the entry is marked as tried, so a call on an unbound driver leaves no query
    // in the record.
    if (!bound_) {
      return -3;
    }
    // The insert succeeds only the first time, and it also marks missing entries, so these are not
    // looked up again either.
    if (tried_.insert(entry).second) {
      record.push_back(kQueryOf.at(entry));
    }
    if (driver_.missing.count(entry) != 0) {
      return -3;
    }
    record.push_back(callRecord);
    return status != nullptr ? *status : statusOf(entry);
  }

  // Asking for the text is itself a bound call and can add a query and a call to the record. If it
  // fails, -1 to -3 get their names and others their number: -104 becomes "status -104".
  void report(const std::string& function, std::int32_t status) {
    std::string text;
    if (call(kMessage, std::string(kMessage) + " " + std::to_string(status)) == 0) {
      text = standin::shownText(driver_.text, status);
    } else if (status == -1) {
      text = "NVAPI_ERROR";
    } else if (status == -2) {
      text = "NVAPI_LIBRARY_NOT_FOUND";
    } else if (status == -3) {
      text = "NVAPI_NO_IMPLEMENTATION";
    } else {
      text = "status " + std::to_string(status);
    }
    lines.push_back(function + " Error: " + text);
  }

  // A reference, so the driver must outlive this object.
  const Driver& driver_;
  bool bound_ = false;
  std::set<std::string> tried_;
};

// An unset or empty variable gives the fallback, while text that does not start with a number
// gives 0.
unsigned long setting(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : fallback;
}

TEST(RandomDriver, EveryDrawnDriverGetsExactlyTheCallsAndLinesTheRulesGive) {
  const unsigned long seed = setting("RANDOM_DRIVER_SEED", 20261218);
  const unsigned long count = setting("RANDOM_DRIVER_COUNT", 300);
  // The count itself means no single scenario was chosen, since scenario numbers stay below it.
  const unsigned long only = setting("RANDOM_DRIVER_SCENARIO", count);
  std::map<DriverLibrary, int> libraries;
  unsigned long ran = 0;
  for (unsigned long scenario = 0; scenario < count; ++scenario) {
    if (only != count && scenario != only) {
      continue;
    }
    // Each scenario has its own generator, seeded from the seed and its number, so one can be
    // replayed without drawing those before it.
    std::seed_seq scenarioSeed{seed, scenario};
    std::mt19937 random(scenarioSeed);
    const Driver driver = drawDriver(random);
    ExpectedRun expected(driver);
    expected.run();

    const std::string behaviour = behaviourOf(driver);
    SCOPED_TRACE("replay: RANDOM_DRIVER_SEED=" + std::to_string(seed) + " RANDOM_DRIVER_COUNT=" +
                 std::to_string(count) + " RANDOM_DRIVER_SCENARIO=" + std::to_string(scenario) +
                 " (" + libraryName(driver.library) + ", NVAPI_STANDIN=\"" + behaviour + "\")");
    const auto run =
        testsupport::runAgainstStandin(testsupport::toolProgram(), {}, driver.library, behaviour);
    // The assertions end the test at the first driver that differs, while the trace for that
    // driver is still in scope.
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines, expected.lines);
    ASSERT_EQ(run.record, expected.record);
    ++libraries[driver.library];
    ++ran;
  }
  std::printf(
      "%lu drivers from seed %lu: %d stand-ins, %d without query export, %d absent, "
      "%d planted\n",
      ran, seed, libraries[DriverLibrary::Standin], libraries[DriverLibrary::WithoutQueryExport],
      libraries[DriverLibrary::Absent], libraries[DriverLibrary::Planted]);
  // Fails when the count is 0 or the chosen scenario lies beyond it, which would otherwise pass
  // without testing anything.
  EXPECT_GT(ran, 0u);
}

}  // namespace
