// The one include point of the OpenCL interface: the system framework on macOS, the
// Khronos headers with the ICD loader elsewhere. The plug-in targets OpenCL 1.2.
#pragma once

#if defined(__APPLE__)
// The system marks every OpenCL call deprecated, which the warnings-as-errors builds would
// refuse; the plug-in uses OpenCL where it is there and falls back where it is not.
#ifndef CL_SILENCE_DEPRECATION
#define CL_SILENCE_DEPRECATION
#endif
#include <OpenCL/opencl.h>
#else
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#endif
