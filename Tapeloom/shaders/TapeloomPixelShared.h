/* The pixel arithmetic of the Classic look: hash and value noise, colour conversions, the
 * source and stage reads, the spiral blurs, and the encode, decode and finish of one pixel.
 * Written once for four compilers: the processor passes (C++17), OpenCL C 1.2, the Metal
 * Shading Language and HLSL. The branch is chosen by which macro is defined when the text
 * is read: __METAL_VERSION__, then TAPELOOM_GRADE_OPENCL, then TAPELOOM_GRADE_HLSL,
 * otherwise the processor.
 *
 * The GPU program texts carry this file after TapeloomRecordsShared.h and before the
 * Cinematic header, so outside the processor branch it includes nothing. Portable subset
 * only: static inline functions, records by value, 'f' on every float literal, no
 * references, templates, overloads, swizzles or doubles in shared code. Everything a
 * backend does differently sits behind the macros of the first section:
 *
 *   VHS_FUNC                        storage of every pixel function
 *   VHSFloat4, VHSFloat3            an RGBA value and three floats; VHS_F4, VHS_F3 make them
 *   VHS_UNIFORM_ARGS/_PASS          leading parameters of a function that reads look values
 *   VHS_SRC_ARGS/_PASS              ... that also reads the source image
 *   VHS_STAGE0_ARGS/_PASS           ... that also reads stage 0 (one float a pixel)
 *   VHS_STAGE1_ARGS/_PASS           ... that also reads stage 1 (RGB, alpha 1)
 *   VHS_FIELD(n)                    the look value named n
 *   VHS_WIDTH, VHS_HEIGHT, VHS_INV_WIDTH, VHS_INV_HEIGHT, VHS_TIME, VHS_RENDER_SCALE
 *                                   frame values (floats)
 *   VHS_WIDTH_PX, VHS_HEIGHT_PX     the frame size in pixels (ints)
 *   VHS_SRC_INSIDE(x, y)            whether the source has a pixel at (x, y)
 *   VHS_SRC_READ, VHS_STAGE0_READ, VHS_STAGE1_READ (x, y)   one pixel of an image
 *   VHS_ENCODE_TAP_CAP              the encode tap cap; VHS_HISTORY_TAPS the decode's tap count
 *   VHS_FLOOR, VHS_SIN, VHS_COS, VHS_EXP, VHS_POW, VHS_SQRT, VHS_FMOD, VHS_ABS, VHS_FMAX,
 *   VHS_FMIN, VHS_CLAMP, VHS_MIX    the math functions
 *   VHS_UNROLL_OCTAVES              before the noise's octave loop (the processor's batch
 *                                   form unrolls it)
 *   VHS_GOLDEN_DECL, VHS_GOLDEN_COS(i), VHS_GOLDEN_SIN(i)
 *                                   cosine and sine of the spiral's tap angle i (the
 *                                   processor keeps a table; DECL opens it in a function)
 *   VHS_GLOW_THRESHOLD              the glow runs when bloom_mix exceeds it (processor 0.0001)
 *   VHS_STAGE_CORNER_ALIGNED        stage reads map u to u * (size - 1) (Windows processor)
 *   VHS_DECODE_CACHE_PARAM, VHS_DECODE_CACHE_PASS, VHS_DECODE_ROW_*, VHS_DECODE_TAP_*,
 *   VHS_DECODE_HASH_*
 *                                   the processor's decode cache: the row terms, the tap
 *                                   weights and the tap hashes of a scan line
 *
 * Shared helpers built on them: VHS_MIX4 (per-component mix), VHS_CLAMP_ORDERED (a clamp
 * that turns NaN into the low bound), VHS_CLAMP_INDEX, VHS_STAGE_CELL (the cell of a stage
 * read), VHS_BLUR_CONTRIB (one spiral-blur contribution).
 * All of these are undefined again at the end; VHS_PI and TAPELOOM_GPU_HOST_BGRA stay for
 * the kernels. */
#ifndef TAPELOOM_PIXEL_SHARED_H
#define TAPELOOM_PIXEL_SHARED_H

#define VHS_PI 3.14159265358979323846f
/* The decode's wobble at quantised position xq from the frame's values w0, w1 and w2 at
 * positions 0, 1 and 2 (0 beyond): selects, where a lookup would be a gather and an
 * evaluation per tap an exponential and a cosine. */
#define VHS_DECODE_WOBBLE_SELECT(xq, w0, w1, w2) \
  ((xq) == 0.0f ? (w0) : ((xq) == 1.0f ? (w1) : ((xq) == 2.0f ? (w2) : 0.0f)))
#ifndef TAPELOOM_GPU_HOST_BGRA
#define TAPELOOM_GPU_HOST_BGRA 0
#endif

#if !(defined(TAPELOOM_GRADE_HLSL) && !defined(__METAL_VERSION__) && !defined(TAPELOOM_GRADE_OPENCL))
/* 2^f for |f| <= 1/2 in single precision, from its series (truncation below 6e-9): the
 * written-out exponentials of the processor and of OpenCL on a processor take it. */
static inline __attribute__((always_inline)) float vhs_exp2_fraction(float f) {
  float p = 1.5252734e-05f;
  p = p * f + 1.5403530e-04f;
  p = p * f + 1.3333558e-03f;
  p = p * f + 9.6181291e-03f;
  p = p * f + 5.5504109e-02f;
  p = p * f + 2.4022651e-01f;
  p = p * f + 6.9314718e-01f;
  p = p * f + 1.0f;
  return p;
}
#endif

/* ---------------------------------------------------------------------------------------
 * Backend bindings
 * ------------------------------------------------------------------------------------- */
#if defined(__METAL_VERSION__)

#define VHS_FUNC static inline
typedef float4 VHSFloat4;
typedef float3 VHSFloat3;
#define VHS_F4(a, b, c, d) float4((a), (b), (c), (d))
#define VHS_F3(a, b, c) float3((a), (b), (c))
#define VHS_UNIFORM_ARGS constant TapeloomUniforms& u
#define VHS_UNIFORM_PASS u
#define VHS_SRC_ARGS metal::texture2d<float, metal::access::read> src, constant TapeloomUniforms& u
#define VHS_SRC_PASS src, u
#define VHS_STAGE0_ARGS \
  metal::texture2d<float, metal::access::read> stage0, constant TapeloomUniforms& u
#define VHS_STAGE0_PASS stage0, u
#define VHS_STAGE1_ARGS \
  metal::texture2d<float, metal::access::read> stage1, constant TapeloomUniforms& u
#define VHS_STAGE1_PASS stage1, u
#define VHS_FIELD(n) (u.n)
#define VHS_WIDTH_PX ((int)u.width)
#define VHS_HEIGHT_PX ((int)u.height)
/* Parameters not named x or y: the stage-0 read takes the member .x of its texel. */
#define VHS_SRC_READ(px, py) src.read(uint2((uint)(px), (uint)(py)))
#define VHS_STAGE0_READ(px, py) stage0.read(uint2((uint)(px), (uint)(py))).x
#define VHS_STAGE1_READ(px, py) stage1.read(uint2((uint)(px), (uint)(py)))
#define VHS_GPU_MATH 1

#elif defined(TAPELOOM_GRADE_OPENCL)

#define VHS_FUNC static inline
typedef float4 VHSFloat4;
typedef float3 VHSFloat3;
#define VHS_F4(a, b, c, d) ((float4)((a), (b), (c), (d)))
#define VHS_F3(a, b, c) ((float3)((a), (b), (c)))
#define VHS_UNIFORM_ARGS constant TapeloomUniformsCL* u
#define VHS_UNIFORM_PASS u
#define VHS_SRC_ARGS \
  global const float4* src, constant TapeloomUniformsCL* u, int width, int height, int src_pitch
#define VHS_SRC_PASS src, u, width, height, src_pitch
#define VHS_STAGE0_ARGS global const float* stage0, constant TapeloomUniformsCL* u, int width, int height
#define VHS_STAGE0_PASS stage0, u, width, height
#define VHS_STAGE1_ARGS global const float4* stage1, constant TapeloomUniformsCL* u, int width, int height
#define VHS_STAGE1_PASS stage1, u, width, height
#define VHS_FIELD(n) (u->n)
#define VHS_WIDTH_PX width
#define VHS_HEIGHT_PX height
#define VHS_SRC_READ(x, y) src[(y) * src_pitch + (x)]
#define VHS_STAGE0_READ(x, y) stage0[(y) * width + (x)]
#define VHS_STAGE1_READ(x, y) stage1[(y) * width + (x)]
#define VHS_GPU_MATH 1
/* A work item's index (never negative) held inside an image side of n pixels: the
 * kernels' work items beyond the frame compute its last pixel and store nothing. */
static inline int vhs_cl_inside_index(int i, int n) { return i < n ? i : n - 1; }

#elif defined(TAPELOOM_GRADE_HLSL)

/* The shader's resources (Src, Stage0In, Stage1In) are globals that the shader text
 * declares at their registers; the leading parameters are one placeholder int. */

#define VHS_FUNC inline
typedef float4 VHSFloat4;
typedef float3 VHSFloat3;
#define VHS_F4(a, b, c, d) float4((a), (b), (c), (d))
#define VHS_F3(a, b, c) float3((a), (b), (c))
#define VHS_UNIFORM_ARGS int vhs_uniform_slot
#define VHS_UNIFORM_PASS 0
#define VHS_SRC_ARGS int vhs_src_slot
#define VHS_SRC_PASS 0
#define VHS_STAGE0_ARGS int vhs_stage0_slot
#define VHS_STAGE0_PASS 0
#define VHS_STAGE1_ARGS int vhs_stage1_slot
#define VHS_STAGE1_PASS 0
#define VHS_FIELD(n) (n)
#define VHS_WIDTH_PX render_width
#define VHS_HEIGHT_PX render_height
#define VHS_SRC_READ(x, y) Src[(y) * render_width + (x)]
#define VHS_STAGE0_READ(x, y) Stage0In[(y) * render_width + (x)]
#define VHS_STAGE1_READ(x, y) Stage1In[(y) * render_width + (x)]
#define VHS_GPU_MATH 1

#else /* processor */

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "PixelFormats.h"
#include "RenderContext.h"
#include "TapCaps.h"
#include "TapeloomRecordsShared.h"

/* The batch form needs every helper inside its lane loops. */
#ifdef TAPELOOM_PROCESSOR_BATCH
#define VHS_PROCESSOR_INLINE static inline __attribute__((always_inline))
#else
#define VHS_PROCESSOR_INLINE static inline
#endif

struct VHSFloat4 {
  float x;
  float y;
  float z;
  float w;
};
struct VHSFloat3 {
  float x;
  float y;
  float z;
};

/* The longest decode history any look asks for (DecodeTapCap never exceeds it). */
#define VHS_DECODE_CACHE_TAPS 120
/* A tap's position along its scan line, quantised to 1/800 of the line. */
#define VHS_DECODE_LINE_STEPS 800

/* The two hashes of a tap depend only on its scan line and quantised position (and the
 * frame's time): one slot keeps them for one scan line, filled as taps ask. */
struct VHSDecodeLineHashes {
  float line;
  int valid;
  unsigned char filled[VHS_DECODE_LINE_STEPS];
  float noise_floor[VHS_DECODE_LINE_STEPS];
  float dropout[VHS_DECODE_LINE_STEPS];
};

/* What a processor decode band keeps between the pixels of a row (the row terms) and
 * between rows (the tap weights, which depend on neither). Lives on the band's stack. */
struct VHSDecodeCache {
  int row_ready;
  int taps_ready;
  VHSDecodeRow row;
  float w_y[VHS_DECODE_CACHE_TAPS];
  float w_uv[VHS_DECODE_CACHE_TAPS];
  VHSDecodeLineHashes lines[2]; /* a pixel's taps reach its own and the previous scan line */
};

VHS_PROCESSOR_INLINE void vhs_processor_reset_decode_cache(VHSDecodeCache* c) {
  c->row_ready = 0;
  c->taps_ready = 0;
  c->lines[0].valid = 0;
  c->lines[1].valid = 0;
}

/* The slot of the scan line (neighbouring lines alternate between the two), cleared when
 * it held another line; null when the tap can't be kept. */
VHS_PROCESSOR_INLINE VHSDecodeLineHashes* vhs_processor_line_hashes(VHSDecodeCache* c, float line,
                                                             float step) {
  if (!(step >= 0.0f && step < (float)VHS_DECODE_LINE_STEPS) || !(fabsf(line) < 1.0e9f)) return 0;
  VHSDecodeLineHashes* s = &c->lines[(int)line & 1];
  if (!s->valid || s->line != line) {
    s->valid = 1;
    s->line = line;
    memset(s->filled, 0, sizeof s->filled);
  }
  return s;
}

/* The source pixel at whole-pixel (x, y) of the input world, transparent black where the
 * input has none. */
VHS_PROCESSOR_INLINE VHSFloat4 vhs_processor_src(const RenderContext* ctx, int x, int y) {
  const VHSPixel p = SamplePixelFormat(ctx, x, y);
  return VHSFloat4{p.red, p.green, p.blue, p.alpha};
}


/* a where c is nonzero, else b, by bits. */
VHS_PROCESSOR_INLINE float vhs_processor_pick(int c, float a, float b) {
  int ab;
  int bb;
  memcpy(&ab, &a, sizeof ab);
  memcpy(&bb, &b, sizeof bb);
  const int m = -(int)(c != 0);
  const int r = (ab & m) | (bb & ~m);
  float out;
  memcpy(&out, &r, sizeof out);
  return out;
}
VHS_PROCESSOR_INLINE float vhs_processor_clamp_ordered(float x, float lo, float hi) {
  return vhs_processor_pick(x > lo, vhs_processor_pick(x < hi, x, hi), lo);
}
VHS_PROCESSOR_INLINE int vhs_processor_clamp_index(int i, int n) {
  const int low = i & ~(i >> 31);
  const int d = (n - 1) - low;
  return low + (d & (d >> 31));
}

/* The batch passes keep images of several channels as planes, one after the other
 * (plane_size floats each), so each channel of a read is a gather from one base. */
VHS_PROCESSOR_INLINE VHSFloat4 vhs_processor_planes_at(const float* planes, int plane_size, int i) {
  return VHSFloat4{planes[i], (planes + plane_size)[i], (planes + 2 * plane_size)[i], 1.0f};
}

/* The source planes' pixel at (x, y) of the output grid (alpha is never read from them):
 * the index is held inside the planes and the value chosen afterwards, so the read never
 * branches. The planes start at the output's origin and may reach past its far edges. */
VHS_PROCESSOR_INLINE VHSFloat4 vhs_processor_plane_src(const RenderContext* ctx,
                                                        const float* planes, int x, int y) {
  const int w = ctx->source_width;
  const int h = ctx->source_height;
  const int inside = (int)((unsigned)x < (unsigned)w) & (int)((unsigned)y < (unsigned)h);
  const int i = vhs_processor_clamp_index(y, h) * w + vhs_processor_clamp_index(x, w);
  const VHSFloat4 p = vhs_processor_planes_at(planes, w * h, i);
  return VHSFloat4{vhs_processor_pick(inside, p.x, 0.0f), vhs_processor_pick(inside, p.y, 0.0f),
                   vhs_processor_pick(inside, p.z, 0.0f), 0.0f};
}

/* Stage 1 holds three planes on the processor; alpha is 1. */
VHS_PROCESSOR_INLINE VHSFloat4 vhs_processor_stage1(const RenderContext* ctx, int x, int y) {
  return vhs_processor_planes_at(ctx->stage1, ctx->width_px * ctx->height_px,
                                 y * ctx->width_px + x);
}

/* fmax and fmin as the library defines them (a NaN loses to a number), written out so
 * they compile to plain compares instead of library calls. */
VHS_PROCESSOR_INLINE float vhs_processor_fmax(float a, float b) { return (a > b || b != b) ? a : b; }
VHS_PROCESSOR_INLINE float vhs_processor_fmin(float a, float b) { return (a < b || b != b) ? a : b; }

/* floorf, exactly (signed zeros, infinities and NaN included), in plain arithmetic and
 * bit operations without a branch or a select, so that the lanes of a vector take it and
 * a compiler can move it out of a loop when x is the same for every lane: below 2^23,
 * adding and subtracting 2^23 (with x's sign) rounds x to a whole number, one less when
 * that rounded up, with x's sign; from 2^23 on every float is whole, and NaN stays NaN. */
VHS_PROCESSOR_INLINE float vhs_processor_floor(float x) {
#ifdef __SSE4_1__
  /* One rounding instruction where the target has it (its vector form included). */
  return __builtin_floorf(x);
#else
  const float m = __builtin_copysignf(8388608.0f, x);
  const float r = (x + m) - m;
  const float f = __builtin_copysignf(r - (float)(int)(r > x), x);
  int fb;
  int xb;
  memcpy(&fb, &f, sizeof fb);
  memcpy(&xb, &x, sizeof xb);
  const int keep_x = -(int)!(__builtin_fabsf(x) < 8388608.0f);
  const int bits = (fb & ~keep_x) | (xb & keep_x);
  float out;
  memcpy(&out, &bits, sizeof out);
  return out;
#endif
}

/* pow, exp, sine and cosine written out without calls or table lookups, so that a loop over
 * pixels runs them several lanes at a time. exp works in double with one rounding at the
 * end (correctly rounded nearly always). pow, sine and cosine work in single precision
 * (8 lanes where double has 4) but for the steps that must be exact, the argument
 * reductions, which stay in double; they come within a few units in the last place of
 * the library's functions. */
VHS_PROCESSOR_INLINE float vhs_processor_bits_to_float(int bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}
VHS_PROCESSOR_INLINE int vhs_processor_float_to_bits(float f) {
  int bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

/* fmodf, exactly: for a power-of-two y of at least 1 (every divisor of the pixel
 * functions: a constant the compiler sees, so the test folds away), x less y times its
 * whole quotient towards zero, where each step is exact (the quotient can't overflow),
 * with x's sign on a zero; the library otherwise. */
VHS_PROCESSOR_INLINE float vhs_processor_fmod(float x, float y) {
  const int yb = vhs_processor_float_to_bits(y);
  const int exponent = (yb >> 23) & 255;
  if ((yb & 0x007fffff) == 0 && exponent >= 127 && exponent < 255) {
    const float q = x / y;
    const float whole = __builtin_copysignf(vhs_processor_floor(__builtin_fabsf(q)), q);
    return __builtin_copysignf(x - whole * y, x);
  }
  return fmodf(x, y);
}

/* Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to a whole number. */
#define VHS_PROCESSOR_ROUNDER 6755399441055744.0

/* 2^t rounded to float, for t in [-200, 200]: t = k + f with k whole and |f| <= 1/2, 2^f
 * from its series (relative error below 3e-13), then 2^k applied in two exact float
 * steps. */
VHS_PROCESSOR_INLINE float vhs_processor_exp2_to_float(double t) {
  const double k = (t + VHS_PROCESSOR_ROUNDER) - VHS_PROCESSOR_ROUNDER;
  const double f = t - k;
  double p = 7.054911620801123e-09;
  p = p * f + 1.01780860092397e-07;
  p = p * f + 1.321548679014431e-06;
  p = p * f + 1.5252733804059841e-05;
  p = p * f + 0.0001540353039338161;
  p = p * f + 0.0013333558146428443;
  p = p * f + 0.009618129107628477;
  p = p * f + 0.05550410866482158;
  p = p * f + 0.24022650695910072;
  p = p * f + 0.6931471805599453;
  p = p * f + 1.0;
  const int ki = (int)k;
  const int k1 = ki / 2;
  const int k2 = ki - k1;
  return ((float)p * vhs_processor_bits_to_float((k1 + 127) << 23)) *
         vhs_processor_bits_to_float((k2 + 127) << 23);
}

/* 2^t for t in double, held inside the range where a float result is 0 or infinite
 * anyway; NaN gives -200 (callers return NaN for NaN inputs themselves). */
VHS_PROCESSOR_INLINE float vhs_processor_exp2_clamped(double t) {
  return vhs_processor_exp2_to_float(t > -200.0 ? (t < 200.0 ? t : 200.0) : -200.0);
}

/* 2^(k + f) in single precision for whole k in [-200, 200] and |f| <= 1/2: 2^f from its
 * series (truncation below 6e-9), then 2^k applied in two exact float steps. */
VHS_PROCESSOR_INLINE float vhs_processor_exp2_split(float k, float f) {
  const float p = vhs_exp2_fraction(f);
  const int ki = (int)k;
  const int k1 = ki / 2;
  const int k2 = ki - k1;
  return (p * vhs_processor_bits_to_float((k1 + 127) << 23)) *
         vhs_processor_bits_to_float((k2 + 127) << 23);
}

/* log2 of a positive finite float as its exponent e (returned through *e) and the log2 of
 * its mantissa in [sqrt(1/2), sqrt(2)), in single precision (error below 2e-8 absolute),
 * for a caller that adds the two in double. */
VHS_PROCESSOR_INLINE float vhs_processor_log2_mantissa(float x, int* e_out) {
  const int tiny = x < 1.17549435e-38f;
  const float xs = tiny ? x * 8388608.0f : x;
  const int bits = vhs_processor_float_to_bits(xs);
  int e = ((bits >> 23) & 255) - (tiny ? 150 : 127);
  float m = vhs_processor_bits_to_float((bits & 0x007fffff) | 0x3f800000);
  const int high = m > 1.41421356f;
  m = high ? m * 0.5f : m;
  *e_out = high ? e + 1 : e;
  /* ln m = 2 atanh(s), |s| <= 0.1716; the series' remainder is below 3e-9 relative. */
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  float q = 1.0f / 9.0f;
  q = q * s2 + 1.0f / 7.0f;
  q = q * s2 + 0.2f;
  q = q * s2 + 1.0f / 3.0f;
  const float two_s = 2.0f * s;
  return (two_s + two_s * (s2 * q)) * 1.44269504f;
}

/* A float rounded to the nearest whole number (ties to even), for |x| below 2^22. */
#define VHS_PROCESSOR_ROUNDER_F 12582912.0f

/* x^y for x >= 0 (every base the pixel functions raise is) and y > 0: 0 at 0, infinity at
 * infinity, NaN for NaN and for negative bases. All in single precision: y log2 x is
 * y e + y log2 m for x's exponent e and mantissa m; y is split into a 12-bit head and its
 * tail, whose products with e (at most 9 bits) are exact, so the whole part of the product
 * comes out exactly and only y log2 m is rounded. */
VHS_PROCESSOR_INLINE float vhs_processor_pow(float x, float y) {
  int e;
  const float log2_m = vhs_processor_log2_mantissa(x, &e);
  const float y_head = vhs_processor_bits_to_float(vhs_processor_float_to_bits(y) & ~0xfff);
  const float y_tail = y - y_head;
  const float head = y_head * (float)e;
  const float k_head = (head + VHS_PROCESSOR_ROUNDER_F) - VHS_PROCESSOR_ROUNDER_F;
  /* head - k_head is exact; the rest is below 1 + |y| / 2 in size. */
  float f = (head - k_head) + (y_tail * (float)e + y * log2_m);
  const float k_rest = (f + VHS_PROCESSOR_ROUNDER_F) - VHS_PROCESSOR_ROUNDER_F;
  f = f - k_rest;
  float k = k_head + k_rest;
  /* Beyond +-200 the float result is 0 or infinite whatever the fraction. */
  const int far = !(k > -200.0f && k < 200.0f);
  k = far ? (k > 0.0f ? 200.0f : -200.0f) : k;
  f = far ? 0.0f : f;
  const float r = vhs_processor_exp2_split(k, f);
  if (x > 0.0f) return x < __builtin_inff() ? r : x;
  return x == 0.0f ? 0.0f : __builtin_nanf("");
}

VHS_PROCESSOR_INLINE float vhs_processor_exp(float x) {
  const float r = vhs_processor_exp2_clamped((double)x * 1.4426950408889634);
  return x == x ? r : x;
}

/* x less its nearest whole number k of quarter turns (k's low bits in *quarter), exact
 * to about 1e-16 for |x| below 5e7: pi/2 is split into two 28-bit parts, whose products
 * with such k are exact, and a third. */
VHS_PROCESSOR_INLINE double vhs_processor_quarter_turns(float x, int* quarter) {
  const double xd = (double)x;
  const double k = (xd * 0.6366197723675814 + VHS_PROCESSOR_ROUNDER) - VHS_PROCESSOR_ROUNDER;
  *quarter = (int)k & 3;
  return ((xd - k * 1.570796325802803) - k * 9.920935739593517e-10) - k * 5.721188726109832e-18;
}
/* Their series on |r| <= pi/4 in single precision (remainders below 2e-9). */
VHS_PROCESSOR_INLINE float vhs_processor_sin_poly(float r) {
  const float r2 = r * r;
  float p = 2.7557319e-06f;
  p = -p * r2 + 1.9841270e-04f;
  p = -p * r2 + 8.3333333e-03f;
  p = -p * r2 + 1.6666667e-01f;
  return r - r * r2 * p;
}
VHS_PROCESSOR_INLINE float vhs_processor_cos_poly(float r) {
  const float r2 = r * r;
  float p = 2.7557319e-07f;
  p = -p * r2 + 2.4801587e-05f;
  p = -p * r2 + 1.3888889e-03f;
  p = -p * r2 + 4.1666667e-02f;
  p = -p * r2 + 0.5f;
  return 1.0f - r2 * p;
}
/* Sine and cosine for |x| below 2^30; beyond (where a float's spacing exceeds 64 radians
 * and the phase means nothing), and for infinities and NaN, they give NaN. */
#define VHS_PROCESSOR_TURN_LIMIT 1073741824.0f
VHS_PROCESSOR_INLINE float vhs_processor_sin(float x) {
  const float xc = fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? x : 0.0f;
  int q;
  const float r = (float)vhs_processor_quarter_turns(xc, &q);
  const float s = vhs_processor_sin_poly(r);
  const float c = vhs_processor_cos_poly(r);
  const float v = (q & 1) ? c : s;
  const float f = (q & 2) ? -v : v;
  return fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? f : __builtin_nanf("");
}
VHS_PROCESSOR_INLINE float vhs_processor_cos(float x) {
  const float xc = fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? x : 0.0f;
  int q;
  const float r = (float)vhs_processor_quarter_turns(xc, &q);
  const float s = vhs_processor_sin_poly(r);
  const float c = vhs_processor_cos_poly(r);
  const float v = (q & 1) ? s : c;
  const float f = ((q + 1) & 2) ? -v : v;
  return fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? f : __builtin_nanf("");
}

/* cos and sin of tap i's golden angle i * 2.39996, computed once with the same single
 * precision functions a direct evaluation uses. */
#define VHS_GOLDEN_TAPS 64
struct VHSGoldenAngles {
  float cos_sin[VHS_GOLDEN_TAPS * 2];
};
VHS_PROCESSOR_INLINE VHSGoldenAngles vhs_processor_make_golden_angles() {
  VHSGoldenAngles g;
  for (int i = 0; i < VHS_GOLDEN_TAPS; i++) {
    g.cos_sin[2 * i] = cosf((float)i * 2.39996f);
    g.cos_sin[2 * i + 1] = sinf((float)i * 2.39996f);
  }
  return g;
}
VHS_PROCESSOR_INLINE const float* vhs_processor_golden_angles() {
  static const VHSGoldenAngles g = vhs_processor_make_golden_angles();
  return g.cos_sin;
}

#ifdef TAPELOOM_PROCESSOR_BATCH
/* The batch form needs every pixel function inside its lane loops, and the octave loops
 * of the noise unrolled, to run them as vector code. */
#define VHS_FUNC static inline __attribute__((always_inline))
#define VHS_UNROLL_OCTAVES _Pragma("GCC unroll 8")
#else
#define VHS_FUNC static inline
#define VHS_UNROLL_OCTAVES
#endif
#define VHS_F4(a, b, c, d) (VHSFloat4{(a), (b), (c), (d)})
#define VHS_F3(a, b, c) (VHSFloat3{(a), (b), (c)})
#define VHS_UNIFORM_ARGS const RenderContext* ctx
#define VHS_UNIFORM_PASS ctx
#ifdef TAPELOOM_PROCESSOR_BATCH
/* The batch form hands the image pointers over as values of their own, which the
 * compiler can take as the fixed base of a gather. */
#define VHS_SRC_ARGS const RenderContext* ctx, const float* vhs_src_plane
#define VHS_SRC_PASS ctx, vhs_src_plane
#define VHS_STAGE0_ARGS \
  const RenderContext* ctx, const float* vhs_stage0, [[maybe_unused]] const float* vhs_wobble
#define VHS_STAGE0_PASS ctx, vhs_stage0, vhs_wobble
#define VHS_STAGE1_ARGS const RenderContext* ctx, const float* vhs_stage1
#define VHS_STAGE1_PASS ctx, vhs_stage1
#else
#define VHS_SRC_ARGS const RenderContext* ctx
#define VHS_SRC_PASS ctx
#define VHS_STAGE0_ARGS const RenderContext* ctx
#define VHS_STAGE0_PASS ctx
#define VHS_STAGE1_ARGS const RenderContext* ctx
#define VHS_STAGE1_PASS ctx
#endif
#define VHS_FIELD(n) (ctx->info.n)
#define VHS_WIDTH (ctx->width)
#define VHS_HEIGHT (ctx->height)
#define VHS_INV_WIDTH (ctx->inv_width)
#define VHS_INV_HEIGHT (ctx->inv_height)
#define VHS_TIME (ctx->time)
#define VHS_RENDER_SCALE (ctx->render_scale_avg)
#define VHS_WIDTH_PX (ctx->width_px)
#define VHS_HEIGHT_PX (ctx->height_px)
/* Both source reads give transparent black where the input has no pixel. */
#define VHS_SRC_INSIDE(x, y) 1
#ifdef TAPELOOM_PROCESSOR_BATCH
/* The batch passes read the source plane and index the images in 32 bits (the frame
 * driver keeps larger frames off them), which lets a gather fetch eight lanes at once. */
#define VHS_SRC_READ(x, y) vhs_processor_plane_src(ctx, vhs_src_plane, (x), (y))
#define VHS_STAGE0_READ(x, y) (vhs_stage0[(y) * ctx->width_px + (x)])
#define VHS_STAGE1_READ(x, y) \
  vhs_processor_planes_at(vhs_stage1, ctx->width_px * ctx->height_px, (y) * ctx->width_px + (x))
#else
#define VHS_SRC_READ(x, y) vhs_processor_src(ctx, (x), (y))
#define VHS_STAGE0_READ(x, y) (ctx->stage0[(size_t)(y) * (size_t)ctx->width_px + (size_t)(x)])
#define VHS_STAGE1_READ(x, y) vhs_processor_stage1(ctx, (x), (y))
#endif
#define VHS_ENCODE_TAP_CAP EncodeTapCap(ctx->render_scale_avg)
#define VHS_HISTORY_TAPS                                                                 \
  DecodeTapCap(ctx->info.samples, ctx->info.signal_blur, ctx->info.echo, ctx->render_scale_avg, \
               ctx->high_quality)
#define VHS_FLOOR(x) vhs_processor_floor(x)
#define VHS_SIN(x) vhs_processor_sin(x)
#define VHS_COS(x) vhs_processor_cos(x)
#define VHS_EXP(x) vhs_processor_exp(x)
#define VHS_POW(x, y) vhs_processor_pow((x), (y))
#define VHS_SQRT(x) sqrtf(x)
#define VHS_FMOD(x, y) vhs_processor_fmod((x), (y))
#define VHS_ABS(x) fabsf(x)
#define VHS_FMAX(a, b) vhs_processor_fmax((a), (b))
#define VHS_FMIN(a, b) vhs_processor_fmin((a), (b))
#define VHS_CLAMP(x, lo, hi) vhs_processor_fmin(vhs_processor_fmax((x), (lo)), (hi))
#define VHS_MIX(a, b, t) ((a) + ((b) - (a)) * (t))
/* The clamps of the image reads, in bit operations (the same values as the shared forms):
 * a compiler keeps branches there, and a branch on an index splits the read itself. */
#define VHS_CLAMP_ORDERED(x, lo, hi) vhs_processor_clamp_ordered((x), (lo), (hi))
#define VHS_CLAMP_INDEX(i, n) vhs_processor_clamp_index((i), (n))
#define VHS_GOLDEN_DECL const float* vhs_golden = vhs_processor_golden_angles();
#define VHS_GOLDEN_COS(i) \
  ((i) < VHS_GOLDEN_TAPS ? vhs_golden[2 * (i)] : cosf((float)(i) * 2.39996f))
#define VHS_GOLDEN_SIN(i) \
  ((i) < VHS_GOLDEN_TAPS ? vhs_golden[2 * (i) + 1] : sinf((float)(i) * 2.39996f))
#ifdef TAPELOOM_PROCESSOR_BATCH
/* The batch decode's wobble from its frame table (vhs_decode_wobble at 0, 1 and 2). */
#define VHS_DECODE_WOBBLE(xq) \
  VHS_DECODE_WOBBLE_SELECT((xq), vhs_wobble[0], vhs_wobble[1], vhs_wobble[2])
#endif
/* The processor adds the glow only above a ten-thousandth of mix. */
#define VHS_GLOW_THRESHOLD 0.0001f
/* The Windows build's processor passes read both stages with corner alignment. */
#ifdef TAPELOOM_TARGET_WINDOWS
#define VHS_STAGE_CORNER_ALIGNED 1
#else
#define VHS_STAGE_CORNER_ALIGNED 0
#endif
#define VHS_DECODE_CACHE_PARAM , VHSDecodeCache* vhs_cache
#define VHS_DECODE_CACHE_PASS , vhs_cache
#define VHS_DECODE_ROW_CACHED (vhs_cache->row_ready)
#define VHS_DECODE_ROW_LOAD(r) ((r) = vhs_cache->row)
#define VHS_DECODE_ROW_STORE(r) (vhs_cache->row = (r), vhs_cache->row_ready = 1)
#define VHS_DECODE_TAP_CACHED(i) ((i) < vhs_cache->taps_ready)
#define VHS_DECODE_TAP_LOAD(i, wy, wuv) ((wy) = vhs_cache->w_y[i], (wuv) = vhs_cache->w_uv[i])
#define VHS_DECODE_TAP_STORE(i, wy, wuv)  \
  do {                                     \
    if ((i) < VHS_DECODE_CACHE_TAPS) {     \
      vhs_cache->w_y[i] = (wy);            \
      vhs_cache->w_uv[i] = (wuv);          \
      vhs_cache->taps_ready = (i) + 1;     \
    }                                      \
  } while (0)
#define VHS_DECODE_HASH_FIND(line, step)                                     \
  VHSDecodeLineHashes* vhs_slot = vhs_processor_line_hashes(vhs_cache, (line), (step)); \
  int vhs_step = vhs_slot ? (int)(step) : 0
#define VHS_DECODE_HASH_CACHED (vhs_slot && vhs_slot->filled[vhs_step])
#define VHS_DECODE_HASH_LOAD(nf, dn) \
  ((nf) = vhs_slot->noise_floor[vhs_step], (dn) = vhs_slot->dropout[vhs_step])
#define VHS_DECODE_HASH_STORE(nf, dn)       \
  do {                                      \
    if (vhs_slot) {                         \
      vhs_slot->filled[vhs_step] = 1;       \
      vhs_slot->noise_floor[vhs_step] = (nf); \
      vhs_slot->dropout[vhs_step] = (dn);   \
    }                                       \
  } while (0)

#endif /* backend */

#ifdef VHS_GPU_MATH
/* The GPU programs read frame values from the uniform record and evaluate everything per
 * pixel; their stage reads are centre-aligned in both builds. */
#define VHS_WIDTH VHS_FIELD(width)
#define VHS_HEIGHT VHS_FIELD(height)
#define VHS_INV_WIDTH VHS_FIELD(inv_width)
#define VHS_INV_HEIGHT VHS_FIELD(inv_height)
#define VHS_TIME VHS_FIELD(time)
#define VHS_RENDER_SCALE VHS_FIELD(render_scale_avg)
#define VHS_SRC_INSIDE(x, y) ((x) >= 0 && (y) >= 0 && (x) < VHS_WIDTH_PX && (y) < VHS_HEIGHT_PX)
#define VHS_ENCODE_TAP_CAP VHS_FIELD(encode_tap_cap)
#define VHS_RECORD_HISTORY_TAPS                               \
  (VHS_FIELD(samples) < 1 ? 1                                 \
   : VHS_FIELD(samples) > VHS_FIELD(decode_tap_cap) ? VHS_FIELD(decode_tap_cap) \
                                                     : VHS_FIELD(samples))
#define VHS_HISTORY_TAPS VHS_RECORD_HISTORY_TAPS
#define VHS_FLOOR(x) floor(x)
#define VHS_SIN(x) sin(x)
#define VHS_COS(x) cos(x)
#define VHS_EXP(x) exp(x)
#define VHS_POW(x, y) pow((x), (y))
#define VHS_SQRT(x) sqrt(x)
#define VHS_FMOD(x, y) fmod((x), (y))
#define VHS_CLAMP(x, lo, hi) clamp((x), (lo), (hi))
#if defined(TAPELOOM_GRADE_HLSL) && !defined(__METAL_VERSION__) && !defined(TAPELOOM_GRADE_OPENCL)
#define VHS_ABS(x) abs(x)
#define VHS_FMAX(a, b) max((a), (b))
#define VHS_FMIN(a, b) min((a), (b))
#define VHS_MIX(a, b, t) lerp((a), (b), (t))
#else
#define VHS_ABS(x) fabs(x)
#define VHS_FMAX(a, b) fmax((a), (b))
#define VHS_FMIN(a, b) fmin((a), (b))
#define VHS_MIX(a, b, t) mix((a), (b), (t))
#endif
#define VHS_UNROLL_OCTAVES
#define VHS_GOLDEN_DECL
#define VHS_GOLDEN_COS(i) VHS_COS((float)(i) * 2.39996f)
#define VHS_GOLDEN_SIN(i) VHS_SIN((float)(i) * 2.39996f)
#define VHS_GLOW_THRESHOLD 0.0f
#define VHS_STAGE_CORNER_ALIGNED 0
#define VHS_DECODE_CACHE_PARAM
#define VHS_DECODE_CACHE_PASS
#define VHS_DECODE_ROW_CACHED 0
#define VHS_DECODE_ROW_LOAD(r)
#define VHS_DECODE_ROW_STORE(r)
#define VHS_DECODE_TAP_CACHED(i) 0
#define VHS_DECODE_TAP_LOAD(i, wy, wuv)
#define VHS_DECODE_TAP_STORE(i, wy, wuv)
#define VHS_DECODE_HASH_FIND(line, step)
#define VHS_DECODE_HASH_CACHED 0
#define VHS_DECODE_HASH_LOAD(nf, dn)
#define VHS_DECODE_HASH_STORE(nf, dn)
#endif

#if defined(TAPELOOM_GRADE_OPENCL) && !defined(__METAL_VERSION__) && !defined(TAPELOOM_WINDOWS_MATH)
/* OpenCL on a processor (the macOS text; the Windows text keeps the plain forms) calls
 * its math library out of line for floor, pow, exp, sine and cosine, and its library
 * forms come as calls or packed two-wide code that keep a loop around them from running
 * as vector code; its accurate sine and cosine cost about as much as the rest of a decode
 * tap together. So the math here is written out, without calls, tables or branches, and
 * every pixel function and helper is inlined (left to itself PoCL keeps the noise
 * functions out of line). Floor is exact. Pow takes the exp2(y * log2(x)) form that the
 * program's relaxed-math build permits (every base here is at least 0 and every exponent
 * above 0), as do the exponentials (every argument here is at most 0, so the results stay
 * in [0, 1]); both to about a float's last bit. Sine and cosine reduce their argument by
 * 2 pi first, in three fused steps with 2 pi split into three floats: exact to well below
 * a float's last bit for arguments up to the colour carrier's hundreds of thousands of
 * radians, where one bit of phase is a visible change of colour; their series then only
 * ever see [-pi/4, pi/4]. The golden-angle taps read the processor's table. */
/* Storage of the helpers below: inlined, as every pixel function is here. */
#define VHS_CL_INLINE static inline __attribute__((always_inline))
/* Floor and round-to-nearest-even: where the compiler has them built in they are one
 * rounding instruction each, of a vector too, and not the library's calls (its rint also
 * branches, which its vectoriser then evaluates on both sides); elsewhere floor is written
 * out, exactly. */
#if defined(__has_builtin)
#if __has_builtin(__builtin_floorf) && __has_builtin(__builtin_rintf)
#define VHS_CL_BUILTIN_ROUNDING 1
#endif
#endif
VHS_CL_INLINE float vhs_cl_floor(float x) {
#if defined(VHS_CL_BUILTIN_ROUNDING)
  return __builtin_floorf(x);
#else
  if (x > -8388608.0f && x < 8388608.0f) {
    float t = (float)(int)x;
    return t > x ? t - 1.0f : t;
  }
  return x; /* from 2^23 on every float is whole; NaN stays NaN */
#endif
}
VHS_CL_INLINE float vhs_cl_rint(float x) {
#if defined(VHS_CL_BUILTIN_ROUNDING)
  return __builtin_rintf(x);
#else
  return rint(x);
#endif
}
/* log2 of a positive normal x: x = m 2^e with m in [sqrt(1/2), sqrt(2)), and log2 m =
 * 2 atanh(s) / ln 2 with s = (m - 1) / (m + 1), |s| <= 0.1716, from its series. */
VHS_CL_INLINE float vhs_cl_log2(float x) {
  const int bits = as_int(x);
  const int high = (bits & 0x007fffff) > 0x003504f3; /* m above sqrt(2) before halving */
  const float m = as_float((bits & 0x007fffff) | (high ? 0x3f000000 : 0x3f800000));
  const float e = (float)(((bits >> 23) & 255) - 127 + high);
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  float q = 0.1111111111f;
  q = q * s2 + 0.1428571429f;
  q = q * s2 + 0.2f;
  q = q * s2 + 0.3333333333f;
  q = q * s2 + 1.0f;
  return e + s * q * 2.8853900818f;
}
/* 2^t for t >= -126 (below, 2^-126), t = k + f with k whole and |f| <= 1/2, 2^f from its
 * series, 2^k put into the exponent. */
VHS_CL_INLINE float vhs_cl_exp2(float t) {
  const float tc = t > -126.0f ? (t < 127.0f ? t : 127.0f) : -126.0f;
  const float k = vhs_cl_rint(tc);
  return vhs_exp2_fraction(tc - k) * as_float(((int)k + 127) << 23);
}
/* Written out rather than native_exp2 and native_log2: the library's forms come as
 * packed calls that keep a loop around them from running as vector code. */
VHS_CL_INLINE float vhs_cl_pow(float x, float y) {
  return x > 0.0f ? vhs_cl_exp2(y * vhs_cl_log2(x)) : 0.0f;
}
/* x less the nearest whole multiple of 2 pi. */
VHS_CL_INLINE float vhs_cl_reduce_turn(float x) {
  const float k = vhs_cl_rint(x * 0.159154943091895336f);
  float r = fma(-k, 6.28318548202514648f, x);
  r = fma(-k, -1.74845553146951720e-07f, r);
  return fma(-k, -6.86049799777153122e-15f, r);
}
/* Sine (odd 0) or cosine (odd 1) of r in [-pi, pi]: r less its nearest whole number k of
 * quarter turns (pi/2 in two parts), then the series of sine or cosine on [-pi/4, pi/4],
 * chosen and signed by k. */
VHS_CL_INLINE float vhs_cl_sin_cos(float r, int odd) {
  const float k = vhs_cl_rint(r * 0.636619772f);
  const float t = fma(-k, -4.37113883e-08f, fma(-k, 1.57079637f, r));
  const float t2 = t * t;
  float sp = 2.75573137e-06f;
  sp = sp * t2 - 1.98412701e-04f;
  sp = sp * t2 + 8.33333377e-03f;
  sp = sp * t2 - 1.66666672e-01f;
  const float sv = fma(t * t2, sp, t);
  float cp = 2.48015876e-05f;
  cp = cp * t2 - 1.38888892e-03f;
  cp = cp * t2 + 4.16666679e-02f;
  cp = cp * t2 - 0.5f;
  const float cv = fma(t2, cp, 1.0f);
  const int q = (int)k + odd;
  const float v = (q & 1) ? cv : sv;
  return (q & 2) ? -v : v;
}
/* Written out rather than native_sin and native_cos, which are calls that keep a loop
 * around them from running as vector code. */
VHS_CL_INLINE float vhs_cl_sin(float x) { return vhs_cl_sin_cos(vhs_cl_reduce_turn(x), 0); }
VHS_CL_INLINE float vhs_cl_cos(float x) { return vhs_cl_sin_cos(vhs_cl_reduce_turn(x), 1); }
#undef VHS_FUNC
#define VHS_FUNC static inline __attribute__((always_inline))
#undef VHS_UNROLL_OCTAVES
#define VHS_UNROLL_OCTAVES _Pragma("unroll")
#undef VHS_FLOOR
#define VHS_FLOOR(x) vhs_cl_floor(x)
#undef VHS_POW
#define VHS_POW(x, y) vhs_cl_pow((x), (y))
#undef VHS_EXP
#define VHS_EXP(x) vhs_cl_exp2((x) * 1.44269504f)
#undef VHS_SIN
#define VHS_SIN(x) vhs_cl_sin(x)
#undef VHS_COS
#define VHS_COS(x) vhs_cl_cos(x)
#undef VHS_GOLDEN_COS
#undef VHS_GOLDEN_SIN
/* Cosine and sine of the first 64 tap angles, as the processor's table holds them. */
__constant float vhs_cl_golden[128] = {
    1.0f, 0.0f, -0.737366736f, 0.675492644f, 0.0874193683f, -0.996171594f,
    0.608446479f, 0.793594956f, -0.9847157f, -0.174169391f, 0.843746483f, -0.536741912f,
    -0.259585828f, 0.965720057f, -0.460926414f, -0.887438357f, 0.939330041f, 0.343014657f,
    -0.924334407f, 0.381583363f, 0.423816264f, -0.905748188f, 0.299316883f, 0.954153776f,
    -0.865230381f, -0.501374483f, 0.976666749f, -0.214760378f, -0.575093687f, 0.818087578f,
    -0.128557652f, -0.99170202f, 0.764681876f, 0.644407988f, -0.999143779f, 0.0413724631f,
    0.708788276f, -0.705421269f, -0.0461294949f, 0.998935461f, -0.640759587f, -0.767741621f,
    0.991078138f, 0.133282036f, -0.820818841f, 0.571188629f, 0.219410285f, -0.975632668f,
    0.497247279f, 0.867608845f, -0.952717125f, -0.303858578f, 0.907755971f, -0.419498652f,
    -0.385980338f, 0.922506988f, -0.338534504f, -0.94095397f, 0.885233581f, 0.46514678f,
    -0.966945887f, 0.254981756f, 0.540751755f, -0.841182232f, 0.169476733f, 0.985534191f,
    -0.790685534f, -0.612222493f, 0.996576667f, -0.0826740786f, -0.678999186f, 0.734139025f,
    0.00476157852f, -0.999988675f, 0.6719715f, 0.740577042f, -0.995744169f, -0.0921607837f,
    0.79648453f, -0.604658902f, -0.178854346f, 0.983875573f, -0.532716632f, -0.846293688f,
    0.964471817f, 0.264185846f, -0.889623046f, 0.456695586f, 0.347487062f, -0.937684774f,
    0.377177745f, 0.926140904f, -0.903718233f, -0.428127676f, 0.955567598f, -0.294772029f,
    -0.505490303f, 0.862832308f, -0.210101873f, -0.977679491f, 0.815339923f, 0.578982532f,
    -0.992303431f, 0.123830341f, 0.648041785f, -0.761604786f, 0.0366106816f, 0.999329627f,
    -0.702038348f, -0.71213913f, 0.998704314f, 0.0508892946f, -0.770788789f, 0.637090743f,
    0.138007179f, -0.990431249f, 0.567276895f, 0.823527098f, -0.97457689f, -0.224053353f,
    0.869968593f, -0.49310714f, -0.308398843f, 0.951257169f, -0.415175021f, -0.90974158f,
    0.920658648f, 0.390368551f
};
/* Every spiral of this program stops at 64 taps (the tap caps); the mask keeps a read
 * inside the table whatever the record says. */
#define VHS_GOLDEN_COS(i) (vhs_cl_golden[2 * ((i) & 63)])
#define VHS_GOLDEN_SIN(i) (vhs_cl_golden[2 * ((i) & 63) + 1])
/* The source read as four scalar loads from an index held inside the image, the value
 * chosen afterwards: neither a branch nor a packed load stands in the way of the tap
 * loops running as vector code. */
VHS_CL_INLINE float4 vhs_cl_src(global const float4* src, int width, int height, int pitch,
                                int x, int y) {
  const int inside = x >= 0 && y >= 0 && x < width && y < height;
  const int xi = x < 0 ? 0 : (x > width - 1 ? width - 1 : x);
  const int yi = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
  /* One 32-bit index for all four loads: gathered, each is one index vector off one base. */
  global const float* base = (global const float*)src;
  const int i = 4 * (yi * pitch + xi);
  const float r = base[i];
  const float g = base[i + 1];
  const float b = base[i + 2];
  const float a = base[i + 3];
  return (float4)(inside ? r : 0.0f, inside ? g : 0.0f, inside ? b : 0.0f, inside ? a : 0.0f);
}
#undef VHS_SRC_INSIDE
#define VHS_SRC_INSIDE(x, y) 1
#undef VHS_SRC_READ
#define VHS_SRC_READ(x, y) vhs_cl_src(src, width, height, src_pitch, (x), (y))
/* Stage 1 read as scalars too (its indexes are already held inside the image). */
VHS_CL_INLINE float4 vhs_cl_stage1(global const float4* stage1, int i) {
  global const float* base = (global const float*)stage1;
  const int j = 4 * i; /* as in vhs_cl_src */
  return (float4)(base[j], base[j + 1], base[j + 2], base[j + 3]);
}
#undef VHS_STAGE1_READ
#define VHS_STAGE1_READ(x, y) vhs_cl_stage1(stage1, (y) * width + (x))
/* The decode's row terms (a few dozen noise octaves) are the same for every pixel of a
 * row, and its tap weights (exponentials and a cosine a tap) the same for every pixel:
 * the decode kernel evaluates the terms once per row of a work group and the weights
 * once per group, and hands them to its work items through local memory. The pixel
 * function that takes them is vhs_cl_decode_pixel_row (vhs_shared 1: the row record and
 * the weight tables come from the caller; 0: it evaluates them itself, as
 * vhs_decode_pixel does). */
#define TAPELOOM_CL_DECODE_ROW_SHARED 1
/* The length of the weight tables: the longest history any look asks for (the decode tap
 * cap never exceeds it). */
#define TAPELOOM_CL_DECODE_WEIGHTS 120
#define vhs_decode_pixel vhs_cl_decode_pixel_row
#undef VHS_DECODE_CACHE_PARAM
#define VHS_DECODE_CACHE_PARAM                                      \
  , const VHSDecodeRow* vhs_row, int vhs_shared, local const float* vhs_w_y, \
      local const float* vhs_w_uv
#undef VHS_DECODE_CACHE_PASS
#define VHS_DECODE_CACHE_PASS , vhs_row, vhs_shared, vhs_w_y, vhs_w_uv
#undef VHS_DECODE_ROW_CACHED
#define VHS_DECODE_ROW_CACHED (vhs_shared)
#undef VHS_DECODE_ROW_LOAD
#define VHS_DECODE_ROW_LOAD(r) ((r) = *vhs_row)
#undef VHS_DECODE_TAP_CACHED
#define VHS_DECODE_TAP_CACHED(i) (vhs_shared)
/* The history never runs past the tables, whatever the record says (the processor's cap is
 * the same); so tap i reads entry i, and neighbouring taps read neighbouring entries. */
#undef VHS_HISTORY_TAPS
#define VHS_HISTORY_TAPS min(VHS_RECORD_HISTORY_TAPS, TAPELOOM_CL_DECODE_WEIGHTS)
#undef VHS_DECODE_TAP_LOAD
#define VHS_DECODE_TAP_LOAD(i, wy, wuv) ((wy) = vhs_w_y[i], (wuv) = vhs_w_uv[i])
#endif

/* Per-component mix of two RGBA values. */
#define VHS_MIX4(a, b, t)                                                         \
  VHS_F4(VHS_MIX((a).x, (b).x, (t)), VHS_MIX((a).y, (b).y, (t)), VHS_MIX((a).z, (b).z, (t)), \
         VHS_MIX((a).w, (b).w, (t)))
/* x limited to [lo, hi]; a NaN gives lo, so an index made from it stays defined. */
#ifndef VHS_CLAMP_ORDERED
#define VHS_CLAMP_ORDERED(x, lo, hi) ((x) > (lo) ? ((x) < (hi) ? (x) : (hi)) : (lo))
#endif
/* Far outside any image every read is transparent black or an edge value; positions are
 * held inside this range before they become integers. */
#define VHS_POSITION_LIMIT 16777216.0f
/* A pixel index held inside an image of n pixels. */
#ifndef VHS_CLAMP_INDEX
#define VHS_CLAMP_INDEX(i, n) ((i) < 0 ? 0 : ((i) > (n)-1 ? (n)-1 : (i)))
#endif
/* The cell of a stage read at (uu, vv): the top-left pixel x0, y0 and the fractions fx, fy.
 * The position is held inside the image first (centre- or corner-aligned), where
 * truncation is the floor; the fractions take the floor itself (a processor compiler
 * would make truncation and back a call that keeps its lanes from running as vectors). */
#define VHS_STAGE_CELL(uu, vv)                                                        \
  float wm1 = (float)(VHS_WIDTH_PX - 1);                                              \
  float hm1 = (float)(VHS_HEIGHT_PX - 1);                                             \
  float px = VHS_STAGE_CORNER_ALIGNED ? satf(uu) * wm1 : (uu) * (float)VHS_WIDTH_PX - 0.5f; \
  float py = VHS_STAGE_CORNER_ALIGNED ? satf(vv) * hm1 : (vv) * (float)VHS_HEIGHT_PX - 0.5f; \
  px = VHS_CLAMP_ORDERED(px, 0.0f, wm1);                                              \
  py = VHS_CLAMP_ORDERED(py, 0.0f, hm1);                                              \
  int x0 = (int)px;                                                                   \
  int y0 = (int)py;                                                                   \
  float fx = px - VHS_FLOOR(px);                                                      \
  float fy = py - VHS_FLOOR(py)
/* The cell of a bilinear source read at (uu, vv) on the output's pixel grid,
 * centre-aligned: the top-left pixel x0, y0 (positions far outside held at a limit first)
 * and the fractions fx, fy. */
#define VHS_SRC_CELL(uu, vv)                                                  \
  float px = (uu) * VHS_WIDTH - 0.5f;                                         \
  float py = (vv) * VHS_HEIGHT - 0.5f;                                        \
  px = VHS_CLAMP_ORDERED(px, -VHS_POSITION_LIMIT, VHS_POSITION_LIMIT);        \
  py = VHS_CLAMP_ORDERED(py, -VHS_POSITION_LIMIT, VHS_POSITION_LIMIT);        \
  float fx0 = VHS_FLOOR(px);                                                  \
  float fy0 = VHS_FLOOR(py);                                                  \
  float fx = px - fx0;                                                        \
  float fy = py - fy0;                                                        \
  int x0 = (int)fx0;                                                          \
  int y0 = (int)fy0
/* One spiral-blur contribution of channel value c under border mask m (a NaN gives 0). */
#define VHS_BLUR_CONTRIB(c, m, gm, threshold) \
  VHS_FMAX(VHS_POW(VHS_FMAX((c) * (m), 0.0f), (gm)) - (threshold), 0.0f)

/* ---------------------------------------------------------------------------------------
 * Pixel functions, in the order of the GPU program text
 * ------------------------------------------------------------------------------------- */

/* x clamped to [0, 1]; NaN gives 0. */
VHS_FUNC float satf(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

VHS_FUNC VHSFloat4 sat4(VHSFloat4 p) { return VHS_F4(satf(p.x), satf(p.y), satf(p.z), satf(p.w)); }

/* Hermite step; edges closer than 0.00001 make a plain step at edge0. */
VHS_FUNC float vhs_smoothstep(float edge0, float edge1, float x) {
  float denom = edge1 - edge0;
  if (VHS_ABS(denom) < 0.00001f) return x < edge0 ? 0.0f : 1.0f;
  float t = satf((x - edge0) / denom);
  return t * t * (3.0f - 2.0f * t);
}

/* Hash noise of two inputs, in [0, 1). The third lane repeats the first. */
VHS_FUNC float vhs_random2(float x, float y) {
  float px = x * 0.1031f;
  float py = y * 0.1031f;
  float fx = px - VHS_FLOOR(px);
  float fy = py - VHS_FLOOR(py);
  float fz = fx;
  float d = fx * (fy + 33.33f) + fy * (fz + 33.33f) + fz * (fx + 33.33f);
  fx += d;
  fy += d;
  fz += d;
  float s = (fx + fy) * fz;
  return s - VHS_FLOOR(s);
}

/* Hash noise of three inputs, in [0, 1). The middle term squares fy on purpose. */
VHS_FUNC float vhs_random3(float x, float y, float z) {
  float px = x * 0.1031f;
  float py = y * 0.1031f;
  float pz = z * 0.1031f;
  float fx = px - VHS_FLOOR(px);
  float fy = py - VHS_FLOOR(py);
  float fz = pz - VHS_FLOOR(pz);
  float d = fx * (fz + 31.32f) + fy * (fy + 31.32f) + fz * (fx + 31.32f);
  fx += d;
  fy += d;
  fz += d;
  float s = (fx + fy) * fz;
  return s - VHS_FLOOR(s);
}

/* Trilinear value noise over the integer lattice, smoothed per axis; x, then y, then z. */
VHS_FUNC float vhs_value_noise3d(float x, float y, float z) {
  float ix = VHS_FLOOR(x);
  float iy = VHS_FLOOR(y);
  float iz = VHS_FLOOR(z);
  float fx = x - ix;
  float fy = y - iy;
  float fz = z - iz;
  float ux = fx * fx * (3.0f - 2.0f * fx);
  float uy = fy * fy * (3.0f - 2.0f * fy);
  float uz = fz * fz * (3.0f - 2.0f * fz);
  float c000 = vhs_random3(ix, iy, iz);
  float c100 = vhs_random3(ix + 1.0f, iy, iz);
  float c010 = vhs_random3(ix, iy + 1.0f, iz);
  float c110 = vhs_random3(ix + 1.0f, iy + 1.0f, iz);
  float c001 = vhs_random3(ix, iy, iz + 1.0f);
  float c101 = vhs_random3(ix + 1.0f, iy, iz + 1.0f);
  float c011 = vhs_random3(ix, iy + 1.0f, iz + 1.0f);
  float c111 = vhs_random3(ix + 1.0f, iy + 1.0f, iz + 1.0f);
  float x00 = VHS_MIX(c000, c100, ux);
  float x10 = VHS_MIX(c010, c110, ux);
  float x01 = VHS_MIX(c001, c101, ux);
  float x11 = VHS_MIX(c011, c111, ux);
  float y0 = VHS_MIX(x00, x10, uy);
  float y1 = VHS_MIX(x01, x11, uy);
  return VHS_MIX(y0, y1, uz);
}

/* Fractal sum of up to 8 octaves; the third coordinate is never scaled. */
VHS_FUNC float vhs_fbm(float x, float y, float t, int octaves, float lacunarity, float gain) {
  int n = octaves < 8 ? octaves : 8;
  float value = 0.0f;
  float amp = 0.5f;
  float freq = 1.0f;
  VHS_UNROLL_OCTAVES
  for (int i = 0; i < n; i++) {
    value += amp * vhs_value_noise3d(x * freq, y * freq, t);
    freq *= lacunarity;
    amp *= gain;
  }
  return value;
}

/* Luma hiss (y) and the two colour blotch fields (u, v), each in [-1, 1); a = 0. */
VHS_FUNC VHSYUVCL vhs_analog_noise(float x, float y, float t, float hiss_scale,
                                   float splotch_scale) {
  VHSYUVCL n;
  float tt = t * 350.0f;
  n.y = vhs_fbm(x * 220.0f * hiss_scale, y * 220.0f * hiss_scale, tt, 5, 2.0f, 0.5f) * 2.0f - 1.0f;
  n.u = vhs_fbm(x * 20.0f * splotch_scale + 50.0f, y * 20.0f * splotch_scale + 50.0f, tt, 3, 1.8f,
                0.6f) * 2.0f - 1.0f;
  n.v = vhs_fbm(x * 20.0f * splotch_scale - 50.0f, y * 20.0f * splotch_scale - 50.0f, tt, 3, 1.8f,
                0.6f) * 2.0f - 1.0f;
  n.a = 0.0f;
  return n;
}

/* BT.601 weights, unclamped both ways. */
VHS_FUNC VHSYUVCL vhs_rgb_to_yuv(VHSFloat4 c) {
  VHSYUVCL o;
  o.y = 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
  o.u = -0.147f * c.x - 0.289f * c.y + 0.436f * c.z;
  o.v = 0.615f * c.x - 0.515f * c.y - 0.100f * c.z;
  o.a = c.w;
  return o;
}

VHS_FUNC VHSFloat4 vhs_yuv_to_rgb(VHSYUVCL c) {
  return VHS_F4(c.y + 1.140f * c.v, c.y - 0.395f * c.u - 0.581f * c.v, c.y + 2.032f * c.u, c.a);
}

/* The bilinear value of a cell from its four corners (a, b the top row, c, d the bottom
 * one) at fractions fx, fy. */
VHS_FUNC float vhs_bilerp(float a, float b, float c, float d, float fx, float fy) {
  float top = VHS_MIX(a, b, fx);
  float bottom = VHS_MIX(c, d, fx);
  return VHS_MIX(top, bottom, fy);
}

/* One source pixel; transparent black where the source has none. */
VHS_FUNC VHSFloat4 src_at(VHS_SRC_ARGS, int x, int y) {
  if (!(VHS_SRC_INSIDE(x, y))) return VHS_F4(0.0f, 0.0f, 0.0f, 0.0f);
  VHSFloat4 p = VHS_SRC_READ(x, y);
  if (TAPELOOM_GPU_HOST_BGRA) {
    float red = p.z;
    p.z = p.x;
    p.x = red;
  }
  return p;
}

/* Bilinear source read on the output's pixel grid, centre-aligned. */
VHS_FUNC VHSFloat4 sample_src(VHS_SRC_ARGS, float uu, float vv) {
  VHS_SRC_CELL(uu, vv);
  VHSFloat4 p00 = src_at(VHS_SRC_PASS, x0, y0);
  VHSFloat4 p10 = src_at(VHS_SRC_PASS, x0 + 1, y0);
  VHSFloat4 p01 = src_at(VHS_SRC_PASS, x0, y0 + 1);
  VHSFloat4 p11 = src_at(VHS_SRC_PASS, x0 + 1, y0 + 1);
  return VHS_F4(vhs_bilerp(p00.x, p10.x, p01.x, p11.x, fx, fy),
                vhs_bilerp(p00.y, p10.y, p01.y, p11.y, fx, fy),
                vhs_bilerp(p00.z, p10.z, p01.z, p11.z, fx, fy),
                vhs_bilerp(p00.w, p10.w, p01.w, p11.w, fx, fy));
}

/* One stage-0 value, both indexes clamped into the image. */
VHS_FUNC float stage0_at(VHS_STAGE0_ARGS, int x, int y) {
  return VHS_STAGE0_READ(VHS_CLAMP_INDEX(x, VHS_WIDTH_PX), VHS_CLAMP_INDEX(y, VHS_HEIGHT_PX));
}

/* Bilinear stage-0 read; outside the frame the edge values repeat. */
VHS_FUNC float sample_stage0(VHS_STAGE0_ARGS, float uu, float vv) {
  VHS_STAGE_CELL(uu, vv);
  float a = stage0_at(VHS_STAGE0_PASS, x0, y0);
  float b = stage0_at(VHS_STAGE0_PASS, x0 + 1, y0);
  float c = stage0_at(VHS_STAGE0_PASS, x0, y0 + 1);
  float d = stage0_at(VHS_STAGE0_PASS, x0 + 1, y0 + 1);
  return vhs_bilerp(a, b, c, d, fx, fy);
}

/* One stage-1 pixel, both indexes clamped into the image. */
VHS_FUNC VHSFloat4 stage1_at(VHS_STAGE1_ARGS, int x, int y) {
  return VHS_STAGE1_READ(VHS_CLAMP_INDEX(x, VHS_WIDTH_PX), VHS_CLAMP_INDEX(y, VHS_HEIGHT_PX));
}

/* Bilinear stage-1 read with the edge pixels repeated; alpha 1. */
VHS_FUNC VHSFloat4 sample_stage1(VHS_STAGE1_ARGS, float uu, float vv) {
  VHS_STAGE_CELL(uu, vv);
  VHSFloat4 a = stage1_at(VHS_STAGE1_PASS, x0, y0);
  VHSFloat4 b = stage1_at(VHS_STAGE1_PASS, x0 + 1, y0);
  VHSFloat4 c = stage1_at(VHS_STAGE1_PASS, x0, y0 + 1);
  VHSFloat4 d = stage1_at(VHS_STAGE1_PASS, x0 + 1, y0 + 1);
  return VHS_F4(vhs_bilerp(a.x, b.x, c.x, d.x, fx, fy), vhs_bilerp(a.y, b.y, c.y, d.y, fx, fy),
                vhs_bilerp(a.z, b.z, c.z, d.z, fx, fy), 1.0f);
}

/* 1 inside the side and top-bottom borders (edges included), else 0. */
VHS_FUNC float vhs_border_mask(VHS_UNIFORM_ARGS, float uu, float vv) {
  float bh = VHS_FIELD(border_horizontal);
  float bv = VHS_FIELD(border_vertical);
  return (bh <= uu && uu <= 1.0f - bh && bv <= vv && vv <= 1.0f - bv) ? 1.0f : 0.0f;
}

/* Distance of spiral tap i from the centre in pixels: tap 0 is the centre and the radii
 * grow with the square root of the tap index. */
VHS_FUNC float vhs_spiral_dist(int i, float tap_count, float radius) {
  return VHS_SQRT((float)i / tap_count) * radius;
}

/* The offset of spiral tap i at distance dist from the centre, along u and along v. */
VHS_FUNC float vhs_spiral_du(VHS_UNIFORM_ARGS, int i, float dist) {
  VHS_GOLDEN_DECL
  return VHS_GOLDEN_COS(i) * dist * VHS_INV_WIDTH;
}
VHS_FUNC float vhs_spiral_dv(VHS_UNIFORM_ARGS, int i, float dist) {
  VHS_GOLDEN_DECL
  return VHS_GOLDEN_SIN(i) * dist * VHS_INV_HEIGHT;
}

/* Tap count and radius in pixels of a spiral blur of the source at the given strength:
 * the count follows the strength up to the encode tap cap. */
VHS_FUNC float vhs_src_blur_taps(VHS_UNIFORM_ARGS, float strength) {
  return VHS_MIX(8.0f, (float)VHS_ENCODE_TAP_CAP, satf(strength));
}
VHS_FUNC float vhs_src_blur_radius(VHS_UNIFORM_ARGS, float strength) {
  return strength * 0.015f * VHS_HEIGHT * VHS_RENDER_SCALE;
}

/* What the source at (su, sv) adds to each channel of a spiral blur: gamma-raised and
 * thresholded, zero outside the borders. */
VHS_FUNC VHSFloat3 vhs_src_blur_contrib(VHS_UNIFORM_ARGS, VHSFloat4 p, float su, float sv,
                                        float gm, float threshold) {
  float m = vhs_border_mask(VHS_UNIFORM_PASS, su, sv);
  return VHS_F3(VHS_BLUR_CONTRIB(p.x, m, gm, threshold), VHS_BLUR_CONTRIB(p.y, m, gm, threshold),
                VHS_BLUR_CONTRIB(p.z, m, gm, threshold));
}
VHS_FUNC VHSFloat3 vhs_src_blur_tap(VHS_SRC_ARGS, float su, float sv, float gm, float threshold) {
  return vhs_src_blur_contrib(VHS_UNIFORM_PASS, sample_src(VHS_SRC_PASS, su, sv), su, sv, gm,
                              threshold);
}

/* Golden-angle spiral average of the source around (uu, vv), each sample gamma-raised
 * and thresholded; alpha 1. */
VHS_FUNC VHSFloat4 vhs_spiral_blur_src(VHS_SRC_ARGS, float uu, float vv, float strength_mult,
                                       float threshold, float gm) {
  if (!(strength_mult > 0.001f)) {
    VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu, vv, gm, threshold);
    return VHS_F4(c.x, c.y, c.z, 1.0f);
  }
  float tap_count = vhs_src_blur_taps(VHS_UNIFORM_PASS, strength_mult);
  int n = (int)tap_count;
  float radius = vhs_src_blur_radius(VHS_UNIFORM_PASS, strength_mult);
  float sr = 0.0f;
  float sg = 0.0f;
  float sb = 0.0f;
  for (int i = 0; i < n; i++) {
    float dist = vhs_spiral_dist(i, tap_count, radius);
    VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                                   vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold);
    sr += c.x;
    sg += c.y;
    sb += c.z;
  }
  float k = 1.0f / VHS_FLOOR(tap_count);
  return VHS_F4(sr * k, sg * k, sb * k, 1.0f);
}

/* Tap count of one channel of vhs_spiral_blur_rgb_channels: the strength's share of the
 * encode tap cap scaled by the sample budget. */
VHS_FUNC float vhs_spiral_channel_taps(VHS_UNIFORM_ARGS, float strength, float sample_budget) {
  float max_samples = VHS_MIX(8.0f, (float)VHS_ENCODE_TAP_CAP, satf(sample_budget));
  return VHS_MIX(8.0f, max_samples, satf(strength));
}

/* Three spiral blurs at once, one per channel with its own strength: channel c gets
 * exactly what a single blur of strength strengths.c gives for that channel. The sample
 * budget scales the tap cap; the channels share the tap angles and one loop. */
VHS_FUNC VHSFloat3 vhs_spiral_blur_rgb_channels(VHS_SRC_ARGS, float uu, float vv,
                                                VHSFloat3 strengths, float threshold, float gm,
                                                float sample_budget) {
  int on_r = strengths.x > 0.001f;
  int on_g = strengths.y > 0.001f;
  int on_b = strengths.z > 0.001f;
  VHSFloat3 res = VHS_F3(0.0f, 0.0f, 0.0f);
  if (!on_r || !on_g || !on_b) res = vhs_src_blur_tap(VHS_SRC_PASS, uu, vv, gm, threshold);
  float cnt_r = vhs_spiral_channel_taps(VHS_UNIFORM_PASS, strengths.x, sample_budget);
  float cnt_g = vhs_spiral_channel_taps(VHS_UNIFORM_PASS, strengths.y, sample_budget);
  float cnt_b = vhs_spiral_channel_taps(VHS_UNIFORM_PASS, strengths.z, sample_budget);
  int n_r = on_r ? (int)cnt_r : 0;
  int n_g = on_g ? (int)cnt_g : 0;
  int n_b = on_b ? (int)cnt_b : 0;
  float rad_r = vhs_src_blur_radius(VHS_UNIFORM_PASS, strengths.x);
  float rad_g = vhs_src_blur_radius(VHS_UNIFORM_PASS, strengths.y);
  float rad_b = vhs_src_blur_radius(VHS_UNIFORM_PASS, strengths.z);
  int n = n_r > n_g ? n_r : n_g;
  n = n > n_b ? n : n_b;
  float sr = 0.0f;
  float sg = 0.0f;
  float sb = 0.0f;
  for (int i = 0; i < n; i++) {
    if (i < n_r) {
      float dist = vhs_spiral_dist(i, cnt_r, rad_r);
      sr += vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                             vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold).x;
    }
    if (i < n_g) {
      float dist = vhs_spiral_dist(i, cnt_g, rad_g);
      sg += vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                             vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold).y;
    }
    if (i < n_b) {
      float dist = vhs_spiral_dist(i, cnt_b, rad_b);
      sb += vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                             vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold).z;
    }
  }
  if (on_r) res.x = sr * (1.0f / VHS_FLOOR(cnt_r));
  if (on_g) res.y = sg * (1.0f / VHS_FLOOR(cnt_g));
  if (on_b) res.z = sb * (1.0f / VHS_FLOOR(cnt_b));
  return res;
}

/* Tap count (8 to 64) and radius in pixels of a spiral blur of stage 1. */
VHS_FUNC float vhs_stage1_blur_taps(float strength) { return 8.0f + 56.0f * satf(strength * 0.2f); }
VHS_FUNC float vhs_stage1_blur_radius(VHS_UNIFORM_ARGS, float strength) {
  return strength * 0.003f * VHS_HEIGHT * VHS_RENDER_SCALE;
}

/* Golden-angle spiral average of stage 1 around (uu, vv); alpha 1. */
VHS_FUNC VHSFloat4 vhs_spiral_blur_stage1(VHS_STAGE1_ARGS, float uu, float vv, float strength) {
  if (!(strength > 0.001f)) return sample_stage1(VHS_STAGE1_PASS, uu, vv);
  float tap_count = vhs_stage1_blur_taps(strength);
  int n = (int)tap_count;
  float radius = vhs_stage1_blur_radius(VHS_UNIFORM_PASS, strength);
  float sr = 0.0f;
  float sg = 0.0f;
  float sb = 0.0f;
  for (int i = 0; i < n; i++) {
    float dist = vhs_spiral_dist(i, tap_count, radius);
    VHSFloat4 p = sample_stage1(VHS_STAGE1_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                                vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist));
    sr += p.x;
    sg += p.y;
    sb += p.z;
  }
  float k = 1.0f / VHS_FLOOR(tap_count);
  return VHS_F4(sr * k, sg * k, sb * k, 1.0f);
}

/* The Random Variation band over the frame height: at least mod_mask_base, above 1 when
 * mod_strength exceeds 0.2. */
VHS_FUNC float vhs_modulation_mask(VHS_UNIFORM_ARGS, float vv) {
  float raw_band = vhs_fbm(0.0f, vv * 10.0f * VHS_FIELD(mod_scale),
                           VHS_TIME * 5.5f * VHS_FIELD(mod_speed), 4, 2.0f, 0.5f);
  float shaped = satf((raw_band - 0.5f) * VHS_FIELD(mod_mask_contrast) * 10.0f + 0.5f +
                      VHS_FIELD(mod_mask_offset));
  float blend = satf(VHS_FIELD(mod_strength) * 5.0f);
  float overdrive = VHS_FMAX(1.0f, VHS_FIELD(mod_strength) * 5.0f);
  return VHS_FMAX(VHS_MIX(1.0f, shaped, blend) * overdrive, VHS_FIELD(mod_mask_base));
}

/* The encode's blur strengths: the softer colour blur, and the glow's per channel with
 * the glow's sample budget. */
VHS_FUNC float vhs_encode_chroma_strength(VHS_UNIFORM_ARGS) {
  return VHS_FMAX(VHS_FIELD(all_effects) * VHS_FIELD(chroma_smear), 0.005f);
}
VHS_FUNC VHSFloat3 vhs_encode_glow_strengths(VHS_UNIFORM_ARGS) {
  float glow = VHS_FIELD(bloom_radius);
  float all = VHS_FIELD(all_effects);
  return VHS_F3(glow * VHS_FIELD(bias_red) * all * 10.0f, glow * VHS_FIELD(bias_green) * all * 10.0f,
                glow * VHS_FIELD(bias_blue) * all * 10.0f);
}
VHS_FUNC float vhs_encode_glow_budget(VHS_UNIFORM_ARGS) { return satf(VHS_FIELD(bloom_mix) * 4.0f); }

/* The colour subcarrier's cycles a line: the control's, held below a share of the width
 * (a smaller one with the stripe filter). */
VHS_FUNC float vhs_subcarrier(VHS_UNIFORM_ARGS) {
  float limit = VHS_WIDTH * (VHS_FIELD(reduce_stripes) ? 0.24f : 0.87f);
  return VHS_FIELD(subcarrier_freq) < limit ? VHS_FIELD(subcarrier_freq) : limit;
}

/* The composite signal of one pixel from its luma blur (sharp_base), its colour blur
 * (mushy_base) and its glow (halation, used when the glow runs): tape colour noise, the
 * colour differences modulated onto the subcarrier, clamped to [-0.1, 1.2]. */
VHS_FUNC float vhs_encode_signal(VHS_UNIFORM_ARGS, float uu, float vv, VHSFloat4 sharp_base,
                                 VHSFloat4 mushy_base, VHSFloat3 halation) {
  float all = VHS_FIELD(all_effects);
  VHSYUVCL mix_yuv = vhs_rgb_to_yuv(mushy_base);
  mix_yuv.y = vhs_rgb_to_yuv(sharp_base).y;
  mix_yuv.a = 1.0f;
  VHSFloat4 colour = vhs_yuv_to_rgb(mix_yuv);

  float bloom = VHS_FIELD(bloom_mix);
  if (bloom > VHS_GLOW_THRESHOLD) {
    colour.x = colour.x + (halation.x - colour.x) * bloom;
    colour.y = colour.y + (halation.y - colour.y) * bloom;
    colour.z = colour.z + (halation.z - colour.z) * bloom;
  }

  float inv_gamma = 1.0f / 1.4f;
  colour.x = VHS_POW(VHS_FMAX(colour.x, 0.0f), inv_gamma);
  colour.y = VHS_POW(VHS_FMAX(colour.y, 0.0f), inv_gamma);
  colour.z = VHS_POW(VHS_FMAX(colour.z, 0.0f), inv_gamma);
  VHSYUVCL yuv = vhs_rgb_to_yuv(colour);

  float grain = vhs_random3(uu * VHS_WIDTH * 0.8f, vv * VHS_HEIGHT * 0.8f, VHS_TIME * 60.0f);
  yuv.y += (grain - 0.5f) * (-VHS_FMAX(VHS_FIELD(tape_color_noise), 0.0f)) *
           VHS_FIELD(noise_amount) * all;

  float subcarrier = vhs_subcarrier(VHS_UNIFORM_PASS);
  float scanline_index = VHS_FLOOR(vv * VHS_FIELD(scanlines));
  float tape_t = scanline_index + uu;
  float line_offset = VHS_FMOD(scanline_index, 2.0f) * VHS_PI;
  float phase = tape_t * subcarrier * 6.2831853f + VHS_TIME * 15.0f + line_offset * 0.01f;
  float chroma_wave = yuv.u * VHS_SIN(phase) + yuv.v * VHS_COS(phase);
  return VHS_CLAMP(yuv.y + chroma_wave * 1.15f * VHS_FIELD(saturation), -0.1f, 1.2f);
}

/* The composite signal of one pixel: a luma blur, a softer colour blur and optional glow
 * of the source, then vhs_encode_signal. Raw-signal input passes the source red through
 * unclamped. */
VHS_FUNC float vhs_encode_pixel(VHS_SRC_ARGS, float uu, float vv) {
  if (VHS_FIELD(input_raw_signal)) return sample_src(VHS_SRC_PASS, uu, vv).x;
  VHSFloat4 sharp_base = vhs_spiral_blur_src(
      VHS_SRC_PASS, uu, vv, VHS_FIELD(base_blur) * VHS_FIELD(all_effects), 0.0f, 1.4f);
  VHSFloat4 mushy_base = vhs_spiral_blur_src(
      VHS_SRC_PASS, uu, vv, vhs_encode_chroma_strength(VHS_UNIFORM_PASS), 0.0f, 1.4f);
  VHSFloat3 halation = VHS_F3(0.0f, 0.0f, 0.0f);
  if (VHS_FIELD(bloom_mix) > VHS_GLOW_THRESHOLD) {
    halation = vhs_spiral_blur_rgb_channels(VHS_SRC_PASS, uu, vv,
                                            vhs_encode_glow_strengths(VHS_UNIFORM_PASS), 0.1f,
                                            1.4f, vhs_encode_glow_budget(VHS_UNIFORM_PASS));
  }
  return vhs_encode_signal(VHS_UNIFORM_PASS, uu, vv, sharp_base, mushy_base, halation);
}

/* The decode terms of the row at vv (see VHSDecodeRow). */
VHS_FUNC VHSDecodeRow vhs_decode_row(VHS_UNIFORM_ARGS, float vv) {
  float all = VHS_FIELD(all_effects);
  float now = VHS_TIME;
  VHSDecodeRow row;
  float mod_mask = vhs_modulation_mask(VHS_UNIFORM_PASS, vv);
  float active_dist_mask = VHS_MIX(1.0f, mod_mask, VHS_FIELD(mod_affect_distortion));
  float active_phase_mask = VHS_MIX(1.0f, mod_mask, VHS_FIELD(mod_affect_phase));
  row.p_noise = VHS_FIELD(noise_amount) * VHS_MIX(1.0f, mod_mask, VHS_FIELD(mod_affect_noise));
  float p_dist = VHS_FMAX(0.0f, VHS_FIELD(distortion_amount)) * active_dist_mask;

  float scanline_exact = vv * VHS_FIELD(scanlines);
  row.scanline_index = VHS_FLOOR(scanline_exact);
  row.y_fract = scanline_exact - row.scanline_index;

  float top_warp = VHS_EXP(-vv * 135.0f / VHS_FMAX(VHS_FIELD(flagging_width), 0.001f)) *
                   VHS_FIELD(flagging_intensity) * p_dist * all;
  float vsync_error = -0.05f * (VHS_SIN(now * 0.5f) + 4.2f) * top_warp;
  float pll_hunting = VHS_COS(vv * 250.0f - now * 10.0f) * 0.003f;
  float edge_friction = vhs_fbm(vv * 300.0f, now * 20.0f, now, 3, 2.0f, 0.5f) * 0.004f;
  vsync_error += (pll_hunting + edge_friction) * top_warp;
  float jitter = 0.0f;
  jitter += vsync_error;
  row.pll_instability = 1.0f + top_warp * 50.0f * p_dist * all;
  jitter += (vhs_fbm(vv * 300.0f, now * 50.0f, now, 3, 2.0f, 0.5f) - 0.45f) * 0.005f *
            VHS_FMAX(0.0f, VHS_FIELD(micro_warps)) * p_dist * all;
  jitter += VHS_SIN(vv * 5.0f + now * 48.0f) * 0.001f * VHS_FMAX(0.0f, VHS_FIELD(large_warps)) *
            p_dist * all;
  float hs_progress = vhs_smoothstep(1.0f - VHS_FIELD(headswitch_width), 1.0f, vv);
  if (hs_progress > 0.0f) {
    float skew_tear = VHS_POW(hs_progress, 9.0f);
    jitter += vhs_fbm(vv * 60.0f, now * 10.0f, now, 2, 2.0f, 0.5f) * skew_tear * 0.25f *
              VHS_FIELD(headswitch_strength) * p_dist * all;
  }
  float tracking_pos = VHS_FMOD(now * 0.55f * VHS_FIELD(tracking_speed), 1.0f);
  if (tracking_pos < 0.0f) tracking_pos += 1.0f;
  float bar_width = 0.10f * (VHS_FIELD(tracking_size) - 0.15f);
  row.tracking_stress =
      1.0f - vhs_smoothstep(bar_width, bar_width + 0.02f, VHS_ABS(vv - tracking_pos));
  float track_tear = (vhs_fbm(vv * 250.0f, now * 40.0f, now, 3, 2.0f, 0.5f) - 0.5f) * 2.0f;
  jitter += track_tear * row.tracking_stress * 0.15f * VHS_FIELD(tracking_distortion) * p_dist *
            all;
  row.jitter = jitter;

  float level = VHS_FIELD(spike_amount) +
                vhs_smoothstep(1.0f - 0.1f * VHS_FMAX(VHS_FIELD(headswitch_size), 0.0f), 1.0f,
                               vv) * 508.0f * VHS_FIELD(headswitch_spikes) *
                    VHS_FIELD(headswitch_noise) +
                row.tracking_stress * 4.0f * 0.3f;
  row.dropout_threshold = 1.0f - 0.00024f * level;
  row.damage_gate = row.p_noise * all > 0.0f ? 1.0f : 0.0f;

  float head_pos =
      vhs_smoothstep(1.0f - 0.05f * VHS_FMAX(VHS_FIELD(headswitch_size), 0.0f), 1.0f, vv);
  row.hs_loss = vhs_smoothstep(0.0f, 0.65f, head_pos) * VHS_FIELD(headswitch_noise) *
                row.p_noise * 1.5f * all;
  row.rf_lift =
      VHS_FMAX(0.0f, VHS_FIELD(tape_color_noise)) * 0.1f * all * VHS_FIELD(noise_amount);
  row.switch_trans = vhs_smoothstep(0.7f, 1.0f, head_pos) *
                     (VHS_FIELD(headswitch_noise) > 0.0f ? 1.0f : 0.0f);
  row.phase_drift = VHS_SIN(now * VHS_FIELD(phase_wobble_speed) * 30.0f + vv * 4.0f) *
                    VHS_FIELD(phase_wobble) * active_phase_mask;

  float servo_struggle = satf((row.pll_instability - 1.0f) * 0.5f);
  row.lock_width = (VHS_FMAX(VHS_FIELD(magnetic_lock_width), 0.0f) + servo_struggle * 0.1f) * 0.1f;
  row.motor_rpm = VHS_SIN(now * 4.0f) * 0.5f + 0.5f;
  float lock_off = VHS_POW(vhs_fbm(vv * 5.0f, now * 0.1f, now, 3, 2.0f, 0.5f), 4.0f);
  row.lock_k = lock_off * (8.0f + servo_struggle * 15.0f);
  row.lock_strength = (0.5f + servo_struggle * 0.5f) * 2.0f * all * VHS_FIELD(magnetic_lock);
  return row;
}

/* The row's terms with those of the tracking band (tracking 0) or the head-switch band
 * (switching 0) set to the 0 they hold outside it, for a caller that has tested so: the
 * copy's 0 is a constant the compiler sees, and every tap drops the band's work. */
VHS_FUNC VHSDecodeRow vhs_decode_row_settled(VHSDecodeRow row, int tracking, int switching) {
  if (!tracking) row.tracking_stress = 0.0f;
  if (!switching) row.switch_trans = 0.0f;
  return row;
}

/* Tape time of the pixel at uu: along its row's bent line, reflected at the frame edges. */
VHS_FUNC float vhs_decode_tape_time(VHS_UNIFORM_ARGS, VHSDecodeRow row, float uu) {
  float current_t = row.scanline_index + uu + row.jitter;
  float bent_x = uu + row.jitter;
  if (bent_x < 0.0f || bent_x > 1.0f) {
    float folded_x = bent_x - VHS_FLOOR(bent_x * 0.5f) * 2.0f;
    if (folded_x > 1.0f) folded_x = 2.0f - folded_x;
    float edge_inset = 0.5f / VHS_WIDTH;
    current_t = row.scanline_index + VHS_CLAMP(folded_x, edge_inset, 1.0f - edge_inset);
  }
  return current_t;
}

/* The column of a pixel's dropout sparks, and the FM static of its head-switch band. */
VHS_FUNC float vhs_decode_spark_column(float uu) { return VHS_FLOOR(uu * 100.0f) * 89.12f; }
VHS_FUNC float vhs_decode_fm_static(VHS_UNIFORM_ARGS, VHSDecodeRow row, float uu) {
  if (!(row.switch_trans > 0.0f)) return 0.0f;
  float physical_x = VHS_FLOOR(uu * 300.0f);
  return (vhs_random2(row.scanline_index + physical_x * 0.618f, VHS_TIME) - 0.5f) * 6.0f;
}

/* Spacing of the history taps in tape time, and how far back tap i lies. */
VHS_FUNC float vhs_decode_time_step(VHS_UNIFORM_ARGS) {
  return 0.002f * VHS_FMAX(0.0f, VHS_FIELD(signal_blur));
}
VHS_FUNC float vhs_decode_history_offset(float time_step, int i) { return (float)i * time_step; }

/* A tap at tape time t lies on scan line vhs_decode_tap_line(t), at a position along it
 * quantised to 1/800 of the line (vhs_decode_tap_step(t)); its two noise hashes depend
 * on nothing else but the frame's time. */
VHS_FUNC float vhs_decode_tap_line(float t) { return VHS_FLOOR(t); }
VHS_FUNC float vhs_decode_tap_step(float t) { return VHS_FLOOR((t - VHS_FLOOR(t)) * 800.0f); }
VHS_FUNC float vhs_decode_noise_floor(float quantised, float scan_line, float now) {
  return vhs_random3(quantised, scan_line * 0.1f, now) - 0.5f;
}
VHS_FUNC float vhs_decode_dropout_noise(float quantised, float scan_line, float now) {
  return vhs_random3(quantised * 0.15f, scan_line * 0.1f, now * 15.0f);
}

/* The luma and colour impulse responses at a tap history_offset back in tape time. */
VHS_FUNC float vhs_decode_weight_y(VHS_UNIFORM_ARGS, float history_offset) {
  float attack_w = VHS_EXP(-history_offset * 500.0f * VHS_FIELD(attack));
  float decay_w = VHS_EXP(-history_offset * 80.0f * VHS_FIELD(decay));
  float l_ring = VHS_COS(history_offset * 400.0f) * decay_w;
  return VHS_FMAX(attack_w + l_ring * 0.4f * VHS_FIELD(echo), 0.01f);
}
VHS_FUNC float vhs_decode_weight_uv(VHS_UNIFORM_ARGS, float history_offset) {
  float chroma_offset = history_offset - 0.12f * VHS_FIELD(chroma_delay);
  return VHS_EXP(-(chroma_offset * chroma_offset) * 800.0f);
}

/* The phase wobble at quantised position x_quantized along a scan line. Its envelope
 * exp(-40 x) underflows to exactly 0 from x = 3 on, so only the first three positions
 * carry one (a processor pass takes those three from a table of the frame). */
VHS_FUNC float vhs_decode_wobble(VHS_UNIFORM_ARGS, float x_quantized) {
  if (!(x_quantized < 3.0f)) return 0.0f;
  return VHS_EXP(-x_quantized * 40.0f) * VHS_COS(x_quantized * 150.0f + VHS_TIME * 12.0f);
}
#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
/* The three values depend only on the frame: the compiler takes them out of the tap loop. */
#define VHS_DECODE_WOBBLE(xq)                                                          \
  VHS_DECODE_WOBBLE_SELECT((xq), vhs_decode_wobble(VHS_UNIFORM_PASS, 0.0f),            \
                           vhs_decode_wobble(VHS_UNIFORM_PASS, 1.0f),                  \
                           vhs_decode_wobble(VHS_UNIFORM_PASS, 2.0f))
#endif
#ifndef VHS_DECODE_WOBBLE
#define VHS_DECODE_WOBBLE(xq) vhs_decode_wobble(VHS_UNIFORM_PASS, (xq))
#endif

/* One history tap at tape time sample_t, displaced and damaged by the faults of playback
 * and demodulated: y luma, u and v colour, a the colour killer's gain. */
/* Where a tap at tape time sample_t reads stage 0: along its scan line (u) and down the
 * frame (v); with the stripe filter, four reads at vhs_decode_read_u(x_offset, step, k),
 * k = 0 to 3: three steps and one step before, one and three steps after. */
VHS_FUNC float vhs_decode_tap_u(float sample_t) { return sample_t - vhs_decode_tap_line(sample_t); }
VHS_FUNC float vhs_decode_tap_v(VHS_UNIFORM_ARGS, VHSDecodeRow row, float sample_t) {
  return (vhs_decode_tap_line(sample_t) + row.y_fract) / VHS_FIELD(scanlines);
}
VHS_FUNC float vhs_decode_stripe_step(VHS_UNIFORM_ARGS) {
  return VHS_FIELD(reduce_stripes) ? 0.125f / vhs_subcarrier(VHS_UNIFORM_PASS) : 0.0f;
}
VHS_FUNC float vhs_decode_read_u(float x_offset, float stripe_step, int k) {
  float d = (k == 0 || k == 3) ? 3.0f * stripe_step : stripe_step;
  return k < 2 ? x_offset - d : x_offset + d;
}

/* vhs_decode_tap from its reads of stage 0: read0 to read3 the four stripe-filter reads,
 * or read0 the one read without the filter. */
VHS_FUNC VHSYUVCL vhs_decode_tap_from(VHS_STAGE0_ARGS, VHSDecodeRow row, float sample_t,
                                      float sample_v, float noise_floor,
                                      float dropout_noise, float spark_column, float fm_static,
                                      float read0, float read1, float read2, float read3) {
  float all = VHS_FIELD(all_effects);
  float now = VHS_TIME;
  int stripes = VHS_FIELD(reduce_stripes) ? 1 : 0;
  float subcarrier = vhs_subcarrier(VHS_UNIFORM_PASS);
  float scanlines_n = VHS_FIELD(scanlines);
  float killer = VHS_FIELD(color_killer);
  float spike = VHS_FIELD(spike_intensity);
  float current_line = vhs_decode_tap_line(sample_t);
  float x_quantized = vhs_decode_tap_step(sample_t);

  VHSYUVCL raw;
  if (dropout_noise > row.dropout_threshold && row.damage_gate > 0.0f) {
    /* A dropout: a spike of luma, no colour. */
    raw.a = 0.0f;
    raw.u = 0.0f;
    raw.v = 0.0f;
    float spark_hash = vhs_random2(current_line * 45.67f, spark_column);
    raw.y = spark_hash > 0.1f ? 15.0f * spike : -5.0f * spike;
    return raw;
  }
  float raw_composite;
  float stripe_c = 0.0f;
  float stripe_s = 0.0f;
  if (stripes) {
    float a = read0;
    float b = read1;
    float c = read2;
    float e = read3;
    raw_composite = (a + b + c + e) * 0.25f;
    stripe_c = (-a + b + c - e) * 0.7071067812f;
    stripe_s = (-a - b + c + e) * 0.7071067812f;
  } else {
    raw_composite = read0;
  }

  /* RF loss in the head-switch band and under the tracking band. Outside the band the
   * interference is zero whatever its noise, so the noise is not evaluated there. */
  float tracking_interference = 0.0f;
  if (row.tracking_stress != 0.0f) {
    tracking_interference = row.tracking_stress * 0.3f *
                            vhs_fbm(sample_t * 0.1f, now, now, 1, 2.0f, 0.5f) *
                            VHS_FIELD(tracking_noise) * row.p_noise * all * 2.0f;
  }
  float rf_amplitude = 1.0f - satf(row.hs_loss + tracking_interference) + row.rf_lift;
  float agc_gain = 2.0f * (1.0f - rf_amplitude);
  raw_composite =
      raw_composite * rf_amplitude + noise_floor * agc_gain + 0.5f * (1.0f - rf_amplitude);

  if (row.switch_trans > 0.0f) {
    float chaotic_bands =
        vhs_smoothstep(0.3f, 0.7f, vhs_random2(current_line * 0.15f, now * 2.0f));
    raw_composite = VHS_MIX(raw_composite, fm_static * chaotic_bands, row.switch_trans);
  }

  float wobble = VHS_DECODE_WOBBLE(x_quantized);
  float s_phase = sample_t * subcarrier * 6.2831853f + now * 15.0f;
  s_phase += wobble * row.pll_instability * 2.5f;
  s_phase += row.phase_drift;
  float chroma_snr = rf_amplitude - VHS_ABS(wobble * row.pll_instability) * 0.05f;
  float color_k = vhs_smoothstep(1.0f - killer * 0.4f - 0.2f, 1.0f - killer * 0.4f, chroma_snr);
  float sin_p = VHS_SIN(s_phase);
  float cos_p = VHS_COS(s_phase);

  raw.a = color_k;
  raw.y = raw_composite;
  if (stripes) {
    float gain = 1.2f * color_k * rf_amplitude * (1.0f - row.switch_trans);
    raw.u = (stripe_c * sin_p + stripe_s * cos_p) * gain;
    raw.v = (stripe_c * cos_p - stripe_s * sin_p) * gain;
  } else {
    float safe_chroma_voltage = VHS_CLAMP(raw_composite, -0.5f, 1.5f);
    raw.u = safe_chroma_voltage * sin_p * 4.8f * color_k;
    raw.v = safe_chroma_voltage * cos_p * 4.8f * color_k;
    if (sample_v > VHS_INV_HEIGHT) {
      float prev_t = sample_t - 1.0f;
      float prev_line = VHS_FLOOR(prev_t);
      float prev_x = prev_t - prev_line;
      float prev_v = (prev_line + row.y_fract) / scanlines_n;
      if (prev_x >= 0.0f && prev_x <= 1.0f && prev_v >= 0.0f && prev_v <= 1.0f) {
        float prev_composite = sample_stage0(VHS_STAGE0_PASS, prev_x, prev_v);
        raw.u = VHS_MIX(raw.u, prev_composite * sin_p * 4.8f * color_k, 0.2f);
        raw.v = VHS_MIX(raw.v, prev_composite * cos_p * 4.8f * color_k, 0.2f);
      }
    }
  }
  return raw;
}

/* One history tap at tape time sample_t: its reads of stage 0, then vhs_decode_tap_from. */
VHS_FUNC VHSYUVCL vhs_decode_tap(VHS_STAGE0_ARGS, VHSDecodeRow row, float sample_t,
                                 float noise_floor, float dropout_noise, float spark_column,
                                 float fm_static) {
  float x_offset = vhs_decode_tap_u(sample_t);
  float sample_v = vhs_decode_tap_v(VHS_UNIFORM_PASS, row, sample_t);
  float step = vhs_decode_stripe_step(VHS_UNIFORM_PASS);
  float r0;
  float r1 = 0.0f;
  float r2 = 0.0f;
  float r3 = 0.0f;
  if (VHS_FIELD(reduce_stripes)) {
    r0 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 0), sample_v);
    r1 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 1), sample_v);
    r2 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 2), sample_v);
    r3 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 3), sample_v);
  } else {
    r0 = sample_stage0(VHS_STAGE0_PASS, x_offset, sample_v);
  }
  return vhs_decode_tap_from(VHS_STAGE0_PASS, row, sample_t, sample_v, noise_floor,
                             dropout_noise, spark_column, fm_static, r0, r1, r2, r3);
}

/* The played-back pixel from its weighted history (accum: y, u, v and the colour
 * killer's gain, each summed times its tap's weight; weight_y and weight_uv the weight
 * sums): the left-edge waves, hiss, blotches and tint; RGB in [0, 1] with alpha 1. */
VHS_FUNC VHSFloat4 vhs_decode_finish(VHS_UNIFORM_ARGS, VHSDecodeRow row, float uu, float vv,
                                     VHSYUVCL accum, float weight_y, float weight_uv) {
  float all = VHS_FIELD(all_effects);
  VHSYUVCL fin;
  fin.y = accum.y / VHS_FMAX(weight_y, 0.0001f);
  fin.u = accum.u / VHS_FMAX(weight_uv, 0.0001f);
  fin.v = accum.v / VHS_FMAX(weight_uv, 0.0001f);
  fin.a = 1.0f;

  /* Waves at the left edge; beyond the lock width the mask is exactly 0. */
  float lockon_mask = 1.0f - vhs_smoothstep(0.0f, row.lock_width, uu);
  if (lockon_mask != 0.0f) {
    float f = VHS_FIELD(magnetic_lock_freq);
    fin.v += VHS_SIN(uu * 120.0f * f + row.lock_k + row.motor_rpm) * lockon_mask * 0.35f *
             row.lock_strength;
    fin.u += VHS_SIN(uu * 70.0f * f + row.lock_k - row.motor_rpm) * lockon_mask * 0.55f *
             row.lock_strength;
    fin.y += VHS_SIN(uu * 90.0f * f + row.lock_k) * lockon_mask * 0.25f * row.lock_strength;
  }

  /* Hiss, and colour blotches where the colour killer left colour. */
  float avg_color_circuit = accum.a / VHS_FMAX(weight_y, 0.0001f);
  VHSYUVCL noise_lf = vhs_analog_noise(uu * 2.0f, vv * 2.0f, VHS_TIME,
                                       VHS_FIELD(static_frequency), VHS_FIELD(splotch_frequency));
  fin.y += noise_lf.y * 0.1f * row.p_noise * all * VHS_FMAX(VHS_FIELD(static_noise), 0.0f);
  fin.u += noise_lf.u * 0.1f * row.p_noise * all * VHS_FMAX(0.0f, VHS_FIELD(splotch_noise)) *
           avg_color_circuit;
  fin.v += noise_lf.v * 0.1f * row.p_noise * all * VHS_FMAX(0.0f, VHS_FIELD(splotch_noise)) *
           avg_color_circuit;

  VHSFloat4 rgb = vhs_yuv_to_rgb(fin);
  float tint = VHS_FIELD(add_color_strength);
  rgb.x += VHS_FIELD(add_color_red) * tint * all;
  rgb.y += VHS_FIELD(add_color_green) * tint * all;
  rgb.z += VHS_FIELD(add_color_blue) * tint * all;
  float out_gamma = 1.0f / 1.1f;
  return VHS_F4(satf(VHS_POW(VHS_FMAX(rgb.x, 0.000001f), out_gamma)),
                satf(VHS_POW(VHS_FMAX(rgb.y, 0.000001f), out_gamma)),
                satf(VHS_POW(VHS_FMAX(rgb.z, 0.000001f), out_gamma)), 1.0f);
}

/* The weighted history of the pixel at uu on the row with terms row: a run of history
 * taps along tape time (vhs_decode_tap), each weighted by its impulse responses. */
VHS_FUNC VHSDecodeHistory vhs_decode_history(VHS_STAGE0_ARGS, VHSDecodeRow row,
                                             float uu VHS_DECODE_CACHE_PARAM) {
  float now = VHS_TIME;
  float current_t = vhs_decode_tape_time(VHS_UNIFORM_PASS, row, uu);
  float spark_column = vhs_decode_spark_column(uu);
  float fm_static = vhs_decode_fm_static(VHS_UNIFORM_PASS, row, uu);
  float time_step = vhs_decode_time_step(VHS_UNIFORM_PASS);
  int history_samples = VHS_HISTORY_TAPS;

  VHSYUVCL accum;
  accum.y = 0.0f;
  accum.u = 0.0f;
  accum.v = 0.0f;
  accum.a = 0.0f;
  float weight_y = 0.0f;
  float weight_uv = 0.0f;
  for (int i = 0; i < history_samples; i++) {
    float history_offset = vhs_decode_history_offset(time_step, i);
    float sample_t = current_t - history_offset;
    float current_line = vhs_decode_tap_line(sample_t);
    float x_quantized = vhs_decode_tap_step(sample_t);
    float noise_floor;
    float dropout_noise;
    VHS_DECODE_HASH_FIND(current_line, x_quantized);
    if (VHS_DECODE_HASH_CACHED) {
      VHS_DECODE_HASH_LOAD(noise_floor, dropout_noise);
    } else {
      noise_floor = vhs_decode_noise_floor(x_quantized, current_line, now);
      dropout_noise = vhs_decode_dropout_noise(x_quantized, current_line, now);
      VHS_DECODE_HASH_STORE(noise_floor, dropout_noise);
    }
    VHSYUVCL raw = vhs_decode_tap(VHS_STAGE0_PASS, row, sample_t, noise_floor, dropout_noise,
                                  spark_column, fm_static);

    /* The impulse responses depend only on the tap. */
    float w_y;
    float w_uv;
    if (VHS_DECODE_TAP_CACHED(i)) {
      VHS_DECODE_TAP_LOAD(i, w_y, w_uv);
    } else {
      w_y = vhs_decode_weight_y(VHS_UNIFORM_PASS, history_offset);
      w_uv = vhs_decode_weight_uv(VHS_UNIFORM_PASS, history_offset);
      VHS_DECODE_TAP_STORE(i, w_y, w_uv);
    }

    accum.y += raw.y * w_y;
    accum.u += raw.u * w_uv;
    accum.v += raw.v * w_uv;
    weight_y += w_y;
    weight_uv += w_uv;
    accum.a += raw.a * w_y;
  }
  VHSDecodeHistory h;
  h.accum = accum;
  h.weight_y = weight_y;
  h.weight_uv = weight_uv;
  return h;
}

#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
/* vhs_decode_history with the branches that every tap of the pixel takes the same way
 * settled before the tap loop: run as vector code along the taps, the loop would evaluate
 * both sides of each. The stripe filter is the frame's; outside the tracking band and the
 * head-switch band (nearly every row) their terms are 0 already and go in as constants.
 * The calls are the same text on purpose: each inlined copy sits under its own condition,
 * which the compiler then takes as settled inside it; merged, the copies would lose that. */
VHS_FUNC VHSDecodeHistory vhs_cl_decode_history_settled(VHS_STAGE0_ARGS, VHSDecodeRow row,
                                                        float uu VHS_DECODE_CACHE_PARAM) {
  const VHSDecodeRow quiet = vhs_decode_row_settled(row, 0, 0);
  const int banded = row.tracking_stress != 0.0f || row.switch_trans != 0.0f;
  VHSDecodeHistory h;
  if (VHS_FIELD(reduce_stripes)) {
    if (banded) {
      h = vhs_decode_history(VHS_STAGE0_PASS, row, uu VHS_DECODE_CACHE_PASS);
    } else {
      h = vhs_decode_history(VHS_STAGE0_PASS, quiet, uu VHS_DECODE_CACHE_PASS);
    }
  } else {
    if (banded) {
      h = vhs_decode_history(VHS_STAGE0_PASS, row, uu VHS_DECODE_CACHE_PASS);
    } else {
      h = vhs_decode_history(VHS_STAGE0_PASS, quiet, uu VHS_DECODE_CACHE_PASS);
    }
  }
  return h;
}
#define VHS_DECODE_HISTORY(row, uu) \
  vhs_cl_decode_history_settled(VHS_STAGE0_PASS, (row), (uu) VHS_DECODE_CACHE_PASS)
#else
#define VHS_DECODE_HISTORY(row, uu) \
  vhs_decode_history(VHS_STAGE0_PASS, (row), (uu) VHS_DECODE_CACHE_PASS)
#endif

/* One pixel played back from the composite signal: its weighted history, then
 * vhs_decode_finish. The raw view shows stage 0 as grey, unclamped. */
VHS_FUNC VHSFloat4 vhs_decode_pixel(VHS_STAGE0_ARGS, float uu, float vv VHS_DECODE_CACHE_PARAM) {
  if (VHS_FIELD(output_raw_signal)) {
    float r = sample_stage0(VHS_STAGE0_PASS, uu, vv);
    return VHS_F4(r, r, r, 1.0f);
  }

  /* Terms of the row: once per row on the processor, per pixel on the GPU. */
  VHSDecodeRow row;
  if (VHS_DECODE_ROW_CACHED) {
    VHS_DECODE_ROW_LOAD(row);
  } else {
    row = vhs_decode_row(VHS_UNIFORM_PASS, vv);
    VHS_DECODE_ROW_STORE(row);
  }
  VHSDecodeHistory h = VHS_DECODE_HISTORY(row, uu);
  return vhs_decode_finish(VHS_UNIFORM_PASS, row, uu, vv, h.accum, h.weight_y, h.weight_uv);
}

#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
#undef vhs_decode_pixel
VHS_FUNC VHSFloat4 vhs_decode_pixel(VHS_STAGE0_ARGS, float uu, float vv) {
  return vhs_cl_decode_pixel_row(VHS_STAGE0_PASS, uu, vv, 0, 0, 0, 0);
}
#endif

/* The row the finish reads for output row vv: moved by the shake of the whole frame. */
VHS_FUNC float vhs_finish_shaken_v(VHS_UNIFORM_ARGS, float vv) {
  float now = VHS_TIME;
  float shake = VHS_SIN(now * 123.0f) + (vhs_random2(now * 456.0f, 0.0f) - 0.5f) * 0.5f;
  return vv + shake * 0.005f * VHS_FMAX(0.0f, VHS_FIELD(vertical_shake)) *
                  VHS_FIELD(distortion_amount) * VHS_FIELD(all_effects);
}

/* The Classic finish from its five blurs (c at the pixel, b1 to b4 the sharpen taps):
 * sharpen, contrast and brightness, clamped; alpha 1. */
VHS_FUNC VHSFloat4 vhs_finish_combine(VHS_UNIFORM_ARGS, VHSFloat4 c, VHSFloat4 b1, VHSFloat4 b2,
                                      VHSFloat4 b3, VHSFloat4 b4) {
  float s = VHS_FMAX(0.0f, VHS_FIELD(sharpness));
  float contrast_k = VHS_FIELD(contrast);
  float lift = VHS_FIELD(brightness) - 1.0f;
  float r = c.x + (4.0f * c.x - (b1.x + b2.x + b3.x + b4.x)) * s;
  float g = c.y + (4.0f * c.y - (b1.y + b2.y + b3.y + b4.y)) * s;
  float b = c.z + (4.0f * c.z - (b1.z + b2.z + b3.z + b4.z)) * s;
  return VHS_F4(satf((r - 0.5f) * contrast_k + 0.5f + lift),
                satf((g - 0.5f) * contrast_k + 0.5f + lift),
                satf((b - 0.5f) * contrast_k + 0.5f + lift), 1.0f);
}

/* The Classic finish of one pixel from stage 1: a shake of the whole frame, five spiral
 * blurs (centre and four sharpen taps), then vhs_finish_combine. With "Show Raw Signal"
 * it is the raw view instead: stage 1 as it is, unclamped. */
VHS_FUNC VHSFloat4 vhs_finish_pixel(VHS_STAGE1_ARGS, float uu, float vv) {
  if (VHS_FIELD(output_raw_signal)) {
    VHSFloat4 raw = sample_stage1(VHS_STAGE1_PASS, uu, vv);
    raw.w = 1.0f;
    return raw;
  }
  float sv = vhs_finish_shaken_v(VHS_UNIFORM_PASS, vv);
  float strength = VHS_FIELD(blur_radius);
  float o = VHS_FIELD(sharp_radius) * 0.002f;
  VHSFloat4 c = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu, sv, strength);
  VHSFloat4 b1 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu + o, sv, strength);
  VHSFloat4 b2 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu - o, sv, strength);
  VHSFloat4 b3 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu, sv + o, strength);
  VHSFloat4 b4 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu, sv - o, strength);
  return vhs_finish_combine(VHS_UNIFORM_PASS, c, b1, b2, b3, b4);
}

#if defined(TAPELOOM_PROCESSOR_BATCH) && !defined(VHS_GPU_MATH)
/* ---------------------------------------------------------------------------------------
 * The processor's batch form: the pixel functions above over VHS_LANES neighbouring pixels
 * of a row at once. Every lane runs the scalar arithmetic in the scalar order, so each
 * pixel comes out bit for bit as its pixel function gives it; what the lanes share (the
 * row terms, the tap offsets and weights, which depend only on the frame) is evaluated
 * once (the wobble at a line's start, the decode's tap weights and the blurs' offsets
 * among them, with the same float expressions). The lane loops hold no call and no branch
 * that the compiler can't turn into a select, so it runs them as vector code; an image read
 * whose lanes fall on neighbouring cells of one row loads runs of floats, others gather.
 * ------------------------------------------------------------------------------------- */
/* Two AVX2 vectors a lane loop: the two halves' chains of dependent steps interleave. */
#define VHS_LANES 16
#define VHS_LANE_LOOP(l) _Pragma("omp simd") for (int l = 0; l < VHS_LANES; l++)
#define VHS_BATCH_FUNC static inline __attribute__((always_inline))

/* The taps of one spiral blur: their count, the averaging factor and the offsets. */
struct VHSSpiralTaps {
  int n;
  float k;
  float du[VHS_GOLDEN_TAPS];
  float dv[VHS_GOLDEN_TAPS];
};

VHS_BATCH_FUNC void vhs_batch_spiral_taps(const RenderContext* ctx, float tap_count,
                                          float radius, VHSSpiralTaps* t) {
  /* Every tap count here is at most 64 (the caps); the table can't hold more. */
  const int n = (int)tap_count < VHS_GOLDEN_TAPS ? (int)tap_count : VHS_GOLDEN_TAPS;
  t->n = n;
  t->k = 1.0f / VHS_FLOOR(tap_count);
  for (int i = 0; i < n; i++) {
    const float dist = vhs_spiral_dist(i, tap_count, radius);
    t->du[i] = vhs_spiral_du(ctx, i, dist);
    t->dv[i] = vhs_spiral_dv(ctx, i, dist);
  }
}

/* u and v of the lanes of pixels x0, x0 + 1, ... of row y. Every lane keeps its own v
 * (all the same) so that the compiler treats what follows from it as lane values. */
VHS_BATCH_FUNC void vhs_batch_lane_uv(const RenderContext* ctx, int x0, int y, float* uu,
                                      float* vl) {
  VHS_LANE_LOOP(l) {
    uu[l] = ((float)(x0 + l) + 0.5f) * ctx->inv_width;
    vl[l] = ((float)y + 0.5f) * ctx->inv_height;
  }
}

/* Where the lanes' bilinear reads fall: a cell a lane (VHS_SRC_CELL or VHS_STAGE_CELL). */
struct VHSBatchCells {
  int x0[VHS_LANES];
  int y0[VHS_LANES];
  float fx[VHS_LANES];
  float fy[VHS_LANES];
};

/* The lanes' cells of reads at (su[l], sv[l]) by the cell macro `cell`. */
#define VHS_BATCH_CELLS(cells, cell, su, sv) \
  VHS_LANE_LOOP(l) {                         \
    cell((su)[l], (sv)[l]);                  \
    (cells).x0[l] = x0;                      \
    (cells).y0[l] = y0;                      \
    (cells).fx[l] = fx;                      \
    (cells).fy[l] = fy;                      \
  }

/* 1 when the lanes' cells are the neighbours x0[0], x0[0] + 1, ... of one row and the
 * pixels right of and below them lie inside the w x h image (nearly every read of a blur
 * away from the frame's edges): then the reads' index clamps and transparent borders
 * change nothing, and each corner of the cells is a run of neighbouring floats, loaded as
 * one vector instead of gathered. */
VHS_BATCH_FUNC int vhs_batch_cells_run(const VHSBatchCells* c, int w, int h) {
  const int x_first = c->x0[0];
  const int y_first = c->y0[0];
  /* Any lane off the run leaves a bit here: an OR over the lanes, as vector code. */
  int off = 0;
  _Pragma("omp simd reduction(| : off)") for (int l = 0; l < VHS_LANES; l++) {
    off |= (c->x0[l] - l - x_first) | (c->y0[l] - y_first);
  }
  return (off == 0) & (x_first >= 0) & (x_first + VHS_LANES < w) & (y_first >= 0) &
         (y_first + 1 < h);
}

/* The lanes' bilinear values of one plane of a w-wide image over cells that form a run. */
VHS_BATCH_FUNC void vhs_batch_bilerp_run(const float* plane, int w, const VHSBatchCells* c,
                                         float* out) {
  const float* top = plane + c->y0[0] * w + c->x0[0];
  const float* bottom = top + w;
  VHS_LANE_LOOP(l) {
    out[l] = vhs_bilerp(top[l], top[l + 1], bottom[l], bottom[l + 1], c->fx[l], c->fy[l]);
  }
}

/* sample_src of the lanes at (su, sv), channels first to first + count - 1 (red, green,
 * blue), into out[0] onwards: as runs where the cells allow, else gathered. */
VHS_BATCH_FUNC void vhs_batch_sample_src(const RenderContext* ctx, const float* su,
                                         const float* sv, int first, int count,
                                         float (*out)[VHS_LANES]) {
  const float* vhs_src_plane = ctx->source_planes;
  const int w = ctx->source_width;
  const int h = ctx->source_height;
  VHSBatchCells cells;
  VHS_BATCH_CELLS(cells, VHS_SRC_CELL, su, sv);
  if (vhs_batch_cells_run(&cells, w, h)) {
    for (int k = 0; k < count; k++) {
      vhs_batch_bilerp_run(vhs_src_plane + (first + k) * (w * h), w, &cells, out[k]);
    }
    return;
  }
  if (count == 3) {
    VHS_LANE_LOOP(l) {
      const VHSFloat4 p = sample_src(VHS_SRC_PASS, su[l], sv[l]);
      out[0][l] = p.x;
      out[1][l] = p.y;
      out[2][l] = p.z;
    }
  } else {
    VHS_LANE_LOOP(l) {
      const VHSFloat4 p = sample_src(VHS_SRC_PASS, su[l], sv[l]);
      out[0][l] = first == 0 ? p.x : (first == 1 ? p.y : p.z);
    }
  }
}

/* ---- encode ---- */

struct VHSEncodeBatch {
  float sharp_strength;
  float mushy_strength;
  VHSSpiralTaps sharp;
  VHSSpiralTaps mushy;
  int glow;
  int glow_on[3];
  VHSSpiralTaps glow_taps[3];
};

VHS_BATCH_FUNC void vhs_batch_encode_plan(const RenderContext* ctx, VHSEncodeBatch* b) {
  b->sharp_strength = VHS_FIELD(base_blur) * VHS_FIELD(all_effects);
  b->mushy_strength = vhs_encode_chroma_strength(ctx);
  vhs_batch_spiral_taps(ctx, vhs_src_blur_taps(ctx, b->sharp_strength),
                        vhs_src_blur_radius(ctx, b->sharp_strength), &b->sharp);
  vhs_batch_spiral_taps(ctx, vhs_src_blur_taps(ctx, b->mushy_strength),
                        vhs_src_blur_radius(ctx, b->mushy_strength), &b->mushy);
  b->glow = VHS_FIELD(bloom_mix) > VHS_GLOW_THRESHOLD;
  const VHSFloat3 s = vhs_encode_glow_strengths(ctx);
  const float strengths[3] = {s.x, s.y, s.z};
  const float budget = vhs_encode_glow_budget(ctx);
  for (int c = 0; c < 3; c++) {
    b->glow_on[c] = strengths[c] > 0.001f;
    vhs_batch_spiral_taps(ctx, vhs_spiral_channel_taps(ctx, strengths[c], budget),
                          vhs_src_blur_radius(ctx, strengths[c]), &b->glow_taps[c]);
  }
}

/* How far the encode's source reads reach past the pixel they are for, in pixels across
 * and down: its farthest tap, one pixel more for the bilinear neighbour and one for the
 * rounding of a tap's position. A read at the pixel itself (raw input, a blur too weak to
 * spread, a glow channel that is off) reaches the neighbour only. */
VHS_BATCH_FUNC void vhs_batch_encode_reach(const RenderContext* ctx, float* across,
                                           float* down) {
  VHSEncodeBatch b;
  vhs_batch_encode_plan(ctx, &b);
  const VHSSpiralTaps* spread[5];
  int n = 0;
  if (!VHS_FIELD(input_raw_signal)) {
    if (b.sharp_strength > 0.001f) spread[n++] = &b.sharp;
    if (b.mushy_strength > 0.001f) spread[n++] = &b.mushy;
    for (int c = 0; c < 3; c++) {
      if (b.glow && b.glow_on[c]) spread[n++] = &b.glow_taps[c];
    }
  }
  float du = 0.0f;
  float dv = 0.0f;
  for (int k = 0; k < n; k++) {
    for (int i = 0; i < spread[k]->n; i++) {
      du = VHS_FMAX(du, VHS_ABS(spread[k]->du[i]) * VHS_WIDTH);
      dv = VHS_FMAX(dv, VHS_ABS(spread[k]->dv[i]) * VHS_HEIGHT);
    }
  }
  *across = du + 2.0f;
  *down = dv + 2.0f;
}

/* sample_stage1 of the lanes at (su, sv), its three channels into out: as runs where the
 * cells allow, else gathered. */
VHS_BATCH_FUNC void vhs_batch_sample_stage1(const RenderContext* ctx, const float* su,
                                            const float* sv, float (*out)[VHS_LANES]) {
  const float* vhs_stage1 = ctx->stage1;
  const int w = ctx->width_px;
  const int h = ctx->height_px;
  VHSBatchCells cells;
  VHS_BATCH_CELLS(cells, VHS_STAGE_CELL, su, sv);
  if (vhs_batch_cells_run(&cells, w, h)) {
    for (int k = 0; k < 3; k++) vhs_batch_bilerp_run(vhs_stage1 + k * (w * h), w, &cells, out[k]);
    return;
  }
  VHS_LANE_LOOP(l) {
    const VHSFloat4 p = sample_stage1(VHS_STAGE1_PASS, su[l], sv[l]);
    out[0][l] = p.x;
    out[1][l] = p.y;
    out[2][l] = p.z;
  }
}

/* Where tap i of spiral t falls for the lanes centred at (cu, cv). */
VHS_BATCH_FUNC void vhs_batch_tap_at(const VHSSpiralTaps* t, int i, const float* cu,
                                     const float* cv, float* su, float* sv) {
  const float du = t->du[i];
  const float dv = t->dv[i];
  VHS_LANE_LOOP(l) {
    su[l] = cu[l] + du;
    sv[l] = cv[l] + dv;
  }
}

/* The lanes' averaged spiral sum over taps t around (cu, cv): of the source, each read
 * gamma-raised by gm and thresholded at 0 as vhs_spiral_blur_src adds it, when from_source;
 * of stage 1 as vhs_spiral_blur_stage1 adds it otherwise. Callers pass a constant, so each
 * gets one body. */
VHS_BATCH_FUNC void vhs_batch_spiral_sum(const RenderContext* ctx, const VHSSpiralTaps* t,
                                         const float* cu, const float* cv, int from_source,
                                         float gm, VHSFloat4* out) {
  float r[VHS_LANES];
  float g[VHS_LANES];
  float b[VHS_LANES];
  VHS_LANE_LOOP(l) {
    r[l] = 0.0f;
    g[l] = 0.0f;
    b[l] = 0.0f;
  }
  for (int i = 0; i < t->n; i++) {
    float su[VHS_LANES];
    float sv[VHS_LANES];
    float p[3][VHS_LANES];
    vhs_batch_tap_at(t, i, cu, cv, su, sv);
    if (from_source) {
      vhs_batch_sample_src(ctx, su, sv, 0, 3, p);
    } else {
      vhs_batch_sample_stage1(ctx, su, sv, p);
    }
    VHS_LANE_LOOP(l) {
      const VHSFloat3 c =
          from_source ? vhs_src_blur_contrib(ctx, VHSFloat4{p[0][l], p[1][l], p[2][l], 0.0f},
                                             su[l], sv[l], gm, 0.0f)
                      : VHSFloat3{p[0][l], p[1][l], p[2][l]};
      r[l] += c.x;
      g[l] += c.y;
      b[l] += c.z;
    }
  }
  const float k = t->k;
  VHS_LANE_LOOP(l) { out[l] = VHSFloat4{r[l] * k, g[l] * k, b[l] * k, 1.0f}; }
}

/* vhs_spiral_blur_src of the lanes, gamma gm and threshold 0. */
VHS_BATCH_FUNC void vhs_batch_src_blur(const RenderContext* ctx, float strength,
                                       const VHSSpiralTaps* t, const float* uu, const float* vl,
                                       float gm, VHSFloat4* out) {
  const float* vhs_src_plane = ctx->source_planes;
  if (!(strength > 0.001f)) {
    VHS_LANE_LOOP(l) {
      const VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu[l], vl[l], gm, 0.0f);
      out[l] = VHSFloat4{c.x, c.y, c.z, 1.0f};
    }
    return;
  }
  vhs_batch_spiral_sum(ctx, t, uu, vl, 1, gm, out);
}

/* One channel of vhs_spiral_blur_rgb_channels over the lanes, threshold 0.1, gamma 1.4;
 * only that channel is read and raised. */
VHS_BATCH_FUNC void vhs_batch_glow_channel(const RenderContext* ctx, int channel,
                                           const VHSSpiralTaps* t, const float* uu,
                                           const float* vl, float* out) {
  float sum[VHS_LANES];
  VHS_LANE_LOOP(l) { sum[l] = 0.0f; }
  for (int i = 0; i < t->n; i++) {
    float su[VHS_LANES];
    float sv[VHS_LANES];
    float p[1][VHS_LANES];
    vhs_batch_tap_at(t, i, uu, vl, su, sv);
    vhs_batch_sample_src(ctx, su, sv, channel, 1, p);
    /* Every channel of the contribution is this channel's; the others go unused. */
    VHS_LANE_LOOP(l) {
      sum[l] += vhs_src_blur_contrib(ctx, VHSFloat4{p[0][l], p[0][l], p[0][l], 0.0f}, su[l], sv[l],
                                     1.4f, 0.1f).x;
    }
  }
  const float k = t->k;
  VHS_LANE_LOOP(l) { out[l] = sum[l] * k; }
}

/* vhs_encode_pixel of the lanes. */
VHS_BATCH_FUNC void vhs_batch_encode_lanes(const RenderContext* ctx, const VHSEncodeBatch* b,
                                           const float* uu, const float* vl, float* out) {
  const float* vhs_src_plane = ctx->source_planes;
  if (VHS_FIELD(input_raw_signal)) {
    VHS_LANE_LOOP(l) { out[l] = sample_src(VHS_SRC_PASS, uu[l], vl[l]).x; }
    return;
  }
  VHSFloat4 sharp[VHS_LANES];
  VHSFloat4 mushy[VHS_LANES];
  float glow[3][VHS_LANES];
  vhs_batch_src_blur(ctx, b->sharp_strength, &b->sharp, uu, vl, 1.4f, sharp);
  vhs_batch_src_blur(ctx, b->mushy_strength, &b->mushy, uu, vl, 1.4f, mushy);
  if (b->glow) {
    if (!b->glow_on[0] || !b->glow_on[1] || !b->glow_on[2]) {
      VHS_LANE_LOOP(l) {
        const VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu[l], vl[l], 1.4f, 0.1f);
        glow[0][l] = c.x;
        glow[1][l] = c.y;
        glow[2][l] = c.z;
      }
    }
    for (int c = 0; c < 3; c++) {
      if (b->glow_on[c]) vhs_batch_glow_channel(ctx, c, &b->glow_taps[c], uu, vl, glow[c]);
    }
  } else {
    for (int c = 0; c < 3; c++) {
      VHS_LANE_LOOP(l) { glow[c][l] = 0.0f; }
    }
  }
  VHS_LANE_LOOP(l) {
    out[l] = vhs_encode_signal(ctx, uu[l], vl[l], sharp[l], mushy[l],
                               VHSFloat3{glow[0][l], glow[1][l], glow[2][l]});
  }
}

VHS_BATCH_FUNC void vhs_batch_encode_rows(const RenderContext* frame, int first_row, int end_row) {
  /* The lane loops read the frame's constants from a copy on the stack: a load from it
   * can't fault, so the compiler may evaluate both sides of a branch on lane values and
   * keep the loop as vector code (a possibly faulting load inside a branch stops it). */
  const RenderContext local = *frame;
  const RenderContext* ctx = &local;
  VHSEncodeBatch b;
  vhs_batch_encode_plan(ctx, &b);
  const int w = ctx->width_px;
  for (int y = first_row; y < end_row; y++) {
    float* out = ctx->stage0 + (size_t)y * (size_t)w;
    for (int x0 = 0; x0 < w; x0 += VHS_LANES) {
      float uu[VHS_LANES];
      float vl[VHS_LANES];
      float s[VHS_LANES];
      vhs_batch_lane_uv(ctx, x0, y, uu, vl);
      vhs_batch_encode_lanes(ctx, &b, uu, vl, s);
      const int lanes = w - x0 < VHS_LANES ? w - x0 : VHS_LANES;
      for (int l = 0; l < lanes; l++) out[x0 + l] = s[l];
    }
  }
}

/* ---- decode ---- */

/* The history taps: offsets and weights, and the weights' sums in tap order. */
struct VHSDecodeBatch {
  int taps;
  float offset[VHS_DECODE_CACHE_TAPS];
  float w_y[VHS_DECODE_CACHE_TAPS];
  float w_uv[VHS_DECODE_CACHE_TAPS];
  float sum_y;
  float sum_uv;
  float wobble[3]; /* vhs_decode_wobble at positions 0, 1 and 2 */
  float stripe_step; /* vhs_decode_stripe_step */
};

VHS_BATCH_FUNC void vhs_batch_decode_plan(const RenderContext* ctx, VHSDecodeBatch* b) {
  const float time_step = vhs_decode_time_step(ctx);
  b->taps = VHS_HISTORY_TAPS;
  if (b->taps > VHS_DECODE_CACHE_TAPS) b->taps = VHS_DECODE_CACHE_TAPS; /* the cap is 120 */
  b->sum_y = 0.0f;
  b->sum_uv = 0.0f;
  for (int i = 0; i < 3; i++) b->wobble[i] = vhs_decode_wobble(ctx, (float)i);
  b->stripe_step = vhs_decode_stripe_step(ctx);
  for (int i = 0; i < b->taps; i++) {
    b->offset[i] = (float)i * time_step;
    b->w_y[i] = vhs_decode_weight_y(ctx, b->offset[i]);
    b->w_uv[i] = vhs_decode_weight_uv(ctx, b->offset[i]);
    b->sum_y += b->w_y[i];
    b->sum_uv += b->w_uv[i];
  }
}

/* sample_stage0 of the lanes at (su, sv): as a run where the cells allow, else gathered. */
VHS_BATCH_FUNC void vhs_batch_sample_stage0(const RenderContext* ctx, const float* su,
                                            const float* sv, float* out) {
  const float* vhs_stage0 = ctx->stage0;
  const float* vhs_wobble = 0; /* the reads don't use it */
  const int w = ctx->width_px;
  const int h = ctx->height_px;
  VHSBatchCells cells;
  VHS_BATCH_CELLS(cells, VHS_STAGE_CELL, su, sv);
  if (vhs_batch_cells_run(&cells, w, h)) {
    vhs_batch_bilerp_run(vhs_stage0, w, &cells, out);
    return;
  }
  VHS_LANE_LOOP(l) { out[l] = sample_stage0(VHS_STAGE0_PASS, su[l], sv[l]); }
}

/* The reads of stage 0 of the lanes' taps at tape times sample_t (rows sample_v), as
 * vhs_decode_tap makes them; step is the frame's vhs_decode_stripe_step. */
VHS_BATCH_FUNC void vhs_batch_decode_reads(const RenderContext* ctx, float step,
                                           const float* sample_t, const float* sample_v,
                                           float (*reads)[VHS_LANES]) {
  float x_offset[VHS_LANES];
  VHS_LANE_LOOP(l) { x_offset[l] = vhs_decode_tap_u(sample_t[l]); }
  if (!VHS_FIELD(reduce_stripes)) {
    vhs_batch_sample_stage0(ctx, x_offset, sample_v, reads[0]);
    for (int k = 1; k < 4; k++) {
      VHS_LANE_LOOP(l) { reads[k][l] = 0.0f; }
    }
    return;
  }
  _Pragma("GCC unroll 4") for (int k = 0; k < 4; k++) {
    float su[VHS_LANES];
    VHS_LANE_LOOP(l) { su[l] = vhs_decode_read_u(x_offset[l], step, k); }
    vhs_batch_sample_stage0(ctx, su, sample_v, reads[k]);
  }
}

/* vhs_decode_pixel of the lanes (not the raw view) into three floats a lane. */
VHS_BATCH_FUNC void vhs_batch_decode_lanes(const RenderContext* ctx, const VHSDecodeBatch* b,
                                           const VHSDecodeRow* row_terms, const float* uu,
                                           const float* vl, VHSFloat4* out) {
  const float* vhs_stage0 = ctx->stage0;
  const float* vhs_wobble = b->wobble;
  const VHSDecodeRow row = *row_terms;
  const float now = VHS_TIME;
  float current_t[VHS_LANES];
  float spark_column[VHS_LANES];
  float fm_static[VHS_LANES];
  float acc_y[VHS_LANES];
  float acc_u[VHS_LANES];
  float acc_v[VHS_LANES];
  float acc_k[VHS_LANES];
  VHS_LANE_LOOP(l) {
    current_t[l] = vhs_decode_tape_time(ctx, row, uu[l]);
    spark_column[l] = vhs_decode_spark_column(uu[l]);
    fm_static[l] = vhs_decode_fm_static(ctx, row, uu[l]);
    acc_y[l] = 0.0f;
    acc_u[l] = 0.0f;
    acc_v[l] = 0.0f;
    acc_k[l] = 0.0f;
  }
/* The taps with the row terms rt: a loop of its own for each case of the two bands whose
 * terms add work to every tap, so that rows outside them run without it; there the term
 * is 0 already and is passed as the constant it equals. */
#define VHS_BATCH_DECODE_TAPS(rt)                                                         \
  for (int i = 0; i < b->taps; i++) {                                                     \
    const float offset = b->offset[i];                                                    \
    const float w_y = b->w_y[i];                                                          \
    const float w_uv = b->w_uv[i];                                                        \
    float sample_t[VHS_LANES];                                                            \
    float sample_v[VHS_LANES];                                                            \
    float reads[4][VHS_LANES];                                                            \
    VHS_LANE_LOOP(l) {                                                                    \
      sample_t[l] = current_t[l] - offset;                                                \
      sample_v[l] = vhs_decode_tap_v(ctx, rt, sample_t[l]);                               \
    }                                                                                     \
    vhs_batch_decode_reads(ctx, b->stripe_step, sample_t, sample_v, reads);               \
    VHS_LANE_LOOP(l) {                                                                    \
      const float line = vhs_decode_tap_line(sample_t[l]);                                \
      const float step = vhs_decode_tap_step(sample_t[l]);                                \
      const VHSYUVCL raw = vhs_decode_tap_from(                                           \
          VHS_STAGE0_PASS, rt, sample_t[l], sample_v[l],                                  \
          vhs_decode_noise_floor(step, line, now), vhs_decode_dropout_noise(step, line, now), \
          spark_column[l], fm_static[l], reads[0][l], reads[1][l], reads[2][l], reads[3][l]); \
      acc_y[l] += raw.y * w_y;                                                            \
      acc_u[l] += raw.u * w_uv;                                                           \
      acc_v[l] += raw.v * w_uv;                                                           \
      acc_k[l] += raw.a * w_y;                                                            \
    }                                                                                     \
  }
  /* Rows outside the tracking band and the head-switch band (nearly all) hold 0 there. */
  const int tracking = !(row.tracking_stress == 0.0f);
  const int switching = !(row.switch_trans == 0.0f);
  if (tracking && switching) {
    VHS_BATCH_DECODE_TAPS(row)
  } else if (tracking) {
    const VHSDecodeRow settled = vhs_decode_row_settled(row, 1, 0);
    VHS_BATCH_DECODE_TAPS(settled)
  } else if (switching) {
    const VHSDecodeRow settled = vhs_decode_row_settled(row, 0, 1);
    VHS_BATCH_DECODE_TAPS(settled)
  } else {
    const VHSDecodeRow settled = vhs_decode_row_settled(row, 0, 0);
    VHS_BATCH_DECODE_TAPS(settled)
  }
#undef VHS_BATCH_DECODE_TAPS
  /* The history as a temporary, not a variable of the lane loop: a structure declared in
   * the loop would become an array of structures that the vectoriser can't take. */
  VHS_LANE_LOOP(l) {
    out[l] = vhs_decode_finish(ctx, row, uu[l], vl[l],
                               VHSYUVCL{acc_y[l], acc_u[l], acc_v[l], acc_k[l]}, b->sum_y,
                               b->sum_uv);
  }
}

VHS_BATCH_FUNC void vhs_batch_decode_band(const RenderContext* ctx, int first_row, int end_row) {
  const float* vhs_stage0 = ctx->stage0;
  VHSDecodeBatch b;
  vhs_batch_decode_plan(ctx, &b);
  const float* vhs_wobble = b.wobble;
  const int w = ctx->width_px;
  const int raw_view = VHS_FIELD(output_raw_signal);
  for (int y = first_row; y < end_row; y++) {
    const float vv = ((float)y + 0.5f) * ctx->inv_height;
    VHSDecodeRow row;
    if (!raw_view) row = vhs_decode_row(ctx, vv);
    const size_t plane = (size_t)w * (size_t)ctx->height_px;
    float* out = ctx->stage1 + (size_t)y * (size_t)w;
    for (int x0 = 0; x0 < w; x0 += VHS_LANES) {
      float uu[VHS_LANES];
      float vl[VHS_LANES];
      VHSFloat4 p[VHS_LANES];
      vhs_batch_lane_uv(ctx, x0, y, uu, vl);
      if (raw_view) {
        VHS_LANE_LOOP(l) {
          const float r = sample_stage0(VHS_STAGE0_PASS, uu[l], vl[l]);
          p[l] = VHSFloat4{r, r, r, 1.0f};
        }
      } else {
        vhs_batch_decode_lanes(ctx, &b, &row, uu, vl, p);
      }
      const int lanes = w - x0 < VHS_LANES ? w - x0 : VHS_LANES;
      for (int l = 0; l < lanes; l++) {
        out[x0 + l] = p[l].x;
        out[plane + x0 + l] = p[l].y;
        out[2 * plane + x0 + l] = p[l].z;
      }
    }
  }
}

VHS_BATCH_FUNC void vhs_batch_decode_rows(const RenderContext* frame, int first_row, int end_row) {
  /* As in the encode, the constants from a copy; in it the stripe filter, which decides
   * what every tap reads, is fixed on each side of one test, so the compiler drops the
   * other side from the lane loops instead of evaluating both. */
  RenderContext local = *frame;
  if (local.info.reduce_stripes) {
    local.info.reduce_stripes = true;
    vhs_batch_decode_band(&local, first_row, end_row);
  } else {
    local.info.reduce_stripes = false;
    vhs_batch_decode_band(&local, first_row, end_row);
  }
}

/* ---- Classic finish ---- */

/* vhs_spiral_blur_stage1 of the lanes around (cu[l], cv). */
VHS_BATCH_FUNC void vhs_batch_stage1_blur(const RenderContext* ctx, float strength,
                                          const VHSSpiralTaps* t, const float* cu,
                                          const float* cv, VHSFloat4* out) {
  const float* vhs_stage1 = ctx->stage1;
  if (!(strength > 0.001f)) {
    VHS_LANE_LOOP(l) { out[l] = sample_stage1(VHS_STAGE1_PASS, cu[l], cv[l]); }
    return;
  }
  vhs_batch_spiral_sum(ctx, t, cu, cv, 0, 1.0f, out);
}

/* vhs_finish_pixel over pixels [x_begin, x_end) of row y, their RGB into rgb (three
 * floats a pixel, from x_begin). */
VHS_BATCH_FUNC void vhs_batch_finish_row(const RenderContext* frame, int y, int x_begin, int x_end,
                                         float* rgb) {
  /* As in the encode, the constants from a copy. */
  const RenderContext local = *frame;
  const RenderContext* ctx = &local;
  const float* vhs_stage1 = ctx->stage1;
  const float strength = VHS_FIELD(blur_radius);
  VHSSpiralTaps t;
  vhs_batch_spiral_taps(ctx, vhs_stage1_blur_taps(strength),
                        vhs_stage1_blur_radius(ctx, strength), &t);
  const float o = VHS_FIELD(sharp_radius) * 0.002f;
  for (int x0 = x_begin; x0 < x_end; x0 += VHS_LANES) {
    float uu[VHS_LANES];
    float vl[VHS_LANES];
    VHSFloat4 p[VHS_LANES];
    vhs_batch_lane_uv(ctx, x0, y, uu, vl);
    if (VHS_FIELD(output_raw_signal)) {
      VHS_LANE_LOOP(l) { p[l] = sample_stage1(VHS_STAGE1_PASS, uu[l], vl[l]); }
    } else {
      float right[VHS_LANES];
      float left[VHS_LANES];
      float at[VHS_LANES];
      float below[VHS_LANES];
      float above[VHS_LANES];
      VHS_LANE_LOOP(l) {
        right[l] = uu[l] + o;
        left[l] = uu[l] - o;
        at[l] = vhs_finish_shaken_v(ctx, vl[l]);
        below[l] = at[l] + o;
        above[l] = at[l] - o;
      }
      VHSFloat4 c[VHS_LANES];
      VHSFloat4 b1[VHS_LANES];
      VHSFloat4 b2[VHS_LANES];
      VHSFloat4 b3[VHS_LANES];
      VHSFloat4 b4[VHS_LANES];
      vhs_batch_stage1_blur(ctx, strength, &t, uu, at, c);
      vhs_batch_stage1_blur(ctx, strength, &t, right, at, b1);
      vhs_batch_stage1_blur(ctx, strength, &t, left, at, b2);
      vhs_batch_stage1_blur(ctx, strength, &t, uu, below, b3);
      vhs_batch_stage1_blur(ctx, strength, &t, uu, above, b4);
      VHS_LANE_LOOP(l) { p[l] = vhs_finish_combine(ctx, c[l], b1[l], b2[l], b3[l], b4[l]); }
    }
    const int lanes = x_end - x0 < VHS_LANES ? x_end - x0 : VHS_LANES;
    for (int l = 0; l < lanes; l++) {
      rgb[(x0 - x_begin + l) * 3] = p[l].x;
      rgb[(x0 - x_begin + l) * 3 + 1] = p[l].y;
      rgb[(x0 - x_begin + l) * 3 + 2] = p[l].z;
    }
  }
}

#undef VHS_BATCH_CELLS
#undef VHS_LANE_LOOP
#undef VHS_BATCH_FUNC
#endif /* processor batch form */

/* ---------------------------------------------------------------------------------------
 * The backend macros end with this header.
 * ------------------------------------------------------------------------------------- */
#undef VHS_FUNC
#undef VHS_F4
#undef VHS_F3
#undef VHS_UNIFORM_ARGS
#undef VHS_UNIFORM_PASS
#undef VHS_SRC_ARGS
#undef VHS_SRC_PASS
#undef VHS_STAGE0_ARGS
#undef VHS_STAGE0_PASS
#undef VHS_STAGE1_ARGS
#undef VHS_STAGE1_PASS
#undef VHS_FIELD
#undef VHS_WIDTH
#undef VHS_HEIGHT
#undef VHS_INV_WIDTH
#undef VHS_INV_HEIGHT
#undef VHS_TIME
#undef VHS_RENDER_SCALE
#undef VHS_WIDTH_PX
#undef VHS_HEIGHT_PX
#undef VHS_SRC_INSIDE
#undef VHS_SRC_READ
#undef VHS_STAGE0_READ
#undef VHS_STAGE1_READ
#undef VHS_ENCODE_TAP_CAP
#undef VHS_HISTORY_TAPS
#undef VHS_RECORD_HISTORY_TAPS
#undef VHS_FLOOR
#undef VHS_SIN
#undef VHS_COS
#undef VHS_EXP
#undef VHS_POW
#undef VHS_SQRT
#undef VHS_FMOD
#undef VHS_ABS
#undef VHS_FMAX
#undef VHS_FMIN
#undef VHS_CLAMP
#undef VHS_MIX
#undef VHS_MIX4
#undef VHS_CLAMP_ORDERED
#undef VHS_CLAMP_INDEX
#undef VHS_STAGE_CELL
#undef VHS_SRC_CELL
#undef VHS_POSITION_LIMIT
#undef VHS_BLUR_CONTRIB
#undef VHS_GOLDEN_DECL
#undef VHS_UNROLL_OCTAVES
#undef VHS_PROCESSOR_INLINE
#undef VHS_CL_INLINE
#undef VHS_CL_BUILTIN_ROUNDING
#undef VHS_GOLDEN_COS
#undef VHS_GOLDEN_SIN
#undef VHS_GLOW_THRESHOLD
#undef VHS_STAGE_CORNER_ALIGNED
#undef VHS_DECODE_CACHE_PARAM
#undef VHS_DECODE_CACHE_PASS
#undef VHS_DECODE_ROW_CACHED
#undef VHS_DECODE_ROW_LOAD
#undef VHS_DECODE_ROW_STORE
#undef VHS_DECODE_TAP_CACHED
#undef VHS_DECODE_TAP_LOAD
#undef VHS_DECODE_TAP_STORE
#undef VHS_DECODE_HASH_FIND
#undef VHS_DECODE_HASH_CACHED
#undef VHS_DECODE_HASH_LOAD
#undef VHS_DECODE_HASH_STORE
#undef VHS_DECODE_WOBBLE
#undef VHS_DECODE_WOBBLE_SELECT
#undef VHS_DECODE_HISTORY
#undef VHS_GPU_MATH

#endif /* TAPELOOM_PIXEL_SHARED_H */
