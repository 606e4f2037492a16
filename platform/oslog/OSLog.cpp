#include "OSLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_sinkMutex;
TapeloomLogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

}  // namespace

bool OSLogErrorEnabled() { return true; }

void OSLogWriteErrorPublic(const char* prefix, const char* text) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink != nullptr) {
    char line[600];
    std::snprintf(line, sizeof line, "%s%s", prefix, text);
    g_sink(line, g_sinkUser);
    return;
  }
  syslog(LOG_ERR, "%s%s", prefix, text);
}

extern "C" void TapeloomStandInSetLogSink(TapeloomLogSink sink, void* user) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = sink;
  g_sinkUser = user;
}
