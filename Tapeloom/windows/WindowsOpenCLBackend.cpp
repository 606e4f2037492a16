/*
 * Renders processor frames with OpenCL by copying them through host memory. The first call to
 * either public function binds the system's OpenCL library and picks a device. It then builds one
 * process-wide context, in-order queue, program, three kernels and the grade-table buffer, and
 * sets g_openCLReady only when all of them exist. Each render holds g_clRenderMutex, makes five
 * buffers for the frame, runs encode, decode and finish in that order with a barrier after each,
 * and reads the result into dst with a blocking read. A failed setup releases what it made; a
 * failed render leaves its buffers to FrameBuffers' destructor.
 */
#include "WindowsOpenCLBackend.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "OpenCLDeviceChoice.h"
#include "OpenCLKernelArgs.h"
#include "TapeloomColorTables.h"
#include "TapeloomOpenCLSource.h"
#include "WindowsOpenCLLibrary.h"

namespace {

constexpr size_t kGradeTableBytes = 1293732;  // three 33^3 RGB tables of floats
// Work-group side along x and y; the global range of every kernel is rounded up to a multiple of
// it.
constexpr size_t kWorkGroupSide = 16;

// The grade buffer is created from this table with kGradeTableBytes as its size, so the table and
// the constant must agree.
static_assert(sizeof(kTapeloomVintageTapeLUT) == kGradeTableBytes, "grade tables");
// The uniforms buffer is sizeof(TapeloomUniforms) bytes and is what the kernels receive, so the
// record must keep this size.
static_assert(sizeof(TapeloomUniforms) == 344, "uniform record");

// The entry points the backend needs, in lookup order; the first one missing makes the
// library unusable. clEnqueueWriteBuffer is required though the backend never writes.
#define TAPELOOM_OPENCL_BACKEND_ENTRY_POINTS(X) \
  X(clGetPlatformIDs)                           \
  X(clGetDeviceIDs)                             \
  X(clCreateContext)                            \
  X(clCreateCommandQueue)                       \
  X(clCreateProgramWithSource)                  \
  X(clBuildProgram)                             \
  X(clCreateKernel)                             \
  X(clCreateBuffer)                             \
  X(clSetKernelArg)                             \
  X(clEnqueueNDRangeKernel)                     \
  X(clEnqueueReadBuffer)                        \
  X(clEnqueueWriteBuffer)                       \
  X(clFinish)                                   \
  X(clEnqueueBarrierWithWaitList)               \
  X(clReleaseEvent)                             \
  X(clReleaseMemObject)                         \
  X(clReleaseKernel)                            \
  X(clReleaseProgram)                           \
  X(clReleaseCommandQueue)                      \
  X(clReleaseContext)

// One slot for each name in the list, each typed as the function it names; null until
// LoadOpenCLLibrary finds it.
struct OpenCLEntryPoints {
#define TAPELOOM_X(name) decltype(&::name) name = nullptr;
  TAPELOOM_OPENCL_BACKEND_ENTRY_POINTS(TAPELOOM_X)
#undef TAPELOOM_X
};

// Loaded at most once and kept for the process; OpenCLRelease never frees it.
HMODULE g_clLibrary = nullptr;
OpenCLEntryPoints g_clEntryPoints;
std::once_flag g_clInitToken;
bool g_openCLReady = false;  // written inside the once flag, read after it

// Process-wide objects made by CreateContextObjects; null until made and again after
// OpenCLRelease.
cl_context g_clContext = nullptr;
cl_command_queue g_clQueue = nullptr;
cl_program g_clProgram = nullptr;
cl_kernel g_clEncodeKernel = nullptr;
cl_kernel g_clDecodeKernel = nullptr;
cl_kernel g_clFinishKernel = nullptr;
cl_mem g_clGradeBuffer = nullptr;

// Serialises renders: they share the queue and set arguments on the same three kernel objects.
std::mutex g_clRenderMutex;

// Read-only alias of the table; only LoadOpenCLLibrary writes the slots, through g_clEntryPoints.
const OpenCLEntryPoints& cl = g_clEntryPoints;

// Stops at the first name GetProcAddress doesn't find; OpenCLInit then returns without making
// anything or setting the ready flag.
bool LoadOpenCLLibrary() {
  if (g_clLibrary == nullptr) g_clLibrary = LoadSystemOpenCLLibrary();
  if (g_clLibrary == nullptr) return false;
#define TAPELOOM_X(name) \
  if (!LookUpOpenCLEntryPoint(g_clLibrary, #name, &g_clEntryPoints.name)) return false;
  TAPELOOM_OPENCL_BACKEND_ENTRY_POINTS(TAPELOOM_X)
#undef TAPELOOM_X
  return true;
}

// Calls release only on a non-null handle and then nulls it, so a second call for the same handle
// does nothing; OpenCLRelease and the destructor can run on partly built state.
template <typename T, typename Release>
void ReleaseIfPresent(T*& object, Release release) {
  if (object != nullptr) {
    release(object);
    object = nullptr;
  }
}

// Releases in the reverse order of creation, buffer and kernels before program, queue and context;
// reached only after the library's entry points were all found.
void OpenCLRelease() {
  ReleaseIfPresent(g_clGradeBuffer, cl.clReleaseMemObject);
  ReleaseIfPresent(g_clFinishKernel, cl.clReleaseKernel);
  ReleaseIfPresent(g_clDecodeKernel, cl.clReleaseKernel);
  ReleaseIfPresent(g_clEncodeKernel, cl.clReleaseKernel);
  ReleaseIfPresent(g_clProgram, cl.clReleaseProgram);
  ReleaseIfPresent(g_clQueue, cl.clReleaseCommandQueue);
  ReleaseIfPresent(g_clContext, cl.clReleaseContext);
  g_openCLReady = false;
}

// Returns false at the first object that fails, leaving those already made in the globals for
// OpenCLRelease. The queue has no properties, so it runs its commands in order.
bool CreateContextObjects(cl_device_id device) {
  cl_int err = CL_SUCCESS;
  g_clContext = cl.clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS || g_clContext == nullptr) return false;
  g_clQueue = cl.clCreateCommandQueue(g_clContext, device, 0, &err);
  if (err != CL_SUCCESS || g_clQueue == nullptr) return false;

  const char* text = kTapeloomOpenCLSource;
  const size_t length = std::strlen(text);
  g_clProgram = cl.clCreateProgramWithSource(g_clContext, 1, &text, &length, &err);
  if (err != CL_SUCCESS || g_clProgram == nullptr) return false;
  // Built with no options; a failed build's log is not read here.
  if (cl.clBuildProgram(g_clProgram, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) return false;
  const struct {
    cl_kernel* kernel;
    const char* name;
  } kernels[] = {{&g_clEncodeKernel, "tapeloom_cl_encode"},
                 {&g_clDecodeKernel, "tapeloom_cl_decode"},
                 {&g_clFinishKernel, "tapeloom_cl_finish"}};
  for (const auto& k : kernels) {
    *k.kernel = cl.clCreateKernel(g_clProgram, k.name, &err);
    if (err != CL_SUCCESS || *k.kernel == nullptr) return false;
  }
  // CL_MEM_COPY_HOST_PTR copies the table when the buffer is made, so the const_cast never leads
  // to a write to it.
  g_clGradeBuffer = cl.clCreateBuffer(g_clContext, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                      kGradeTableBytes,
                                      const_cast<float*>(kTapeloomVintageTapeLUT), &err);
  return err == CL_SUCCESS && g_clGradeBuffer != nullptr;
}

// Runs at most once per process: an attempt that fails is final. A standard exception
// (the platform list) leaves the once flag unset, so the next call tries again.
void OpenCLInit() {
  if (!LoadOpenCLLibrary()) return;
  cl_uint count = 0;
  // The count query sizes the vector; no platforms ends setup.
  if (cl.clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return;
  std::vector<cl_platform_id> platforms(count);
  if (cl.clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return;
  // Null when no platform offers a device the chooser accepts.
  const cl_device_id device = ChooseStagedOpenCLDevice(cl.clGetDeviceIDs, platforms);
  if (device == nullptr) return;
  if (!CreateContextObjects(device)) {
    OpenCLRelease();
    return;
  }
  // Set last, so a caller that sees true after the once flag finds every object made.
  g_openCLReady = true;
}

// Every public function calls this first; concurrent callers wait for the one running OpenCLInit.
void OpenCLInitOnce() { std::call_once(g_clInitToken, OpenCLInit); }

// One frame's five buffers, released in the reverse order of their making.
struct FrameBuffers {
  // Source, stage1 and result hold 16 bytes a pixel, stage0 4 bytes a pixel, uniforms one record.
  cl_mem source = nullptr;
  cl_mem stage0 = nullptr;
  cl_mem stage1 = nullptr;
  cl_mem result = nullptr;
  cl_mem uniforms = nullptr;

  FrameBuffers() = default;
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;
  ~FrameBuffers() {
    for (cl_mem* buffer : {&uniforms, &result, &stage1, &stage0, &source}) {
      ReleaseIfPresent(*buffer, cl.clReleaseMemObject);
    }
  }
};

struct FrameRange {
  size_t global[2];
  size_t local[2];
};

// One kernel over the frame, then a barrier on its event so the next kernel starts after
// it; the event is released whether or not the barrier was accepted.
bool RunKernel(cl_kernel kernel, const FrameRange& range) {
  // Stays null if the runtime hands back no event; the barrier then gets an empty wait list and
  // waits for everything queued before it.
  cl_event done = nullptr;
  if (cl.clEnqueueNDRangeKernel(g_clQueue, kernel, 2, nullptr, range.global, range.local, 0,
                                nullptr, &done) != CL_SUCCESS) {
    return false;
  }
  const cl_int barrier = cl.clEnqueueBarrierWithWaitList(g_clQueue, done != nullptr ? 1 : 0,
                                                         done != nullptr ? &done : nullptr, nullptr);
  if (done != nullptr) cl.clReleaseEvent(done);
  return barrier == CL_SUCCESS;
}

// The kernels and the read-back; false at the first refusal, with the queue drained so
// that nothing still uses the buffers when they are released.
bool EnqueueFrame(const TapeloomUniforms& uniforms, const FrameBuffers& b, cl_int w, cl_int h,
                  size_t bytes, float* dst) {
  // Each side rounded up to a multiple of 16: width 1000 gives (1000+15)/16*16 = 1008, height 1080
  // gives 1088. The kernels receive the true w and h as arguments.
  const FrameRange range = {
      {(static_cast<size_t>(w) + kWorkGroupSide - 1) / kWorkGroupSide * kWorkGroupSide,
       (static_cast<size_t>(h) + kWorkGroupSide - 1) / kWorkGroupSide * kWorkGroupSide},
      {kWorkGroupSide, kWorkGroupSide}};
  // Pass-through frames are the frame driver's own copy; one that comes here all the same
  // runs the passes, and the finish kernel copies its source.
  const bool ok =
      (ReadsSourceOnly(uniforms) ||
       (SetOpenCLKernelArgsWith(cl.clSetKernelArg, g_clEncodeKernel, b.source, b.stage0,
                                b.uniforms, w, h, w) &&
        RunKernel(g_clEncodeKernel, range) &&
        SetOpenCLKernelArgsWith(cl.clSetKernelArg, g_clDecodeKernel, b.stage0, b.stage1,
                                b.uniforms, w, h) &&
        RunKernel(g_clDecodeKernel, range))) &&
      SetOpenCLKernelArgsWith(cl.clSetKernelArg, g_clFinishKernel, b.stage1, b.result, b.uniforms,
                              w, h, w, g_clGradeBuffer, b.source, w) &&
      RunKernel(g_clFinishKernel, range) &&
      cl.clEnqueueReadBuffer(g_clQueue, b.result, CL_TRUE, 0, bytes, dst, 0, nullptr, nullptr) ==
          CL_SUCCESS;
  // A blocking read on the in-order queue returns only after every kernel before it has run, so
  // success needs no clFinish; after a refusal earlier commands may still be queued.
  if (!ok) cl.clFinish(g_clQueue);
  return ok;
}

}  // namespace

// Runs setup on the first call; a failed setup makes this false on each later call as well.
bool OpenCLStagedReady() {
  OpenCLInitOnce();
  return g_openCLReady;
}

bool OpenCLStagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width,
                        int32_t height, float* dst, TapeloomGPUStats* stats) {
  OpenCLInitOnce();
  // Held for the whole render, buffer creation and read-back included.
  std::lock_guard<std::mutex> lock(g_clRenderMutex);
  if (!g_openCLReady || uniforms == nullptr || src == nullptr || dst == nullptr || width < 1 ||
      height < 1) {
    return false;
  }
  // Computed in 64 bits so width*height can't overflow: 1920*1080 gives 2073600 pixels, 33177600
  // bytes.
  const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // A byte size that would wrap around would make buffers smaller than the images.
  if (n > std::numeric_limits<size_t>::max() / 16) return false;
  const size_t bytes = static_cast<size_t>(n) * 16;

  FrameBuffers b;
  cl_int err = CL_SUCCESS;
  b.source = cl.clCreateBuffer(g_clContext, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes,
                               const_cast<float*>(src), &err);
  if (err != CL_SUCCESS || b.source == nullptr) return false;
  // 4 bytes a pixel; can't overflow, since n*16 already fit in size_t.
  b.stage0 = cl.clCreateBuffer(g_clContext, CL_MEM_READ_WRITE, static_cast<size_t>(n) * 4,
                               nullptr, &err);
  b.stage1 = cl.clCreateBuffer(g_clContext, CL_MEM_READ_WRITE, bytes, nullptr, &err);
  b.result = cl.clCreateBuffer(g_clContext, CL_MEM_WRITE_ONLY, bytes, nullptr, &err);
  b.uniforms = cl.clCreateBuffer(g_clContext, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                 sizeof *uniforms, const_cast<TapeloomUniforms*>(uniforms), &err);
  // On any failure FrameBuffers' destructor releases whichever buffers were made.
  if (err != CL_SUCCESS || b.stage0 == nullptr || b.stage1 == nullptr || b.result == nullptr ||
      b.uniforms == nullptr) {
    return false;
  }
  if (!EnqueueFrame(*uniforms, b, width, height, bytes, dst)) return false;
  // Set only on success; TapeloomGPURender has already reset usedFramework to -1.
  if (stats != nullptr) stats->usedFramework = kGPUFrameworkOpenCL;
  return true;
}
