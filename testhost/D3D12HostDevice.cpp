// A Direct3D 12 device of the test host, on the Direct3D 12 stand-in: a device of the
// machine's first adapter (the host installs one when the machine has none) with a
// direct queue that the hosts report. Frames and device memory are default-heap buffers
// that shaders may write, host memory is upload-heap buffers, and the host's own copies
// go through upload and readback buffers on a list and a queue of its own, waited for
// on a fence.
#include "HostGPUDevice.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "D3D12StandInControl.h"

namespace {

// A counted reference of the host's own to one stand-in object.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  T** Put() {
    Reset();
    return &object_;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* buffer, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b;
  std::memset(&b, 0, sizeof b);
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = buffer;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = after;
  return b;
}

// A committed buffer of the heap type in that heap's one state (shader-writable and
// common on the default heap).
ID3D12Resource* NewCommittedBuffer(ID3D12Device* device, size_t bytes, D3D12_HEAP_TYPE type) {
  D3D12_HEAP_PROPERTIES heap;
  std::memset(&heap, 0, sizeof heap);
  heap.Type = type;
  D3D12_RESOURCE_DESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = bytes > 0 ? bytes : 1;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = type == D3D12_HEAP_TYPE_DEFAULT ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                                               : D3D12_RESOURCE_FLAG_NONE;
  const D3D12_RESOURCE_STATES state = type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ
                                      : type == D3D12_HEAP_TYPE_READBACK
                                          ? D3D12_RESOURCE_STATE_COPY_DEST
                                          : D3D12_RESOURCE_STATE_COMMON;
  ID3D12Resource* buffer = nullptr;
  if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                             IID_PPV_ARGS(&buffer)))) {
    return nullptr;
  }
  return buffer;
}

// What copies that can never be seen to finish use, kept to the end of the process.
std::mutex g_abandoned_mutex;
std::vector<IUnknown*>* g_abandoned = nullptr;

void KeepToTheEnd(IUnknown* object) {
  if (object == nullptr) return;
  object->AddRef();
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  if (g_abandoned == nullptr) g_abandoned = new std::vector<IUnknown*>();
  g_abandoned->push_back(object);
}

}  // namespace

bool EnsureD3D12Adapter() {
  Ref<IDXGIFactory1> factory;
  Ref<IDXGIAdapter1> adapter;
  if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(factory.Put())))) return false;
  if (factory->EnumAdapters1(0, adapter.Put()) != DXGI_ERROR_NOT_FOUND) return true;
  // A machine without a Direct3D 12 adapter: the host brings the stand-in's, seen by
  // factories made from now on.
  tapeloom_d3d12::AdapterConfig config;
  config.description = "Tapeloom test host adapter";
  tapeloom_d3d12::InstallAdapters({config});
  return true;
}

namespace {

class D3D12HostDevice final : public HostGPUDevice {
 public:
  static std::unique_ptr<HostGPUDevice> Create(std::string* error) {
    std::unique_ptr<D3D12HostDevice> d(new D3D12HostDevice);
    Ref<IDXGIFactory1> factory;
    Ref<IDXGIAdapter1> adapter;
    if (!EnsureD3D12Adapter() || FAILED(CreateDXGIFactory1(IID_PPV_ARGS(factory.Put())))) {
      *error = "no DXGI factory";
      return nullptr;
    }
    if (FAILED(factory->EnumAdapters1(0, adapter.Put()))) {
      *error = "no Direct3D 12 adapter";
      return nullptr;
    }
    if (FAILED(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_11_0,
                                 IID_PPV_ARGS(d->device_.Put())))) {
      *error = "D3D12CreateDevice failed";
      return nullptr;
    }
    D3D12_COMMAND_QUEUE_DESC queue;
    std::memset(&queue, 0, sizeof queue);
    queue.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ID3D12Device* device = d->device_.get();
    if (FAILED(device->CreateCommandQueue(&queue, IID_PPV_ARGS(d->queue_.Put()))) ||
        FAILED(device->CreateCommandQueue(&queue, IID_PPV_ARGS(d->spare_queue_.Put()))) ||
        FAILED(device->CreateCommandQueue(&queue, IID_PPV_ARGS(d->copy_queue_.Put()))) ||
        FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                              IID_PPV_ARGS(d->allocator_.Put()))) ||
        !d->MakeList() ||
        FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(d->fence_.Put())))) {
      *error = "the Direct3D 12 device's queues could not be made";
      return nullptr;
    }
    return d;
  }

  // A copy whose end no fence value shows is settled first, or what it uses outlives us.
  ~D3D12HostDevice() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Settle()) return;
    for (IUnknown* object : {static_cast<IUnknown*>(unfinished_dst_.get()),
                             static_cast<IUnknown*>(unfinished_src_.get()),
                             static_cast<IUnknown*>(list_.get()),
                             static_cast<IUnknown*>(allocator_.get()),
                             static_cast<IUnknown*>(copy_queue_.get())}) {
      KeepToTheEnd(object);
    }
  }

  PF_GPU_Framework framework() const override { return PF_GPU_Framework_DIRECTX; }

  Handles handles() const override {
    Handles h;
    h.device = device_.get();
    h.queue = queue_.get();
    return h;
  }

  void* spare_queue() const override { return spare_queue_.get(); }

  void* NewBuffer(size_t bytes) override {
    return NewCommittedBuffer(device_.get(), bytes, D3D12_HEAP_TYPE_DEFAULT);
  }
  void DeleteBuffer(void* buffer) override { Release(buffer); }

  void* NewHostBlock(size_t bytes) override {
    return NewCommittedBuffer(device_.get(), bytes, D3D12_HEAP_TYPE_UPLOAD);
  }
  void DeleteHostBlock(void* block) override { Release(block); }

  bool Write(void* buffer, size_t offset, const void* source, size_t bytes) override {
    Ref<ID3D12Resource> staging;
    *staging.Put() = NewCommittedBuffer(device_.get(), bytes, D3D12_HEAP_TYPE_UPLOAD);
    void* mapped = nullptr;
    if (!staging || FAILED(staging->Map(0, nullptr, &mapped))) return false;
    std::memcpy(mapped, source, bytes);
    staging->Unmap(0, nullptr);
    return Copy(static_cast<ID3D12Resource*>(buffer), offset, staging.get(), 0, bytes, true);
  }

  bool Read(void* buffer, size_t offset, void* destination, size_t bytes) override {
    Ref<ID3D12Resource> staging;
    *staging.Put() = NewCommittedBuffer(device_.get(), bytes, D3D12_HEAP_TYPE_READBACK);
    if (!staging ||
        !Copy(staging.get(), 0, static_cast<ID3D12Resource*>(buffer), offset, bytes, false)) {
      return false;
    }
    void* mapped = nullptr;
    if (FAILED(staging->Map(0, nullptr, &mapped))) return false;
    std::memcpy(destination, mapped, bytes);
    staging->Unmap(0, nullptr);
    return true;
  }

 private:
  D3D12HostDevice() = default;

  static void Release(void* object) {
    if (object != nullptr) static_cast<ID3D12Resource*>(object)->Release();
  }

  // The host's list for its copies, closed so that each copy begins with a reset.
  bool MakeList() {
    if (FAILED(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_.get(), nullptr,
                                          IID_PPV_ARGS(list_.Put()))) ||
        FAILED(list_->Close())) {
      list_.Reset();
      return false;
    }
    return true;
  }

  // Until the fence reaches `value` (a removed device's fence reaches every value); looked
  // for when the event can't be asked for.
  bool WaitFor(UINT64 value) {
    if (FAILED(fence_->SetEventOnCompletion(value, nullptr))) {
      while (fence_->GetCompletedValue() < value) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return SUCCEEDED(device_->GetDeviceRemovedReason());
  }

  // Ends a copy whose signal failed: a later value signalled on the same queue is reached
  // only after it, and a removed device runs nothing more. False while it can't be had.
  bool Settle() {
    if (!unfinished_dst_) return true;
    if (SUCCEEDED(device_->GetDeviceRemovedReason())) {
      const UINT64 value = ++fence_value_;
      if (FAILED(copy_queue_->Signal(fence_.get(), value))) return false;
      WaitFor(value);
    }
    unfinished_dst_.Reset();
    unfinished_src_.Reset();
    return true;
  }

  // One copy between a frame buffer (default heap, common between uses) and a staging
  // buffer, on the host's own queue, waited for.
  bool Copy(ID3D12Resource* dst, size_t dst_offset, ID3D12Resource* src, size_t src_offset,
            size_t bytes, bool into_frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Settle()) return false;
    if (!list_ && !MakeList()) return false;
    ID3D12Resource* frame = into_frame ? dst : src;
    const D3D12_RESOURCE_STATES use =
        into_frame ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
    if (FAILED(allocator_->Reset()) || FAILED(list_->Reset(allocator_.get(), nullptr))) return false;
    const D3D12_RESOURCE_BARRIER before = Transition(frame, D3D12_RESOURCE_STATE_COMMON, use);
    const D3D12_RESOURCE_BARRIER after = Transition(frame, use, D3D12_RESOURCE_STATE_COMMON);
    list_->ResourceBarrier(1, &before);
    list_->CopyBufferRegion(dst, dst_offset, src, src_offset, bytes);
    list_->ResourceBarrier(1, &after);
    if (FAILED(list_->Close())) {
      // A list that failed to close can't be reset: the next copy records on a new one.
      list_.Reset();
      return false;
    }
    ID3D12CommandList* lists[] = {list_.get()};
    copy_queue_->ExecuteCommandLists(1, lists);
    const UINT64 value = ++fence_value_;
    if (FAILED(copy_queue_->Signal(fence_.get(), value))) {
      // The list runs with no value to show its end: both buffers stay until one does.
      dst->AddRef();
      *unfinished_dst_.Put() = dst;
      src->AddRef();
      *unfinished_src_.Put() = src;
      return false;
    }
    return WaitFor(value);
  }

  Ref<ID3D12Device> device_;
  Ref<ID3D12CommandQueue> queue_;
  Ref<ID3D12CommandQueue> spare_queue_;
  Ref<ID3D12CommandQueue> copy_queue_;
  Ref<ID3D12CommandAllocator> allocator_;
  Ref<ID3D12GraphicsCommandList> list_;
  Ref<ID3D12Fence> fence_;
  std::mutex mutex_;  // the host's copies share one list
  UINT64 fence_value_ = 0;
  // The buffers of a submitted copy whose signal failed, until it is settled.
  Ref<ID3D12Resource> unfinished_dst_;
  Ref<ID3D12Resource> unfinished_src_;
};

}  // namespace

std::unique_ptr<HostGPUDevice> MakeD3D12HostDevice(std::string* error) {
  return D3D12HostDevice::Create(error);
}
