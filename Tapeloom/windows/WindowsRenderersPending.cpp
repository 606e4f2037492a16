// The Windows flavour's OpenCL renderer on the host's GPU memory, until it is part of the
// plug-in: every device is declined, as a factory declines a device it can't serve.
#include "VHSPrRenderer.h"

std::unique_ptr<VHSPrRenderer> VHSPrCreateOpenCL(const VHSPrDevice&) { return nullptr; }
