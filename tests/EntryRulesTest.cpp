/*
 * Checks how the entry rules fill a render context from host data: frame time as current time over
 * time scale, downsample factors held inside fixed limits, the quality flag, the mean render
 * scale, and frame geometry with its reciprocals. It also checks which host GPU framework codes
 * each build flavour accepts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EntryRules.h"

namespace {

// 48/24 gives 2; a zero scale gives 0 rather than a division by zero; a negative time keeps its
// sign.
TEST(EntryRules, TimeIsCurrentTimeOverScaleInSinglePrecision) {
  EXPECT_EQ(2.0f, HostTimeSeconds(48, 24));
  EXPECT_EQ(0.0f, HostTimeSeconds(48, 0));
  EXPECT_EQ(-1.5f, HostTimeSeconds(-3, 2));
  // Both counts go to float before the division.
  EXPECT_EQ(static_cast<float>(16777217) / 3.0f, HostTimeSeconds(16777217, 3));
}

TEST(EntryRules, DownsampleFactorsStayWithinTheirLimits) {
  struct Case {
    A_long num;
    A_u_long den;
    float expected;
  };
  // Factors are held to 1e-4..16: 1/20000 and -1/2 rise to 1e-4, 40/1 falls to 16, and a zero
  // denominator gives 1.
  const Case cases[] = {{1, 0, 1.0f},       {1, 20000, 1e-4f}, {40, 1, 16.0f}, {-1, 2, 1e-4f},
                        {1, 2, 0.5f},       {1, 4, 0.25f},     {16, 1, 16.0f}, {1, 10000, 1e-4f},
                        {3, 3, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, DownsampleFactor(PF_RationalScale{c.num, c.den})) << c.num << "/" << c.den;
  }
}

TEST(EntryRules, FrameRulesAndGeometryFillTheContext) {
  PF_InData in;
  std::memset(&in, 0, sizeof in);
  in.current_time = 48;
  in.time_scale = 24;
  in.downsample_x = PF_RationalScale{1, 2};
  in.downsample_y = PF_RationalScale{1, 4};
  in.quality = PF_Quality_HI;
  PF_LayerDef out;
  std::memset(&out, 0, sizeof out);
  out.width = 96;
  out.height = 0;
  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ApplyHostFrameRules(&in, &ctx);
  ApplyGeometryRule(&out, &ctx);
  EXPECT_EQ(2.0f, ctx.time);
  EXPECT_TRUE(ctx.high_quality);
  // The mean of the x factor 0.5 and the y factor 0.25.
  EXPECT_EQ(0.375f, ctx.render_scale_avg);
  EXPECT_EQ(96.0f, ctx.width);
  EXPECT_EQ(1.0f / 96.0f, ctx.inv_width);
  EXPECT_EQ(1.0f, ctx.inv_height);  // no rows: no division by zero
  EXPECT_EQ(96, ctx.width_px);
  EXPECT_EQ(0, ctx.height_px);
  // Running the rules again clears the flag, so a context is not stuck on high quality.
  in.quality = 2;
  ApplyHostFrameRules(&in, &ctx);
  EXPECT_FALSE(ctx.high_quality);
}

// Both flavours accept OpenCL and DirectX. Only the macOS flavour accepts Metal, and neither
// accepts CUDA or NONE.
TEST(EntryRules, GPUFrameworksOfTheBuild) {
  struct Case {
    PF_GPU_Framework code;
    bool macos, windows;
    int32_t framework;
    const char* label;
  };
  const Case cases[] = {
      {PF_GPU_Framework_OPENCL, true, true, 1, "OpenCL-Native"},
      {PF_GPU_Framework_METAL, true, false, 2, "Metal-Native"},
      {PF_GPU_Framework_DIRECTX, true, true, 3, "DirectX12-Native"},
      {PF_GPU_Framework_CUDA, false, false, 0, nullptr},
      {PF_GPU_Framework_NONE, false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    int32_t framework = -1;
    const char* label = nullptr;
    const bool ok = GPUFrameworkForHostCode(c.code, &framework, &label);
    EXPECT_EQ(kTapeloomWindowsBuild ? c.windows : c.macos, ok) << c.code;
    if (ok) {
      EXPECT_EQ(c.framework, framework);
      EXPECT_STREQ(c.label, label);
    }
  }
}

}  // namespace
