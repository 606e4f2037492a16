// The one include point of the Windows services the Windows code calls (library loading,
// events, sleeps, debugger output, the environment copy). A real or cross build takes the
// platform's headers; a build that links the stand-in under platform/win32 defines
// TAPELOOM_WIN32_STANDIN and takes the stand-in instead.
#pragma once

#if defined(TAPELOOM_WIN32_STANDIN)
#include "Win32StandIn.h"
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <stdlib.h>
#endif
