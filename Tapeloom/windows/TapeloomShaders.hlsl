// The five compute shaders of the Direct3D 12 renderer, in pipeline order: load, encode,
// decode, finish, store. Bindings and entry points only; the pixel arithmetic is that of
// the shared headers, read in their HLSL branch after the Windows math prelude, so every
// result matches the Windows OpenCL kernels. The registers and names are those of
// TapeloomDXShaderTable.h.
//
// The resource, constant-block and entry macros below are the HLSL forms; a build that
// runs this text on the processor as C++ defines them beforehand (and `precise`).

#ifndef TL_SRV
#define TL_SRV(type, name, slot) type name : register(t##slot);
#define TL_UAV(type, name, slot) type name : register(u##slot);
#define TL_CBUFFER_BEGIN(name, slot) cbuffer name : register(b##slot) {
#define TL_CBUFFER_END };
#define TL_ENTRY(name) [numthreads(16, 16, 1)] void name(uint3 tl_id : SV_DispatchThreadID)
#endif

#define TAPELOOM_GRADE_HLSL 1
#include "TapeloomWindowsPrelude.h"

TL_SRV(StructuredBuffer<float4>, Src, 0)
TL_SRV(StructuredBuffer<float>, Stage0In, 1)
TL_SRV(StructuredBuffer<float4>, Stage1In, 2)
TL_SRV(StructuredBuffer<float>, GradeLUT, 3)
TL_SRV(ByteAddressBuffer, PrInput, 4)
TL_UAV(RWStructuredBuffer<float>, Stage0Out, 0)
TL_UAV(RWStructuredBuffer<float4>, Stage1Out, 1)
TL_UAV(RWStructuredBuffer<float4>, Dst, 2)
TL_UAV(RWByteAddressBuffer, PrOutput, 3)
TL_UAV(RWStructuredBuffer<float4>, PrRGBA, 4)

// The host frame's layout: row pitches in bytes and half (non-zero) or float channels.
TL_CBUFFER_BEGIN(PrFrameConstants, 1)
  uint prInputRowBytes;
  uint prOutputRowBytes;
  uint prHalf;
  uint prPadding;
TL_CBUFFER_END

#include "TapeloomColorGradeShared.h"
#include "TapeloomRecordsShared.h"
#include "TapeloomPixelShared.h"
#include "TapeloomCinematicShared.h"

// A host pixel (blue, green, red, alpha) starts at y * pitch + x * 16, or x * 8 for halves.
uint tl_host_offset(int x, int y, uint pitch) {
  return (uint)y * pitch + (uint)x * (prHalf != 0u ? 8u : 16u);
}

TL_ENTRY(tapeloom_dx_pr_load) {
  const int x = (int)tl_id.x;
  const int y = (int)tl_id.y;
  if (x >= render_width || y >= render_height) return;
  const uint at = tl_host_offset(x, y, prInputRowBytes);
  float4 bgra;
  if (prHalf != 0u) {
    const uint2 h = PrInput.Load2(at);
    bgra = float4(f16tof32(h.x), f16tof32(h.x >> 16), f16tof32(h.y), f16tof32(h.y >> 16));
  } else {
    const uint4 w = PrInput.Load4(at);
    bgra = float4(asfloat(w.x), asfloat(w.y), asfloat(w.z), asfloat(w.w));
  }
  PrRGBA[y * render_width + x] = float4(bgra.z, bgra.y, bgra.x, bgra.w);
}

// Positions are (x + 0.5) times the reciprocal of the frame size, as in the OpenCL kernels.
TL_ENTRY(tapeloom_dx_encode) {
  const int x = (int)tl_id.x;
  const int y = (int)tl_id.y;
  if (x >= render_width || y >= render_height) return;
  const float uu = ((float)x + 0.5f) * inv_width;
  const float vv = ((float)y + 0.5f) * inv_height;
  Stage0Out[y * render_width + x] = vhs_encode_pixel(0, uu, vv);
}

TL_ENTRY(tapeloom_dx_decode) {
  const int x = (int)tl_id.x;
  const int y = (int)tl_id.y;
  if (x >= render_width || y >= render_height) return;
  const float uu = ((float)x + 0.5f) * inv_width;
  const float vv = ((float)y + 0.5f) * inv_height;
  Stage1Out[y * render_width + x] = vhs_decode_pixel(0, uu, vv);
}

TL_ENTRY(tapeloom_dx_finish) {
  const int x = (int)tl_id.x;
  const int y = (int)tl_id.y;
  if (x >= render_width || y >= render_height) return;
  float4 p;
  if (all_effects <= 0.001f) {
    // Pass-through: the source as it is, stage 1 unread.
    p = Src[y * render_width + x];
  } else if (tape_style == 2 && input_raw_signal == 0 && output_raw_signal == 0) {
    const VHSCinePixel c = vhs_cinematic_pixel(0, (float)x, (float)y);
    p = float4(c.r, c.g, c.b, c.a);
  } else {
    const float uu = ((float)x + 0.5f) * inv_width;
    const float vv = ((float)y + 0.5f) * inv_height;
    p = vhs_finish_pixel(0, uu, vv);
  }
  if (all_effects > 0.001f && output_raw_signal == 0 && vhs_grade_enabled(grade_style) != 0 &&
      grade_amount > 0.0f) {
    // The grading functions read GradeLUT themselves; 0 fills the table parameter.
    const VHSGradeRGB g = vhs_grade_apply(vhs_grade_rgb(p.x, p.y, p.z), 0, grade_style,
                                          grade_amount, grade_red_gain, grade_green_gain,
                                          grade_blue_gain, grade_saturation, grade_contrast);
    p.x = g.r;
    p.y = g.g;
    p.z = g.b;
  }
  Dst[y * render_width + x] = p;
}

TL_ENTRY(tapeloom_dx_pr_store) {
  const int x = (int)tl_id.x;
  const int y = (int)tl_id.y;
  if (x >= render_width || y >= render_height) return;
  const float4 rgba = Dst[y * render_width + x];
  const uint at = tl_host_offset(x, y, prOutputRowBytes);
  if (prHalf != 0u) {
    PrOutput.Store2(at, uint2(f32tof16(rgba.z) | (f32tof16(rgba.y) << 16),
                              f32tof16(rgba.x) | (f32tof16(rgba.w) << 16)));
  } else {
    PrOutput.Store4(at, uint4(asuint(rgba.z), asuint(rgba.y), asuint(rgba.x), asuint(rgba.w)));
  }
}
