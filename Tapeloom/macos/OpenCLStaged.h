// The staged OpenCL backend of the host-memory interface: a process-wide context,
// queue and program of its own, with frame buffers kept between frames of the same
// pixel count. Reached through TapeloomGPUBackendIsAvailable / TapeloomGPURender.
#pragma once

#include <cstdint>

#include "TapeloomGPUBackends.h"

// Builds the context once per process and says whether it is usable.
int32_t OpenCLStagedIsAvailable();

// Renders one packed RGBA float frame; 1 when dst holds the finished frame.
// The stats record, when given, has already been reset by the caller.
int32_t OpenCLStagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width,
                           int32_t height, float* dst, TapeloomGPUStats* stats);
