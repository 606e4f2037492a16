// The three pixel passes as OpenCL kernels: one work item per pixel (x, y). A host may
// round the global size up to its work-group size: work items beyond the frame compute
// the nearest pixel of the frame and store nothing; none returns early, since every work
// item of a group must reach the decode's barrier. The pixel arithmetic is that of the
// shared headers above.
//
// A pixel's position is (x + 0.5) times the reciprocal of the frame size, exactly as the
// processor passes compute it. A quotient can differ from that product in the last bit,
// and the colour carrier's phase (hundreds of thousands of radians over a frame) turns
// one bit of position into a visible change of colour.

__kernel void tapeloom_cl_encode(__global const float4* src, __global float* stage0,
                                 __constant TapeloomUniformsCL* u, int width, int height,
                                 int src_pitch) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  const float uu = ((float)vhs_cl_inside_index(x, width) + 0.5f) * u->inv_width;
  const float vv = ((float)vhs_cl_inside_index(y, height) + 0.5f) * u->inv_height;
  const float s = vhs_encode_pixel(src, u, width, height, src_pitch, uu, vv);
  if (x < width && y < height) stage0[(size_t)y * (size_t)width + (size_t)x] = s;
}

// Any work-group size the host or the runtime chooses. Where the program shares the
// decode's row terms and tap weights (see TAPELOOM_CL_DECODE_ROW_SHARED), the work items
// of a group evaluate the weights between them, and the first work item of each row
// evaluates the row terms; both go to local memory for the rest of the group. Rows of a
// group beyond the slots evaluate their own terms.
#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
#define TAPELOOM_CL_ROW_SLOTS 16
#endif
__kernel void tapeloom_cl_decode(__global const float* stage0, __global float4* stage1,
                                 __constant TapeloomUniformsCL* u, int width, int height) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  const float uu = ((float)vhs_cl_inside_index(x, width) + 0.5f) * u->inv_width;
  const float vv = ((float)vhs_cl_inside_index(y, height) + 0.5f) * u->inv_height;
#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
  __local VHSDecodeRow rows[TAPELOOM_CL_ROW_SLOTS];
  __local float w_y[TAPELOOM_CL_DECODE_WEIGHTS];
  __local float w_uv[TAPELOOM_CL_DECODE_WEIGHTS];
  const int items = (int)(get_local_size(0) * get_local_size(1));
  const float time_step = vhs_decode_time_step(u);
  for (int i = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));
       i < TAPELOOM_CL_DECODE_WEIGHTS; i += items) {
    const float history_offset = vhs_decode_history_offset(time_step, i);
    w_y[i] = vhs_decode_weight_y(u, history_offset);
    w_uv[i] = vhs_decode_weight_uv(u, history_offset);
  }
  const int slot = (int)get_local_id(1);
  const int leader = get_local_id(0) == 0;
  const int shared = slot < TAPELOOM_CL_ROW_SLOTS;
  VHSDecodeRow row;
  if (leader || !shared) row = vhs_decode_row(u, vv);
  if (leader && shared) rows[slot] = row;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (!leader && shared) row = rows[slot];
  const float4 p =
      vhs_cl_decode_pixel_row(stage0, u, width, height, uu, vv, &row, 1, w_y, w_uv);
#else
  const float4 p = vhs_decode_pixel(stage0, u, width, height, uu, vv);
#endif
  if (x < width && y < height) stage1[(size_t)y * (size_t)width + (size_t)x] = p;
}

__kernel void tapeloom_cl_finish(__global const float4* stage1, __global float4* dst,
                                 __constant TapeloomUniformsCL* u, int width, int height,
                                 int dst_pitch, __global const float* gradeLUT,
                                 __global const float4* src, int src_pitch) {
  const int gx = (int)get_global_id(0);
  const int gy = (int)get_global_id(1);
  const int x = vhs_cl_inside_index(gx, width);
  const int y = vhs_cl_inside_index(gy, height);
  float4 p;
  if (u->all_effects <= 0.001f) {
    // Pass-through: the source as it is, stage 1 unread.
    p = src[(size_t)y * (size_t)src_pitch + (size_t)x];
#if TAPELOOM_GPU_HOST_BGRA
    p = p.zyxw;
#endif
  } else if (u->tape_style == 2 && u->input_raw_signal == 0 && u->output_raw_signal == 0) {
    const VHSCinePixel c =
        vhs_cinematic_pixel(src, u, width, height, src_pitch, gradeLUT, (float)x, (float)y);
    p = (float4)(c.r, c.g, c.b, c.a);
  } else {
    const float uu = ((float)x + 0.5f) * u->inv_width;
    const float vv = ((float)y + 0.5f) * u->inv_height;
    p = vhs_finish_pixel(stage1, u, width, height, uu, vv);
  }
  if (u->all_effects > 0.001f && u->output_raw_signal == 0 && vhs_grade_enabled(u->grade_style) &&
      u->grade_amount > 0.0f) {
    const VHSGradeRGB g = vhs_grade_apply(vhs_grade_rgb(p.x, p.y, p.z), gradeLUT, u->grade_style,
                                          u->grade_amount, u->grade_red_gain, u->grade_green_gain,
                                          u->grade_blue_gain, u->grade_saturation,
                                          u->grade_contrast);
    p.x = g.r;
    p.y = g.g;
    p.z = g.b;
  }
#if TAPELOOM_GPU_HOST_BGRA
  p = p.zyxw;
#endif
  if (gx < width && gy < height) dst[(size_t)y * (size_t)dst_pitch + (size_t)x] = p;
}
