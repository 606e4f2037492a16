/*
 * Renders one frame on a GPU backend from host memory. It packs the input into a buffer of RGBA
 * floats and builds the uniforms. TapeloomGPURender then fills a second buffer of the same size,
 * and that buffer is stored into the output world in the context's pixel format. Each stage adds
 * its time to the performance record. A return of 1 means the output was written. A return of 2 or
 * 0 leaves the output untouched.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "FrameDriver.h"
#include "PixelFormats.h"
#include "TapeloomGPUBackends.h"
#include "TapeloomUniforms.h"

namespace {

// Each pixel needs 4 * sizeof(float) bytes. A count whose byte size can't fit size_t throws
// bad_alloc instead of wrapping round to a short buffer.
std::unique_ptr<float[]> AllocatePackedRGBA(uint64_t pixels) {
  if (pixels > std::numeric_limits<size_t>::max() / (4 * sizeof(float))) throw std::bad_alloc();
  return std::unique_ptr<float[]>(new float[static_cast<size_t>(pixels) * 4]);
}

}  // namespace

// Labels the framework the backend reports having used, which may differ from the one asked for.
const char* StagedBackendLabel(int framework) {
  switch (framework) {
    case kGPUFrameworkCUDA:
      return "CUDA-Staged";
    case kGPUFrameworkOpenCL:
      return "OpenCL-Staged";
    case kGPUFrameworkMetal:
      return "Metal-Staged";
    case kGPUFrameworkDirectX:
      return "DirectX-Staged";
    default:
      return "Unknown-GPU";
  }
}

int RenderWithGPUBackend(RenderContext* ctx, int framework, TapeloomPerformanceRecord* perf) {
  if (TapeloomGPUBackendIsAvailable(framework) == 0) {
    // An unavailable Metal is not a fallback: its absence is the normal case.
    return (framework == kGPUFrameworkCUDA || framework == kGPUFrameworkOpenCL ||
            framework == kGPUFrameworkDirectX)
               ? 2
               : 0;
  }
  const int width = ctx->width_px;
  const int height = ctx->height_px;
  // An empty frame returns 0 before anything is allocated or timed.
  if (width <= 0 || height <= 0) return 0;

  double t0 = TapeloomPerformanceNowMs();
  // Widening before the multiply keeps, say, 50000 x 50000 = 2.5e9 from overflowing int.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  std::unique_ptr<float[]> src = AllocatePackedRGBA(pixels);
  // The pitch is width, so rows have no gap: pixel (x, y) sits at (y * width + x) * 4.
  PackSourceRGBA(ctx, src.get(), width);
  std::unique_ptr<float[]> dst = AllocatePackedRGBA(pixels);
  // Upload time covers both allocations and the packing.
  perf->upload += TapeloomPerformanceNowMs() - t0;

  TapeloomUniforms uniforms;
  BuildUniforms(ctx, &uniforms);

  TapeloomGPUStats stats;
  std::memset(&stats, 0, sizeof stats);
  t0 = TapeloomPerformanceNowMs();
  const int rendered =
      TapeloomGPURender(framework, &uniforms, src.get(), width, height, dst.get(), &stats);
  const double call_ms = TapeloomPerformanceNowMs() - t0;
  // A failed render returns 2 with only the upload time recorded.
  if (rendered == 0) return 2;

  perf->backend = StagedBackendLabel(stats.usedFramework);
  perf->encode += stats.encodeMs;
  perf->decode += stats.decodeMs;
  perf->finish += stats.finishMs;
  perf->gpu += stats.gpuMs > 0.0 ? stats.gpuMs : call_ms;

  t0 = TapeloomPerformanceNowMs();
  const uint32_t fmt = CanonicalPixelFormat(ctx->pixel_format);
  const int bpp = BytesPerPixel(fmt);
  const float* q = dst.get();
  for (int y = 0; y < height; ++y) {
    // Each output row starts at its own rowbytes offset, while q walks dst without a break because
    // dst rows are unpadded.
    uint8_t* out = WorldPixel(ctx->output, 0, y, bpp);
    for (int x = 0; x < width; ++x, q += 4, out += bpp) {
      StorePixel(fmt, out, VHSPixel{q[0], q[1], q[2], q[3]});
    }
  }
  perf->download += TapeloomPerformanceNowMs() - t0;
  return 1;
}
