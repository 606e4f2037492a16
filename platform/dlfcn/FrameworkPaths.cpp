// The macOS system frameworks the plug-in opens by path, mapped to this machine's
// libraries: the build routes the dlopen calls of the macOS flavour here (--wrap=dlopen),
// a framework's path opens this machine's library in its place, and every other name is
// passed on unchanged.
#include "FrameworkPaths.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace {

struct Framework {
  const char* path;
  const char* library;
};

constexpr Framework kFrameworks[] = {
    {"/System/Library/Frameworks/OpenCL.framework/OpenCL", "libOpenCL.so.1"},
};

std::mutex g_opensMutex;
std::vector<frameworks_standin::FrameworkOpen> g_opens;

}  // namespace

// The linker's names for the routed call and for the loader's own.
extern "C" void* __real_dlopen(const char* file, int mode);
extern "C" void* __wrap_dlopen(const char* file, int mode);

extern "C" void* __wrap_dlopen(const char* file, int mode) {
  if (file != nullptr) {
    for (const Framework& framework : kFrameworks) {
      if (std::strcmp(file, framework.path) != 0) continue;
      {
        std::lock_guard<std::mutex> lock(g_opensMutex);
        g_opens.push_back({file, mode});
      }
      return __real_dlopen(framework.library, mode);
    }
  }
  return __real_dlopen(file, mode);
}

std::vector<frameworks_standin::FrameworkOpen> frameworks_standin::FrameworkOpens() {
  std::lock_guard<std::mutex> lock(g_opensMutex);
  return g_opens;
}
