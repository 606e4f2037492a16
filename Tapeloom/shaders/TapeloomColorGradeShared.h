// The colour grade: gains, a tetrahedral lookup in a 33-point colour table, saturation,
// contrast and the mix by the grade amount. One text for every backend: the processor
// build includes it as C++, and the OpenCL program text, the Metal library and the HLSL
// shaders carry it verbatim. tools/generate_color_tables takes TAPELOOM_LUT_SIZE from
// here, so the tables and the lookup agree on the grid.
//
// Keep it in the portable subset the four compilers share: functions stored through the
// storage macro below,
// records by value, an `f` on every float literal, no references, templates, overloads,
// library calls, swizzles or doubles.
#ifndef TAPELOOM_COLOR_GRADE_SHARED_H
#define TAPELOOM_COLOR_GRADE_SHARED_H

// The table parameter of the grading functions, in the form each backend can pass.
// VHS_GRADE_FUNC is the storage of every grading function: HLSL takes plain functions.
#if defined(__METAL_VERSION__)
#define VHS_GRADE_LUT device const float* lut
#define VHS_GRADE_FUNC static inline
#elif defined(TAPELOOM_GRADE_OPENCL)
#define VHS_GRADE_LUT __global const float* lut
#define VHS_GRADE_FUNC static inline
#elif defined(TAPELOOM_GRADE_HLSL)
// The shader's table is the global GradeLUT (t3), read directly so that it keeps its
// binding; the parameter only keeps the signatures of the other backends.
#define VHS_GRADE_LUT int lut
#define VHS_GRADE_READ(i) GradeLUT[i]
#define VHS_GRADE_FUNC inline
#else
#define VHS_GRADE_LUT const float* lut
#define VHS_GRADE_FUNC static inline
#endif
#ifndef VHS_GRADE_READ
#define VHS_GRADE_READ(i) lut[i]
#endif

// Grid points along each axis of one table.
#define TAPELOOM_LUT_SIZE 33

typedef struct VHSGradeRGBFields {
  float r;
  float g;
  float b;
} VHSGradeRGB;

VHS_GRADE_FUNC VHSGradeRGB vhs_grade_rgb(float r, float g, float b) {
  VHSGradeRGB p;
  p.r = r;
  p.g = g;
  p.b = b;
  return p;
}

// Written so that NaN fails the first test and lands on 0.
VHS_GRADE_FUNC float vhs_grade_clamp(float x) {
  if (!(x > 0.0f)) return 0.0f;
  if (x > 1.0f) return 1.0f;
  return x;
}

// Tetrahedral interpolation in table `table`: the cell is split along its grey diagonal
// into six tetrahedra, chosen by the order of the three fractions. Ties take the earlier
// case, so a grey input uses only the cell's two grey corners.
VHS_GRADE_FUNC VHSGradeRGB vhs_grade_lookup_table(VHSGradeRGB p, VHS_GRADE_LUT, int table) {
  const float last = (float)(TAPELOOM_LUT_SIZE - 1);
  const int top_cell = TAPELOOM_LUT_SIZE - 2;
  const int row = TAPELOOM_LUT_SIZE;
  const int plane = TAPELOOM_LUT_SIZE * TAPELOOM_LUT_SIZE;
  const float r = vhs_grade_clamp(p.r) * last;
  const float g = vhs_grade_clamp(p.g) * last;
  const float b = vhs_grade_clamp(p.b) * last;
  int ir = (int)r;
  int ig = (int)g;
  int ib = (int)b;
  if (ir > top_cell) ir = top_cell;
  if (ig > top_cell) ig = top_cell;
  if (ib > top_cell) ib = top_cell;
  const float fr = r - (float)ir;
  const float fg = g - (float)ig;
  const float fb = b - (float)ib;

  int first;
  int second;
  float high;
  float middle;
  float low;
  if (fr >= fg && fg >= fb) {
    first = 1;
    second = row;
    high = fr;
    middle = fg;
    low = fb;
  } else if (fr >= fg && fr >= fb) {
    first = 1;
    second = plane;
    high = fr;
    middle = fb;
    low = fg;
  } else if (fr >= fg) {
    first = plane;
    second = 1;
    high = fb;
    middle = fr;
    low = fg;
  } else if (fr >= fb) {
    first = row;
    second = 1;
    high = fg;
    middle = fr;
    low = fb;
  } else if (fg >= fb) {
    first = row;
    second = plane;
    high = fg;
    middle = fb;
    low = fr;
  } else {
    first = plane;
    second = row;
    high = fb;
    middle = fg;
    low = fr;
  }

  const int base = table * plane * TAPELOOM_LUT_SIZE + ir + row * ig + plane * ib;
  const int ip = base * 3;
  const int iq = (base + first) * 3;
  const int ir2 = (base + first + second) * 3;
  const int is = (base + 1 + row + plane) * 3;
  const float w0 = 1.0f - high;
  const float w1 = high - middle;
  const float w2 = middle - low;
  const float w3 = low;
  return vhs_grade_rgb(VHS_GRADE_READ(ip) * w0 + VHS_GRADE_READ(iq) * w1 + VHS_GRADE_READ(ir2) * w2 + VHS_GRADE_READ(is) * w3,
                       VHS_GRADE_READ(ip + 1) * w0 + VHS_GRADE_READ(iq + 1) * w1 + VHS_GRADE_READ(ir2 + 1) * w2 + VHS_GRADE_READ(is + 1) * w3,
                       VHS_GRADE_READ(ip + 2) * w0 + VHS_GRADE_READ(iq + 2) * w1 + VHS_GRADE_READ(ir2 + 2) * w2 + VHS_GRADE_READ(is + 2) * w3);
}

VHS_GRADE_FUNC VHSGradeRGB vhs_grade_lookup(VHSGradeRGB p, VHS_GRADE_LUT) {
  return vhs_grade_lookup_table(p, lut, 0);
}

// 2 "Vintage Tape", 3 "Soft Film"; every other code grades nothing.
VHS_GRADE_FUNC int vhs_grade_enabled(int style) { return (style == 2 || style == 3) ? 1 : 0; }

VHS_GRADE_FUNC VHSGradeRGB vhs_grade_apply(VHSGradeRGB rgb, VHS_GRADE_LUT, int style, float amount,
                                          float red_gain, float green_gain, float blue_gain, float saturation,
                                          float contrast) {
  if (vhs_grade_enabled(style) == 0 || !(amount > 0.0f)) return rgb;
  VHSGradeRGB p = vhs_grade_lookup_table(vhs_grade_rgb(rgb.r * red_gain, rgb.g * green_gain, rgb.b * blue_gain),
                                         lut, style == 3 ? 2 : 0);
  // Exact comparisons on purpose: the neutral settings skip their steps, NaN does not.
  if (saturation != 1.0f) {
    const float luma = p.r * 0.2126f + p.g * 0.7152f + p.b * 0.0722f;
    p.r = luma + (p.r - luma) * saturation;
    p.g = luma + (p.g - luma) * saturation;
    p.b = luma + (p.b - luma) * saturation;
  }
  if (contrast != 1.0f) {
    p.r = (p.r - 0.5f) * contrast + 0.5f;
    p.g = (p.g - 0.5f) * contrast + 0.5f;
    p.b = (p.b - 0.5f) * contrast + 0.5f;
  }
  p.r = vhs_grade_clamp(p.r);
  p.g = vhs_grade_clamp(p.g);
  p.b = vhs_grade_clamp(p.b);
  if (amount >= 1.0f) return p;
  // No clamp after the mix: an out-of-range input stays out of range in its share.
  return vhs_grade_rgb(rgb.r + (p.r - rgb.r) * amount, rgb.g + (p.g - rgb.g) * amount,
                       rgb.b + (p.b - rgb.b) * amount);
}

#undef VHS_GRADE_LUT

#endif
