// The shared millisecond clock and the per-frame performance record and report.
#pragma once

#include <cstdint>

struct TapeloomPerformanceRecord {
  const char* host;
  const char* backend;
  int32_t width;
  int32_t height;
  int32_t fmt;
  int32_t ok;
  float t;
  double total;
  double setup;
  double upload;
  double encode;
  double decode;
  double finish;
  double gpu;
  double download;
};

// A steady clock in milliseconds; only differences of two readings mean anything.
double TapeloomPerformanceNowMs();

#ifndef TAPELOOM_TARGET_WINDOWS
// Writes the record's performance line when TAPELOOM_PERF_LOG was set at load.
void TapeloomPerformanceReport(const TapeloomPerformanceRecord* record);

// Whether TAPELOOM_PERF_LOG was set when the plug-in was loaded.
bool TapeloomPerformanceLogEnabled();
#endif
