/* What the three GPU bindings (Metal, OpenCL, HLSL) share: frame values from the uniform
 * record, the library's math functions and no processor caches. Each GPU bindings header
 * includes it after its own macros. Part of TapeloomPixelShared.h, which includes it in its
 * place; include that header. */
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
