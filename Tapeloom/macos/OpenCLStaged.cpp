// The staged OpenCL backend: processor frames rendered with the main OpenCL program
// on a context of the backend's own, through host-memory copies.
#include "OpenCLStaged.h"

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "OpenCLDeviceChoice.h"
#include "OpenCLKernelArgs.h"
#include "OpenCLStagedQuery.h"
#include "TapeloomColorTables.h"
#include "TapeloomOpenCL.h"
#include "TapeloomOpenCLSource.h"

namespace {

// The static_assert below ties this to the table it uploads: 33^3 = 35937 entries × 3 channels × 4
// bytes = 431244 bytes a table, × 3 tables = 1293732.
constexpr size_t kGradeTableBytes = 1293732;  // three 33^3 RGB tables of floats
constexpr size_t kWorkGroupSide = 16;  // the decode shares row terms in groups of 16 rows

static_assert(sizeof(kTapeloomVintageTapeLUT) == kGradeTableBytes, "grade tables");

// Guards OpenCLInit so concurrent first calls build the context once; g_openCLReady is only read
// after std::call_once returns, which orders the write before the reads.
std::once_flag g_clInitToken;
bool g_openCLReady = false;  // written once inside the once flag, read after it

// These objects live for the process once initialisation succeeds; they are released only when an
// attempt fails part-way.
cl_context g_clContext = nullptr;
cl_command_queue g_clQueue = nullptr;
cl_program g_clProgram = nullptr;
cl_kernel g_clEncodeKernel = nullptr;
cl_kernel g_clDecodeKernel = nullptr;
cl_kernel g_clFinishKernel = nullptr;
cl_mem g_clGradeBuffer = nullptr;

// The frame buffers and the bookkeeping below are guarded by g_clRenderMutex.
std::mutex g_clRenderMutex;
// g_clPixelCount 0 means no frame buffers are held, and g_clBufferSets counts successful
// creations. The last two fields record the kernel bits and the successful dispatch count of the
// most recent frame, for OpenCLStagedInspect.
cl_mem g_clSrcBuf = nullptr;
cl_mem g_clStage0Buf = nullptr;
cl_mem g_clStage1Buf = nullptr;
cl_mem g_clDstBuf = nullptr;
cl_mem g_clUniformBuf = nullptr;
uint64_t g_clPixelCount = 0;
uint64_t g_clBufferSets = 0;
uint32_t g_clLastFrameKernels = 0;
int g_clLastFrameDispatches = 0;

// Nulls the handle after releasing it, so a later release or a fresh creation never sees a stale
// handle.
template <typename T>
void ReleaseIfPresent(T*& object, cl_int (*release)(T*)) {
  if (object != nullptr) {
    release(object);
    object = nullptr;
  }
}

// Releases in reverse creation order. It is safe on a partly built context because each handle is
// checked for null.
void OpenCLRelease() {
  ReleaseIfPresent(g_clGradeBuffer, clReleaseMemObject);
  ReleaseIfPresent(g_clFinishKernel, clReleaseKernel);
  ReleaseIfPresent(g_clDecodeKernel, clReleaseKernel);
  ReleaseIfPresent(g_clEncodeKernel, clReleaseKernel);
  ReleaseIfPresent(g_clProgram, clReleaseProgram);
  ReleaseIfPresent(g_clQueue, clReleaseCommandQueue);
  ReleaseIfPresent(g_clContext, clReleaseContext);
}

// Resetting the pixel count makes the next render rebuild all five buffers.
void OpenCLReleaseFrameBuffers() {
  ReleaseIfPresent(g_clSrcBuf, clReleaseMemObject);
  ReleaseIfPresent(g_clStage0Buf, clReleaseMemObject);
  ReleaseIfPresent(g_clStage1Buf, clReleaseMemObject);
  ReleaseIfPresent(g_clDstBuf, clReleaseMemObject);
  ReleaseIfPresent(g_clUniformBuf, clReleaseMemObject);
  g_clPixelCount = 0;
}

// Each failure returns at once and leaves the objects made so far in the globals; the caller,
// OpenCLInit, releases them.
bool CreateContextObjects(cl_device_id device) {
  cl_int err = CL_SUCCESS;
  g_clContext = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS || g_clContext == nullptr) return false;
  g_clQueue = clCreateCommandQueue(g_clContext, device, 0, &err);
  if (err != CL_SUCCESS || g_clQueue == nullptr) return false;

  const char* text = kTapeloomOpenCLSource;
  g_clProgram = clCreateProgramWithSource(g_clContext, 1, &text, nullptr, &err);
  if (err != CL_SUCCESS || g_clProgram == nullptr) return false;
  if (clBuildProgram(g_clProgram, 1, &device, "-cl-fast-relaxed-math", nullptr, nullptr) !=
      CL_SUCCESS) {
    return false;
  }
  struct {
    cl_kernel* kernel;
    const char* name;
  } const kernels[] = {{&g_clEncodeKernel, "tapeloom_cl_encode"},
                       {&g_clDecodeKernel, "tapeloom_cl_decode"},
                       {&g_clFinishKernel, "tapeloom_cl_finish"}};
  for (const auto& k : kernels) {
    *k.kernel = clCreateKernel(g_clProgram, k.name, &err);
    if (err != CL_SUCCESS || *k.kernel == nullptr) return false;
  }
  // CL_MEM_COPY_HOST_PTR copies the table at creation, so the const_cast only satisfies the
  // signature.
  g_clGradeBuffer = clCreateBuffer(g_clContext, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                   kGradeTableBytes,
                                   const_cast<float*>(kTapeloomVintageTapeLUT), &err);
  return err == CL_SUCCESS && g_clGradeBuffer != nullptr;
}

// Runs once per process. A failed attempt is final: the backend stays unavailable.
void OpenCLInit() {
  // This uses the usual two-call pattern: first the platform count, then the IDs.
  g_openCLReady = false;
  try {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return;
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return;
    const cl_device_id device = ChooseStagedOpenCLDevice(clGetDeviceIDs, platforms);
    if (device == nullptr) return;
    if (!CreateContextObjects(device)) {
      OpenCLRelease();
      return;
    }
    g_openCLReady = true;
  } catch (const std::bad_alloc&) {
    OpenCLRelease();
  }
}

void OpenCLInitOnce() { std::call_once(g_clInitToken, OpenCLInit); }

// Makes the five frame buffers for count pixels; false (and none held) on failure.
bool OpenCLCreateFrameBuffers(uint64_t count) {
  // Old buffers go first, so after a failure none are held and the pixel count is 0. Source, stage
  // 1 and destination take 16 bytes a pixel (four floats), and stage 0 takes 4. For 1920 × 1080
  // that is 33177600 bytes each, and 8294400 for stage 0.
  OpenCLReleaseFrameBuffers();
  const size_t bytes = static_cast<size_t>(count) * 16;
  struct {
    cl_mem* buffer;
    cl_mem_flags flags;
    size_t size;
  } const buffers[] = {{&g_clSrcBuf, CL_MEM_READ_ONLY, bytes},
                       {&g_clStage0Buf, CL_MEM_READ_WRITE, static_cast<size_t>(count) * 4},
                       {&g_clStage1Buf, CL_MEM_READ_WRITE, bytes},
                       {&g_clDstBuf, CL_MEM_WRITE_ONLY, bytes},
                       {&g_clUniformBuf, CL_MEM_READ_ONLY, sizeof(TapeloomUniforms)}};
  for (const auto& b : buffers) {
    cl_int err = CL_SUCCESS;
    *b.buffer = clCreateBuffer(g_clContext, b.flags, b.size, nullptr, &err);
    if (err != CL_SUCCESS || *b.buffer == nullptr) {
      OpenCLReleaseFrameBuffers();
      return false;
    }
  }
  // The count is recorded only after all five buffers exist, so a half-built set is never reused.
  g_clPixelCount = count;
  ++g_clBufferSets;
  return true;
}

// The frame's range: each side rounded up to whole 16 x 16 work groups.
struct FrameRange {
  size_t global[2];
  size_t local[2];
};

// The bit and the dispatch count are recorded only for an enqueue that succeeded.
cl_int Dispatch(cl_kernel kernel, const FrameRange& range, uint32_t bit) {
  const cl_int err = clEnqueueNDRangeKernel(g_clQueue, kernel, 2, nullptr, range.global,
                                            range.local, 0, nullptr, nullptr);
  if (err == CL_SUCCESS) {
    g_clLastFrameKernels |= bit;
    ++g_clLastFrameDispatches;
  }
  return err;
}

// The writes are non-blocking and read src and uniforms after enqueue, so every exit waits for the
// queue to drain before the caller can reuse that memory.
int32_t Refuse() {
  clFinish(g_clQueue);
  return 0;
}

}  // namespace

int32_t OpenCLStagedIsAvailable() {
  OpenCLInitOnce();
  return g_openCLReady ? 1 : 0;
}

int32_t OpenCLStagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width,
                           int32_t height, float* dst, TapeloomGPUStats* stats) {
  OpenCLInitOnce();
  if (height <= 0 || width <= 0 || dst == nullptr || src == nullptr || uniforms == nullptr ||
      !g_openCLReady) {
    return 0;
  }
  // The lock serialises frames on the shared buffers and the per-frame bookkeeping.
  std::lock_guard<std::mutex> lock(g_clRenderMutex);
  g_clLastFrameKernels = 0;
  g_clLastFrameDispatches = 0;

  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const size_t bytes = static_cast<size_t>(count) * 16;
  // Buffers are keyed on pixel count alone, so 1920 × 1080 and 1080 × 1920 share one set.
  if (count != g_clPixelCount || g_clSrcBuf == nullptr) {
    if (!OpenCLCreateFrameBuffers(count)) return 0;
  }

  // The queue is created with no properties, so it is in order, and the kernels below see these
  // writes completed.
  cl_int err = clEnqueueWriteBuffer(g_clQueue, g_clSrcBuf, CL_FALSE, 0, bytes, src, 0, nullptr,
                                    nullptr);
  if (err == CL_SUCCESS) {
    err = clEnqueueWriteBuffer(g_clQueue, g_clUniformBuf, CL_FALSE, 0, sizeof *uniforms, uniforms,
                               0, nullptr, nullptr);
  }

  // For example, 1920 × 1080 gives a global range of 1920 × 1088, since 1080 / 16 = 67.5 rounds up
  // to 68 groups.
  const FrameRange range = {
      {(static_cast<size_t>(width) + kWorkGroupSide - 1) / kWorkGroupSide * kWorkGroupSide,
       (static_cast<size_t>(height) + kWorkGroupSide - 1) / kWorkGroupSide * kWorkGroupSide},
      {kWorkGroupSide, kWorkGroupSide}};
  const cl_int w = width;
  const cl_int h = height;

  // Encode reads the source into stage 0, and decode turns stage 0 into stage 1.
  if (RunsSignalPasses(*uniforms)) {
    if (err == CL_SUCCESS) {
      if (!SetOpenCLKernelArgs(g_clEncodeKernel, g_clSrcBuf, g_clStage0Buf, g_clUniformBuf, w, h, w)) {
        return Refuse();
      }
      err = Dispatch(g_clEncodeKernel, range, kOpenCLStagedEncode);
    }
    if (err == CL_SUCCESS) {
      if (!SetOpenCLKernelArgs(g_clDecodeKernel, g_clStage0Buf, g_clStage1Buf, g_clUniformBuf, w, h)) {
        return Refuse();
      }
      err = Dispatch(g_clDecodeKernel, range, kOpenCLStagedDecode);
    }
  }
  // err also carries any failure of the two writes when the signal passes are skipped.
  if (err != CL_SUCCESS) return Refuse();

  // Without the signal passes stage 1 is bound all the same; the finish reads the source.
  if (!SetOpenCLKernelArgs(g_clFinishKernel, g_clStage1Buf, g_clDstBuf, g_clUniformBuf, w, h, w,
                     g_clGradeBuffer, g_clSrcBuf, w) ||
      Dispatch(g_clFinishKernel, range, kOpenCLStagedFinish) != CL_SUCCESS) {
    return Refuse();
  }
  // The blocking read returns only after every earlier command on the in-order queue has finished,
  // so dst holds the finished frame.
  if (clEnqueueReadBuffer(g_clQueue, g_clDstBuf, CL_TRUE, 0, bytes, dst, 0, nullptr, nullptr) !=
      CL_SUCCESS) {
    return Refuse();
  }
  // Only the framework is recorded; no stage timings are measured here.
  if (stats != nullptr) stats->usedFramework = kGPUFrameworkOpenCL;
  return 1;
}

OpenCLStagedState OpenCLStagedInspect() {
  // Taking the render lock means the snapshot never mixes the state of a frame still in progress.
  std::lock_guard<std::mutex> lock(g_clRenderMutex);
  return OpenCLStagedState{g_openCLReady,    g_clPixelCount,         g_clSrcBuf,
                           g_clBufferSets,   g_clLastFrameKernels,   g_clLastFrameDispatches};
}
