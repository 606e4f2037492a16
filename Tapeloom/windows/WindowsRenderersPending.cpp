// The Windows flavour's Direct3D 12 renderer on the host's GPU memory, until it is part of
// the plug-in: every device is declined, as a factory declines a device it can't serve.
#include "VHSPrRenderer.h"

std::unique_ptr<VHSPrRenderer> VHSPrCreateDX12(const VHSPrDevice&) { return nullptr; }
