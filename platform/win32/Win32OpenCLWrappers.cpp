// The entry points of the stand-in's "OpenCL.dll": thin wrappers around this machine's
// runtime that count their calls, refuse the calls the knobs pick, hand out a crafted build
// log, and count the memory objects and events they pass on.
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include "Win32OpenCLEntryPoints.h"
#include "Win32StandInState.h"

namespace win32_standin {
namespace {

enum Effect { kNone, kMakesBuffer, kReleasesBuffer, kMakesEvent, kReleasesEvent };

enum Index {
#define TAPELOOM_X(name, effect) k_##name,
  TAPELOOM_WIN32_OPENCL_ENTRY_POINTS(TAPELOOM_X)
#undef TAPELOOM_X
};

// The build log as the runtime reports it: the size asked first, a buffer too small
// refused without a byte written.
cl_int ReportLog(const std::string& log, size_t size, void* value, size_t* size_ret) {
  const size_t needed = log.size() + 1;
  if (value != nullptr) {
    if (size < needed) return CL_INVALID_VALUE;
    std::memcpy(value, log.c_str(), needed);
  }
  if (size_ret != nullptr) *size_ret = needed;
  return CL_SUCCESS;
}

template <int kIndex, Effect kEffect, typename Fn>
struct Wrapper;

template <int kIndex, Effect kEffect, typename R, typename... A>
struct Wrapper<kIndex, kEffect, R (*)(A...)> {
  static const char* name;

  static R CL_API_CALL Call(A... args) {
    cl_int code = CL_SUCCESS;
    if (OpenCLCallRefused(kIndex, name, &code)) return Refuse(code, args...);
    if constexpr (kIndex == k_clGetProgramBuildInfo) {
      std::string log;
      if (std::get<2>(std::tie(args...)) == CL_PROGRAM_BUILD_LOG && CraftedBuildLog(&log)) {
        return ReportLog(log, std::get<3>(std::tie(args...)), std::get<4>(std::tie(args...)),
                         std::get<5>(std::tie(args...)));
      }
    }
    const auto real = reinterpret_cast<R (*)(A...)>(RuntimeSymbol(name));
    if (real == nullptr) return Refuse(CL_OUT_OF_RESOURCES, args...);
    const R result = real(args...);
    Count(result, args...);
    return result;
  }

  // A refused call: the code itself, or a null object with the code in its error argument.
  static R Refuse(cl_int code, A... args) {
    if constexpr (std::is_same_v<R, cl_int>) {
      return code;
    } else {
      cl_int* error = std::get<sizeof...(A) - 1>(std::tie(args...));
      if (error != nullptr) *error = code;
      return nullptr;
    }
  }

  static void Count(R result, A... args) {
    if constexpr (kEffect == kMakesBuffer) {
      if (result != nullptr) ++g_liveOpenCLBuffers;
    } else if constexpr (kEffect == kReleasesBuffer) {
      if (result == CL_SUCCESS) --g_liveOpenCLBuffers;
    } else if constexpr (kEffect == kReleasesEvent) {
      if (result == CL_SUCCESS) --g_liveOpenCLEvents;
    } else if constexpr (kEffect == kMakesEvent) {
      cl_event* event = std::get<sizeof...(A) - 1>(std::tie(args...));
      if (result == CL_SUCCESS && event != nullptr && *event != nullptr) ++g_liveOpenCLEvents;
    }
  }
};

#define TAPELOOM_X(name_, effect)                                                          \
  template <>                                                                              \
  const char* Wrapper<k_##name_, effect, decltype(&::name_)>::name = #name_;
TAPELOOM_WIN32_OPENCL_ENTRY_POINTS(TAPELOOM_X)
#undef TAPELOOM_X

}  // namespace

FARPROC OpenCLWrapper(const char* name) {
  // Through the generic function type, which converts to and from every other.
  using Generic = void (*)();
#define TAPELOOM_X(name_, effect)                                                      \
  if (std::strcmp(name, #name_) == 0) {                                                \
    return reinterpret_cast<FARPROC>(                                                  \
        reinterpret_cast<Generic>(&Wrapper<k_##name_, effect, decltype(&::name_)>::Call)); \
  }
  TAPELOOM_WIN32_OPENCL_ENTRY_POINTS(TAPELOOM_X)
#undef TAPELOOM_X
  return nullptr;
}

}  // namespace win32_standin
