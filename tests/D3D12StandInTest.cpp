// The Direct3D 12 stand-in's own rules, where the renderers rely on them: broken rules are
// logged and remove the device, removal completes every fence, the map rules, the list and
// allocator rules, and nothing is left alive.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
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

  // Mapping what submitted work still copies from is logged, without removal.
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
  EXPECT_TRUE(Contains(d3d::ValidationLog(), "Map of 'source' while submitted work still uses it"));
  // Nor may the allocator of that work be reset.
  EXPECT_TRUE(FAILED(d.allocator()->Reset()));
  d3d::ReleaseWorkers();
  ASSERT_EQ(S_OK, d.queue()->Signal(d.fence(), 1));
  d.fence()->SetEventOnCompletion(1, nullptr);
  EXPECT_EQ(S_OK, d.device()->GetDeviceRemovedReason());
  EXPECT_EQ(S_OK, d.allocator()->Reset());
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
