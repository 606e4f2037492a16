// The host-memory backend interface of the Windows flavour: framework 3 is the Direct3D 12
// staging backend, framework 1 the staged OpenCL backend. CUDA (0), Metal (2) and every
// other number are never available on Windows.
#include "DX12StagingBackend.h"
#include "TapeloomGPUBackends.h"
#include "WindowsOpenCLBackend.h"

extern "C" int32_t TapeloomGPUBackendIsAvailable(int32_t framework) {
  switch (framework) {
    case kGPUFrameworkDirectX:
      return DX12StagedAvailable() ? 1 : 0;
    case kGPUFrameworkOpenCL:
      return OpenCLStagedReady() ? 1 : 0;
    default:
      return 0;
  }
}

extern "C" int32_t TapeloomGPURender(int32_t framework, const TapeloomUniforms* uniforms,
                                     const float* src, int32_t width, int32_t height, float* dst,
                                     TapeloomGPUStats* stats) {
  if (stats != nullptr) *stats = TapeloomGPUStats{-1, 0.0, 0.0, 0.0, 0.0};
  switch (framework) {
    case kGPUFrameworkDirectX:
      return DX12StagedRender(uniforms, src, width, height, dst, stats) ? 1 : 0;
    case kGPUFrameworkOpenCL:
      return OpenCLStagedRender(uniforms, src, width, height, dst, stats) ? 1 : 0;
    default:
      return 0;
  }
}
