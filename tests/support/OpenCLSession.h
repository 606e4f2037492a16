// A PoCL context with a queue of its own, for tests that build OpenCL programs and run
// their kernels directly, and a host's device made from it for the renderer on a host's
// OpenCL memory. Header-only; link OpenCL::OpenCL.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "OpenCLKernelArgs.h"
#include "TapeloomOpenCL.h"
#include "VHSPrRenderer.h"

// How the session's queue runs its commands. A host's queue may run them out of order,
// so a renderer that misses a barrier shows it there as a wrong frame.
enum class QueueOrder { kInOrder, kOutOfOrder };

class OpenCLSession {
 public:
  explicit OpenCLSession(QueueOrder order = QueueOrder::kInOrder) {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return;
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    for (cl_platform_id p : platforms) {
      if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr) == CL_SUCCESS) break;
      device_ = nullptr;
    }
    if (device_ == nullptr) return;
    cl_int err = CL_SUCCESS;
    context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
    const cl_command_queue_properties properties =
        order == QueueOrder::kOutOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0;
    if (context_ != nullptr) queue_ = clCreateCommandQueue(context_, device_, properties, &err);
  }
  ~OpenCLSession() {
    for (cl_kernel k : kernels_) clReleaseKernel(k);
    for (cl_mem m : buffers_) clReleaseMemObject(m);
    for (cl_program p : programs_) clReleaseProgram(p);
    if (queue_ != nullptr) clReleaseCommandQueue(queue_);
    if (context_ != nullptr) clReleaseContext(context_);
  }
  OpenCLSession(const OpenCLSession&) = delete;
  OpenCLSession& operator=(const OpenCLSession&) = delete;

  bool ok() const { return queue_ != nullptr; }
  cl_command_queue queue() const { return queue_; }
  cl_context context() const { return context_; }
  cl_device_id device() const { return device_; }

  // Builds the program; null with the build log (or why no build was attempted) in *log
  // when it fails.
  cl_program Build(const std::string& source, const char* options, std::string* log) {
    if (!ok()) {
      if (log != nullptr) *log = "no OpenCL device";
      return nullptr;
    }
    const char* text = source.c_str();
    const size_t length = source.size();
    cl_int err = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context_, 1, &text, &length, &err);
    if (program == nullptr) {
      if (log != nullptr) *log = "program creation failed";
      return nullptr;
    }
    Keep(&programs_, program);
    if (clBuildProgram(program, 1, &device_, options, nullptr, nullptr) != CL_SUCCESS) {
      size_t size = 0;
      clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
      std::string text_log(size, '\0');
      if (size > 0) {
        clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, size, &text_log[0], nullptr);
      }
      if (log != nullptr) *log = text_log.c_str();
      return nullptr;
    }
    return program;
  }

  cl_kernel Kernel(cl_program program, const char* name) {
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(program, name, &err);
    if (k != nullptr) Keep(&kernels_, k);
    return k;
  }

  // A buffer of `bytes`, filled from `init` when given.
  cl_mem Buffer(size_t bytes, const void* init = nullptr) {
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(context_, CL_MEM_READ_WRITE, bytes, nullptr, &err);
    if (m == nullptr) return nullptr;
    Keep(&buffers_, m);
    if (init != nullptr) clEnqueueWriteBuffer(queue_, m, CL_TRUE, 0, bytes, init, 0, nullptr, nullptr);
    return m;
  }

  // Copies `bytes` of the buffer into `host` once the queued work is done.
  bool Read(cl_mem m, void* host, size_t bytes) {
    return clEnqueueReadBuffer(queue_, m, CL_TRUE, 0, bytes, host, 0, nullptr, nullptr) == CL_SUCCESS;
  }

  std::vector<uint8_t> Read(cl_mem m, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    Read(m, out.data(), bytes);
    return out;
  }

  // Runs a two-dimensional kernel over (gx, gy) work items and waits for it.
  bool Run(cl_kernel kernel, size_t gx, size_t gy) {
    const size_t global[2] = {gx, gy};
    if (clEnqueueNDRangeKernel(queue_, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr) !=
        CL_SUCCESS) {
      return false;
    }
    return clFinish(queue_) == CL_SUCCESS;
  }

 private:
  // Objects may be made from several threads at once.
  template <typename T>
  void Keep(std::vector<T>* objects, T object) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects->push_back(object);
  }

  std::mutex mutex_;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  std::vector<cl_program> programs_;
  std::vector<cl_kernel> kernels_;
  std::vector<cl_mem> buffers_;
};

// The host's device memory as a renderer gets it: clCreateBuffer on the session's
// context behind the device record's callbacks, counting what is live and writing down
// every call; an allocation can be made to fail by its number.
class OpenCLHostAllocator {
 public:
  explicit OpenCLHostAllocator(const OpenCLSession& session) : session_(session) {}
  OpenCLHostAllocator(const OpenCLHostAllocator&) = delete;
  OpenCLHostAllocator& operator=(const OpenCLHostAllocator&) = delete;

  // The record a host hands the renderer: context, device, queue and device memory.
  VHSPrDevice Device() {
    return VHSPrDevice{session_.context(), session_.device(), session_.queue(), this,
                       Alloc,             Free,              nullptr,          nullptr};
  }

  // Allocation number `n` (counting from 1 from now on) returns null.
  void FailAllocation(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_at_ = allocations_ + n;
  }
  int live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }
  // "alloc <bytes>" and "free" in call order, since the last look.
  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }

 private:
  static void* Alloc(void* owner, uint64_t bytes) {
    auto* self = static_cast<OpenCLHostAllocator*>(owner);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.push_back("alloc " + std::to_string(bytes));
    if (++self->allocations_ == self->fail_at_) return nullptr;
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(self->session_.context(), CL_MEM_READ_WRITE, bytes, nullptr, &err);
    if (m != nullptr) ++self->live_;
    return m;
  }
  static void Free(void* owner, void* handle) {
    auto* self = static_cast<OpenCLHostAllocator*>(owner);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.push_back("free");
    clReleaseMemObject(static_cast<cl_mem>(handle));
    --self->live_;
  }

  const OpenCLSession& session_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  int allocations_ = 0;
  int fail_at_ = 0;
  int live_ = 0;
};
