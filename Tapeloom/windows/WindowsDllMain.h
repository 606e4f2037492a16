// The Windows plug-in's own library entry point and what it was last told.
#pragma once

#include "TapeloomWin32.h"

// How the loader last detached the plug-in: not at all, by an unload (FreeLibrary), or
// because the process is ending.
enum class TapeloomDetach { kNone = 0, kUnload = 1, kProcessExit = 2 };

TapeloomDetach TapeloomDetachSeen();

// Called by the C runtime's entry point under the loader lock, before the runtime's own
// teardown. An unload releases what the plug-in keeps for the process; at process exit
// (reserved not null) nothing is released or waited for.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
