// The shared pixel headers as an OpenCL C program on this machine's OpenCL (PoCL): they
// must build as they are, and their OpenCL branch must compute what the processor branch
// computes. Small test kernels stand in for the plug-in's kernels; they map pixels with
// the processor's reciprocal products so that both sides evaluate the same positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Passes.h"
#include "TapeloomPixelShared.h"
#include "TapeloomUniforms.h"
#include "support/OpenCLProgram.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

#ifndef TAPELOOM_SHADER_DIR
#error "TAPELOOM_SHADER_DIR names the directory of the shared headers"
#endif

namespace {

// Contraction off: the processor build fuses nothing, so neither may the device.
const char kTestProgram[] = R"CL(
#pragma OPENCL FP_CONTRACT OFF
#include "TapeloomRecordsShared.h"
#include "TapeloomPixelShared.h"

#define PIXEL_OF_WORK_ITEM                              \
  int x = get_global_id(0);                             \
  int y = get_global_id(1);                             \
  if (x >= width || y >= height) return;                \
  float uu = ((float)x + 0.5f) * u->inv_width;          \
  float vv = ((float)y + 0.5f) * u->inv_height;

kernel void test_encode(global const float4* src, global float* stage0,
                        constant TapeloomUniformsCL* u, int width, int height, int src_pitch) {
  PIXEL_OF_WORK_ITEM
  stage0[y * width + x] = vhs_encode_pixel(src, u, width, height, src_pitch, uu, vv);
}

kernel void test_decode(global const float* stage0, global float4* stage1,
                        constant TapeloomUniformsCL* u, int width, int height) {
  PIXEL_OF_WORK_ITEM
  stage1[y * width + x] = vhs_decode_pixel(stage0, u, width, height, uu, vv);
}

kernel void test_finish(global const float4* stage1, global float4* dst,
                        constant TapeloomUniformsCL* u, int width, int height) {
  PIXEL_OF_WORK_ITEM
  dst[y * width + x] = vhs_finish_pixel(stage1, u, width, height, uu, vv);
}
)CL";

std::string BuildOptions(const char* extra) {
  return std::string("-DTAPELOOM_GRADE_OPENCL=1 -I ") + TAPELOOM_SHADER_DIR + extra;
}

// One device, one in-order queue and the test program; released in reverse.
class Device {
 public:
  Device() {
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
    if (context_ == nullptr) return;
    queue_ = clCreateCommandQueue(context_, device_, 0, &err);
    const char* text = kTestProgram;
    program_ = clCreateProgramWithSource(context_, 1, &text, nullptr, &err);
    if (queue_ == nullptr || program_ == nullptr) return;
    const std::string options = BuildOptions("");
    if (clBuildProgram(program_, 1, &device_, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
      size_t size = 0;
      clGetProgramBuildInfo(program_, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
      log_.assign(size, '\0');
      clGetProgramBuildInfo(program_, device_, CL_PROGRAM_BUILD_LOG, size, &log_[0], nullptr);
      return;
    }
    built_ = true;
  }
  ~Device() {
    for (cl_mem m : buffers_) clReleaseMemObject(m);
    if (program_ != nullptr) clReleaseProgram(program_);
    if (queue_ != nullptr) clReleaseCommandQueue(queue_);
    if (context_ != nullptr) clReleaseContext(context_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool built() const { return built_; }
  const std::string& log() const { return log_; }

  cl_mem Buffer(size_t bytes, const void* data) {
    cl_int err = CL_SUCCESS;
    const cl_mem_flags flags = data != nullptr ? CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR
                                               : CL_MEM_READ_WRITE;
    cl_mem m = clCreateBuffer(context_, flags, bytes, const_cast<void*>(data), &err);
    if (m != nullptr) buffers_.push_back(m);
    return m;
  }

  // Runs the named kernel over width x height with the given buffer and int arguments,
  // then reads `out` back into host memory.
  bool Run(const char* name, std::vector<cl_mem> mems, std::vector<cl_int> ints, int width,
           int height, cl_mem out, void* host, size_t bytes) {
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(program_, name, &err);
    if (k == nullptr) return false;
    cl_uint index = 0;
    bool ok = true;
    for (cl_mem& m : mems) ok = ok && clSetKernelArg(k, index++, sizeof(cl_mem), &m) == CL_SUCCESS;
    for (cl_int& i : ints) ok = ok && clSetKernelArg(k, index++, sizeof(cl_int), &i) == CL_SUCCESS;
    const size_t global[2] = {static_cast<size_t>(width), static_cast<size_t>(height)};
    ok = ok && clEnqueueNDRangeKernel(queue_, k, 2, nullptr, global, nullptr, 0, nullptr,
                                      nullptr) == CL_SUCCESS;
    ok = ok && clEnqueueReadBuffer(queue_, out, CL_TRUE, 0, bytes, host, 0, nullptr, nullptr) ==
                   CL_SUCCESS;
    clReleaseKernel(k);
    return ok;
  }

 private:
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  std::vector<cl_mem> buffers_;
  std::string log_;
  bool built_ = false;
};

struct Difference {
  float max = 0.0f;
};

Difference Compare(const std::vector<float>& a, const std::vector<float>& b) {
  Difference d;
  for (size_t i = 0; i < a.size(); ++i) {
    const float e = std::fabs(a[i] - b[i]);
    d.max = std::max(d.max, std::isnan(e) ? 1e9f : e);
  }
  return d;
}

TEST(SharedHeadersOnOpenCL, BuildWithRelaxedMath) {
  const std::string source = std::string(kTestProgram);
  const OpenCLBuildResult r = BuildOpenCLProgram(source, BuildOptions(" -cl-fast-relaxed-math"));
  EXPECT_TRUE(r.built) << r.log;
}

// Encode, decode and finish of the OpenCL branch against the processor branch, each pass
// fed with the processor's input so that differences don't carry over. The looks cover
// the stripe demodulator and the previous-line blend, distortion and the glow.
TEST(SharedHeadersOnOpenCL, AgreeWithTheProcessor) {
  Device device;
  ASSERT_TRUE(device.built()) << device.log();

  struct Look {
    const char* name;
    bool reduce_stripes;
    float distortion;
    float time;
  };
  const Look looks[] = {{"standard", true, 0.0f, 1.25f}, {"plain carrier, distorted", false, 0.7f, 3.5f}};
  const int w = 64;
  const int h = 40;
  const size_t n = static_cast<size_t>(w) * h;
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    TestWorld in(w, h, kPixelFormatARGBFloat);
    in.FillPattern();
    TestWorld out(w, h, kPixelFormatARGBFloat);
    TapeloomInfo info = StandardInfo();
    info.reduce_stripes = look.reduce_stripes;
    info.distortion_amount = look.distortion;
    RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGBFloat, look.time);
    std::vector<float> stage0(n);
    std::vector<float> stage1(n * 3);
    ctx.stage0 = stage0.data();
    ctx.stage1 = stage1.data();
    EncodeRows(&ctx, 0, h);
    DecodeRows(&ctx, 0, h);
    std::vector<float> finished(n * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const VHSFloat4 p = vhs_finish_pixel(&ctx, (x + 0.5f) * ctx.inv_width,
                                             (y + 0.5f) * ctx.inv_height);
        const size_t i = (static_cast<size_t>(y) * w + x) * 4;
        finished[i] = p.x;
        finished[i + 1] = p.y;
        finished[i + 2] = p.z;
        finished[i + 3] = p.w;
      }
    }

    TapeloomUniforms uniforms;
    BuildUniforms(&ctx, &uniforms);
    std::vector<float> src(n * 4);
    std::vector<float> stage1_rgba(n * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const VHSPixel p = in.Get(x, y);
        const size_t i = static_cast<size_t>(y) * w + x;
        src[i * 4] = p.red;
        src[i * 4 + 1] = p.green;
        src[i * 4 + 2] = p.blue;
        src[i * 4 + 3] = p.alpha;
        for (int c = 0; c < 3; ++c) stage1_rgba[i * 4 + c] = stage1[i * 3 + c];
        stage1_rgba[i * 4 + 3] = 1.0f;
      }
    }
    cl_mem u_mem = device.Buffer(sizeof uniforms, &uniforms);
    cl_mem src_mem = device.Buffer(src.size() * 4, src.data());
    cl_mem s0_in = device.Buffer(n * 4, stage0.data());
    cl_mem s1_in = device.Buffer(n * 16, stage1_rgba.data());
    cl_mem s0_out = device.Buffer(n * 4, nullptr);
    cl_mem s1_out = device.Buffer(n * 16, nullptr);
    cl_mem dst = device.Buffer(n * 16, nullptr);
    ASSERT_TRUE(u_mem && src_mem && s0_in && s1_in && s0_out && s1_out && dst);

    std::vector<float> gpu_stage0(n);
    std::vector<float> gpu_stage1(n * 4);
    std::vector<float> gpu_finished(n * 4);
    ASSERT_TRUE(device.Run("test_encode", {src_mem, s0_out, u_mem}, {w, h, w}, w, h, s0_out,
                           gpu_stage0.data(), n * 4));
    ASSERT_TRUE(device.Run("test_decode", {s0_in, s1_out, u_mem}, {w, h}, w, h, s1_out,
                           gpu_stage1.data(), n * 16));
    ASSERT_TRUE(device.Run("test_finish", {s1_in, dst, u_mem}, {w, h}, w, h, dst,
                           gpu_finished.data(), n * 16));

    // Only the elementary functions' last bits may differ.
    EXPECT_LT(Compare(stage0, gpu_stage0).max, 1e-5f);
    EXPECT_LT(Compare(stage1_rgba, gpu_stage1).max, 1e-4f);
    EXPECT_LT(Compare(finished, gpu_finished).max, 1e-5f);
    for (size_t i = 3; i < gpu_stage1.size(); i += 4) ASSERT_EQ(1.0f, gpu_stage1[i]);
    for (size_t i = 3; i < gpu_finished.size(); i += 4) ASSERT_EQ(1.0f, gpu_finished[i]);
  }
}

}  // namespace
