// Sets an OpenCL kernel's arguments in order, each by value with its own size.
#pragma once

#include "TapeloomOpenCL.h"

using OpenCLSetKernelArg = cl_int(CL_API_CALL*)(cl_kernel, cl_uint, size_t, const void*);

// Through the given entry point (the linked runtime's or a bound table's). False as soon
// as one argument is refused; the later ones are then not set.
template <typename... Args>
bool SetOpenCLKernelArgsWith(OpenCLSetKernelArg set_arg, cl_kernel kernel, const Args&... args) {
  cl_uint index = 0;
  bool ok = true;
  auto set = [&](const auto& value) {
    if (ok) ok = set_arg(kernel, index++, sizeof value, &value) == CL_SUCCESS;
  };
  (set(args), ...);
  return ok;
}

template <typename... Args>
bool SetOpenCLKernelArgs(cl_kernel kernel, const Args&... args) {
  return SetOpenCLKernelArgsWith(clSetKernelArg, kernel, args...);
}
