// The staged backend's own decode entry, built after the main text in the backend's
// program. The backend owns its context and chooses its work groups, so this entry may
// fix them: the first work item of each row of a group evaluates the row terms with its
// own pixel and leaves them in local memory for the rest of the row. Hosts that let the
// runtime choose the groups dispatch tapeloom_cl_decode instead; both give the same
// pixels.

// The side of the square work groups the staged backend dispatches (its kWorkGroupSide).
#define TAPELOOM_CL_GROUP_SIDE 16

__attribute__((reqd_work_group_size(TAPELOOM_CL_GROUP_SIDE, TAPELOOM_CL_GROUP_SIDE, 1)))
__kernel void tapeloom_cl_decode_rows(__global const float* stage0, __global float4* stage1,
                                      __constant TapeloomUniformsCL* u, int width, int height) {
  __local VHSDecodeRow rows[TAPELOOM_CL_GROUP_SIDE];
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  const int row_slot = (int)get_local_id(1);
  const int leader = get_local_id(0) == 0;
  const int inside = x < width && y < height;
  const float uu = ((float)x + 0.5f) * u->inv_width;
  const float vv = ((float)y + 0.5f) * u->inv_height;
  VHSDecodeRow row;
  float4 p = (float4)(0.0f, 0.0f, 0.0f, 0.0f);
  if (leader && inside) {
    p = vhs_cl_decode_pixel_row(stage0, u, width, height, uu, vv, &row, 0);
    rows[row_slot] = row;
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (!inside) return;
  if (!leader) {
    row = rows[row_slot];
    p = vhs_cl_decode_pixel_row(stage0, u, width, height, uu, vv, &row, 1);
  }
  stage1[(size_t)y * (size_t)width + (size_t)x] = p;
}
