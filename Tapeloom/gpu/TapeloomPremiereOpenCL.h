// The renderer on a host's OpenCL memory: loads the host's BGRA frame into packed RGBA
// floats, runs the encode, decode and finish kernels and stores the result into the
// host's output buffer, all on the host's context, device and queue, and returns with
// the frame complete. Created by VHSPrCreateOpenCL.
#pragma once

#include <mutex>

#include "OpenCLAPI.h"
#include "VHSPrRenderer.h"

// The renderer's kernels in index order: the kernel table and the dispatch read it.
#define TAPELOOM_OPENCL_RENDERER_KERNELS(X) \
  X(kLoadKernel, "tapeloom_pr_load")        \
  X(kEncodeKernel, "tapeloom_cl_encode")    \
  X(kDecodeKernel, "tapeloom_cl_decode")    \
  X(kFinishKernel, "tapeloom_cl_finish")    \
  X(kStoreKernel, "tapeloom_pr_store")

class OpenCLRenderer final : public VHSPrRenderer {
 public:
#define TAPELOOM_OPENCL_KERNEL_INDEX(index, name) index,
  enum KernelIndex { TAPELOOM_OPENCL_RENDERER_KERNELS(TAPELOOM_OPENCL_KERNEL_INDEX) kKernelCount };
#undef TAPELOOM_OPENCL_KERNEL_INDEX
  static const char* const kKernelNames[kKernelCount];

  explicit OpenCLRenderer(const VHSPrDevice& device);
  ~OpenCLRenderer() override;
  OpenCLRenderer(const OpenCLRenderer&) = delete;
  OpenCLRenderer& operator=(const OpenCLRenderer&) = delete;

  // The device's required fields, the program and the five kernels. On false, what was
  // made stays for the destructor to release.
  bool Init();

  bool Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) override;

 private:
  // Creates and builds the program from the flavour's program texts, with the flavour's
  // options, and reports a failed build where the flavour reports it. Defined per flavour.
  bool BuildProgram();
  // The frame's commands after the frame-start barrier; false at the first failure.
  bool Enqueue(const TapeloomUniforms& uniforms, const VHSPrFrame& frame);
  // One kernel over the frame's exact size, the runtime choosing the groups, and a
  // barrier on its event so that the next command waits for it on any queue.
  bool Dispatch(int index, const VHSPrFrame& frame);
  template <typename... Args>
  bool SetArgs(int index, const Args&... args);

  cl_command_queue Queue() const { return static_cast<cl_command_queue>(device_.queue); }

  const VHSPrDevice device_;
  OpenCLAPI* const api_;
  cl_program program_ = nullptr;
  cl_kernel kernels_[kKernelCount] = {};
  // Declared in the order they are sized; destroyed (freed) in the reverse order.
  VHSPrMemory rgbaBuffer_;
  VHSPrMemory stage0Buffer_;
  VHSPrMemory stage1Buffer_;
  VHSPrMemory finishedBuffer_;
  VHSPrMemory lutBuffer_;
  VHSPrMemory uniformBuffer_;
  bool lutUploaded_ = false;
  std::mutex mutex_;  // held for the whole of Render
};
