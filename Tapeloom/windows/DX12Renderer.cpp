// The Direct3D 12 renderer. Nothing here logs; every failure is a false result.
#include "DX12Renderer.h"

#include <cstring>
#include <memory>
#include <vector>

#include "TapeloomColorTables.h"

namespace {

// Longest single wait on the fence event in WaitForFrame; between turns the loop checks the fence
// and device removal again, so a removed device is noticed within about a second.
constexpr DWORD kWaitTurnMs = 1000;
// Five shader-resource views followed by five unordered-access views, all rewritten by
// WriteDescriptors for each frame.
constexpr uint32_t kHeapSlots = 10;
// Record moves the second descriptor table this many descriptors past the heap start, so the view
// table covers slots 0-4 and the unordered table covers slots 5-9.
constexpr uint32_t kFirstUavSlot = 5;

ID3D12Resource* AsResource(void* handle) { return static_cast<ID3D12Resource*>(handle); }

// Records one transition over every subresource; the caller must pass the state the resource is
// really in, because the barrier takes the given before state as it stands.
void Transition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = after;
  list->ResourceBarrier(1, &b);
}

}  // namespace

// Each block gets the host's device-memory callbacks except the upload block, whose device-memory
// callbacks are replaced with the host-memory ones. WriteUploadBlock maps it on the processor
// every frame.
DX12Renderer::DX12Renderer(const VHSPrDevice& device)
    : prDevice_(device),
      d3dDevice_(TapeloomComRef<ID3D12Device>::Retain(static_cast<ID3D12Device*>(device.device))),
      commandQueue_(TapeloomComRef<ID3D12CommandQueue>::Retain(static_cast<ID3D12CommandQueue*>(device.queue))),
      uploadBuffer_(VHSPrDevice{device.context, device.device, device.queue, device.owner, device.allocHost,
                                device.freeHost, device.allocHost, device.freeHost}),
      rgbaBuffer_(device),
      stage0Buffer_(device),
      stage1Buffer_(device),
      finishedBuffer_(device),
      lutBuffer_(device) {}

// The blocks go from the table down to the upload block, then the objects. A completed
// frame has finished before Render returned, so the GPU is waited for only when a list was
// submitted and its signal failed: its memory can't be freed under it.
DX12Renderer::~DX12Renderer() {
  // Settling comes before the event is closed, because the wait it may do sleeps on that event.
  SettleUnfinishedList();
  if (fenceEvent_ != nullptr) CloseHandle(fenceEvent_);
}

namespace {

// What lists that can never be seen to complete use, kept to the end of the process.
struct AbandonedList {
  // Own references on every block, frame buffer, allocator, list, heap and queue the submitted
  // list may touch.
  std::vector<TapeloomComRef<IUnknown>> objects;
  // Shared ownership keeps the root signature and pipeline states alive for the list.
  std::shared_ptr<Pipelines> pipelines;
};
std::mutex g_abandonedMutex;
// Made on first use and never deleted, so no destructor at process exit releases what it holds.
std::vector<std::unique_ptr<AbandonedList>>* g_abandonedLists = nullptr;

}  // namespace

// A later value signalled on the same queue is reached only after the list; a removed
// device runs nothing more. When neither can be had, what the list uses stays alive
// rather than be freed under it; the host still gets its blocks back through its callbacks.
void DX12Renderer::SettleUnfinishedList() {
  // With no failed signal, or with the device removed, the destructor releases the members as
  // usual.
  if (!unfinished_ || FAILED(d3dDevice_->GetDeviceRemovedReason())) return;
  // Moves past the value whose signal failed, so this value has not been reached by any earlier
  // frame.
  fenceValue_++;
  if (fenceEvent_ != nullptr && SUCCEEDED(commandQueue_->Signal(fence_.Get(), fenceValue_))) {
    // The result is ignored: either the fence was reached or the device was removed, and after
    // either the list is no longer running.
    WaitForFrame();
    return;
  }
  // A removal during the failed signal also ends the list's work, so nothing has to be kept.
  if (FAILED(d3dDevice_->GetDeviceRemovedReason())) return;
  auto kept = std::make_unique<AbandonedList>();
  auto keep = [&](IUnknown* object) {
    if (object != nullptr) kept->objects.push_back(TapeloomComRef<IUnknown>::Retain(object));
  };
  // An extra reference is taken on each block's resource, on top of whatever the block itself
  // holds.
  for (const VHSPrMemory* block : {&uploadBuffer_, &rgbaBuffer_, &stage0Buffer_, &stage1Buffer_,
                                   &finishedBuffer_, &lutBuffer_}) {
    keep(AsResource(block->handle()));
  }
  keep(unfinishedInput_.Get());
  keep(unfinishedOutput_.Get());
  keep(commandAllocator_.Get());
  keep(commandList_.Get());
  keep(descriptorHeap_.Get());
  keep(commandQueue_.Get());
  kept->pipelines = pipelines_;
  std::lock_guard<std::mutex> lock(g_abandonedMutex);
  if (g_abandonedLists == nullptr) g_abandonedLists = new std::vector<std::unique_ptr<AbandonedList>>();
  g_abandonedLists->push_back(std::move(kept));
}

// Must succeed before any frame. It needs device-memory callbacks from the host and a queue
// created on the same device.
bool DX12Renderer::Init() {
  ID3D12Device* device = d3dDevice_.Get();
  if (device == nullptr || !commandQueue_ || prDevice_.allocDevice == nullptr ||
      prDevice_.freeDevice == nullptr || !BelongsToDevice(commandQueue_.Get(), device)) {
    return false;
  }
  // The allocator and list must match the queue's type. Copy queues are refused because the passes
  // are compute dispatches.
  const D3D12_COMMAND_LIST_TYPE type = commandQueue_->GetDesc().Type;
  if (type != D3D12_COMMAND_LIST_TYPE_DIRECT && type != D3D12_COMMAND_LIST_TYPE_COMPUTE) return false;
  if (FAILED(device->CreateCommandAllocator(type, IID_PPV_ARGS(commandAllocator_.Put())))) return false;
  // Closed at once, so that every frame begins with a reset.
  if (FAILED(device->CreateCommandList(0, type, commandAllocator_.Get(), nullptr,
                                       IID_PPV_ARGS(commandList_.Put()))) ||
      FAILED(commandList_->Close())) {
    return false;
  }
  // The fence starts at 0, like fenceValue_; each submission then signals the next value.
  if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence_.Put())))) return false;
  // Auto-reset and unsignalled at first, so each completion wakes exactly one wait.
  fenceEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (fenceEvent_ == nullptr) return false;
  pipelines_ = AcquirePipelines(device);
  if (!pipelines_) return false;
  D3D12_DESCRIPTOR_HEAP_DESC heap = {};
  heap.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  heap.NumDescriptors = kHeapSlots;
  heap.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  heap.NodeMask = 0;
  if (FAILED(device->CreateDescriptorHeap(&heap, IID_PPV_ARGS(descriptorHeap_.Put())))) return false;
  // The descriptor stride depends on the device; slot and table offsets are multiples of it.
  descriptorSize_ = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  // Sized once: the constants in the first 1024 bytes, then the table. WriteUploadBlock writes
  // into it every frame.
  return uploadBuffer_.Resize(kDX12UploadBytes);
}

// The host's path is never staged: the load and store passes read and write the host's buffers
// themselves.
bool DX12Renderer::Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Run(uniforms, frame, false);
}

bool DX12Renderer::Fail() {
  // Refuses turns away every later frame, and the staging renderer's IsReady reports false.
  healthy_ = false;
  return false;
}

// Whether a frame is refused before anything is recorded: a renderer that failed or whose
// device was removed, a frame outside the frame rule, buffers that are not two distinct
// buffers of this device large enough for the frame, or, when the passes write the host's
// output themselves (not staged), an output that takes no unordered writes.
bool DX12Renderer::Refuses(const VHSPrFrame& frame, bool staging) {
  if (!healthy_ || FAILED(d3dDevice_->GetDeviceRemovedReason())) return true;
  if (!IsValidFrame(frame)) return true;
  ID3D12Resource* input = AsResource(frame.input);
  ID3D12Resource* output = AsResource(frame.output);
  if (!BelongsToDevice(input, d3dDevice_.Get()) || !BelongsToDevice(output, d3dDevice_.Get())) return true;
  const D3D12_RESOURCE_DESC in = input->GetDesc();
  const D3D12_RESOURCE_DESC out = output->GetDesc();
  if (in.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER || out.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER) {
    return true;
  }
  // Widened before multiplying, so row bytes times height can't wrap in 32 bits.
  const uint64_t height = static_cast<uint64_t>(frame.height);
  if (in.Width < static_cast<uint64_t>(frame.inputRowBytes) * height ||
      out.Width < static_cast<uint64_t>(frame.outputRowBytes) * height) {
    return true;
  }
  if (input == output) return true;
  // A staged output only receives a copy, so it needs no unordered-access flag.
  return !staging && (out.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) == 0;
}

// Fills the upload buffer: the constant blocks, and the grade table until a frame with it
// has completed.
bool DX12Renderer::WriteUploadBlock(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) {
  ID3D12Resource* upload = AsResource(uploadBuffer_.handle());
  // An empty read range says the processor reads nothing back from the mapping.
  const D3D12_RANGE nothingRead = {0, 0};
  void* mapped = nullptr;
  if (FAILED(upload->Map(0, &nothingRead, &mapped)) || mapped == nullptr) return false;
  uint8_t* block = static_cast<uint8_t*>(mapped);
  TapeloomConstants constants;
  constants.uniforms = uniforms;
  constants.render_width = frame.width;
  constants.render_height = frame.height;
  // The constants at offset 0 and the frame constants at 512 are bound by Record as root constant
  // buffers. Both offsets keep the 256-byte alignment that constant buffer addresses need.
  std::memcpy(block, &constants, sizeof constants);
  const PrFrameConstants pr = {static_cast<uint32_t>(frame.inputRowBytes),
                               static_cast<uint32_t>(frame.outputRowBytes),
                               static_cast<uint32_t>(frame.isHalf), 0};
  std::memcpy(block + kDX12FrameConstantsOffset, &pr, sizeof pr);
  // Once a frame with the table has completed, lutBuffer_ already holds it and the copy is
  // skipped. Until then, every frame writes it again.
  if (!lutUploaded_) std::memcpy(block + kDX12LutOffset, kTapeloomVintageTapeLUT, kDX12LutBytes);
  upload->Unmap(0, nullptr);
  return true;
}

// The ten views, written while Record sets up the descriptor tables: t0-t4 in slots 0-4
// and u0-u4 in slots 5-9.
void DX12Renderer::WriteDescriptors(const VHSPrFrame& frame, bool staging) {
  ID3D12Device* device = d3dDevice_.Get();
  const D3D12_CPU_DESCRIPTOR_HANDLE start = descriptorHeap_->GetCPUDescriptorHandleForHeapStart();
  auto slot = [&](uint32_t i) {
    D3D12_CPU_DESCRIPTOR_HANDLE h = start;
    // For example, with a stride of 32, slot 5 lies 160 bytes past the heap start.
    h.ptr += static_cast<SIZE_T>(i) * descriptorSize_;
    return h;
  };
  auto srv = [&](uint32_t i, ID3D12Resource* r, uint32_t element, bool raw) {
    D3D12_SHADER_RESOURCE_VIEW_DESC d = {};
    // Raw views address bytes as R32_TYPELESS with stride 0; structured views use an unknown
    // format with the element size as their stride.
    d.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
    d.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    d.Buffer.FirstElement = 0;
    // The count comes from the whole resource width, not from the frame. A 1920x1080 frame in a
    // 33177600-byte RGBA block gives 2073600 sixteen-byte elements.
    d.Buffer.NumElements = static_cast<UINT>(r->GetDesc().Width / element);
    d.Buffer.StructureByteStride = raw ? 0 : element;
    d.Buffer.Flags = raw ? D3D12_BUFFER_SRV_FLAG_RAW : D3D12_BUFFER_SRV_FLAG_NONE;
    device->CreateShaderResourceView(r, &d, slot(i));
  };
  auto uav = [&](uint32_t i, ID3D12Resource* r, uint32_t element, bool raw) {
    D3D12_UNORDERED_ACCESS_VIEW_DESC d = {};
    d.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
    d.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    d.Buffer.FirstElement = 0;
    d.Buffer.NumElements = static_cast<UINT>(r->GetDesc().Width / element);
    d.Buffer.StructureByteStride = raw ? 0 : element;
    d.Buffer.CounterOffsetInBytes = 0;
    d.Buffer.Flags = raw ? D3D12_BUFFER_UAV_FLAG_RAW : D3D12_BUFFER_UAV_FLAG_NONE;
    device->CreateUnorderedAccessView(r, nullptr, &d, slot(i));
  };
  ID3D12Resource* rgba = AsResource(rgbaBuffer_.handle());
  ID3D12Resource* stage0 = AsResource(stage0Buffer_.handle());
  ID3D12Resource* stage1 = AsResource(stage1Buffer_.handle());
  ID3D12Resource* finished = AsResource(finishedBuffer_.handle());
  srv(0, rgba, 16, false);
  srv(1, stage0, 4, false);
  srv(2, stage1, 16, false);
  srv(3, AsResource(lutBuffer_.handle()), 4, false);
  // When staging, the load and store passes are not dispatched, so slots 4 and 8 point at the
  // renderer's own buffers instead of the frame's.
  srv(4, staging ? rgba : AsResource(frame.input), 4, true);
  uav(kFirstUavSlot + 0, stage0, 4, false);
  uav(kFirstUavSlot + 1, stage1, 16, false);
  uav(kFirstUavSlot + 2, finished, 16, false);
  uav(kFirstUavSlot + 3, staging ? finished : AsResource(frame.output), 4, true);
  uav(kFirstUavSlot + 4, rgba, 16, false);
}

// Records the frame's one command list, every transition in the order the passes need.
void DX12Renderer::Record(const TapeloomUniforms& uniforms, const VHSPrFrame& frame, bool staging) {
  ID3D12GraphicsCommandList* list = commandList_.Get();
  ID3D12Resource* upload = AsResource(uploadBuffer_.handle());
  ID3D12Resource* input = AsResource(frame.input);
  ID3D12Resource* output = AsResource(frame.output);
  ID3D12Resource* rgba = AsResource(rgbaBuffer_.handle());
  ID3D12Resource* stage0 = AsResource(stage0Buffer_.handle());
  ID3D12Resource* stage1 = AsResource(stage1Buffer_.handle());
  ID3D12Resource* finished = AsResource(finishedBuffer_.handle());
  ID3D12Resource* lut = AsResource(lutBuffer_.handle());
  // Sixteen bytes (four floats) per pixel, used by the staged copies: 1920x1080 gives 33177600
  // bytes.
  const uint64_t packedBytes = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height) * 16;
  const D3D12_RESOURCE_STATES common = D3D12_RESOURCE_STATE_COMMON;
  const D3D12_RESOURCE_STATES shaderRead = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
  const D3D12_RESOURCE_STATES unordered = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  const D3D12_RESOURCE_STATES copyDest = D3D12_RESOURCE_STATE_COPY_DEST;
  const D3D12_RESOURCE_STATES copySource = D3D12_RESOURCE_STATE_COPY_SOURCE;

  // Every resource enters the list in COMMON and the end of Record returns each one to COMMON, so
  // each frame can assume that starting state.
  if (!lutUploaded_) {
    Transition(list, lut, common, copyDest);
    list->CopyBufferRegion(lut, 0, upload, kDX12LutOffset, kDX12LutBytes);
    Transition(list, lut, copyDest, shaderRead);
  } else {
    Transition(list, lut, common, shaderRead);
  }
  if (staging) {
    // Only rgba changes state here. The staged input and output take no transitions and are used
    // as copy source and destination in the states their heaps fix.
    Transition(list, rgba, common, copyDest);
    list->CopyBufferRegion(rgba, 0, input, 0, packedBytes);
    Transition(list, rgba, copyDest, shaderRead);
  } else {
    Transition(list, input, common, shaderRead);
    Transition(list, output, common, unordered);
    // Unordered access is needed because the load pass writes rgba through slot 9.
    Transition(list, rgba, common, unordered);
  }
  Transition(list, stage0, common, unordered);
  Transition(list, stage1, common, unordered);
  Transition(list, finished, common, unordered);

  // Root parameters 0-3 are two constant buffers in the upload block, then the view table and the
  // unordered table; this order must match the root signature.
  list->SetComputeRootSignature(pipelines_->rootSignature.Get());
  const D3D12_GPU_VIRTUAL_ADDRESS constants = upload->GetGPUVirtualAddress();
  list->SetComputeRootConstantBufferView(0, constants);
  list->SetComputeRootConstantBufferView(1, constants + kDX12FrameConstantsOffset);
  // The heap is rewritten on the processor every frame. This relies on the previous frame having
  // completed before Run returned.
  WriteDescriptors(frame, staging);
  ID3D12DescriptorHeap* heaps[] = {descriptorHeap_.Get()};
  list->SetDescriptorHeaps(1, heaps);
  D3D12_GPU_DESCRIPTOR_HANDLE table = descriptorHeap_->GetGPUDescriptorHandleForHeapStart();
  list->SetComputeRootDescriptorTable(2, table);
  // For example, a stride of 32 moves the table 160 bytes to slot 5.
  table.ptr += static_cast<UINT64>(kFirstUavSlot) * descriptorSize_;
  list->SetComputeRootDescriptorTable(3, table);

  // Groups of 16x16 threads, rounded up: a width of 1921 gives 121 groups.
  const UINT groupsX = static_cast<UINT>((frame.width + 15) / 16);
  const UINT groupsY = static_cast<UINT>((frame.height + 15) / 16);
  auto dispatch = [&](int pipeline) {
    list->SetPipelineState(pipelines_->pipelineStates[pipeline].Get());
    list->Dispatch(groupsX, groupsY, 1);
  };
  if (!staging) {
    dispatch(kDXPipelineLoad);
    Transition(list, rgba, unordered, shaderRead);
  }
  // When the signal passes are skipped, the stage transitions still run, so the states at the end
  // of the list are the same either way.
  const bool signal = RunsSignalPasses(uniforms);
  if (signal) dispatch(kDXPipelineEncode);
  Transition(list, stage0, unordered, shaderRead);
  if (signal) dispatch(kDXPipelineDecode);
  Transition(list, stage1, unordered, shaderRead);
  dispatch(kDXPipelineFinish);
  if (staging) {
    Transition(list, finished, unordered, copySource);
    list->CopyBufferRegion(output, 0, finished, 0, packedBytes);
    Transition(list, finished, copySource, common);
  } else {
    // finished stays in unordered state for the store pass, so a UAV barrier, not a transition,
    // puts the finish pass's writes before the store pass reads them.
    D3D12_RESOURCE_BARRIER written = {};
    written.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    written.UAV.pResource = finished;
    list->ResourceBarrier(1, &written);
    dispatch(kDXPipelineStore);
    Transition(list, input, shaderRead, common);
    Transition(list, output, unordered, common);
    Transition(list, finished, unordered, common);
  }
  Transition(list, rgba, shaderRead, common);
  Transition(list, stage0, shaderRead, common);
  Transition(list, stage1, shaderRead, common);
  Transition(list, lut, shaderRead, common);
}

// Waits for the frame's fence: turns of at most 1000 ms on the event, 1 ms sleeps when it
// can't be used, no overall limit; a removed device ends the wait.
bool DX12Renderer::WaitForFrame() {
  // If the event can't be armed, the loop falls back to polling with 1 ms sleeps.
  bool eventUsable = SUCCEEDED(fence_->SetEventOnCompletion(fenceValue_, fenceEvent_));
  while (fence_->GetCompletedValue() < fenceValue_) {
    if (FAILED(d3dDevice_->GetDeviceRemovedReason())) return false;
    if (eventUsable) {
      // A timeout only loops back to check the fence and the device again; only WAIT_FAILED
      // switches to sleeping.
      if (WaitForSingleObject(fenceEvent_, kWaitTurnMs) == WAIT_FAILED) eventUsable = false;
    } else {
      Sleep(1);
    }
  }
  // A removed device may let the completed value pass the target without the work having run, so
  // removal still counts as failure here.
  return SUCCEEDED(d3dDevice_->GetDeviceRemovedReason());
}

bool DX12Renderer::Run(const TapeloomUniforms& uniforms, const VHSPrFrame& frame, bool staging) {
  if (Refuses(frame, staging)) return false;
  // Pixel count: 1920x1080 gives 2073600, so 33177600 bytes for rgba, stage1 and finished, and
  // 8294400 for stage0.
  const uint64_t n = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
  if (!rgbaBuffer_.Resize(n * 16) || !stage0Buffer_.Resize(n * 4) || !stage1Buffer_.Resize(n * 16) ||
      !finishedBuffer_.Resize(n * 16) || !lutBuffer_.Resize(kDX12LutBytes)) {
    // Failures before the list is reset return false without Fail, so the renderer stays usable
    // and the next frame may try again.
    return false;
  }
  if (!WriteUploadBlock(uniforms, frame)) return false;
  // The allocator may be reset only because the previous frame was waited for.
  if (FAILED(commandAllocator_->Reset()) || FAILED(commandList_->Reset(commandAllocator_.Get(), nullptr))) {
    return Fail();
  }
  Record(uniforms, frame, staging);
  if (FAILED(commandList_->Close())) return Fail();
  ID3D12CommandList* lists[] = {commandList_.Get()};
  commandQueue_->ExecuteCommandLists(1, lists);
  fenceValue_++;
  if (FAILED(commandQueue_->Signal(fence_.Get(), fenceValue_))) {
    // The list may still be running on these frame buffers, so they are held. Fail keeps every
    // later frame out, so these references are not overwritten before destruction.
    unfinished_ = true;
    unfinishedInput_ = TapeloomComRef<ID3D12Resource>::Retain(AsResource(frame.input));
    unfinishedOutput_ = TapeloomComRef<ID3D12Resource>::Retain(AsResource(frame.output));
    return Fail();
  }
  if (!WaitForFrame()) return Fail();
  // Set only after a completed frame, so the table copy repeats until a frame with it has
  // finished.
  lutUploaded_ = true;
  return true;
}
