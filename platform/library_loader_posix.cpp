// Library loading on Linux and other POSIX systems. The bare file name goes
// through the dynamic linker's ordinary search, which looks in neither the
// working directory nor the program's own directory.
#include "platform/library_loader.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle loadLibrary(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

ExportAddress resolveExport(LibraryHandle library, const char* exportName) {
  return reinterpret_cast<ExportAddress>(dlsym(library, exportName));
}

void releaseLibrary(LibraryHandle library) {
  if (library != nullptr) {
    dlclose(library);
  }
}

}  // namespace platform
