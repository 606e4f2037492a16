/* The processor bindings of the shared pixel functions: the render context and its images,
 * the decode cache of a band, and the batch form's image planes; its math is in
 * TapeloomPixelMath.h. Part of TapeloomPixelShared.h, which includes it in its place;
 * include that header. */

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

/* Built by Clang, the empty destructors make the calling convention pass and return these
 * records by memory, not as packed pairs, so that the lane loops holding them run as vector
 * code (see VHSYUVCL in TapeloomRecordsShared.h). */
#ifdef __clang__
#define VHS_PROCESSOR_BY_MEMORY(name) ~name() {}
#else
#define VHS_PROCESSOR_BY_MEMORY(name)
#endif
struct VHSFloat4 {
  float x;
  float y;
  float z;
  float w;
  VHS_PROCESSOR_BY_MEMORY(VHSFloat4)
};
struct VHSFloat3 {
  float x;
  float y;
  float z;
  VHS_PROCESSOR_BY_MEMORY(VHSFloat3)
};
#undef VHS_PROCESSOR_BY_MEMORY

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

