// No renderer on the host's OpenCL memory in this build yet: an OpenCL device gets none.
#include "VHSPrRenderer.h"

std::unique_ptr<VHSPrRenderer> VHSPrCreateOpenCL(const VHSPrDevice&) { return nullptr; }
