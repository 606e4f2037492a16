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
#include "TapeloomUniforms.h"
#include "support/OpenCLSession.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

// Reads the whole shader file as text through the stream buffer. The directory is fixed when the
// tests are configured.
std::string ReadShader(const char* name) {
  std::ifstream in(std::string(TAPELOOM_SHADER_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The headers in the program text's order, with test kernels over them.
std::string ProgramText() {
  // The define goes first, on its own line, and then the three headers in this fixed order.
  // cine_frame writes a tightly packed width-wide output from a pitched source; grade_pixels
  // grades one pixel per work item and copies alpha through.
  return "\n#define TAPELOOM_GRADE_OPENCL 1\n" + ReadShader("TapeloomColorGradeShared.h") +
         ReadShader("TapeloomRecordsShared.h") +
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
  // Each option set builds in a fresh session, and its build log is printed only when the build
  // fails.
  for (const char* options : {"", "-DTAPELOOM_WINDOWS_MATH", "-DTAPELOOM_GPU_HOST_BGRA=1"}) {
    OpenCLSession session;
    std::string log;
    EXPECT_NE(session.Build(ProgramText(), options, &log), nullptr)
        << "options \"" << options << "\":\n" << log;
  }
}

TEST(GradeHeadersOpenCL, CinematicModelAgreesWithTheProcessor) {
  OpenCLSession cl;
  std::string log;
  cl_program program = cl.Build(ProgramText(), "", &log);
  ASSERT_NE(program, nullptr) << log;
  // Source rows are 53 pixels wide for a 48-pixel image, so the kernel must step by pitch rather
  // than width.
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

  // Any float PackSourceRGBA doesn't write keeps -1.0 rather than zero.
  std::vector<float> pixels(static_cast<size_t>(kPitch) * kH * 4, -1.0f);
  PackSourceRGBA(&ctx, pixels.data(), kPitch);
  TapeloomUniforms u;
  BuildUniforms(&ctx, &u);
  cl_mem src_buf = cl.Buffer(pixels.size() * sizeof(float), pixels.data());
  cl_mem u_buf = cl.Buffer(sizeof u, &u);
  cl_mem lut_buf = cl.Buffer(sizeof kTapeloomVintageTapeLUT, kTapeloomVintageTapeLUT);
  // The output has no pitch: pixel (x, y) is at y*kW + x, the same index cine_frame writes.
  cl_mem dst_buf = cl.Buffer(sizeof(float) * 4 * kW * kH);
  cl_kernel cine = cl.Kernel(program, "cine_frame");
  ASSERT_NE(cine, nullptr);
  // These arguments follow the order of cine_frame's parameters.
  ASSERT_TRUE(SetOpenCLKernelArgs(cine, src_buf, u_buf, kW, kH, kPitch, lut_buf, dst_buf));
  ASSERT_TRUE(cl.Run(cine, kW, kH));
  std::vector<float> gpu(static_cast<size_t>(4) * kW * kH);
  ASSERT_TRUE(cl.Read(dst_buf, gpu.data(), gpu.size() * sizeof(float)));

  // Tracks the largest red, green or blue difference over all 1296 pixels. The check is made once
  // at the end, against 1e-4.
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
  OpenCLSession cl;
  std::string log;
  cl_program program = cl.Build(ProgramText(), "", &log);
  ASSERT_NE(program, nullptr) << log;
  std::vector<float> pixels;
  // Red spans -0.1 to under 1.2, so values outside 0..1 are included. For i = 10, fmod(1.37, 1.3)
  // - 0.1 = -0.03. Alpha ramps from 0 to 1.
  for (int i = 0; i < 256; ++i) {
    pixels.push_back(std::fmod(i * 0.137f, 1.3f) - 0.1f);
    pixels.push_back(std::fmod(i * 0.291f, 1.0f));
    pixels.push_back(std::fmod(i * 0.053f, 1.0f));
    pixels.push_back(i / 255.0f);
  }
  const size_t n = pixels.size() / 4;
  cl_mem in_buf = cl.Buffer(pixels.size() * sizeof(float), pixels.data());
  cl_mem lut_buf = cl.Buffer(sizeof kTapeloomVintageTapeLUT, kTapeloomVintageTapeLUT);
  cl_mem out_buf = cl.Buffer(pixels.size() * sizeof(float));
  cl_kernel grade = cl.Kernel(program, "grade_pixels");
  ASSERT_NE(grade, nullptr);
  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.info = StandardInfo();
  ctx.info.output_raw_signal = false;
  struct Look {
    int style;
    float amount, red, green, blue, saturation, contrast;
  };
  // Three looks: style 2 with unit gains, style 3 with mixed gains, and style 2 at amount 2 with
  // saturation 0.
  for (const Look& look :
       {Look{2, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, Look{3, 0.6f, 1.2f, 1.0f, 0.8f, 1.4f, 0.9f},
        Look{2, 2.0f, 0.7f, 1.1f, 1.3f, 0.0f, 1.2f}}) {
    // The arguments are rebound for each look before the same n-item run, and the buffers are
    // reused.
    ASSERT_TRUE(SetOpenCLKernelArgs(grade, in_buf, lut_buf, look.style, look.amount, look.red,
                                    look.green, look.blue, look.saturation, look.contrast, out_buf));
    ASSERT_TRUE(cl.Run(grade, n, 1));
    std::vector<float> gpu(pixels.size());
    ASSERT_TRUE(cl.Read(out_buf, gpu.data(), gpu.size() * sizeof(float)));
    // The processor reads the look from ctx.info, so the same look is copied there before
    // computing the reference.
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
      // Alpha must match exactly, since grade_pixels copies c.w unchanged.
      EXPECT_EQ(gpu[i * 4 + 3], want.alpha) << i;
    }
  }
}

}  // namespace
