// An OpenCL device of the test host: a PoCL context of its own and an out-of-order
// queue, so that two devices are really different objects and a renderer that forgets
// a barrier or an event between its commands shows it in its frames.
#include "HostGPUDevice.h"

#ifndef CL_TARGET_OPENCL_VERSION
// The headers then offer the OpenCL 1.2 API, which clCreateCommandQueue below belongs to; a
// version the build sets beforehand takes precedence.
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <vector>

namespace {

class OpenCLHostDevice final : public HostGPUDevice {
 public:
  // Create may return partway, leaving later handles null, so each one is released only if it was
  // made, in the reverse order of creation.
  ~OpenCLHostDevice() override {
    if (spare_queue_ != nullptr) clReleaseCommandQueue(spare_queue_);
    if (queue_ != nullptr) clReleaseCommandQueue(queue_);
    if (context_ != nullptr) clReleaseContext(context_);
  }

  // On any failure this sets error and returns null; d's destructor then releases whatever was
  // already created.
  static std::unique_ptr<HostGPUDevice> Create(std::string* error) {
    std::unique_ptr<OpenCLHostDevice> d(new OpenCLHostDevice);
    cl_uint count = 0;
    // The first call only counts the platforms, so the second can fill a vector of that size.
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
      *error = "no OpenCL platform (is pocl-opencl-icd installed?)";
      return nullptr;
    }
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    for (cl_platform_id p : platforms) {
      // One device of any type is asked for, and the first platform that has one is used; if none
      // has, platform_ stays null, which the check below catches.
      if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &d->device_, nullptr) == CL_SUCCESS) {
        d->platform_ = p;
        break;
      }
    }
    if (d->platform_ == nullptr) {
      *error = "no OpenCL device";
      return nullptr;
    }
    cl_int err = CL_SUCCESS;
    d->context_ = clCreateContext(nullptr, 1, &d->device_, nullptr, nullptr, &err);
    if (d->context_ == nullptr) {
      *error = "clCreateContext failed (" + std::to_string(err) + ")";
      return nullptr;
    }
    // On an out-of-order queue, commands may run in any order unless events or barriers order
    // them.
    const cl_command_queue_properties props = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
    d->queue_ = clCreateCommandQueue(d->context_, d->device_, props, &err);
    // The spare queue is only tried once the main queue exists, so the one null check below covers
    // both, and err holds the code of the last attempt.
    if (d->queue_ != nullptr) {
      d->spare_queue_ = clCreateCommandQueue(d->context_, d->device_, props, &err);
    }
    if (d->spare_queue_ == nullptr) {
      *error = "no out-of-order OpenCL queue (" + std::to_string(err) + ")";
      return nullptr;
    }
    return d;
  }

  PF_GPU_Framework framework() const override { return PF_GPU_Framework_OPENCL; }

  Handles handles() const override {
    Handles h;
    h.platform = platform_;
    h.device = device_;
    h.context = context_;
    h.queue = queue_;
    return h;
  }

  void* spare_queue() const override { return spare_queue_; }

  void* NewBuffer(size_t bytes) override {
    cl_int err = CL_SUCCESS;
    // OpenCL rejects zero-sized buffers, so an empty frame still gets one byte; on failure this
    // returns null.
    return clCreateBuffer(context_, CL_MEM_READ_WRITE, bytes > 0 ? bytes : 1, nullptr, &err);
  }

  void DeleteBuffer(void* buffer) override {
    if (buffer != nullptr) clReleaseMemObject(static_cast<cl_mem>(buffer));
  }

  // CL_TRUE makes the call blocking: it returns only after the bytes have been copied, so source
  // may be reused at once.
  bool Write(void* buffer, size_t offset, const void* source, size_t bytes) override {
    return clEnqueueWriteBuffer(queue_, static_cast<cl_mem>(buffer), CL_TRUE, offset, bytes,
                                source, 0, nullptr, nullptr) == CL_SUCCESS;
  }

  bool Read(void* buffer, size_t offset, void* destination, size_t bytes) override {
    return clEnqueueReadBuffer(queue_, static_cast<cl_mem>(buffer), CL_TRUE, offset, bytes,
                               destination, 0, nullptr, nullptr) == CL_SUCCESS;
  }

 private:
  OpenCLHostDevice() = default;

  cl_platform_id platform_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_command_queue spare_queue_ = nullptr;
};

}  // namespace

std::unique_ptr<HostGPUDevice> MakeOpenCLHostDevice(std::string* error) {
  return OpenCLHostDevice::Create(error);
}
