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
#include "support/OpenCLSession.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

#ifndef TAPELOOM_SHADER_DIR
#error "TAPELOOM_SHADER_DIR names the directory of the shared headers"
#endif

namespace {

const char kTestKernels[] = R"CL(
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

// The headers by their full path, the ones they include found beside them: PoCL keeps the
// quotes of an include directory with a space as part of its name. Contraction off: the
// processor build fuses nothing, so neither may the device.
std::string TestProgram() {
  const std::string dir = TAPELOOM_SHADER_DIR;
  return "#pragma OPENCL FP_CONTRACT OFF\n#include \"" + dir + "/TapeloomRecordsShared.h\"\n" +
         "#include \"" + dir + "/TapeloomPixelShared.h\"\n" + kTestKernels;
}

std::string BuildOptions(const char* extra) {
  return std::string("-DTAPELOOM_GRADE_OPENCL=1") + extra;
}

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
  OpenCLSession session;
  std::string log;
  const std::string options = BuildOptions(" -cl-fast-relaxed-math");
  EXPECT_NE(session.Build(TestProgram(), options.c_str(), &log), nullptr) << log;
}

// Encode, decode and finish of the OpenCL branch against the processor branch, each pass
// fed with the processor's input so that differences don't carry over. The looks cover
// the stripe demodulator and the previous-line blend, distortion and the glow.
TEST(SharedHeadersOnOpenCL, AgreeWithTheProcessor) {
  OpenCLSession session;
  std::string log;
  cl_program program = session.Build(TestProgram(), BuildOptions("").c_str(), &log);
  ASSERT_NE(program, nullptr) << log;
  cl_kernel encode = session.Kernel(program, "test_encode");
  cl_kernel decode = session.Kernel(program, "test_decode");
  cl_kernel finish = session.Kernel(program, "test_finish");
  ASSERT_TRUE(encode && decode && finish);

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
    PackSourceRGBA(&ctx, src.data(), w);
    std::vector<float> stage1_rgba(n * 4);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) stage1_rgba[i * 4 + c] = stage1[n * c + i];
      stage1_rgba[i * 4 + 3] = 1.0f;
    }
    cl_mem u_mem = session.Buffer(sizeof uniforms, &uniforms);
    cl_mem src_mem = session.Buffer(src.size() * 4, src.data());
    cl_mem s0_in = session.Buffer(n * 4, stage0.data());
    cl_mem s1_in = session.Buffer(n * 16, stage1_rgba.data());
    cl_mem s0_out = session.Buffer(n * 4);
    cl_mem s1_out = session.Buffer(n * 16);
    cl_mem dst = session.Buffer(n * 16);
    ASSERT_TRUE(u_mem && src_mem && s0_in && s1_in && s0_out && s1_out && dst);

    std::vector<float> gpu_stage0(n);
    std::vector<float> gpu_stage1(n * 4);
    std::vector<float> gpu_finished(n * 4);
    ASSERT_TRUE(SetOpenCLKernelArgs(encode, src_mem, s0_out, u_mem, w, h, w));
    ASSERT_TRUE(session.Run(encode, w, h));
    ASSERT_TRUE(session.Read(s0_out, gpu_stage0.data(), n * 4));
    ASSERT_TRUE(SetOpenCLKernelArgs(decode, s0_in, s1_out, u_mem, w, h));
    ASSERT_TRUE(session.Run(decode, w, h));
    ASSERT_TRUE(session.Read(s1_out, gpu_stage1.data(), n * 16));
    ASSERT_TRUE(SetOpenCLKernelArgs(finish, s1_in, dst, u_mem, w, h));
    ASSERT_TRUE(session.Run(finish, w, h));
    ASSERT_TRUE(session.Read(dst, gpu_finished.data(), n * 16));

    // Only the elementary functions' last bits may differ.
    EXPECT_LT(Compare(stage0, gpu_stage0).max, 1e-5f);
    EXPECT_LT(Compare(stage1_rgba, gpu_stage1).max, 1e-4f);
    EXPECT_LT(Compare(finished, gpu_finished).max, 1e-5f);
    for (size_t i = 3; i < gpu_stage1.size(); i += 4) ASSERT_EQ(1.0f, gpu_stage1[i]);
    for (size_t i = 3; i < gpu_finished.size(); i += 4) ASSERT_EQ(1.0f, gpu_finished[i]);
  }
}

}  // namespace
