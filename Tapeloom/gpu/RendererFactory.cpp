// No GPU renderer exists in this build yet, so no device gets one.
#include "TapeloomPrGPU.h"

std::unique_ptr<VHSPrRenderer> CreateRenderer(int framework, const VHSPrDevice& device) {
  (void)framework;
  (void)device;
  return nullptr;
}
