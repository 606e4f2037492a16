// Fixture: the system's OpenCL framework header as the macOS real-form check reads it: its
// calls are marked deprecated unless CL_SILENCE_DEPRECATION is defined before it.
#pragma once

#if defined(CL_SILENCE_DEPRECATION)
#define TAPELOOM_FIXTURE_CL_CALL
#else
#define TAPELOOM_FIXTURE_CL_CALL __attribute__((deprecated))
#endif

TAPELOOM_FIXTURE_CL_CALL inline int TapeloomFixtureOpenCLCall() { return 1; }
