// Command lists and queues of the Direct3D 12 stand-in. A list records; a queue runs what
// it is given on a worker thread of its own, in submission order, behind the gate, and
// checks each command against the platform's rules as it runs: resource states and
// barriers, copies, the bindings of every dispatch and the hazards between dispatches.
// A broken rule goes to the validation log and removes the device.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

#include "D3D12StandInShaders.h"
#include "D3D12StandInState.h"

namespace tapeloom_d3d12 {

namespace {

// Dispatch fails when any of the three group counts exceeds this, so 65535 groups along one
// dimension pass and 65536 fail.
constexpr UINT kMaxGroups = 65535;
// A root constant-buffer address must be a multiple of this: an address 512 bytes into a buffer
// passes, one 300 bytes in fails.
constexpr UINT64 kConstantAlignment = 256;

// Names a byte position for the logs as the resource's name, a plus sign and the decimal offset,
// such as "src+64".
std::string Place(Resource* r, UINT64 offset) { return r->Name() + "+" + std::to_string(offset); }

// Only root parameters below this index have argument slots: Submit ignores table and constant
// settings at or beyond it, and Run fails them.
constexpr UINT kRootParameters = 16;

// What a list has bound for its dispatches, as its commands set it: read when the list is
// submitted, for what it uses, and when it runs.
struct RootArguments {
  // The root signature set last; dispatches resolve registers through its parameters.
  RootSignature* root = nullptr;
  DescriptorHeap* heap = nullptr;
  // GPU descriptor handles set per root parameter index, 0 meaning unset.
  UINT64 tables[kRootParameters] = {};
  // GPU virtual addresses of root constant buffers per root parameter index, 0 meaning unset.
  UINT64 constants[kRootParameters] = {};

  // Another root signature leaves no root argument set before it.
  void SetRootSignature(RootSignature* signature) {
    // Setting the same signature again keeps every table and constant already set.
    if (root != signature) {
      std::fill(std::begin(tables), std::end(tables), 0);
      std::fill(std::begin(constants), std::end(constants), 0);
    }
    root = signature;
  }

  // Each heap slot that the set tables reach over the ranges the root signature declares.
  template <typename Visit>
  void ForEachReachedSlot(Visit visit) const {
    // Nothing is reached without both a root signature and a heap.
    if (root == nullptr || heap == nullptr) return;
    const uint64_t slots = heap->GetDesc().NumDescriptors;
    for (size_t i = 0; i < root->parameters.size() && i < kRootParameters; i++) {
      const RootParameter& p = root->parameters[i];
      // An unset table, or a handle GpuSlot places outside the heap (a negative slot), reaches no
      // slot and is skipped.
      const int start = tables[i] != 0 ? heap->GpuSlot(tables[i]) : -1;
      if (p.type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE || start < 0) continue;
      // The running position handed to RangeStart, restarting at 0 for each table, so each range's
      // offset within the table is found in declaration order.
      uint64_t next = 0;
      for (const D3D12_DESCRIPTOR_RANGE& range : p.ranges) {
        const uint64_t first = static_cast<uint64_t>(start) + RangeStart(range, &next);
        // Clamped to the heap's size: with a 10-slot heap, a table starting at slot 8 and a
        // 4-descriptor range visits only slots 8 and 9.
        const uint64_t end = std::min<uint64_t>(slots, first + range.NumDescriptors);
        for (uint64_t slot = first; slot < end; slot++) visit(static_cast<int>(slot));
      }
    }
  }

  // The address of each constant buffer set for a constant-buffer parameter of the root
  // signature: what a dispatch now reads its constant blocks from.
  template <typename Visit>
  void ForEachBoundConstantBuffer(Visit visit) const {
    // Only CBV parameters with a nonzero address are visited; descriptor tables are left to
    // ForEachReachedSlot.
    if (root == nullptr) return;
    for (size_t i = 0; i < root->parameters.size() && i < kRootParameters; i++) {
      if (root->parameters[i].type == D3D12_ROOT_PARAMETER_TYPE_CBV && constants[i] != 0) visit(constants[i]);
    }
  }
};

// The state of one list's replay.
struct Replay : RootArguments {
  // Starts with no pipeline, root signature or heap; nothing carries over from an earlier list
  // except the resources' own states.
  explicit Replay(Device* d) : device(d) {}
  Device* device;
  PipelineState* pipeline = nullptr;
  std::set<Resource*> written;  // by a dispatch, with no barrier on it since
  // The message of the first broken rule; Run writes it to the validation log once the replay
  // stops.
  std::string problem;

  // Returns false so a check can end with return Fail(...) and the result serves as the replay's
  // ok flag.
  bool Fail(const std::string& why) {
    problem = why;
    return false;
  }
  bool Barrier(const D3D12_RESOURCE_BARRIER& b);
  bool Copy(const Command& c);
  bool Dispatch(const Command& c);
  // The heap slot that register (class, reg) reads through the root signature, or -1.
  int SlotOf(char registerClass, UINT reg, std::string* why);
};

// A UAV barrier ends write hazards (for every buffer when it names none); a transition checks the
// stated before-state against the tracked one and moves the buffer to the after-state.
bool Replay::Barrier(const D3D12_RESOURCE_BARRIER& b) {
  if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV) {
    auto* r = static_cast<Resource*>(b.UAV.pResource);
    if (r == nullptr) {
      written.clear();
      LogCommand("uav-barrier all");
    } else {
      written.erase(r);
      LogCommand("uav-barrier " + r->Name());
    }
    return true;
  }
  // Only transition and UAV barriers are understood; any other type stops the replay.
  if (b.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) return Fail("barrier of an unsupported type");
  auto* r = static_cast<Resource*>(b.Transition.pResource);
  if (r == nullptr) return Fail("transition without a resource");
  const std::string what = "transition of '" + r->Name() + "' " + StateName(b.Transition.StateBefore) +
                           " -> " + StateName(b.Transition.StateAfter);
  // Only buffers in the default heap change state; a transition of an upload or readback buffer is
  // a violation.
  if (r->heap() != D3D12_HEAP_TYPE_DEFAULT) {
    return Fail(what + ": upload and readback buffers keep their one state");
  }
  // Subresource 0 and ALL_SUBRESOURCES both name the buffer's only subresource; any other index
  // fails.
  if (b.Transition.Subresource != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES && b.Transition.Subresource != 0) {
    return Fail(what + ": a buffer has one subresource");
  }
  // A transition must change something: COPY_DEST to COPY_DEST fails.
  if (b.Transition.StateBefore == b.Transition.StateAfter) return Fail(what + ": no change of state");
  if (!IsValidState(b.Transition.StateAfter)) return Fail(what + ": a write state combines with no other");
  // The before-state must equal the state the resource holds now, which earlier lists on any queue
  // may have left there.
  if (r->state() != b.Transition.StateBefore) {
    return Fail(what + ": the resource is in " + StateName(r->state()));
  }
  // A transition also ends the write hazard on that buffer, as a UAV barrier would.
  r->set_state(b.Transition.StateAfter);
  written.erase(r);
  LogCommand("transition " + r->Name() + " " + StateName(b.Transition.StateBefore) + " -> " +
             StateName(b.Transition.StateAfter));
  return true;
}

// Checks the source holds the copy-source bit, the destination is exactly COPY_DEST, the two
// differ, both ranges fit and the source has no pending dispatch write, then moves the bytes.
bool Replay::Copy(const Command& c) {
  const std::string what = "copy " + Place(c.src, c.srcOffset) + " -> " + Place(c.dst, c.dstOffset) +
                           " (" + std::to_string(c.bytes) + " bytes)";
  // Any read state that holds the copy source's (GENERIC_READ, where upload buffers stay).
  if ((c.src->state() & D3D12_RESOURCE_STATE_COPY_SOURCE) == 0) {
    return Fail(what + ": the source is in " + StateName(c.src->state()));
  }
  if (c.dst->state() != D3D12_RESOURCE_STATE_COPY_DEST) {
    return Fail(what + ": the destination is in " + StateName(c.dst->state()));
  }
  if (c.dst == c.src) return Fail(what + ": source and destination are one buffer");
  // Each offset is checked against the size before it is subtracted, so no sum can wrap: a
  // 256-byte source, offset 200 and 100 bytes gives 100 > 56, which fails.
  if (c.srcOffset > c.src->bytes() || c.bytes > c.src->bytes() - c.srcOffset ||
      c.dstOffset > c.dst->bytes() || c.bytes > c.dst->bytes() - c.dstOffset) {
    return Fail(what + ": outside a buffer");
  }
  if (written.count(c.src) != 0) return Fail(what + ": the source was written without a barrier");
  // The copy runs on the buffers' storage when the queue replays it, not when it is recorded.
  std::memcpy(c.dst->storage() + c.dstOffset, c.src->storage() + c.srcOffset, c.bytes);
  LogCommand(what);
  return true;
}

// Searches the descriptor tables in parameter order and returns on the first range that covers the
// register; a match whose table is unset or out of range ends the search with an error rather than
// trying later tables.
int Replay::SlotOf(char registerClass, UINT reg, std::string* why) {
  // 't' registers look in SRV ranges; every other class passed here looks in UAV ranges.
  const D3D12_DESCRIPTOR_RANGE_TYPE wanted =
      registerClass == 't' ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV : D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
  for (size_t i = 0; i < root->parameters.size(); i++) {
    const RootParameter& p = root->parameters[i];
    if (p.type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) continue;
    uint64_t next = 0;
    for (const D3D12_DESCRIPTOR_RANGE& range : p.ranges) {
      const uint64_t offset = RangeStart(range, &next);
      // Only register space 0 counts; a range with base 2 and 3 descriptors covers registers 2, 3
      // and 4.
      if (range.RangeType != wanted || range.RegisterSpace != 0 || reg < range.BaseShaderRegister ||
          reg >= static_cast<uint64_t>(range.BaseShaderRegister) + range.NumDescriptors) {
        continue;
      }
      if (i >= kRootParameters || tables[i] == 0) {
        *why = "root table " + std::to_string(i) + " is not set";
        return -1;
      }
      const int start = heap->GpuSlot(tables[i]);
      if (start < 0) {
        *why = "root table " + std::to_string(i) + " is outside the bound shader-visible heap";
        return -1;
      }
      // Table start plus the range's offset plus the register's place in the range: start 4,
      // offset 1, register 3 of a range based at 2 gives slot 6.
      const uint64_t slot = static_cast<uint64_t>(start) + offset + (reg - range.BaseShaderRegister);
      if (slot >= heap->GetDesc().NumDescriptors) {
        *why = "root table " + std::to_string(i) + " runs past the heap";
        return -1;
      }
      return static_cast<int>(slot);
    }
  }
  *why = "the root signature has no table with that register";
  return -1;
}

// Checks the pipeline, group counts, root signature and heap, then resolves every register the
// pipeline's entry point declares, checks the view or block behind it, and only when all pass runs
// the groups.
bool Replay::Dispatch(const Command& c) {
  if (pipeline == nullptr) return Fail("dispatch without a pipeline state");
  const char* entry = ShaderEntryName(pipeline->entry);
  const std::string what = std::string("dispatch ") + entry;
  for (UINT g : c.groups) {
    if (g > kMaxGroups) return Fail(what + ": more than 65535 groups along one dimension");
  }
  if (root == nullptr) return Fail(what + ": no compute root signature");
  // The pipeline's root signature must be the very object bound on the list; an identical layout
  // in another object fails.
  if (pipeline->rootSignature.get() != root) {
    return Fail(what + ": the pipeline was made with another root signature");
  }
  if (heap == nullptr) return Fail(what + ": no descriptor heap");

  ShaderBindings bindings;
  std::vector<Resource*> writes;
  std::ostringstream line;
  line << "dispatch " << entry << " " << c.groups[0] << "x" << c.groups[1] << "x" << c.groups[2];
  const ShaderEntryPoint& shader = ShaderEntry(pipeline->entry);
  for (const ShaderRegister* v = shader.registers; v != shader.registers + shader.registerCount;
       v++) {
    const std::string reg = std::string(1, v->registerClass) + std::to_string(v->reg);
    const std::string at = what + ", " + reg + " " + v->name;
    // A 'b' register is read straight from a root CBV parameter with that shader register; if
    // several match, the last one's address is used.
    if (v->registerClass == 'b') {
      UINT64 address = 0;
      for (size_t i = 0; i < root->parameters.size() && i < kRootParameters; i++) {
        if (root->parameters[i].type == D3D12_ROOT_PARAMETER_TYPE_CBV &&
            root->parameters[i].shaderRegister == v->reg) {
          address = constants[i];
        }
      }
      if (address == 0) return Fail(at + ": no constant-buffer view bound");
      if (address % kConstantAlignment != 0) return Fail(at + ": address not 256-byte aligned");
      UINT64 offset = 0;
      Resource* r = ResourceAt(address, &offset);
      // The constant block must fit in the buffer from the looked-up offset: a 256-byte block at
      // offset 256 of a 512-byte buffer passes, at offset 512 it fails.
      if (r == nullptr || r->bytes() - offset < v->bytes) {
        return Fail(at + ": the block is not inside a buffer");
      }
      // The block is read in place from the buffer's storage.
      bindings.constants[v->reg] = r->storage() + offset;
      continue;
    }
    std::string why;
    const int slot = SlotOf(v->registerClass, v->reg, &why);
    if (slot < 0) return Fail(at + ": " + why);
    // The descriptor is copied out of the slot, so the checks below look at what the slot holds at
    // run time.
    const Descriptor d = heap->Read(slot);
    const bool srv = v->registerClass == 't';
    if (d.kind != (srv ? Descriptor::kSrv : Descriptor::kUav)) {
      return Fail(at + ": slot " + std::to_string(slot) + " holds no " + (srv ? "SRV" : "UAV"));
    }
    // The descriptor keeps the resource together with a serial, and StillAlive checks the pair, so
    // a view of a released buffer fails even if the slot was never rewritten.
    if (!StillAlive(d.resource, d.serial)) return Fail(at + ": the view's buffer was released");
    Resource* r = d.resource;
    const bool buffer = srv ? d.srv.ViewDimension == D3D12_SRV_DIMENSION_BUFFER
                            : d.uav.ViewDimension == D3D12_UAV_DIMENSION_BUFFER;
    const bool raw = srv ? (d.srv.Buffer.Flags & D3D12_BUFFER_SRV_FLAG_RAW) != 0
                         : (d.uav.Buffer.Flags & D3D12_BUFFER_UAV_FLAG_RAW) != 0;
    const DXGI_FORMAT format = srv ? d.srv.Format : d.uav.Format;
    const UINT stride = srv ? d.srv.Buffer.StructureByteStride : d.uav.Buffer.StructureByteStride;
    const UINT64 first = srv ? d.srv.Buffer.FirstElement : d.uav.Buffer.FirstElement;
    const UINT64 count = srv ? d.srv.Buffer.NumElements : d.uav.Buffer.NumElements;
    if (!buffer) return Fail(at + ": not a buffer view");
    if (srv && d.srv.Shader4ComponentMapping != D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING) {
      return Fail(at + ": not the default component mapping");
    }
    // A raw view needs the RAW flag, R32_TYPELESS and no stride; a structured view needs no RAW
    // flag, UNKNOWN format and a stride equal to the shader's element size.
    if (v->raw) {
      if (!raw || format != DXGI_FORMAT_R32_TYPELESS || stride != 0) {
        return Fail(at + ": the shader reads a raw view");
      }
    } else if (raw || format != DXGI_FORMAT_UNKNOWN || stride != v->bytes) {
      return Fail(at + ": the shader reads a structured view of " + std::to_string(v->bytes) +
                  "-byte elements");
    }
    // Raw views count 4-byte words; structured views count the shader's elements.
    const UINT64 element = v->raw ? 4 : v->bytes;
    // Checked by division so nothing wraps: a 1024-byte buffer of 16-byte elements has 64, so
    // first 60 with count 8 fails (8 > 4), and an empty view also fails.
    if (count == 0 || first > r->bytes() / element || count > r->bytes() / element - first) {
      return Fail(at + ": the view runs outside '" + r->Name() + "'");
    }
    // A UAV is allowed only on a buffer created with the unordered-access flag.
    if (!srv && (r->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) == 0) {
      return Fail(at + ": '" + r->Name() + "' does not allow unordered access");
    }
    // A view read by a compute shader needs the non-pixel shader-resource state, alone or
    // among other read states (GENERIC_READ, where upload buffers stay, holds it); a
    // written one needs unordered access.
    const D3D12_RESOURCE_STATES needed =
        srv ? D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE : D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    // SRVs accept any state that includes the non-pixel shader-resource bit; UAVs need the
    // unordered-access state alone.
    if (srv ? (r->state() & needed) == 0 : r->state() != needed) {
      return Fail(at + ": '" + r->Name() + "' is in " + StateName(r->state()) + ", not " +
                  StateName(needed));
    }
    // Both reading and writing a buffer that an earlier dispatch wrote fail until a UAV barrier or
    // transition covers it.
    if (written.count(r) != 0) {
      return Fail(at + ": '" + r->Name() +
                  "' was written by an earlier dispatch with no barrier between");
    }
    BoundView bound;
    // The view starts first elements into the buffer: first 3 of 16-byte elements begins at byte
    // 48.
    bound.data = r->storage() + first * element;
    bound.elements = count;
    (srv ? bindings.srv : bindings.uav)[v->reg] = bound;
    // Writes are marked only after the shader runs, so a buffer both read and written in one
    // dispatch is not flagged against itself.
    if (v->writes) writes.push_back(r);
    line << " " << reg << "=" << r->Name() << (v->raw ? "[raw " : "[s") << element << "x" << count << "]";
  }
  // Every dispatch needs a constant block at register b0, whether or not the loop above bound one.
  if (bindings.constants[0] == nullptr) return Fail(what + ": no constants");
  RunShaderGroups(pipeline->entry, bindings, c.groups[0], c.groups[1], c.groups[2]);
  // These buffers now block later copies and dispatches from them until a barrier on each.
  for (Resource* r : writes) written.insert(r);
  LogCommand(line.str());
  return true;
}

}  // namespace

// ---- command lists -----------------------------------------------------------------------

CommandList::CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator)
    : Child(device), type_(type), allocator_(allocator), allocatorKept_(static_cast<Tracked*>(allocator)) {
  // openLists counts the lists recording on an allocator; a new list starts open and holds one
  // count.
  allocator->openLists.fetch_add(1);
}

CommandList::~CommandList() {
  // Only a list still open holds a count to give back.
  if (open_ && allocator_ != nullptr) allocator_->openLists.fetch_sub(1);
}

// Recording never refuses: a command on a closed list carries a problem that stops the replay when
// the list runs, and the referenced objects are kept until the list is reset.
void CommandList::Record(Command c, IUnknown* a, IUnknown* b) {
  if (!open_) c.problem = "a command recorded on a closed list";
  if (a != nullptr) keep_.emplace_back(a);
  if (b != nullptr) keep_.emplace_back(b);
  commands_.push_back(std::move(c));
}

HRESULT CommandList::Close() {
  // The knob is checked first, so an injected failure leaves the list open and its allocator count
  // held.
  const HRESULT knob = KnobResult(Call::CloseList);
  if (FAILED(knob)) return knob;
  if (!open_) return E_FAIL;
  open_ = false;
  allocator_->openLists.fetch_sub(1);
  return S_OK;
}

HRESULT CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) {
  const HRESULT knob = KnobResult(Call::ResetList);
  if (FAILED(knob)) return knob;
  // A reset needs a closed list, an allocator of the same type and device, and no other list open
  // on that allocator.
  if (open_) return E_FAIL;  // a list still recording can't be reset
  auto* a = dynamic_cast<CommandAllocator*>(allocator);
  if (a == nullptr || a->type != type_ || a->device() != device()) return E_INVALIDARG;
  if (a->openLists.load() > 0) return E_INVALIDARG;
  allocator_ = a;
  // The allocator is kept referenced so submissions can count pending lists on it.
  allocatorKept_ = Kept(static_cast<Tracked*>(a));
  a->openLists.fetch_add(1);
  open_ = true;
  // Dropping these does not affect earlier submissions, since Submit copied the commands and
  // references into each one.
  commands_.clear();
  keep_.clear();
  // The initial pipeline is recorded as the list's first command.
  if (initialState != nullptr) SetPipelineState(initialState);
  return S_OK;
}

void CommandList::Dispatch(UINT x, UINT y, UINT z) {
  Command c{Command::kDispatch};
  c.groups[0] = x;
  c.groups[1] = y;
  c.groups[2] = z;
  Record(std::move(c));
}

void CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                   UINT64 srcOffset, UINT64 bytes) {
  Command c{Command::kCopy};
  // A null or foreign buffer is not refused here; the problem stops the replay later.
  c.dst = dynamic_cast<Resource*>(dst);
  c.src = dynamic_cast<Resource*>(src);
  c.dstOffset = dstOffset;
  c.srcOffset = srcOffset;
  c.bytes = bytes;
  if (c.dst == nullptr || c.src == nullptr) c.problem = "a copy without both buffers";
  // The pointers are taken before c is moved into Record.
  Resource* d = c.dst;
  Resource* s = c.src;
  Record(std::move(c), d, s);
}

void CommandList::SetPipelineState(ID3D12PipelineState* state) {
  Command c{Command::kPipeline};
  c.pipeline = dynamic_cast<PipelineState*>(state);
  if (c.pipeline == nullptr) c.problem = "SetPipelineState without a pipeline state";
  PipelineState* p = c.pipeline;
  Record(std::move(c), p);
}

void CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
  for (UINT i = 0; i < count; i++) {
    Command c{Command::kBarrier};
    c.barrier = barriers[i];
    Resource* r = nullptr;
    if (c.barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
      r = dynamic_cast<Resource*>(c.barrier.Transition.pResource);
      c.barrier.Transition.pResource = r;
    } else if (c.barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV) {
      r = dynamic_cast<Resource*>(c.barrier.UAV.pResource);
      c.barrier.UAV.pResource = r;
    }
    Record(std::move(c), r);
  }
}

void CommandList::SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) {
  Command c{Command::kHeaps};
  // Exactly one heap is accepted; zero or two record a problem.
  c.heap = count == 1 ? dynamic_cast<DescriptorHeap*>(heaps[0]) : nullptr;
  if (c.heap == nullptr) c.problem = "SetDescriptorHeaps takes one CBV/SRV/UAV heap here";
  DescriptorHeap* h = c.heap;
  Record(std::move(c), h);
}

void CommandList::SetComputeRootSignature(ID3D12RootSignature* rootSignature) {
  Command c{Command::kRootSignature};
  c.rootSignature = dynamic_cast<RootSignature*>(rootSignature);
  if (c.rootSignature == nullptr) c.problem = "SetComputeRootSignature without a root signature";
  RootSignature* r = c.rootSignature;
  Record(std::move(c), r);
}

// Only the handle is stored; it is resolved against the heap bound at run time.
void CommandList::SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  Command c{Command::kTable};
  c.index = index;
  c.value = base.ptr;
  Record(std::move(c));
}

// The address is stored as given; whether it lands in a buffer is decided when the list runs.
void CommandList::SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  Command c{Command::kConstantBuffer};
  c.index = index;
  c.value = address;
  Record(std::move(c));
}

// Copies the commands and references, then walks the commands with a RootArguments of its own to
// find, at each dispatch, every buffer and heap slot the list will reach when it runs.
std::shared_ptr<Submission> CommandList::Submit() {
  auto s = std::make_shared<Submission>();
  s->commands = commands_;
  s->keep = keep_;
  s->allocator = allocatorKept_;
  // Each use counted once. Buffers found by address or through a view are kept with the
  // lookup, since the list holds no reference on them.
  std::set<Tracked*> seen;
  auto use = [&](Kept k) {
    // The set dedupes by object, so a buffer named by several commands counts once.
    if (k.get() != nullptr && seen.insert(k.get()).second) s->uses.push_back(std::move(k));
  };
  for (const Kept& k : keep_) use(k);
  use(allocatorKept_);
  // A dispatch reaches the constant buffers and the views of the tables set then, over
  // the ranges the root signature declares, as they stand now (the list reads them when
  // it runs); a view that sits in the heap and nothing binds is not the list's, nor is a
  // constant buffer that a later root signature drops before any dispatch.
  RootArguments bound;
  std::set<std::pair<DescriptorHeap*, int>> reached;
  for (const Command& c : commands_) {
    switch (c.kind) {
      case Command::kConstantBuffer:
        // Indexes past the argument slots are ignored here; Run fails them.
        if (c.index < kRootParameters) bound.constants[c.index] = c.value;
        break;
      case Command::kRootSignature:
        bound.SetRootSignature(c.rootSignature);
        break;
      case Command::kHeaps:
        bound.heap = c.heap;
        break;
      case Command::kTable:
        if (c.index < kRootParameters) bound.tables[c.index] = c.value;
        break;
      case Command::kDispatch:
        // Constant-buffer addresses are looked up to find and keep their buffers.
        bound.ForEachBoundConstantBuffer([&](UINT64 address) { use(KeepResourceAt(address)); });
        bound.ForEachReachedSlot([&](int slot) {
          // Each heap slot is listed once per submission so its reach count moves by one.
          if (reached.insert({bound.heap, slot}).second) s->reached.emplace_back(bound.heap, slot);
          const Descriptor d = bound.heap->Read(slot);
          if (d.kind == Descriptor::kEmpty) return;
          Kept k = KeepIfAlive(d.resource, d.serial);
          // Only the first released view is described; later ones are still counted in uses if
          // kept.
          if (k.get() == nullptr && s->releasedView.empty()) {
            s->releasedView = "a dispatch reaches slot " + std::to_string(slot) +
                              " of a descriptor heap, a view of a buffer released by the application";
          }
          use(std::move(k));
        });
        break;
      default:
        break;
    }
  }
  return s;
}

// ---- queues ------------------------------------------------------------------------------

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : Child(device), desc_(desc) {
  // The worker runs from construction until the destructor stops it.
  worker_ = std::thread([this] { Work(); });
}

CommandQueue::~CommandQueue() {
  {
    // stopping_ is set under the queue's mutex, which the worker also reads under the gate.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Wakes a worker waiting at a held gate so it can drop its operation and see the queue stopping.
  GlobalState().gateChanged.notify_all();
  worker_.join();
}

// Every list is checked before any is submitted, so one bad list stops the whole batch.
void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  for (UINT i = 0; i < count; i++) {
    auto* list = dynamic_cast<CommandList*>(lists[i]);
    if (list == nullptr || list->device() != device()) {
      device()->Violation("ExecuteCommandLists: a list of another device");
      return;
    }
    if (list->open()) {
      device()->Violation("ExecuteCommandLists: the list was not closed");
      return;
    }
    if (list->GetType() != desc_.Type) {
      device()->Violation("ExecuteCommandLists: the list's type differs from the queue's");
      return;
    }
  }
  for (UINT i = 0; i < count; i++) {
    Operation op;
    // Every list here passed the checks in the first loop.
    op.list = static_cast<CommandList*>(lists[i])->Submit();
    // Pending lists and uses are counted before the released check below, so a release racing this
    // call sees them.
    static_cast<CommandAllocator*>(op.list->allocator.get())->pendingLists.fetch_add(1);
    for (const Kept& k : op.list->uses) k.get()->pendingUses.fetch_add(1);
    for (const auto& at : op.list->reached) at.first->Reach(at.second, 1);
    // Looked for once the uses are counted: a release on another thread meanwhile either
    // sees its object used (and is an entry there) or is seen here.
    std::string released = op.list->releasedView;
    for (const Kept& k : op.list->uses) {
      if (!k.get()->released()) continue;
      released = "the list uses " + k.get()->What() + ", released by the application";
      break;
    }
    // A released object is reported, and the list is still queued.
    if (!released.empty()) device()->Violation("ExecuteCommandLists: " + released);
    Enqueue(std::move(op));
  }
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
  const HRESULT knob = KnobResult(Call::Signal);
  if (FAILED(knob)) return knob;
  // A removed device refuses the signal and queues nothing.
  if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* f = dynamic_cast<Fence*>(fence);
  if (f == nullptr) return E_INVALIDARG;
  Operation op;
  op.fence = Ref<Fence>(f);
  op.value = value;
  Enqueue(std::move(op));
  return S_OK;
}

void CommandQueue::Enqueue(Operation op) {
  // The global count feeds PendingOperations; the queue's own pendingUses counts it as used until
  // the worker finishes the operation.
  GlobalState().pending.fetch_add(1);
  pendingUses.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    operations_.push_back(std::move(op));
  }
  changed_.notify_all();
}

void CommandQueue::Work() {
  State& g = GlobalState();
  for (;;) {
    Operation op;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Wakes for new work or for stopping.
      changed_.wait(lock, [&] { return stopping_ || !operations_.empty(); });
      // Returns only when stopping with nothing queued; queued operations are still taken first.
      if (operations_.empty()) return;
    }
    bool dropped = false;
    {
      // The gate; a queue being destroyed drops what it still holds.
      std::unique_lock<std::mutex> gate(g.gateMutex);
      // The gate's mutex is held while the queue's is taken here, so no code may take them in the
      // other order.
      g.gateChanged.wait(gate, [&] {
        if (!g.gateHeld || g.gatePermits > 0) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
      });
      // Each operation through a held gate uses one permit; with none, the wake came from stopping
      // and the operation is dropped.
      if (g.gateHeld) {
        if (g.gatePermits > 0) {
          g.gatePermits--;
        } else {
          dropped = true;
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The operation is removed only after the gate, so it counts as pending while the worker
      // waits.
      op = std::move(operations_.front());
      operations_.pop_front();
    }
    if (op.list) {
      if (!dropped) {
        // A removal scheduled for the next submission is taken once, by whichever queue of the
        // device reaches a list first, and that list does not run.
        if (device()->TakeScheduled(Removal::kDuringNextSubmission)) {
          device()->Remove(DXGI_ERROR_DEVICE_REMOVED);
        }
        if (!device()->removed()) Run(*op.list);
      }
      // The counts taken at submission are given back whether the list ran, was skipped or was
      // dropped.
      for (const Kept& k : op.list->uses) k.get()->pendingUses.fetch_sub(1);
      for (const auto& at : op.list->reached) at.first->Reach(at.second, -1);
      static_cast<CommandAllocator*>(op.list->allocator.get())->pendingLists.fetch_sub(1);
      pendingUses.fetch_sub(1);
    } else if (op.fence && !dropped && !device()->removed()) {
      // The queue is done with this signal before its value shows: whoever sees the value
      // reached may release the queue.
      pendingUses.fetch_sub(1);
      // A removal due right after the fence is marked before the value shows, so that
      // whoever sees the value reached also sees the device gone.
      const bool removing = device()->TakeScheduled(Removal::kAfterFenceReached);
      if (removing) device()->MarkRemoved(DXGI_ERROR_DEVICE_REMOVED);
      op.fence->Complete(op.value);
      if (removing) device()->Remove(DXGI_ERROR_DEVICE_REMOVED);
    } else {
      pendingUses.fetch_sub(1);
    }
    // Dropping the operation here releases its references on the worker thread, before it stops
    // counting as pending.
    op = Operation();  // the references the operation held go here, on the worker
    g.pending.fetch_sub(1);
  }
}

// Replays commands in order and stops at the first command with a recorded problem or the first
// check that fails, logging that one reason as a violation; commands before it keep their effects.
void CommandQueue::Run(Submission& s) {
  Replay replay(device());
  std::set<Resource*> touched;
  bool ok = true;
  for (const Command& c : s.commands) {
    if (!c.problem.empty()) {
      replay.problem = c.problem;
      ok = false;
      break;
    }
    switch (c.kind) {
      case Command::kBarrier:
        ok = replay.Barrier(c.barrier);
        if (c.barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
          touched.insert(static_cast<Resource*>(c.barrier.Transition.pResource));
        }
        break;
      case Command::kCopy:
        ok = replay.Copy(c);
        break;
      case Command::kPipeline:
        replay.pipeline = c.pipeline;
        // Reached only without a recorded problem, so the pipeline is known to be set.
        LogCommand(std::string("pipeline ") + ShaderEntryName(c.pipeline->entry));
        break;
      case Command::kRootSignature:
        replay.SetRootSignature(c.rootSignature);
        LogCommand("root-signature");
        break;
      case Command::kHeaps:
        replay.heap = c.heap;
        // The heap is bound even when the check fails, though the replay stops there.
        if ((c.heap->GetDesc().Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) == 0) {
          ok = replay.Fail("SetDescriptorHeaps: the heap is not shader-visible");
        }
        LogCommand("descriptor-heap");
        break;
      case Command::kTable:
        if (c.index >= kRootParameters) {
          ok = replay.Fail("SetComputeRootDescriptorTable: no such root parameter");
          break;
        }
        replay.tables[c.index] = c.value;
        // GpuSlot is negative for a handle outside the heap or when no heap is bound, which the
        // log shows as outside the heap.
        if (replay.heap != nullptr && replay.heap->GpuSlot(c.value) >= 0) {
          LogCommand("root-table " + std::to_string(c.index) + " slot " +
                     std::to_string(replay.heap->GpuSlot(c.value)));
        } else {
          LogCommand("root-table " + std::to_string(c.index) + " outside the heap");
        }
        break;
      case Command::kConstantBuffer: {
        if (c.index >= kRootParameters) {
          ok = replay.Fail("SetComputeRootConstantBufferView: no such root parameter");
          break;
        }
        replay.constants[c.index] = c.value;
        UINT64 offset = 0;
        // The address is looked up only for the log line; Dispatch checks the block itself.
        Resource* r = ResourceAt(c.value, &offset);
        LogCommand("root-cbv " + std::to_string(c.index) + " " +
                   (r != nullptr ? Place(r, offset) : std::string("unknown address")));
        break;
      }
      case Command::kDispatch:
        ok = replay.Dispatch(c);
        break;
    }
    if (!ok) break;
  }
  // Violation also removes the device, as the header's log comment says.
  if (!ok) device()->Violation(replay.problem);
  // Buffers decay to COMMON when the submission completes.
  for (Resource* r : touched) r->Decay();
}

}  // namespace tapeloom_d3d12
