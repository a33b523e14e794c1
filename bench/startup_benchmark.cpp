// Whole-process start-to-end time of the tool against the stand-in driver,
// compared side by side in one run with alternating runs: the tool with one
// GPU against the floor program, the tool with 64 GPUs against the tool
// with one, and 64 GPUs that all fail (a line each) against 64 that do
// not. Prints the medians and their ratios, and the number of driver
// queries each run makes. Usage: startup_benchmark [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin/standin_protocol.h"
#include "tests/support/standin_harness.h"
#include "tests/support/test_platform.h"

namespace {

struct Contender {
  const char* name;
  std::string program;
  std::string behaviour;
  std::vector<double> milliseconds;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void timeOnce(Contender& contender) {
  testsupport::setEnvironment(standin::kBehaviourVariable, contender.behaviour);
  const auto start = std::chrono::steady_clock::now();
  const auto result = testsupport::runProcess(contender.program, {});
  const auto end = std::chrono::steady_clock::now();
  if (result.exitCode != 0) {
    std::fprintf(stderr, "%s exited with %d\n", contender.name, result.exitCode);
    std::exit(1);
  }
  contender.milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
}

std::size_t queriesOf(const std::string& behaviour) {
  const auto run = testsupport::runAgainstStandin(testsupport::toolProgram(), {},
                                                  testsupport::DriverLibrary::Standin, behaviour);
  return testsupport::queriesIn(run.record).size();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::size_t queriesWithOne = queriesOf("gpus=1");
  const std::size_t queriesWith64 = queriesOf("gpus=64");

  testsupport::placeDriverLibrary(testsupport::nativePath(STANDIN_DIRECTORY "/nvapi.dll"));
  testsupport::setEnvironment(standin::kRecordVariable, "");
  Contender floor{"floor program", testsupport::nativePath(FLOOR_PROGRAM_PATH), "", {}};
  Contender one{"tool, 1 GPU", testsupport::toolProgram(), "gpus=1", {}};
  Contender many{"tool, 64 GPUs", testsupport::toolProgram(), "gpus=64", {}};
  // Every GPU refuses the setting: 65 lines, each written and flushed on
  // its own, against the single line of a healthy run.
  Contender failing{"tool, 64 GPUs failing",
                    testsupport::toolProgram(),
                    "gpus=64 NvAPI_GPU_SetPowerMizerInfo=-104",
                    {}};
  std::vector<Contender*> order = {&floor, &one, &many, &failing};
  for (Contender* contender : order) {  // warm the caches once
    timeOnce(*contender);
    contender->milliseconds.clear();
  }
  for (int round = 0; round < rounds; ++round) {
    for (Contender* contender : order) {
      timeOnce(*contender);
    }
    std::rotate(order.begin(), order.begin() + 1, order.end());  // no one always goes first
  }
  for (const Contender* contender : {&floor, &one, &many, &failing}) {
    std::printf("%-22s median %.3f ms over %d runs\n", contender->name,
                median(contender->milliseconds), rounds);
  }
  std::printf("tool (1 GPU) / floor:    %.3f\n",
              median(one.milliseconds) / median(floor.milliseconds));
  std::printf("64 GPUs / 1 GPU:         %.3f\n",
              median(many.milliseconds) / median(one.milliseconds));
  std::printf("64 failing / 64 GPUs:    %.3f\n",
              median(failing.milliseconds) / median(many.milliseconds));
  std::printf("driver queries: %zu with 1 GPU, %zu with 64 GPUs\n", queriesWithOne, queriesWith64);
  return 0;
}
