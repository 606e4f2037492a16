// The staged OpenCL backend of the Windows flavour: processor frames rendered through
// host-memory copies on a process-wide context, queue and program of its own, over the
// OpenCL library bound at run time.
#pragma once

#include <cstdint>

#include "TapeloomGPUBackends.h"

// Builds the context once per process; true when the backend can render.
bool OpenCLStagedReady();

// Renders one packed RGBA float frame into dst; sets usedFramework when it did.
bool OpenCLStagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width,
                        int32_t height, float* dst, TapeloomGPUStats* stats);
