// Each of the five compute shaders, run through the Direct3D 12 stand-in, against the
// Windows OpenCL kernels on PoCL on the same inputs: both come from the same shared headers
// under the same Windows prelude, so they agree closely (load and store exactly). The
// largest difference of each shader shows with `ctest -R d3d12 -V`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RenderContext.h"
#include "TapeloomOpenCLSource.h"
#include "TapeloomUniforms.h"
#include "support/D3D12Harness.h"
#include "support/OpenCLSession.h"
#include "support/LookSets.h"

extern const float kTapeloomVintageTapeLUT[];

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 23;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr size_t kLutFloats = 1293732 / 4;

// A packed RGBA source with edges, values outside [0, 1] and a transparent corner.
std::vector<float> Source() {
  std::vector<float> f(kPixels * 4);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      float* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = (x + 0.5f) / kWidth;
      p[1] = ((x / 3 + y / 2) % 2) ? 0.85f : 0.1f;
      p[2] = (y + 0.5f) / kHeight * 1.2f - 0.1f;
      p[3] = (x < 4 && y < 3) ? 0.0f : 1.0f;
    }
  }
  return f;
}

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

std::vector<float> Floats(const std::vector<uint8_t>& b) {
  std::vector<float> f(b.size() / 4);
  std::memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  float largest = 0.0f;
  for (size_t i = 0; i < a.size(); i++) {
    const float d = std::fabs(a[i] - b[i]);
    if (!(d <= largest)) largest = d;  // a NaN on one side only counts as infinitely far
  }
  return largest;
}

class DX12Shaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cl_.ok()) << "needs an OpenCL device (PoCL)";
    std::string log;
    // The Windows program text, built as the Windows code builds it: no options.
    program_ = cl_.Build(std::string(kTapeloomOpenCLSource) + "\n" + kTapeloomPrOpenCLSource, "", &log);
    ASSERT_NE(nullptr, program_) << log;
    ASSERT_TRUE(device_.ok());
  }

  DXShaderRun Run(int shader, const TapeloomUniforms& u) {
    DXShaderRun run;
    run.shader = shader;
    run.width = kWidth;
    run.height = kHeight;
    run.constants.uniforms = u;
    run.constants.render_width = kWidth;
    run.constants.render_height = kHeight;
    return run;
  }

  // Runs a kernel over the frame rounded up to 16 x 16, as the staged backend does.
  void RunKernel(cl_kernel k) { ASSERT_TRUE(cl_.Run(k, (kWidth + 15) / 16 * 16, (kHeight + 15) / 16 * 16)); }

  // Encode, decode and finish of one look, each on the same inputs on both sides.
  void CompareSignalShaders(const TapeloomInfo& info, const char* look) {
    const TapeloomUniforms u = UniformsFor(info, kWidth, kHeight);
    const std::vector<float> src = Source();
    const int w = kWidth, h = kHeight;
    cl_mem clSrc = cl_.Buffer(src.size() * 4, src.data());
    cl_mem clU = cl_.Buffer(sizeof u, &u);
    cl_mem clS0 = cl_.Buffer(kPixels * 4);
    cl_mem clS1 = cl_.Buffer(kPixels * 16);
    cl_mem clDst = cl_.Buffer(kPixels * 16);
    cl_mem clLut = cl_.Buffer(kLutFloats * 4, kTapeloomVintageTapeLUT);

    cl_kernel encode = cl_.Kernel(program_, "tapeloom_cl_encode");
    SetArgs(encode, clSrc, clS0, clU, w, h, w);
    RunKernel(encode);
    const std::vector<float> clStage0 = Floats(cl_.Read(clS0, kPixels * 4));
    DXShaderRun e = Run(kDXPipelineEncode, u);
    e.inputs["Src"] = Bytes(src);
    e.output = "Stage0Out";
    e.outputBytes = kPixels * 4;
    const float encodeDiff = LargestDifference(clStage0, Floats(e.Run(device_)));

    cl_kernel decode = cl_.Kernel(program_, "tapeloom_cl_decode");
    SetArgs(decode, clS0, clS1, clU, w, h);
    RunKernel(decode);
    const std::vector<float> clStage1 = Floats(cl_.Read(clS1, kPixels * 16));
    DXShaderRun d = Run(kDXPipelineDecode, u);
    d.inputs["Stage0In"] = Bytes(clStage0);
    d.output = "Stage1Out";
    d.outputBytes = kPixels * 16;
    const float decodeDiff = LargestDifference(clStage1, Floats(d.Run(device_)));

    cl_kernel finish = cl_.Kernel(program_, "tapeloom_cl_finish");
    SetArgs(finish, clS1, clDst, clU, w, h, w, clLut, clSrc, w);
    RunKernel(finish);
    const std::vector<float> clFinished = Floats(cl_.Read(clDst, kPixels * 16));
    DXShaderRun f = Run(kDXPipelineFinish, u);
    f.inputs["Src"] = Bytes(src);
    f.inputs["Stage1In"] = Bytes(clStage1);
    f.inputs["GradeLUT"] =
        Bytes(std::vector<float>(kTapeloomVintageTapeLUT, kTapeloomVintageTapeLUT + kLutFloats));
    f.output = "Dst";
    f.outputBytes = kPixels * 16;
    const float finishDiff = LargestDifference(clFinished, Floats(f.Run(device_)));

    std::printf("[%s] largest difference to the Windows OpenCL kernels: encode %.3g, decode %.3g, finish %.3g\n",
                look, encodeDiff, decodeDiff, finishDiff);
    // Single-precision noise on both sides; the bounds leave headroom over what was seen.
    EXPECT_LE(encodeDiff, 1e-5f) << look;
    EXPECT_LE(decodeDiff, 1e-5f) << look;
    EXPECT_LE(finishDiff, 1e-5f) << look;
    EXPECT_TRUE(d3d::ValidationLog().empty());
  }

  template <class... A>
  void SetArgs(cl_kernel k, A... args) {
    cl_uint i = 0;
    (void)std::initializer_list<int>{(clSetKernelArg(k, i++, sizeof(A), &args), 0)...};
  }

  OpenCLSession cl_;
  cl_program program_ = nullptr;
  D3D12StandInScope scope_;
  D3D12Device device_;
};

TEST_F(DX12Shaders, SignalShadersAgreeWithTheWindowsOpenCLKernels) {
  CompareSignalShaders(StandardInfo(), "Standard");
  TapeloomInfo graded = StandardInfo();
  graded.grade_style = 2;
  graded.grade_amount = 0.8f;
  CompareSignalShaders(graded, "Vintage Tape grade");
  TapeloomInfo cinematic = graded;
  cinematic.tape_style = 2;
  CompareSignalShaders(cinematic, "Cinematic");
}

// Host frames of halves and floats with padded rows: load and store match the OpenCL
// adapters bit for bit, and the padding is left alone.
TEST_F(DX12Shaders, LoadAndStoreMatchTheOpenCLAdaptersExactly) {
  const TapeloomUniforms u = UniformsFor(StandardInfo(), kWidth, kHeight);
  for (int half = 0; half < 2; half++) {
    SCOPED_TRACE(half ? "halves" : "floats");
    const int pixelBytes = half ? 8 : 16;
    const int rowBytes = kWidth * pixelBytes + 24;
    std::vector<uint8_t> host(static_cast<size_t>(rowBytes) * kHeight);
    for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>((i * 37 + 11) & 0x7b);
    const int w = kWidth, h = kHeight, isHalf = half;

    cl_mem clIn = cl_.Buffer(host.size(), host.data());
    cl_mem clRgba = cl_.Buffer(kPixels * 16);
    cl_kernel load = cl_.Kernel(program_, "tapeloom_pr_load");
    SetArgs(load, clIn, clRgba, w, h, rowBytes, isHalf);
    RunKernel(load);
    const std::vector<uint8_t> clLoaded = cl_.Read(clRgba, kPixels * 16);

    DXShaderRun l = Run(kDXPipelineLoad, u);
    l.pr = PrFrameConstants{static_cast<uint32_t>(rowBytes), 0, static_cast<uint32_t>(half), 0};
    l.inputs["PrInput"] = host;
    l.output = "PrRGBA";
    l.outputBytes = kPixels * 16;
    const std::vector<uint8_t> dxLoaded = l.Run(device_);
    EXPECT_EQ(clLoaded, dxLoaded);

    // Stored back over a frame of markers: the same bytes as OpenCL, markers kept in the padding.
    std::vector<uint8_t> marked(host.size(), 0xA5);
    cl_mem clOut = cl_.Buffer(marked.size(), marked.data());
    cl_kernel store = cl_.Kernel(program_, "tapeloom_pr_store");
    SetArgs(store, clRgba, clOut, w, h, rowBytes, isHalf);
    RunKernel(store);
    const std::vector<uint8_t> clStored = cl_.Read(clOut, marked.size());

    DXShaderRun s = Run(kDXPipelineStore, u);
    s.pr = PrFrameConstants{0, static_cast<uint32_t>(rowBytes), static_cast<uint32_t>(half), 0};
    s.inputs["Dst"] = clLoaded;
    s.inputs["PrOutput"] = marked;
    s.output = "PrOutput";
    s.outputBytes = marked.size();
    const std::vector<uint8_t> dxStored = s.Run(device_);
    ASSERT_EQ(clStored.size(), dxStored.size());
    EXPECT_EQ(clStored, dxStored);
    for (int y = 0; y < kHeight; y++) {
      for (int b = kWidth * pixelBytes; b < rowBytes; b++) {
        ASSERT_EQ(0xA5, dxStored[static_cast<size_t>(y) * rowBytes + b]) << y << " " << b;
      }
    }
  }
  EXPECT_TRUE(d3d::ValidationLog().empty());
}

}  // namespace
