// The Direct3D 12 staging renderer and the framework-3 backend over it: sizes refused before
// anything is allocated, staging buffers kept per byte count, a failed replacement keeping
// the old pair, no renderer on a software adapter, and a removed device replaced once an
// adapter is offered again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DX12StagingBackend.h"
#include "DX12StagingRenderer.h"
#include "RenderContext.h"
#include "support/D3D12Harness.h"
#include "support/LookSets.h"

namespace {

TapeloomUniforms Uniforms(int width, int height, float amount) {
  TapeloomUniforms u = UniformsFor(StandardInfo(), width, height, 0.5f);
  u.all_effects = amount;
  return u;
}

uint64_t Allocations() { return d3d::CallCount(d3d::Call::CreateCommittedResource); }

class DX12Staging : public ::testing::Test {
 protected:
  void TearDown() override {
    staging_.reset();
    DestroyDX12StagingRenderer();
    DestroyPipelineCache();
    EXPECT_EQ(0, d3d::LiveObjects());
  }
  // A frame of rows that repeat one pattern (made once a row, copied, as frames here are
  // large), rendered into a result of -1.
  bool Render(int width, int height, float amount = 0.0f) {
    const size_t row = static_cast<size_t>(width) * 4;
    src_.resize(row * static_cast<size_t>(height));
    for (size_t i = 0; i < row; i++) src_[i] = static_cast<float>(i % 97) / 64.0f - 0.3f;
    for (int y = 1; y < height; y++) std::memcpy(&src_[row * static_cast<size_t>(y)], src_.data(), row * 4);
    dst_.assign(src_.size(), -1.0f);
    return staging_->Render(Uniforms(width, height, amount), src_.data(), width, height, dst_.data());
  }
  // Effect amount 0: the result is the source, byte for byte.
  bool ResultIsTheSource() const {
    return src_.size() == dst_.size() && std::memcmp(src_.data(), dst_.data(), src_.size() * 4) == 0;
  }

  D3D12StandInScope scope_;
  std::unique_ptr<VHSDX12StagingRenderer> staging_ = VHSDX12CreateStagingRenderer();
  std::vector<float> src_;
  std::vector<float> dst_;
};

TEST_F(DX12Staging, SizesRefusedBeforeAnyAllocation) {
  ASSERT_TRUE(staging_);
  const TapeloomUniforms u = Uniforms(4, 4, 0.0f);
  std::vector<float> buffer(64);
  const struct {
    const char* what;
    int32_t width;
    int32_t height;
    bool src;
    bool dst;
  } rows[] = {
      {"1048561 x 1", 1048561, 1, true, true}, {"16384 x 16384 (2^28 pixels)", 16384, 16384, true, true},
      {"0 x 4", 0, 4, true, true},             {"4 x -1", 4, -1, true, true},
      {"no source", 4, 4, false, true},        {"no result", 4, 4, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const uint64_t before = Allocations();
    EXPECT_FALSE(staging_->Render(u, row.src ? buffer.data() : nullptr, row.width, row.height,
                                  row.dst ? buffer.data() : nullptr));
    EXPECT_EQ(before, Allocations());
  }
  // The largest side passes the checks and renders; effect amount 0 gives the source back.
  ASSERT_TRUE(Render(1048560, 1));
  EXPECT_TRUE(ResultIsTheSource());
  EXPECT_TRUE(staging_->IsReady());
}

// 1920 x 1080, 1080 x 1920, 1920 x 1081; a tenth of each side in the sanitizer builds,
// where frames of millions of pixels on the stand-in take too long and the bookkeeping is
// the same.
#if defined(TAPELOOM_SANITIZER_BUILD)
constexpr int kLong = 192, kShort = 108;
#else
constexpr int kLong = 1920, kShort = 1080;
#endif

TEST_F(DX12Staging, StagingBuffersFollowTheByteCount) {
  ASSERT_TRUE(staging_);
  ASSERT_TRUE(Render(kLong, kShort));
  EXPECT_TRUE(ResultIsTheSource());
  uint64_t before = Allocations();
  ASSERT_TRUE(Render(kShort, kLong));
  EXPECT_EQ(before, Allocations());  // the same bytes: staging buffers and frame blocks kept
  EXPECT_TRUE(ResultIsTheSource());
  before = Allocations();
  ASSERT_TRUE(Render(kLong, kShort + 1));
  // A new upload and readback pair, and the four frame blocks of the new size.
  EXPECT_EQ(before + 6, Allocations());
  EXPECT_TRUE(ResultIsTheSource());
  EXPECT_TRUE(d3d::ValidationLog().empty());
}

TEST_F(DX12Staging, FailedReplacementKeepsTheOldPair) {
  ASSERT_TRUE(staging_);
  ASSERT_TRUE(Render(8, 8, 1.0f));
  d3d::FailCall(d3d::Call::CreateCommittedResource, 2);  // the readback buffer
  EXPECT_FALSE(Render(8, 9, 1.0f));
  EXPECT_TRUE(staging_->IsReady());
  const uint64_t before = Allocations();
  ASSERT_TRUE(Render(8, 8, 1.0f));
  EXPECT_EQ(before, Allocations());
}

// A map that fails loses that frame only: the staging renderer stays ready, nothing is
// mapped after it, and the next frame renders.
TEST_F(DX12Staging, AFailedMapLosesItsFrameOnly) {
  ASSERT_TRUE(staging_);
  ASSERT_TRUE(Render(8, 8));  // the staging buffers and frame blocks of this size
  const uint64_t start = d3d::CallCount(d3d::Call::Map);
  ASSERT_TRUE(Render(8, 8));
  const uint32_t mapsAFrame = static_cast<uint32_t>(d3d::CallCount(d3d::Call::Map) - start);
  ASSERT_GE(mapsAFrame, 2u);
  const struct {
    const char* what;
    uint32_t nth;  // of the frame's maps
  } rows[] = {{"the upload buffer's, before the frame runs", 1},
              {"the read-back buffer's, after the frame ran", mapsAFrame}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const uint64_t before = d3d::CallCount(d3d::Call::Map);
    d3d::FailCall(d3d::Call::Map, row.nth);
    EXPECT_FALSE(Render(8, 8));
    EXPECT_EQ(row.nth, d3d::CallCount(d3d::Call::Map) - before);
    EXPECT_EQ(std::vector<float>(dst_.size(), -1.0f), dst_);  // no result came back
    EXPECT_TRUE(staging_->IsReady());
    ASSERT_TRUE(Render(8, 8));
    EXPECT_TRUE(ResultIsTheSource());
  }
  EXPECT_TRUE(d3d::ValidationLog().empty());
}

// No staging renderer when the machine's only adapter is the software one, or when its
// device refuses the queue; what was made for it is released.
TEST_F(DX12Staging, NoRendererWithoutAHardwareAdapterOrAQueue) {
  staging_.reset();
  d3d::AdapterConfig software;
  software.software = true;
  const struct {
    const char* what;
    d3d::AdapterConfig adapter;
    uint32_t failedQueues;  // creations of a queue that fail
  } rows[] = {{"software adapter", software, 0}, {"queue refused", d3d::AdapterConfig(), 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    d3d::Reset();
    d3d::InstallAdapters({row.adapter});
    if (row.failedQueues != 0) d3d::FailCall(d3d::Call::CreateCommandQueue, 1, row.failedQueues);
    EXPECT_FALSE(VHSDX12CreateStagingRenderer());
    EXPECT_EQ(0, d3d::LiveObjects());
    EXPECT_FALSE(DX12StagedAvailable());
    EXPECT_EQ(0, d3d::LiveObjects());
    EXPECT_EQ(row.failedQueues, d3d::CallCount(d3d::Call::CreateCommandQueue));
  }
}

TEST_F(DX12Staging, RemovalInAFrameThenANewRendererOnceAnAdapterIsOffered) {
  staging_.reset();
  ASSERT_TRUE(DX12StagedAvailable());
  const TapeloomUniforms u = Uniforms(8, 8, 1.0f);
  std::vector<float> src(8 * 8 * 4, 0.5f), dst(src.size());
  TapeloomGPUStats stats{-1, 0, 0, 0, 0};
  ASSERT_TRUE(DX12StagedRender(&u, src.data(), 8, 8, dst.data(), &stats));
  EXPECT_EQ(kGPUFrameworkDirectX, stats.usedFramework);

  // The device goes away in the next frame, and with it the machine's only adapter.
  TapeloomComRef<ID3D12Device> device = CreateHighPerformanceDevice();
  d3d::RemoveDevice(device.Get(), d3d::Removal::kDuringNextSubmission);
  d3d::InstallAdapters({});
  stats.usedFramework = -1;
  EXPECT_FALSE(DX12StagedRender(&u, src.data(), 8, 8, dst.data(), &stats));
  EXPECT_EQ(-1, stats.usedFramework);
  device.Reset();
  EXPECT_FALSE(DX12StagedAvailable());  // the old renderer is gone, no new one can be made
  d3d::InstallAdapters({d3d::AdapterConfig()});
  EXPECT_TRUE(DX12StagedAvailable());
  EXPECT_TRUE(DX12StagedRender(&u, src.data(), 8, 8, dst.data(), &stats));
}

}  // namespace
