// The OpenCL entry points that the stand-in's "OpenCL.dll" hands out as counted wrappers
// around this machine's runtime, with what each one does to the objects the stand-in counts.
//   X(name, effect)
// effects: kNone; kMakesBuffer (a returned memory object); kReleasesBuffer;
// kMakesEvent (an event through its last argument); kReleasesEvent.
#pragma once

#define TAPELOOM_WIN32_OPENCL_ENTRY_POINTS(X)   \
  X(clGetPlatformIDs, kNone)                    \
  X(clGetDeviceIDs, kNone)                      \
  X(clCreateContext, kNone)                     \
  X(clCreateCommandQueue, kNone)                \
  X(clCreateProgramWithSource, kNone)           \
  X(clBuildProgram, kNone)                      \
  X(clGetProgramBuildInfo, kNone)               \
  X(clCreateKernel, kNone)                      \
  X(clCreateBuffer, kMakesBuffer)               \
  X(clSetKernelArg, kNone)                      \
  X(clEnqueueNDRangeKernel, kMakesEvent)        \
  X(clEnqueueReadBuffer, kMakesEvent)           \
  X(clEnqueueWriteBuffer, kMakesEvent)          \
  X(clFinish, kNone)                            \
  X(clEnqueueBarrierWithWaitList, kMakesEvent)  \
  X(clReleaseEvent, kReleasesEvent)             \
  X(clReleaseMemObject, kReleasesBuffer)        \
  X(clReleaseKernel, kNone)                     \
  X(clReleaseProgram, kNone)                    \
  X(clReleaseCommandQueue, kNone)               \
  X(clReleaseContext, kNone)
