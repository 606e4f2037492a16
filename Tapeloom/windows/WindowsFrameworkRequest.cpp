// TAPELOOM_GPU_FRAMEWORK as the Windows flavour reads it: a private copy from the runtime,
// freed before any backend is tried. A copy that can't be made counts as unset.
#include "FrameDriver.h"
#include "TapeloomWin32.h"

int RequestedGPUFramework() {
  char* copy = nullptr;
  size_t count = 0;
  const int framework = _dupenv_s(&copy, &count, "TAPELOOM_GPU_FRAMEWORK") == 0
                            ? GPUFrameworkFromText(copy)
                            : -1;
  free(copy);
  return framework;
}
