// Fixture: the platform's Foundation header as the macOS real-form check reads it. It
// gives the stand-in's declarations, plus the two things of the real header the check is
// about: code that breaks this project's warnings unless read as a system header, and
// symbols that only the unit asking for the private implementation defines (every other
// unit declares them, so a link finds none or two when that unit is missing or doubled).
#pragma once

#include "MetalStandIn.h"

inline int TapeloomFixtureFoundationCode(int unused) { return 0; }

#if defined(NS_PRIVATE_IMPLEMENTATION)
extern "C" const char tapeloom_fixture_foundation_symbols[] = __BASE_FILE__;
#else
extern "C" const char tapeloom_fixture_foundation_symbols[];
#endif
