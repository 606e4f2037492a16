// A GPU device of any framework whose buffers are host memory: for tests of the layers
// above the renderers, where no GPU work is done on the buffers.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "HostGPUDevice.h"

class HostMemoryGPUDevice final : public HostGPUDevice {
 public:
  explicit HostMemoryGPUDevice(PF_GPU_Framework framework) : framework_(framework) {}
  static std::unique_ptr<HostGPUDevice> Make(PF_GPU_Framework framework) {
    return std::unique_ptr<HostGPUDevice>(new HostMemoryGPUDevice(framework));
  }

  PF_GPU_Framework framework() const override { return framework_; }
  Handles handles() const override {
    Handles h;
    h.platform = const_cast<char*>(&objects_[0]);
    h.device = const_cast<char*>(&objects_[1]);
    h.context = const_cast<char*>(&objects_[2]);
    h.queue = const_cast<char*>(&objects_[3]);
    return h;
  }
  void* spare_queue() const override { return const_cast<char*>(&objects_[4]); }
  void* NewBuffer(size_t bytes) override { return std::malloc(bytes > 0 ? bytes : 1); }
  void DeleteBuffer(void* buffer) override { std::free(buffer); }
  bool Write(void* buffer, size_t offset, const void* source, size_t bytes) override {
    std::memcpy(static_cast<char*>(buffer) + offset, source, bytes);
    return true;
  }
  bool Read(void* buffer, size_t offset, void* destination, size_t bytes) override {
    std::memcpy(destination, static_cast<const char*>(buffer) + offset, bytes);
    return true;
  }

 private:
  PF_GPU_Framework framework_;
  char objects_[5] = {};
};
