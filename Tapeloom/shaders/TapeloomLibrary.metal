// The Metal library: the nine compute functions over the shared pixel headers. Only the
// bindings and the host-frame conversions live here; every pixel formula is the headers'.
// A thread is one pixel; threads beyond the frame (the grid is rounded up to whole thread
// groups) return at once. Positions are (x + 0.5) times the reciprocal of the frame size,
// as the processor passes compute them.
//
// Argument tables (buffer and bytes indexes share one space):
//   host loads   buffer 0 the host frame, bytes 1 its pitch in pixels; texture 0 source
//   encode       bytes 0 the uniform record; texture 0 source, 1 signal
//   decode       bytes 0 the uniform record; texture 0 signal, 1 decoded
//   finishes     bytes 0 the uniform record, buffer 1 the grade table, buffer 2 the output,
//                bytes 3 its pitch in pixels; texture 0 decoded (or source), 2 source
//   copies       buffer 0 input, buffer 1 output, bytes 2 {width, height, input pitch,
//                output pitch}
#ifndef TAPELOOM_METAL_ON_PROCESSOR
#include <metal_stdlib>
using namespace metal;
#define TAPELOOM_BYTES(i) [[buffer(i)]]
#define TAPELOOM_BUFFER(i) [[buffer(i)]]
#define TAPELOOM_TEXTURE(i) [[texture(i)]]
#define TAPELOOM_THREAD_POSITION [[thread_position_in_grid]]
#define TAPELOOM_FRAME_IN(T) device const T*
#define TAPELOOM_FRAME_OUT(T) device T*
#define TAPELOOM_FUNCTION(name)
#endif

#include "TapeloomColorGradeShared.h"
#include "TapeloomRecordsShared.h"
#include "TapeloomPixelShared.h"
#include "TapeloomCinematicShared.h"

struct TapeloomCopyExtent {
  int width;
  int height;
  int input_pitch;
  int output_pitch;
};

static inline bool tapeloom_outside(uint2 gid, int width, int height) {
  return gid.x >= (uint)width || gid.y >= (uint)height;
}

static inline uint tapeloom_at(uint2 gid, int pitch) { return gid.y * (uint)pitch + gid.x; }

// Host pixels are blue, green, red, alpha.
static inline float4 tapeloom_swap_red_blue(float4 p) { return float4(p.z, p.y, p.x, p.w); }

kernel void tapeloom_host_load_bgra(TAPELOOM_FRAME_IN(float4) input TAPELOOM_BUFFER(0),
                                    constant int& pitch TAPELOOM_BYTES(1),
                                    texture2d<float, access::write> source TAPELOOM_TEXTURE(0),
                                    uint2 gid TAPELOOM_THREAD_POSITION) {
  if (gid.x >= source.get_width() || gid.y >= source.get_height()) return;
  source.write(tapeloom_swap_red_blue(input[tapeloom_at(gid, pitch)]), gid);
}
TAPELOOM_FUNCTION(tapeloom_host_load_bgra)

kernel void tapeloom_host_load_bgra16(TAPELOOM_FRAME_IN(half4) input TAPELOOM_BUFFER(0),
                                      constant int& pitch TAPELOOM_BYTES(1),
                                      texture2d<float, access::write> source TAPELOOM_TEXTURE(0),
                                      uint2 gid TAPELOOM_THREAD_POSITION) {
  if (gid.x >= source.get_width() || gid.y >= source.get_height()) return;
  source.write(tapeloom_swap_red_blue(float4(input[tapeloom_at(gid, pitch)])), gid);
}
TAPELOOM_FUNCTION(tapeloom_host_load_bgra16)

kernel void tapeloom_encode(constant TapeloomUniforms& u TAPELOOM_BYTES(0),
                            texture2d<float, access::read> source TAPELOOM_TEXTURE(0),
                            texture2d<float, access::write> signal TAPELOOM_TEXTURE(1),
                            uint2 gid TAPELOOM_THREAD_POSITION) {
  if (tapeloom_outside(gid, (int)u.width, (int)u.height)) return;
  const float uu = ((float)gid.x + 0.5f) * u.inv_width;
  const float vv = ((float)gid.y + 0.5f) * u.inv_height;
  signal.write(float4(vhs_encode_pixel(source, u, uu, vv), 0.0f, 0.0f, 0.0f), gid);
}
TAPELOOM_FUNCTION(tapeloom_encode)

kernel void tapeloom_decode(constant TapeloomUniforms& u TAPELOOM_BYTES(0),
                            texture2d<float, access::read> signal TAPELOOM_TEXTURE(0),
                            texture2d<float, access::write> decoded TAPELOOM_TEXTURE(1),
                            uint2 gid TAPELOOM_THREAD_POSITION) {
  if (tapeloom_outside(gid, (int)u.width, (int)u.height)) return;
  const float uu = ((float)gid.x + 0.5f) * u.inv_width;
  const float vv = ((float)gid.y + 0.5f) * u.inv_height;
  decoded.write(vhs_decode_pixel(signal, u, uu, vv), gid);
}
TAPELOOM_FUNCTION(tapeloom_decode)

// The finished, graded pixel (red, green, blue, alpha): the pass-through copy, the
// Cinematic model or the Classic finish from stage 1, then the grade.
static inline float4 tapeloom_finished(constant TapeloomUniforms& u, device const float* gradeLUT,
                                       texture2d<float, access::read> stage1,
                                       texture2d<float, access::read> source, uint2 gid) {
  float4 p;
  if (u.all_effects <= 0.001f) {
    p = source.read(gid);
  } else if (u.tape_style == 2 && u.input_raw_signal == 0 && u.output_raw_signal == 0) {
    const VHSCinePixel c = vhs_cinematic_pixel(source, u, gradeLUT, (float)gid.x, (float)gid.y);
    p = float4(c.r, c.g, c.b, c.a);
  } else {
    const float uu = ((float)gid.x + 0.5f) * u.inv_width;
    const float vv = ((float)gid.y + 0.5f) * u.inv_height;
    p = vhs_finish_pixel(stage1, u, uu, vv);
  }
  if (u.all_effects > 0.001f && u.output_raw_signal == 0 && vhs_grade_enabled(u.grade_style) &&
      u.grade_amount > 0.0f) {
    const VHSGradeRGB g = vhs_grade_apply(vhs_grade_rgb(p.x, p.y, p.z), gradeLUT, u.grade_style,
                                          u.grade_amount, u.grade_red_gain, u.grade_green_gain,
                                          u.grade_blue_gain, u.grade_saturation, u.grade_contrast);
    p = float4(g.r, g.g, g.b, p.w);
  }
  return p;
}

kernel void tapeloom_finish_bgra(constant TapeloomUniforms& u TAPELOOM_BYTES(0),
                                 device const float* gradeLUT TAPELOOM_BUFFER(1),
                                 TAPELOOM_FRAME_OUT(float4) output TAPELOOM_BUFFER(2),
                                 constant int& pitch TAPELOOM_BYTES(3),
                                 texture2d<float, access::read> stage1 TAPELOOM_TEXTURE(0),
                                 texture2d<float, access::read> source TAPELOOM_TEXTURE(2),
                                 uint2 gid TAPELOOM_THREAD_POSITION) {
  if (tapeloom_outside(gid, (int)u.width, (int)u.height)) return;
  output[tapeloom_at(gid, pitch)] =
      tapeloom_swap_red_blue(tapeloom_finished(u, gradeLUT, stage1, source, gid));
}
TAPELOOM_FUNCTION(tapeloom_finish_bgra)

kernel void tapeloom_finish_bgra16(constant TapeloomUniforms& u TAPELOOM_BYTES(0),
                                   device const float* gradeLUT TAPELOOM_BUFFER(1),
                                   TAPELOOM_FRAME_OUT(half4) output TAPELOOM_BUFFER(2),
                                   constant int& pitch TAPELOOM_BYTES(3),
                                   texture2d<float, access::read> stage1 TAPELOOM_TEXTURE(0),
                                   texture2d<float, access::read> source TAPELOOM_TEXTURE(2),
                                   uint2 gid TAPELOOM_THREAD_POSITION) {
  if (tapeloom_outside(gid, (int)u.width, (int)u.height)) return;
  output[tapeloom_at(gid, pitch)] =
      half4(tapeloom_swap_red_blue(tapeloom_finished(u, gradeLUT, stage1, source, gid)));
}
TAPELOOM_FUNCTION(tapeloom_finish_bgra16)

kernel void tapeloom_finish_rgba(constant TapeloomUniforms& u TAPELOOM_BYTES(0),
                                 device const float* gradeLUT TAPELOOM_BUFFER(1),
                                 TAPELOOM_FRAME_OUT(float4) output TAPELOOM_BUFFER(2),
                                 constant int& pitch TAPELOOM_BYTES(3),
                                 texture2d<float, access::read> stage1 TAPELOOM_TEXTURE(0),
                                 texture2d<float, access::read> source TAPELOOM_TEXTURE(2),
                                 uint2 gid TAPELOOM_THREAD_POSITION) {
  if (tapeloom_outside(gid, (int)u.width, (int)u.height)) return;
  output[tapeloom_at(gid, pitch)] = tapeloom_finished(u, gradeLUT, stage1, source, gid);
}
TAPELOOM_FUNCTION(tapeloom_finish_rgba)

// Pass-through copies move whole pixels as bits, whatever they hold.
kernel void tapeloom_host_copy128(TAPELOOM_FRAME_IN(uint4) input TAPELOOM_BUFFER(0),
                                  TAPELOOM_FRAME_OUT(uint4) output TAPELOOM_BUFFER(1),
                                  constant TapeloomCopyExtent& e TAPELOOM_BYTES(2),
                                  uint2 gid TAPELOOM_THREAD_POSITION) {
  if (tapeloom_outside(gid, e.width, e.height)) return;
  output[tapeloom_at(gid, e.output_pitch)] = input[tapeloom_at(gid, e.input_pitch)];
}
TAPELOOM_FUNCTION(tapeloom_host_copy128)

kernel void tapeloom_host_copy64(TAPELOOM_FRAME_IN(uint2) input TAPELOOM_BUFFER(0),
                                 TAPELOOM_FRAME_OUT(uint2) output TAPELOOM_BUFFER(1),
                                 constant TapeloomCopyExtent& e TAPELOOM_BYTES(2),
                                 uint2 gid TAPELOOM_THREAD_POSITION) {
  if (tapeloom_outside(gid, e.width, e.height)) return;
  output[tapeloom_at(gid, e.output_pitch)] = input[tapeloom_at(gid, e.input_pitch)];
}
TAPELOOM_FUNCTION(tapeloom_host_copy64)
