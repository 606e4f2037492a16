// Builds the three colour tables (table 0 "Vintage Tape", table 1 the Cinematic base
// look, table 2 "Soft Film") and writes them as the C++ definition of the float array
// kTapeloomVintageTapeLUT, laid out [table][blue][green][red][channel].
//
// Each table is pinned by eleven colours: its eight cube corners and three greys. Every
// output channel c is
//   out_c(r, g, b) = trilinear_c(shape_c(r), shape_c(g), shape_c(b))
// where trilinear_c blends the eight corner colours and shape_c is a monotone cubic
// curve on [0, 1] with shape_c(0) = 0 and shape_c(1) = 1. On the grey axis the trilinear
// blend is a cubic in Bernstein form whose control points rise, so it is increasing and
// can be inverted: shape_c is made to pass through the inverse of each pinned grey.
// Hence
//   - the corners and greys come out as pinned (they are then stored bit-exact),
//   - every value is a convex blend of corner values, so it stays inside the corners'
//     range (the table's range) and inside [0, 1),
//   - the grey axis is an increasing curve composed with an increasing cubic: it never
//     falls in any channel,
//   - the table is smooth (C1): a polynomial of C1 curves.
// The tool checks all of that before it writes anything and fails the build otherwise.
//
// Usage: generate_color_tables <output.cpp>  (the definition of kTapeloomVintageTapeLUT)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TapeloomColorGradeShared.h"

namespace {

constexpr int kSize = TAPELOOM_LUT_SIZE;
constexpr int kLast = kSize - 1;
constexpr int kTables = 3;
constexpr size_t kFloats = static_cast<size_t>(kTables) * kSize * kSize * kSize * 3;
static_assert(kFloats == 323433, "three 33-point tables of RGB");

struct Rgb {
  float c[3];
};

// The pinned colours of one table. Corner index bit 0 = red, bit 1 = green, bit 2 = blue.
struct Pins {
  Rgb corner[8];
  Rgb grey[3];      // at grid points 8, 16 and 24 along the grey axis
  float low, high;  // the table's value range
};

const Pins kPins[kTables] = {
    // "Vintage Tape": lifted, slightly blue blacks, warm whites, a firm S-curve.
    {{{{0.026f, 0.03f, 0.037f}},
      {{0.974897f, 0.037036f, 0.040507f}},
      {{0.05288f, 0.94999f, 0.06383f}},
      {{0.984593f, 0.953196f, 0.074131f}},
      {{0.027244f, 0.035504f, 0.872509f}},
      {{0.976055f, 0.045178f, 0.87605f}},
      {{0.056287f, 0.952691f, 0.883852f}},
      {{0.985f, 0.955f, 0.885f}}},
     {{{0.149464f, 0.149087f, 0.146173f}},
      {{0.636291f, 0.618654f, 0.576653f}},
      {{0.940865f, 0.91243f, 0.845973f}}},
     0.026f,
     0.985f},
    // Cinematic base look: muted reds, teal blues, warm highlights.
    {{{{0.0038453f, 0.0098726f, 0.0129091f}},
      {{0.433845f, 0.0539101f, 0.0187228f}},
      {{0.531563f, 0.752956f, 0.518791f}},
      {{0.962768f, 0.881148f, 0.566964f}},
      {{0.184131f, 0.4486f, 0.582513f}},
      {{0.754665f, 0.493919f, 0.664637f}},
      {{0.840879f, 0.926101f, 0.872572f}},
      {{0.997772f, 0.977249f, 0.902235f}}},
     {{{0.169558f, 0.187121f, 0.192508f}},
      {{0.584237f, 0.583291f, 0.531167f}},
      {{0.864424f, 0.831571f, 0.736049f}}},
     0.0f,
     0.997772f},
    // "Soft Film": raised blacks, lowered whites, pastel primaries.
    {{{{0.0293584f, 0.0450599f, 0.0512551f}},
      {{0.848844f, 0.198566f, 0.185809f}},
      {{0.350195f, 0.841733f, 0.317906f}},
      {{0.715846f, 0.754559f, 0.409598f}},
      {{0.232517f, 0.271824f, 0.709285f}},
      {{0.849393f, 0.296483f, 0.856291f}},
      {{0.428016f, 0.794888f, 0.776638f}},
      {{0.745342f, 0.774243f, 0.763714f}}},
     {{{0.2383f, 0.246906f, 0.234058f}},
      {{0.448081f, 0.438025f, 0.427222f}},
      {{0.573175f, 0.593713f, 0.578286f}}},
     0.0034638f,
     0.915312f},
};

// A monotone cubic Hermite curve through increasing knots (Fritsch-Carlson slopes).
struct MonotoneCurve {
  std::vector<double> x, y, m;

  MonotoneCurve(std::vector<double> xs, std::vector<double> ys) : x(xs), y(ys), m(xs.size()) {
    const size_t n = x.size();
    std::vector<double> d(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) {
      // Weighted harmonic mean: zero at a local extremum, never overshoots.
      if (d[i - 1] * d[i] <= 0.0) {
        m[i] = 0.0;
      } else {
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        const double w1 = 2.0 * h1 + h0, w2 = h1 + 2.0 * h0;
        m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
      }
    }
    // End slopes limited so that the end intervals stay monotone.
    for (size_t i : {size_t{0}, n - 1}) {
      const double di = d[i == 0 ? 0 : n - 2];
      if (m[i] * di <= 0.0) m[i] = 0.0;
      if (std::fabs(m[i]) > 3.0 * std::fabs(di)) m[i] = 3.0 * di;
    }
  }

  double operator()(double t) const {
    size_t i = 0;
    while (i + 2 < x.size() && t > x[i + 1]) ++i;
    const double h = x[i + 1] - x[i];
    const double s = (t - x[i]) / h;
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * y[i] + (s3 - 2 * s2 + s) * h * m[i] + (-2 * s3 + 3 * s2) * y[i + 1] +
           (s3 - s2) * h * m[i + 1];
  }
};

double Trilinear(const Pins& p, int c, double r, double g, double b) {
  double sum = 0.0;
  for (int k = 0; k < 8; ++k) {
    const double wr = (k & 1) ? r : 1.0 - r;
    const double wg = (k & 2) ? g : 1.0 - g;
    const double wb = (k & 4) ? b : 1.0 - b;
    sum += wr * wg * wb * p.corner[k].c[c];
  }
  return sum;
}

// Inverse of the increasing grey-axis blend t -> Trilinear(t, t, t) by bisection.
double InverseGrey(const Pins& p, int c, double value) {
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (Trilinear(p, c, mid, mid, mid) < value ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

size_t Index(int t, int r, int g, int b) {
  return 3 * ((static_cast<size_t>(t) * kSize + b) * kSize * kSize + static_cast<size_t>(g) * kSize + r);
}

bool Fail(const char* what, int t, int r, int g, int b, int c, double value) {
  std::fprintf(stderr, "generate_color_tables: table %d (%d, %d, %d) channel %d: %s (%.9g)\n", t, r, g, b, c,
               what, value);
  return false;
}

bool BuildTable(const Pins& p, int t, std::vector<float>* out) {
  for (int c = 0; c < 3; ++c) {
    // The grey-axis cubic must rise for the inversion to be sound.
    for (int i = 0; i < 4096; ++i) {
      const double a = i / 4096.0, b = (i + 1) / 4096.0;
      if (!(Trilinear(p, c, b, b, b) > Trilinear(p, c, a, a, a))) {
        return Fail("grey blend does not rise", t, i, i, i, c, a);
      }
    }
    std::vector<double> xs{0.0}, ys{0.0};
    for (int k = 0; k < 3; ++k) {
      xs.push_back((k + 1) * 8.0 / kLast);
      ys.push_back(InverseGrey(p, c, p.grey[k].c[c]));
    }
    xs.push_back(1.0);
    ys.push_back(1.0);
    const MonotoneCurve shape(xs, ys);
    std::vector<double> s(kSize);
    for (int i = 0; i < kSize; ++i) s[i] = shape(static_cast<double>(i) / kLast);
    s[0] = 0.0;
    s[kLast] = 1.0;
    for (int b = 0; b < kSize; ++b) {
      for (int g = 0; g < kSize; ++g) {
        for (int r = 0; r < kSize; ++r) {
          (*out)[Index(t, r, g, b) + c] = static_cast<float>(Trilinear(p, c, s[r], s[g], s[b]));
        }
      }
    }
  }

  // Pin the eleven colours bit-exact; the construction already lands within rounding.
  auto pin = [&](int r, int g, int b, const Rgb& want) {
    for (int c = 0; c < 3; ++c) {
      float& v = (*out)[Index(t, r, g, b) + c];
      if (std::fabs(static_cast<double>(v) - want.c[c]) > 1e-6) {
        return Fail("construction misses a pinned colour", t, r, g, b, c, v);
      }
      v = want.c[c];
    }
    return true;
  };
  for (int k = 0; k < 8; ++k) {
    if (!pin((k & 1) ? kLast : 0, (k & 2) ? kLast : 0, (k & 4) ? kLast : 0, p.corner[k])) return false;
  }
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) * 8;
    if (!pin(i, i, i, p.grey[k])) return false;
  }

  for (int b = 0; b < kSize; ++b) {
    for (int g = 0; g < kSize; ++g) {
      for (int r = 0; r < kSize; ++r) {
        for (int c = 0; c < 3; ++c) {
          const float v = (*out)[Index(t, r, g, b) + c];
          if (!(v >= p.low && v <= p.high && v >= 0.0f && v < 1.0f)) {
            return Fail("value outside the table's range", t, r, g, b, c, v);
          }
        }
      }
    }
  }
  for (int i = 1; i < kSize; ++i) {
    for (int c = 0; c < 3; ++c) {
      if ((*out)[Index(t, i, i, i) + c] < (*out)[Index(t, i - 1, i - 1, i - 1) + c]) {
        return Fail("grey axis falls", t, i, i, i, c, (*out)[Index(t, i, i, i) + c]);
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <tables.cpp>\n", argv[0]);
    return 2;
  }
  std::vector<float> tables(kFloats, 0.0f);
  for (int t = 0; t < kTables; ++t) {
    if (!BuildTable(kPins[t], t, &tables)) return 1;
  }

  // Nine significant digits round-trip every float exactly.
  // Written beside the target and renamed into place, so that a failed run never leaves
  // a partial table that looks up to date.
  const std::string target = argv[1];
  const std::string partial = target + ".partial";
  FILE* f = std::fopen(partial.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "generate_color_tables: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(f,
               "// Generated by tools/generate_color_tables; do not edit.\n"
               "#include \"TapeloomColorTables.h\"\n\n"
               "const float kTapeloomVintageTapeLUT[%zu] = {\n",
               kFloats);
  for (size_t i = 0; i < kFloats; ++i) {
    std::fprintf(f, "%#.9gf,%s", static_cast<double>(tables[i]), (i % 12 == 11) ? "\n" : "");
  }
  std::fprintf(f, "\n};\n");
  const bool written = !std::ferror(f);
  if (std::fclose(f) != 0 || !written || std::rename(partial.c_str(), target.c_str()) != 0) {
    std::remove(partial.c_str());
    std::fprintf(stderr, "generate_color_tables: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
