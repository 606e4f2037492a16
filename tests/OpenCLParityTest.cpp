// The single source of the pixel arithmetic, proved: the same frames rendered on the
// processor road and on the staged OpenCL road (PoCL) agree. Differences come from
// relaxed OpenCL math, the processor's glow threshold and hashes of floored positions
// that may flip a few pixels, so the bound is on the mean and the 99th percentile of
// the absolute difference of 16-bit results on a 0..1 scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FrameDriver.h"
#include "support/LookSets.h"
#include "support/OpenCLHostFrame.h"
#include "support/OpenCLSession.h"
#include "support/ProcessorReference.h"
#include "support/TestWorlds.h"

namespace {

constexpr float kTime = 1.37f;

// The test card, in a 16-bit world.
void FillCard(TestWorld* world) {
  const std::vector<VHSPixel> card = CardPicture(world->world.width, world->world.height);
  for (int y = 0; y < world->world.height; ++y) {
    for (int x = 0; x < world->world.width; ++x) {
      world->Set(x, y, card[static_cast<size_t>(y) * world->world.width + x]);
    }
  }
}

// Renders through the frame driver on the road TAPELOOM_GPU_FRAMEWORK names.
std::vector<uint16_t> Render(const TapeloomInfo& info, TestWorld* in, const char* framework,
                             const char* expected_backend) {
  setenv("TAPELOOM_GPU_FRAMEWORK", framework, 1);
  TestWorld out(in->world.width, in->world.height, kPixelFormatARGB16);
  RenderContext ctx = MakeContext(info, &in->world, &out.world, kPixelFormatARGB16, kTime);
  TapeloomPerformanceRecord perf;
  std::memset(&perf, 0, sizeof perf);
  RenderWithContext(&ctx, &perf);
  EXPECT_STREQ(expected_backend, perf.backend);
  std::vector<uint16_t> words;
  for (int y = 0; y < out.world.height; ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(out.At(0, y));
    words.insert(words.end(), row, row + out.world.width * 4);
  }
  return words;
}

class Parity : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("TAPELOOM_GPU_FRAMEWORK"); }
};

TEST_F(Parity, OpenCLStagedAgreesWithTheProcessor) {
  TestWorld wide(96, 54, kPixelFormatARGB16);
  TestWorld odd(97, 31, kPixelFormatARGB16);
  FillCard(&wide);
  FillCard(&odd);
  std::printf("%-26s %10s %10s %10s\n", "parity (0..1 scale)", "mean", "p99", "max");
  for (const ControlSet& set : ControlSets()) {
    std::vector<double> diffs;
    for (TestWorld* in : {&wide, &odd}) {
      const std::vector<uint16_t> cpu = Render(set.info, in, "0", "CPU-GPUFallback");
      const std::vector<uint16_t> gpu = Render(set.info, in, "1", "OpenCL-Staged");
      ASSERT_EQ(cpu.size(), gpu.size());
      for (size_t i = 0; i < cpu.size(); ++i) {
        diffs.push_back(std::abs(static_cast<double>(cpu[i]) - static_cast<double>(gpu[i])) / 32768.0);
      }
    }
    const Figures f = Compare(diffs);
    std::printf("%-26s %10.6f %10.6f %10.6f\n", set.name.c_str(), f.mean, f.p99, f.max);
    EXPECT_LE(f.mean, kParityMeanBound) << set.name;
    EXPECT_LE(f.p99, kParityP99Bound) << set.name;
  }
}

}  // namespace

namespace {

// The renderer on a host's OpenCL memory, float and half host frames with padded rows,
// against the processor's float frames.
TEST_F(Parity, RendererOnHostFramesAgreesWithTheProcessor) {
  OpenCLSession session(QueueOrder::kOutOfOrder);
  ASSERT_TRUE(session.ok()) << "no OpenCL device (PoCL)";
  OpenCLHostAllocator allocator(session);
  std::unique_ptr<VHSPrRenderer> renderer = VHSPrCreateOpenCL(allocator.Device());
  ASSERT_NE(nullptr, renderer);
  std::printf("%-26s %10s %10s %10s %10s %10s %10s\n", "renderer parity (0..1)", "float mean",
              "p99", "max", "half mean", "p99", "max");
  for (const ControlSet& set : ControlSets()) {
    std::vector<double> diffs[2];
    for (const auto& size : {std::make_pair(96, 54), std::make_pair(97, 31)}) {
      const int width = size.first, height = size.second;
      TapeloomUniforms u;
      const std::vector<float> cpu =
          ProcessorFloatFrame(set.info, CardPicture(width, height), width, height, kTime, &u);
      for (int half = 0; half < 2; ++half) {
        OpenCLHostFrame host(session, CardPicture(width, height), width, height, half != 0);
        ASSERT_TRUE(renderer->Render(u, host.frame())) << set.name;
        const std::vector<float> gpu = host.Output();
        ASSERT_EQ(cpu.size(), gpu.size());
        for (size_t i = 0; i < cpu.size(); ++i) {
          diffs[half].push_back(std::fabs(static_cast<double>(cpu[i]) - static_cast<double>(gpu[i])));
        }
      }
    }
    const Figures f = Compare(diffs[0]);
    const Figures h = Compare(diffs[1]);
    std::printf("%-26s %10.6f %10.6f %10.6f %10.6f %10.6f %10.6f\n", set.name.c_str(), f.mean,
                f.p99, f.max, h.mean, h.p99, h.max);
    for (const Figures& g : {f, h}) {
      EXPECT_LE(g.mean, kParityMeanBound) << set.name;
      EXPECT_LE(g.p99, kParityP99Bound) << set.name;
    }
  }
}

}  // namespace
