// The processor's own floor, fmod, pow, sine and cosine (written for its vector passes)
// against the C library: floor and fmod exact, the rest within a few units in the last
// place, special values as the pixel functions need them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "TapeloomPixelShared.h"

namespace {

float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

bool SameFloat(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Units in the last place between a and the exact value e, at e's scale.
double Ulps(float a, double e) {
  const double ulp = std::ldexp(1.0, std::ilogb(static_cast<float>(e)) - 23);
  return std::fabs(static_cast<double>(a) - e) / ulp;
}

TEST(ProcessorMath, FloorAndFmodAreExactOverEveryKindOfFloat) {
  size_t floor_off = 0;
  size_t fmod_off = 0;
  // Every 4099th bit pattern: both signs, subnormals, whole and huge values, infinities
  // and NaNs.
  for (uint64_t b = 0; b <= 0xffffffffu; b += 4099) {
    const float x = FromBits(static_cast<uint32_t>(b));
    floor_off += !SameFloat(vhs_processor_floor(x), std::floor(x));
    for (float y : {1.0f, 2.0f, 1024.0f, 3.0f, 0.5f}) {
      fmod_off += !SameFloat(vhs_processor_fmod(x, y), std::fmod(x, y));
    }
  }
  EXPECT_EQ(0u, floor_off);
  EXPECT_EQ(0u, fmod_off);
}

TEST(ProcessorMath, PowWithinAFewUlpsAndItsSpecialValues) {
  // The exponents the pixel functions use. y log2 x is rounded at y's scale, so the error
  // grows with y: within 1 + y units (the gamma exponents within about 2).
  for (float y : {1.4f, 1.0f / 1.4f, 1.0f / 1.1f, 4.0f, 9.0f}) {
    double worst = 0.0;
    for (float x = 1e-6f; x < 4.0f; x = x * 1.0007f + 1e-7f) {
      const double exact = std::pow(static_cast<double>(x), static_cast<double>(y));
      if (exact < 1e-30) continue;  // far below anything a pixel shows
      worst = std::max(worst, Ulps(vhs_processor_pow(x, y), exact));
    }
    EXPECT_LE(worst, 1.0 + y) << y;
  }
  EXPECT_EQ(0.0f, vhs_processor_pow(0.0f, 1.4f));
  EXPECT_EQ(std::numeric_limits<float>::infinity(),
            vhs_processor_pow(std::numeric_limits<float>::infinity(), 1.4f));
  EXPECT_TRUE(std::isnan(vhs_processor_pow(std::nanf(""), 1.4f)));
  EXPECT_TRUE(std::isnan(vhs_processor_pow(-0.5f, 1.4f)));
  EXPECT_EQ(1.0f, vhs_processor_pow(1.0f, 9.0f));
}

TEST(ProcessorMath, SineAndCosineWithinAFewUlpsOverTheCarriersPhases) {
  // The colour carrier's phase reaches millions of radians: the reduction must be exact.
  double worst = 0.0;
  for (float x = -3.0e6f; x < 3.0e6f; x += 2.718f) {
    for (int which = 0; which < 2; ++which) {
      const double xd = static_cast<double>(x);
      const double exact = which ? std::cos(xd) : std::sin(xd);
      const float got = which ? vhs_processor_cos(x) : vhs_processor_sin(x);
      // Near a zero the scale of the last place shrinks: hold those to an absolute bound.
      const double off = std::fabs(exact) < 1e-3 ? std::fabs(got - exact) / 6e-8 : Ulps(got, exact);
      worst = std::max(worst, off);
    }
  }
  EXPECT_LE(worst, 4.0);
  EXPECT_TRUE(std::isnan(vhs_processor_sin(std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(std::isnan(vhs_processor_cos(std::nanf(""))));
  EXPECT_EQ(0.0f, vhs_processor_sin(0.0f));
  EXPECT_EQ(1.0f, vhs_processor_cos(0.0f));
}

}  // namespace
