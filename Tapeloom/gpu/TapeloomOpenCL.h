// The one include point of the OpenCL interface: the system framework on macOS, the
// Khronos headers with the ICD loader elsewhere. The plug-in targets OpenCL 1.2.
#pragma once

#if defined(__APPLE__)
#include <OpenCL/opencl.h>
#else
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#endif
