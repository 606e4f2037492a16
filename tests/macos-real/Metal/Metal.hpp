// Fixture: the platform's Metal header as the macOS real-form check reads it; its symbols
// are defined only where MTL_PRIVATE_IMPLEMENTATION is (see Foundation/Foundation.hpp).
#pragma once

#include "MetalStandIn.h"

#if defined(MTL_PRIVATE_IMPLEMENTATION)
extern "C" const char tapeloom_fixture_metal_symbols[] = __BASE_FILE__;
#else
extern "C" const char tapeloom_fixture_metal_symbols[];
#endif
