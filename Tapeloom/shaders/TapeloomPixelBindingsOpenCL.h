/* The OpenCL bindings of the shared pixel functions: plain buffers with their sizes, the
 * uniform record in constant memory. Part of TapeloomPixelShared.h, which includes it in
 * its place; include that header. */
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

#include "TapeloomPixelBindingsGPU.h"

#if !defined(TAPELOOM_WINDOWS_MATH)
/* OpenCL on a processor (the macOS text; the Windows text keeps the plain forms): every
 * pixel function and helper is inlined (left to itself PoCL keeps the noise functions out
 * of line), and the reads and the decode's shared terms below keep the tap loops free of
 * branches and packed loads, so that they run as vector code. Its math is written out in
 * TapeloomPixelMath.h. */
/* Storage of the helpers of this text: inlined, as every pixel function is here. */
#define VHS_CL_INLINE static inline __attribute__((always_inline))
#undef VHS_FUNC
#define VHS_FUNC static inline __attribute__((always_inline))
#undef VHS_UNROLL_OCTAVES
#define VHS_UNROLL_OCTAVES _Pragma("unroll")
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
