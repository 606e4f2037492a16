// The OpenCL entry points the renderer on a host's OpenCL memory calls, bound once per
// process from the system's runtime at run time. The renderer calls OpenCL only through
// this table; the table is the one place a test reaches to make a call fail.
#pragma once

#include <functional>
#include <string>

#include "TapeloomOpenCL.h"

// The slots in table order.
#define TAPELOOM_OPENCL_API_SLOTS(X) \
  X(clCreateProgramWithSource)       \
  X(clBuildProgram)                  \
  X(clGetProgramBuildInfo)           \
  X(clCreateKernel)                  \
  X(clSetKernelArg)                  \
  X(clEnqueueWriteBuffer)            \
  X(clEnqueueNDRangeKernel)          \
  X(clEnqueueBarrierWithWaitList)    \
  X(clFinish)                        \
  X(clReleaseKernel)                 \
  X(clReleaseProgram)                \
  X(clReleaseEvent)

struct OpenCLAPI {
#define TAPELOOM_OPENCL_API_FIELD(name) decltype(&::name) name = nullptr;
  TAPELOOM_OPENCL_API_SLOTS(TAPELOOM_OPENCL_API_FIELD)
#undef TAPELOOM_OPENCL_API_FIELD
  bool loaded = false;  // every slot was found
};

// The process's table: bound on the first call (the runtime opened by its system name,
// never from a path that outside input controls), the same table afterwards. It exists
// even when the runtime is missing, then with `loaded` false. Never freed; the runtime
// is never unloaded.
OpenCLAPI* GetAPI();

// Fills an empty table through `lookup`, slot by slot in the binding order (0 to 7, then
// 11, then 8 to 10); the first name not found stops the lookup. Sets `loaded` when all
// were found.
void BindOpenCLAPI(OpenCLAPI* table, const std::function<void*(const char* name)>& lookup);

// The longest build log a renderer reports.
constexpr size_t kOpenCLBuildLogLimit = 8191;

// The program's build log for the device, cut to kOpenCLBuildLogLimit characters; empty
// when it can't be read. The size is asked first, so a long log is never lost.
std::string ReadOpenCLBuildLog(const OpenCLAPI& api, cl_program program, cl_device_id device);
