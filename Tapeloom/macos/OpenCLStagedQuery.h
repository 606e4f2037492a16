// What the staged OpenCL backend holds, for tests: the frame buffers' pixel count and
// identity, and which kernels the last frame dispatched. Internal; never exported.
#pragma once

#include <cstdint>

enum OpenCLStagedKernel : uint32_t {
  kOpenCLStagedEncode = 1u << 0,
  kOpenCLStagedDecode = 1u << 1,
  kOpenCLStagedFinish = 1u << 2,
};

struct OpenCLStagedState {
  bool ready;                // the context, program and kernels exist
  uint64_t pixelCount;       // what the frame buffers were made for; 0 when none
  const void* srcBuffer;     // identity of the source buffer (null when none)
  uint64_t bufferSets;       // frame-buffer sets made since the process started
  uint32_t lastFrameKernels; // OpenCLStagedKernel bits enqueued by the last frame
  int lastFrameDispatches;   // kernel dispatches of the last frame
};

// A consistent snapshot, taken under the backend's lock.
OpenCLStagedState OpenCLStagedInspect();
