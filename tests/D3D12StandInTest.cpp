// The Direct3D 12 stand-in's own rules, where the renderers rely on them: broken rules are
// logged and remove the device, removal completes every fence, the map rules, the list and
// allocator rules, and nothing is left alive.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Win32StandIn.h"
#include "support/D3D12Harness.h"

namespace {

// An encode run on a small frame: every view the shader reads is an input.
DXShaderRun EncodeRun(int width, int height) {
  DXShaderRun run;
  run.shader = kDXPipelineEncode;
  run.width = width;
  run.height = height;
  run.constants.uniforms.width = static_cast<float>(width);
  run.constants.uniforms.height = static_cast<float>(height);
  run.constants.uniforms.inv_width = 1.0f / width;
  run.constants.uniforms.inv_height = 1.0f / height;
  run.constants.uniforms.all_effects = 1.0f;
  run.constants.render_width = width;
  run.constants.render_height = height;
  run.inputs["Src"] = std::vector<uint8_t>(static_cast<size_t>(width) * height * 16, 0);
  run.output = "Stage0Out";
  run.outputBytes = static_cast<size_t>(width) * height * 4;
  return run;
}

::testing::AssertionResult Contains(const std::vector<std::string>& log, const std::string& part) {
  for (const std::string& line : log) {
    if (line.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult none = ::testing::AssertionFailure() << "no line with \"" << part << "\" in:";
  for (const std::string& line : log) none << "\n  " << line;
  return none;
}

// A row's validation log: empty where `logged` is null (the row is accepted), else one
// line holding `logged`.
::testing::AssertionResult LoggedOnce(const std::vector<std::string>& log, const char* logged) {
  if (logged == nullptr && log.empty()) return ::testing::AssertionSuccess();
  if (logged != nullptr && log.size() == 1 && log[0].find(logged) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult wrong = ::testing::AssertionFailure();
  if (logged == nullptr) {
    wrong << "no line expected; the log:";
  } else {
    wrong << "one line with \"" << logged << "\" expected; the log:";
  }
  for (const std::string& line : log) wrong << "\n  " << line;
  return wrong;
}

// A root signature of `parameters`, or null when the serializer refuses them (with its
// reason in *why).
TapeloomComRef<ID3D12RootSignature> MakeRootSignature(ID3D12Device* device,
                                                      const std::vector<D3D12_ROOT_PARAMETER>& parameters,
                                                      std::string* why = nullptr) {
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  desc.NumParameters = static_cast<UINT>(parameters.size());
  desc.pParameters = parameters.data();
  TapeloomComRef<ID3DBlob> blob;
  TapeloomComRef<ID3DBlob> errors;
  TapeloomComRef<ID3D12RootSignature> root;
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.Put(), errors.Put()))) {
    if (why != nullptr && errors) *why = static_cast<const char*>(errors->GetBufferPointer());
    return root;
  }
  device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(root.Put()));
  return root;
}

D3D12_ROOT_PARAMETER ConstantBufferAt(UINT reg) {
  D3D12_ROOT_PARAMETER p = {};
  p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  p.Descriptor.ShaderRegister = reg;
  return p;
}

// A table of one range, which the parameter points at.
D3D12_ROOT_PARAMETER TableOf(const D3D12_DESCRIPTOR_RANGE* range) {
  D3D12_ROOT_PARAMETER p = {};
  p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  p.DescriptorTable.NumDescriptorRanges = 1;
  p.DescriptorTable.pDescriptorRanges = range;
  return p;
}

// The pipeline of one of the library's entry points on a root signature of the test's.
TapeloomComRef<ID3D12PipelineState> MakePipeline(ID3D12Device* device, ID3D12RootSignature* root,
                                                 const char* entry) {
  const std::string code = std::string("TLDXBC1:") + entry;
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = root;
  desc.CS = {code.data(), code.size()};
  TapeloomComRef<ID3D12PipelineState> state;
  device->CreateComputePipelineState(&desc, IID_PPV_ARGS(state.Put()));
  return state;
}

// A default-heap buffer made in `state`, so that a list can read it without naming it.
TapeloomComRef<ID3D12Resource> DefaultBufferIn(D3D12Device& d, UINT64 bytes, D3D12_RESOURCE_STATES state,
                                               const std::string& label) {
  TapeloomComRef<ID3D12Resource> made = d.Buffer(bytes, D3D12_HEAP_TYPE_DEFAULT, label);
  if (!made) return made;
  D3D12_HEAP_PROPERTIES hp = {};
  hp.Type = D3D12_HEAP_TYPE_DEFAULT;
  const D3D12_RESOURCE_DESC rd = made->GetDesc();
  if (FAILED(d.device()->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &rd, state, nullptr,
                                                 IID_PPV_ARGS(made.Put())))) {
    return made;
  }
  d3d::Label(made.Get(), label);
  return made;
}

// The GPU handle of a heap's slot.
D3D12_GPU_DESCRIPTOR_HANDLE GpuSlot(ID3D12Device* device, ID3D12DescriptorHeap* heap, int slot) {
  D3D12_GPU_DESCRIPTOR_HANDLE h = heap->GetGPUDescriptorHandleForHeapStart();
  h.ptr += static_cast<UINT64>(slot) * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  return h;
}

bool Dispatched(const std::string& part = "") {
  for (const std::string& line : d3d::CommandLog()) {
    if (line.rfind("dispatch ", 0) == 0 && line.find(part) != std::string::npos) return true;
  }
  return false;
}

// An encode dispatch on the renderer's root signature, whole unless a test leaves a part
// out: constants (all zero, which leaves every thread idle) at b0, Src and Stage0Out
// viewed in slots 0 and 5 of a 16-slot heap.
struct EncodeDispatch {
  explicit EncodeDispatch(D3D12Device& d) : device(d.device()), pipelines(AcquirePipelines(d.device())) {
    heap = d.ShaderVisibleHeap(16);
    const std::vector<uint8_t> zeros(512, 0);
    constants = d.Upload(zeros.data(), zeros.size(), "constants");
    src = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "Src");
    out = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "Stage0Out");
    if (!ok()) return;
    WriteDXView(device, heap.Get(), 0, DXViewNamed("Src"), src.Get());
    WriteDXView(device, heap.Get(), 5, DXViewNamed("Stage0Out"), out.Get());
  }
  bool ok() const { return pipelines && heap && constants && src && out; }
  // Src (unless the list leaves it as it is) and Stage0Out from COMMON into the states the
  // shader reads and writes them in.
  void Ready(ID3D12GraphicsCommandList* list, bool readySrc = true) const {
    const D3D12_RESOURCE_BARRIER barriers[] = {
        DXTransition(out.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS),
        DXTransition(src.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE)};
    list->ResourceBarrier(readySrc ? 2 : 1, barriers);
  }
  // The root signature with the constants at b0, the heap with the t0-t4 and u0-u4 tables
  // at the given slots, and the pipeline.
  void Bind(ID3D12GraphicsCommandList* list, int srvTable = 0, int uavTable = 5) const {
    list->SetComputeRootSignature(pipelines->rootSignature.Get());
    list->SetComputeRootConstantBufferView(0, constants->GetGPUVirtualAddress());
    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootDescriptorTable(2, GpuSlot(device, heap.Get(), srvTable));
    list->SetComputeRootDescriptorTable(3, GpuSlot(device, heap.Get(), uavTable));
    list->SetPipelineState(pipelines->pipelineStates[kDXPipelineEncode].Get());
  }

  ID3D12Device* device;
  std::shared_ptr<Pipelines> pipelines;
  TapeloomComRef<ID3D12DescriptorHeap> heap;
  TapeloomComRef<ID3D12Resource> constants, src, out;
};

// Starts recording again on a device's own list.
::testing::AssertionResult Restart(D3D12Device& d) {
  if (FAILED(d.allocator()->Reset()) || FAILED(d.list()->Reset(d.allocator(), nullptr))) {
    return ::testing::AssertionFailure() << "the list could not be reset";
  }
  return ::testing::AssertionSuccess();
}

// The queues have finished all they were given.
::testing::AssertionResult Idle() {
  if (D3D12QueuesIdle()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the queues never finished what they were given";
}

// Executes a closed list on held queues, does `act` while it is in flight, then lets the
// queues run and waits for them.
template <class Act>
::testing::AssertionResult ExecuteHeld(ID3D12CommandQueue* queue, ID3D12GraphicsCommandList* list, Act act) {
  d3d::HoldWorkers();
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  act();
  d3d::ReleaseWorkers();
  return Idle();
}

// Executes a closed list and waits for the queues.
::testing::AssertionResult ExecuteAndWait(ID3D12CommandQueue* queue, ID3D12GraphicsCommandList* list) {
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  return Idle();
}

// Once a case's objects are gone, nothing of the stand-in is left alive.
void ExpectNothingLeftAlive() {
  DestroyPipelineCache();
  EXPECT_EQ(0, d3d::LiveObjects());
}

struct RuleCase {
  const char* what;
  DXRunFault fault;
  const char* logged;  // part of the one validation entry; null: none
};

TEST(D3D12StandIn, BrokenRulesAreLoggedAndRemoveTheDevice) {
  const RuleCase cases[] = {
      {"a correct run", DXRunFault::kNone, nullptr},
      {"before-state differs", DXRunFault::kWrongBeforeState, "the resource is in COMMON"},
      {"input not a shader resource", DXRunFault::kInputLeftInCopyDest,
       "is in COPY_DEST, not NON_PIXEL_SHADER_RESOURCE"},
      {"constants not 256-aligned", DXRunFault::kUnalignedConstants, "256-byte"},
      {"view of other elements", DXRunFault::kWrongStride, "structured view of 16-byte elements"},
      {"65536 groups", DXRunFault::kTooManyGroups, "65535"},
      {"write then write, no barrier", DXRunFault::kSecondDispatchNoBarrier, "no barrier between"},
      {"no descriptor heap", DXRunFault::kNoDescriptorHeap, "no descriptor heap"},
      {"no root signature", DXRunFault::kPipelineWithoutRootSignature, "no compute root signature"},
      {"root arguments before the root signature", DXRunFault::kRootArgumentsBeforeRootSignature,
       "no constant-buffer view bound"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      D3D12StandInScope scope;
      D3D12Device d;
      ASSERT_TRUE(d.ok());
      const std::vector<uint8_t> out = EncodeRun(19, 5).Run(d, c.fault);
      EXPECT_TRUE(LoggedOnce(d3d::ValidationLog(), c.logged));
      if (c.logged == nullptr) {
        EXPECT_EQ(19u * 5u * 4u, out.size());
        EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
      } else {
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
        EXPECT_EQ(UINT64_MAX, d.fence()->GetCompletedValue());
      }
    }
    ExpectNothingLeftAlive();
  }
}

TEST(D3D12StandIn, RemovalCompletesFencesAndSetsWaitingEvents) {
  D3D12StandInScope scope;
  D3D12Device d;
  ASSERT_TRUE(d.ok());
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  d3d::HoldWorkers();
  ASSERT_EQ(S_OK, d.queue()->Signal(d.fence(), 1));
  ASSERT_EQ(S_OK, d.fence()->SetEventOnCompletion(1, event));
  EXPECT_EQ(0u, d.fence()->GetCompletedValue());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  d3d::RemoveDevice(d.device(), d3d::Removal::kNow);
  EXPECT_EQ(UINT64_MAX, d.fence()->GetCompletedValue());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.queue()->Signal(d.fence(), 2));
  TapeloomComRef<ID3D12Fence> later;
  EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED,
            d.device()->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(later.Put())));
  d3d::ReleaseWorkers();
  CloseHandle(event);
}

TEST(D3D12StandIn, MapRules) {
  D3D12StandInScope scope;
  D3D12Device d;
  ASSERT_TRUE(d.ok());
  const struct {
    D3D12_HEAP_TYPE heap;
    bool maps;
  } rows[] = {{D3D12_HEAP_TYPE_DEFAULT, false}, {D3D12_HEAP_TYPE_UPLOAD, true}, {D3D12_HEAP_TYPE_READBACK, true}};
  for (const auto& row : rows) {
    TapeloomComRef<ID3D12Resource> r = d.Buffer(256, row.heap, "buffer");
    void* p = nullptr;
    EXPECT_EQ(row.maps, SUCCEEDED(r->Map(0, nullptr, &p))) << row.heap;
    EXPECT_EQ(row.maps, p != nullptr) << row.heap;
  }
  EXPECT_TRUE(d3d::ValidationLog().empty());

  // Mapping what submitted work still copies from is logged, without removal, and so is
  // mapping what it copies to.
  TapeloomComRef<ID3D12Resource> source = d.Buffer(64, D3D12_HEAP_TYPE_UPLOAD, "source");
  TapeloomComRef<ID3D12Resource> target = d.Buffer(64, D3D12_HEAP_TYPE_READBACK, "target");
  d3d::HoldWorkers();
  ASSERT_EQ(S_OK, d.allocator()->Reset());
  ASSERT_EQ(S_OK, d.list()->Reset(d.allocator(), nullptr));
  d.list()->CopyBufferRegion(target.Get(), 0, source.Get(), 0, 64);
  ASSERT_EQ(S_OK, d.list()->Close());
  ID3D12CommandList* lists[] = {d.list()};
  d.queue()->ExecuteCommandLists(1, lists);
  void* p = nullptr;
  EXPECT_EQ(S_OK, source->Map(0, nullptr, &p));
  EXPECT_EQ(S_OK, target->Map(0, nullptr, &p));
  EXPECT_EQ((std::vector<std::string>{"buffer 'source' mapped while a submitted list reads it",
                                      "buffer 'target' mapped while a submitted list writes it"}),
            d3d::ValidationLog());
  // Nor may the allocator of that work be reset.
  EXPECT_TRUE(FAILED(d.allocator()->Reset()));
  d3d::ReleaseWorkers();
  ASSERT_EQ(S_OK, d.queue()->Signal(d.fence(), 1));
  d.fence()->SetEventOnCompletion(1, nullptr);
  EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
  EXPECT_EQ(S_OK, d.allocator()->Reset());
}

// Views are checked against their buffer when they are made, as the debug layer does.
TEST(D3D12StandIn, ViewsAreCheckedWhenMade) {
  struct Row {
    const char* what;
    bool uav;
    D3D12_HEAP_TYPE heap;
    bool raw;
    UINT stride;
    UINT64 first;
    int count;  // elements; -1: as many as the buffer holds
    const char* logged;  // null: the view is accepted
    DXGI_FORMAT typed = DXGI_FORMAT_UNKNOWN;  // a typed view's format (16-byte elements)
  };
  const Row rows[] = {
      {"structured SRV", false, D3D12_HEAP_TYPE_DEFAULT, false, 16, 0, -1, nullptr},
      {"raw UAV", true, D3D12_HEAP_TYPE_DEFAULT, true, 0, 0, -1, nullptr},
      {"raw SRV of an upload buffer", false, D3D12_HEAP_TYPE_UPLOAD, true, 0, 0, -1, nullptr},
      {"UAV of an upload buffer", true, D3D12_HEAP_TYPE_UPLOAD, true, 0, 0, -1, "needs a default-heap buffer"},
      {"UAV of a buffer without unordered access", true, D3D12_HEAP_TYPE_DEFAULT, false, 16, 0, -1,
       "needs a default-heap buffer"},
      {"range past the end", false, D3D12_HEAP_TYPE_DEFAULT, false, 16, 1, -1, "outside the buffer"},
      {"no elements", true, D3D12_HEAP_TYPE_DEFAULT, true, 0, 0, 0, "outside the buffer"},
      {"raw with a stride", false, D3D12_HEAP_TYPE_DEFAULT, true, 4, 0, -1, "raw view"},
      {"structured without a stride", true, D3D12_HEAP_TYPE_DEFAULT, false, 0, 0, -1, "structured view"},
      {"typed SRV", false, D3D12_HEAP_TYPE_DEFAULT, false, 0, 0, -1, nullptr, DXGI_FORMAT_R32G32B32A32_FLOAT},
      {"typed UAV past the end", true, D3D12_HEAP_TYPE_DEFAULT, false, 0, 1, -1, "outside the buffer",
       DXGI_FORMAT_R32G32B32A32_FLOAT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    D3D12StandInScope scope;
    D3D12Device d;
    ASSERT_TRUE(d.ok());
    TapeloomComRef<ID3D12DescriptorHeap> heap;
    D3D12_DESCRIPTOR_HEAP_DESC hd = {};
    hd.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
    hd.NumDescriptors = 1;
    ASSERT_EQ(S_OK, d.device()->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.Put())));
    TapeloomComRef<ID3D12Resource> buffer = d.Buffer(256, row.heap, "viewed");
    if (std::string(row.what).find("without unordered") != std::string::npos) {
      D3D12_HEAP_PROPERTIES hp = {};
      hp.Type = D3D12_HEAP_TYPE_DEFAULT;
      D3D12_RESOURCE_DESC rd = buffer->GetDesc();
      rd.Flags = D3D12_RESOURCE_FLAG_NONE;
      buffer.Reset();
      ASSERT_EQ(S_OK, d.device()->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &rd, D3D12_RESOURCE_STATE_COMMON,
                                                          nullptr, IID_PPV_ARGS(buffer.Put())));
      d3d::Label(buffer.Get(), "viewed");
    }
    const UINT element = row.raw ? 4 : (row.stride != 0 ? row.stride : 16);
    const UINT count = row.count >= 0 ? static_cast<UINT>(row.count) : static_cast<UINT>(256 / element);
    const DXGI_FORMAT format = row.raw ? DXGI_FORMAT_R32_TYPELESS : row.typed;
    // Both descriptions carry the same buffer fields.
    auto describe = [&](auto* v, auto dimension, auto rawFlag) {
      v->Format = format;
      v->ViewDimension = dimension;
      v->Buffer.FirstElement = row.first;
      v->Buffer.NumElements = count;
      v->Buffer.StructureByteStride = row.stride;
      v->Buffer.Flags = row.raw ? rawFlag : decltype(rawFlag)();
    };
    const D3D12_CPU_DESCRIPTOR_HANDLE slot = heap->GetCPUDescriptorHandleForHeapStart();
    if (row.uav) {
      D3D12_UNORDERED_ACCESS_VIEW_DESC v = {};
      describe(&v, D3D12_UAV_DIMENSION_BUFFER, D3D12_BUFFER_UAV_FLAG_RAW);
      d.device()->CreateUnorderedAccessView(buffer.Get(), nullptr, &v, slot);
    } else {
      D3D12_SHADER_RESOURCE_VIEW_DESC v = {};
      describe(&v, D3D12_SRV_DIMENSION_BUFFER, D3D12_BUFFER_SRV_FLAG_RAW);
      v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      d.device()->CreateShaderResourceView(buffer.Get(), &v, slot);
    }
    const std::vector<std::string> log = d3d::ValidationLog();
    ASSERT_TRUE(LoggedOnce(log, row.logged));
    if (row.logged == nullptr) {
      EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
    } else {
      EXPECT_NE(std::string::npos, log[0].find("viewed")) << log[0];
      EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
    }
  }
}

// A buffer is read by a compute shader or a copy in any read state that holds the bit
// of that use, alone or with others (GENERIC_READ holds both, and upload buffers stay in
// it); a write state combines with no other. The encode dispatch reads Src (all-zero
// constants leave its threads idle), the copy reads it into a readback buffer.
TEST(D3D12StandIn, ReadsTakeAnyReadStateThatHoldsTheirUse) {
  const D3D12_RESOURCE_STATES kNonPixelAndPixel = static_cast<D3D12_RESOURCE_STATES>(
      D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  const D3D12_RESOURCE_STATES kWriteAndRead = static_cast<D3D12_RESOURCE_STATES>(
      D3D12_RESOURCE_STATE_UNORDERED_ACCESS | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  constexpr D3D12_RESOURCE_STATES kUploadsOwn = D3D12_RESOURCE_STATE_COMMON;  // no transition
  const struct {
    const char* what;
    bool copy;                     // a copy reads Src; else the dispatch
    D3D12_RESOURCE_STATES state;   // Src's state from COMMON; kUploadsOwn: an upload buffer
    const char* logged;            // null: accepted
  } rows[] = {
      {"view of an upload buffer", false, kUploadsOwn, nullptr},
      {"view of a default buffer in GENERIC_READ", false, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr},
      {"view in NON_PIXEL | PIXEL_SHADER_RESOURCE", false, kNonPixelAndPixel, nullptr},
      {"view in PIXEL_SHADER_RESOURCE", false, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE,
       "'Src' is in PIXEL_SHADER_RESOURCE, not NON_PIXEL_SHADER_RESOURCE"},
      {"view in COPY_SOURCE", false, D3D12_RESOURCE_STATE_COPY_SOURCE, "'Src' is in COPY_SOURCE"},
      {"view in UNORDERED_ACCESS | NON_PIXEL", false, kWriteAndRead, "a write state combines with no other"},
      {"copy from an upload buffer", true, kUploadsOwn, nullptr},
      {"copy from a default buffer in GENERIC_READ", true, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr},
      {"copy from NON_PIXEL_SHADER_RESOURCE", true, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE,
       "the source is in NON_PIXEL_SHADER_RESOURCE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    {
      D3D12StandInScope scope;
      D3D12Device d;
      ASSERT_TRUE(d.ok());
      EncodeDispatch e(d);
      ASSERT_TRUE(e.ok());
      if (row.state == kUploadsOwn) {
        const std::vector<uint8_t> zeros(64, 0);
        e.src = d.Upload(zeros.data(), zeros.size(), "Src");
        WriteDXView(d.device(), e.heap.Get(), 0, DXViewNamed("Src"), e.src.Get());
      }
      TapeloomComRef<ID3D12Resource> readback = d.Buffer(64, D3D12_HEAP_TYPE_READBACK, "readback");
      ASSERT_TRUE(Restart(d));
      ID3D12GraphicsCommandList* list = d.list();
      if (row.state != kUploadsOwn) {
        const D3D12_RESOURCE_BARRIER b = DXTransition(e.src.Get(), D3D12_RESOURCE_STATE_COMMON, row.state);
        list->ResourceBarrier(1, &b);
      }
      if (row.copy) {
        list->CopyBufferRegion(readback.Get(), 0, e.src.Get(), 0, 64);
      } else {
        e.Ready(list, false);
        e.Bind(list);
        list->Dispatch(1, 1, 1);
      }
      ASSERT_EQ(S_OK, list->Close());
      ASSERT_TRUE(ExecuteAndWait(d.queue(), list));
      EXPECT_TRUE(LoggedOnce(d3d::ValidationLog(), row.logged));
      if (row.logged == nullptr) {
        EXPECT_TRUE(row.copy ? Contains(d3d::CommandLog(), "copy Src") : Dispatched("t0=Src"));
      } else {
        EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
      }
    }
    ExpectNothingLeftAlive();
  }
}

// The serializer refuses a root signature that binds a register twice where both bindings
// are seen (of one kind, in one space), by root descriptors or by table ranges alike, and a
// range appended after an unbounded one, which has no end to follow; a range at an offset
// of its own may follow it.
TEST(D3D12StandIn, RootSignaturesBindEachRegisterOnce) {
  using Range = D3D12_DESCRIPTOR_RANGE;
  constexpr UINT kUnbounded = 0xffffffffu;
  constexpr UINT kAppend = 0xffffffffu;
  constexpr auto SRV = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
  constexpr auto UAV = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
  constexpr auto CBV = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
  auto rootView = [](D3D12_ROOT_PARAMETER_TYPE type, UINT reg) {
    D3D12_ROOT_PARAMETER p = ConstantBufferAt(reg);
    p.ParameterType = type;
    return p;
  };
  const auto cbv = D3D12_ROOT_PARAMETER_TYPE_CBV;
  const struct {
    const char* what;
    std::vector<std::vector<Range>> tables;
    std::vector<D3D12_ROOT_PARAMETER> views;  // root descriptors, before the tables
    const char* refused;                      // null: accepted
  } rows[] = {
      {"the renderer's: b0, b1, t0-t4, u0-u4", {{{SRV, 5, 0, 0, 0}}, {{UAV, 5, 0, 0, 0}}},
       {rootView(cbv, 0), rootView(cbv, 1)}, nullptr},
      {"t0-t4 and u0-u4 in one table", {{{SRV, 5, 0, 0, 0}, {UAV, 5, 0, 0, kAppend}}}, {}, nullptr},
      {"t0-t4 in spaces 0 and 1", {{{SRV, 5, 0, 0, 0}}, {{SRV, 5, 0, 1, 0}}}, {}, nullptr},
      {"two tables over t2-t3", {{{SRV, 4, 0, 0, 0}}, {{SRV, 4, 2, 0, 0}}}, {}, "overlap"},
      {"one table's ranges over t1", {{{SRV, 2, 0, 0, 0}, {SRV, 2, 1, 0, kAppend}}}, {}, "overlap"},
      {"b0 as two root descriptors", {}, {rootView(cbv, 0), rootView(cbv, 0)}, "overlap"},
      {"a root t3 and a table over t0-t4", {{{SRV, 5, 0, 0, 0}}},
       {rootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 3)}, "overlap"},
      {"a root b1 and a table of b0-b1", {{{CBV, 2, 0, 0, 0}}}, {rootView(cbv, 1)}, "overlap"},
      {"an unbounded range from t2 and t9", {{{SRV, kUnbounded, 2, 0, 0}}, {{SRV, 1, 9, 0, 0}}}, {}, "overlap"},
      {"a range appended after an unbounded one", {{{SRV, kUnbounded, 0, 0, 0}, {UAV, 1, 0, 0, kAppend}}}, {},
       "appended after an unbounded range"},
      {"a range at its own offset after an unbounded one",
       {{{SRV, kUnbounded, 0, 0, 0}, {UAV, 1, 0, 0, 100}}}, {}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    D3D12StandInScope scope;
    D3D12Device d;
    ASSERT_TRUE(d.ok());
    std::vector<D3D12_ROOT_PARAMETER> parameters = row.views;
    for (const std::vector<Range>& table : row.tables) {
      D3D12_ROOT_PARAMETER p = TableOf(table.data());
      p.DescriptorTable.NumDescriptorRanges = static_cast<UINT>(table.size());
      parameters.push_back(p);
    }
    std::string why;
    TapeloomComRef<ID3D12RootSignature> root = MakeRootSignature(d.device(), parameters, &why);
    if (row.refused == nullptr) {
      EXPECT_TRUE(root) << why;
    } else {
      EXPECT_FALSE(root);
      EXPECT_NE(std::string::npos, why.find(row.refused)) << why;
    }
  }
}

// What a submitted list uses stays the application's to keep until the list completes:
// releasing it early, or mapping an upload buffer that the list reads (the map, whether or
// not anything is written through it), is an entry every time; the stand-in itself never
// reads the freed memory.
TEST(D3D12StandIn, WhatASubmittedListUsesIsNotFreedOrMappedUnderIt) {
  struct Objects {
    explicit Objects(D3D12Device& d) : encode(d) {}
    EncodeDispatch encode;
    TapeloomComRef<ID3D12CommandQueue> queue;
    TapeloomComRef<ID3D12CommandAllocator> allocator;
    TapeloomComRef<ID3D12GraphicsCommandList> list;
    TapeloomComRef<ID3D12Resource> source, target, viewed;
  };
  const struct {
    const char* what;
    void (*act)(Objects&);
    const char* logged;  // null: nothing
  } rows[] = {
      {"nothing released", [](Objects&) {}, nullptr},
      {"copy source", [](Objects& o) { o.source.Reset(); }, "buffer 'source' released while"},
      {"a view in the set heap that nothing binds", [](Objects& o) { o.viewed.Reset(); }, nullptr},
      {"a constant block's buffer", [](Objects& o) { o.encode.constants.Reset(); }, "buffer 'constants' released while"},
      {"descriptor heap", [](Objects& o) { o.encode.heap.Reset(); }, "descriptor heap released while"},
      {"allocator", [](Objects& o) { o.list.Reset(); o.allocator.Reset(); }, "command allocator released while"},
      {"queue", [](Objects& o) { o.queue.Reset(); }, "command queue released while"},
      {"map of the constants", [](Objects& o) {
         void* p = nullptr;
         o.encode.constants->Map(0, nullptr, &p);
       }, "buffer 'constants' mapped while a submitted list reads it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    D3D12StandInScope scope;
    D3D12Device d;
    ASSERT_TRUE(d.ok());
    auto o = std::make_unique<Objects>(d);
    ASSERT_TRUE(o->encode.ok());
    D3D12_COMMAND_QUEUE_DESC qd = {};
    qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ASSERT_EQ(S_OK, d.device()->CreateCommandQueue(&qd, IID_PPV_ARGS(o->queue.Put())));
    ASSERT_EQ(S_OK, d.device()->CreateCommandAllocator(qd.Type, IID_PPV_ARGS(o->allocator.Put())));
    ASSERT_EQ(S_OK, d.device()->CreateCommandList(0, qd.Type, o->allocator.Get(), nullptr, IID_PPV_ARGS(o->list.Put())));
    o->source = d.Buffer(64, D3D12_HEAP_TYPE_UPLOAD, "source");
    o->target = d.Buffer(64, D3D12_HEAP_TYPE_READBACK, "target");
    o->viewed = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "viewed");
    WriteDXView(d.device(), o->encode.heap.Get(), 12, DXViewNamed("Src"), o->viewed.Get());
    o->encode.Ready(o->list.Get());
    o->encode.Bind(o->list.Get());
    o->list->Dispatch(1, 1, 1);
    o->list->CopyBufferRegion(o->target.Get(), 0, o->source.Get(), 0, 64);
    ASSERT_EQ(S_OK, o->list->Close());
    ASSERT_TRUE(ExecuteHeld(o->queue.Get(), o->list.Get(), [&] { row.act(*o); }));
    const std::vector<std::string> log = d3d::ValidationLog();
    EXPECT_TRUE(LoggedOnce(log, row.logged));
    if (row.logged == nullptr) {
      EXPECT_TRUE(Dispatched("t0=Src"));
    }
    // Released once the list has completed: nothing more.
    o.reset();
    EXPECT_EQ(log.size(), d3d::ValidationLog().size());
  }
}

// A list uses the views its dispatches reach: those of the tables set at each dispatch,
// over the ranges the root signature declares (t0-t4 and u0-u4 here), whether or not the
// shader reads them. Releasing the buffer of a reached view while the list is in flight,
// or writing another view over it, is an entry; a view that only sits in the heap is the
// application's to release or replace.
TEST(D3D12StandIn, AListUsesTheViewsItsDispatchesReach) {
  constexpr int kUnset = -1;
  const struct {
    const char* what;
    int extraSlot;   // where the released buffer's view sits
    int uavTable;    // the slot table 3 (u0-u4) starts at; table 2 (t0-t4) starts at 0
    bool dispatch;
    int srvTableAfter;  // table 2 moved to this slot after the dispatch, or kUnset
    bool used;
  } rows[] = {
      {"t3, bound and not read by the shader", 3, 5, true, kUnset, true},
      {"u2, bound", 7, 5, true, kUnset, true},
      {"past both tables", 10, 5, true, kUnset, false},
      {"past both tables, the UAV table moved onto it", 10, 6, true, kUnset, true},
      {"in a table's range, nothing dispatched", 3, 5, false, kUnset, false},
      {"in the range of a table set after the last dispatch", 12, 5, true, 11, false},
  };
  for (const auto& row : rows) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (overwrite ? ", another view written over it" : ", its buffer released"));
      {
        D3D12StandInScope scope;
        D3D12Device d;
        ASSERT_TRUE(d.ok());
        EncodeDispatch encode(d);
        ASSERT_TRUE(encode.ok());
        TapeloomComRef<ID3D12Resource> extra = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "extra");
        WriteDXView(d.device(), encode.heap.Get(), row.uavTable, DXViewNamed("Stage0Out"), encode.out.Get());
        WriteDXView(d.device(), encode.heap.Get(), row.extraSlot, DXViewNamed("Src"), extra.Get());
        ID3D12GraphicsCommandList* list = d.list();
        ASSERT_TRUE(Restart(d));
        encode.Ready(list);
        encode.Bind(list, 0, row.uavTable);
        if (row.dispatch) list->Dispatch(1, 1, 1);
        if (row.srvTableAfter != kUnset) {
          list->SetComputeRootDescriptorTable(2, GpuSlot(d.device(), encode.heap.Get(), row.srvTableAfter));
        }
        ASSERT_EQ(S_OK, list->Close());
        ASSERT_TRUE(ExecuteHeld(d.queue(), list, [&] {
          if (overwrite) {
            WriteDXView(d.device(), encode.heap.Get(), row.extraSlot, DXViewNamed("Src"), encode.src.Get());
          } else {
            extra.Reset();
          }
        }));
        const std::vector<std::string> log = d3d::ValidationLog();
        if (row.used) {
          const std::string logged =
              overwrite ? "CreateShaderResourceView: slot " + std::to_string(row.extraSlot) +
                              " of a descriptor heap is reached by a submitted list"
                        : "buffer 'extra' released while a submitted list still uses it";
          EXPECT_EQ(std::vector<std::string>{logged}, log);
          EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
        } else {
          EXPECT_TRUE(log.empty()) << log.front();
          EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
        }
      }
      ExpectNothingLeftAlive();
    }
  }
}

// A root constant buffer is used by the dispatches that bind it, as tables are: one set
// and then dropped by another root signature before any dispatch, or set after the last
// one, is not the list's, and its buffer is the application's to release.
TEST(D3D12StandIn, ARootConstantBufferIsUsedByTheDispatchesThatBindIt) {
  enum class Set { kAtTheDispatch, kDroppedBeforeIt, kAfterIt };
  const struct {
    const char* what;
    Set set;
    bool used;
  } rows[] = {
      {"bound at the dispatch", Set::kAtTheDispatch, true},
      {"dropped by another root signature before the dispatch", Set::kDroppedBeforeIt, false},
      {"set after the last dispatch", Set::kAfterIt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    {
      D3D12StandInScope scope;
      D3D12Device d;
      ASSERT_TRUE(d.ok());
      EncodeDispatch encode(d);
      ASSERT_TRUE(encode.ok());
      TapeloomComRef<ID3D12RootSignature> other = MakeRootSignature(d.device(), {ConstantBufferAt(0)});
      ASSERT_TRUE(other);
      const std::vector<uint8_t> zeros(512, 0);
      TapeloomComRef<ID3D12Resource> block = d.Upload(zeros.data(), zeros.size(), "block");
      ID3D12GraphicsCommandList* list = d.list();
      ASSERT_TRUE(Restart(d));
      if (row.set == Set::kDroppedBeforeIt) {
        list->SetComputeRootSignature(other.Get());
        list->SetComputeRootConstantBufferView(0, block->GetGPUVirtualAddress());
      }
      encode.Ready(list);
      encode.Bind(list);
      if (row.set == Set::kAtTheDispatch) list->SetComputeRootConstantBufferView(0, block->GetGPUVirtualAddress());
      list->Dispatch(1, 1, 1);
      if (row.set == Set::kAfterIt) list->SetComputeRootConstantBufferView(0, block->GetGPUVirtualAddress());
      ASSERT_EQ(S_OK, list->Close());
      ASSERT_TRUE(ExecuteHeld(d.queue(), list, [&] { block.Reset(); }));
      const std::vector<std::string> log = d3d::ValidationLog();
      if (row.used) {
        EXPECT_EQ(std::vector<std::string>{"buffer 'block' released while a submitted list still uses it"}, log);
      } else {
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_TRUE(Dispatched("t0=Src"));
      }
    }
    ExpectNothingLeftAlive();
  }
}

// A list that names or reaches a buffer the application has released is an entry when it
// is submitted, whether or not something of the stand-in's still keeps the buffer's memory
// (the list that names it, or an earlier one), and the list runs nothing.
TEST(D3D12StandIn, AListThatNamesOrReachesAReleasedBufferIsAnEntry) {
  enum class Meets { kReadiesAndReads, kCopiesFrom, kReadsKeptByAnEarlierList, kReads };
  const char* const named = "ExecuteCommandLists: the list uses buffer 'Src', released by the application";
  const char* const reached =
      "ExecuteCommandLists: a dispatch reaches slot 0 of a descriptor heap, a view of a buffer released by the "
      "application";
  const struct {
    const char* what;
    Meets meets;
    const char* logged;
  } rows[] = {
      {"readied by the list and read by its dispatch", Meets::kReadiesAndReads, named},
      {"copied from by the list, nothing dispatched", Meets::kCopiesFrom, named},
      {"read by the dispatch, kept by an earlier list that has finished", Meets::kReadsKeptByAnEarlierList, reached},
      {"read by the dispatch, nothing keeps it", Meets::kReads, reached},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    {
      D3D12StandInScope scope;
      D3D12Device d;
      ASSERT_TRUE(d.ok());
      EncodeDispatch encode(d);
      ASSERT_TRUE(encode.ok());
      // The earlier list readies Src and leaves it as it was; it is kept, closed, to the end.
      TapeloomComRef<ID3D12CommandAllocator> earlierAllocator;
      TapeloomComRef<ID3D12GraphicsCommandList> earlier;
      if (row.meets == Meets::kReadsKeptByAnEarlierList) {
        ASSERT_EQ(S_OK, d.device()->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                           IID_PPV_ARGS(earlierAllocator.Put())));
        ASSERT_EQ(S_OK, d.device()->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, earlierAllocator.Get(),
                                                      nullptr, IID_PPV_ARGS(earlier.Put())));
        const D3D12_RESOURCE_BARRIER there = DXTransition(encode.src.Get(), D3D12_RESOURCE_STATE_COMMON,
                                                          D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
        const D3D12_RESOURCE_BARRIER back = DXTransition(encode.src.Get(), D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE,
                                                         D3D12_RESOURCE_STATE_COMMON);
        earlier->ResourceBarrier(1, &there);
        earlier->ResourceBarrier(1, &back);
        ASSERT_EQ(S_OK, earlier->Close());
        ASSERT_TRUE(ExecuteAndWait(d.queue(), earlier.Get()));
        ASSERT_TRUE(d3d::ValidationLog().empty());
      }
      TapeloomComRef<ID3D12Resource> readback = d.Buffer(64, D3D12_HEAP_TYPE_READBACK, "readback");
      ID3D12GraphicsCommandList* list = d.list();
      ASSERT_TRUE(Restart(d));
      if (row.meets == Meets::kCopiesFrom) {
        const D3D12_RESOURCE_BARRIER source =
            DXTransition(encode.src.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE);
        list->ResourceBarrier(1, &source);
        list->CopyBufferRegion(readback.Get(), 0, encode.src.Get(), 0, 64);
      } else {
        encode.Ready(list, row.meets == Meets::kReadiesAndReads);
        encode.Bind(list);
        list->Dispatch(1, 1, 1);
      }
      ASSERT_EQ(S_OK, list->Close());
      d3d::ClearLogs();
      encode.src.Reset();
      ASSERT_TRUE(ExecuteAndWait(d.queue(), list));
      EXPECT_EQ(std::vector<std::string>{row.logged}, d3d::ValidationLog());
      EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
      const std::vector<std::string> ran = d3d::CommandLog();
      EXPECT_TRUE(ran.empty()) << ran.front();
    }
    ExpectNothingLeftAlive();
  }
}

// Where a table's range puts a register: the range's offset and the table's slot add up in
// 64 bits at submission and at replay alike, so that a range near the top of the 32-bit
// offsets lies past any heap (it never wraps round onto slot 0, where a view sits that a
// wrong sum would read); an unbounded range takes every register from its base up; and a
// range whose offset plus count passes 32 bits is refused when serialized. A decode
// dispatch reads t1 through the range (u1 comes from a table of its own at slot 24).
TEST(D3D12StandIn, ATablesRangesPutEachRegisterInOneSlot) {
  constexpr UINT kUnbounded = 0xffffffffu;
  constexpr int kPastTheHeap = -1;
  constexpr int kRefused = -2;
  const struct {
    const char* what;
    UINT count;
    UINT base;
    UINT offset;
    int table;  // the slot the range's table starts at
    int t1;     // the slot t1 reads, kPastTheHeap or kRefused
  } rows[] = {
      {"t1 in a range from t0", 2, 0, 0, 0, 1},
      {"t1 in an unbounded range from t0", kUnbounded, 0, 0, 0, 1},
      {"t1 in an unbounded range from t1", kUnbounded, 1, 0, 3, 3},
      {"offset 0x7FFFFFFF, table at slot 1", 1, 1, 0x7FFFFFFFu, 1, kPastTheHeap},
      {"offset 0xFFFFFFF0, table at slot 16", 1, 1, 0xFFFFFFF0u, 16, kPastTheHeap},
      {"offset 0xFFFFFFFE, table at slot 2", 1, 1, 0xFFFFFFFEu, 2, kPastTheHeap},
      {"offset 0xFFFFFFFE and two descriptors", 2, 1, 0xFFFFFFFEu, 0, kRefused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    {
      D3D12StandInScope scope;
      D3D12Device d;
      ASSERT_TRUE(d.ok());
      const D3D12_DESCRIPTOR_RANGE srv = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, row.count, row.base, 0, row.offset};
      const D3D12_DESCRIPTOR_RANGE uav = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 1, 0, 0};
      std::string why;
      TapeloomComRef<ID3D12RootSignature> root =
          MakeRootSignature(d.device(), {ConstantBufferAt(0), TableOf(&srv), TableOf(&uav)}, &why);
      if (row.t1 == kRefused) {
        EXPECT_FALSE(root);
        EXPECT_NE(std::string::npos, why.find("overflows")) << why;
        continue;
      }
      ASSERT_TRUE(root) << why;
      TapeloomComRef<ID3D12PipelineState> decode = MakePipeline(d.device(), root.Get(), "tapeloom_dx_decode");
      ASSERT_TRUE(decode);
      TapeloomComRef<ID3D12DescriptorHeap> heap = d.ShaderVisibleHeap(32);
      const std::vector<uint8_t> zeros(512, 0);
      TapeloomComRef<ID3D12Resource> constants = d.Upload(zeros.data(), zeros.size(), "constants");
      TapeloomComRef<ID3D12Resource> in = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "Stage0In");
      TapeloomComRef<ID3D12Resource> out = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "Stage1Out");
      WriteDXView(d.device(), heap.Get(), row.t1 >= 0 ? row.t1 : 0, DXViewNamed("Stage0In"), in.Get());
      WriteDXView(d.device(), heap.Get(), 24, DXViewNamed("Stage1Out"), out.Get());
      ID3D12GraphicsCommandList* list = d.list();
      ASSERT_TRUE(Restart(d));
      const D3D12_RESOURCE_BARRIER ready[] = {
          DXTransition(in.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE),
          DXTransition(out.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS)};
      list->ResourceBarrier(2, ready);
      list->SetComputeRootSignature(root.Get());
      list->SetComputeRootConstantBufferView(0, constants->GetGPUVirtualAddress());
      ID3D12DescriptorHeap* heaps[] = {heap.Get()};
      list->SetDescriptorHeaps(1, heaps);
      list->SetComputeRootDescriptorTable(1, GpuSlot(d.device(), heap.Get(), row.table));
      list->SetComputeRootDescriptorTable(2, GpuSlot(d.device(), heap.Get(), 24));
      list->SetPipelineState(decode.Get());
      list->Dispatch(1, 1, 1);
      ASSERT_EQ(S_OK, list->Close());
      ASSERT_TRUE(ExecuteAndWait(d.queue(), list));
      const std::vector<std::string> log = d3d::ValidationLog();
      if (row.t1 >= 0) {
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_TRUE(Dispatched("t1=Stage0In"));
      } else {
        EXPECT_EQ(1u, log.size());
        EXPECT_TRUE(Contains(log, "t1 Stage0In: root table 1 runs past the heap"));
        EXPECT_FALSE(Dispatched());
      }
    }
    ExpectNothingLeftAlive();
  }
}

// A buffer released on another thread while a list that reaches it (through a view and
// through b0, and read by the dispatch there) is being submitted, each round on a device
// of its own with the queue held until the release has returned: however the two meet,
// the release is an entry and the list reads nothing (the stand-in never touching the
// buffer once it is gone shows under the sanitizers). Views of a kept buffer fill the rest
// of the table, as the list reaches them too. A first round without the release shows
// that the list runs whole.
TEST(D3D12StandIn, ABufferReleasedWhileAListThatReachesItIsSubmitted) {
  constexpr int kRounds = 500;
  constexpr UINT kSlots = 256;
  constexpr int kOutSlot = kSlots - 1;
  std::vector<TapeloomComRef<ID3D12Resource>> raced(kRounds);
  std::atomic<int> submitting{-1};
  std::atomic<int> released{-1};
  std::thread releaser([&] {
    for (int i = 0; i < kRounds; i++) {
      while (submitting.load() < i) std::this_thread::yield();
      raced[static_cast<size_t>(i)].Reset();
      released = i;
    }
  });
  // One round; round -1 releases nothing.
  auto round = [&](int i) -> ::testing::AssertionResult {
    D3D12StandInScope scope;
    D3D12Device d;
    if (!d.ok()) return ::testing::AssertionFailure() << "no device";
    // t0 up to t254 in one table, u0 in another.
    const D3D12_DESCRIPTOR_RANGE srv = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, kSlots - 1, 0, 0, 0};
    const D3D12_DESCRIPTOR_RANGE uav = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, 0};
    TapeloomComRef<ID3D12RootSignature> root =
        MakeRootSignature(d.device(), {ConstantBufferAt(0), TableOf(&srv), TableOf(&uav)});
    if (!root) return ::testing::AssertionFailure() << "no root signature";
    TapeloomComRef<ID3D12PipelineState> encode = MakePipeline(d.device(), root.Get(), "tapeloom_dx_encode");
    TapeloomComRef<ID3D12DescriptorHeap> heap = d.ShaderVisibleHeap(kSlots);
    TapeloomComRef<ID3D12Resource> kept = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "kept");
    TapeloomComRef<ID3D12Resource> out = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "Stage0Out");
    // All zero, so that as constants it leaves every thread idle.
    TapeloomComRef<ID3D12Resource> buffer =
        DefaultBufferIn(d, 1024, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE, "raced");
    if (!encode || !heap || !kept || !out || !buffer) return ::testing::AssertionFailure() << "missing objects";
    WriteDXView(d.device(), heap.Get(), 0, DXViewNamed("Src"), buffer.Get());
    for (int slot = 1; slot < kOutSlot; slot++) WriteDXView(d.device(), heap.Get(), slot, DXViewNamed("Src"), kept.Get());
    WriteDXView(d.device(), heap.Get(), kOutSlot, DXViewNamed("Stage0Out"), out.Get());
    ID3D12GraphicsCommandList* list = d.list();
    if (!Restart(d)) return ::testing::AssertionFailure() << "no list";
    const D3D12_RESOURCE_BARRIER ready =
        DXTransition(out.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    list->ResourceBarrier(1, &ready);
    list->SetComputeRootSignature(root.Get());
    list->SetComputeRootConstantBufferView(0, buffer->GetGPUVirtualAddress());
    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootDescriptorTable(1, GpuSlot(d.device(), heap.Get(), 0));
    list->SetComputeRootDescriptorTable(2, GpuSlot(d.device(), heap.Get(), kOutSlot));
    list->SetPipelineState(encode.Get());
    list->Dispatch(1, 1, 1);
    if (FAILED(list->Close())) return ::testing::AssertionFailure() << "the list did not close";
    ID3D12CommandList* lists[] = {list};
    if (i < 0) {
      d.queue()->ExecuteCommandLists(1, lists);
    } else {
      d3d::HoldWorkers();
      raced[static_cast<size_t>(i)] = std::move(buffer);
      submitting = i;
      d.queue()->ExecuteCommandLists(1, lists);
      if (!WaitUntil([&] { return released.load() >= i; })) {
        return ::testing::AssertionFailure() << "the release never returned";
      }
      d3d::ReleaseWorkers();
    }
    const ::testing::AssertionResult idle = Idle();
    if (!idle) return idle;
    const std::vector<std::string> log = d3d::ValidationLog();
    if (i < 0) {
      if (!log.empty()) return ::testing::AssertionFailure() << log.front();
      if (!Dispatched("t0=raced")) return ::testing::AssertionFailure() << "the list did not read the buffer";
      return ::testing::AssertionSuccess();
    }
    if (log.empty()) return ::testing::AssertionFailure() << "round " << i << ": no entry";
    for (const std::string& line : log) {
      if (line.find("released") == std::string::npos) return ::testing::AssertionFailure() << "round " << i << ": " << line;
    }
    if (Dispatched()) return ::testing::AssertionFailure() << "round " << i << ": the list ran";
    if (d.device()->GetDeviceRemovedReason() != DXGI_ERROR_DEVICE_REMOVED) {
      return ::testing::AssertionFailure() << "round " << i << ": the device is still there";
    }
    return ::testing::AssertionSuccess();
  };
  for (int i = -1; i < kRounds; i++) {
    const ::testing::AssertionResult result = round(i);
    EXPECT_TRUE(result);
    if (!result) break;
  }
  d3d::ReleaseWorkers();
  submitting = kRounds;  // a releaser still waiting goes on, over empty rounds
  releaser.join();
  EXPECT_EQ(0, d3d::LiveObjects());
}

TEST(D3D12StandIn, ListRules) {
  D3D12StandInScope scope;
  D3D12Device d;
  ASSERT_TRUE(d.ok());
  // Created recording: a reset of a list still open fails, as does a second close.
  TapeloomComRef<ID3D12CommandAllocator> allocator;
  ASSERT_EQ(S_OK, d.device()->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                     IID_PPV_ARGS(allocator.Put())));
  TapeloomComRef<ID3D12GraphicsCommandList> list;
  ASSERT_EQ(S_OK, d.device()->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(),
                                                nullptr, IID_PPV_ARGS(list.Put())));
  EXPECT_TRUE(FAILED(list->Reset(allocator.Get(), nullptr)));
  EXPECT_TRUE(FAILED(allocator->Reset()));  // a list records on it
  EXPECT_EQ(S_OK, list->Close());
  EXPECT_TRUE(FAILED(list->Close()));
  EXPECT_EQ(S_OK, allocator->Reset());
  EXPECT_EQ(S_OK, list->Reset(allocator.Get(), nullptr));
  // Executing it open is a broken rule.
  ID3D12CommandList* lists[] = {list.Get()};
  d.queue()->ExecuteCommandLists(1, lists);
  EXPECT_TRUE(Contains(d3d::ValidationLog(), "the list was not closed"));
  EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
}

// A pipeline's bytecode names its entry point in the shader library: a name the library
// lacks is bad bytecode, an error result as the platform gives, and every shader's is there.
TEST(D3D12StandIn, PipelinesFindTheirEntryPointsInTheShaderLibrary) {
  D3D12StandInScope scope;
  D3D12Device d;
  ASSERT_TRUE(d.ok());
  std::shared_ptr<Pipelines> pipelines = AcquirePipelines(d.device());
  ASSERT_TRUE(pipelines);
  const struct {
    std::string code;
    HRESULT result;
  } cases[] = {
      {"TLDXBC1:tapeloom_dx_encode", S_OK},
      {"TLDXBC1:tapeloom_dx_pr_store", S_OK},
      {"TLDXBC1:tapeloom_dx_blur", E_INVALIDARG},
      {"TLDXBC1:", E_INVALIDARG},
      {"TLDXBC1:tapeloom_dx_encod", E_INVALIDARG},
  };
  for (const auto& c : cases) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
    desc.pRootSignature = pipelines->rootSignature.Get();
    desc.CS = {c.code.data(), c.code.size()};
    TapeloomComRef<ID3D12PipelineState> state;
    EXPECT_EQ(c.result, d.device()->CreateComputePipelineState(&desc, IID_PPV_ARGS(state.Put())))
        << c.code;
    EXPECT_EQ(c.result == S_OK, state.Get() != nullptr) << c.code;
  }
}

// Lets the queues' workers run what they still hold once exit has begun, and waits for
// them. Registered before anything loads the shader library, it runs after every static
// object made since is gone.
void FinishQueuedWorkDuringExit() {
  d3d::ReleaseWorkers();
  if (!D3D12QueuesIdle()) {
    std::fputs("the queued list never finished during exit\n", stderr);
    std::_Exit(3);
  }
}

// A list whose queue is kept to the end of the process (as the renderers keep a list that
// can't be seen to finish) is still on the queue's worker when exit runs.
[[noreturn]] void ExitWithAListStillQueued() {
  std::atexit(FinishQueuedWorkDuringExit);
  d3d::Reset();
  d3d::InstallAdapters({d3d::AdapterConfig()});
  static D3D12Device* const kept = new D3D12Device();
  std::shared_ptr<Pipelines> pipelines = AcquirePipelines(kept->device());
  if (!kept->ok() || !pipelines || FAILED(kept->allocator()->Reset()) ||
      FAILED(kept->list()->Reset(kept->allocator(), nullptr))) {
    std::exit(2);
  }
  kept->list()->SetPipelineState(pipelines->pipelineStates[kDXPipelineEncode].Get());
  if (FAILED(kept->list()->Close())) std::exit(2);
  d3d::HoldWorkers();
  ID3D12CommandList* lists[] = {kept->list()};
  kept->queue()->ExecuteCommandLists(1, lists);
  std::exit(0);
}

// In a process of its own, so that the shader library is first loaded there.
TEST(D3D12StandInDeathTest, AListRunDuringExitFindsTheShaderLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithAListStillQueued(), ::testing::ExitedWithCode(0), "");
}

TEST(D3D12StandIn, OneDevicePerAdapterWhileReferenced) {
  D3D12StandInScope scope;
  {
    TapeloomComRef<ID3D12Device> a = CreateHighPerformanceDevice();
    TapeloomComRef<ID3D12Device> b = CreateHighPerformanceDevice();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Get(), b.Get());
    d3d::RemoveDevice(a.Get(), d3d::Removal::kNow);
    EXPECT_TRUE(FAILED(b->GetDeviceRemovedReason()));
  }
  EXPECT_EQ(0, d3d::LiveObjects());
  // Once nothing holds it, the adapter makes a new, healthy device.
  TapeloomComRef<ID3D12Device> c = CreateHighPerformanceDevice();
  ASSERT_TRUE(c);
  EXPECT_EQ(S_OK, c->GetDeviceRemovedReason());
}

}  // namespace
