// The one include point of the hosts' plug-in interface. The real builds take the
// vendors' SDK headers here; on this machine the stand-in under platform/host serves.
#pragma once

#include "TapeloomHostSDK.h"
