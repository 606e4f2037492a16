// A build for the platform made without its HLSL compiler (DX12ShaderBytecode.cpp with
// neither blobs nor the stand-in's tags), run on the stand-in: no shader has bytecode, a
// device's pipelines are refused before the device is asked anything, and the staging
// backend is unavailable frame after frame without ever making a factory or a device.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DX12StagingBackend.h"
#include "DX12StagingRenderer.h"
#include "support/D3D12Harness.h"

namespace {

uint64_t StandInCalls() {
  uint64_t calls = 0;
  for (int c = 0; c < static_cast<int>(d3d::Call::kCount); c++) calls += d3d::CallCount(static_cast<d3d::Call>(c));
  return calls;
}

TEST(DXNoBytecode, PipelinesFailAtOnce) {
  EXPECT_FALSE(TapeloomDXHasShaderBytecode());
  for (int i = 0; i < kTapeloomDXShaderCount; i++) {
    EXPECT_EQ(nullptr, TapeloomDXShaderBytecode(i).pShaderBytecode);
    EXPECT_EQ(0u, TapeloomDXShaderBytecode(i).BytecodeLength);
  }
  {
    D3D12StandInScope scope;
    TapeloomComRef<ID3D12Device> device = CreateHighPerformanceDevice();
    ASSERT_TRUE(device);
    const uint64_t before = StandInCalls();
    EXPECT_FALSE(AcquirePipelines(device.Get()));
    EXPECT_EQ(before, StandInCalls());
    EXPECT_EQ(0u, PipelineCacheEntries());
  }
  DestroyPipelineCache();
  EXPECT_EQ(0, d3d::LiveObjects());
}

// With a usable adapter installed, so that only the missing bytecode can say no.
TEST(DXNoBytecode, TheStagingBackendIsUnavailableWithoutMakingADevice) {
  D3D12StandInScope scope;
  EXPECT_FALSE(VHSDX12CreateStagingRenderer());
  const TapeloomUniforms uniforms{};
  std::vector<float> src(4 * 4 * 4, 0.5f), dst(src.size());
  for (int frame = 0; frame < 5; frame++) {
    SCOPED_TRACE(frame);
    EXPECT_FALSE(DX12StagedAvailable());
    EXPECT_FALSE(DX12StagedRender(&uniforms, src.data(), 4, 4, dst.data(), nullptr));
  }
  EXPECT_EQ(0u, d3d::CallCount(d3d::Call::CreateDXGIFactory1));
  EXPECT_EQ(0u, d3d::CallCount(d3d::Call::D3D12CreateDevice));
  EXPECT_EQ(0u, StandInCalls());
  EXPECT_EQ(0, d3d::LiveObjects());
}

}  // namespace
