// A Metal device of the test host: the stand-in's system default device (installed for
// the host's life when none is) with queues of the host's own. Buffers are shared, so the
// host fills and reads them directly, after the frames committed before on its queue.
#include "HostGPUDevice.h"
#include "MetalStandInControl.h"

#include <algorithm>
#include <cstring>

namespace {

class MetalHostDevice final : public HostGPUDevice {
 public:
  ~MetalHostDevice() override {
    spare_queue_.reset();
    queue_.reset();
    device_.reset();
    if (installed_) MTLStandIn::RemoveSystemDevice();
  }

  static std::unique_ptr<HostGPUDevice> Create(std::string* error) {
    std::unique_ptr<MetalHostDevice> d(new MetalHostDevice);
    d->device_ = NS::TransferPtr(MTL::CreateSystemDefaultDevice());
    if (!d->device_) {
      MTLStandIn::InstallSystemDevice();
      d->installed_ = true;
      d->device_ = NS::TransferPtr(MTL::CreateSystemDefaultDevice());
    }
    d->queue_ = NS::TransferPtr(d->device_->newCommandQueue());
    d->spare_queue_ = NS::TransferPtr(d->device_->newCommandQueue());
    if (!d->queue_ || !d->spare_queue_) {
      *error = "the Metal device gave no command queue";
      return nullptr;
    }
    return d;
  }

  PF_GPU_Framework framework() const override { return PF_GPU_Framework_METAL; }

  Handles handles() const override {
    Handles h;
    h.device = device_.get();
    h.queue = queue_.get();
    return h;
  }

  void* spare_queue() const override { return spare_queue_.get(); }

  void* NewBuffer(size_t bytes) override {
    return device_->newBuffer(std::max<size_t>(bytes, 1), MTL::ResourceStorageModeShared);
  }

  void DeleteBuffer(void* buffer) override {
    if (buffer != nullptr) static_cast<MTL::Buffer*>(buffer)->release();
  }

  bool Write(void* buffer, size_t offset, const void* source, size_t bytes) override {
    auto* b = static_cast<MTL::Buffer*>(buffer);
    if (offset + bytes > b->length() || !WaitForQueue()) return false;
    std::memcpy(static_cast<char*>(b->contents()) + offset, source, bytes);
    return true;
  }

  bool Read(void* buffer, size_t offset, void* destination, size_t bytes) override {
    auto* b = static_cast<MTL::Buffer*>(buffer);
    if (offset + bytes > b->length() || !WaitForQueue()) return false;
    std::memcpy(destination, static_cast<const char*>(b->contents()) + offset, bytes);
    return true;
  }

 private:
  MetalHostDevice() = default;

  // The host's wait for the frames on its queue: an empty command buffer committed after
  // them completes after them.
  bool WaitForQueue() {
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    MTL::CommandBuffer* fence = queue_->commandBuffer();
    if (fence != nullptr) {
      fence->commit();
      fence->waitUntilCompleted();
    }
    pool->drain();
    return fence != nullptr;
  }

  NS::SharedPtr<MTL::Device> device_;
  NS::SharedPtr<MTL::CommandQueue> queue_;
  NS::SharedPtr<MTL::CommandQueue> spare_queue_;
  bool installed_ = false;
};

}  // namespace

std::unique_ptr<HostGPUDevice> MakeMetalHostDevice(std::string* error) {
  return MetalHostDevice::Create(error);
}
