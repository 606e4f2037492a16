// Builds an OpenCL program on this machine's OpenCL platform (PoCL), for tests that check
// that shared pixel headers compile as OpenCL C. Header-only; link OpenCL::OpenCL.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <string>
#include <vector>

struct OpenCLBuildResult {
  bool built = false;
  std::string log;  // the build log, or why no build was attempted
};

// Builds `source` for the first available device with `options` (e.g. "-I dir").
inline OpenCLBuildResult BuildOpenCLProgram(const std::string& source, const std::string& options) {
  OpenCLBuildResult result;
  cl_uint count = 0;
  if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
    result.log = "no OpenCL platform";
    return result;
  }
  std::vector<cl_platform_id> platforms(count);
  clGetPlatformIDs(count, platforms.data(), nullptr);
  cl_device_id device = nullptr;
  for (cl_platform_id p : platforms) {
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) == CL_SUCCESS) break;
    device = nullptr;
  }
  if (device == nullptr) {
    result.log = "no OpenCL device";
    return result;
  }
  cl_int err = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (context == nullptr) {
    result.log = "no OpenCL context";
    return result;
  }
  const char* text = source.c_str();
  const size_t length = source.size();
  cl_program program = clCreateProgramWithSource(context, 1, &text, &length, &err);
  if (program != nullptr) {
    err = clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr);
    result.built = err == CL_SUCCESS;
    size_t log_size = 0;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &log_size);
    std::string log(log_size, '\0');
    if (log_size > 0) {
      clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, log_size, &log[0], nullptr);
    }
    result.log = log.c_str();
    clReleaseProgram(program);
  } else {
    result.log = "program creation failed";
  }
  clReleaseContext(context);
  return result;
}
