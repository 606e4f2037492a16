// The one include point of Direct3D 12 and DXGI for the plug-in's Windows code. A real or
// cross build takes the platform's headers; a build that links the stand-in under
// platform/d3d12 defines TAPELOOM_D3D12_STANDIN and takes the stand-in instead.
#pragma once

#include "TapeloomWin32.h"

#if defined(TAPELOOM_D3D12_STANDIN)
#include "D3D12StandIn.h"
#else
#include <d3d12.h>
#include <dxgi1_6.h>
#endif
