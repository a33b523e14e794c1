// Drives the driver binding step by step, as the command line says, and
// prints one line per step with the status it got. The binding tests run it
// against the stand-in driver. Steps:
//   init                  NvAPI_Initialize
//   message:S             NvAPI_GetErrorMessage for status S; prints the text too
//   version               NvAPI_GetDisplayDriverVersion; prints the driver version too
//   logical, physical     the enumerations; print the count too
//   power:H:A:B:C         NvAPI_GPU_SetPowerMizerInfo with handle H (hex) and A, B, C
//   loaded                whether nvapi.dll is loaded in this process
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/nvapi_binding.h"
#include "tests/support/test_platform.h"

namespace {

long field(const std::string& step, int index, int base) {
  std::size_t start = 0;
  for (int skipped = 0; skipped < index; ++skipped) {
    start = step.find(':', start) + 1;
  }
  return std::strtol(step.c_str() + start, nullptr, base);
}

void runStep(const std::string& step) {
  if (step == "init") {
    std::printf("init %d\n", NvAPI_Initialize());
  } else if (step.compare(0, 8, "message:") == 0) {
    NvAPI_ShortString text = {};
    const NvAPI_Status status =
        NvAPI_GetErrorMessage(static_cast<NvAPI_Status>(field(step, 1, 10)), text);
    text[NVAPI_SHORT_STRING_SIZE - 1] = '\0';
    std::printf("message %d %s\n", status, status == NVAPI_OK ? text : "-");
  } else if (step == "version") {
    NV_DISPLAY_DRIVER_VERSION record = {};
    record.version = NV_DISPLAY_DRIVER_VERSION_VER;
    const NvAPI_Status status = NvAPI_GetDisplayDriverVersion(nullptr, &record);
    std::printf("version %d %lu\n", status, static_cast<unsigned long>(record.driverVersion));
  } else if (step == "logical") {
    NvLogicalGpuHandle gpus[NVAPI_GPU_SLOTS] = {};
    std::uint32_t count = 0;
    const NvAPI_Status status = NvAPI_EnumLogicalGPUs(gpus, &count);
    std::printf("logical %d %lu\n", status, static_cast<unsigned long>(count));
  } else if (step == "physical") {
    NvPhysicalGpuHandle gpus[NVAPI_GPU_SLOTS] = {};
    std::uint32_t count = 0;
    const NvAPI_Status status = NvAPI_EnumPhysicalGPUs(gpus, &count);
    std::printf("physical %d %lu\n", status, static_cast<unsigned long>(count));
  } else if (step.compare(0, 6, "power:") == 0) {
    const auto handle = reinterpret_cast<NvPhysicalGpuHandle>(
        static_cast<std::uintptr_t>(std::strtoul(step.c_str() + 6, nullptr, 16)));
    const NvAPI_Status status =
        NvAPI_GPU_SetPowerMizerInfo(handle, static_cast<std::int32_t>(field(step, 2, 10)),
                                    static_cast<std::int32_t>(field(step, 3, 10)),
                                    static_cast<std::int32_t>(field(step, 4, 10)));
    std::printf("power %d\n", status);
  } else if (step == "loaded") {
    std::printf("loaded %s\n", testsupport::libraryIsLoaded("nvapi.dll") ? "yes" : "no");
  } else {
    std::printf("unknown step %s\n", step.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    runStep(argv[index]);
  }
  return 0;
}
