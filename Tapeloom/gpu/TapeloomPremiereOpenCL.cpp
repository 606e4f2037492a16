// The renderer on a host's OpenCL memory. Every OpenCL call goes through the process's
// bound table; the program build and the table's binding are the flavour's own.
#include "TapeloomPremiereOpenCL.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "OpenCLKernelArgs.h"
#include "TapeloomColorTables.h"

namespace {

// Enqueue uploads lutBuffer_.size() bytes from the table, and the buffer is sized to this
// constant, so this assert keeps the upload inside the array; each table is 33^3 = 35937 entries ×
// 3 floats × 4 bytes = 431244 bytes, and three make 1293732.
constexpr uint64_t kGradeTableBytes = 1293732;  // three 33^3 RGB tables of floats

static_assert(sizeof(kTapeloomVintageTapeLUT) == kGradeTableBytes, "grade tables");
// Enqueue writes sizeof uniforms bytes into a buffer of sizeof(TapeloomUniforms), so any change to
// the record's layout stops the build here until this count is updated.
static_assert(sizeof(TapeloomUniforms) == 344, "uniform record");

// Device blocks and the host's frame pointers are used directly as OpenCL buffer objects, with no
// wrapping or retain.
cl_mem Mem(const VHSPrMemory& block) { return static_cast<cl_mem>(block.handle()); }
cl_mem Mem(void* host_buffer) { return static_cast<cl_mem>(host_buffer); }

}  // namespace

// Expands the kernel list in enum order, so kKernelNames[kLoadKernel] is the load kernel's name.
#define TAPELOOM_OPENCL_KERNEL_NAME(index, name) name,
const char* const OpenCLRenderer::kKernelNames[kKernelCount] = {
    TAPELOOM_OPENCL_RENDERER_KERNELS(TAPELOOM_OPENCL_KERNEL_NAME)};
#undef TAPELOOM_OPENCL_KERNEL_NAME

// Every buffer starts empty and is sized on the first Render, through the device copy's callbacks.
OpenCLRenderer::OpenCLRenderer(const VHSPrDevice& device)
    : device_(device),
      api_(GetAPI()),
      rgbaBuffer_(device),
      stage0Buffer_(device),
      stage1Buffer_(device),
      finishedBuffer_(device),
      lutBuffer_(device),
      uniformBuffer_(device) {}

// With no runtime loaded nothing could have been created; the buffers are freed afterwards by
// their own destructors.
OpenCLRenderer::~OpenCLRenderer() {
  if (!api_->loaded) return;
  for (cl_kernel kernel : kernels_) {
    if (kernel != nullptr) api_->clReleaseKernel(kernel);
  }
  if (program_ != nullptr) api_->clReleaseProgram(program_);
}

// The allocator callbacks are required because every buffer is allocated and freed through them.
bool OpenCLRenderer::Init() {
  if (!api_->loaded || device_.context == nullptr || device_.device == nullptr ||
      device_.queue == nullptr || device_.allocDevice == nullptr || device_.freeDevice == nullptr) {
    return false;
  }
  if (!BuildProgram()) return false;
  for (int i = 0; i < kKernelCount; ++i) {
    cl_int err = CL_SUCCESS;
    kernels_[i] = api_->clCreateKernel(program_, kKernelNames[i], &err);
    // Stops at the first kernel that fails; those already made stay for the destructor.
    if (err != CL_SUCCESS || kernels_[i] == nullptr) return false;
  }
  return true;
}

template <typename... Args>
bool OpenCLRenderer::SetArgs(int index, const Args&... args) {
  return SetOpenCLKernelArgsWith(api_->clSetKernelArg, kernels_[index], args...);
}

bool OpenCLRenderer::Dispatch(int index, const VHSPrFrame& frame) {
  const size_t global[2] = {static_cast<size_t>(frame.width), static_cast<size_t>(frame.height)};
  cl_event done = nullptr;
  if (api_->clEnqueueNDRangeKernel(Queue(), kernels_[index], 2, nullptr, global, nullptr, 0,
                                   nullptr, &done) != CL_SUCCESS) {
    return false;
  }
  // The barrier on the kernel's event makes later commands wait even on an out-of-order queue; the
  // event is released once the barrier holds it.
  const cl_int barrier = api_->clEnqueueBarrierWithWaitList(Queue(), 1, &done, nullptr);
  if (done != nullptr) api_->clReleaseEvent(done);
  return barrier == CL_SUCCESS;
}

bool OpenCLRenderer::Enqueue(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) {
  // Whatever the host queued before runs first, in order or not.
  if (api_->clEnqueueBarrierWithWaitList(Queue(), 0, nullptr, nullptr) != CL_SUCCESS) return false;
  if (!lutUploaded_) {
    if (api_->clEnqueueWriteBuffer(Queue(), Mem(lutBuffer_), CL_TRUE, 0, lutBuffer_.size(),
                                   kTapeloomVintageTapeLUT, 0, nullptr, nullptr) != CL_SUCCESS) {
      return false;  // tried again on the next frame
    }
    lutUploaded_ = true;
  }
  // A blocking write, so the caller's record is copied before Enqueue goes on.
  if (api_->clEnqueueWriteBuffer(Queue(), Mem(uniformBuffer_), CL_TRUE, 0, sizeof uniforms,
                                 &uniforms, 0, nullptr, nullptr) != CL_SUCCESS) {
    return false;
  }

  const cl_int width = frame.width;
  const cl_int height = frame.height;
  const cl_int is_half = frame.isHalf;
  const cl_mem rgba = Mem(rgbaBuffer_);
  const cl_mem stage0 = Mem(stage0Buffer_);
  const cl_mem stage1 = Mem(stage1Buffer_);
  const cl_mem finished = Mem(finishedBuffer_);
  const cl_mem lut = Mem(lutBuffer_);
  const cl_mem record = Mem(uniformBuffer_);

  // The chain is load, then encode and decode when the signal passes run, then finish and store;
  // each Dispatch's barrier orders the next.
  if (!SetArgs(kLoadKernel, Mem(frame.input), rgba, width, height, cl_int{frame.inputRowBytes},
               is_half) ||
      !Dispatch(kLoadKernel, frame)) {
    return false;
  }
  if (RunsSignalPasses(uniforms)) {
    if (!SetArgs(kEncodeKernel, rgba, stage0, record, width, height, width) ||
        !Dispatch(kEncodeKernel, frame) ||
        !SetArgs(kDecodeKernel, stage0, stage1, record, width, height) ||
        !Dispatch(kDecodeKernel, frame)) {
      return false;
    }
  }
  // Without the signal passes stage 1 is bound all the same; the finish reads the source.
  return SetArgs(kFinishKernel, stage1, finished, record, width, height, width, lut, rgba, width) &&
         Dispatch(kFinishKernel, frame) &&
         SetArgs(kStoreKernel, finished, Mem(frame.output), width, height,
                 cl_int{frame.outputRowBytes}, is_half) &&
         Dispatch(kStoreKernel, frame);
}

bool OpenCLRenderer::Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) {
  // Kernels and buffers are shared by every frame of this renderer, so frames are serialised here.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsValidFrame(frame)) return false;
  // IsValidFrame keeps pixels below 2^28, so pixels × 16 stays below 4 GiB; a 1920×1080 frame
  // gives 2073600 pixels, 33177600 bytes per float4 buffer and 8294400 for stage 0.
  const uint64_t pixels = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
  if (!rgbaBuffer_.Resize(pixels * 16) || !stage0Buffer_.Resize(pixels * 4) ||
      !stage1Buffer_.Resize(pixels * 16) || !finishedBuffer_.Resize(pixels * 16) ||
      !lutBuffer_.Resize(kGradeTableBytes) || !uniformBuffer_.Resize(sizeof(TapeloomUniforms))) {
    return false;  // nothing enqueued
  }
  const bool enqueued = Enqueue(uniforms, frame);
  // The frame is complete, or its failure settled, before the lock is given back.
  const bool finished = api_->clFinish(Queue()) == CL_SUCCESS;
  return enqueued && finished;
}

std::unique_ptr<VHSPrRenderer> VHSPrCreateOpenCL(const VHSPrDevice& device) {
  try {
    auto renderer = std::make_unique<OpenCLRenderer>(device);
    // On false the renderer is destroyed here, its destructor releasing whatever Init made.
    if (!renderer->Init()) return nullptr;
    return renderer;
  } catch (const std::exception&) {
    return nullptr;
  }
}
