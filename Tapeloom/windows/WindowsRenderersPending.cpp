// The Windows flavour's renderers on the host's GPU memory, until they are part of the
// plug-in: every device is declined, as a factory declines a device it can't serve.
#include "VHSPrRenderer.h"

std::unique_ptr<VHSPrRenderer> VHSPrCreateOpenCL(const VHSPrDevice&) { return nullptr; }

std::unique_ptr<VHSPrRenderer> VHSPrCreateDX12(const VHSPrDevice&) { return nullptr; }
