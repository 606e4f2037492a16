// The Direct3D 12 stand-in's objects: factory and adapters, devices, resources, fences,
// descriptor heaps, root signatures and pipelines, and the knobs and logs behind them.
// Command lists and queues are in D3D12StandInQueue.cpp.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "D3D12StandInShaders.h"
#include "D3D12StandInState.h"
#include "Win32StandIn.h"

namespace tapeloom_d3d12 {

namespace {

// Descriptor handles step by this many bytes: not 32, so that code which assumes a size
// instead of asking the device lands on the wrong slot.
constexpr UINT kDescriptorIncrement = 48;
// Each buffer's address range is rounded up to a multiple of this, so a Width of 100 moves the
// next address on by 65536 and a Width of 65537 by 131072. It is also the only nonzero Alignment a
// buffer description may ask for.
constexpr UINT64 kAddressAlignment = 65536;
// A buffer larger than this is refused as out of memory.
constexpr UINT64 kLargestBuffer = 1ull << 36;
// Eight bytes, the trailing zero included, that begin every serialized root signature.
// D3D12SerializeRootSignature writes them and CreateRootSignature compares all eight with memcmp
// before reading further.
constexpr char kRootSignatureTag[8] = {'T', 'L', 'R', 'S', 'I', 'G', '1', 0};
// Bytecode handed to CreateComputePipelineState must begin with these characters, without the
// string's terminating zero. The bytes after them are taken as the shader entry name.
constexpr char kBytecodeTag[] = "TLDXBC1:";

}  // namespace

// Every object and control function here reaches the shared maps, knobs and logs through this.
// Most of them take g.mutex first, and destructors that run late in the process still find it.
State& GlobalState() {
  static State* state = new State();  // lives to the end of the process, past every object
  return *state;
}

// Counts the call in both totals. k.total is cleared only by Reset, while k.calls restarts at
// FailCall, so nth is counted from the FailCall that set it.
HRESULT KnobResult(Call call) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  CallKnob& k = g.knobs[static_cast<int>(call)];
  k.total++;
  k.calls++;
  // The call fails from the nth counted call up to nth+count-1. With nth 2 and count 3, calls 2, 3
  // and 4 return k.code, and calls 1 and 5 on return S_OK. An nth of 0 turns the knob off, and a
  // count of 0 never fails.
  if (k.nth != 0 && k.calls >= k.nth && k.calls < static_cast<uint64_t>(k.nth) + k.count) {
    return k.code;
  }
  return S_OK;
}

// Appends under the global lock, so lines from several threads land in one order. ValidationLog
// returns a copy of the lines.
void LogValidation(const std::string& line) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.validation.push_back(line);
}

// Kept apart from the validation lines, and read back as a copy through CommandLog.
void LogCommand(const std::string& line) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.commands.push_back(line);
}

// An empty string when the object was never labelled. Resource::Name then falls back to a serial.
std::string LabelOf(const void* object) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  auto it = g.labels.find(object);
  return it == g.labels.end() ? std::string() : it->second;
}

// Turns a state mask into readable text for log lines. The named bits are joined with '|' in the
// order of kNames, and any bits left over become "OTHER".
std::string StateName(D3D12_RESOURCE_STATES state) {
  static const struct {
    D3D12_RESOURCE_STATES state;
    const char* name;
  } kNames[] = {{D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "UNORDERED_ACCESS"},
                {D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE, "NON_PIXEL_SHADER_RESOURCE"},
                {D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, "PIXEL_SHADER_RESOURCE"},
                {D3D12_RESOURCE_STATE_COPY_DEST, "COPY_DEST"},
                {D3D12_RESOURCE_STATE_COPY_SOURCE, "COPY_SOURCE"}};
  // Both are matched as whole values first: COMMON is zero and would give an empty name in the
  // loop, and GENERIC_READ is a combination of read bits that would otherwise be spelt out one by
  // one.
  if (state == D3D12_RESOURCE_STATE_COMMON) return "COMMON";
  if (state == D3D12_RESOURCE_STATE_GENERIC_READ) return "GENERIC_READ";
  std::string name;
  UINT rest = state;
  for (const auto& n : kNames) {
    if ((rest & n.state) == 0) continue;
    name += (name.empty() ? "" : "|") + std::string(n.name);
    rest &= ~static_cast<UINT>(n.state);
  }
  // Two listed bits give "UNORDERED_ACCESS|COPY_SOURCE". A mask with only an unlisted bit gives
  // "OTHER", and a listed bit plus an unlisted one gives "COPY_DEST|OTHER".
  return rest == 0 ? name : name + (name.empty() ? "" : "|") + "OTHER";
}

// A state is accepted when it has no write bit, or when it is exactly one write bit and nothing
// else. One write bit together with any read bit fails the first equality. Two write bits fail the
// power-of-two test, since writes & (writes-1) is then nonzero.
bool IsValidState(D3D12_RESOURCE_STATES state) {
  constexpr UINT kWriteStates = 0x4 | 0x8 | 0x10 | 0x100 | 0x400 | 0x1000;
  const UINT writes = state & kWriteStates;
  return writes == 0 || (writes == static_cast<UINT>(state) && (writes & (writes - 1)) == 0);
}

namespace {

// Under the state's lock.
Resource* ResourceAtLocked(State& g, UINT64 address, UINT64* offset) {
  // upper_bound finds the first buffer starting above address, so the entry before it is the last
  // one starting at or below it. An address below every start has no such entry.
  auto it = g.resourcesByAddress.upper_bound(address);
  if (it == g.resourcesByAddress.begin()) return nullptr;
  --it;
  // The address must fall inside that buffer's bytes. For a 100-byte buffer, start+80 is found at
  // offset 80, and start+100 or any address in the padding up to the next 64 KiB start gives
  // nullptr.
  if (address - it->first >= it->second->bytes()) return nullptr;
  *offset = address - it->first;
  return it->second;
}

// Pairs the pointer with the serial it had when it was recorded. This means a new resource that
// reuses a freed object's address does not pass for the old one, and a released buffer, gone from
// liveSerials, fails as well.
bool StillAliveLocked(State& g, const Resource* resource, uint64_t serial) {
  auto it = g.liveSerials.find(resource);
  return it != g.liveSerials.end() && it->second == serial;
}

// A buffer leaves the maps under the lock when the application releases it, before the
// last keep can destroy it, so under the lock a buffer in the maps is still there.
Kept KeepLocked(Resource* resource) {
  // KeepIfStaying decides whether a reference can still be taken. Kept::Adopt takes over that
  // reference, and an empty Kept means there is nothing to use.
  if (resource == nullptr) return Kept();
  Tracked* t = resource;
  return t->KeepIfStaying() ? Kept::Adopt(t) : Kept();
}

}  // namespace

// Returns the buffer without taking a reference, and writes *offset only when one is found.
// KeepResourceAt does the lookup and the keep under one hold of the lock.
Resource* ResourceAt(UINT64 address, UINT64* offset) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  return ResourceAtLocked(g, address, offset);
}

bool StillAlive(const Resource* resource, uint64_t serial) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  return StillAliveLocked(g, resource, serial);
}

// The lookup and the keep happen under the same lock that Resource::Released takes to leave the
// maps, so a buffer found here cannot be released between the two steps.
Kept KeepResourceAt(UINT64 address) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  UINT64 offset = 0;
  return KeepLocked(ResourceAtLocked(g, address, &offset));
}

// For a resource and serial recorded earlier, such as those in a Descriptor. The serial is checked
// and the reference taken under one hold of the lock.
Kept KeepIfAlive(Resource* resource, uint64_t serial) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (!StillAliveLocked(g, resource, serial)) return Kept();
  return KeepLocked(resource);
}

// The same search as ResourceAtLocked, over the heaps' CPU starts. CpuSlot then decides whether
// the handle is a real slot, and a slot of -1 gives nullptr.
DescriptorHeap* HeapAtCpu(SIZE_T handle, int* slot) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  auto it = g.heapsByCpuStart.upper_bound(handle);
  if (it == g.heapsByCpuStart.begin()) return nullptr;
  --it;
  *slot = it->second->CpuSlot(handle);
  return *slot < 0 ? nullptr : it->second;
}

// ---- factory and adapters ----------------------------------------------------------------

namespace {

// Wraps a shared AdapterSlot. Repeated enumeration makes new Adapter objects over the same slot,
// and D3D12CreateDevice keys its one device per adapter on that slot.
class Adapter : public Counted<IDXGIAdapter1, IDXGIObject> {
 public:
  explicit Adapter(std::shared_ptr<AdapterSlot> adapterSlot) : slot(std::move(adapterSlot)) {}
  // The description is value-initialized first, and at most 127 characters are copied, each
  // widened by assignment. The last of the 128 description characters therefore stays zero.
  HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    if (slot->config.describeFails) return E_FAIL;
    *desc = DXGI_ADAPTER_DESC1();
    const std::string& name = slot->config.description;
    for (size_t i = 0; i < name.size() && i < 127; i++) desc->Description[i] = name[i];
    desc->Flags = slot->config.software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
  }
  const std::shared_ptr<AdapterSlot> slot;
};

// Copies the installed adapter list when it is made. An InstallAdapters call afterwards does not
// change what an existing factory enumerates.
class Factory : public Counted<IDXGIFactory6, IDXGIFactory1, IDXGIObject> {
 public:
  Factory() {
    State& g = GlobalState();
    std::lock_guard<std::mutex> lock(g.mutex);
    adapters_ = g.adapters;
  }
  // Hands out a new Adapter carrying its one reference directly, without HandOut.
  // DXGI_ERROR_NOT_FOUND at an index past the end is what ends an enumeration loop.
  HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new Adapter(adapters_[index]);
    return S_OK;
  }
  HRESULT EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                     void** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    // Any preference other than high performance keeps installation order.
    std::vector<std::shared_ptr<AdapterSlot>> order = adapters_;
    if (preference == DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE) {
      // Equal ranks keep their enumeration order. A sort by (rank, position) rather than
      // std::stable_sort, whose temporary buffer newer Clangs warn about inside libstdc++.
      std::vector<size_t> at(order.size());
      // Sorts positions by (performanceRank, position), so lower ranks come first and equal ranks
      // keep their order. Ranks [2, 1, 2] give the order adapter 1, adapter 0, adapter 2.
      std::iota(at.begin(), at.end(), size_t{0});
      std::sort(at.begin(), at.end(), [this](size_t a, size_t b) {
        return std::make_pair(adapters_[a]->config.performanceRank, a) <
               std::make_pair(adapters_[b]->config.performanceRank, b);
      });
      for (size_t i = 0; i < at.size(); ++i) order[i] = adapters_[at[i]];
    }
    if (index >= order.size()) return DXGI_ERROR_NOT_FOUND;
    // Unlike EnumAdapters1, this one goes through HandOut, so the caller's riid decides which
    // interface is returned.
    return HandOut(new Adapter(order[index]), riid, adapter);
  }

 protected:
  // Asking for IDXGIFactory6 passes through the QueryFactory6 knob, so FailCall can make that
  // query fail. Every other interface is left to the base class.
  bool Offers(REFIID riid) const override {
    if (riid == IDXGIFactory6::StandInIid()) return SUCCEEDED(KnobResult(Call::QueryFactory6));
    return Counted::Offers(riid);
  }

 private:
  // The snapshot taken in the constructor. Its shared slots keep the adapters' devices reachable.
  std::vector<std::shared_ptr<AdapterSlot>> adapters_;
};

}  // namespace

// ---- device --------------------------------------------------------------------------

Device::Device(std::shared_ptr<AdapterSlot> slot) : slot_(std::move(slot)) {}

Device::~Device() = default;

// The count drops, and the slot forgets this device, under the lock that D3D12CreateDevice holds
// while reusing slot->device, so a device whose count reached zero is never AddRef'd. The slot is
// cleared only if it still names this device.
ULONG Device::Release() {
  State& g = GlobalState();
  ULONG left;
  {
    // Under the state's lock, so that D3D12CreateDevice never hands out a dying device.
    std::lock_guard<std::mutex> lock(g.mutex);
    left = refs_.fetch_sub(1) - 1;
    if (left == 0 && slot_->device == this) slot_->device = nullptr;
  }
  Drop();
  return left;
}

// The first reason wins: compare_exchange from S_OK leaves a later reason unrecorded. The fences
// are copied and AddRef'd under fenceMutex_, then completed outside it, so Complete's events and
// wakeups run without that lock and a fence released meanwhile lives until the Release here.
void Device::Remove(HRESULT reason) {
  HRESULT expected = S_OK;
  removed_.compare_exchange_strong(expected, reason);
  std::vector<Fence*> fences;
  {
    std::lock_guard<std::mutex> lock(fenceMutex_);
    fences = fences_;
    for (Fence* f : fences) f->AddRef();
  }
  for (Fence* f : fences) {
    // UINT64_MAX is above any value waited for, so every pending wait and event on this device's
    // fences ends.
    f->Complete(UINT64_MAX);
    f->Release();
  }
}

// Every violation reported through here both logs a line and removes the device with
// DXGI_ERROR_DEVICE_REMOVED.
void Device::Violation(const std::string& line) {
  LogValidation(line);
  Remove(DXGI_ERROR_DEVICE_REMOVED);
}

// scheduled_ holds the stage plus one, so it is nonzero for every stage. Only a caller asking for
// the stored stage matches, and the exchange to 0 lets exactly one caller take it.
bool Device::TakeScheduled(Removal when) {
  int expected = static_cast<int>(when) + 1;
  return scheduled_.compare_exchange_strong(expected, 0);
}

// The registry that Remove walks. Fences join it in their constructor and leave it in their
// destructor.
void Device::AddFence(Fence* fence) {
  std::lock_guard<std::mutex> lock(fenceMutex_);
  fences_.push_back(fence);
}

void Device::DropFence(Fence* fence) {
  std::lock_guard<std::mutex> lock(fenceMutex_);
  fences_.erase(std::remove(fences_.begin(), fences_.end(), fence), fences_.end());
}

// Like every Create call here: the out pointer is nulled first, the knob is counted only after the
// pointer checks pass, a removed device refuses, and only then are the arguments checked.
HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                   void** queue) {
  if (queue == nullptr || desc == nullptr) return E_INVALIDARG;
  *queue = nullptr;
  const HRESULT knob = KnobResult(Call::CreateCommandQueue);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // Only direct, compute and copy queues are made. Any other type is E_INVALIDARG.
  if (desc->Type != D3D12_COMMAND_LIST_TYPE_DIRECT && desc->Type != D3D12_COMMAND_LIST_TYPE_COMPUTE &&
      desc->Type != D3D12_COMMAND_LIST_TYPE_COPY) {
    return E_INVALIDARG;
  }
  return HandOut(new CommandQueue(this, *desc), riid, queue);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                       void** allocator) {
  if (allocator == nullptr) return E_INVALIDARG;
  *allocator = nullptr;
  const HRESULT knob = KnobResult(Call::CreateCommandAllocator);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  return HandOut(new CommandAllocator(this, type), riid, allocator);
}

// The allocator must be one of this device's own allocators, of the same type, and nodeMask may be
// only 0 or 1. An initial pipeline state is applied as if set right after creation.
HRESULT Device::CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                  ID3D12CommandAllocator* allocator,
                                  ID3D12PipelineState* initialState, REFIID riid, void** list) {
  if (list == nullptr) return E_INVALIDARG;
  *list = nullptr;
  const HRESULT knob = KnobResult(Call::CreateCommandList);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* a = dynamic_cast<CommandAllocator*>(allocator);
  if (nodeMask > 1 || a == nullptr || a->type != type || a->device() != this) return E_INVALIDARG;
  if (a->openLists.load() > 0) return E_INVALIDARG;  // one list records on an allocator at a time
  auto* made = new CommandList(this, type, a);
  if (initialState != nullptr) made->SetPipelineState(initialState);
  return HandOut(made, riid, list);
}

// Only shader-resource heaps (CBV_SRV_UAV) holding at least one descriptor are made.
HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid,
                                     void** heap) {
  if (heap == nullptr || desc == nullptr) return E_INVALIDARG;
  *heap = nullptr;
  const HRESULT knob = KnobResult(Call::CreateDescriptorHeap);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc->Type != D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || desc->NumDescriptors == 0) {
    return E_INVALIDARG;
  }
  return HandOut(new DescriptorHeap(this, *desc), riid, heap);
}

// Matches CreateDescriptorHeap: the one heap type that can be made steps by kDescriptorIncrement,
// and every other type reports 0.
UINT Device::GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) {
  return type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV ? kDescriptorIncrement : 0;
}

// Reads back the layout D3D12SerializeRootSignature writes. After the tag come a parameter count,
// then for each parameter its type, a register and a range count, then five words for each range.
// The length check makes room for the tag and the count, and bytes after the last range are
// ignored.
HRESULT Device::CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T length, REFIID riid,
                                    void** rootSignature) {
  if (rootSignature == nullptr) return E_INVALIDARG;
  *rootSignature = nullptr;
  const HRESULT knob = KnobResult(Call::CreateRootSignature);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (nodeMask > 1 || blob == nullptr || length < sizeof kRootSignatureTag + 4) return E_INVALIDARG;
  const uint8_t* p = static_cast<const uint8_t*>(blob);
  const uint8_t* end = p + length;
  if (std::memcmp(p, kRootSignatureTag, sizeof kRootSignatureTag) != 0) return E_INVALIDARG;
  p += sizeof kRootSignatureTag;
  // Each 4-byte read is bounds-checked against end, so a truncated blob gives E_INVALIDARG instead
  // of reading past it.
  auto read = [&](uint32_t* v) {
    if (end - p < 4) return false;
    std::memcpy(v, p, 4);
    p += 4;
    return true;
  };
  uint32_t count = 0;
  // Counts above 64, of parameters here and of ranges below, are refused before any vector grows
  // with them.
  if (!read(&count) || count > 64) return E_INVALIDARG;
  std::vector<RootParameter> parameters;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t type = 0, reg = 0, ranges = 0;
    if (!read(&type) || !read(&reg) || !read(&ranges) || ranges > 64) return E_INVALIDARG;
    RootParameter rp{static_cast<D3D12_ROOT_PARAMETER_TYPE>(type), reg, {}};
    for (uint32_t r = 0; r < ranges; r++) {
      uint32_t f[5];
      for (uint32_t& v : f) {
        if (!read(&v)) return E_INVALIDARG;
      }
      // The five words come in the order the serializer puts them: range type, descriptor count,
      // base register, register space and table offset.
      rp.ranges.push_back({static_cast<D3D12_DESCRIPTOR_RANGE_TYPE>(f[0]), f[1], f[2], f[3], f[4]});
    }
    parameters.push_back(std::move(rp));
  }
  return HandOut(new RootSignature(this, std::move(parameters)), riid, rootSignature);
}

// The root signature must be one made by this device. The bytecode must start with kBytecodeTag,
// and the rest of it names a shader library entry.
HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                           REFIID riid, void** state) {
  if (state == nullptr || desc == nullptr) return E_INVALIDARG;
  *state = nullptr;
  const HRESULT knob = KnobResult(Call::CreateComputePipelineState);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* root = dynamic_cast<RootSignature*>(desc->pRootSignature);
  if (root == nullptr || root->device() != this || desc->CS.pShaderBytecode == nullptr) {
    return E_INVALIDARG;
  }
  const std::string code(static_cast<const char*>(desc->CS.pShaderBytecode), desc->CS.BytecodeLength);
  const size_t tag = sizeof kBytecodeTag - 1;
  if (code.compare(0, tag, kBytecodeTag) != 0) return E_INVALIDARG;
  // substr(tag).c_str() stops at the first zero byte, so a name padded with zeros still matches.
  // FindShaderEntry gives -1 when the library could not be loaded or has no such entry, and that
  // is E_INVALIDARG.
  const int entry = FindShaderEntry(code.substr(tag).c_str());
  if (entry < 0) return E_INVALIDARG;
  return HandOut(new PipelineState(this, root, entry), riid, state);
}

namespace {

// A view's descriptor of r, stamped with r's serial so a use can tell a replaced resource
// (0, which no live buffer has, for one already released).
Descriptor ViewOf(Resource* r, Descriptor::Kind kind) {
  Descriptor d;
  d.kind = kind;
  d.resource = r;
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  auto it = g.liveSerials.find(r);
  d.serial = it != g.liveSerials.end() ? it->second : 0;
  return d;
}

// Writes a view into its heap slot, unless a submitted list still reaches the slot.
void WriteView(Device* device, const char* call, DescriptorHeap* heap, int slot, const Descriptor& d) {
  // A refusal becomes a Violation, which removes the device. The slot keeps its earlier
  // descriptor.
  if (!heap->Write(slot, d)) {
    device->Violation(std::string(call) + ": slot " + std::to_string(slot) +
                      " of a descriptor heap is reached by a submitted list");
  }
}

// The bytes of one element of a typed view in format, or 0 for a format no typed view
// takes (unknown or typeless).
UINT64 TypedElementBytes(DXGI_FORMAT format) {
  // Four channels of 2 bytes give 8 for R16G16B16A16_FLOAT. Four of 1 byte and one of 4 bytes both
  // give 4.
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return 16;
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return 8;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R32_FLOAT: return 4;
    default: return 0;
  }
}

// What is wrong with a buffer view of r, as the debug layer checks it when the view is
// made, or empty: a raw view is R32_TYPELESS with the raw flag and no stride, a
// structured one has a stride, no format and no raw flag, a typed one a typed format, no
// stride and no raw flag; and the elements lie inside r.
std::string BufferViewProblem(Resource* r, bool buffer, DXGI_FORMAT format, bool raw, UINT stride,
                              UINT64 first, UINT64 count) {
  // The first failing check is the one reported. A raw flag picks the raw rules. Otherwise an
  // UNKNOWN format or a nonzero stride picks the structured rules, and anything else is treated as
  // typed.
  if (!buffer) return "not a buffer view";
  if (r->GetDesc().Dimension != D3D12_RESOURCE_DIMENSION_BUFFER) return "the resource is not a buffer";
  UINT64 element = 0;
  if (raw) {
    if (format != DXGI_FORMAT_R32_TYPELESS || stride != 0) return "a raw view is R32_TYPELESS without a stride";
    element = 4;
  } else if (format == DXGI_FORMAT_UNKNOWN || stride != 0) {
    // A stride of 16 with R32G32B32A32_FLOAT lands in this branch and fails, because a stride
    // rules out a format.
    if (stride == 0 || format != DXGI_FORMAT_UNKNOWN) return "a structured view has a stride and no format";
    element = stride;
  } else {
    element = TypedElementBytes(format);
    if (element == 0) return "a typed view has a typed format";
  }
  // A partial last element is dropped: a 100-byte buffer with a 16-byte stride holds 6 elements.
  // first 4 with count 2 fits, and count 3 does not.
  const UINT64 elements = r->bytes() / element;
  // first is checked against elements before elements - first is taken, so the subtraction never
  // wraps.
  if (count == 0 || first > elements || count > elements - first) return "the range lies outside the buffer";
  return std::string();
}

}  // namespace

// The call returns nothing, so each refusal is reported as a Violation and removes the device. The
// destination is found through the heap that owns the CPU handle.
void Device::CreateShaderResourceView(ID3D12Resource* resource,
                                      const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  int slot = -1;
  DescriptorHeap* heap = HeapAtCpu(destination.ptr, &slot);
  auto* r = dynamic_cast<Resource*>(resource);
  if (heap == nullptr || desc == nullptr || r == nullptr) {
    Violation("CreateShaderResourceView: no heap slot, resource or view description");
    return;
  }
  const std::string problem =
      BufferViewProblem(r, desc->ViewDimension == D3D12_SRV_DIMENSION_BUFFER, desc->Format,
                        (desc->Buffer.Flags & D3D12_BUFFER_SRV_FLAG_RAW) != 0, desc->Buffer.StructureByteStride,
                        desc->Buffer.FirstElement, desc->Buffer.NumElements);
  if (!problem.empty()) {
    Violation("CreateShaderResourceView of '" + r->Name() + "': " + problem);
    return;
  }
  Descriptor d = ViewOf(r, Descriptor::kSrv);
  d.srv = *desc;
  WriteView(this, "CreateShaderResourceView", heap, slot, d);
}

// Beyond the shared buffer checks, this needs no counter resource and a zero counter offset, and
// the buffer must be in the default heap with ALLOW_UNORDERED_ACCESS set.
void Device::CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                       const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  int slot = -1;
  DescriptorHeap* heap = HeapAtCpu(destination.ptr, &slot);
  auto* r = dynamic_cast<Resource*>(resource);
  if (heap == nullptr || desc == nullptr || r == nullptr || counter != nullptr) {
    Violation("CreateUnorderedAccessView: no heap slot, resource or view description, or a counter");
    return;
  }
  std::string problem =
      BufferViewProblem(r, desc->ViewDimension == D3D12_UAV_DIMENSION_BUFFER, desc->Format,
                        (desc->Buffer.Flags & D3D12_BUFFER_UAV_FLAG_RAW) != 0, desc->Buffer.StructureByteStride,
                        desc->Buffer.FirstElement, desc->Buffer.NumElements);
  if (problem.empty() && (r->heap() != D3D12_HEAP_TYPE_DEFAULT ||
                          (r->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) == 0)) {
    problem = "an unordered-access view needs a default-heap buffer that allows unordered access";
  }
  if (problem.empty() && desc->Buffer.CounterOffsetInBytes != 0) problem = "a counter offset without a counter";
  if (!problem.empty()) {
    Violation("CreateUnorderedAccessView of '" + r->Name() + "': " + problem);
    return;
  }
  Descriptor d = ViewOf(r, Descriptor::kUav);
  d.uav = *desc;
  WriteView(this, "CreateUnorderedAccessView", heap, slot, d);
}

// Only plain buffers are made: one row, one level, no format, single-sampled and row-major, with
// no heap flags and no clear value.
HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                        const D3D12_RESOURCE_DESC* desc,
                                        D3D12_RESOURCE_STATES initialState,
                                        const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                        void** resource) {
  if (resource == nullptr || heap == nullptr || desc == nullptr) return E_INVALIDARG;
  *resource = nullptr;
  const HRESULT knob = KnobResult(Call::CreateCommittedResource);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  const bool buffer = desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER && desc->Width > 0 &&
                      desc->Height == 1 && desc->DepthOrArraySize == 1 && desc->MipLevels == 1 &&
                      desc->Format == DXGI_FORMAT_UNKNOWN && desc->SampleDesc.Count == 1 &&
                      desc->SampleDesc.Quality == 0 && desc->Layout == D3D12_TEXTURE_LAYOUT_ROW_MAJOR &&
                      (desc->Alignment == 0 || desc->Alignment == kAddressAlignment);
  if (!buffer || flags != D3D12_HEAP_FLAG_NONE || clear != nullptr) return E_INVALIDARG;
  const bool unordered = (desc->Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) != 0;
  // The initial state depends on the heap. Default-heap buffers take any state IsValidState
  // accepts. Upload buffers must start in GENERIC_READ, and readback buffers in COPY_DEST, and
  // neither may allow unordered access.
  switch (heap->Type) {
    case D3D12_HEAP_TYPE_DEFAULT:
      if (!IsValidState(initialState)) return E_INVALIDARG;
      break;
    case D3D12_HEAP_TYPE_UPLOAD:
      if (initialState != D3D12_RESOURCE_STATE_GENERIC_READ || unordered) return E_INVALIDARG;
      break;
    case D3D12_HEAP_TYPE_READBACK:
      if (initialState != D3D12_RESOURCE_STATE_COPY_DEST || unordered) return E_INVALIDARG;
      break;
    default:
      return E_INVALIDARG;
  }
  // The size cap is checked before allocating, so an oversized request fails without touching
  // memory.
  if (desc->Width > kLargestBuffer) return E_OUTOFMEMORY;
  // calloc zero-fills the memory, so a new buffer reads as zeros. The Resource takes ownership of
  // storage.
  auto* storage = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(desc->Width), 1));
  if (storage == nullptr) return E_OUTOFMEMORY;
  return HandOut(new Resource(this, heap->Type, *desc, initialState, storage), riid, resource);
}

HRESULT Device::CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid,
                            void** fence) {
  if (fence == nullptr) return E_INVALIDARG;
  *fence = nullptr;
  const HRESULT knob = KnobResult(Call::CreateFence);
  if (FAILED(knob)) return knob;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // Fence flags are not supported; any flag is E_INVALIDARG.
  if (flags != D3D12_FENCE_FLAG_NONE) return E_INVALIDARG;
  return HandOut(new Fence(this, initialValue), riid, fence);
}

// ---- resources -------------------------------------------------------------------------

Resource::Resource(Device* device, D3D12_HEAP_TYPE heap, const D3D12_RESOURCE_DESC& desc,
                   D3D12_RESOURCE_STATES initial, uint8_t* storage)
    : Child(device), heap_(heap), desc_(desc), state_(static_cast<int>(initial)), storage_(storage) {
  // Addresses are taken from a counter that only grows and are spaced by the rounded width, so no
  // two live buffers share an address. Each resource also gets the next serial, which liveSerials
  // pairs with its pointer.
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  address_ = g.nextAddress;
  g.nextAddress += (desc.Width + kAddressAlignment - 1) / kAddressAlignment * kAddressAlignment;
  serial_ = g.nextSerial++;
  g.resourcesByAddress[address_] = this;
  g.liveSerials[this] = serial_;
}

// Erasing a key that is already gone does nothing. After Released, this mostly drops the label
// that Name was still using.
Resource::~Resource() {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.resourcesByAddress.erase(address_);
  g.liveSerials.erase(this);
  g.labels.erase(this);
}

// Its address and its views lead nowhere from now on, as those of a destroyed buffer:
// what still keeps its memory is the stand-in's, which the application can't see.
void Resource::Released() {
  {
    // The label is left in place until destruction, so log lines about the buffer can still name
    // it.
    State& g = GlobalState();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.resourcesByAddress.erase(address_);
    g.liveSerials.erase(this);
  }
  Child::Released();
}

// An unlabelled resource is named by its serial, for example "resource#7".
std::string Resource::Name() const {
  const std::string label = LabelOf(this);
  return label.empty() ? "resource#" + std::to_string(serial_) : label;
}

// *data is nulled before the knob, so every failure leaves it null.
HRESULT Resource::Map(UINT subresource, const D3D12_RANGE* /*readRange*/, void** data) {
  if (data != nullptr) *data = nullptr;
  const HRESULT knob = KnobResult(Call::Map);
  if (FAILED(knob)) return knob;
  // Memory of the default heap is not visible to the processor.
  if (heap_ == D3D12_HEAP_TYPE_DEFAULT || subresource != 0) return E_INVALIDARG;
  // The entry is the map itself: what is written through the pointer, or whether anything
  // is, is not followed. A submitted list reads an upload buffer and writes a readback one.
  if (pendingUses.load() > 0) {
    const char* use = heap_ == D3D12_HEAP_TYPE_UPLOAD ? "reads" : "writes";
    LogValidation("buffer '" + Name() + "' mapped while a submitted list " + use + " it");
  }
  // Each map returns the same pointer into the calloc'd storage.
  if (data != nullptr) *data = storage_.get();
  return S_OK;
}

// Map keeps no count, so there is nothing to undo here.
void Resource::Unmap(UINT /*subresource*/, const D3D12_RANGE* /*writtenRange*/) {}

// ---- fences ----------------------------------------------------------------------------

Fence::Fence(Device* device, UINT64 initial) : Child(device), completed_(initial) {
  // Registered so that Remove can complete this fence. On a device already removed, it starts at
  // UINT64_MAX, where Remove leaves the fences it knows.
  device->AddFence(this);
  if (device->removed()) completed_.store(UINT64_MAX);
}

// Leaves the device's registry, so Remove no longer reaches this fence.
Fence::~Fence() { device()->DropFence(this); }

// With an event, the pair is queued and SetReachedEvents runs at once. A value already reached
// fires right away: with 5 completed, waiting for 3 sets the event before this returns.
HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  const HRESULT knob = KnobResult(Call::SetEventOnCompletion);
  if (FAILED(knob)) return knob;
  std::unique_lock<std::mutex> lock(mutex_);
  if (event == nullptr) {
    // No event: the call itself waits for the value.
    reached_.wait(lock, [&] { return completed_.load() >= value; });
    return S_OK;
  }
  waiting_.emplace_back(value, event);
  lock.unlock();
  SetReachedEvents();
  return S_OK;
}

// The value only rises: Complete(3) after 5 leaves 5. The wakeup and the events come after the
// lock is released.
void Fence::Complete(UINT64 value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value > completed_.load()) completed_.store(value);
  }
  reached_.notify_all();
  SetReachedEvents();
}

// Handles are gathered and removed under the lock, and then set after it is released. Each queued
// pair fires exactly once.
void Fence::SetReachedEvents() {
  std::vector<HANDLE> reached;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const UINT64 now = completed_.load();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->first <= now) {
        reached.push_back(it->second);
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HANDLE h : reached) SetEvent(h);
}

// ---- descriptor heaps --------------------------------------------------------------------

DescriptorHeap::DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
    : Child(device), desc_(desc), slots_(desc.NumDescriptors), reachedBy_(desc.NumDescriptors, 0) {
  // Each heap claims NumDescriptors+1 increments, which leaves a gap of one slot after it. With 4
  // slots and a step of 48, the handle at +192 is slot 4 and gives -1, instead of being the next
  // heap's slot 0 at +240.
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  cpu_ = g.nextCpuDescriptor;
  gpu_ = g.nextGpuDescriptor;
  g.nextCpuDescriptor += (static_cast<SIZE_T>(desc.NumDescriptors) + 1) * kDescriptorIncrement;
  g.nextGpuDescriptor += (static_cast<UINT64>(desc.NumDescriptors) + 1) * kDescriptorIncrement;
  g.heapsByCpuStart[cpu_] = this;
  g.heapsByGpuStart[gpu_] = this;
}

DescriptorHeap::~DescriptorHeap() {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.heapsByCpuStart.erase(cpu_);
  g.heapsByGpuStart.erase(gpu_);
}

// A handle must sit on a whole step from this heap's start: +96 is slot 2, and +100 gives -1.
int DescriptorHeap::CpuSlot(SIZE_T handle) const {
  if (handle < cpu_ || (handle - cpu_) % kDescriptorIncrement != 0) return -1;
  const SIZE_T slot = (handle - cpu_) / kDescriptorIncrement;
  return slot < desc_.NumDescriptors ? static_cast<int>(slot) : -1;
}

// Only shader-visible heaps have GPU handles. The slot rule is otherwise the same as on the CPU
// side.
int DescriptorHeap::GpuSlot(UINT64 handle) const {
  if ((desc_.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) == 0) return -1;
  if (handle < gpu_ || (handle - gpu_) % kDescriptorIncrement != 0) return -1;
  const UINT64 slot = (handle - gpu_) / kDescriptorIncrement;
  return slot < desc_.NumDescriptors ? static_cast<int>(slot) : -1;
}

// A slot that some submitted list still reaches cannot be rewritten. The write is refused and the
// old descriptor stays.
bool DescriptorHeap::Write(int slot, const Descriptor& d) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reachedBy_[static_cast<size_t>(slot)] > 0) return false;
  slots_[static_cast<size_t>(slot)] = d;
  return true;
}

// lists is signed, so a negative count lowers the reach again. Write accepts the slot once the
// reach is back to zero.
void DescriptorHeap::Reach(int slot, int lists) {
  std::lock_guard<std::mutex> lock(mutex_);
  reachedBy_[static_cast<size_t>(slot)] += lists;
}

// An out-of-range slot reads as a default Descriptor instead of indexing outside slots_.
Descriptor DescriptorHeap::Read(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot >= 0 && static_cast<size_t>(slot) < slots_.size() ? slots_[static_cast<size_t>(slot)]
                                                                : Descriptor();
}

// ---- allocators ----------------------------------------------------------------------

HRESULT CommandAllocator::Reset() {
  // The knob is counted first. Then E_FAIL is returned while any list made on this allocator is
  // still open or still running.
  const HRESULT knob = KnobResult(Call::ResetAllocator);
  if (FAILED(knob)) return knob;
  // The memory of lists still recording or still running can't be reused.
  if (pendingLists.load() > 0 || openLists.load() > 0) return E_FAIL;
  return S_OK;
}

// ---- control ---------------------------------------------------------------------------

void InstallAdapters(const std::vector<AdapterConfig>& adapters) {
  // Each call builds fresh slots. Devices of earlier slots are not reused by the new ones, and
  // factories made before keep their old snapshot.
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.adapters.clear();
  for (const AdapterConfig& c : adapters) {
    auto slot = std::make_shared<AdapterSlot>();
    slot->config = c;
    g.adapters.push_back(std::move(slot));
  }
}

// Restarts the knob's count at this call and leaves total alone. FailCall(call, 1, 1, code) makes
// the very next such call fail once.
void FailCall(Call call, uint32_t nth, uint32_t count, HRESULT code) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  CallKnob& k = g.knobs[static_cast<int>(call)];
  k.calls = 0;
  k.nth = nth;
  k.count = count;
  k.code = code;
}

// The total counts every call that reached the knob since the last Reset, failed ones included.
uint64_t CallCount(Call call) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.knobs[static_cast<int>(call)].total;
}

void RemoveDevice(ID3D12Device* device, Removal when) {
  auto* d = dynamic_cast<Device*>(device);
  if (d == nullptr) return;
  if (when == Removal::kNow) {
    d->Remove(DXGI_ERROR_DEVICE_REMOVED);
  } else {
    d->ScheduleRemoval(when);
  }
}

// Closes the gate with no permits. StepWorkers adds permits and ReleaseWorkers opens the gate, and
// both wake whatever waits on gateChanged.
void HoldWorkers() {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.gateMutex);
  g.gateHeld = true;
  g.gatePermits = 0;
}

void StepWorkers(uint32_t operations) {
  State& g = GlobalState();
  {
    std::lock_guard<std::mutex> lock(g.gateMutex);
    // Permits add up, so two StepWorkers(1) calls equal one StepWorkers(2).
    g.gatePermits += operations;
  }
  g.gateChanged.notify_all();
}

void ReleaseWorkers() {
  State& g = GlobalState();
  {
    std::lock_guard<std::mutex> lock(g.gateMutex);
    g.gateHeld = false;
  }
  g.gateChanged.notify_all();
}

uint64_t PendingOperations() { return GlobalState().pending.load(); }

// Returns a copy taken under the lock, so the caller can read it while other threads go on
// logging.
std::vector<std::string> ValidationLog() {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.validation;
}

std::vector<std::string> CommandLog() {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.commands;
}

// Keyed by the object's pointer. Resource's destructor erases the label.
void Label(ID3D12Resource* resource, const std::string& label) {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.labels[dynamic_cast<Resource*>(resource)] = label;
}

D3D12_RESOURCE_STATES CurrentState(ID3D12Resource* resource) {
  auto* r = dynamic_cast<Resource*>(resource);
  return r != nullptr ? r->state() : D3D12_RESOURCE_STATE_COMMON;
}

void ClearLogs() {
  State& g = GlobalState();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.validation.clear();
  g.commands.clear();
}

uint64_t CompletedValueReads() { return GlobalState().completedReads.load(); }

int64_t LiveObjects() { return GlobalState().live.load(); }

// Clears the adapters, every knob including totals, both logs and the completed-value count, and
// opens the worker gate. Addresses, serials, labels and live objects are left as they are.
void Reset() {
  State& g = GlobalState();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.adapters.clear();
    for (CallKnob& k : g.knobs) k = CallKnob();
    g.validation.clear();
    g.commands.clear();
  }
  g.completedReads.store(0);
  ReleaseWorkers();
}

}  // namespace tapeloom_d3d12

// ---- entry points --------------------------------------------------------------------------

using namespace tapeloom_d3d12;

extern "C" HRESULT CreateDXGIFactory1(REFIID riid, void** factory) {
  if (factory == nullptr) return E_INVALIDARG;
  *factory = nullptr;
  // A null out pointer returns before the knob, so such calls are not counted.
  const HRESULT knob = KnobResult(Call::CreateDXGIFactory1);
  if (FAILED(knob)) return knob;
  return HandOut(new Factory(), riid, factory);
}

extern "C" HRESULT D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumLevel,
                                     REFIID riid, void** device) {
  const HRESULT knob = KnobResult(Call::D3D12CreateDevice);
  if (FAILED(knob)) return knob;
  if (minimumLevel < D3D_FEATURE_LEVEL_11_0 || minimumLevel > D3D_FEATURE_LEVEL_12_0) {
    return E_INVALIDARG;
  }
  std::shared_ptr<AdapterSlot> slot;
  if (auto* a = dynamic_cast<Adapter*>(adapter)) {
    slot = a->slot;
  } else if (adapter == nullptr) {
    State& g = GlobalState();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.adapters.empty()) slot = g.adapters.front();
  }
  if (!slot || slot->config.deviceFails) return E_FAIL;
  if (device == nullptr) return 1;  // S_FALSE: the device could be made
  *device = nullptr;
  Device* made = nullptr;
  {
    // One device per adapter while anything references it.
    State& g = GlobalState();
    std::lock_guard<std::mutex> lock(g.mutex);
    // A device that is still referenced is handed out again with one more reference. Otherwise a
    // new one is made and recorded in the slot, where Device::Release clears it at zero.
    if (slot->device != nullptr) {
      made = slot->device;
      made->AddRef();
    } else {
      made = new Device(slot);
      slot->device = made;
    }
  }
  return HandOut(made, riid, device);
}

// Writes the layout CreateRootSignature reads. After the tag and the parameter count, a table
// writes its type, 0 and its ranges, and a root descriptor writes its type, its register and 0
// ranges.
extern "C" HRESULT D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc,
                                               D3D_ROOT_SIGNATURE_VERSION version,
                                               ID3DBlob** blob, ID3DBlob** errors) {
  if (blob != nullptr) *blob = nullptr;
  if (errors != nullptr) *errors = nullptr;
  const HRESULT knob = KnobResult(Call::SerializeRootSignature);
  if (FAILED(knob)) return knob;
  // The errors blob holds the reason as text, with its terminating zero included, and the call
  // returns E_INVALIDARG.
  auto fail = [&](const char* why) {
    if (errors != nullptr) {
      *errors = new Blob(std::vector<uint8_t>(why, why + std::strlen(why) + 1));
    }
    return E_INVALIDARG;
  };
  // A missing description or blob pointer fails without an error text.
  if (desc == nullptr || blob == nullptr) return E_INVALIDARG;
  if (version != D3D_ROOT_SIGNATURE_VERSION_1) return fail("only version 1");
  if (desc->NumParameters > 0 && desc->pParameters == nullptr) return fail("no parameters");
  if (desc->NumStaticSamplers != 0) return fail("static samplers are not supported here");
  std::vector<uint8_t> out(kRootSignatureTag, kRootSignatureTag + sizeof kRootSignatureTag);
  auto put = [&](uint32_t v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + 4);
  };
  // The shader registers each parameter binds: of one kind, in one space, seen by one
  // visibility (or all), from `first` up to but not including `end`.
  struct Registers {
    D3D12_DESCRIPTOR_RANGE_TYPE kind;
    UINT space;
    D3D12_SHADER_VISIBILITY visibility;
    uint64_t first;
    uint64_t end;
  };
  std::vector<Registers> bound;
  // No register may be bound twice where both bindings are seen.
  auto overlaps = [&](const Registers& r) {
    for (const Registers& b : bound) {
      const bool seenByBoth = b.visibility == r.visibility || b.visibility == D3D12_SHADER_VISIBILITY_ALL ||
                              r.visibility == D3D12_SHADER_VISIBILITY_ALL;
      if (b.kind == r.kind && b.space == r.space && seenByBoth && r.first < b.end && b.first < r.end) {
        return true;
      }
    }
    bound.push_back(r);
    return false;
  };
  put(desc->NumParameters);
  for (UINT i = 0; i < desc->NumParameters; i++) {
    const D3D12_ROOT_PARAMETER& p = desc->pParameters[i];
    put(static_cast<uint32_t>(p.ParameterType));
    if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
      if (p.DescriptorTable.NumDescriptorRanges > 0 && p.DescriptorTable.pDescriptorRanges == nullptr) {
        return fail("a table without ranges");
      }
      put(0);
      put(p.DescriptorTable.NumDescriptorRanges);
      // next carries the table position from range to range for RangeStart, so an appended range
      // can follow the one before it.
      uint64_t next = 0;
      for (UINT r = 0; r < p.DescriptorTable.NumDescriptorRanges; r++) {
        const D3D12_DESCRIPTOR_RANGE& range = p.DescriptorTable.pDescriptorRanges[r];
        // An unbounded range has no end in the table for the next one to follow.
        if (r > 0 && range.OffsetInDescriptorsFromTableStart == kRangeAppend &&
            p.DescriptorTable.pDescriptorRanges[r - 1].NumDescriptors == kUnboundedRange) {
          return fail("a range appended after an unbounded range");
        }
        const uint64_t start = RangeStart(range, &next);
        // With a start of 4294967290 and 10 descriptors, the sum passes UINT32_MAX and is refused.
        // An unbounded count is skipped here because it has no end.
        if (range.NumDescriptors != kUnboundedRange && start + range.NumDescriptors > UINT32_MAX) {
          return fail("a descriptor range's offset plus its count overflows 32 bits");
        }
        // An unbounded range covers every register from its base up to 2^32, so any later binding
        // of the same kind and space above its base clashes with it.
        const uint64_t end = range.NumDescriptors == kUnboundedRange
                                 ? uint64_t{1} << 32
                                 : static_cast<uint64_t>(range.BaseShaderRegister) + range.NumDescriptors;
        if (overlaps({range.RangeType, range.RegisterSpace, p.ShaderVisibility, range.BaseShaderRegister, end})) {
          return fail("shader register ranges overlap");
        }
        put(range.RangeType);
        put(range.NumDescriptors);
        put(range.BaseShaderRegister);
        put(range.RegisterSpace);
        put(range.OffsetInDescriptorsFromTableStart);
      }
    } else if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_CBV ||
               p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_SRV ||
               p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_UAV) {
      // Root descriptors are limited to space 0, and their one register, [reg, reg+1), is checked
      // against the same set as table ranges.
      if (p.Descriptor.RegisterSpace != 0) return fail("register space other than 0");
      const D3D12_DESCRIPTOR_RANGE_TYPE kind =
          p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_CBV
              ? D3D12_DESCRIPTOR_RANGE_TYPE_CBV
              : p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_SRV ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV
                                                                 : D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
      const uint64_t reg = p.Descriptor.ShaderRegister;
      if (overlaps({kind, 0, p.ShaderVisibility, reg, reg + 1})) return fail("shader register ranges overlap");
      put(p.Descriptor.ShaderRegister);
      put(0);
    } else {
      return fail("root constants are not supported here");
    }
  }
  *blob = new Blob(std::move(out));
  // The blob owns the bytes. Passing its contents to CreateRootSignature gives back the parameters
  // written here.
  return S_OK;
}
