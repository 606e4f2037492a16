// The shared pipelines and the device helpers: one Pipelines per device while renderers
// hold it, expired entries purged, failures leave nothing behind; the device choice; the
// committed buffers per heap type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/D3D12Harness.h"

namespace {

d3d::AdapterConfig Adapter(const char* name, int rank = 0) {
  d3d::AdapterConfig a;
  a.description = name;
  a.performanceRank = rank;
  return a;
}

// The cache is emptied first so the entry count starts at zero whatever earlier tests left behind.
// Two acquisitions on one device must hand back the same object and make a single entry, and every
// pipeline state in it must be non-null.
TEST(DX12Pipelines, SharedPerDeviceAndPurgedOnceExpired) {
  D3D12StandInScope scope({Adapter("first"), Adapter("second")});
  DestroyPipelineCache();
  TapeloomComRef<ID3D12Device> device = CreateHighPerformanceDevice();
  ASSERT_TRUE(device);
  {
    std::shared_ptr<Pipelines> a = AcquirePipelines(device.Get());
    std::shared_ptr<Pipelines> b = AcquirePipelines(device.Get());
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(1u, PipelineCacheEntries());
    for (const auto& state : a->pipelineStates) EXPECT_TRUE(state);
  }
  // Both holders gone: the entry stays until the next acquisition, on any device.
  EXPECT_EQ(1u, PipelineCacheEntries());
  // The second adapter's device is made directly, not through the chooser, so that it differs from
  // the first device.
  TapeloomComRef<IDXGIFactory1> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.Put())));
  TapeloomComRef<IDXGIAdapter1> second;
  ASSERT_EQ(S_OK, factory->EnumAdapters1(1, second.Put()));
  TapeloomComRef<ID3D12Device> other;
  ASSERT_EQ(S_OK, D3D12CreateDevice(second.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(other.Put())));
  ASSERT_NE(device.Get(), other.Get());
  std::shared_ptr<Pipelines> c = AcquirePipelines(other.Get());
  ASSERT_TRUE(c);
  // Acquiring for the second device while the first device's entry has expired still leaves one
  // entry: the expired one is purged as the new one is added, so the count is 1, not 2.
  EXPECT_EQ(1u, PipelineCacheEntries());
  // Dropping the only holder expires the second device's entry, so the next acquisition on the
  // first device purges it and the count stays at 1.
  c.reset();
  // A new Pipelines for the first device once its entry expired.
  std::shared_ptr<Pipelines> again = AcquirePipelines(device.Get());
  EXPECT_TRUE(again);
  EXPECT_EQ(1u, PipelineCacheEntries());
}

struct FailureCase {
  const char* what;
  d3d::Call call;  // kCount: the device is removed instead
  uint32_t nth;
};

TEST(DX12Pipelines, FailuresGiveNothingAndLeaveNothing) {
  const FailureCase cases[] = {
      {"serialisation", d3d::Call::SerializeRootSignature, 1},
      {"root signature", d3d::Call::CreateRootSignature, 1},
      {"load pipeline", d3d::Call::CreateComputePipelineState, 1},
      {"encode pipeline", d3d::Call::CreateComputePipelineState, 2},
      {"decode pipeline", d3d::Call::CreateComputePipelineState, 3},
      {"finish pipeline", d3d::Call::CreateComputePipelineState, 4},
      {"store pipeline", d3d::Call::CreateComputePipelineState, 5},
      {"removed device", d3d::Call::kCount, 0},
      {"no IUnknown", d3d::Call::QueryInterface, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      D3D12StandInScope scope;
      DestroyPipelineCache();
      TapeloomComRef<ID3D12Device> device = CreateHighPerformanceDevice();
      ASSERT_TRUE(device);
      // kCount names no call, so it serves as the marker for the removed-device case.
      if (c.call == d3d::Call::kCount) {
        d3d::RemoveDevice(device.Get(), d3d::Removal::kNow);
      } else {
        d3d::FailCall(c.call, c.nth);
      }
      EXPECT_FALSE(AcquirePipelines(device.Get()));
      EXPECT_EQ(0u, PipelineCacheEntries());
    }
    EXPECT_EQ(0, d3d::LiveObjects());
  }
}

struct ChoiceCase {
  const char* what;
  std::vector<d3d::AdapterConfig> adapters;
  bool noNewerFactory;
  bool noFactory;
  int chosen;  // enumeration index of the adapter whose device comes back; -1: null
};

// Three adapters the chooser must pass over: a software adapter, one whose description fails, and
// one whose device creation fails.
TEST(DX12Pipelines, HighPerformanceDeviceChoice) {
  d3d::AdapterConfig software = Adapter("software");
  software.software = true;
  d3d::AdapterConfig undescribed = Adapter("undescribed");
  undescribed.describeFails = true;
  d3d::AdapterConfig refusing = Adapter("refusing");
  refusing.deviceFails = true;
  const ChoiceCase cases[] = {
      {"no adapter (this machine)", {}, false, false, -1},
      {"only the software adapter", {software}, false, false, -1},
      {"software adapter skipped", {software, Adapter("gpu")}, false, false, 1},
      {"failed description skipped", {undescribed, Adapter("gpu")}, false, false, 1},
      {"first device made wins", {refusing, Adapter("a"), Adapter("b")}, false, false, 1},
      {"performance order", {Adapter("slow", 2), Adapter("fast", 1)}, false, false, 1},
      {"plain enumeration without the newer factory", {Adapter("slow", 2), Adapter("fast", 1)}, true, false, 0},
      {"no factory", {Adapter("gpu")}, false, true, -1},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      D3D12StandInScope scope(c.adapters);
      // With the newer factory refused, the chooser falls back to enumeration order: index 0
      // ("slow", rank 2) wins even though index 1 has the better rank.
      if (c.noNewerFactory) d3d::FailCall(d3d::Call::QueryFactory6, 1, 100);
      if (c.noFactory) d3d::FailCall(d3d::Call::CreateDXGIFactory1);
      TapeloomComRef<ID3D12Device> chosen = CreateHighPerformanceDevice();
      // A negative index means no device may come back, as with no adapter, only a software one,
      // or no factory.
      if (c.chosen < 0) {
        EXPECT_FALSE(chosen);
      } else {
        ASSERT_TRUE(chosen);
        // One device per adapter: the expected adapter hands out the same device.
        TapeloomComRef<IDXGIFactory1> factory;
        ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.Put())));
        TapeloomComRef<IDXGIAdapter1> adapter;
        ASSERT_EQ(S_OK, factory->EnumAdapters1(static_cast<UINT>(c.chosen), adapter.Put()));
        TapeloomComRef<ID3D12Device> expected;
        ASSERT_EQ(S_OK, D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0,
                                          IID_PPV_ARGS(expected.Put())));
        EXPECT_EQ(expected.Get(), chosen.Get());
      }
    }
    EXPECT_EQ(0, d3d::LiveObjects());
  }
}

// Each heap type must give a 1000-byte, one-row, row-major buffer of this device. Only the default
// heap carries unordered access, and each heap starts in its own state: COMMON, GENERIC_READ, or
// COPY_DEST.
TEST(DX12Pipelines, CommittedBuffersPerHeapType) {
  D3D12StandInScope scope;
  TapeloomComRef<ID3D12Device> device = CreateHighPerformanceDevice();
  ASSERT_TRUE(device);
  const struct {
    D3D12_HEAP_TYPE heap;
    D3D12_RESOURCE_FLAGS flags;
    D3D12_RESOURCE_STATES state;
  } rows[] = {
      {D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON},
      {D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ},
      {D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.heap);
    TapeloomComRef<ID3D12Resource> r = CreateCommittedBuffer(device.Get(), 1000, row.heap);
    ASSERT_TRUE(r);
    const D3D12_RESOURCE_DESC desc = r->GetDesc();
    EXPECT_EQ(D3D12_RESOURCE_DIMENSION_BUFFER, desc.Dimension);
    EXPECT_EQ(1000u, desc.Width);
    EXPECT_EQ(1u, desc.Height);
    EXPECT_EQ(D3D12_TEXTURE_LAYOUT_ROW_MAJOR, desc.Layout);
    EXPECT_EQ(row.flags, desc.Flags);
    EXPECT_EQ(row.state, d3d::CurrentState(r.Get()));
    EXPECT_TRUE(BelongsToDevice(r.Get(), device.Get()));
  }
  // With committed-resource creation failing, the helper returns null instead of a buffer.
  d3d::FailCall(d3d::Call::CreateCommittedResource);
  EXPECT_FALSE(CreateCommittedBuffer(device.Get(), 1000, D3D12_HEAP_TYPE_DEFAULT));
}

// True only for the device that made the resource; false for the other adapter's device and for a
// null resource. A failed GetDevice or QueryInterface also reads as not belonging.
TEST(DX12Pipelines, BelongsToDevice) {
  D3D12StandInScope scope({Adapter("a"), Adapter("b")});
  TapeloomComRef<IDXGIFactory1> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.Put())));
  TapeloomComRef<ID3D12Device> devices[2];
  for (UINT i = 0; i < 2; i++) {
    TapeloomComRef<IDXGIAdapter1> adapter;
    ASSERT_EQ(S_OK, factory->EnumAdapters1(i, adapter.Put()));
    ASSERT_EQ(S_OK, D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(devices[i].Put())));
  }
  TapeloomComRef<ID3D12Resource> r = CreateCommittedBuffer(devices[0].Get(), 64, D3D12_HEAP_TYPE_DEFAULT);
  EXPECT_TRUE(BelongsToDevice(r.Get(), devices[0].Get()));
  EXPECT_FALSE(BelongsToDevice(r.Get(), devices[1].Get()));
  EXPECT_FALSE(BelongsToDevice(nullptr, devices[0].Get()));
  d3d::FailCall(d3d::Call::GetDevice);
  EXPECT_FALSE(BelongsToDevice(r.Get(), devices[0].Get()));
  d3d::FailCall(d3d::Call::QueryInterface);
  EXPECT_FALSE(BelongsToDevice(r.Get(), devices[0].Get()));
}

}  // namespace
