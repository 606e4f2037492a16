// The host-memory GPU backend interface: packed RGBA float images in and out, keyed by
// GPU framework number. Internal to the plug-in, with plain unmangled names.
#pragma once

#include <cstdint>

#include "TapeloomUniforms.h"

enum GPUFramework : int32_t {
  kGPUFrameworkCUDA = 0,
  kGPUFrameworkOpenCL = 1,
  kGPUFrameworkMetal = 2,
  kGPUFrameworkDirectX = 3,
};

struct TapeloomGPUStats {
  int32_t usedFramework;  // the backend that rendered; -1 when none did
  double encodeMs;
  double decodeMs;
  double finishMs;
  double gpuMs;
};

extern "C" {
int32_t TapeloomGPUBackendIsAvailable(int32_t framework);
int32_t TapeloomGPURender(int32_t framework, const TapeloomUniforms* uniforms, const float* src,
                          int32_t width, int32_t height, float* dst, TapeloomGPUStats* stats);
}
