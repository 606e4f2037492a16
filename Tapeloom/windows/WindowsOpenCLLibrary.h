// The system's OpenCL library, bound at run time so that the plug-in loads and runs on a
// machine without one. Loaded from the system directory only: a search by bare name would
// also reach the host's folder, the current directory and the path, where a planted file
// would be loaded into the host. Never unloaded.
#pragma once

#include "TapeloomOpenCL.h"
#include "TapeloomWin32.h"

// The library's handle, or null when the system has none.
HMODULE LoadSystemOpenCLLibrary();

// Looks one entry point up by its name into a slot of its own type; false when absent.
template <typename Function>
bool LookUpOpenCLEntryPoint(HMODULE library, const char* name, Function* slot) {
  const FARPROC found = GetProcAddress(library, name);
  // Through the generic function type, which converts to and from every other.
  *slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
  return found != nullptr;
}
