// The plug-in's library entry point. The loader calls it with its lock held: at process
// exit the other threads are already gone and other libraries may already be unloaded,
// so the process's objects are left to the system; only a real unload releases them.
#include "WindowsDllMain.h"

#include <atomic>

#include "DX12StagingBackend.h"

namespace {

std::atomic<int> g_detachSeen{static_cast<int>(TapeloomDetach::kNone)};

}  // namespace

TapeloomDetach TapeloomDetachSeen() { return static_cast<TapeloomDetach>(g_detachSeen.load()); }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  if (reserved != nullptr) {
    g_detachSeen.store(static_cast<int>(TapeloomDetach::kProcessExit));
    return TRUE;
  }
  g_detachSeen.store(static_cast<int>(TapeloomDetach::kUnload));
  DestroyDX12StagingRenderer();
  return TRUE;
}

#if defined(TAPELOOM_WIN32_STANDIN)
namespace {

// This machine's loader never calls the entry point. The library's own teardown (an
// unload, or the end of a process, which here holds no loader lock) takes the place of an
// unload's detach, unless a detach was already delivered: the loader delivers one.
struct DetachAtTeardown {
  DetachAtTeardown() = default;
  DetachAtTeardown(const DetachAtTeardown&) = delete;
  DetachAtTeardown& operator=(const DetachAtTeardown&) = delete;
  ~DetachAtTeardown() {
    if (TapeloomDetachSeen() == TapeloomDetach::kNone) DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  }
} g_detachAtTeardown;

}  // namespace
#endif
