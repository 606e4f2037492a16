#include "FrameDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "BatchPasses.h"
#include "Passes.h"
#include "PixelFormats.h"
#include "RowBands.h"
#include "TapeloomGPUBackends.h"

namespace {

// Element counts are computed in 64 bits; a count whose byte size no object can have
// (more than the largest pointer difference) fails as an allocation would.
std::unique_ptr<float[]> AllocateFloats(uint64_t pixels, uint64_t floats_per_pixel) {
  const uint64_t max_floats =
      static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()) / sizeof(float);
  if (pixels > max_floats / floats_per_pixel) throw std::bad_alloc();
  return std::unique_ptr<float[]>(new float[static_cast<size_t>(pixels * floats_per_pixel)]);
}

// The backends the default order tries, in turn; only the last result names the road.
#ifdef TAPELOOM_TARGET_WINDOWS
constexpr int kDefaultBackendOrder[] = {kGPUFrameworkDirectX, kGPUFrameworkCUDA,
                                        kGPUFrameworkOpenCL};
#else
constexpr int kDefaultBackendOrder[] = {kGPUFrameworkMetal, kGPUFrameworkOpenCL};
#endif

void PassThrough(const RenderContext* ctx) {
  const uint32_t fmt = CanonicalPixelFormat(ctx->pixel_format);
  const int bpp = BytesPerPixel(fmt);
  for (int y = 0; y < ctx->height_px; ++y) {
    uint8_t* out = WorldPixel(ctx->output, 0, y, bpp);
    for (int x = 0; x < ctx->width_px; ++x, out += bpp) {
      StorePixel(fmt, out, SamplePixelFormat(ctx, x, y));
    }
  }
}

// Pixels of a row that the batch finish hands over at a time.
constexpr int kFinishChunk = 512;

template <uint32_t kFormat>
void FinishRowsOf(const RenderContext* ctx, int first_row, int end_row) {
  if (first_row >= end_row || ctx->width_px < 1) return;
  constexpr int bpp = kFormat == kPixelFormatARGB16 ? 8 : kFormat == kPixelFormatARGBFloat ? 16 : 4;
  if (!FinishIsCinematic(ctx->info) && BatchPassesFit(ctx)) {
    float rgb[kFinishChunk * 3];
    for (int y = first_row; y < end_row; ++y) {
      uint8_t* px = WorldPixel(ctx->output, 0, y, bpp);
      for (int x0 = 0; x0 < ctx->width_px; x0 += kFinishChunk) {
        const int x1 = std::min(x0 + kFinishChunk, ctx->width_px);
        FinishRowBatch(ctx, y, x0, x1, rgb);
        for (int x = x0; x < x1; ++x, px += bpp) {
          const float* p = rgb + (x - x0) * 3;
          StorePixel(kFormat, px, GradeFinished(ctx, p[0], p[1], p[2]));
        }
      }
    }
    return;
  }
  for (int y = first_row; y < end_row; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) * ctx->inv_height;
    uint8_t* px = WorldPixel(ctx->output, 0, y, bpp);
    for (int x = 0; x < ctx->width_px; ++x, px += bpp) {
      const float u = (static_cast<float>(x) + 0.5f) * ctx->inv_width;
      StorePixel(kFormat, px, FinishPixel(ctx, u, v));
    }
  }
}

}  // namespace

TapeloomRowFunction FinishRowsFor(uint32_t pixel_format) {
  switch (CanonicalPixelFormat(pixel_format)) {
    case kPixelFormatARGBFloat:
      return FinishRowsFloat;
    case kPixelFormatARGB16:
      return FinishRows16;
    case kPixelFormatBGRA8:
      return FinishRowsBGRA8;
    default:
      return FinishRows8;
  }
}

namespace {

// Runs a pass and adds its elapsed time to one stage of the record.
void TimedPass(const RenderContext* ctx, TapeloomRowFunction fn, double* stage) {
  const double t0 = TapeloomPerformanceNowMs();
  RenderRowsParallel(ctx, fn);
  *stage += TapeloomPerformanceNowMs() - t0;
}

// The scratch pointers are the context's only while the processor road runs.
struct ScratchImages {
  RenderContext* ctx;
  std::unique_ptr<float[]> stage0;
  std::unique_ptr<float[]> stage1;
  std::unique_ptr<float[]> source;
  ~ScratchImages() {
    ctx->stage0 = nullptr;
    ctx->stage1 = nullptr;
    ctx->source_planes = nullptr;
  }
};

// The source planes, written once before the encode reads them. The planes may have more
// rows than the output: each band of output rows packs the same share of them.
void PackSourceRows(const RenderContext* ctx, int first_row, int end_row) {
  const int64_t rows = ctx->height_px;
  const int64_t plane_rows = ctx->source_height;
  PackSourcePlanes(ctx, static_cast<int>(first_row * plane_rows / rows),
                   static_cast<int>(end_row * plane_rows / rows));
}

}  // namespace

void FinishRows8(const RenderContext* ctx, int first_row, int end_row) {
  FinishRowsOf<kPixelFormatARGB8>(ctx, first_row, end_row);
}
void FinishRows16(const RenderContext* ctx, int first_row, int end_row) {
  FinishRowsOf<kPixelFormatARGB16>(ctx, first_row, end_row);
}
void FinishRowsFloat(const RenderContext* ctx, int first_row, int end_row) {
  FinishRowsOf<kPixelFormatARGBFloat>(ctx, first_row, end_row);
}
void FinishRowsBGRA8(const RenderContext* ctx, int first_row, int end_row) {
  FinishRowsOf<kPixelFormatBGRA8>(ctx, first_row, end_row);
}

int GPUFrameworkFromText(const char* value) {
  if (value == nullptr || value[0] == '\0') return -1;
  // The standard decimal conversion: blanks skipped, a sign accepted, 0 without digits.
  // The range is checked on the long itself, before any narrowing: a number beyond int
  // (4294967296, say) would wrap onto a framework if it were cast first. Whether long is
  // 64 bits, as here, or 32, as on Windows, such a number stays outside 0..3 (beyond long
  // it saturates), so every runtime keeps the default order for it.
  const long n = std::strtol(value, nullptr, 10);
  return (n >= 0 && n <= 3) ? static_cast<int>(n) : -1;
}

#if !defined(TAPELOOM_TARGET_WINDOWS)
int RequestedGPUFramework() { return GPUFrameworkFromText(std::getenv("TAPELOOM_GPU_FRAMEWORK")); }
#endif

void RenderWithContext(RenderContext* ctx, TapeloomPerformanceRecord* perf) {
  if (IsPassThroughAmount(ctx->info.all_effects)) {
    const double t0 = TapeloomPerformanceNowMs();
    PassThrough(ctx);
    perf->backend = "Passthrough";
    perf->finish += TapeloomPerformanceNowMs() - t0;
    return;
  }

  const int requested = RequestedGPUFramework();
  int gpu_result = 0;
  if (requested < 0) {
    for (int framework : kDefaultBackendOrder) {
      gpu_result = RenderWithGPUBackend(ctx, framework, perf);
      if (gpu_result == 1) break;
    }
  } else {
    gpu_result = RenderWithGPUBackend(ctx, requested, perf);
  }
  if (gpu_result == 1) return;
  perf->backend = gpu_result == 2 ? "CPU-GPUFallback" : "CPU";

  ScratchImages scratch{ctx, nullptr, nullptr, nullptr};
  if (!FinishIsCinematic(ctx->info)) {
    const double t0 = TapeloomPerformanceNowMs();
    const uint64_t pixels = static_cast<uint64_t>(ctx->width_px > 0 ? ctx->width_px : 0) *
                            static_cast<uint64_t>(ctx->height_px > 0 ? ctx->height_px : 0);
    scratch.stage0 = AllocateFloats(pixels, 1);
    scratch.stage1 = AllocateFloats(pixels, 3);
    ctx->stage0 = scratch.stage0.get();
    ctx->stage1 = scratch.stage1.get();
    if (BatchSourcePlanesSize(ctx, &ctx->source_width, &ctx->source_height)) {
      scratch.source = AllocateFloats(
          static_cast<uint64_t>(ctx->source_width) * static_cast<uint64_t>(ctx->source_height), 3);
      ctx->source_planes = scratch.source.get();
    }
    perf->setup += TapeloomPerformanceNowMs() - t0;
    if (ctx->source_planes != nullptr) TimedPass(ctx, PackSourceRows, &perf->encode);
    TimedPass(ctx, EncodeRows, &perf->encode);
    TimedPass(ctx, DecodeRows, &perf->decode);
  }
  TimedPass(ctx, FinishRowsFor(ctx->pixel_format), &perf->finish);
}
