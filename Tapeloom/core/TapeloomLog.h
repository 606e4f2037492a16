// The diagnostic log of the macOS build: one error-level line per event in the
// system log, behind the product prefix. The Windows build has no log writer.
#pragma once

#ifndef TAPELOOM_TARGET_WINDOWS

#include <atomic>
#include <cstdint>

#if defined(__GNUC__)
#define TAPELOOM_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define TAPELOOM_PRINTF_FORMAT(f, a)
#endif

// Formats into 512 bytes (cut at 511 characters) and writes "Tapeloom: <text>".
void TapeloomLogWrite(const char* format, ...) TAPELOOM_PRINTF_FORMAT(1, 2);

// Takes one line from a site's budget; true when the line may be written.
inline bool TapeloomLogBudgetTake(std::atomic<int32_t>* budget) {
  if (budget->load(std::memory_order_relaxed) <= 0) return false;
  return budget->fetch_sub(1, std::memory_order_relaxed) - 1 >= 0;
}

// A budgeted log site: each expansion owns its counter, so one site writes at most
// 16 lines in the life of the process and never silences another site.
#define TAPELOOM_LOG_SITE(...)                                             \
  do {                                                                     \
    static std::atomic<int32_t> tapeloom_log_budget{16};                   \
    if (TapeloomLogBudgetTake(&tapeloom_log_budget)) TapeloomLogWrite(__VA_ARGS__); \
  } while (0)

#endif
