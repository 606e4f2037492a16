// The device a staged OpenCL backend renders on, through the given clGetDeviceIDs (the
// linked runtime's or a bound one): in the order of the platform list, the first platform
// with a GPU device, else the first with a default device; null when none has either.
#pragma once

#include <vector>

#include "TapeloomOpenCL.h"

template <typename GetDeviceIDs>
cl_device_id ChooseStagedOpenCLDevice(GetDeviceIDs get_device_ids,
                                      const std::vector<cl_platform_id>& platforms) {
  const cl_device_type types[] = {CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_DEFAULT};
  for (cl_device_type type : types) {
    for (cl_platform_id platform : platforms) {
      cl_device_id device = nullptr;
      if (get_device_ids(platform, type, 1, &device, nullptr) == CL_SUCCESS && device != nullptr) {
        return device;
      }
    }
  }
  return nullptr;
}
