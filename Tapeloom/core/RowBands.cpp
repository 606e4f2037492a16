/*
 * Splits a frame's rows into up to eight contiguous bands and runs a row function over them in
 * parallel. Every band except the last gets its own thread, the last runs on the calling thread,
 * and then all threads are joined. RowBandEnds gives each band's exclusive end row, and the last
 * end is always rows.
 */
#include "RowBands.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kMinRowsToSplit = 96;
constexpr unsigned kMaxBands = 8;
constexpr unsigned kBandsWhenUnknown = 4;

std::thread StartStdThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

std::vector<int> RowBandEnds(int rows, unsigned hardware_threads) {
  // Fewer than 96 rows, or exactly one hardware thread, gives a single band.
  if (rows < kMinRowsToSplit || hardware_threads == 1) return {rows};
  // An unknown thread count (0) gives 4 bands.
  const unsigned n = hardware_threads == 0 ? kBandsWhenUnknown
                                           : std::min(hardware_threads, kMaxBands);
  std::vector<int> ends;
  ends.reserve(n);
  for (unsigned k = 1; k <= n; ++k) {
    // For example, 100 rows over 4 bands gives ends 25, 50, 75 and 100. The 64-bit product keeps
    // rows * k from overflowing.
    ends.push_back(static_cast<int>(static_cast<uint64_t>(rows) * k / n));
  }
  return ends;
}

void RenderRowsParallelWith(const RenderContext* ctx, TapeloomRowFunction fn,
                            unsigned hardware_threads, const BandThreadStarter& start) {
  const int rows = ctx->height_px;
  const std::vector<int> ends = RowBandEnds(rows, hardware_threads);
  if (ends.size() == 1) {
    fn(ctx, 0, rows);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(ends.size() - 1);
  auto join_all = [&threads] {
    for (std::thread& t : threads) t.join();
  };
  int begin = 0;
  try {
    for (size_t k = 0; k + 1 < ends.size(); ++k) {
      const int first = begin;
      const int end = ends[k];
      threads.push_back(start([ctx, fn, first, end] { fn(ctx, first, end); }));
      begin = end;
    }
  } catch (...) {
    join_all();
    throw;
  }
  // The calling thread takes the last band while the others run.
  fn(ctx, begin, ends.back());
  join_all();
}

void RenderRowsParallel(const RenderContext* ctx, TapeloomRowFunction fn) {
  RenderRowsParallelWith(ctx, fn, std::thread::hardware_concurrency(), StartStdThread);
}
