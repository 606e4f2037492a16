/*
 * Renders each error entry into a fixed 1024-byte line and hands it to the installed sink, or to
 * syslog when none is set. os_log_error walks the format from one percent sign to the next,
 * copying literal text and substituting only %s arguments. Formatting stops at any other
 * conversion or an unclosed brace, and what came before is still written. Sink and user pointer
 * share one mutex with TapeloomStandInSetLogSink.
 */
#include "OSLog.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

struct TapeloomOSLog {};

namespace {

TapeloomOSLog g_defaultLog;
std::atomic<bool> g_errorEnabled{true};
std::mutex g_sinkMutex;
TapeloomLogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

// Appends text to a line of `size` bytes, cutting what does not fit.
void Append(char* line, size_t size, size_t* used, const char* text, size_t length) {
  // One byte is kept for the terminator. For example, with size 1024, used 1020 and length 10,
  // room is 3, so used becomes 1023 and line[1023] is '\0'.
  const size_t room = size - 1 - *used;
  const size_t taken = length < room ? length : room;
  std::memcpy(line + *used, text, taken);
  *used += taken;
  line[*used] = '\0';
}

}  // namespace

os_log_t TapeloomOSLogDefault() { return &g_defaultLog; }

bool os_log_type_enabled(os_log_t, os_log_type_t) { return g_errorEnabled.load(); }

void os_log_error(os_log_t, const char* format, ...) {
  char line[1024] = "";
  size_t used = 0;
  va_list args;
  va_start(args, format);
  for (const char* at = format; *at != '\0';) {
    const char* percent = std::strchr(at, '%');
    if (percent == nullptr) {
      Append(line, sizeof line, &used, at, std::strlen(at));
      break;
    }
    Append(line, sizeof line, &used, at, static_cast<size_t>(percent - at));
    if (percent[1] == '%') {
      Append(line, sizeof line, &used, "%", 1);
      at = percent + 2;
      continue;
    }
    const char* conversion = percent + 1;
    bool shown = false;
    if (*conversion == '{') {
      const char* close = std::strchr(conversion, '}');
      if (close == nullptr) break;
      shown = std::strncmp(conversion, "{public}", 8) == 0;
      conversion = close + 1;
    }
    if (*conversion != 's') break;  // no other conversion is written
    const char* text = va_arg(args, const char*);
    if (!shown) {
      // Privacy is checked first, so a null unmarked argument still shows as "<private>".
      text = "<private>";
    } else if (text == nullptr) {
      text = "(null)";
    }
    Append(line, sizeof line, &used, text, std::strlen(text));
    at = conversion + 1;
  }
  va_end(args);

  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink != nullptr) {
    g_sink(line, g_sinkUser);
    return;
  }
  // Passing line through "%s" keeps percent signs in the text from being read as conversions.
  syslog(LOG_ERR, "%s", line);
}

extern "C" void TapeloomStandInSetLogSink(TapeloomLogSink sink, void* user) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = sink;
  g_sinkUser = user;
}

void TapeloomStandInSetLogErrorEnabled(bool enabled) { g_errorEnabled.store(enabled); }
