#include "TapeloomLog.h"

#include <cstdarg>
#include <cstdio>

#include "OSLog.h"

void TapeloomLogWrite(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (OSLogErrorEnabled()) OSLogWriteErrorPublic("Tapeloom: ", buffer);
}
