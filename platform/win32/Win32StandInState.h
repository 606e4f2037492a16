// Between the parts of the stand-in library; not for its users.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Win32StandIn.h"

namespace win32_standin {

// The runtime's own function of that name, or null.
void* RuntimeSymbol(const char* name);

// The counted wrapper that "OpenCL.dll" hands out for a name, or null when the name is
// not one the stand-in wraps.
FARPROC OpenCLWrapper(const char* name);

// Counts a call of the wrapped entry point `index`; true (with the code) when the knobs
// make this call refuse.
bool OpenCLCallRefused(int index, const char* name, int32_t* code);

// The crafted build log, when the knobs ask for one.
bool CraftedBuildLog(std::string* log);

extern std::atomic<int64_t> g_liveOpenCLBuffers;
extern std::atomic<int64_t> g_liveOpenCLEvents;

}  // namespace win32_standin
