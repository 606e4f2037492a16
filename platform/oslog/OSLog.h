// Stand-in for the macOS unified log: error-level entries go to this machine's syslog,
// or to a sink that a host (the test host) installs. Never part of a real build.
#pragma once

#if defined(__GNUC__)
#define TAPELOOM_STANDIN_EXPORT __attribute__((visibility("default")))
#else
#define TAPELOOM_STANDIN_EXPORT
#endif

typedef void (*TapeloomLogSink)(const char* line, void* user);

// Whether the default log records error-level entries (always, here).
bool OSLogErrorEnabled();

// Writes one error-level entry: the prefix followed by the public text.
void OSLogWriteErrorPublic(const char* prefix, const char* text);

// Redirects every entry to sink (null restores syslog). Exported from the plug-in
// library so the test host can receive its log lines.
extern "C" TAPELOOM_STANDIN_EXPORT void TapeloomStandInSetLogSink(TapeloomLogSink sink,
                                                                   void* user);
