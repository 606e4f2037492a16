// Host GPU frames to packed RGBA float images and back. A host pixel is blue, green,
// red, alpha: four 32-bit floats (16 bytes) or, when isHalf is non-zero, four 16-bit
// half floats (8 bytes); pixel (x, y) starts at byte y * rowBytes + x * 16 (or * 8),
// computed in 64 bits. The packed image holds red, green, blue, alpha at y * width + x.
// Halves widen exactly and are stored rounded to nearest even, so a half frame loaded
// and stored again comes back unchanged.

__kernel void tapeloom_pr_load(__global const uchar* input, __global float4* rgba, int width,
                               int height, int rowBytes, int isHalf) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const ulong offset = (ulong)y * (ulong)rowBytes + (ulong)x * (isHalf ? 8UL : 16UL);
  float4 bgra;
  if (isHalf) {
    bgra = vload_half4(0, (__global const half*)(input + offset));
  } else {
    bgra = vload4(0, (__global const float*)(input + offset));
  }
  rgba[(size_t)y * (size_t)width + (size_t)x] = bgra.zyxw;
}

__kernel void tapeloom_pr_store(__global const float4* rgba, __global uchar* output, int width,
                                int height, int rowBytes, int isHalf) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const ulong offset = (ulong)y * (ulong)rowBytes + (ulong)x * (isHalf ? 8UL : 16UL);
  const float4 bgra = rgba[(size_t)y * (size_t)width + (size_t)x].zyxw;
  if (isHalf) {
    vstore_half4_rte(bgra, 0, (__global half*)(output + offset));
  } else {
    vstore4(bgra, 0, (__global float*)(output + offset));
  }
}
