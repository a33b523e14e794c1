#include "tests/support/standin_harness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "standin/standin_protocol.h"
#include "tests/support/test_platform.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Unique names for the files of one run, so runs never see each other's.
fs::path scratchPath(const std::string& stem) {
  static unsigned counter = 0;
  return fs::temp_directory_path() / ("gpu-power-mode-" + stem + "-" + std::to_string(processId()) +
                                      "-" + std::to_string(++counter));
}

std::vector<std::string> withPrefix(const std::vector<std::string>& record, bool queries) {
  std::vector<std::string> chosen;
  for (const std::string& line : record) {
    if ((line.compare(0, 6, "query ") == 0) == queries) {
      chosen.push_back(line);
    }
  }
  return chosen;
}

const char kNotBuilt[] = "-";

// The stand-in build's library in the directory; kNotBuilt where this build
// has no such directory.
std::string builtLibrary(const char* directory) {
  return *directory == '\0' ? kNotBuilt : nativePath(std::string(directory) + "/nvapi.dll");
}

// The file that takes the driver library's place, made in the scratch
// directory where it is not part of the build; empty for none, kNotBuilt
// where this build has no such library.
std::string driverLibraryFile(DriverLibrary library, const fs::path& scratch) {
  const fs::path made = scratch / "nvapi.dll";
  switch (library) {
    case DriverLibrary::Standin:
      return standinLibrary();
    case DriverLibrary::WithoutQueryExport:
      return builtLibrary(STANDIN_WITHOUT_QUERY_DIRECTORY);
    case DriverLibrary::Absent:
    case DriverLibrary::Planted:
      return "";
    case DriverLibrary::NotAnImage:
      // What a truncated download or a damaged disk leaves: text, no image.
      fs::create_directories(scratch);
      std::ofstream(made, std::ios::binary) << "not a library\n";
      return made.string();
    case DriverLibrary::SixtyFourBit: {
      if (*WINDOWS_64_BIT_LIBRARY == '\0') {
        return kNotBuilt;
      }
      fs::create_directories(scratch);
      fs::copy_file(nativePath(WINDOWS_64_BIT_LIBRARY), made);
      // Wine's own libraries carry a mark that makes Wine load its built-in
      // copy instead of the file; without it the file is an ordinary 64-bit
      // library, as the wrong driver package would install.
      std::fstream image(made, std::ios::binary | std::ios::in | std::ios::out);
      const std::string mark = "Wine builtin DLL";
      std::string stub(mark.size(), '\0');
      image.seekg(0x40);
      image.read(&stub[0], static_cast<std::streamsize>(stub.size()));
      if (stub == mark) {
        image.seekp(0x40);
        image.write(std::string(mark.size(), '\0').data(),
                    static_cast<std::streamsize>(mark.size()));
      }
      return made.string();
    }
    case DriverLibrary::RefusesToLoad:
      return builtLibrary(REFUSING_LIBRARY_DIRECTORY);
    case DriverLibrary::DependencyMissing:
      return builtLibrary(DEPENDENT_LIBRARY_DIRECTORY);
  }
  return kNotBuilt;
}

}  // namespace

std::string toolProgram() {
  // Another build of the tool, a signed one say, when GPU_POWER_MODE_PROGRAM names it.
  const char* other = std::getenv("GPU_POWER_MODE_PROGRAM");
  return nativePath(other != nullptr && *other != '\0' ? other : GPU_POWER_MODE_PATH);
}
std::string probeProgram() { return nativePath(BINDING_PROBE_PATH); }
std::string standinLibrary() { return builtLibrary(STANDIN_DIRECTORY); }

std::vector<std::string> unusableDriver(const std::string& initialiseText) {
  return {"NvAPI_Initialize Error: " + initialiseText,
          "NvAPI_GetDisplayDriverVersion Error: NVAPI_NO_IMPLEMENTATION",
          "NvAPI_EnumLogicalGPUs Error: NVAPI_NO_IMPLEMENTATION",
          "NvAPI_EnumPhysicalGPUs Error: NVAPI_NO_IMPLEMENTATION"};
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> callsIn(const std::vector<std::string>& record) {
  return withPrefix(record, false);
}

std::vector<std::string> queriesIn(const std::vector<std::string>& record) {
  return withPrefix(record, true);
}

StandinRun runAgainstStandin(const std::string& program, const std::vector<std::string>& arguments,
                             DriverLibrary library, const std::string& behaviour,
                             const std::vector<PlantedFile>& plants) {
  const fs::path recordFile = scratchPath("record");
  const fs::path traceFile = scratchPath("trace");
  std::error_code ignored;
  fs::remove(recordFile, ignored);
  fs::remove(traceFile, ignored);
  setEnvironment(standin::kRecordVariable, recordFile.string());
  setEnvironment(standin::kBehaviourVariable, behaviour);
  setEnvironment(kPlantTraceVariable, traceFile.string());

  std::vector<PlantedFile> planted = plants;
  if (library == DriverLibrary::Planted) {
    // No driver library where the system's lives, and the stand-in where
    // a search by bare name would find it: beside the program and in the
    // working directory.
    library = DriverLibrary::Absent;
    planted.push_back({PlantSite::BesideProgram, standinLibrary(), "nvapi.dll"});
    planted.push_back({PlantSite::WorkingDirectory, standinLibrary(), "nvapi.dll"});
  }
  const fs::path scratch = scratchPath("library");
  const std::string libraryFile = driverLibraryFile(library, scratch);
  if (libraryFile == kNotBuilt) {
    return {-1002, {"this build has no such driver library"}, {}, {}};
  }
  placeDriverLibrary(libraryFile);

  ProcessResult result;
  if (planted.empty()) {
    result = runProcess(program, arguments);
  } else {
    const fs::path sites[] = {scratch / "program", scratch / "work", scratch / "path"};
    for (const fs::path& site : sites) {
      fs::create_directories(site);
    }
    for (const PlantedFile& file : planted) {
      fs::copy_file(file.file, sites[static_cast<int>(file.site)] / file.name);
    }
    const fs::path copy = sites[0] / fs::path(program).filename();
    fs::copy_file(program, copy);
    const std::string path = environmentValue("PATH");
    setEnvironment("PATH", sites[2].string() + kPathListSeparator + path);
    result = runProcess(copy.string(), arguments, sites[1].string());
    setEnvironment("PATH", path);
  }
  fs::remove_all(scratch, ignored);
  StandinRun run{result.exitCode, splitLines(result.output), splitLines(readFile(recordFile)),
                 splitLines(readFile(traceFile))};
  fs::remove(recordFile, ignored);
  fs::remove(traceFile, ignored);
  return run;
}

}  // namespace testsupport
