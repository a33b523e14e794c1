// The least any such tool does: load the driver library by the same name
// through the same loading operations, resolve its query export, exit.
#include "platform/library_loader.h"

int main() {
  const platform::LibraryHandle library = platform::loadLibrary("nvapi.dll");
  return platform::resolveExport(library, "nvapi_QueryInterface") != nullptr ? 0 : 1;
}
