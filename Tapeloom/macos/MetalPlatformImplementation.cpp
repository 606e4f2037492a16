// The one unit of a real build that defines the selector and class symbols of the
// platform's C++ interface: every other unit that includes the Metal include point only
// declares them, so without this one (or with a second) the plug-in does not link. The
// stand-in defines its own symbols in its library, so against it this unit is empty.
#if !defined(TAPELOOM_METAL_STAND_IN)
#define NS_PRIVATE_IMPLEMENTATION
#define MTL_PRIVATE_IMPLEMENTATION
#include "TapeloomMetalPlatform.h"
#endif
