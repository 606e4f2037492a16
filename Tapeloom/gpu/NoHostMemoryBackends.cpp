// The host-memory backend interface with no backend behind it: every framework is
// unavailable, as on a machine without a usable GPU.
#include "TapeloomGPUBackends.h"

extern "C" int32_t TapeloomGPUBackendIsAvailable(int32_t) { return 0; }

extern "C" int32_t TapeloomGPURender(int32_t, const TapeloomUniforms*, const float*, int32_t,
                                     int32_t, float*, TapeloomGPUStats* stats) {
  if (stats != nullptr) *stats = TapeloomGPUStats{-1, 0.0, 0.0, 0.0, 0.0};
  return 0;
}
