// Framework 3 of the Windows host-memory backends: Direct3D 12 through one process-wide
// staging renderer, made on demand and made again once it stops being ready.
#pragma once

#include <cstdint>

#include "TapeloomGPUBackends.h"

bool DX12StagedAvailable();
// True when the staging renderer rendered the frame; stats (when given) then name it.
bool DX12StagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width, int32_t height,
                      float* dst, TapeloomGPUStats* stats);
// Destroys the staging renderer; runs when the plug-in is unloaded (never at process exit).
void DestroyDX12StagingRenderer();
