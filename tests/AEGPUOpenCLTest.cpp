// The compositing host's GPU road through the built plug-in libraries: GPU device
// set-up, GPU smart renders on the test host's OpenCL devices (PoCL) and set-down, as a
// host runs them. The GPU frames are compared with the plug-in's OpenCL renderer run
// directly on the same device, with the staged OpenCL road and with the processor road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EntryRules.h"
#include "TapeloomInfo.h"
#include "TapeloomUniforms.h"
#include "VHSPrRenderer.h"
#include "support/LookSets.h"
#include "support/PluginUnderTest.h"

namespace {

// The test card (with its transparent corners) in a float world.
std::unique_ptr<HostWorld> CardWorld(int width, int height) {
  const std::vector<VHSPixel> card = CardPicture(width, height);
  std::unique_ptr<HostWorld> world(new HostWorld(width, height, PF_PixelFormat_ARGB128));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const VHSPixel& p = card[static_cast<size_t>(y) * width + x];
      // ARGB128 keeps alpha first, so each card pixel's fields are reordered into alpha, red,
      // green, blue before its 16 bytes are copied.
      const float argb[4] = {p.alpha, p.red, p.green, p.blue};
      std::memcpy(world->Pixel(x, y), argb, sizeof argb);
    }
  }
  return world;
}

// Times are in hundredths of a second: with time_scale 100 and time_step 1, AtTime(137) is 1.37 s.
FrameSettings AtTime(A_long hundredths) {
  FrameSettings frame;
  frame.current_time = hundredths;
  frame.time_step = 1;
  frame.time_scale = 100;
  return frame;
}

// Float channels of a GPU (BGRA) or float ARGB world, in red, green, blue, alpha order.
std::vector<float> Channels(const HostWorld& world) {
  // Either source layout is first copied into a float ARGB world, so GPU BGRA and ARGB worlds
  // yield the same channel list.
  HostWorld rgba(world.width(), world.height(), PF_PixelFormat_ARGB128);
  HostWorld::CopyFloatPixels(world, &rgba);
  std::vector<float> values;
  for (int y = 0; y < world.height(); ++y) {
    for (int x = 0; x < world.width(); ++x) {
      float argb[4];
      std::memcpy(argb, rgba.Pixel(x, y), sizeof argb);
      // argb[0] is alpha and goes last, giving red, green, blue, alpha for each pixel.
      values.insert(values.end(), {argb[1], argb[2], argb[3], argb[0]});
    }
  }
  return values;
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double largest = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  // Only the shorter length is scanned, and vectors of different lengths give INFINITY, so a size
  // mismatch fails any finite bound such as the 1e-4 below.
  return a.size() == b.size() ? largest : INFINITY;
}

// The plug-in's own renderer, run directly on the host's device with the record the GPU
// smart render builds for the same controls and time.
std::vector<uint8_t> RenderDirectly(const TestHost& host, int device_index,
                                    const HostWorld& input, const FrameSettings& frame) {
  HostGPUDevice* device = host.gpu_devices().device(device_index);
  HostWorld in(input.width(), input.height(), device);
  HostWorld out(input.width(), input.height(), device, 40);
  // The && skips the upload when the copy fails; either failure is recorded without stopping the
  // render.
  EXPECT_TRUE(HostWorld::CopyFloatPixels(input, &in) && in.Upload());

  // The host's parameters are copied and passed as an array of pointers, the form
  // ReadInfoFromParams takes.
  std::vector<PF_ParamDef> values = host.params();
  std::vector<PF_ParamDef*> pointers;
  for (PF_ParamDef& def : values) pointers.push_back(&def);
  TapeloomInfo info;
  // Zeroed first so any field ReadInfoFromParams does not set reads as zero.
  std::memset(&info, 0, sizeof info);
  ReadInfoFromParams(&info, pointers.data());
  PF_InData in_data;
  std::memset(&in_data, 0, sizeof in_data);
  in_data.current_time = frame.current_time;
  in_data.time_step = frame.time_step;
  in_data.time_scale = frame.time_scale;
  in_data.downsample_x = frame.downsample_x;
  in_data.downsample_y = frame.downsample_y;
  in_data.quality = frame.quality;
  RenderContext ctx;
  // The device worlds are described with the GPU BGRA format, the layout of the host's GPU worlds.
  FillSmartRenderContext(&in_data, info, in.world(), out.world(), PF_PixelFormat_GPU_BGRA128, &ctx);
  TapeloomUniforms uniforms;
  BuildUniforms(&ctx, &uniforms);

  const HostGPUDevice::Handles h = device->handles();
  // Value-initialised, then given the device's OpenCL handles and an owner pointer that both
  // callbacks cast back to the HostGPUDevice.
  VHSPrDevice native{};
  native.context = h.context;
  native.device = h.device;
  native.queue = h.queue;
  native.owner = device;
  // The renderer's buffer requests and releases go through the host device's NewBuffer and
  // DeleteBuffer.
  native.allocDevice = [](void* owner, uint64_t bytes) {
    return static_cast<HostGPUDevice*>(owner)->NewBuffer(bytes);
  };
  native.freeDevice = [](void* owner, void* handle) {
    static_cast<HostGPUDevice*>(owner)->DeleteBuffer(handle);
  };
  std::unique_ptr<VHSPrRenderer> renderer = VHSPrCreateOpenCL(native);
  EXPECT_TRUE(renderer != nullptr);
  const VHSPrFrame f{in.device_buffer(),    out.device_buffer(), in.width(), in.height(),
                     in.world()->rowbytes, out.world()->rowbytes, 0};
  // The guard keeps a null renderer from being called; its absence is already recorded above.
  EXPECT_TRUE(renderer && renderer->Render(uniforms, f));
  EXPECT_TRUE(out.Download());
  // Raw bytes, so the caller's comparison is exact rather than within a tolerance.
  return out.PixelBytes();
}

class AEGPUOpenCL : public ::testing::Test {
 protected:
  // Each test starts with a macOS-flavoured After Effects host whose one OpenCL device is already
  // set up at index 0; a failed step ends the test before its body runs.
  void SetUp() override {
    host_ = SetUpHost(Flavour::MacOS, HostApp::AfterEffects);
    std::string error;
    ASSERT_EQ(0, host_->AddGPUDevice(PF_GPU_Framework_OPENCL, &error)) << error;
    ASSERT_EQ(PF_Err_NONE, host_->SetUpGPUDevice(0));
    ASSERT_NE(nullptr, host_->gpu_data(0));
  }
  // Clears the variable the first test sets, so an assertion that stops it between its setenv
  // calls cannot carry a framework choice into later tests.
  void TearDown() override { unsetenv("TAPELOOM_GPU_FRAMEWORK"); }

  // Acquisitions minus releases of the device suite: one while the device is set up, zero once
  // set-down has released it.
  int held() const {
    return host_->suite_acquisitions(kPFGPUDeviceSuite) - host_->suite_releases(kPFGPUDeviceSuite);
  }

  std::unique_ptr<TestHost> host_;
};

TEST_F(AEGPUOpenCL, GPUFramesAreTheRenderersOwnAndAgreeWithTheOtherRoads) {
  // The flags must be exactly the 32-bit float GPU flag, with nothing else set.
  EXPECT_EQ(static_cast<A_u_long>(PF_OutFlag2_SUPPORTS_GPU_RENDER_F32), host_->gpu_out_flags2(0));
  EXPECT_EQ(1, held());
  std::printf("%-10s %14s %10s %10s %10s\n", "frame", "vs staged max", "cpu mean", "cpu p99",
              "cpu max");
  for (const auto& size : {std::make_pair(64, 36), std::make_pair(97, 31)}) {
    const std::unique_ptr<HostWorld> card = CardWorld(size.first, size.second);
    const FrameSettings frame = AtTime(137);
    // Drains earlier log lines so the take after the render sees only that render's line.
    LoadedPlugin(Flavour::MacOS).TakeLogLines();
    std::unique_ptr<HostWorld> gpu;
    // Passing device index 0 asks for the GPU render; the later calls without it take the roads
    // chosen by the environment variable.
    const SmartRenderResult r = host_->SmartRender(*card, &gpu, frame, 0);
    ASSERT_EQ(PF_Err_NONE, r.error());
    EXPECT_EQ(PF_RenderOutputFlag_GPU_RENDER_POSSIBLE,
              r.pre_render_output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE);
    ASSERT_TRUE(r.gpu);
    const std::vector<std::string> lines = LoadedPlugin(Flavour::MacOS).TakeLogLines();
    ASSERT_EQ(1u, lines.size());
    const std::string expected_line = "Tapeloom: perf host=AfterEffects backend=OpenCL-Native " +
                                      std::to_string(size.first) + "x" +
                                      std::to_string(size.second) + " fmt=1094992704 ok=1 ";
    // rfind(prefix, 0) is 0 only when the line starts with the prefix, so the text after "ok=1 "
    // is not checked.
    EXPECT_EQ(0u, lines[0].rfind(expected_line, 0)) << lines[0];

    EXPECT_EQ(RenderDirectly(*host_, 0, *card, frame), gpu->PixelBytes());

    std::unique_ptr<HostWorld> staged;
    std::unique_ptr<HostWorld> cpu;
    // "1" and "0" choose the roads whose frames land in staged and cpu.
    setenv("TAPELOOM_GPU_FRAMEWORK", "1", 1);
    ASSERT_EQ(PF_Err_NONE, host_->SmartRender(*card, &staged, frame).error());
    setenv("TAPELOOM_GPU_FRAMEWORK", "0", 1);
    ASSERT_EQ(PF_Err_NONE, host_->SmartRender(*card, &cpu, frame).error());
    const std::vector<float> g = Channels(*gpu);
    // Staged and GPU frames are compared as floats and must agree within 1e-4 on every channel.
    const double staged_max = LargestDifference(g, Channels(*staged));
    std::vector<double> diffs;
    const RgbaImage a = gpu->ToImage();
    const RgbaImage b = cpu->ToImage();
    for (size_t i = 0; i < a.pixels.size(); ++i) {
      // Each difference is divided by 65535, so a gap of 655 counts as about 0.00999.
      diffs.push_back(std::fabs(static_cast<double>(a.pixels[i]) - b.pixels[i]) / 65535.0);
    }
    // Only the mean and the 99th percentile are bounded; the maximum is printed but not checked.
    const Figures f = Compare(diffs);
    std::printf("%4dx%-5d %14.3g %10.6f %10.6f %10.6f\n", size.first, size.second, staged_max,
                f.mean, f.p99, f.max);
    EXPECT_LE(staged_max, 1e-4);
    EXPECT_LE(f.mean, kParityMeanBound);
    EXPECT_LE(f.p99, kParityP99Bound);
  }
  std::printf("before set-down: %d device blocks, %d GPU device suites held\n",
              host_->gpu_devices().live_device_blocks(0), held());
  // The renders leave device blocks live until set-down.
  EXPECT_GT(host_->gpu_devices().live_device_blocks(0), 0);
  // Set-down must free every device and host block, release the suite and leave no reference
  // mismatch or bad free.
  EXPECT_EQ(PF_Err_NONE, host_->SetDownGPUDevices());
  std::printf("after set-down: %d device blocks, %d host blocks, %d GPU device suites held\n",
              host_->gpu_devices().live_device_blocks(0), host_->gpu_devices().live_host_blocks(0),
              held());
  EXPECT_EQ(0, host_->gpu_devices().live_device_blocks(0));
  EXPECT_EQ(0, host_->gpu_devices().live_host_blocks(0));
  EXPECT_EQ(0, held());
  EXPECT_EQ(0, host_->effect_ref_mismatches());
  EXPECT_EQ(0, host_->gpu_devices().bad_frees());
}

TEST_F(AEGPUOpenCL, AFailedAllocationFailsOneFrameOnly) {
  const std::unique_ptr<HostWorld> card = CardWorld(64, 36);
  const std::unique_ptr<HostWorld> odd = CardWorld(97, 31);
  std::unique_ptr<HostWorld> out;
  ASSERT_EQ(PF_Err_NONE, host_->SmartRender(*card, &out, AtTime(50), 0).error());
  // The other size needs new blocks; the first of them fails.
  host_->faults().device_allocation_fail_at = host_->gpu_devices().device_allocations() + 1;
  const SmartRenderResult failed = host_->SmartRender(*odd, &out, AtTime(50), 0);
  EXPECT_TRUE(failed.gpu);
  // The frame still took the GPU road and fails with error 512.
  EXPECT_EQ(512, failed.error());
  // Even the failed frame checks its input pixels in exactly once.
  EXPECT_EQ(1, failed.render.pixel_checkins);
  // With faults cleared the same size must render again, so the failure leaves the device usable.
  host_->faults() = HostFaults();
  const SmartRenderResult next = host_->SmartRender(*odd, &out, AtTime(50), 0);
  EXPECT_EQ(PF_Err_NONE, next.error());
  EXPECT_TRUE(next.gpu);
  EXPECT_EQ(PF_Err_NONE, host_->SetDownGPUDevices());
  EXPECT_EQ(0, host_->gpu_devices().live_device_blocks(0));
  EXPECT_EQ(0, host_->effect_ref_mismatches());
}

TEST_F(AEGPUOpenCL, FourThreadsOnOneDeviceGetTheFramesOfOne) {
  const std::unique_ptr<HostWorld> card = CardWorld(64, 36);
  const A_long times[2] = {40, 210};
  std::vector<uint8_t> alone[2];
  // Reference frames for both times are rendered one at a time before any thread starts.
  for (int t = 0; t < 2; ++t) {
    std::unique_ptr<HostWorld> out;
    ASSERT_EQ(PF_Err_NONE, host_->SmartRender(*card, &out, AtTime(times[t]), 0).error());
    alone[t] = out->PixelBytes();
  }
  std::vector<std::vector<uint8_t>> frames(4 * 3);
  // Slots start at -1, so a slot no thread wrote fails; -2 marks a render that did not take the
  // GPU road.
  std::vector<PF_Err> errors(frames.size(), -1);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // Every thread shares host_ and card but writes only its own slots k*3 to k*3+2, so the result
    // vectors need no lock.
    threads.emplace_back([&, k] {
      for (int i = 0; i < 3; ++i) {
        const int slot = k * 3 + i;
        std::unique_ptr<HostWorld> out;
        // slot % 2 alternates the times: thread 0 renders slots 0, 1, 2 at 40, 210, 40, so each
        // thread mixes both.
        const SmartRenderResult r = host_->SmartRender(*card, &out, AtTime(times[slot % 2]), 0);
        errors[slot] = r.gpu ? r.error() : -2;
        if (out) frames[slot] = out->PixelBytes();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t slot = 0; slot < frames.size(); ++slot) {
    EXPECT_EQ(PF_Err_NONE, errors[slot]) << slot;
    // Each concurrent frame must equal, byte for byte, the frame rendered alone at the same time.
    EXPECT_TRUE(frames[slot] == alone[slot % 2]) << "frame " << slot;
  }
  EXPECT_EQ(PF_Err_NONE, host_->SetDownGPUDevices());
  EXPECT_EQ(0, host_->gpu_devices().live_device_blocks(0));
  EXPECT_EQ(0, host_->effect_ref_mismatches());
}

TEST(AEGPUWindows, TheWindowsFlavourSetsUpNoMetalDeviceAndAsksForNoSuite) {
  std::unique_ptr<TestHost> host = SetUpHost(Flavour::Windows, HostApp::AfterEffects);
  std::string error;
  ASSERT_EQ(0, host->AddGPUDevice(PF_GPU_Framework_OPENCL, &error)) << error;
  // A non-null sentinel, so the check below shows that set-up itself wrote nullptr.
  void* gpu_data = &error;
  // A Metal request on the Windows flavour still returns no error.
  EXPECT_EQ(PF_Err_NONE, host->GPUDeviceSetup(PF_GPU_Framework_METAL, 0, &gpu_data));
  EXPECT_EQ(nullptr, gpu_data);
  EXPECT_EQ(0u, host->out_data().out_flags2);
  EXPECT_EQ(0, host->suite_acquisitions(kPFGPUDeviceSuite));
}

}  // namespace
