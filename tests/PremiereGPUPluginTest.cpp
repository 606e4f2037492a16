// The built plug-in's GPU filter on the test host's OpenCL device: instances hold their
// suites and device memory only while they live, and frames of both float depths render.
#include <gtest/gtest.h>

#include <string>

#include "HostWorld.h"
#include "PremiereGPUHost.h"
#include "TestCard.h"
#include "support/PluginUnderTest.h"

namespace {

TEST(PremiereGPUPlugin, InstancesOnOpenCLRenderAndGiveEverythingBack) {
  PluginLibrary& plugin = LoadedPlugin(Flavour::MacOS);
  ASSERT_NE(nullptr, plugin.gpu_filter_entry());
  PremiereGPUHost host(plugin.gpu_filter_entry());
  std::string error;
  std::unique_ptr<HostGPUDevice> made = MakeOpenCLHostDevice(&error);
  ASSERT_TRUE(made) << error;
  HostGPUDevice* device = made.get();
  host.AddDevice(std::move(made));
  std::unique_ptr<TestHost> controls = SetUpHost(Flavour::MacOS, HostApp::Premiere);
  host.SetParams(controls->params());
  ASSERT_EQ(suiteError_NoError, host.Startup());

  const RgbaImage card = MakeTestCard(64, 36);
  for (uint32_t format : {PrPixelFormat_GPU_BGRA_4444_32f, PrPixelFormat_GPU_BGRA_4444_16f}) {
    SCOPED_TRACE(format);
    prSuiteError result = -1;
    PrGPUFilterInstance* instance = host.CreateInstance(0, &result);
    ASSERT_NE(nullptr, instance) << result;
    HostWorld input(64, 36, device, 12, format);
    HostWorld output(64, 36, device, 40, format);
    HostWorld::FromImage(card, &input);
    ASSERT_TRUE(input.Upload());
    ASSERT_TRUE(output.Upload());  // the fill no render leaves behind
    PPix in = PremiereGPUHost::FrameOf(input, 0);
    PPix out = PremiereGPUHost::FrameOf(output, 0);
    PrGPUFilterRenderParams params{};
    params.inRenderQuality = 4;
    params.inDownsampleFactorX = params.inDownsampleFactorY = 1.0f;
    EXPECT_EQ(suiteError_NoError, host.Render(instance, params, &in, &out));
    ASSERT_TRUE(output.Download());
    // Every pixel written: the fill's bytes read as no picture the effect makes.
    const std::vector<uint8_t> bytes = output.PixelBytes();
    size_t unwritten = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      unwritten += bytes[i] == 0xCD && bytes[i + 1] == 0xCD;
    }
    EXPECT_LT(unwritten, bytes.size() / 200);
    EXPECT_GT(host.memory_outstanding(), 0);  // the renderer keeps its blocks
    EXPECT_EQ(suiteError_NoError, host.DisposeInstance(instance));
    EXPECT_TRUE(host.counts().Balanced());
    EXPECT_EQ(0, host.memory_outstanding());
    EXPECT_EQ(0, host.devices().bad_frees());
    EXPECT_EQ(0, host.calls_without_suite());
  }
  EXPECT_EQ(suiteError_NoError, host.Shutdown());
  plugin.TakeLogLines();
}

}  // namespace
