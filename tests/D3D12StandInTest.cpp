// The Direct3D 12 stand-in's own rules, where the renderers rely on them: broken rules are
// logged and remove the device, removal completes every fence, the map rules, the list and
// allocator rules, and nothing is left alive.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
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

bool Contains(const std::vector<std::string>& log, const std::string& part) {
  for (const std::string& line : log) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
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
      const std::vector<std::string> log = d3d::ValidationLog();
      if (c.logged == nullptr) {
        EXPECT_EQ(19u * 5u * 4u, out.size());
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
      } else {
        EXPECT_TRUE(out.empty());
        ASSERT_EQ(1u, log.size());
        EXPECT_NE(std::string::npos, log[0].find(c.logged)) << log[0];
        EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
        EXPECT_EQ(UINT64_MAX, d.fence()->GetCompletedValue());
      }
    }
    DestroyPipelineCache();
    EXPECT_EQ(0, d3d::LiveObjects());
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
    if (row.logged == nullptr) {
      EXPECT_TRUE(log.empty()) << log.front();
      EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
    } else {
      ASSERT_EQ(1u, log.size());
      EXPECT_NE(std::string::npos, log[0].find("viewed")) << log[0];
      EXPECT_NE(std::string::npos, log[0].find(row.logged)) << log[0];
      EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
    }
  }
}

// What a submitted list uses stays the application's to keep until the list completes:
// releasing it early, or mapping an upload buffer that the list reads (the map, whether or
// not anything is written through it), is an entry every time; the stand-in itself never
// reads the freed memory.
TEST(D3D12StandIn, WhatASubmittedListUsesIsNotFreedOrMappedUnderIt) {
  struct Objects {
    TapeloomComRef<ID3D12CommandQueue> queue;
    TapeloomComRef<ID3D12CommandAllocator> allocator;
    TapeloomComRef<ID3D12GraphicsCommandList> list;
    TapeloomComRef<ID3D12DescriptorHeap> heap;
    TapeloomComRef<ID3D12Resource> source, target, viewed, constants;
  };
  const struct {
    const char* what;
    void (*act)(Objects&);
    const char* logged;  // null: nothing
  } rows[] = {
      {"nothing released", [](Objects&) {}, nullptr},
      {"copy source", [](Objects& o) { o.source.Reset(); }, "buffer 'source' released while"},
      {"a view in the set heap that nothing binds", [](Objects& o) { o.viewed.Reset(); }, nullptr},
      {"a constant block's buffer", [](Objects& o) { o.constants.Reset(); }, "buffer 'constants' released while"},
      {"descriptor heap", [](Objects& o) { o.heap.Reset(); }, "descriptor heap released while"},
      {"allocator", [](Objects& o) { o.list.Reset(); o.allocator.Reset(); }, "command allocator released while"},
      {"queue", [](Objects& o) { o.queue.Reset(); }, "command queue released while"},
      {"map of the constants", [](Objects& o) {
         void* p = nullptr;
         o.constants->Map(0, nullptr, &p);
       }, "buffer 'constants' mapped while a submitted list reads it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    D3D12StandInScope scope;
    D3D12Device d;
    ASSERT_TRUE(d.ok());
    Objects o;
    D3D12_COMMAND_QUEUE_DESC qd = {};
    qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ASSERT_EQ(S_OK, d.device()->CreateCommandQueue(&qd, IID_PPV_ARGS(o.queue.Put())));
    ASSERT_EQ(S_OK, d.device()->CreateCommandAllocator(qd.Type, IID_PPV_ARGS(o.allocator.Put())));
    ASSERT_EQ(S_OK, d.device()->CreateCommandList(0, qd.Type, o.allocator.Get(), nullptr, IID_PPV_ARGS(o.list.Put())));
    D3D12_DESCRIPTOR_HEAP_DESC hd = {};
    hd.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
    hd.NumDescriptors = 10;
    hd.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    ASSERT_EQ(S_OK, d.device()->CreateDescriptorHeap(&hd, IID_PPV_ARGS(o.heap.Put())));
    o.source = d.Buffer(64, D3D12_HEAP_TYPE_UPLOAD, "source");
    o.target = d.Buffer(64, D3D12_HEAP_TYPE_READBACK, "target");
    o.viewed = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "viewed");
    o.constants = d.Buffer(1024, D3D12_HEAP_TYPE_UPLOAD, "constants");
    WriteDXView(d.device(), o.heap.Get(), 0, DXViewNamed("Src"), o.viewed.Get());
    ID3D12DescriptorHeap* heaps[] = {o.heap.Get()};
    o.list->SetDescriptorHeaps(1, heaps);
    o.list->SetComputeRootConstantBufferView(0, o.constants->GetGPUVirtualAddress());
    o.list->CopyBufferRegion(o.target.Get(), 0, o.source.Get(), 0, 64);
    ASSERT_EQ(S_OK, o.list->Close());
    d3d::HoldWorkers();
    ID3D12CommandList* lists[] = {o.list.Get()};
    o.queue->ExecuteCommandLists(1, lists);
    row.act(o);
    d3d::ReleaseWorkers();
    while (d3d::PendingOperations() > 0) std::this_thread::yield();
    const std::vector<std::string> log = d3d::ValidationLog();
    if (row.logged == nullptr) {
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      ASSERT_EQ(1u, log.size());
      EXPECT_NE(std::string::npos, log[0].find(row.logged)) << log[0];
    }
    // Released once the list has completed: nothing more.
    o = Objects();
    EXPECT_EQ(log.size(), d3d::ValidationLog().size());
  }
}

// A list uses the views its dispatches reach: those of the tables set at each dispatch,
// over the ranges the root signature declares (t0-t4 and u0-u4 here), whether or not the
// shader reads them. Releasing a buffer whose view only sits in the heap is the
// application's right while the list is in flight.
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
    SCOPED_TRACE(row.what);
    {
      D3D12StandInScope scope;
      D3D12Device d;
      ASSERT_TRUE(d.ok());
      std::shared_ptr<Pipelines> pipelines = AcquirePipelines(d.device());
      ASSERT_TRUE(pipelines);
      TapeloomComRef<ID3D12DescriptorHeap> heap = d.ShaderVisibleHeap(16);
      ASSERT_TRUE(heap);
      // An encode dispatch whose constants (all zero) leave every thread idle.
      const std::vector<uint8_t> zeros(512, 0);
      TapeloomComRef<ID3D12Resource> constants = d.Upload(zeros.data(), zeros.size(), "constants");
      TapeloomComRef<ID3D12Resource> src = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "Src");
      TapeloomComRef<ID3D12Resource> out = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "Stage0Out");
      TapeloomComRef<ID3D12Resource> extra = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "extra");
      WriteDXView(d.device(), heap.Get(), 0, DXViewNamed("Src"), src.Get());
      WriteDXView(d.device(), heap.Get(), row.uavTable, DXViewNamed("Stage0Out"), out.Get());
      WriteDXView(d.device(), heap.Get(), row.extraSlot, DXViewNamed("Src"), extra.Get());
      const UINT step = d.device()->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
      auto table = [&](int slot) {
        D3D12_GPU_DESCRIPTOR_HANDLE h = heap->GetGPUDescriptorHandleForHeapStart();
        h.ptr += static_cast<UINT64>(slot) * step;
        return h;
      };
      ID3D12GraphicsCommandList* list = d.list();
      ASSERT_EQ(S_OK, d.allocator()->Reset());
      ASSERT_EQ(S_OK, list->Reset(d.allocator(), nullptr));
      const D3D12_RESOURCE_BARRIER ready[] = {
          DXTransition(src.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE),
          DXTransition(out.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS)};
      list->ResourceBarrier(2, ready);
      list->SetComputeRootSignature(pipelines->rootSignature.Get());
      list->SetComputeRootConstantBufferView(0, constants->GetGPUVirtualAddress());
      ID3D12DescriptorHeap* heaps[] = {heap.Get()};
      list->SetDescriptorHeaps(1, heaps);
      list->SetComputeRootDescriptorTable(2, table(0));
      list->SetComputeRootDescriptorTable(3, table(row.uavTable));
      list->SetPipelineState(pipelines->pipelineStates[kDXPipelineEncode].Get());
      if (row.dispatch) list->Dispatch(1, 1, 1);
      if (row.srvTableAfter != kUnset) list->SetComputeRootDescriptorTable(2, table(row.srvTableAfter));
      ASSERT_EQ(S_OK, list->Close());
      d3d::HoldWorkers();
      ID3D12CommandList* lists[] = {list};
      d.queue()->ExecuteCommandLists(1, lists);
      extra.Reset();
      d3d::ReleaseWorkers();
      while (d3d::PendingOperations() > 0) std::this_thread::yield();
      const std::vector<std::string> log = d3d::ValidationLog();
      if (row.used) {
        EXPECT_EQ(std::vector<std::string>{"buffer 'extra' released while a submitted list still uses it"}, log);
        EXPECT_EQ(DXGI_ERROR_DEVICE_REMOVED, d.device()->GetDeviceRemovedReason());
      } else {
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
      }
    }
    DestroyPipelineCache();
    EXPECT_EQ(0, d3d::LiveObjects());
  }
}

// A buffer released on another thread while a list that reaches it (through a view and
// through b0) is being submitted: the stand-in never touches it once it is gone (shown
// under the sanitizers). Views of a kept buffer fill the rest of the heap, as the lists'
// tables reach them too.
TEST(D3D12StandIn, ABufferReleasedWhileAListThatReachesItIsSubmitted) {
  constexpr int kBuffers = 500;
  constexpr UINT kSlots = 256;
  {
    D3D12StandInScope scope;
    D3D12Device d;
    ASSERT_TRUE(d.ok());
    TapeloomComRef<ID3D12RootSignature> root;
    {
      // One table of every slot.
      D3D12_DESCRIPTOR_RANGE range = {};
      range.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
      range.NumDescriptors = kSlots;
      D3D12_ROOT_PARAMETER parameters[2] = {};
      parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
      parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
      parameters[1].DescriptorTable.NumDescriptorRanges = 1;
      parameters[1].DescriptorTable.pDescriptorRanges = &range;
      D3D12_ROOT_SIGNATURE_DESC desc = {};
      desc.NumParameters = 2;
      desc.pParameters = parameters;
      TapeloomComRef<ID3DBlob> blob;
      ASSERT_EQ(S_OK, D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.Put(), nullptr));
      ASSERT_EQ(S_OK, d.device()->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                      IID_PPV_ARGS(root.Put())));
    }
    TapeloomComRef<ID3D12DescriptorHeap> heap = d.ShaderVisibleHeap(kSlots);
    ASSERT_TRUE(heap);
    TapeloomComRef<ID3D12Resource> kept = d.Buffer(64, D3D12_HEAP_TYPE_DEFAULT, "kept");
    for (UINT slot = 1; slot < kSlots; slot++) {
      WriteDXView(d.device(), heap.Get(), static_cast<int>(slot), DXViewNamed("Src"), kept.Get());
    }
    std::vector<TapeloomComRef<ID3D12Resource>> raced;
    for (int i = 0; i < kBuffers; i++) raced.push_back(d.Buffer(1024, D3D12_HEAP_TYPE_UPLOAD, "raced"));
    std::atomic<int> submitting{-1};
    std::thread releaser([&] {
      for (int i = 0; i < kBuffers; i++) {
        while (submitting.load() < i) std::this_thread::yield();
        raced[static_cast<size_t>(i)].Reset();
      }
    });
    ID3D12GraphicsCommandList* list = d.list();
    for (int i = 0; i < kBuffers; i++) {
      ID3D12Resource* buffer = raced[static_cast<size_t>(i)].Get();
      WriteDXView(d.device(), heap.Get(), 0, DXViewNamed("PrInput"), buffer);
      EXPECT_EQ(S_OK, d.allocator()->Reset());
      EXPECT_EQ(S_OK, list->Reset(d.allocator(), nullptr));
      list->SetComputeRootSignature(root.Get());
      list->SetComputeRootConstantBufferView(0, buffer->GetGPUVirtualAddress());
      ID3D12DescriptorHeap* heaps[] = {heap.Get()};
      list->SetDescriptorHeaps(1, heaps);
      list->SetComputeRootDescriptorTable(1, heap->GetGPUDescriptorHandleForHeapStart());
      list->Dispatch(1, 1, 1);
      EXPECT_EQ(S_OK, list->Close());
      ID3D12CommandList* lists[] = {list};
      submitting = i;
      d.queue()->ExecuteCommandLists(1, lists);
      while (d3d::PendingOperations() > 0) std::this_thread::yield();
    }
    releaser.join();
  }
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
  while (d3d::PendingOperations() > 0) std::this_thread::yield();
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
