// How the plug-in marks the functions the hosts look up by name (EffectMain, the editing
// host's GPU filter entry); the export list keeps every other symbol hidden.
#pragma once

#if defined(__GNUC__)
#define TAPELOOM_ENTRY_EXPORT __attribute__((visibility("default")))
#else
#define TAPELOOM_ENTRY_EXPORT
#endif
