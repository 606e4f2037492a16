// A renderer of the test's own for the layers above the renderers: it records what it
// was asked, answers as told, and holds device and host memory of the host's allocator
// for its whole life, as the real renderers do, so that the order of teardown shows in
// the host's counts.
#pragma once

#include <stdexcept>

#include "VHSPrRenderer.h"

// What the test's renderers were asked and how they answer.
struct FakeRenderers {
  int created = 0;
  int destroyed = 0;
  bool create_throws = false;
  bool result = true;
  bool render_throws = false;
  int renders = 0;
  VHSPrDevice device{};
  VHSPrFrame frame{};
  TapeloomUniforms uniforms{};
};
inline FakeRenderers g_fake;

class FakeRenderer : public VHSPrRenderer {
 public:
  explicit FakeRenderer(const VHSPrDevice& device) : device_(device) {
    ++g_fake.created;
    g_fake.device = device;
    memory_ = device.allocDevice(device.owner, 256);
    host_ = device.allocHost(device.owner, 64);
  }
  ~FakeRenderer() override {
    if (memory_ != nullptr) device_.freeDevice(device_.owner, memory_);
    if (host_ != nullptr) device_.freeHost(device_.owner, host_);
    ++g_fake.destroyed;
  }
  bool Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) override {
    ++g_fake.renders;
    g_fake.uniforms = uniforms;
    g_fake.frame = frame;
    if (g_fake.render_throws) throw std::runtime_error("device lost");
    return g_fake.result;
  }

 private:
  VHSPrDevice device_;
  void* memory_ = nullptr;
  void* host_ = nullptr;
};

