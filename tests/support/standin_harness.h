// Runs a program of the build against the stand-in driver: chooses which
// library the system finds and how the stand-in behaves, and gives back
// the exit status, the output lines and what the stand-in recorded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

enum class DriverLibrary {
  Standin,             // the stand-in, where the system's driver library lives
  WithoutQueryExport,  // a stand-in build that lacks nvapi_QueryInterface
  Absent,              // no driver library at all
  Planted,             // none where the system's lives, the stand-in beside the program
                       // and in the working directory
  // Broken installs, where the system's driver library lives:
  NotAnImage,         // a file of that name that is no library at all
  SixtyFourBit,       // a 64-bit library (Windows only)
  RefusesToLoad,      // a library whose start-up refuses to load (Windows only)
  DependencyMissing,  // a library whose own dependency is missing (Windows only)
};

// Where a test plants a library: the places besides the system's own
// directories that the system's standard search for libraries looks in.
enum class PlantSite { BesideProgram, WorkingDirectory, PathDirectory };

// A library file planted at a site under a file name.
struct PlantedFile {
  PlantSite site;
  std::string file;
  std::string name;
};

// The environment variable that names the file where the tests' planted
// library (Windows builds) writes its own path when its start-up code runs.
constexpr char kPlantTraceVariable[] = "GPU_POWER_MODE_PLANT_TRACE";

struct StandinRun {
  int exitCode;
  std::vector<std::string> lines;      // standard output, one entry per line, line ends removed
  std::vector<std::string> record;     // what the stand-in received, one event per entry
  std::vector<std::string> plantsRun;  // the paths of planted libraries whose start-up ran
};

// Runs the program with the chosen driver library and stand-in behaviour.
// With planted files (and for DriverLibrary::Planted), the program runs as
// a copy in a folder of its own, from another working directory, with a
// third folder first on PATH, and each file lies at its site.
StandinRun runAgainstStandin(const std::string& program, const std::vector<std::string>& arguments,
                             DriverLibrary library, const std::string& behaviour,
                             const std::vector<PlantedFile>& plants = {});

// The tool's line for the stand-in's default driver.
inline const std::string kVersionLine = "Driver version: 53741";

// The four lines of a machine whose driver library cannot be used.
std::vector<std::string> unusableDriver(const std::string& initialiseText);

// The tool of this build (or the one GPU_POWER_MODE_PROGRAM names) and the binding probe.
std::string toolProgram();
std::string probeProgram();

// The stand-in library's file in the build.
std::string standinLibrary();

// A file's whole content; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Text split into lines; CRLF and LF line ends both end a line.
std::vector<std::string> splitLines(const std::string& text);

// The record's entry calls alone, and its queries alone.
std::vector<std::string> callsIn(const std::vector<std::string>& record);
std::vector<std::string> queriesIn(const std::vector<std::string>& record);

}  // namespace testsupport
