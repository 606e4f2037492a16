/* The Metal bindings of the shared pixel functions: textures read by whole pixel, the
 * uniform record by reference. Part of TapeloomPixelShared.h, which includes it in its
 * place; include that header. */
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
#include "TapeloomPixelBindingsGPU.h"
