// The built plug-in's GPU filter on the test host's OpenCL and Metal devices: instances
// hold their suites and device memory only while they live, and frames of both float
// depths render.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostWorld.h"
#include "PremiereGPUHost.h"
#include "TestCard.h"
#include "support/PluginUnderTest.h"

namespace {

TEST(PremiereGPUPlugin, InstancesRenderAndGiveEverythingBack) {
  PluginLibrary& plugin = LoadedPlugin(Flavour::MacOS);
  ASSERT_NE(nullptr, plugin.gpu_filter_entry());
  PremiereGPUHost host(plugin.gpu_filter_entry());
  std::vector<HostGPUDevice*> devices;
  for (PF_GPU_Framework framework : {PF_GPU_Framework_OPENCL, PF_GPU_Framework_METAL}) {
    std::string error;
    std::unique_ptr<HostGPUDevice> made = MakeHostGPUDevice(framework, &error);
    ASSERT_TRUE(made) << error;
    devices.push_back(made.get());
    host.AddDevice(std::move(made));
  }
  std::unique_ptr<TestHost> controls = SetUpHost(Flavour::MacOS, HostApp::Premiere);
  host.SetParams(controls->params());
  ASSERT_EQ(suiteError_NoError, host.Startup());

  const RgbaImage card = MakeTestCard(64, 36);
  struct Case {
    csSDK_uint32 index;  // 0 OpenCL, 1 Metal
    uint32_t format;
  };
  const Case cases[] = {{0, PrPixelFormat_GPU_BGRA_4444_32f}, {0, PrPixelFormat_GPU_BGRA_4444_16f},
                        {1, PrPixelFormat_GPU_BGRA_4444_32f}, {1, PrPixelFormat_GPU_BGRA_4444_16f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.format));
    const csSDK_uint32 index = c.index;
    const uint32_t format = c.format;
    HostGPUDevice* device = devices[index];
    prSuiteError result = -1;
    PrGPUFilterInstance* instance = host.CreateInstance(index, &result);
    ASSERT_NE(nullptr, instance) << result;
    HostWorld input(64, 36, device, 12, format);
    HostWorld output(64, 36, device, 40, format);
    HostWorld::FromImage(card, &input);
    ASSERT_TRUE(input.Upload());
    ASSERT_TRUE(output.Upload());  // the fill no render leaves behind
    PPix in = PremiereGPUHost::FrameOf(input, index);
    PPix out = PremiereGPUHost::FrameOf(output, index);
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
    // The OpenCL renderer keeps its blocks of the host's memory between frames.
    if (index == 0) {
      EXPECT_GT(host.memory_outstanding(), 0);
    }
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
