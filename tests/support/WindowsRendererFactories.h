// The Windows flavour's two renderer factories over a renderer of the including test's
// own (MakeTestRenderer): each records that it was asked and declines when told to.
// Include it in one source file of a test program.
#pragma once

#include <memory>

#include "VHSPrRenderer.h"

enum class Factory { None, DX12, OpenCL };

struct FactoryRecord {
  bool decline = false;
  Factory asked = Factory::None;
};

inline FactoryRecord& Factories() {
  static FactoryRecord record;
  return record;
}

// The test's renderer for a device a factory accepted.
std::unique_ptr<VHSPrRenderer> MakeTestRenderer(const VHSPrDevice& device);

inline std::unique_ptr<VHSPrRenderer> AskFactory(Factory factory, const VHSPrDevice& device) {
  Factories().asked = factory;
  return Factories().decline ? nullptr : MakeTestRenderer(device);
}

std::unique_ptr<VHSPrRenderer> VHSPrCreateDX12(const VHSPrDevice& device) {
  return AskFactory(Factory::DX12, device);
}

std::unique_ptr<VHSPrRenderer> VHSPrCreateOpenCL(const VHSPrDevice& device) {
  return AskFactory(Factory::OpenCL, device);
}
