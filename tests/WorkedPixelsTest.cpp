// Pixels of each processor pass worked out here from the passes' formulas, on looks that
// reduce those formulas to a few lines. Every road is compared with the processor road and
// all of them compile the same pixel code, so only values reached this way pin the numbers
// the passes are built on: the carrier's limit and phases, the chroma gain and the signal's
// top of the encode; the dropout level, the demodulation gains, the stripe filter and the
// line blend of the decode; the echo and the glow of the Cinematic model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "FrameDriver.h"
#include "TapeloomColorTables.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Fract(float x) { return x - std::floor(x); }

// The passes' three-dimensional hash, in single precision as they compute it.
float Random3(float x, float y, float z) {
  float fx = Fract(x * 0.1031f), fy = Fract(y * 0.1031f), fz = Fract(z * 0.1031f);
  const float d = fx * (fz + 31.32f) + fy * (fy + 31.32f) + fz * (fx + 31.32f);
  fx += d;
  fy += d;
  fz += d;
  return Fract((fx + fy) * fz);
}

float Smoothstep(float edge0, float edge1, float x) {
  const float t = std::min(std::max((x - edge0) / (edge1 - edge0), 0.0f), 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct Yuv {
  double y, u, v;
};

Yuv ToYuv(const double rgb[3]) {
  return {0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2],
          -0.147 * rgb[0] - 0.289 * rgb[1] + 0.436 * rgb[2],
          0.615 * rgb[0] - 0.515 * rgb[1] - 0.100 * rgb[2]};
}

void ToRgb(const Yuv& c, double rgb[3]) {
  rgb[0] = c.y + 1.140 * c.v;
  rgb[1] = c.y - 0.395 * c.u - 0.581 * c.v;
  rgb[2] = c.y + 2.032 * c.u;
}

// Encode. A flat colour, no luma blur, the colour blur at its smallest strength (its taps
// stay a thousandth of a pixel from the centre), no glow and no tape noise: both blurs see
// the colour in linear light, and the signal is the gamma-corrected colour's luma plus its
// colour difference on the subcarrier, whose cycles a line the width's share limits and
// whose odd lines carry an extra hundredth of a half cycle. A bright saturated colour
// swings past the signal's top, where it is held.
TEST(WorkedPixels, EncodeCarriesTheColourOnTheLimitedSubcarrier) {
  struct Case {
    const char* what;
    bool reduce_stripes;
    float width_share;
    double colour[3];
    float saturation;
    bool reaches_top;
  };
  const Case cases[] = {{"stripe filter", true, 0.24f, {0.8, 0.3, 0.2}, 0.9f, false},
                        {"no stripe filter", false, 0.87f, {0.8, 0.3, 0.2}, 0.9f, false},
                        {"past the top", false, 0.87f, {1.0, 0.9, 0.1}, 1.0f, true}};
  const int width = 16, height = 4;
  const float time = 0.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double* colour = c.colour;
    TapeloomInfo info = StandardInfo();
    info.all_effects = 1.0f;
    info.base_blur = 0.0f;
    info.chroma_smear = 0.0f;
    info.bloom_mix = 0.0f;
    info.border_horizontal = info.border_vertical = 0.0f;
    info.tape_color_noise = 0.0f;
    info.saturation = c.saturation;
    info.scanlines = height;  // a scan line a row
    info.subcarrier_freq = 1000.0f;
    info.reduce_stripes = c.reduce_stripes;
    StageFrame f(width, height, info, kPixelFormatARGBFloat, time);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        f.in.Set(x, y, VHSPixel{static_cast<float>(colour[0]), static_cast<float>(colour[1]),
                                static_cast<float>(colour[2]), 1.0f});
      }
    }
    f.Encode();

    double linear[3], base[3], corrected[3];
    for (int k = 0; k < 3; ++k) linear[k] = std::pow(colour[k], 1.4);
    ToRgb(ToYuv(linear), base);
    for (int k = 0; k < 3; ++k) corrected[k] = std::pow(std::max(base[k], 0.0), 1.0 / 1.4);
    const Yuv signal = ToYuv(corrected);
    const float carrier = width * c.width_share;

    // Pixels whose reads all fall inside the flat source, on an even and an odd line.
    int held = 0;
    for (int y = 1; y < height - 1; ++y) {
      for (int x = 1; x < width - 1; ++x) {
        const float u = (x + 0.5f) / width;
        const float phase = (y + u) * carrier * 6.2831853f + time * 15.0f + (y % 2) * kPi * 0.01f;
        const double swing = signal.y + (signal.u * std::sin(phase) + signal.v * std::cos(phase)) *
                                            1.15 * c.saturation;
        if (swing > 1.2) ++held;
        EXPECT_NEAR(std::min(std::max(swing, -0.1), 1.2), f.S0(x, y), 1e-6) << x << "," << y;
      }
    }
    EXPECT_EQ(c.reaches_top, held > 0);
  }
}

// Decode. A flat signal C, one history tap, no distortion, no RF loss, no hiss, blotches,
// waves or tint: a sound tap is C with its colour demodulated at the tap's phase, a damaged
// tap (spikes of no height) is black. Above the head-switching noise the band's dropout
// level still reaches up the frame; it is set to put one tap just past its damage
// threshold, or just short of it, and every other pixel follows from its own hash.
// Without dropouts, a signal that changes from line to line gives each line's colour a
// fifth of the line before; the stripe filter on a signal that rises along the line takes
// the colour from the rise alone, with no help from the line before.
TEST(WorkedPixels, DecodeDemodulatesSoundTapsAndBlanksDamagedOnes) {
  struct Case {
    const char* what;
    float level_over_threshold;  // at the chosen tap; 0 no dropouts
    bool damaged;
    bool reduce_stripes;
    float line_rise;  // the signal's rise from one line to the next
    float slope;      // and along a line, from its start to its end
  };
  const Case cases[] = {{"level just past the threshold", 1.01f, true, false, 0.0f, 0.0f},
                        {"level just short of it", 0.99f, false, false, 0.0f, 0.0f},
                        {"lines of their own levels", 0.0f, false, false, 0.02f, 0.0f},
                        {"stripe filter on a rising line", 0.0f, false, true, 0.02f, 0.3f}};
  // Pixel centres halfway between two 800ths of the line, so that a position along the
  // line quantised a little more finely or coarsely moves half of them to other hashes.
  const int width = 32, height = 8;
  const float signal = 0.08f, carrier = 2.5f;
  const int chosen_x = 5, chosen_y = 3;
  // The tap's dropout noise: its 800th of the line and its line (time 0).
  const auto dropout_noise = [&](int x, int y) {
    const float u = (x + 0.5f) / width;
    return Random3(std::floor(Fract(y + u) * 800.0f) * 0.15f, y * 0.1f, 0.0f);
  };
  // The band's reach at a row: with a band of size 10 it starts at the top of the frame,
  // while the head-switching noise (half the band's height) stays in the bottom half.
  const auto reach = [&](int y) { return Smoothstep(0.0f, 1.0f, (y + 0.5f) / height); };
  const float chosen_noise = dropout_noise(chosen_x, chosen_y);
  ASSERT_LT(chosen_noise, 0.9f) << "a tap whose threshold leaves room on both sides";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The band's spike density that brings the chosen tap's threshold to its noise, and a
    // hundredth more or less.
    const float spikes =
        (1.0f - chosen_noise) / (0.00024f * 508.0f * reach(chosen_y)) * c.level_over_threshold;
    TapeloomInfo info = StandardInfo();
    info.output_raw_signal = false;
    info.all_effects = 1.0f;
    info.noise_amount = 1.0f;
    info.mod_affect_noise = 0.0f;
    info.distortion_amount = 0.0f;
    info.samples = 1;
    info.scanlines = height;  // a scan line a row
    info.subcarrier_freq = carrier;
    info.reduce_stripes = c.reduce_stripes;
    info.chroma_delay = 0.0f;
    info.color_killer = 0.5f;
    info.phase_wobble = 0.0f;
    info.magnetic_lock = 0.0f;
    info.static_noise = 0.0f;
    info.splotch_noise = 0.0f;
    info.add_color_strength = 0.0f;
    info.tape_color_noise = 0.0f;
    info.tracking_noise = 0.0f;
    info.tracking_size = 0.0f;  // the tracking band narrower than a row
    info.headswitch_size = 10.0f;
    info.headswitch_noise = 1.0f;
    info.headswitch_spikes = spikes;
    info.spike_amount = 0.0f;
    info.spike_intensity = 0.0f;
    StageFrame f(width, height, info, kPixelFormatARGBFloat, 0.0f);
    // Stage 0 rises by line and along the line, so that its bilinear reads are exact: a
    // read at u on line y.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        f.S0(x, y) = signal + c.line_rise * y + c.slope * x / (width - 1.0f);
      }
    }
    const auto level = [&](int y, double u) {
      return signal + c.line_rise * StagePosition(f.V(y), height) +
             c.slope * StagePosition(u, width) / (width - 1.0);
    };
    f.Decode();
    // The stripe filter's reads: one and three eighths of a carrier cycle either side.
    const float stripe_step = c.reduce_stripes ? 0.125f / carrier : 0.0f;

    const double black = std::pow(1e-6, 1.0 / 1.1);
    int damaged = 0, sound = 0;
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width; ++x) {
        const float u = (x + 0.5f) / width;
        // Reads between the first and last pixel centres, where the slope is exact.
        if (u - 3.0f * stripe_step < 0.5f / width || u + 3.0f * stripe_step > 1.0f - 0.5f / width) {
          continue;
        }
        const float noise = dropout_noise(x, y);
        const float threshold = 1.0f - 0.00024f * (reach(y) * 508.0f * spikes);
        if (std::fabs(noise - threshold) < 1e-5f) continue;  // too close to call
        double expected[3] = {black, black, black};
        if (noise > threshold) {
          ++damaged;
        } else {
          ++sound;
          const float phase = (y + u) * carrier * 6.2831853f;
          const double here = level(y, u);
          Yuv tap = {here, here * std::sin(phase) * 4.8, here * std::cos(phase) * 4.8};
          if (c.reduce_stripes) {
            // Three and one steps before, one and three after: their mean is the luma,
            // their two differences the colour in quadrature.
            const double a = level(y, u - 3.0 * stripe_step), b = level(y, u - stripe_step),
                         d = level(y, u + stripe_step), e = level(y, u + 3.0 * stripe_step);
            const double in_phase = (-a + b + d - e) * 0.7071067812;
            const double quadrature = (-a - b + d + e) * 0.7071067812;
            tap.y = (a + b + d + e) * 0.25;
            tap.u = (in_phase * std::sin(phase) + quadrature * std::cos(phase)) * 1.2;
            tap.v = (in_phase * std::cos(phase) - quadrature * std::sin(phase)) * 1.2;
          } else if (y > 0) {
            const double before = level(y - 1, u);
            tap.u += (before * std::sin(phase) * 4.8 - tap.u) * 0.2;
            tap.v += (before * std::cos(phase) * 4.8 - tap.v) * 0.2;
          }
          ToRgb(tap, expected);
          for (double& e : expected) e = std::min(std::pow(std::max(e, 1e-6), 1.0 / 1.1), 1.0);
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(expected[k], f.S1(x, y, k), 1e-6) << x << "," << y;
        if (x == chosen_x && y == chosen_y) {
          EXPECT_EQ(c.damaged, noise > threshold);
        }
      }
    }
    EXPECT_EQ(c.level_over_threshold > 0.0f, damaged > 0);
    EXPECT_GT(sound, 0);
  }
}

// Table 1 of the colour tables at a colour, by four-vertex tetrahedral interpolation.
void BaseLook(const float in[3], float out[3]) {
  float scaled[3], fraction[3];
  int cell[3];
  for (int k = 0; k < 3; ++k) {
    scaled[k] = std::min(std::max(in[k], 0.0f), 1.0f) * 32.0f;
    cell[k] = std::min(static_cast<int>(scaled[k]), 31);
    fraction[k] = scaled[k] - cell[k];
  }
  const float fr = fraction[0], fg = fraction[1], fb = fraction[2];
  struct Order {
    int first, second;
    float high, middle, low;
  };
  Order o;
  if (fr >= fg && fg >= fb) {
    o = {1, 33, fr, fg, fb};
  } else if (fr >= fg && fr >= fb) {
    o = {1, 1089, fr, fb, fg};
  } else if (fr >= fg) {
    o = {1089, 1, fb, fr, fg};
  } else if (fr >= fb) {
    o = {33, 1, fg, fr, fb};
  } else if (fg >= fb) {
    o = {33, 1089, fg, fb, fr};
  } else {
    o = {1089, 33, fb, fg, fr};
  }
  const int base = 35937 + cell[0] + 33 * cell[1] + 1089 * cell[2];
  const int vertex[4] = {base, base + o.first, base + o.first + o.second, base + 1 + 33 + 1089};
  const float weight[4] = {1.0f - o.high, o.high - o.middle, o.middle - o.low, o.low};
  for (int k = 0; k < 3; ++k) {
    out[k] = 0.0f;
    for (int v = 0; v < 4; ++v) out[k] += kTapeloomVintageTapeLUT[3 * vertex[v] + k] * weight[v];
  }
}

// Cinematic. Every row alike, so that a vertical read is the row itself; no wear, no noise,
// no bleed, a neutral tone: a pixel is the box-softened source, pushed away from the source
// 7 scaled pixels to its left (the echo), with each channel above 0.7 around it added (the
// glow: red reaching furthest and weighing most), through the base look.
TEST(WorkedPixels, CinematicEchoAndGlowBeforeTheBaseLook) {
  const int width = 12, height = 4;
  const float scale = 0.125f;  // the smallest: 135 rows or fewer
  struct Case {
    const char* what;
    float green[2];  // left and right half
    float blue_start;
  };
  const Case cases[] = {{"red glowing", {0.2f, 0.6f}, 0.1f},
                        {"every channel glowing", {0.5f, 0.78f}, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float row[width][3];
    for (int x = 0; x < width; ++x) {
      row[x][0] = 0.78f + 0.01f * x;
      row[x][1] = x < width / 2 ? c.green[0] : c.green[1];
      row[x][2] = c.blue_start + 0.04f * x;
    }
    // The source at a position along the row, bilinear, held at the edge pixels.
    const auto sample = [&](float position, int k) {
      const float p = std::min(std::max(position, 0.0f), width - 1.0f);
      const int i = static_cast<int>(std::floor(p));
      const float a = row[i][k], b = row[std::min(i + 1, width - 1)][k];
      return a + (b - a) * (p - i);
    };

    TapeloomInfo info = QuietCinematicInfo();
    info.grade_style = kGradeStyleOff;
    info.echo = 1.0f;
    info.bloom_mix = 0.25f;
    info.bloom_radius = 0.5f;
    StageFrame f(width, height, info, kPixelFormatARGBFloat, 0.7f);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        f.in.Set(x, y, VHSPixel{row[x][0], row[x][1], row[x][2], 1.0f});
      }
    }
    FinishRowsFor(kPixelFormatARGBFloat)(&f.ctx, 0, height);

    const float soft = 3.0f * scale;
    const float reach = (2.0f + 8.0f * info.bloom_radius) * scale;
    for (int x = 0; x < width; ++x) {
      const float px = static_cast<float>(x);
      float p[3], looked[3];
      for (int k = 0; k < 3; ++k) {
        const float centre = sample(px, k);
        const float blurred =
            (centre * 4.0f + sample(px - soft, k) + sample(px + soft, k) + centre + centre) *
            0.125f;
        p[k] = blurred + (blurred - sample(px - 7.0f * scale, k)) * 0.35f;
      }
      // Each channel at its share of the reach left and right; above and below, the row
      // itself.
      const float share[3] = {1.0f, 0.6695f, 0.303f};
      const float weight[3] = {0.4585f, 0.18f, 0.06f};
      for (int k = 0; k < 3; ++k) {
        float glow = 0.0f;
        for (const float tap : {sample(px + reach * share[k], k), sample(px - reach * share[k], k),
                                sample(px, k), sample(px, k)}) {
          glow += std::max(tap - 0.7f, 0.0f);
        }
        p[k] += glow * info.bloom_mix * weight[k];
      }
      BaseLook(p, looked);
      for (int y = 0; y < height; ++y) {
        const VHSPixel out = f.out.Get(x, y);
        EXPECT_NEAR(looked[0], out.red, 1e-6) << x << "," << y;
        EXPECT_NEAR(looked[1], out.green, 1e-6) << x << "," << y;
        EXPECT_NEAR(looked[2], out.blue, 1e-6) << x << "," << y;
        EXPECT_EQ(1.0f, out.alpha);
      }
    }
  }
}

}  // namespace
