// The factory of the Direct3D 12 renderer on a host's device, linked with the plug-in's
// other renderers (tests of the GPU glue put a factory of their own in its place).
#include <exception>

#include "DX12Renderer.h"

std::unique_ptr<VHSPrRenderer> VHSPrCreateDX12(const VHSPrDevice& device) {
  try {
    std::unique_ptr<DX12Renderer> renderer(new DX12Renderer(device));
    if (!renderer->Init()) return nullptr;
    return renderer;
  } catch (const std::exception&) {
    return nullptr;
  }
}
