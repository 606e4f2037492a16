// The Direct3D 12 road (the staging renderer on a stand-in adapter, running the HLSL
// shaders) against the macOS flavour's processor road (centre-aligned stage reads,
// framework 0) on the test card, over the parity control sets. The figures show with
// `ctest -R d3d12_parity -V`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DX12Pipelines.h"
#include "DX12StagingRenderer.h"
#include "FrameDriver.h"
#include "support/D3D12Harness.h"
#include "support/LookSets.h"
#include "support/ProcessorReference.h"
#include "support/TestWorlds.h"

namespace {

constexpr float kTime = 1.37f;

TEST(DX12Parity, DirectXRoadAgreesWithTheProcessorRoad) {
  D3D12StandInScope scope;
  std::unique_ptr<VHSDX12StagingRenderer> staging = VHSDX12CreateStagingRenderer();
  ASSERT_TRUE(staging);
  std::printf("%-26s %10s %10s %10s\n", "D3D12 parity (0..1)", "mean", "p99", "max");
  for (const ControlSet& set : ControlSets()) {
    std::vector<double> diffs;
    for (const auto& size : {std::make_pair(96, 54), std::make_pair(97, 31)}) {
      const int width = size.first, height = size.second;
      const std::vector<VHSPixel> card = CardPicture(width, height);
      TapeloomUniforms u;
      const std::vector<float> cpu = ProcessorFloatFrame(set.info, card, width, height, kTime, &u);
      std::vector<float> src;
      for (const VHSPixel& p : card) src.insert(src.end(), {p.red, p.green, p.blue, p.alpha});
      std::vector<float> dx(src.size());
      ASSERT_TRUE(staging->Render(u, src.data(), width, height, dx.data())) << set.name;
      for (size_t i = 0; i < cpu.size(); ++i) {
        diffs.push_back(std::fabs(static_cast<double>(cpu[i]) - static_cast<double>(dx[i])));
      }
    }
    const Figures f = Compare(diffs);
    std::printf("%-26s %10.6f %10.6f %10.6f\n", set.name.c_str(), f.mean, f.p99, f.max);
    EXPECT_LE(f.mean, kParityMeanBound) << set.name;
    EXPECT_LE(f.p99, kParityP99Bound) << set.name;
  }
  EXPECT_TRUE(d3d::ValidationLog().empty());
  staging.reset();
  DestroyPipelineCache();
  unsetenv("TAPELOOM_GPU_FRAMEWORK");
}

}  // namespace
