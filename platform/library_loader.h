// The three operating-system operations the driver binding needs: load a
// library, resolve one of its exports by name, release it. One source file
// per operating system implements them; nothing else sees the system's
// loading headers.
#pragma once

namespace platform {

// An opaque handle of a loaded library; null when nothing is loaded.
using LibraryHandle = void*;

// The address of a resolved export. The caller casts it to the export's
// real function type.
using ExportAddress = void (*)();

// Loads the library with the given bare file name from the place the
// system's driver libraries live. Returns null when it does not load.
LibraryHandle loadLibrary(const char* fileName);

// Resolves the export with the exact given name. Returns null when the
// library has no such export.
ExportAddress resolveExport(LibraryHandle library, const char* exportName);

// Releases a library that loadLibrary returned. A null handle is ignored.
void releaseLibrary(LibraryHandle library);

}  // namespace platform
