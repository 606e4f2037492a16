// The knobs and records of the Windows stand-in, for tests and the test host. One state per
// process, shared by everything that links the stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define TAPELOOM_WIN32_CONTROL __attribute__((visibility("default")))

namespace win32_standin {

// Which calls of one kind fail, counted from 1 since the knobs were set: calls `nth` to
// `nth + count - 1`, or every call from `nth` on when count is 0. nth 0: none.
struct CallFault {
  uint32_t nth = 0;
  uint32_t count = 1;
};

// One OpenCL entry point refusing: the chosen calls return `code` (or report it through
// their error argument and return null) without reaching the runtime.
struct OpenCLFault {
  std::string name;
  CallFault calls;
  int32_t code = 0;
};

struct Knobs {
  bool openclAbsent = false;       // no OpenCL runtime on the machine
  // The runtime is found only by an unsafe search: a load with the system-directory flag
  // finds nothing, any other load gets a planted module that exports nothing.
  bool openclPlantedOnly = false;
  std::string hiddenEntryPoint;    // GetProcAddress finds every other name
  OpenCLFault openclFault;
  bool craftBuildLog = false;      // the build log is `buildLog` instead of the runtime's
  std::string buildLog;
  CallFault eventCreationFails;    // CreateEvent returns null
  CallFault waitFails;             // WaitForSingleObject returns WAIT_FAILED
  CallFault waitTimesOut;          // WaitForSingleObject returns WAIT_TIMEOUT at once
  CallFault dupenvFails;           // _dupenv_s returns ENOMEM
};

enum class LoadOutcome { kNotFound, kRuntime, kPlanted };

struct LoadRecord {
  std::string name;  // as asked, in narrow characters
  uint32_t flags;    // 0 for the calls without flags
  LoadOutcome outcome;
};

// Sets the knobs and starts counting calls afresh (the live counts below carry on).
TAPELOOM_WIN32_CONTROL void SetKnobs(const Knobs& knobs);
// Default knobs, and every record and call count cleared.
TAPELOOM_WIN32_CONTROL void Reset();

TAPELOOM_WIN32_CONTROL std::vector<LoadRecord> Loads();
TAPELOOM_WIN32_CONTROL int64_t LiveModules();
// Calls of an OpenCL entry point through the stand-in's wrappers since the knobs were set.
TAPELOOM_WIN32_CONTROL uint64_t OpenCLCalls(const char* name);
TAPELOOM_WIN32_CONTROL int64_t LiveOpenCLBuffers();
TAPELOOM_WIN32_CONTROL int64_t LiveOpenCLEvents();
TAPELOOM_WIN32_CONTROL int64_t LiveEvents();
TAPELOOM_WIN32_CONTROL uint64_t Sleeps();
TAPELOOM_WIN32_CONTROL int64_t LiveEnvironmentCopies();
// What OutputDebugStringA received, one entry a call, oldest first.
TAPELOOM_WIN32_CONTROL std::vector<std::string> DebugOutput();

}  // namespace win32_standin
