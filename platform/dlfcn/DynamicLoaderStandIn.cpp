#include "DynamicLoaderStandIn.h"

#include <cstring>
#include <mutex>

#include "DynamicLoaderStandInControl.h"

#undef dlopen  // the system's loader from here on

namespace dlfcn_standin {
namespace {

struct Framework {
  const char* path;
  const char* library;
};

// The system frameworks the flavour opens by path, and this machine's libraries for them.
constexpr Framework kFrameworks[] = {
    {"/System/Library/Frameworks/OpenCL.framework/OpenCL", "libOpenCL.so.1"},
};

std::mutex g_opensMutex;
std::vector<FrameworkOpen> g_opens;

}  // namespace

void* Open(const char* file, int mode) {
  if (file != nullptr) {
    for (const Framework& framework : kFrameworks) {
      if (std::strcmp(file, framework.path) != 0) continue;
      {
        std::lock_guard<std::mutex> lock(g_opensMutex);
        g_opens.push_back({file, mode});
      }
      return dlopen(framework.library, mode);
    }
  }
  return dlopen(file, mode);
}

std::vector<FrameworkOpen> FrameworkOpens() {
  std::lock_guard<std::mutex> lock(g_opensMutex);
  return g_opens;
}

}  // namespace dlfcn_standin
