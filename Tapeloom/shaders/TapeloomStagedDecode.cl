// The staged backend's own decode entry, built after the main text in the backend's
// program. The backend owns its context and chooses its work groups, so this entry may
// fix them: the first work item of each row of a group evaluates the row terms and
// leaves them in local memory for the whole row. Hosts that let the runtime choose the
// groups dispatch tapeloom_cl_decode instead; both give the same pixels.
//
// Every work item, those beyond the frame included (they decode the frame's nearest pixel
// and store nothing), runs the same tap loop after the barrier, so that a runtime on a
// processor may run the work items of a group side by side through it.

// The side of the square work groups the staged backend dispatches (its kWorkGroupSide).
#define TAPELOOM_CL_GROUP_SIDE 16

__attribute__((reqd_work_group_size(TAPELOOM_CL_GROUP_SIDE, TAPELOOM_CL_GROUP_SIDE, 1)))
__kernel void tapeloom_cl_decode_rows(__global const float* stage0, __global float4* stage1,
                                      __constant TapeloomUniformsCL* u, int width, int height) {
  __local VHSDecodeRow rows[TAPELOOM_CL_GROUP_SIDE];
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  const int row_slot = (int)get_local_id(1);
  const float uu = ((float)vhs_cl_inside_index(x, width) + 0.5f) * u->inv_width;
  const float vv = ((float)vhs_cl_inside_index(y, height) + 0.5f) * u->inv_height;
  if (get_local_id(0) == 0) rows[row_slot] = vhs_decode_row(u, vv);
  barrier(CLK_LOCAL_MEM_FENCE);
  VHSDecodeRow row = rows[row_slot];
  const float4 p = vhs_cl_decode_pixel_row(stage0, u, width, height, uu, vv, &row, 1);
  if (x < width && y < height) stage1[(size_t)y * (size_t)width + (size_t)x] = p;
}
