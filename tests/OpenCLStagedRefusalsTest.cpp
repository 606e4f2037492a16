// The staged OpenCL backend of the macOS flavour when the runtime refuses: a frame whose
// buffers can't be made, whose writes, arguments, kernels or read are refused, and a
// set-up that fails at any step. The backend's set-up runs once per process, so every
// case runs in a child process of its own; this program's parent never starts OpenCL.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "OpenCLStagedQuery.h"
#include "TapeloomGPUBackends.h"
#include "TapeloomOpenCL.h"
#include "Passes.h"
#include "support/InChild.h"
#include "support/StageFrame.h"
#include "support/StagedImages.h"
#include "support/StandardLook.h"

namespace {

// The runtime's entry points as this program's code reaches them: every call is counted
// (and every object made) and passed on to the runtime, except the calls of one entry
// point that the test has the runtime refuse, calls `nth` on (`count` of them, or all
// when 0), with `code`: the create calls report it and make nothing.
struct Refusal {
  std::string name;
  uint64_t nth = 0;
  uint64_t count = 1;
  cl_int code = CL_OUT_OF_RESOURCES;
};

std::mutex g_mutex;
Refusal g_refusal;
std::map<std::string, uint64_t> g_calls;  // since the refusal was set
std::map<std::string, uint64_t> g_total;  // over the process
std::map<std::string, uint64_t> g_made;

void RefuseCalls(const Refusal& refusal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_refusal = refusal;
  g_calls.clear();
}

uint64_t Calls(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls[name];
}

// Objects the backend holds now, of every kind it makes.
int64_t LiveObjects() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::pair<const char*, const char*> kinds[] = {
      {"clCreateContext", "clReleaseContext"},
      {"clCreateCommandQueue", "clReleaseCommandQueue"},
      {"clCreateProgramWithSource", "clReleaseProgram"},
      {"clCreateKernel", "clReleaseKernel"},
      {"clCreateBuffer", "clReleaseMemObject"}};
  int64_t live = 0;
  for (const auto& kind : kinds) live += int64_t(g_made[kind.first]) - int64_t(g_total[kind.second]);
  return live;
}

bool Refused(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_total[name];
  const uint64_t n = ++g_calls[name];
  return g_refusal.name == name && n >= g_refusal.nth &&
         (g_refusal.count == 0 || n < g_refusal.nth + g_refusal.count);
}

// The runtime's own entry point: the ICD loader, opened by its system name.
void* RuntimeEntry(const char* name) {
  static void* const runtime = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  return runtime != nullptr ? dlsym(runtime, name) : nullptr;
}

template <typename T>
struct Same {
  using type = T;
};

template <typename R, typename... A>
R Intercept(const char* name, R (*next)(A...), typename Same<A>::type... args) {
  if (Refused(name)) {
    if constexpr (std::is_same_v<R, cl_int>) {
      return g_refusal.code;
    } else {
      cl_int* error = std::get<sizeof...(A) - 1>(std::forward_as_tuple(args...));
      if (error != nullptr) *error = g_refusal.code;
      return nullptr;
    }
  }
  const R result = next(args...);
  if constexpr (!std::is_same_v<R, cl_int>) {
    if (result != nullptr) {
      std::lock_guard<std::mutex> lock(g_mutex);
      ++g_made[name];
    }
  }
  return result;
}

}  // namespace

#define TL_CL_INTERPOSE(R, name, params, ...)                                                \
  extern "C" R name params {                                                                 \
    static const auto next = reinterpret_cast<decltype(&::name)>(RuntimeEntry(#name));      \
    return Intercept(#name, next, __VA_ARGS__);                                              \
  }

TL_CL_INTERPOSE(cl_int, clGetPlatformIDs, (cl_uint n, cl_platform_id* platforms, cl_uint* count),
                n, platforms, count)
TL_CL_INTERPOSE(cl_int, clGetDeviceIDs,
                (cl_platform_id platform, cl_device_type type, cl_uint n, cl_device_id* devices,
                 cl_uint* count),
                platform, type, n, devices, count)
TL_CL_INTERPOSE(cl_context, clCreateContext,
                (const cl_context_properties* properties, cl_uint n, const cl_device_id* devices,
                 void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* user,
                 cl_int* error),
                properties, n, devices, notify, user, error)
TL_CL_INTERPOSE(cl_command_queue, clCreateCommandQueue,
                (cl_context context, cl_device_id device, cl_command_queue_properties properties,
                 cl_int* error),
                context, device, properties, error)
TL_CL_INTERPOSE(cl_program, clCreateProgramWithSource,
                (cl_context context, cl_uint n, const char** strings, const size_t* lengths,
                 cl_int* error),
                context, n, strings, lengths, error)
TL_CL_INTERPOSE(cl_int, clBuildProgram,
                (cl_program program, cl_uint n, const cl_device_id* devices, const char* options,
                 void(CL_CALLBACK* notify)(cl_program, void*), void* user),
                program, n, devices, options, notify, user)
TL_CL_INTERPOSE(cl_kernel, clCreateKernel, (cl_program program, const char* kernel, cl_int* error),
                program, kernel, error)
TL_CL_INTERPOSE(cl_mem, clCreateBuffer,
                (cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* error),
                context, flags, size, host, error)
TL_CL_INTERPOSE(cl_int, clEnqueueWriteBuffer,
                (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                 const void* data, cl_uint n, const cl_event* waits, cl_event* event),
                queue, buffer, blocking, offset, size, data, n, waits, event)
TL_CL_INTERPOSE(cl_int, clSetKernelArg, (cl_kernel kernel, cl_uint index, size_t size, const void* value),
                kernel, index, size, value)
TL_CL_INTERPOSE(cl_int, clEnqueueNDRangeKernel,
                (cl_command_queue queue, cl_kernel kernel, cl_uint dimensions, const size_t* offset,
                 const size_t* global, const size_t* local, cl_uint n, const cl_event* waits,
                 cl_event* event),
                queue, kernel, dimensions, offset, global, local, n, waits, event)
TL_CL_INTERPOSE(cl_int, clEnqueueReadBuffer,
                (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                 void* data, cl_uint n, const cl_event* waits, cl_event* event),
                queue, buffer, blocking, offset, size, data, n, waits, event)
TL_CL_INTERPOSE(cl_int, clFinish, (cl_command_queue queue), queue)
TL_CL_INTERPOSE(cl_int, clReleaseMemObject, (cl_mem object), object)
TL_CL_INTERPOSE(cl_int, clReleaseKernel, (cl_kernel kernel), kernel)
TL_CL_INTERPOSE(cl_int, clReleaseProgram, (cl_program program), program)
TL_CL_INTERPOSE(cl_int, clReleaseCommandQueue, (cl_command_queue queue), queue)
TL_CL_INTERPOSE(cl_int, clReleaseContext, (cl_context context), context)

#undef TL_CL_INTERPOSE

namespace {

// One frame through the host-memory interface; `stats` shows whether it rendered.
int32_t RenderFrame(int width, int height, std::vector<float>* dst, TapeloomGPUStats* stats) {
  const std::vector<float> src = PackedFrame(width, height);
  StageFrame frame(width, height, StandardInfo());
  TapeloomUniforms u;
  BuildUniforms(&frame.ctx, &u);
  dst->assign(src.size(), -9.0f);
  *stats = kGarbageStats;
  return TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), width, height, dst->data(), stats);
}

// A refused call ends the frame with 0 after one clFinish, so that the writes already
// queued complete first; the frame buffers are kept. Frame buffers that can't be made are
// none held, and the next frame makes them again. Either way the next frame renders.
TEST(OpenCLStagedRefusals, ARefusedFrameReturnsZeroAndTheNextFrameRenders) {
  InChild([] {
    ASSERT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
    const int64_t contextObjects = LiveObjects();  // context, queue, program, kernels, grade
    constexpr int kW = 24, kH = 16;
    // The encode kernel takes 6 arguments, the decode kernel 5, the finish kernel 9.
    const struct {
      const char* what;
      const char* call;
      uint64_t nth;
      bool buffersKept;
    } rows[] = {
        {"source write", "clEnqueueWriteBuffer", 1, true},
        {"uniform write", "clEnqueueWriteBuffer", 2, true},
        {"encode argument", "clSetKernelArg", 1, true},
        {"decode argument", "clSetKernelArg", 7, true},
        {"finish argument", "clSetKernelArg", 20, true},
        {"encode", "clEnqueueNDRangeKernel", 1, true},
        {"decode", "clEnqueueNDRangeKernel", 2, true},
        {"finish", "clEnqueueNDRangeKernel", 3, true},
        {"read", "clEnqueueReadBuffer", 1, true},
        {"source buffer", "clCreateBuffer", 1, false},
        {"uniform buffer", "clCreateBuffer", 5, false},
    };
    int width = kW;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      std::vector<float> dst;
      TapeloomGPUStats stats;
      ASSERT_EQ(1, RenderFrame(width, kH, &dst, &stats));
      // A frame of another size makes new buffers.
      if (!row.buffersKept) ++width;
      const OpenCLStagedState before = OpenCLStagedInspect();
      RefuseCalls(Refusal{row.call, row.nth});
      EXPECT_EQ(0, RenderFrame(width, kH, &dst, &stats));
      ExpectNotRendered(stats);
      const OpenCLStagedState after = OpenCLStagedInspect();
      if (row.buffersKept) {
        EXPECT_EQ(1u, Calls("clFinish"));
        EXPECT_EQ(0u, Calls("clCreateBuffer"));
        EXPECT_EQ(before.srcBuffer, after.srcBuffer);
        EXPECT_EQ(before.pixelCount, after.pixelCount);
        EXPECT_EQ(contextObjects + 5, LiveObjects());
      } else {
        EXPECT_EQ(0u, after.pixelCount);
        EXPECT_EQ(nullptr, after.srcBuffer);
        EXPECT_EQ(contextObjects, LiveObjects());
      }
      RefuseCalls(Refusal{});
      ASSERT_EQ(1, RenderFrame(width, kH, &dst, &stats));
      EXPECT_EQ(kGPUFrameworkOpenCL, stats.usedFramework);
      EXPECT_EQ(row.buffersKept ? 0u : 5u, Calls("clCreateBuffer"));
    }
  });
}

// Any step of the set-up refusing makes the backend unavailable for the process: what was
// made is released, and the set-up is not tried again.
TEST(OpenCLStagedRefusals, ARefusedSetUpIsFinalAndLeavesNothing) {
  const Refusal rows[] = {
      {"clGetPlatformIDs", 1, 1, CL_INVALID_VALUE},
      {"clGetPlatformIDs", 2, 1, CL_OUT_OF_HOST_MEMORY},  // the list, after the count
      // Every platform, for a GPU device and for the default one.
      {"clGetDeviceIDs", 1, 0, CL_DEVICE_NOT_FOUND},
      {"clCreateContext", 1, 1, CL_OUT_OF_HOST_MEMORY},
      {"clCreateCommandQueue", 1, 1, CL_OUT_OF_RESOURCES},
      {"clCreateProgramWithSource", 1, 1, CL_OUT_OF_HOST_MEMORY},
      {"clBuildProgram", 1, 1, CL_BUILD_PROGRAM_FAILURE},
      {"clCreateKernel", 3, 1, CL_INVALID_KERNEL_NAME},
      {"clCreateBuffer", 1, 1, CL_MEM_OBJECT_ALLOCATION_FAILURE},  // the grade table
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name + " " + std::to_string(row.nth));
    InChild([&] {
      RefuseCalls(row);
      EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
      EXPECT_EQ(0, LiveObjects());
      RefuseCalls(Refusal{});
      EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
      std::vector<float> dst;
      TapeloomGPUStats stats;
      EXPECT_EQ(0, RenderFrame(4, 4, &dst, &stats));
      ExpectNotRendered(stats);
      EXPECT_EQ(0u, Calls("clGetPlatformIDs"));
      EXPECT_EQ(0, LiveObjects());
    });
  }
}

}  // namespace
