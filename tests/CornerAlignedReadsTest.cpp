// The Windows flavour's processor passes read stage 0 and stage 1 with corner alignment:
// a position u lands on u * (size - 1), clamped to the image, in every read: the decode,
// the raw views, the finish and its blurs.
#include <gtest/gtest.h>

#include <cmath>

#include "TapeloomPixelShared.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

namespace {

// Ramps whose bilinear reads are exact: 100 a row, 1 a column.
void FillRamps(StageFrame& f) {
  for (int y = 0; y < f.ctx.height_px; ++y) {
    for (int x = 0; x < f.ctx.width_px; ++x) {
      f.S0(x, y) = x + 100.0f * y;
      for (int c = 0; c < 3; ++c) f.S1(x, y, c) = x + 100.0f * y + 1000.0f * c;
    }
  }
}

float Corner(float u, int n) {
  const float c = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
  return c * (n - 1);
}

TEST(CornerAlignedReads, StageReadsMapTheUnitSquareOntoTheCorners) {
  StageFrame f(9, 7, StandardInfo());
  FillRamps(f);
  const float points[][2] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.5f}, {0.5f / 9.0f, 6.5f / 7.0f},
                             {-0.4f, 1.3f}, {0.8f, -2.0f}};
  for (const auto& p : points) {
    const float expected = Corner(p[0], 9) + 100.0f * Corner(p[1], 7);
    EXPECT_NEAR(expected, sample_stage0(&f.ctx, p[0], p[1]), 1e-3) << p[0] << "," << p[1];
    const VHSFloat4 s1 = sample_stage1(&f.ctx, p[0], p[1]);
    EXPECT_NEAR(expected + 2000.0f, s1.z, 1e-3) << p[0] << "," << p[1];
    EXPECT_EQ(1.0f, s1.w);
  }
}

TEST(CornerAlignedReads, RawViewsOfDecodeAndFinish) {
  TapeloomInfo info = StandardInfo();
  info.output_raw_signal = true;
  StageFrame f(9, 7, info);
  FillRamps(f);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      const float expected = Corner(f.U(x), 9) + 100.0f * Corner(f.V(y), 7);
      // At pixel centres a centre-aligned read would give x + 100 y.
      if (x != 4 || y != 3) {
        ASSERT_GT(std::fabs(expected - (x + 100.0f * y)), 0.05f);
      }
      const VHSPixel shown = FinishPixel(&f.ctx, f.U(x), f.V(y));
      EXPECT_NEAR(expected + 1000.0f, shown.green, 1e-3) << x << "," << y;
      EXPECT_EQ(1.0f, shown.alpha);
    }
  }
  f.Decode();
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      const float expected = Corner(f.U(x), 9) + 100.0f * Corner(f.V(y), 7);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected, f.S1(x, y, c), 1e-3) << x << "," << y;
    }
  }
}

}  // namespace
