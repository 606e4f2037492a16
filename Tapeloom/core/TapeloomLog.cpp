#include "TapeloomLog.h"

#include <cstdarg>
#include <cstdio>

// The one include point of the system log: the platform's unified log in a real build,
// this machine's stand-in where the build selects it (TAPELOOM_OSLOG_STAND_IN).
#if defined(TAPELOOM_OSLOG_STAND_IN)
#include "OSLog.h"
#else
#include <os/log.h>
#endif

void TapeloomLogWrite(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Marked public: the log would show a string argument without the mark redacted.
  if (os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_ERROR)) {
    os_log_error(OS_LOG_DEFAULT, "Tapeloom: %{public}s", buffer);
  }
}
