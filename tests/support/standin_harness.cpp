#include "tests/support/standin_harness.h"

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

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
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

}  // namespace

std::string toolProgram() { return nativePath(GPU_POWER_MODE_PATH); }
std::string probeProgram() { return nativePath(BINDING_PROBE_PATH); }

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
                             DriverLibrary library, const std::string& behaviour) {
  const std::string standin = nativePath(STANDIN_DIRECTORY);
  const fs::path recordFile = scratchPath("record");
  std::error_code ignored;
  fs::remove(recordFile, ignored);
  setEnvironment(standin::kRecordVariable, recordFile.string());
  setEnvironment(standin::kBehaviourVariable, behaviour);

  ProcessResult result;
  switch (library) {
    case DriverLibrary::Standin:
      placeDriverLibrary(standin);
      result = runProcess(program, arguments);
      break;
    case DriverLibrary::WithoutQueryExport:
      placeDriverLibrary(nativePath(STANDIN_WITHOUT_QUERY_DIRECTORY));
      result = runProcess(program, arguments);
      break;
    case DriverLibrary::Absent:
      placeDriverLibrary("");
      result = runProcess(program, arguments);
      break;
    case DriverLibrary::Planted: {
      placeDriverLibrary("");
      const fs::path planted = scratchPath("planted");
      const fs::path programDirectory = planted / "program";
      const fs::path workingDirectory = planted / "work";
      fs::create_directories(programDirectory);
      fs::create_directories(workingDirectory);
      const fs::path copy = programDirectory / fs::path(program).filename();
      fs::copy_file(program, copy);
      fs::copy_file(fs::path(standin) / "nvapi.dll", programDirectory / "nvapi.dll");
      fs::copy_file(fs::path(standin) / "nvapi.dll", workingDirectory / "nvapi.dll");
      result = runProcess(copy.string(), arguments, workingDirectory.string());
      fs::remove_all(planted, ignored);
      break;
    }
  }
  StandinRun run{result.exitCode, splitLines(result.output), splitLines(readFile(recordFile))};
  fs::remove(recordFile, ignored);
  return run;
}

}  // namespace testsupport
