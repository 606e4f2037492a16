// Log lines of the macOS flavour's log seam, captured in the test process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct CapturedLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  static void Sink(const char* line, void* user) {
    auto* self = static_cast<CapturedLog*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines.emplace_back(line);
  }
};
