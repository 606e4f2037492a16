// Inside the Direct3D 12 stand-in: the process state behind the knobs and logs, and the
// objects the public interfaces are made of.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "D3D12StandIn.h"
#include "D3D12StandInControl.h"

namespace tapeloom_d3d12 {

class Device;
class Fence;
class Resource;
class DescriptorHeap;

// ---- process state ---------------------------------------------------------------------

struct AdapterSlot {
  AdapterConfig config;
  Device* device = nullptr;  // the adapter's live device, guarded by State::mutex
};

struct CallKnob {
  uint64_t calls = 0;   // since the knob was set
  uint64_t total = 0;   // since the last Reset
  uint32_t nth = 0;
  uint32_t count = 0;
  HRESULT code = S_OK;
};

struct State {
  std::mutex mutex;  // adapters, knobs, logs, labels, the address maps
  std::vector<std::shared_ptr<AdapterSlot>> adapters;
  CallKnob knobs[static_cast<int>(Call::kCount)];
  std::vector<std::string> validation;
  std::vector<std::string> commands;
  std::map<const void*, std::string> labels;
  // Live buffers: made and not yet released by the application.
  std::map<UINT64, Resource*> resourcesByAddress;  // by GPU virtual address
  std::map<const Resource*, uint64_t> liveSerials;  // each one's serial
  std::map<SIZE_T, DescriptorHeap*> heapsByCpuStart;
  std::map<UINT64, DescriptorHeap*> heapsByGpuStart;
  UINT64 nextAddress = 0x10000000ull;
  SIZE_T nextCpuDescriptor = 0x100000;
  UINT64 nextGpuDescriptor = 0x7f0000000000ull;
  uint64_t nextSerial = 1;

  std::atomic<int64_t> live{0};
  std::atomic<uint64_t> pending{0};
  std::atomic<uint64_t> completedReads{0};

  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool gateHeld = false;
  uint64_t gatePermits = 0;
};

State& GlobalState();

// A descriptor range's offset that places it right after the range before it, and the
// count of a range that runs to the end of the heap.
constexpr UINT kRangeAppend = 0xffffffffu;
constexpr UINT kUnboundedRange = 0xffffffffu;

// Where a table's range begins, in descriptors from the table's start: where it says, or
// right after the range before it (*next, which it moves on). In 64 bits, so that no sum
// of offsets and counts wraps round onto the table's first slots.
inline uint64_t RangeStart(const D3D12_DESCRIPTOR_RANGE& range, uint64_t* next) {
  const uint64_t offset =
      range.OffsetInDescriptorsFromTableStart == kRangeAppend ? *next : range.OffsetInDescriptorsFromTableStart;
  *next = offset + range.NumDescriptors;
  return offset;
}

// S_OK, or the failure a knob asks of this call.
HRESULT KnobResult(Call call);
void LogValidation(const std::string& line);
void LogCommand(const std::string& line);
std::string LabelOf(const void* object);
// A state's name; a combination of read states names each, joined by '|'.
std::string StateName(D3D12_RESOURCE_STATES state);
// Whether a resource can be in the state: any combination of read states, or one write
// state alone (render target 0x4, unordered access 0x8, depth write 0x10, stream output
// 0x100, copy destination 0x400, resolve destination 0x1000).
bool IsValidState(D3D12_RESOURCE_STATES state);

// ---- objects -----------------------------------------------------------------------------

// What every object of the stand-in shares, whatever its interface: the references the
// application holds and the keeps of the stand-in itself (a recorded or submitted list
// keeps what it names, so the stand-in never reads freed memory), and the uses by
// submitted lists. An object goes when neither references nor keeps are left. At the
// application's last Release it is released: gone for the application and the platform's
// rules, whatever keeps still hold its memory; a submitted list that still uses it, or a
// list submitted later that names or reaches it, is a validation entry.
class Tracked {
 public:
  Tracked() = default;
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  virtual ~Tracked() = default;
  void Keep() { total_.fetch_add(1); }
  // A keep unless the object is already going (its last reference and keep dropped and its
  // destruction waiting), for lookups that find it by address under the state's lock.
  bool KeepIfStaying() {
    int64_t n = total_.load();
    while (n > 0) {
      if (total_.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }
  void Drop() {
    if (total_.fetch_sub(1) == 1) delete this;
  }
  bool released() const { return released_.load(); }
  // How a validation entry names the object.
  virtual std::string What() const { return "object"; }
  std::atomic<int> pendingUses{0};

 protected:
  // The application's last reference went (released() already says so).
  virtual void Released() {}
  std::atomic<ULONG> refs_{1};
  std::atomic<int64_t> total_{1};  // references and keeps
  std::atomic<bool> released_{false};
};

// Reference counting, the live count and QueryInterface over the interface chain of I
// (each of I's bases, up to IUnknown, passed in Also).
template <class I, class... Also>
class Counted : public I, public Tracked {
 public:
  Counted() { GlobalState().live.fetch_add(1); }
  ~Counted() override { GlobalState().live.fetch_sub(1); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (riid == IUnknown::StandInIid()) {
      const HRESULT knob = KnobResult(Call::QueryInterface);
      if (FAILED(knob)) return knob;
    }
    return Query(riid, object);
  }
  // QueryInterface as the stand-in itself uses it: no knob.
  HRESULT Query(REFIID riid, void** object) {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (!Offers(riid)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<I*>(this);
    return S_OK;
  }
  ULONG AddRef() override {
    total_.fetch_add(1);
    return refs_.fetch_add(1) + 1;
  }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
      released_.store(true);
      Released();
    }
    Drop();
    return left;
  }

 protected:
  virtual bool Offers(REFIID riid) const {
    if (riid == IUnknown::StandInIid() || riid == I::StandInIid()) return true;
    bool any = false;
    ((any = any || riid == Also::StandInIid()), ...);
    return any;
  }
};

// A keep of the stand-in's own on an object (not a reference the application sees).
class Kept {
 public:
  Kept() = default;
  explicit Kept(IUnknown* object) : Kept(dynamic_cast<Tracked*>(object)) {}
  explicit Kept(Tracked* object) : p_(object) {
    if (p_ != nullptr) p_->Keep();
  }
  // Takes over a keep already taken.
  static Kept Adopt(Tracked* object) {
    Kept k;
    k.p_ = object;
    return k;
  }
  Kept(const Kept& o) : Kept(o.p_) {}
  Kept(Kept&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Kept& operator=(Kept o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Kept() {
    if (p_ != nullptr) p_->Drop();
  }
  Tracked* get() const { return p_; }

 private:
  Tracked* p_ = nullptr;
};

// A reference of our own: AddRef on copy, Release at the end.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p, bool addRef = true) : p_(p) {
    if (p_ != nullptr && addRef) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Fills *object with `made` (already counted) for the asked interface, or releases it.
template <class T>
HRESULT HandOut(T* made, REFIID riid, void** object) {
  const HRESULT hr = made->Query(riid, object);
  made->Release();
  return hr;
}

template <class I, class... Also>
class Child : public Counted<I, Also..., ID3D12DeviceChild, ID3D12Object> {
 public:
  explicit Child(Device* device);
  HRESULT GetDevice(REFIID riid, void** device) override;
  Device* device() const { return device_.get(); }
  std::string What() const override = 0;

 protected:
  // Memory the GPU may still read is not the application's to free: every time, an entry.
  void Released() override;

 private:
  Ref<Device> device_;
};

class Device : public Counted<ID3D12Device, ID3D12Object> {
 public:
  explicit Device(std::shared_ptr<AdapterSlot> slot);
  ~Device() override;
  ULONG Release() override;

  HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                             void** queue) override;
  HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                 void** allocator) override;
  HRESULT CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                     void** state) override;
  HRESULT CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                            ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState,
                            REFIID riid, void** list) override;
  HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid,
                               void** heap) override;
  UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override;
  HRESULT CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T length, REFIID riid,
                              void** rootSignature) override;
  void CreateShaderResourceView(ID3D12Resource* resource,
                                const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  void CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                 const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                 D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                  const D3D12_RESOURCE_DESC* desc,
                                  D3D12_RESOURCE_STATES initialState,
                                  const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                  void** resource) override;
  HRESULT CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid,
                      void** fence) override;
  HRESULT GetDeviceRemovedReason() override { return removed_.load(); }

  bool removed() const { return FAILED(removed_.load()); }
  // Removes the device: every fence reports UINT64_MAX and its waiting events are set.
  void Remove(HRESULT reason);
  // The removal reason alone, ahead of Remove.
  void MarkRemoved(HRESULT reason) {
    HRESULT expected = S_OK;
    removed_.compare_exchange_strong(expected, reason);
  }
  // A rule broken: logged, and the device removed.
  void Violation(const std::string& line);
  void ScheduleRemoval(Removal when) { scheduled_.store(static_cast<int>(when) + 1); }
  // Takes a scheduled removal of that kind, if one is due.
  bool TakeScheduled(Removal when);

  void AddFence(Fence* fence);
  void DropFence(Fence* fence);

 private:
  std::shared_ptr<AdapterSlot> slot_;
  std::atomic<HRESULT> removed_{S_OK};
  std::atomic<int> scheduled_{0};
  std::mutex fenceMutex_;
  std::vector<Fence*> fences_;
};

template <class I, class... Also>
Child<I, Also...>::Child(Device* device) : device_(device) {}

// Reads the use count after the release is marked, as a submission counts its uses
// before it looks for released ones: one of the two sees the other.
template <class I, class... Also>
void Child<I, Also...>::Released() {
  if (this->pendingUses.load() > 0 && !device_->removed()) {
    device_->Violation(What() + " released while a submitted list still uses it");
  }
}

template <class I, class... Also>
HRESULT Child<I, Also...>::GetDevice(REFIID riid, void** device) {
  if (device == nullptr) return E_INVALIDARG;
  *device = nullptr;
  const HRESULT knob = KnobResult(Call::GetDevice);
  if (FAILED(knob)) return knob;
  device_->AddRef();
  return HandOut(device_.get(), riid, device);
}

class Resource : public Child<ID3D12Resource, ID3D12Pageable> {
 public:
  Resource(Device* device, D3D12_HEAP_TYPE heap, const D3D12_RESOURCE_DESC& desc,
           D3D12_RESOURCE_STATES initial, uint8_t* storage);
  ~Resource() override;

  HRESULT Map(UINT subresource, const D3D12_RANGE* readRange, void** data) override;
  void Unmap(UINT subresource, const D3D12_RANGE* writtenRange) override;
  D3D12_RESOURCE_DESC GetDesc() override { return desc_; }
  D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() override { return address_; }

  D3D12_HEAP_TYPE heap() const { return heap_; }
  uint64_t bytes() const { return desc_.Width; }
  uint8_t* storage() const { return storage_.get(); }
  D3D12_RESOURCE_STATES state() const { return static_cast<D3D12_RESOURCE_STATES>(state_.load()); }
  void set_state(D3D12_RESOURCE_STATES s) { state_.store(static_cast<int>(s)); }
  // Buffers of the default heap decay to COMMON when the work that used them completes;
  // upload and readback buffers keep their one state.
  void Decay() {
    if (heap_ == D3D12_HEAP_TYPE_DEFAULT) set_state(D3D12_RESOURCE_STATE_COMMON);
  }
  std::string Name() const;
  std::string What() const override { return "buffer '" + Name() + "'"; }

 protected:
  // Out of the lookups by address and by view, as if gone.
  void Released() override;

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  D3D12_HEAP_TYPE heap_;
  D3D12_RESOURCE_DESC desc_;
  std::atomic<int> state_;
  std::unique_ptr<uint8_t, Free> storage_;
  UINT64 address_;
  uint64_t serial_;
};

class Fence : public Child<ID3D12Fence, ID3D12Pageable> {
 public:
  Fence(Device* device, UINT64 initial);
  ~Fence() override;
  UINT64 GetCompletedValue() override {
    GlobalState().completedReads.fetch_add(1);
    return completed_.load();
  }
  HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) override;
  // The queue reached a signal of this value (values only grow).
  void Complete(UINT64 value);
  std::string What() const override { return "fence"; }

 private:
  void SetReachedEvents();
  std::atomic<UINT64> completed_;
  std::mutex mutex_;
  std::condition_variable reached_;
  std::vector<std::pair<UINT64, HANDLE>> waiting_;
};

struct Descriptor {
  enum Kind { kEmpty, kSrv, kUav } kind = kEmpty;
  Resource* resource = nullptr;  // not counted, as on the platform; checked alive at use
  uint64_t serial = 0;
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
};

class DescriptorHeap : public Child<ID3D12DescriptorHeap, ID3D12Pageable> {
 public:
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc);
  ~DescriptorHeap() override;
  D3D12_DESCRIPTOR_HEAP_DESC GetDesc() override { return desc_; }
  D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() override { return {cpu_}; }
  D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() override { return {gpu_}; }

  // The slot of a handle inside this heap, or -1.
  int CpuSlot(SIZE_T handle) const;
  int GpuSlot(UINT64 handle) const;
  // False, writing nothing, when a submitted list still reaches the slot.
  bool Write(int slot, const Descriptor& d);
  Descriptor Read(int slot);
  // A submitted list starts (+1) or stops (-1) reaching a slot.
  void Reach(int slot, int lists);
  std::string What() const override { return "descriptor heap"; }

 private:
  D3D12_DESCRIPTOR_HEAP_DESC desc_;
  SIZE_T cpu_;
  UINT64 gpu_;
  std::mutex mutex_;
  std::vector<Descriptor> slots_;
  std::vector<int> reachedBy_;  // submitted lists that reach each slot
};

// The root signature's layout as its serialised form gives it.
struct RootParameter {
  D3D12_ROOT_PARAMETER_TYPE type;
  UINT shaderRegister;  // root descriptors
  std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
};

class RootSignature : public Child<ID3D12RootSignature> {
 public:
  RootSignature(Device* device, std::vector<RootParameter> layout)
      : Child(device), parameters(std::move(layout)) {}
  std::string What() const override { return "root signature"; }
  const std::vector<RootParameter> parameters;
};

class PipelineState : public Child<ID3D12PipelineState, ID3D12Pageable> {
 public:
  PipelineState(Device* device, RootSignature* root, int shader)
      : Child(device), rootSignature(root), entry(shader) {}
  std::string What() const override { return "pipeline state"; }
  const Ref<RootSignature> rootSignature;
  const int entry;
};

class CommandAllocator : public Child<ID3D12CommandAllocator, ID3D12Pageable> {
 public:
  CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE listType) : Child(device), type(listType) {}
  HRESULT Reset() override;
  std::string What() const override { return "command allocator"; }
  const D3D12_COMMAND_LIST_TYPE type;
  std::atomic<int> pendingLists{0};
  std::atomic<int> openLists{0};
};

// One recorded command.
struct Command {
  enum Kind {
    kBarrier,
    kCopy,
    kPipeline,
    kRootSignature,
    kHeaps,
    kTable,
    kConstantBuffer,
    kDispatch
  } kind;
  explicit Command(Kind k) : kind(k) {}
  D3D12_RESOURCE_BARRIER barrier{};
  Resource* dst = nullptr;
  Resource* src = nullptr;
  UINT64 dstOffset = 0, srcOffset = 0, bytes = 0;
  PipelineState* pipeline = nullptr;
  RootSignature* rootSignature = nullptr;
  DescriptorHeap* heap = nullptr;
  UINT index = 0;
  UINT64 value = 0;  // table GPU handle or constant-buffer address
  UINT groups[3] = {0, 0, 0};
  std::string problem;  // a rule broken while recording, reported when the list runs
};

// What a submission runs: the commands and a keep on every object they name.
struct Submission {
  std::vector<Command> commands;
  std::vector<Kept> keep;
  Kept allocator;
  // Everything the list uses until it completes: what it names, the buffers behind the
  // constant-buffer addresses and the views that its dispatches reach, its allocator.
  std::vector<Kept> uses;
  // The heap slots its dispatches reach, each once; the heaps are among its keeps.
  std::vector<std::pair<DescriptorHeap*, int>> reached;
  // A reached view whose buffer the application had released by the lookup, or empty.
  std::string releasedView;
};

class CommandList : public Child<ID3D12GraphicsCommandList, ID3D12CommandList> {
 public:
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator);
  ~CommandList() override;
  D3D12_COMMAND_LIST_TYPE GetType() override { return type_; }
  std::string What() const override { return "command list"; }
  HRESULT Close() override;
  HRESULT Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) override;
  void Dispatch(UINT x, UINT y, UINT z) override;
  void CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                        UINT64 srcOffset, UINT64 bytes) override;
  void SetPipelineState(ID3D12PipelineState* state) override;
  void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
  void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) override;
  void SetComputeRootSignature(ID3D12RootSignature* rootSignature) override;
  void SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;

  bool open() const { return open_; }
  // A copy of the recording with references on what it names.
  std::shared_ptr<Submission> Submit();

 private:
  void Record(Command c, IUnknown* a = nullptr, IUnknown* b = nullptr);
  const D3D12_COMMAND_LIST_TYPE type_;
  bool open_ = true;
  CommandAllocator* allocator_ = nullptr;
  Kept allocatorKept_;
  std::vector<Command> commands_;
  std::vector<Kept> keep_;
};

class CommandQueue : public Child<ID3D12CommandQueue, ID3D12Pageable> {
 public:
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
  ~CommandQueue() override;
  void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  HRESULT Signal(ID3D12Fence* fence, UINT64 value) override;
  D3D12_COMMAND_QUEUE_DESC GetDesc() override { return desc_; }
  std::string What() const override { return "command queue"; }

 private:
  struct Operation {
    std::shared_ptr<Submission> list;
    Ref<Fence> fence;
    UINT64 value = 0;
  };
  void Enqueue(Operation op);
  void Work();
  void Run(Submission& s);

  D3D12_COMMAND_QUEUE_DESC desc_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Operation> operations_;
  bool stopping_ = false;
  std::thread worker_;
};

class Blob : public Counted<ID3DBlob> {
 public:
  explicit Blob(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void* GetBufferPointer() override { return bytes_.data(); }
  SIZE_T GetBufferSize() override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// A live buffer (made and not released) at a GPU virtual address (anywhere inside it),
// with the offset; null when none holds it.
Resource* ResourceAt(UINT64 address, UINT64* offset);
// Whether a descriptor's resource still lives (its serial is current and it is not
// released).
bool StillAlive(const Resource* resource, uint64_t serial);
// A keep on the buffer at an address, or on a descriptor's resource while it lives, taken
// with the lookup: a release on another thread may free it as soon as the lookup ends.
Kept KeepResourceAt(UINT64 address);
Kept KeepIfAlive(Resource* resource, uint64_t serial);
DescriptorHeap* HeapAtCpu(SIZE_T handle, int* slot);

}  // namespace tapeloom_d3d12
