// Stand-in for the macOS unified log: our own declarations of the few names the log writer
// calls (Tapeloom/core/TapeloomLog.cpp, its one include point), spelled as the platform
// spells them. Entries go to this machine's syslog, or to a sink that a host (the test host)
// installs. Never part of a real build.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define TAPELOOM_STANDIN_EXPORT __attribute__((visibility("default")))
#else
#define TAPELOOM_STANDIN_EXPORT
#endif

// The system's default log, the only one here.
struct TapeloomOSLog;
typedef TapeloomOSLog* os_log_t;
os_log_t TapeloomOSLogDefault();
#define OS_LOG_DEFAULT (TapeloomOSLogDefault())

typedef uint8_t os_log_type_t;
constexpr os_log_type_t OS_LOG_TYPE_ERROR = 0x10;

// Whether the log records entries of the level: the error level is on unless a host has
// turned it off.
bool os_log_type_enabled(os_log_t log, os_log_type_t type);

// Writes one error-level entry, formatted as the unified log formats it: a string argument
// shows only when its conversion is marked public (%{public}s); unmarked (%s) or marked
// private it shows as "<private>". %% is a percent sign. String arguments only, as the
// plug-in writes them.
void os_log_error(os_log_t log, const char* format, ...);

typedef void (*TapeloomLogSink)(const char* line, void* user);

// Redirects every entry to sink (null restores syslog). Exported from the plug-in
// library so the test host can receive its log lines.
extern "C" TAPELOOM_STANDIN_EXPORT void TapeloomStandInSetLogSink(TapeloomLogSink sink,
                                                                   void* user);

// Turns the default log's error level off or back on, as a system set to drop such
// entries would have it.
void TapeloomStandInSetLogErrorEnabled(bool enabled);
