// The staged Metal backend of the host-memory interface: a process-wide context on the
// system's default Metal device with a queue and a renderer of its own, and two shared
// buffers that carry the packed frames to and from the GPU. Reached through
// TapeloomGPUBackendIsAvailable / TapeloomGPURender.
#pragma once

#include <cstdint>

#include "TapeloomGPUBackends.h"

// Makes the context on the first call (a failure is final) and says whether it exists.
int32_t MetalStagedIsAvailable();

// Renders one packed RGBA float frame, waiting for the GPU; 1 when dst holds the finished
// frame. The stats record, when given, has already been reset by the caller.
int32_t MetalStagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width,
                          int32_t height, float* dst, TapeloomGPUStats* stats);
