// Sets an OpenCL kernel's arguments in order, each by value with its own size.
#pragma once

#include "TapeloomOpenCL.h"

// False as soon as one argument is refused; the later ones are then not set.
template <typename... Args>
bool SetOpenCLKernelArgs(cl_kernel kernel, const Args&... args) {
  cl_uint index = 0;
  bool ok = true;
  auto set = [&](const auto& value) {
    if (ok) ok = clSetKernelArg(kernel, index++, sizeof value, &value) == CL_SUCCESS;
  };
  (set(args), ...);
  return ok;
}
