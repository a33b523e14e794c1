#include "tool/power_mode_run.h"

#include <cstdio>
#include <cstring>

#include "driver/nvapi_binding.h"

namespace {

// The PowerMizer setting every physical GPU is put into. Its meaning is the
// driver's; the tool only passes the values, in this order.
constexpr std::int32_t powerMode[3] = {1, 3, 6};

// The text shown when the driver gives none for a status: the name of the
// binding's own statuses, the number of any other.
void describeWithoutDriver(NvAPI_Status status, NvAPI_ShortString text) {
  switch (status) {
    case NVAPI_ERROR:
      std::snprintf(text, NVAPI_SHORT_STRING_SIZE, "NVAPI_ERROR");
      break;
    case NVAPI_LIBRARY_NOT_FOUND:
      std::snprintf(text, NVAPI_SHORT_STRING_SIZE, "NVAPI_LIBRARY_NOT_FOUND");
      break;
    case NVAPI_NO_IMPLEMENTATION:
      std::snprintf(text, NVAPI_SHORT_STRING_SIZE, "NVAPI_NO_IMPLEMENTATION");
      break;
    default:
      std::snprintf(text, NVAPI_SHORT_STRING_SIZE, "status %d", static_cast<int>(status));
      break;
  }
}

// Prints the failure line of one call: the function's name, "Error:" and
// the driver's text for the status.
void reportFailure(const char* function, NvAPI_Status status, NvAPI_ShortString text) {
  text[0] = '\0';
  if (NvAPI_GetErrorMessage(status, text) != NVAPI_OK) {
    describeWithoutDriver(status, text);
  }
  // The buffer comes back from the driver: never read past its last byte.
  text[NVAPI_SHORT_STRING_SIZE - 1] = '\0';
  std::printf("%s Error: %s\n", function, text);
}

// The driver version is printed as a signed number, as it always has been.
int asSigned(std::uint32_t value) {
  std::int32_t result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

}  // namespace

int runPowerMode() {
  NvAPI_ShortString text = {};

  NvAPI_Status status = NvAPI_Initialize();
  if (status != NVAPI_OK) {
    reportFailure("NvAPI_Initialize", status, text);
  }

  NV_DISPLAY_DRIVER_VERSION version;
  std::memset(&version, 0, sizeof version);
  version.version = NV_DISPLAY_DRIVER_VERSION_VER;
  status = NvAPI_GetDisplayDriverVersion(nullptr, &version);
  if (status != NVAPI_OK) {
    reportFailure("NvAPI_GetDisplayDriverVersion", status, text);
  } else {
    std::printf("Driver version: %d\n", asSigned(version.driverVersion));
  }

  NvLogicalGpuHandle logicalGpus[NVAPI_GPU_SLOTS] = {};
  std::uint32_t logicalCount = 0;
  status = NvAPI_EnumLogicalGPUs(logicalGpus, &logicalCount);
  if (status != NVAPI_OK) {
    reportFailure("NvAPI_EnumLogicalGPUs", status, text);
  }

  NvPhysicalGpuHandle physicalGpus[NVAPI_GPU_SLOTS] = {};
  std::uint32_t physicalCount = 0;
  status = NvAPI_EnumPhysicalGPUs(physicalGpus, &physicalCount);
  if (status != NVAPI_OK) {
    reportFailure("NvAPI_EnumPhysicalGPUs", status, text);
    physicalCount = 0;
  }
  if (physicalCount > NVAPI_GPU_SLOTS) {
    physicalCount = NVAPI_GPU_SLOTS;
  }

  for (std::uint32_t gpu = 0; gpu < physicalCount; ++gpu) {
    status =
        NvAPI_GPU_SetPowerMizerInfo(physicalGpus[gpu], powerMode[0], powerMode[1], powerMode[2]);
    if (status != NVAPI_OK) {
      reportFailure("NvAPI_GPU_SetPowerMizerInfo", status, text);
    }
  }
  return 0;
}
