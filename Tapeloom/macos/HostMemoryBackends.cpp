// The host-memory backend interface of the macOS flavour: framework 1 is the staged
// OpenCL backend; framework 2 (Metal) has no device to run on in this build, and every
// other number is unavailable.
#include "OpenCLStaged.h"
#include "TapeloomGPUBackends.h"

extern "C" int32_t TapeloomGPUBackendIsAvailable(int32_t framework) {
  switch (framework) {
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
    case kGPUFrameworkOpenCL:
      return OpenCLStagedRender(uniforms, src, width, height, dst, stats);
    default:
      return 0;
  }
}
