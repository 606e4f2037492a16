// The host-memory backend interface of the macOS flavour: framework 2 is the staged Metal
// backend, framework 1 the staged OpenCL backend; every other number is unavailable.
#include "MetalStaged.h"
#include "OpenCLStaged.h"
#include "TapeloomGPUBackends.h"

extern "C" int32_t TapeloomGPUBackendIsAvailable(int32_t framework) {
  switch (framework) {
    case kGPUFrameworkMetal:
      return MetalStagedIsAvailable();
    case kGPUFrameworkOpenCL:
      return OpenCLStagedIsAvailable();
    default:
      return 0;
  }
}

extern "C" int32_t TapeloomGPURender(int32_t framework, const TapeloomUniforms* uniforms,
                                     const float* src, int32_t width, int32_t height, float* dst,
                                     TapeloomGPUStats* stats) {
  if (stats != nullptr) *stats = TapeloomGPUStats{-1, 0.0, 0.0, 0.0, 0.0};
  switch (framework) {
    case kGPUFrameworkMetal:
      return MetalStagedRender(uniforms, src, width, height, dst, stats);
    case kGPUFrameworkOpenCL:
      return OpenCLStagedRender(uniforms, src, width, height, dst, stats);
    default:
      return 0;
  }
}
