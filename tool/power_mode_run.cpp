#include "tool/power_mode_run.h"

#include <cstdio>
#include <cstring>

#include "driver/nvapi_binding.h"

namespace {

// The PowerMizer setting every physical GPU is put into. Its meaning is the
// driver's; the tool only passes the values, in this order.
constexpr std::int32_t powerMode[3] = {1, 3, 6};

// One report line, built in place and written with one call. The longest
// line is a function name, " Error: ", 63 characters of text and the line
// end. Lines are built by hand rather than with printf: a MinGW build would
// otherwise carry MinGW's own printf, larger than the whole rest of the tool.
struct Line {
  char text[128];
  std::size_t length;
};

void append(Line& line, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(line.text + line.length, text, length + 1);
  line.length += length;
}

// Appends a signed decimal number, as printf's %d writes it.
void appendDecimal(Line& line, std::int32_t value) {
  char digits[12];
  std::size_t count = 0;
  // The magnitude as unsigned, so that the smallest value has one too.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    digits[count++] = '-';
  }
  while (count > 0) {
    line.text[line.length++] = digits[--count];
  }
  line.text[line.length] = '\0';
}

// Writes one whole line and hands it on at once. When output goes to a log
// file or a pipe the C runtime would otherwise hold it back, and a driver
// call that later kills the process would take with it the very lines that
// explain what happened.
void print(Line& line) {
  append(line, "\n");
  std::fputs(line.text, stdout);
  std::fflush(stdout);
}

// The text shown when the driver gives none for a status: the name of the
// binding's own statuses, "status N" for any other.
void describeWithoutDriver(Line& line, NvAPI_Status status) {
  switch (status) {
    case NVAPI_ERROR:
      append(line, "NVAPI_ERROR");
      break;
    case NVAPI_LIBRARY_NOT_FOUND:
      append(line, "NVAPI_LIBRARY_NOT_FOUND");
      break;
    case NVAPI_NO_IMPLEMENTATION:
      append(line, "NVAPI_NO_IMPLEMENTATION");
      break;
    default:
      append(line, "status ");
      appendDecimal(line, status);
      break;
  }
}

// Prints the failure line of one call, "<function> Error: <text>": the text
// is the driver's for the status, or the tool's own when the driver gives
// none.
void reportFailure(const char* function, NvAPI_Status status, NvAPI_ShortString text) {
  Line line = {{}, 0};
  append(line, function);
  append(line, " Error: ");
  text[0] = '\0';
  if (NvAPI_GetErrorMessage(status, text) == NVAPI_OK) {
    // The buffer comes back from the driver: never read past its last byte.
    text[NVAPI_SHORT_STRING_SIZE - 1] = '\0';
    append(line, text);
  } else {
    describeWithoutDriver(line, status);
  }
  print(line);
}

// "Driver version: <n>", the version printed as a signed 32-bit number, so
// that a version of 2^31 or more prints as a negative one.
void reportVersion(std::uint32_t driverVersion) {
  std::int32_t asSigned;
  std::memcpy(&asSigned, &driverVersion, sizeof asSigned);
  Line line = {{}, 0};
  append(line, "Driver version: ");
  appendDecimal(line, asSigned);
  print(line);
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
    reportVersion(version.driverVersion);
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
