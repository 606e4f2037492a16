// The Direct3D 12 stand-in for the length of a test: a clean stand-in (no adapters, no
// knobs, empty logs), a device on an installed adapter with a queue of its own, buffers
// made and labelled for the command log, and one-shader runs that bind a shader exactly as
// the renderer does. Everything is released on destruction, and the stand-in is reset.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "D3D12StandInControl.h"
#include "DX12Pipelines.h"
#include "support/BoundedWait.h"
#include "TapeloomDXShaderTable.h"

namespace d3d = tapeloom_d3d12;

// A clean stand-in with the given adapters; reset again at the end.
class D3D12StandInScope {
 public:
  explicit D3D12StandInScope(const std::vector<d3d::AdapterConfig>& adapters = {d3d::AdapterConfig()}) {
    d3d::Reset();
    d3d::InstallAdapters(adapters);
  }
  ~D3D12StandInScope() { d3d::Reset(); }
  D3D12StandInScope(const D3D12StandInScope&) = delete;
  D3D12StandInScope& operator=(const D3D12StandInScope&) = delete;
};

// One view of the shader table.
struct DXView {
  const char* name;
  char registerClass;
  UINT reg;
  bool raw;
  UINT bytes;
};
#define TL_HARNESS_VIEW(name, cls, reg, raw, bytes) {#name, (#cls)[0], reg, raw != 0, bytes},
inline const std::vector<DXView>& DXViews() {
  static const std::vector<DXView> views = {TAPELOOM_DX_VIEWS(TL_HARNESS_VIEW)};
  return views;
}
#undef TL_HARNESS_VIEW

inline const DXView& DXViewNamed(const std::string& name) {
  for (const DXView& v : DXViews()) {
    if (name == v.name) return v;
  }
  static const DXView none{"", 't', 0, false, 4};
  return none;
}

// The heap slot of a view as the renderer lays them out: t0-t4 in 0-4, u0-u4 in 5-9.
inline int DXSlotOf(const DXView& v) { return v.registerClass == 't' ? static_cast<int>(v.reg) : 5 + static_cast<int>(v.reg); }

// Writes the descriptor of view `v` over `resource` into `slot` of a heap.
inline void WriteDXView(ID3D12Device* device, ID3D12DescriptorHeap* heap, int slot, const DXView& v,
                        ID3D12Resource* resource, UINT strideOverride = 0) {
  const UINT size = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE at = heap->GetCPUDescriptorHandleForHeapStart();
  at.ptr += static_cast<SIZE_T>(slot) * size;
  const UINT element = v.raw ? 4 : (strideOverride != 0 ? strideOverride : v.bytes);
  const UINT count = static_cast<UINT>(resource->GetDesc().Width / element);
  if (v.registerClass == 't') {
    D3D12_SHADER_RESOURCE_VIEW_DESC d = {};
    d.Format = v.raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
    d.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    d.Buffer.NumElements = count;
    d.Buffer.StructureByteStride = v.raw ? 0 : element;
    d.Buffer.Flags = v.raw ? D3D12_BUFFER_SRV_FLAG_RAW : D3D12_BUFFER_SRV_FLAG_NONE;
    device->CreateShaderResourceView(resource, &d, at);
  } else {
    D3D12_UNORDERED_ACCESS_VIEW_DESC d = {};
    d.Format = v.raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
    d.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    d.Buffer.NumElements = count;
    d.Buffer.StructureByteStride = v.raw ? 0 : element;
    d.Buffer.Flags = v.raw ? D3D12_BUFFER_UAV_FLAG_RAW : D3D12_BUFFER_UAV_FLAG_NONE;
    device->CreateUnorderedAccessView(resource, nullptr, &d, at);
  }
}

inline D3D12_RESOURCE_BARRIER DXTransition(ID3D12Resource* r, D3D12_RESOURCE_STATES before,
                                           D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = r;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = after;
  return b;
}

// A device of the first installed adapter with a queue, an allocator, a list and a fence.
class D3D12Device {
 public:
  explicit D3D12Device(D3D12_COMMAND_LIST_TYPE type = D3D12_COMMAND_LIST_TYPE_DIRECT) {
    device_ = CreateHighPerformanceDevice();
    if (!device_) return;
    D3D12_COMMAND_QUEUE_DESC desc = {};
    desc.Type = type;
    device_->CreateCommandQueue(&desc, IID_PPV_ARGS(queue_.Put()));
    device_->CreateCommandAllocator(type, IID_PPV_ARGS(allocator_.Put()));
    device_->CreateCommandList(0, type, allocator_.Get(), nullptr, IID_PPV_ARGS(list_.Put()));
    if (list_) list_->Close();
    device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence_.Put()));
  }
  bool ok() const { return queue_ && list_ && fence_; }
  ID3D12Device* device() const { return device_.Get(); }
  ID3D12CommandQueue* queue() const { return queue_.Get(); }
  ID3D12GraphicsCommandList* list() const { return list_.Get(); }
  ID3D12CommandAllocator* allocator() const { return allocator_.Get(); }
  ID3D12Fence* fence() const { return fence_.Get(); }

  TapeloomComRef<ID3D12Resource> Buffer(uint64_t bytes, D3D12_HEAP_TYPE heap, const std::string& label) {
    TapeloomComRef<ID3D12Resource> r = CreateCommittedBuffer(device_.Get(), bytes, heap);
    if (r) d3d::Label(r.Get(), label);
    return r;
  }
  // A shader-visible CBV/SRV/UAV heap of `slots` descriptors.
  TapeloomComRef<ID3D12DescriptorHeap> ShaderVisibleHeap(UINT slots) {
    TapeloomComRef<ID3D12DescriptorHeap> heap;
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
    desc.NumDescriptors = slots;
    desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    device_->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.Put()));
    return heap;
  }
  // An upload buffer holding `bytes`.
  TapeloomComRef<ID3D12Resource> Upload(const void* data, size_t bytes, const std::string& label) {
    TapeloomComRef<ID3D12Resource> r = Buffer(bytes, D3D12_HEAP_TYPE_UPLOAD, label);
    void* p = nullptr;
    if (r && SUCCEEDED(r->Map(0, nullptr, &p))) {
      std::memcpy(p, data, bytes);
      r->Unmap(0, nullptr);
    }
    return r;
  }
  static std::vector<uint8_t> Read(ID3D12Resource* r) {
    std::vector<uint8_t> out(static_cast<size_t>(r->GetDesc().Width));
    void* p = nullptr;
    if (SUCCEEDED(r->Map(0, nullptr, &p))) {
      std::memcpy(out.data(), p, out.size());
      r->Unmap(0, nullptr);
    }
    return out;
  }

  // Records one list, submits it, signals and waits for the fence; false when the
  // recording could not be submitted or the device was removed.
  bool Submit(const std::function<void(ID3D12GraphicsCommandList*)>& record) {
    if (FAILED(allocator_->Reset()) || FAILED(list_->Reset(allocator_.Get(), nullptr))) return false;
    record(list_.Get());
    if (FAILED(list_->Close())) return false;
    ID3D12CommandList* lists[] = {list_.Get()};
    queue_->ExecuteCommandLists(1, lists);
    if (FAILED(queue_->Signal(fence_.Get(), ++fenceValue_))) return false;
    fence_->SetEventOnCompletion(fenceValue_, nullptr);
    return SUCCEEDED(device_->GetDeviceRemovedReason());
  }

 private:
  TapeloomComRef<ID3D12Device> device_;
  TapeloomComRef<ID3D12CommandQueue> queue_;
  TapeloomComRef<ID3D12CommandAllocator> allocator_;
  TapeloomComRef<ID3D12GraphicsCommandList> list_;
  TapeloomComRef<ID3D12Fence> fence_;
  UINT64 fenceValue_ = 0;
};

// Ways a one-shader run can break the platform's rules on purpose.
enum class DXRunFault {
  kNone,
  kWrongBeforeState,         // the output's transition claims COPY_DEST
  kInputLeftInCopyDest,      // an input is never made a shader resource
  kUnalignedConstants,       // b0 at the upload block + 4
  kWrongStride,              // the first structured view with 8-byte elements
  kTooManyGroups,            // 65536 groups along x
  kSecondDispatchNoBarrier,  // the shader runs twice with no barrier between
  kNoDescriptorHeap,
  kPipelineWithoutRootSignature,
  kRootArgumentsBeforeRootSignature  // constants and tables set, then the root signature
};

// One run of shader `index` over a width x height frame: every view the shader uses gets a
// default-heap buffer (inputs filled from `inputs` by name, outputs of `outputBytes`), the
// constant blocks sit at 0 and 512 of an upload block, and the written view comes back.
struct DXShaderRun {
  int shader = 0;
  int width = 0;
  int height = 0;
  TapeloomConstants constants{};
  PrFrameConstants pr{};
  std::map<std::string, std::vector<uint8_t>> inputs;
  std::string output;
  size_t outputBytes = 0;

  // The written view's bytes, or empty when the run failed.
  std::vector<uint8_t> Run(D3D12Device& d, DXRunFault fault = DXRunFault::kNone) const {
    std::shared_ptr<Pipelines> pipelines = AcquirePipelines(d.device());
    if (!pipelines) return {};
    TapeloomComRef<ID3D12DescriptorHeap> heap;
    D3D12_DESCRIPTOR_HEAP_DESC hd = {};
    hd.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
    hd.NumDescriptors = 10;
    hd.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    if (FAILED(d.device()->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.Put())))) return {};

    std::vector<uint8_t> block(1024, 0);
    std::memcpy(block.data(), &constants, sizeof constants);
    std::memcpy(block.data() + 512, &pr, sizeof pr);
    TapeloomComRef<ID3D12Resource> upload = d.Upload(block.data(), block.size(), "constants");

    struct Bound {
      const DXView* view;
      TapeloomComRef<ID3D12Resource> buffer;
      TapeloomComRef<ID3D12Resource> source;
    };
    std::vector<Bound> bound;
    bool strideBroken = false;
    for (const auto& in : inputs) {
      Bound b{&DXViewNamed(in.first), d.Buffer(in.second.size(), D3D12_HEAP_TYPE_DEFAULT, in.first),
              d.Upload(in.second.data(), in.second.size(), in.first + "-upload")};
      const UINT stride = fault == DXRunFault::kWrongStride && !b.view->raw && !strideBroken ? 8 : 0;
      strideBroken = strideBroken || stride != 0;
      WriteDXView(d.device(), heap.Get(), DXSlotOf(*b.view), *b.view, b.buffer.Get(), stride);
      bound.push_back(std::move(b));
    }
    // The written view may also be an input (filled first); else it starts empty.
    const bool filled = inputs.count(output) != 0;
    Bound out{&DXViewNamed(output), {}, {}};
    for (Bound& b : bound) {
      if (filled && b.view == out.view) out.buffer = TapeloomComRef<ID3D12Resource>::Retain(b.buffer.Get());
    }
    if (!filled) {
      out.buffer = d.Buffer(outputBytes, D3D12_HEAP_TYPE_DEFAULT, output);
      WriteDXView(d.device(), heap.Get(), DXSlotOf(*out.view), *out.view, out.buffer.Get());
    }
    TapeloomComRef<ID3D12Resource> readback = d.Buffer(outputBytes, D3D12_HEAP_TYPE_READBACK, "readback");

    const bool ok = d.Submit([&](ID3D12GraphicsCommandList* list) {
      for (Bound& b : bound) {
        const D3D12_RESOURCE_STATES use = b.view->registerClass == 't'
                                              ? D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE
                                              : D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
        D3D12_RESOURCE_BARRIER in = DXTransition(b.buffer.Get(), D3D12_RESOURCE_STATE_COMMON,
                                                 D3D12_RESOURCE_STATE_COPY_DEST);
        list->ResourceBarrier(1, &in);
        list->CopyBufferRegion(b.buffer.Get(), 0, b.source.Get(), 0, b.buffer->GetDesc().Width);
        if (fault != DXRunFault::kInputLeftInCopyDest) {
          D3D12_RESOURCE_BARRIER ready = DXTransition(b.buffer.Get(), D3D12_RESOURCE_STATE_COPY_DEST, use);
          list->ResourceBarrier(1, &ready);
        }
      }
      if (!filled) {
        D3D12_RESOURCE_BARRIER o = DXTransition(
            out.buffer.Get(),
            fault == DXRunFault::kWrongBeforeState ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COMMON,
            D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        list->ResourceBarrier(1, &o);
      }
      const bool rootFirst = fault != DXRunFault::kPipelineWithoutRootSignature &&
                             fault != DXRunFault::kRootArgumentsBeforeRootSignature;
      if (rootFirst) list->SetComputeRootSignature(pipelines->rootSignature.Get());
      const D3D12_GPU_VIRTUAL_ADDRESS at = upload->GetGPUVirtualAddress();
      list->SetComputeRootConstantBufferView(0, at + (fault == DXRunFault::kUnalignedConstants ? 4 : 0));
      list->SetComputeRootConstantBufferView(1, at + 512);
      if (fault != DXRunFault::kNoDescriptorHeap) {
        ID3D12DescriptorHeap* heaps[] = {heap.Get()};
        list->SetDescriptorHeaps(1, heaps);
      }
      D3D12_GPU_DESCRIPTOR_HANDLE table = heap->GetGPUDescriptorHandleForHeapStart();
      list->SetComputeRootDescriptorTable(2, table);
      table.ptr += 5ull * d.device()->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
      list->SetComputeRootDescriptorTable(3, table);
      if (fault == DXRunFault::kRootArgumentsBeforeRootSignature) {
        list->SetComputeRootSignature(pipelines->rootSignature.Get());
      }
      list->SetPipelineState(pipelines->pipelineStates[shader].Get());
      const UINT gx = fault == DXRunFault::kTooManyGroups ? 65536 : static_cast<UINT>((width + 15) / 16);
      list->Dispatch(gx, static_cast<UINT>((height + 15) / 16), 1);
      if (fault == DXRunFault::kSecondDispatchNoBarrier) list->Dispatch(gx, static_cast<UINT>((height + 15) / 16), 1);
      D3D12_RESOURCE_BARRIER copy = DXTransition(out.buffer.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                                 D3D12_RESOURCE_STATE_COPY_SOURCE);
      list->ResourceBarrier(1, &copy);
      list->CopyBufferRegion(readback.Get(), 0, out.buffer.Get(), 0, outputBytes);
    });
    if (!ok) return {};
    return D3D12Device::Read(readback.Get());
  }
};
