// The OpenCL renderer's binding to the system's runtime and its program build, as this
// flavour does them: the system framework opened by its full path, the main text and the
// adapters built with relaxed maths, a failed build's log on standard error.
#include <cstdio>
#include <mutex>

#include "TapeloomOpenCLSource.h"
#include "TapeloomPremiereOpenCL.h"

// The one include point of the dynamic loader: the system's in a real build; where the build
// links the loader stand-in (TAPELOOM_DLFCN_STAND_IN), the stand-in, which opens this
// machine's runtime in the place of the system framework.
#if defined(TAPELOOM_DLFCN_STAND_IN)
#include "DynamicLoaderStandIn.h"
#else
#include <dlfcn.h>
#endif

namespace {

// The system's own framework, by its full path: no search that outside input could steer.
constexpr char kOpenCLRuntime[] = "/System/Library/Frameworks/OpenCL.framework/OpenCL";

std::once_flag apiOnce;
OpenCLAPI* apiInstance = nullptr;  // set once under apiOnce, never freed

}  // namespace

OpenCLAPI* GetAPI() {
  std::call_once(apiOnce, [] {
    auto* table = new OpenCLAPI();
    void* runtime = dlopen(kOpenCLRuntime, RTLD_NOW | RTLD_LOCAL);
    if (runtime != nullptr) {
      BindOpenCLAPI(table, [runtime](const char* name) { return dlsym(runtime, name); });
    }
    apiInstance = table;
  });
  return apiInstance;
}

bool OpenCLRenderer::BuildProgram() {
  const char* texts[] = {kTapeloomOpenCLSource, kTapeloomPrOpenCLSource};
  cl_int err = CL_SUCCESS;
  program_ = api_->clCreateProgramWithSource(static_cast<cl_context>(device_.context), 2, texts,
                                             nullptr, &err);
  if (err != CL_SUCCESS || program_ == nullptr) return false;
  cl_device_id device = static_cast<cl_device_id>(device_.device);
  if (api_->clBuildProgram(program_, 1, &device, "-cl-fast-relaxed-math", nullptr, nullptr) ==
      CL_SUCCESS) {
    return true;
  }
  // Every failed build reports its log, with no budget: it is what tells why.
  std::fprintf(stderr, "Tapeloom OpenCL: %s\n", ReadOpenCLBuildLog(*api_, program_, device).c_str());
  return false;
}
