// The shared grading and Cinematic headers as OpenCL C on PoCL: they compile in the
// order of the program text, with and without the Windows program's integer band, and
// the OpenCL branch computes what the processor computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ColorGrade.h"
#include "TapeloomCinematicShared.h"
#include "support/OpenCLProgram.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

// The uniform fields the Cinematic header reads besides the time, for a test-only
// stand-in of the program's uniform record (same names, one float each).
#define CINE_TEST_FIELDS(X)                                                                                  \
  X(all_effects)                                                                                             \
  X(distortion_amount) X(noise_amount) X(tracking_distortion) X(vertical_shake) X(base_blur) X(blur_radius)  \
      X(sharpness) X(chroma_smear) X(chroma_delay) X(echo) X(signal_core) X(bloom_mix) X(bloom_radius)       \
          X(tape_color_noise) X(static_noise) X(headswitch_size) X(headswitch_noise) X(spike_amount)         \
              X(spike_intensity) X(saturation) X(contrast) X(brightness) X(add_color_red) X(add_color_green) \
                  X(add_color_blue) X(add_color_strength)

struct StandInUniforms {
  float time;
#define CINE_TEST_MEMBER(n) float n;
  CINE_TEST_FIELDS(CINE_TEST_MEMBER)
#undef CINE_TEST_MEMBER
};

StandInUniforms UniformsFrom(const RenderContext& ctx) {
  StandInUniforms u;
  u.time = ctx.time;
#define CINE_TEST_COPY(n) u.n = ctx.info.n;
  CINE_TEST_FIELDS(CINE_TEST_COPY)
#undef CINE_TEST_COPY
  return u;
}

std::string ReadShader(const char* name) {
  std::ifstream in(std::string(TAPELOOM_SHADER_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The headers in the program text's order, with test kernels over them.
std::string ProgramText() {
  std::string record = "typedef struct TapeloomUniformsCL {\n  float time;\n";
#define CINE_TEST_DECLARE(n) record += "  float " #n ";\n";
  CINE_TEST_FIELDS(CINE_TEST_DECLARE)
#undef CINE_TEST_DECLARE
  record += "} TapeloomUniformsCL;\n";
  return "\n#define TAPELOOM_GRADE_OPENCL 1\n" + ReadShader("TapeloomColorGradeShared.h") + record +
         ReadShader("TapeloomCinematicShared.h") + R"CL(
__kernel void cine_frame(__global const float4* src, __constant TapeloomUniformsCL* u, int width,
                         int height, int pitch, __global const float* colorTables,
                         __global float4* dst) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  const VHSCinePixel p =
      vhs_cinematic_pixel(src, u, width, height, pitch, colorTables, (float)x, (float)y);
  dst[y * width + x] = (float4)(p.r, p.g, p.b, p.a);
}

__kernel void grade_pixels(__global const float4* pixels, __global const float* lut, int style,
                           float amount, float red_gain, float green_gain, float blue_gain,
                           float saturation, float contrast, __global float4* out) {
  const int i = get_global_id(0);
  const float4 c = pixels[i];
  const VHSGradeRGB g = vhs_grade_apply(vhs_grade_rgb(c.x, c.y, c.z), lut, style, amount, red_gain,
                                        green_gain, blue_gain, saturation, contrast);
  out[i] = (float4)(g.r, g.g, g.b, c.w);
}
)CL";
}

TEST(GradeHeadersOpenCL, CompileAsOpenCLCWithAndWithoutTheWindowsMath) {
  for (const char* options : {"", "-DTAPELOOM_WINDOWS_MATH", "-DTAPELOOM_GPU_HOST_BGRA=1"}) {
    const OpenCLBuildResult result = BuildOpenCLProgram(ProgramText(), options);
    EXPECT_TRUE(result.built) << "options \"" << options << "\":\n" << result.log;
  }
}

// A minimal OpenCL runner for the two test kernels.
class OpenCLRun {
 public:
  OpenCLRun() {
    cl_platform_id platform = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) return;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr) != CL_SUCCESS) return;
    cl_int err = CL_SUCCESS;
    context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
    if (context_ == nullptr) return;
    queue_ = clCreateCommandQueue(context_, device_, 0, &err);
    const std::string text = ProgramText();
    const char* source = text.c_str();
    const size_t length = text.size();
    program_ = clCreateProgramWithSource(context_, 1, &source, &length, &err);
    ready_ = queue_ != nullptr && program_ != nullptr &&
             clBuildProgram(program_, 1, &device_, "", nullptr, nullptr) == CL_SUCCESS;
  }
  ~OpenCLRun() {
    for (cl_mem m : buffers_) clReleaseMemObject(m);
    if (program_ != nullptr) clReleaseProgram(program_);
    if (queue_ != nullptr) clReleaseCommandQueue(queue_);
    if (context_ != nullptr) clReleaseContext(context_);
  }
  OpenCLRun(const OpenCLRun&) = delete;
  OpenCLRun& operator=(const OpenCLRun&) = delete;

  bool ready() const { return ready_; }

  cl_mem Buffer(const void* data, size_t bytes) {
    cl_int err = CL_SUCCESS;
    const cl_mem_flags flags = data != nullptr ? CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR : CL_MEM_READ_WRITE;
    cl_mem m = clCreateBuffer(context_, flags, bytes, const_cast<void*>(data), &err);
    buffers_.push_back(m);
    return m;
  }

  // Runs `name` with the arguments set by `set_args` over a 1- or 2-dimensional range.
  template <typename SetArgs>
  bool Run(const char* name, size_t w, size_t h, SetArgs set_args) {
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program_, name, &err);
    if (kernel == nullptr) return false;
    set_args(kernel);
    const size_t global[2] = {w, h};
    err =
        clEnqueueNDRangeKernel(queue_, kernel, h > 1 ? 2 : 1, nullptr, global, nullptr, 0, nullptr, nullptr);
    clReleaseKernel(kernel);
    return err == CL_SUCCESS && clFinish(queue_) == CL_SUCCESS;
  }

  bool Read(cl_mem m, void* out, size_t bytes) {
    return clEnqueueReadBuffer(queue_, m, CL_TRUE, 0, bytes, out, 0, nullptr, nullptr) == CL_SUCCESS;
  }

 private:
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  std::vector<cl_mem> buffers_;
  bool ready_ = false;
};

template <typename T>
void Arg(cl_kernel k, cl_uint index, const T& value) {
  ASSERT_EQ(clSetKernelArg(k, index, sizeof value, &value), CL_SUCCESS) << "argument " << index;
}

TEST(GradeHeadersOpenCL, CinematicModelAgreesWithTheProcessor) {
  OpenCLRun cl;
  ASSERT_TRUE(cl.ready());
  constexpr int kW = 48, kH = 27, kPitch = kW + 5;
  TestWorld src(kW, kH, kPixelFormatARGBFloat);
  TestWorld out(kW, kH, kPixelFormatARGBFloat);
  src.FillPattern();
  TapeloomInfo info = StandardInfo();
  info.tape_style = kTapeStyleCinematic;
  info.all_effects = 0.9f;
  info.distortion_amount = info.noise_amount = info.tracking_distortion = 1.0f;
  info.vertical_shake = 2.0f;
  info.chroma_smear = info.echo = info.bloom_mix = info.headswitch_size = 0.7f;
  info.tape_color_noise = info.static_noise = info.headswitch_noise = info.spike_amount = 1.0f;
  info.spike_intensity = 1.0f;
  info.signal_core = 0.2f;
  const RenderContext ctx = MakeContext(info, &src.world, &out.world, kPixelFormatARGBFloat, 1.37f);

  std::vector<float> pixels(static_cast<size_t>(kPitch) * kH * 4, -1.0f);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const VHSPixel p = src.Get(x, y);
      float* at = &pixels[(static_cast<size_t>(y) * kPitch + x) * 4];
      at[0] = p.red;
      at[1] = p.green;
      at[2] = p.blue;
      at[3] = p.alpha;
    }
  }
  const StandInUniforms u = UniformsFrom(ctx);
  cl_mem src_buf = cl.Buffer(pixels.data(), pixels.size() * sizeof(float));
  cl_mem u_buf = cl.Buffer(&u, sizeof u);
  cl_mem lut_buf = cl.Buffer(kTapeloomVintageTapeLUT, sizeof kTapeloomVintageTapeLUT);
  cl_mem dst_buf = cl.Buffer(nullptr, sizeof(float) * 4 * kW * kH);
  ASSERT_TRUE(cl.Run("cine_frame", kW, kH, [&](cl_kernel k) {
    Arg(k, 0, src_buf);
    Arg(k, 1, u_buf);
    Arg(k, 2, kW);
    Arg(k, 3, kH);
    Arg(k, 4, kPitch);
    Arg(k, 5, lut_buf);
    Arg(k, 6, dst_buf);
  }));
  std::vector<float> gpu(static_cast<size_t>(4) * kW * kH);
  ASSERT_TRUE(cl.Read(dst_buf, gpu.data(), gpu.size() * sizeof(float)));

  float worst = 0.0f;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const VHSCinePixel p = vhs_cinematic_pixel(&ctx, static_cast<float>(x), static_cast<float>(y));
      const float* g = &gpu[(static_cast<size_t>(y) * kW + x) * 4];
      worst = std::max({worst, std::fabs(p.r - g[0]), std::fabs(p.g - g[1]), std::fabs(p.b - g[2])});
      ASSERT_EQ(p.a, g[3]) << x << ", " << y;  // the source alpha, untouched on both
    }
  }
  EXPECT_LT(worst, 1e-4f);
}

TEST(GradeHeadersOpenCL, GradeAgreesWithTheProcessor) {
  OpenCLRun cl;
  ASSERT_TRUE(cl.ready());
  std::vector<float> pixels;
  for (int i = 0; i < 256; ++i) {
    pixels.push_back(std::fmod(i * 0.137f, 1.3f) - 0.1f);
    pixels.push_back(std::fmod(i * 0.291f, 1.0f));
    pixels.push_back(std::fmod(i * 0.053f, 1.0f));
    pixels.push_back(i / 255.0f);
  }
  const size_t n = pixels.size() / 4;
  cl_mem in_buf = cl.Buffer(pixels.data(), pixels.size() * sizeof(float));
  cl_mem lut_buf = cl.Buffer(kTapeloomVintageTapeLUT, sizeof kTapeloomVintageTapeLUT);
  cl_mem out_buf = cl.Buffer(nullptr, pixels.size() * sizeof(float));
  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.info = StandardInfo();
  ctx.info.output_raw_signal = false;
  struct Look {
    int style;
    float amount, red, green, blue, saturation, contrast;
  };
  for (const Look& look :
       {Look{2, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, Look{3, 0.6f, 1.2f, 1.0f, 0.8f, 1.4f, 0.9f},
        Look{2, 2.0f, 0.7f, 1.1f, 1.3f, 0.0f, 1.2f}}) {
    ASSERT_TRUE(cl.Run("grade_pixels", n, 1, [&](cl_kernel k) {
      Arg(k, 0, in_buf);
      Arg(k, 1, lut_buf);
      Arg(k, 2, look.style);
      Arg(k, 3, look.amount);
      Arg(k, 4, look.red);
      Arg(k, 5, look.green);
      Arg(k, 6, look.blue);
      Arg(k, 7, look.saturation);
      Arg(k, 8, look.contrast);
      Arg(k, 9, out_buf);
    }));
    std::vector<float> gpu(pixels.size());
    ASSERT_TRUE(cl.Read(out_buf, gpu.data(), gpu.size() * sizeof(float)));
    ctx.info.grade_style = look.style;
    ctx.info.grade_amount = look.amount;
    ctx.info.grade_red_gain = look.red;
    ctx.info.grade_green_gain = look.green;
    ctx.info.grade_blue_gain = look.blue;
    ctx.info.grade_saturation = look.saturation;
    ctx.info.grade_contrast = look.contrast;
    for (size_t i = 0; i < n; ++i) {
      const VHSPixel want = ApplyColorGrade(
          &ctx, VHSPixel{pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2], pixels[i * 4 + 3]});
      EXPECT_NEAR(gpu[i * 4], want.red, 1e-5f) << i;
      EXPECT_NEAR(gpu[i * 4 + 1], want.green, 1e-5f) << i;
      EXPECT_NEAR(gpu[i * 4 + 2], want.blue, 1e-5f) << i;
      EXPECT_EQ(gpu[i * 4 + 3], want.alpha) << i;
    }
  }
}

}  // namespace
