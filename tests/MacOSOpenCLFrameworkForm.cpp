// The OpenCL include point as a macOS build reads it (the system framework's header, here
// the fixture under macos-real/), compiled with warnings as errors: a framework call made
// through it compiles only if the include point silences the framework's deprecation.
#define __APPLE__ 1
#include "TapeloomOpenCL.h"

int TapeloomMacOSFrameworkCall() { return TapeloomFixtureOpenCLCall(); }
