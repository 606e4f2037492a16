/* The HLSL bindings of the shared pixel functions. Part of TapeloomPixelShared.h, which
 * includes it in its place; include that header. */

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
#include "TapeloomPixelBindingsGPU.h"
