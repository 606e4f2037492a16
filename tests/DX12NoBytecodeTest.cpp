// A build for the platform made without its HLSL compiler (DX12ShaderBytecode.cpp with
// neither blobs nor the stand-in's tags), run on the stand-in: no shader has bytecode, a
// device's pipelines are refused before the device is asked anything, and so the staging
// renderer can't be made on a hardware adapter, which its backend takes as unavailable.
#include <gtest/gtest.h>

#include <cstdint>

#include "DX12StagingRenderer.h"
#include "support/D3D12Harness.h"

namespace {

uint64_t StandInCalls() {
  uint64_t calls = 0;
  for (int c = 0; c < static_cast<int>(d3d::Call::kCount); c++) calls += d3d::CallCount(static_cast<d3d::Call>(c));
  return calls;
}

TEST(DXNoBytecode, PipelinesFailAtOnceAndTheStagingRendererIsNotMade) {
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
    EXPECT_FALSE(VHSDX12CreateStagingRenderer());
    EXPECT_EQ(0u, d3d::CallCount(d3d::Call::SerializeRootSignature));
  }
  DestroyPipelineCache();
  EXPECT_EQ(0, d3d::LiveObjects());
}

}  // namespace
