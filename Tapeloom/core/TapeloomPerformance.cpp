/*
 * Decides once, during static initialisation, whether performance logging is on, from whether
 * TAPELOOM_PERF_LOG exists. When it is on, each record is written as one log line, with a question
 * mark for a null host or backend name.
 */
#include "TapeloomPerformance.h"

#include <cstdlib>

#include "TapeloomLog.h"

namespace {

// Fixed while the module loads; later changes to the environment have no effect.
bool InitPerformanceLogFlag() { return std::getenv("TAPELOOM_PERF_LOG") != nullptr; }

const bool g_performanceLogEnabled = InitPerformanceLogFlag();

}  // namespace

bool TapeloomPerformanceLogEnabled() { return g_performanceLogEnabled; }

void TapeloomPerformanceReport(const TapeloomPerformanceRecord* r) {
  // A null record writes nothing, even with logging on.
  if (r == nullptr || !g_performanceLogEnabled) return;
  TapeloomLogWrite(
      "perf host=%s backend=%s %dx%d fmt=%d ok=%d t=%.3fs total=%.2fms setup=%.2f "
      "upload=%.2f encode=%.2f decode=%.2f finish=%.2f gpu=%.2f download=%.2f",
      r->host != nullptr ? r->host : "?", r->backend != nullptr ? r->backend : "?", r->width,
      r->height, r->fmt, r->ok, static_cast<double>(r->t), r->total, r->setup, r->upload,
      r->encode, r->decode, r->finish, r->gpu, r->download);
}
