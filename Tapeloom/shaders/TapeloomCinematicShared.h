// The Cinematic tape model: an RGB model applied straight to the source frame. One text
// for every backend: the processor build includes it as C++, and the OpenCL program
// text, the Metal library and the HLSL shaders carry it verbatim after the grading
// header. A handful of adapter macros bind the text to each backend's source, controls
// and tables. Local names avoid the GPU languages' built-ins (distance, noise, time).
//
// Keep it in the portable subset the four compilers share: functions stored through the
// storage macro below,
// records by value, an `f` on every float literal, no references (outside the Metal
// binding), templates, overloads, std::, swizzles or doubles. Every distance is given for
// 1080 lines and scaled with the output height; every random value is a hash of integer
// coordinates and a frame counter, so a frame renders the same on any split or backend.
#ifndef TAPELOOM_CINEMATIC_SHARED_H
#define TAPELOOM_CINEMATIC_SHARED_H

#if defined(__METAL_VERSION__)
#define CINE_ARGS \
  texture2d<float, access::read> src, constant TapeloomUniforms &u, device const float *colorTables
#define CINE_PASS src, u, colorTables
#define CINE_LUT colorTables
#define CINE_FIELD(n) (u.n)
#define CINE_WIDTH (u.width)
#define CINE_HEIGHT (u.height)
#define CINE_TIME (u.time)
#define CINE_FLOOR(x) floor(x)
#define CINE_SIN(x) sin(x)
#define CINE_FMOD(x, y) fmod(x, y)
#define CINE_FUNC static inline
#define CINE_UINT uint
#elif defined(TAPELOOM_GRADE_OPENCL)
#define CINE_ARGS                                                                                 \
  __global const float4 *src, __constant TapeloomUniformsCL *u, int width, int height, int pitch, \
      __global const float *colorTables
#define CINE_PASS src, u, width, height, pitch, colorTables
#define CINE_LUT colorTables
#define CINE_FIELD(n) (u->n)
#define CINE_WIDTH ((float)width)
#define CINE_HEIGHT ((float)height)
#define CINE_TIME (u->time)
#define CINE_FLOOR(x) floor(x)
#define CINE_SIN(x) sin(x)
#define CINE_FMOD(x, y) fmod(x, y)
#define CINE_FUNC static inline
#define CINE_UINT uint
#elif defined(TAPELOOM_GRADE_HLSL)
// The shader's source, constants and tables are globals; the parameter only keeps the
// signatures of the other backends.
#define CINE_ARGS int cine_unused
#define CINE_PASS 0
#define CINE_LUT 0
#define CINE_FIELD(n) (n)
#define CINE_WIDTH ((float)render_width)
#define CINE_HEIGHT ((float)render_height)
#define CINE_TIME (time)
#define CINE_FLOOR(x) floor(x)
#define CINE_SIN(x) sin(x)
#define CINE_FMOD(x, y) fmod(x, y)
#define CINE_FUNC inline
#define CINE_UINT uint
#else
#include <math.h>

#include "PixelFormats.h"
#include "TapeloomColorGradeShared.h"
#include "TapeloomColorTables.h"

// Not every function reads the context (the base look reads only the tables).
#define CINE_ARGS [[maybe_unused]] const RenderContext* ctx
#define CINE_PASS ctx
#define CINE_LUT kTapeloomVintageTapeLUT
#define CINE_FIELD(n) (ctx->info.n)
#define CINE_WIDTH (ctx->width)
#define CINE_HEIGHT (ctx->height)
#define CINE_TIME (ctx->time)
#define CINE_FLOOR(x) floorf(x)
#define CINE_SIN(x) sinf(x)
#define CINE_FMOD(x, y) fmodf(x, y)
#define CINE_FUNC static inline
#define CINE_UINT unsigned int
#endif

typedef struct VHSCinePixelFields {
  float r;
  float g;
  float b;
  float a;
} VHSCinePixel;

CINE_FUNC VHSCinePixel cine_pixel(float r, float g, float b, float a) {
  VHSCinePixel p;
  p.r = r;
  p.g = g;
  p.b = b;
  p.a = a;
  return p;
}

// Written so that NaN fails the first test and lands on 0.
CINE_FUNC float cine_clip(float v) {
  if (!(v > 0.0f)) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

CINE_FUNC float cine_max(float a, float b) { return a > b ? a : b; }

CINE_FUNC float cine_mix(float a, float b, float t) { return a + (b - a) * t; }

CINE_FUNC VHSCinePixel cine_blend(VHSCinePixel a, VHSCinePixel b, float t) {
  return cine_pixel(cine_mix(a.r, b.r, t), cine_mix(a.g, b.g, t), cine_mix(a.b, b.b, t),
                    cine_mix(a.a, b.a, t));
}

CINE_FUNC float cine_luma(VHSCinePixel p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; }

// The base look: table 1 of the colour tables, alpha carried through.
CINE_FUNC VHSCinePixel cine_color(CINE_ARGS, VHSCinePixel p) {
  const VHSGradeRGB c = vhs_grade_lookup_table(vhs_grade_rgb(p.r, p.g, p.b), CINE_LUT, 1);
  return cine_pixel(c.r, c.g, c.b, p.a);
}

// Integer hash noise in [-0.5, 0.5), steps of 2^-24; 32-bit arithmetic that wraps.
CINE_FUNC float cine_noise(CINE_UINT x, CINE_UINT y, CINE_UINT frame) {
  CINE_UINT h = x * 374761393u + y * 668265263u + frame * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h = h ^ (h >> 16);
  return (float)(h >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

// The hash noise on a lattice, smoothly interpolated between lattice points.
CINE_FUNC float cine_grain(float x, float y, CINE_UINT frame) {
  const int ix = (int)CINE_FLOOR(x);
  const int iy = (int)CINE_FLOOR(y);
  const float fx = x - (float)ix;
  const float fy = y - (float)iy;
  const float sx = fx * fx * (3.0f - 2.0f * fx);
  const float sy = fy * fy * (3.0f - 2.0f * fy);
  const CINE_UINT x0 = (CINE_UINT)ix;
  const CINE_UINT y0 = (CINE_UINT)iy;
  const CINE_UINT x1 = (CINE_UINT)(ix + 1);
  const CINE_UINT y1 = (CINE_UINT)(iy + 1);
  return cine_mix(cine_mix(cine_noise(x0, y0, frame), cine_noise(x1, y0, frame), sx),
                  cine_mix(cine_noise(x0, y1, frame), cine_noise(x1, y1, frame), sx), sy);
}

// One source pixel, the coordinates clamped to the output size.
CINE_FUNC VHSCinePixel cine_read(CINE_ARGS, int x, int y) {
  const int w = (int)CINE_WIDTH;
  const int h = (int)CINE_HEIGHT;
  if (x < 0) x = 0;
  if (x >= w) x = w - 1;
  if (y < 0) y = 0;
  if (y >= h) y = h - 1;
#if defined(__METAL_VERSION__)
  const float4 c = src.read(uint2((uint)x, (uint)y));
  return cine_pixel(c.x, c.y, c.z, c.w);
#elif defined(TAPELOOM_GRADE_OPENCL)
  const float4 c = src[y * pitch + x];
#if defined(TAPELOOM_GPU_HOST_BGRA) && TAPELOOM_GPU_HOST_BGRA
  return cine_pixel(c.z, c.y, c.x, c.w);
#else
  return cine_pixel(c.x, c.y, c.z, c.w);
#endif
#elif defined(TAPELOOM_GRADE_HLSL)
  const float4 c = Src[y * (int)render_width + x];
  return cine_pixel(c.x, c.y, c.z, c.w);
#else
  // Transparent black where the source world is smaller than the output.
  const VHSPixel c = SamplePixelFormat(ctx, x, y);
  return cine_pixel(c.red, c.green, c.blue, c.alpha);
#endif
}

// Bilinear read at a continuous position, pixel (i, j) at (i, j), edges repeated.
CINE_FUNC VHSCinePixel cine_sample(CINE_ARGS, float x, float y) {
  const float right = CINE_WIDTH - 1.0f;
  const float bottom = CINE_HEIGHT - 1.0f;
  x = cine_max(0.0f, x);
  if (x > right) x = right;
  y = cine_max(0.0f, y);
  if (y > bottom) y = bottom;
  const int ix = (int)CINE_FLOOR(x);
  const int iy = (int)CINE_FLOOR(y);
  const float fx = x - (float)ix;
  const float fy = y - (float)iy;
  return cine_blend(cine_blend(cine_read(CINE_PASS, ix, iy), cine_read(CINE_PASS, ix + 1, iy), fx),
                    cine_blend(cine_read(CINE_PASS, ix, iy + 1), cine_read(CINE_PASS, ix + 1, iy + 1), fx),
                    fy);
}

// The model for the output pixel at column px, row py (whole numbers held as floats).
CINE_FUNC VHSCinePixel vhs_cinematic_pixel(CINE_ARGS, float px, float py) {
  const VHSCinePixel s = cine_read(CINE_PASS, (int)px, (int)py);
  const float amount = cine_clip(CINE_FIELD(all_effects));
  if (amount <= 0.001f) return s;

  const float W = CINE_WIDTH;
  const float H = CINE_HEIGHT;
  const float seconds = CINE_TIME;
  const float scale = cine_max(H / 1080.0f, 0.125f);
  const float nx = (px + 0.5f) / W * 2.0f - 1.0f;
  const float ny = (py + 0.5f) / H * 2.0f - 1.0f;

  // Thirtieths of a second, folded into [0, 2^21). A time that is not a number gives
  // frame 0 rather than an undefined conversion.
  const float frame_count = CINE_FLOOR(CINE_FMOD(seconds * 30.0f, 1048576.0f)) + 1048576.0f;
  const CINE_UINT frame = frame_count > 0.0f ? (CINE_UINT)frame_count : 0u;

  const float wear = cine_clip(CINE_FIELD(distortion_amount));
  const float noise_level = cine_max(0.0f, CINE_FIELD(noise_amount));

  // Lens curvature.
  const float radius = nx * nx + ny * ny;
  float x = px + nx * radius * W * 0.0064f * wear;
  float y = py + ny * radius * H * 0.0032f * wear;

  // Line jitter, one value per scaled line.
  const float row = CINE_FLOOR((py + 0.5f) / scale);
  x = x + cine_noise(19u, (CINE_UINT)row, frame) * 2.0f * scale * wear;

  // Tracking band: a narrow triangle stepping down 7/1080 of the height a frame.
#if defined(TAPELOOM_WINDOWS_MATH)
  const float band = (float)((frame * 7u) % 1080u) / 1080.0f;
#else
  const float band = CINE_FMOD((float)frame * 7.0f, 1080.0f) / 1080.0f;
#endif
  float band_distance = ny * 0.5f + 0.5f - band;
  if (band_distance < 0.0f) band_distance = -band_distance;
  const float tracking = cine_clip(1.0f - band_distance / 0.008f) * wear * CINE_FIELD(tracking_distortion);
  x = x + tracking * 14.0f * scale;

  // Vertical shake.
  y = y + CINE_SIN(seconds * 7.0f) * scale * wear * CINE_FIELD(vertical_shake);

  // Box softening.
  const float soft = (3.0f + CINE_FIELD(base_blur) * 4.0f + CINE_FIELD(blur_radius) * 3.0f) * scale;
  const VHSCinePixel center = cine_sample(CINE_PASS, x, y);
  const VHSCinePixel left = cine_sample(CINE_PASS, x - soft, y);
  const VHSCinePixel right = cine_sample(CINE_PASS, x + soft, y);
  const VHSCinePixel up = cine_sample(CINE_PASS, x, y - soft);
  const VHSCinePixel down = cine_sample(CINE_PASS, x, y + soft);
  const VHSCinePixel blurred =
      cine_pixel((center.r * 4.0f + left.r + right.r + up.r + down.r) * 0.125f,
                 (center.g * 4.0f + left.g + right.g + up.g + down.g) * 0.125f,
                 (center.b * 4.0f + left.b + right.b + up.b + down.b) * 0.125f, center.a);

  // Sharpen back towards the centre.
  const float sharp = CINE_FIELD(sharpness) * 0.25f;
  VHSCinePixel p =
      cine_pixel(blurred.r + (center.r - blurred.r) * sharp, blurred.g + (center.g - blurred.g) * sharp,
                 blurred.b + (center.b - blurred.b) * sharp, center.a);

  // Colour bleed: red drawn from the left, blue from the right, luma kept.
  const float bleed = cine_max(0.0f, CINE_FIELD(chroma_smear));
  const float shift = (1.6f + CINE_FIELD(chroma_delay) * 4.0f) * bleed * scale;
  const VHSCinePixel red = cine_sample(CINE_PASS, x - shift - soft * bleed, y);
  const VHSCinePixel blue = cine_sample(CINE_PASS, x + shift + soft * bleed, y);
  const float L = cine_luma(p);
  const float k = cine_clip(bleed * 0.65f);
  p.r = cine_mix(p.r, L + (red.r - cine_luma(red)), k);
  p.b = cine_mix(p.b, L + (blue.b - cine_luma(blue)), k);

  // Echo.
  const VHSCinePixel ghost = cine_sample(CINE_PASS, x - 7.0f * scale, y);
  const float e = cine_clip(CINE_FIELD(echo)) * 0.35f;
  p.r = p.r + (p.r - ghost.r) * e;
  p.g = p.g + (p.g - ghost.g) * e;
  p.b = p.b + (p.b - ghost.b) * e;

  // Block residue on the output raster: a 48-step staircase of the tile's luma.
  const float block = 8.0f * scale;
  const float bx = CINE_FLOOR(px / block);
  const float by = CINE_FLOOR(py / block);
  const VHSCinePixel tile = cine_sample(CINE_PASS, (bx + 0.5f) * block, (by + 0.5f) * block);
  const float damage = wear * (1.0f - cine_clip(CINE_FIELD(signal_core))) * 0.6f;
  const float tileY = cine_luma(tile);
  const float blockY = tileY - CINE_SIN(tileY * 301.5928947f) * 0.003315728f;
  const float residual = (blockY - cine_luma(p)) * damage;
  p.r = p.r + residual;
  p.g = p.g + residual;
  p.b = p.b + residual;

  // Highlight glow, red reaching furthest.
  const float glow = cine_max(0.0f, CINE_FIELD(bloom_mix));
  if (glow > 0.0f) {
    const float reach = (2.0f + 8.0f * CINE_FIELD(bloom_radius)) * scale;
    float hr = 0.0f;
    float hg = 0.0f;
    float hb = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const float dx = i == 0 ? 1.0f : (i == 1 ? -1.0f : 0.0f);
      const float dy = i == 2 ? 1.0f : (i == 3 ? -1.0f : 0.0f);
      const VHSCinePixel rr = cine_sample(CINE_PASS, x + dx * reach, y + dy * reach);
      const VHSCinePixel gg = cine_sample(CINE_PASS, x + dx * reach * 0.6695f, y + dy * reach * 0.6695f);
      const VHSCinePixel bb = cine_sample(CINE_PASS, x + dx * reach * 0.303f, y + dy * reach * 0.303f);
      hr += cine_max(rr.r - 0.7f, 0.0f);
      hg += cine_max(gg.g - 0.7f, 0.0f);
      hb += cine_max(bb.b - 0.7f, 0.0f);
    }
    p.r += hr * glow * 0.4585f;
    p.g += hg * glow * 0.18f;
    p.b += hb * glow * 0.06f;
  }

  // The Tape Style's own base look, whatever the colour grade is set to.
  p = cine_color(CINE_PASS, p);

  // Grain (strongest in the mid-tones), colour noise and line noise.
  float yy = cine_clip(cine_luma(p));
  const CINE_UINT gx = (CINE_UINT)CINE_FLOOR(px / scale);
  const CINE_UINT gy = (CINE_UINT)CINE_FLOOR(py / scale);
  const float grain = cine_grain(px / (scale * 3.0f), py / (scale * 3.0f), frame) * noise_level * 0.16f *
                      (0.4f + 2.4f * yy * (1.0f - yy));
  const float colorNoise =
      cine_noise(gx + 313u, gy + 71u, frame) * noise_level * CINE_FIELD(tape_color_noise) * 0.06f;
  const float lineNoise =
      cine_noise(83u, (CINE_UINT)row, frame) * noise_level * CINE_FIELD(static_noise) * 0.008f;
  p.r += grain + colorNoise + lineNoise;
  p.g += grain - colorNoise * 0.3f + lineNoise;
  p.b += grain - colorNoise + lineNoise;

  // Noisy strip at the bottom, ramping up to the bottom edge.
  const float footHeight = cine_clip(CINE_FIELD(headswitch_size)) * 0.15f;
  const float foot =
      footHeight > 0.0f ? cine_clip(((py + 0.5f) / H - (1.0f - footHeight)) / footHeight) : 0.0f;
  const float footNoise =
      cine_noise(gx + 191u, gy, frame) * foot * noise_level * CINE_FIELD(headswitch_noise) * 0.3f;

  // Dropout streaks over stretches of 64 grain cells of a few rows.
  const float density = cine_clip(CINE_FIELD(spike_amount));
  float dropout = cine_noise(701u, (CINE_UINT)row, frame) > 0.5f - density * 0.025f ? 1.0f : 0.0f;
  dropout = dropout * cine_clip((cine_noise(gx / 64u, 43u, frame) - 0.15f) * 8.0f);
  const float streak = dropout * noise_level * cine_max(0.0f, CINE_FIELD(spike_intensity)) * 0.06f;
  const float speckle = footNoise + streak;
  p.r += speckle;
  p.g += speckle;
  p.b += speckle;

  // Tone: saturation, vignette, contrast and brightness (0.5 and 1.3 are neutral).
  const float vignette = 1.0f - cine_clip(radius * 0.117f * wear);
  const float sat = cine_max(0.0f, CINE_FIELD(saturation)) * 2.0f;
  yy = cine_luma(p);
  const float cc = CINE_FIELD(contrast) / 1.3f;
  const float cb = CINE_FIELD(brightness) - 1.0f;
  p.r = ((yy + (p.r - yy) * sat) * vignette - 0.5f) * cc + 0.5f + cb;
  p.g = ((yy + (p.g - yy) * sat) * vignette - 0.5f) * cc + 0.5f + cb;
  p.b = ((yy + (p.b - yy) * sat) * vignette - 0.5f) * cc + 0.5f + cb;

  // Tint.
  p.r += CINE_FIELD(add_color_red) * CINE_FIELD(add_color_strength) * 0.05f;
  p.g += CINE_FIELD(add_color_green) * CINE_FIELD(add_color_strength) * 0.05f;
  p.b += CINE_FIELD(add_color_blue) * CINE_FIELD(add_color_strength) * 0.05f;

  // The source's own alpha, so a displaced picture never moves the matte.
  p.r = cine_clip(p.r);
  p.g = cine_clip(p.g);
  p.b = cine_clip(p.b);
  p.a = s.a;
  if (s.a <= 0.0f) {
    p.r = 0.0f;
    p.g = 0.0f;
    p.b = 0.0f;
  }
  return cine_blend(s, p, amount);
}

#undef CINE_ARGS
#undef CINE_PASS
#undef CINE_LUT
#undef CINE_FIELD
#undef CINE_WIDTH
#undef CINE_HEIGHT
#undef CINE_TIME
#undef CINE_FLOOR
#undef CINE_SIN
#undef CINE_FMOD
#undef CINE_FUNC
#undef CINE_UINT

#endif
