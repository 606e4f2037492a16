// The colour tables, the tetrahedral lookup and the grade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ColorGrade.h"
#include "TapeloomColorGradeShared.h"
#include "TapeloomColorTables.h"
#include "support/StandardLook.h"

namespace {

// Grid points per axis in each colour table. The 33 points make 32 cells, so grid index i sits at
// input i / 32.
constexpr int kN = 33;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Gives the float offset of channel 0 at grid point (r, g, b) in table t. Red varies fastest, then
// green, then blue, then the table, with three floats per point. For example, table 1 at (1, 0, 0)
// is 3 * (35937 + 1) = 107814.
size_t Index(int t, int r, int g, int b) {
  return 3 * ((static_cast<size_t>(t) * kN + b) * kN * kN + g * kN + r);
}

float Table(int t, int r, int g, int b, int c) { return kTapeloomVintageTapeLUT[Index(t, r, g, b) + c]; }

// Compares bit patterns, so -0.0 differs from 0.0 and a NaN matches only the same NaN bits. It is
// used wherever the test demands bit exactness.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs the shared lookup on the given table number of the vintage tape table set.
VHSGradeRGB Lookup(float r, float g, float b, int table) {
  return vhs_grade_lookup_table(vhs_grade_rgb(r, g, b), kTapeloomVintageTapeLUT, table);
}

// ---------------------------------------------------------------------------------------
// The tables

struct Pinned {
  // Grid indices run from 0 to 32 on each axis.
  int r, g, b;
  float out[3][3];  // tables 0, 1, 2
};

// clang-format off
const Pinned kPinned[] = {
    {0, 0, 0,
     {{0.026f, 0.03f, 0.037f},
      {0.0038453f, 0.0098726f, 0.0129091f},
      {0.0293584f, 0.0450599f, 0.0512551f}}},
    {32, 0, 0,
     {{0.974897f, 0.037036f, 0.040507f},
      {0.433845f, 0.0539101f, 0.0187228f},
      {0.848844f, 0.198566f, 0.185809f}}},
    {0, 32, 0,
     {{0.05288f, 0.94999f, 0.06383f},
      {0.531563f, 0.752956f, 0.518791f},
      {0.350195f, 0.841733f, 0.317906f}}},
    {0, 0, 32,
     {{0.027244f, 0.035504f, 0.872509f},
      {0.184131f, 0.4486f, 0.582513f},
      {0.232517f, 0.271824f, 0.709285f}}},
    {32, 32, 0,
     {{0.984593f, 0.953196f, 0.074131f},
      {0.962768f, 0.881148f, 0.566964f},
      {0.715846f, 0.754559f, 0.409598f}}},
    {32, 0, 32,
     {{0.976055f, 0.045178f, 0.87605f},
      {0.754665f, 0.493919f, 0.664637f},
      {0.849393f, 0.296483f, 0.856291f}}},
    {0, 32, 32,
     {{0.056287f, 0.952691f, 0.883852f},
      {0.840879f, 0.926101f, 0.872572f},
      {0.428016f, 0.794888f, 0.776638f}}},
    {32, 32, 32,
     {{0.985f, 0.955f, 0.885f},
      {0.997772f, 0.977249f, 0.902235f},
      {0.745342f, 0.774243f, 0.763714f}}},
    {8, 8, 8,
     {{0.149464f, 0.149087f, 0.146173f},
      {0.169558f, 0.187121f, 0.192508f},
      {0.2383f, 0.246906f, 0.234058f}}},
    {16, 16, 16,
     {{0.636291f, 0.618654f, 0.576653f},
      {0.584237f, 0.583291f, 0.531167f},
      {0.448081f, 0.438025f, 0.427222f}}},
    {24, 24, 24,
     {{0.940865f, 0.91243f, 0.845973f},
      {0.864424f, 0.831571f, 0.736049f},
      {0.573175f, 0.593713f, 0.578286f}}},
};
// clang-format on

const float kRange[3][2] = {{0.026f, 0.985f}, {0.0f, 0.997772f}, {0.0034638f, 0.915312f}};

// The pinned points are the eight cube corners and three grey points, and each must match to the
// bit in all three tables.
TEST(ColorTables, PassBitExactThroughEveryPinnedGridPoint) {
  for (const Pinned& p : kPinned) {
    for (int t = 0; t < 3; ++t) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(SameBits(Table(t, p.r, p.g, p.b, c), p.out[t][c]))
            << "table " << t << " (" << p.r << ", " << p.g << ", " << p.b << ") channel " << c << ": "
            << Table(t, p.r, p.g, p.b, c) << " != " << p.out[t][c];
      }
    }
  }
  // Three tables of 33^3 points, three floats each: 3 * 35937 * 3 * 4 = 1293732 bytes.
  EXPECT_EQ(sizeof kTapeloomVintageTapeLUT, 1293732u);
}

TEST(ColorTables, StayInRangeAndNeverFallAlongTheGreyAxis) {
  for (int t = 0; t < 3; ++t) {
    // The tables lie back to back, 33^3 * 3 floats apiece.
    const float* first = kTapeloomVintageTapeLUT + t * kN * kN * kN * 3;
    const auto [lo, hi] = std::minmax_element(first, first + kN * kN * kN * 3);
    EXPECT_GE(*lo, kRange[t][0]) << "table " << t;
    EXPECT_LE(*hi, kRange[t][1]) << "table " << t;
    EXPECT_GE(*lo, 0.0f);
    // Every table stays strictly below 1.
    EXPECT_LT(*hi, 1.0f);
    for (int i = 1; i < kN; ++i) {
      for (int c = 0; c < 3; ++c) {
        // Along the grey diagonal, each channel never decreases from one grid point to the next.
        EXPECT_GE(Table(t, i, i, i, c), Table(t, i - 1, i - 1, i - 1, c)) << "table " << t << " grey " << i;
      }
    }
  }
}

// Neighbouring grid points differ by little and the differences change slowly: no
// seams, folds or noise in any direction of any table.
TEST(ColorTables, AreSmooth) {
  // max_step is the largest first difference and max_bend the largest second difference, taken
  // over every table, axis and channel.
  float max_step = 0.0f;
  float max_bend = 0.0f;
  for (int t = 0; t < 3; ++t) {
    for (int axis = 0; axis < 3; ++axis) {
      for (int b = 0; b < kN; ++b) {
        for (int g = 0; g < kN; ++g) {
          for (int r = 0; r < kN; ++r) {
            int at[3] = {r, g, b};
            // Points without two further neighbours along this axis are skipped, because the
            // second difference needs three points.
            if (at[axis] + 2 >= kN) continue;
            int next[3] = {r, g, b}, after[3] = {r, g, b};
            next[axis] += 1;
            after[axis] += 2;
            for (int c = 0; c < 3; ++c) {
              const float v0 = Table(t, at[0], at[1], at[2], c);
              const float v1 = Table(t, next[0], next[1], next[2], c);
              const float v2 = Table(t, after[0], after[1], after[2], c);
              max_step = std::max(max_step, std::fabs(v1 - v0));
              // v2 - 2 v1 + v0 is the discrete second derivative, so a fold or a seam shows up as
              // a large value.
              max_bend = std::max(max_bend, std::fabs(v2 - 2.0f * v1 + v0));
            }
          }
        }
      }
    }
  }
  EXPECT_LT(max_step, 0.08f);
  EXPECT_LT(max_bend, 0.02f);
}

// ---------------------------------------------------------------------------------------
// The lookup

TEST(GradeLookup, GridPointsGiveTheStoredColourAndOneFallsInTheLastCell) {
  for (int t = 0; t < 3; ++t) {
    for (const int i : {0, 5, 8, 16, 31, 32}) {
      // These inputs land exactly on grid points, and (i / 2) uses integer division, so i = 5
      // reads blue index 2. At i = 32 the red input is exactly 1 and must give the last grid
      // point.
      const VHSGradeRGB v = Lookup(i / 32.0f, (32 - i) / 32.0f, (i / 2) / 32.0f, t);
      EXPECT_TRUE(SameBits(v.r, Table(t, i, 32 - i, i / 2, 0)));
      EXPECT_TRUE(SameBits(v.g, Table(t, i, 32 - i, i / 2, 1)));
      EXPECT_TRUE(SameBits(v.b, Table(t, i, 32 - i, i / 2, 2)));
    }
  }
  // Out-of-range and NaN channels are looked up as 0, 1 and 0.
  for (int t = 0; t < 3; ++t) {
    const VHSGradeRGB v = Lookup(-0.5f, 7.0f, kNaN, t);
    const VHSGradeRGB w = Lookup(0.0f, 1.0f, 0.0f, t);
    EXPECT_TRUE(SameBits(v.r, w.r) && SameBits(v.g, w.g) && SameBits(v.b, w.b));
    // Infinities clamp the same way: -inf goes to 0, and both inf and 2 go to 1.
    const VHSGradeRGB i = Lookup(-kInf, kInf, 2.0f, t);
    const VHSGradeRGB j = Lookup(0.0f, 1.0f, 1.0f, t);
    EXPECT_TRUE(SameBits(i.r, j.r) && SameBits(i.g, j.g) && SameBits(i.b, j.b));
  }
}

// Each row of the ordering table, ties included, reads exactly its tetrahedron: the four
// other corners of the cell are poisoned with NaN and must not show. Fractions are
// multiples of 1/8 so that they are exact.
TEST(GradeLookup, OrderingTableChoosesTheFirstMatchingRow) {
  struct Case {
    float fr, fg, fb;
    int q, r;  // offsets of the second and third vertices from the cell's base
    float high, middle, low;
  };
  // Offsets, counted in grid points, to the next point along red, green and blue: 1, 33 and 33 *
  // 33 = 1089.
  constexpr int R = 1, G = 33, B = 1089;
  // Each case gives the fractions within the cell, the two middle vertices expected, and the
  // fractions sorted high to low. When fractions tie, the earliest matching row must win.
  const Case cases[] = {
      {0.75f, 0.5f, 0.25f, R, R + G, 0.75f, 0.5f, 0.25f},    // row 1
      {0.5f, 0.5f, 0.5f, R, R + G, 0.5f, 0.5f, 0.5f},        // row 1, all equal (grey)
      {0.5f, 0.5f, 0.25f, R, R + G, 0.5f, 0.5f, 0.25f},      // row 1, fr = fg
      {0.5f, 0.25f, 0.25f, R, R + G, 0.5f, 0.25f, 0.25f},    // row 1, fg = fb
      {0.0f, 0.0f, 0.0f, R, R + G, 0.0f, 0.0f, 0.0f},        // row 1, on the grid
      {0.75f, 0.25f, 0.5f, R, R + B, 0.75f, 0.5f, 0.25f},    // row 2
      {0.5f, 0.25f, 0.5f, R, R + B, 0.5f, 0.5f, 0.25f},      // row 2, fr = fb
      {0.5f, 0.25f, 0.75f, B, B + R, 0.75f, 0.5f, 0.25f},    // row 3
      {0.5f, 0.5f, 0.75f, B, B + R, 0.75f, 0.5f, 0.5f},      // row 3, fr = fg
      {0.5f, 0.75f, 0.25f, G, G + R, 0.75f, 0.5f, 0.25f},    // row 4
      {0.25f, 0.75f, 0.25f, G, G + R, 0.75f, 0.25f, 0.25f},  // row 4, fr = fb
      {0.25f, 0.75f, 0.5f, G, G + B, 0.75f, 0.5f, 0.25f},    // row 5
      {0.25f, 0.5f, 0.5f, G, G + B, 0.5f, 0.5f, 0.25f},      // row 5, fg = fb
      {0.25f, 0.5f, 0.75f, B, B + G, 0.75f, 0.5f, 0.25f},    // row 6
  };
  // The offsets of the cell's eight corners from its base corner.
  const int corners[8] = {0, R, G, R + G, B, R + B, G + B, R + G + B};
  // Tables whose values vary non-linearly with the grid index; the lookups use cell
  // (5, 6, 7).
  std::vector<float> clean(3 * kN * kN * kN * 3);
  // The fractional parts of i * 0.618034 vary irregularly with i, so a wrong vertex or weight
  // cannot cancel out by chance.
  for (size_t i = 0; i < clean.size(); ++i) clean[i] = std::fmod(static_cast<float>(i) * 0.618034f, 1.0f);
  for (int table = 0; table < 3; ++table) {
    for (const Case& k : cases) {
      std::vector<float> lut = clean;
      // Grid index of the base corner (5, 6, 7) in this table; it is multiplied by 3 below to give
      // the float offset.
      const int base = table * kN * kN * kN + 5 + 6 * G + 7 * B;
      const int used[4] = {0, k.q, k.r, R + G + B};
      for (const int c : corners) {
        if (std::find(std::begin(used), std::end(used), c) == std::end(used)) {
          // Poisons the four corners outside the expected tetrahedron. Reading any of them gives
          // NaN even at weight 0, since NaN times 0 is NaN, and the bit comparison then fails.
          for (int ch = 0; ch < 3; ++ch) lut[(base + c) * 3 + ch] = kNaN;
        }
      }
      // (5 + fraction) / 32 places the input inside cell (5, 6, 7). The fractions are multiples of
      // 1/8, so they are exact in float.
      const VHSGradeRGB in = vhs_grade_rgb((5 + k.fr) / 32.0f, (6 + k.fg) / 32.0f, (7 + k.fb) / 32.0f);
      const VHSGradeRGB out = vhs_grade_lookup_table(in, lut.data(), table);
      const float* P = &lut[base * 3];
      const float* Q = &lut[(base + k.q) * 3];
      const float* Rv = &lut[(base + k.r) * 3];
      const float* S = &lut[(base + R + G + B) * 3];
      // Weights from the sorted fractions. For example, (0.75, 0.5, 0.25) gives 0.25 to each of
      // the four vertices.
      const float w0 = 1.0f - k.high, w1 = k.high - k.middle, w2 = k.middle - k.low, w3 = k.low;
      // The bit comparison requires the lookup to produce exactly this weighted sum, in this
      // order.
      const float want[3] = {P[0] * w0 + Q[0] * w1 + Rv[0] * w2 + S[0] * w3,
                             P[1] * w0 + Q[1] * w1 + Rv[1] * w2 + S[1] * w3,
                             P[2] * w0 + Q[2] * w1 + Rv[2] * w2 + S[2] * w3};
      const float got[3] = {out.r, out.g, out.b};
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_TRUE(SameBits(got[ch], want[ch]))
            << "table " << table << " fractions (" << k.fr << ", " << k.fg << ", " << k.fb << ") channel "
            << ch << ": " << got[ch] << " != " << want[ch];
      }
    }
  }
}

// Tetrahedral interpolation is piecewise linear and continuous: stepping across a cell
// face or a face between two tetrahedra by 2e-4 moves the result only by the slope of
// the table over that distance.
TEST(GradeLookup, IsContinuousAcrossCellAndTetrahedronBoundaries) {
  // A fixed seed keeps the random points the same on every run.
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> cell(1, 31);
  const float d = 1e-4f;
  float worst = 0.0f;
  // Records the largest channel difference between the lookups at two nearby points.
  auto jump = [&](int t, const float a[3], const float b[3]) {
    const VHSGradeRGB x = Lookup(a[0], a[1], a[2], t);
    const VHSGradeRGB y = Lookup(b[0], b[1], b[2], t);
    worst = std::max({worst, std::fabs(x.r - y.r), std::fabs(x.g - y.g), std::fabs(x.b - y.b)});
  };
  for (int t = 0; t < 3; ++t) {
    for (int n = 0; n < 3000; ++n) {
      float p[3] = {unit(rng), unit(rng), unit(rng)};
      // Across a cell face in one channel.
      const int axis = n % 3;
      float a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]};
      // Places the two points either side of grid line k / 32 in one channel, 1e-4 away on each
      // side.
      a[axis] = cell(rng) / 32.0f - d;
      b[axis] = a[axis] + 2.0f * d;
      jump(t, a, b);
      // Across the face between two tetrahedra (two fractions swapping order).
      const int i = n % 3, j = (n + 1) % 3;
      // The cell index along channel i. The fraction f lies in [0.1, 0.9), away from the cell
      // walls.
      const float base = std::floor(p[i] * 32.0f);
      const float f = 0.1f + 0.8f * unit(rng);
      float c[3] = {p[0], p[1], p[2]}, e[3] = {p[0], p[1], p[2]};
      // Channels i and j share the fraction f and are nudged by d in opposite directions. Point c
      // has the lower fraction in i and point e the higher, so they lie in neighbouring tetrahedra
      // across their shared face.
      c[i] = (base + f - d) / 32.0f;
      c[j] = (std::floor(p[j] * 32.0f) + f + d) / 32.0f;
      e[i] = (base + f + d) / 32.0f;
      e[j] = (std::floor(p[j] * 32.0f) + f - d) / 32.0f;
      jump(t, c, e);
    }
  }
  // Grid-point steps stay below 0.08 (AreSmooth), i.e. a slope below 2.6 per unit of
  // input; a step of 2e-4 to 4e-4 in the input may move the output by about 1e-3.
  EXPECT_LT(worst, 2e-3f);
}

// ---------------------------------------------------------------------------------------
// The grade

class Grade : public ::testing::Test {
 protected:
  // Zeroes the whole context, then loads the standard look and sets the grade to Vintage Tape at
  // full amount with neutral gains, saturation and contrast, so each test changes only what it
  // needs.
  Grade() {
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.info = StandardInfo();
    TapeloomInfo& i = ctx_.info;
    i.output_raw_signal = false;
    i.grade_style = kGradeStyleVintageTape;
    i.grade_amount = 1.0f;
    i.grade_red_gain = i.grade_green_gain = i.grade_blue_gain = 1.0f;
    i.grade_saturation = 1.0f;
    i.grade_contrast = 1.0f;
  }
  VHSPixel Apply(VHSPixel p) const { return ApplyColorGrade(&ctx_, p); }
  static void ExpectSame(VHSPixel a, VHSPixel b) {
    EXPECT_TRUE(SameBits(a.red, b.red) && SameBits(a.green, b.green) && SameBits(a.blue, b.blue) &&
                SameBits(a.alpha, b.alpha))
        << "(" << a.red << ", " << a.green << ", " << a.blue << ", " << a.alpha << ") vs (" << b.red << ", "
        << b.green << ", " << b.blue << ", " << b.alpha << ")";
  }
  RenderContext ctx_;
};

// Any gain times black is still zero, so the lookup reads the table's black at (0, 0, 0) whatever
// the gains.
TEST_F(Grade, BlackInVintageTapeIsTheTableBlackWhateverTheGains) {
  for (const float gain : {0.0f, 0.5f, 1.0f, 3.0f, 100.0f, -2.0f}) {
    ctx_.info.grade_red_gain = gain;
    ctx_.info.grade_green_gain = 2.0f * gain;
    ctx_.info.grade_blue_gain = 0.25f;
    ExpectSame(Apply({0.0f, 0.0f, 0.0f, 1.0f}), {0.026f, 0.03f, 0.037f, 1.0f});
  }
  ctx_.info.grade_style = kGradeStyleSoftFilm;
  // Soft Film reads table 2, whose pinned black this matches, and alpha 0.5 passes through
  // unchanged.
  ExpectSame(Apply({0.0f, 0.0f, 0.0f, 0.5f}), {0.0293584f, 0.0450599f, 0.0512551f, 0.5f});
}

TEST_F(Grade, LeavesThePixelAloneWhenOffRawOrWithoutAmount) {
  const VHSPixel in{0.3f, 0.6f, 0.9f, 0.75f};
  // Styles other than 2 and 3 leave the pixel bit for bit as it was.
  for (const int style : {1, 0, 4, -1, 1000}) {
    ctx_.info.grade_style = style;
    ExpectSame(Apply(in), in);
  }
  ctx_.info.grade_style = kGradeStyleVintageTape;
  // Zero, negative zero, negative, NaN and -inf amounts must all count as no amount.
  for (const float amount : {0.0f, -0.0f, -1.0f, kNaN, -kInf}) {
    ctx_.info.grade_amount = amount;
    ExpectSame(Apply(in), in);
  }
  ctx_.info.grade_amount = 1.0f;
  // Raw signal output bypasses the grade, even at full amount.
  ctx_.info.output_raw_signal = true;
  ExpectSame(Apply(in), in);
}

TEST_F(Grade, AmountMixesPerChannelAndOneOrMoreGivesTheGradedColourAlone) {
  const VHSPixel in{0.3f, 0.6f, 0.9f, 0.75f};
  const VHSGradeRGB graded = Lookup(0.3f, 0.6f, 0.9f, 0);
  // Amounts of 1 and above, infinity included, must give exactly the graded colour. A mix computed
  // with an infinite amount would not give that result.
  for (const float amount : {1.0f, 1.5f, kInf}) {
    ctx_.info.grade_amount = amount;
    ExpectSame(Apply(in), {graded.r, graded.g, graded.b, 0.75f});
  }
  ctx_.info.grade_amount = 0.25f;
  const VHSPixel mixed = Apply(in);
  // The mix is in + (graded - in) * amount. For red that is 0.3 + (graded - 0.3) * 0.25.
  EXPECT_FLOAT_EQ(mixed.red, 0.3f + (graded.r - 0.3f) * 0.25f);
  EXPECT_FLOAT_EQ(mixed.green, 0.6f + (graded.g - 0.6f) * 0.25f);
  EXPECT_FLOAT_EQ(mixed.blue, 0.9f + (graded.b - 0.9f) * 0.25f);
  EXPECT_EQ(mixed.alpha, 0.75f);
  // The ungraded input enters the mix as it is, out of range or not.
  const VHSPixel wild = Apply({-0.5f, 1.75f, 0.5f, 0.0f});
  // The lookup sees the clamped colour (0, 1, 0.5), yet the mix starts from the raw -0.5 and 1.75.
  const VHSGradeRGB at_edge = Lookup(0.0f, 1.0f, 0.5f, 0);
  EXPECT_FLOAT_EQ(wild.red, -0.5f + (at_edge.r + 0.5f) * 0.25f);
  EXPECT_FLOAT_EQ(wild.green, 1.75f + (at_edge.g - 1.75f) * 0.25f);
  EXPECT_LT(wild.red, 0.0f);
  EXPECT_GT(wild.green, 1.0f);
}

TEST_F(Grade, NeverChangesAlphaAndGradesTransparentPixelsLikeAnyOther) {
  // Every alpha, NaN included, is copied bit for bit, and the colour is graded exactly as it would
  // be at alpha 1.
  for (const float alpha : {0.0f, 0.4f, 1.0f, -1.0f, 2.0f, kNaN}) {
    const VHSPixel out = Apply({0.2f, 0.4f, 0.6f, alpha});
    EXPECT_TRUE(SameBits(out.alpha, alpha));
    const VHSGradeRGB graded = Lookup(0.2f, 0.4f, 0.6f, 0);
    EXPECT_TRUE(SameBits(out.red, graded.r) && SameBits(out.green, graded.g) && SameBits(out.blue, graded.b));
  }
}

TEST_F(Grade, GainsScaleTheInputBeforeTheLookup) {
  ctx_.info.grade_red_gain = 2.0f;
  ctx_.info.grade_green_gain = 0.5f;
  ctx_.info.grade_blue_gain = 0.0f;
  const VHSPixel out = Apply({0.25f, 0.5f, 0.9f, 1.0f});
  // The gains multiply the input before the lookup: 0.25 * 2 = 0.5, 0.5 * 0.5 = 0.25 and 0.9 * 0 =
  // 0.
  const VHSGradeRGB want = Lookup(0.5f, 0.25f, 0.0f, 0);
  ExpectSame(out, {want.r, want.g, want.b, 1.0f});
}

TEST_F(Grade, NeutralSaturationAndContrastSkipTheirStepsOthersApply) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int n = 0; n < 200; ++n) {
    const float r = unit(rng), g = unit(rng), b = unit(rng);
    const VHSGradeRGB want = Lookup(r, g, b, 0);
    // At saturation 1 and contrast 1 the output must be the lookup bit for bit, so those steps
    // have to be skipped rather than merely cancel out.
    ExpectSame(Apply({r, g, b, 1.0f}), {want.r, want.g, want.b, 1.0f});
  }
  const VHSGradeRGB p = Lookup(0.3f, 0.6f, 0.9f, 0);
  // Luma of the graded colour, using the Rec. 709 weights.
  const float luma = p.r * 0.2126f + p.g * 0.7152f + p.b * 0.0722f;
  ctx_.info.grade_saturation = 0.0f;  // grey at the graded colour's luma
  VHSPixel out = Apply({0.3f, 0.6f, 0.9f, 1.0f});
  EXPECT_FLOAT_EQ(out.red, luma);
  EXPECT_FLOAT_EQ(out.green, luma);
  EXPECT_FLOAT_EQ(out.blue, luma);
  ctx_.info.grade_saturation = 1.0f;
  ctx_.info.grade_contrast = 0.0f;  // everything at mid-grey
  out = Apply({0.3f, 0.6f, 0.9f, 1.0f});
  EXPECT_EQ(out.red, 0.5f);
  EXPECT_EQ(out.blue, 0.5f);
  ctx_.info.grade_contrast = 10.0f;  // clamped after the contrast
  // Table black 0.026 becomes (0.026 - 0.5) * 10 + 0.5 = -4.24, which clamps to 0. Table white
  // 0.985 becomes 5.35, which clamps to 1.
  out = Apply({0.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_EQ(out.red, 0.0f);
  out = Apply({1.0f, 1.0f, 1.0f, 1.0f});
  EXPECT_EQ(out.red, 1.0f);
  // NaN settings count as not neutral: the step runs and the clamp takes NaN to 0.
  ctx_.info.grade_contrast = kNaN;
  out = Apply({0.5f, 0.5f, 0.5f, 1.0f});
  EXPECT_EQ(out.red, 0.0f);
  EXPECT_EQ(out.green, 0.0f);
  ctx_.info.grade_contrast = 1.0f;
  ctx_.info.grade_saturation = kNaN;
  out = Apply({0.5f, 0.5f, 0.5f, 1.0f});
  EXPECT_EQ(out.blue, 0.0f);
}

TEST(GradeShared, EnabledOnlyForVintageTapeAndSoftFilm) {
  // Covers negative styles and styles beyond the known ones as well.
  for (int style = -3; style < 8; ++style)
    EXPECT_EQ(vhs_grade_enabled(style), style == 2 || style == 3) << style;
  // vhs_grade_lookup is table 0.
  const VHSGradeRGB a = vhs_grade_lookup(vhs_grade_rgb(0.2f, 0.7f, 0.4f), kTapeloomVintageTapeLUT);
  const VHSGradeRGB b = Lookup(0.2f, 0.7f, 0.4f, 0);
  EXPECT_TRUE(SameBits(a.r, b.r) && SameBits(a.g, b.g) && SameBits(a.b, b.b));
  // The clamp sends NaN to 0 and limits every other value to [0, 1].
  EXPECT_EQ(vhs_grade_clamp(kNaN), 0.0f);
  EXPECT_EQ(vhs_grade_clamp(-1.0f), 0.0f);
  EXPECT_EQ(vhs_grade_clamp(3.0f), 1.0f);
  EXPECT_EQ(vhs_grade_clamp(0.25f), 0.25f);
}

}  // namespace
