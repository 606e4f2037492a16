// The Windows flavour of the editing host's GPU filter, with renderers of the test's own
// behind the Windows factories: which devices get a renderer, and which frames reach it.
// The Windows build writes nothing anywhere, so every case also shows an empty debugger
// output.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "PremiereGPUHost.h"
#include "TapeloomPrGPU.h"
#include "Win32StandInControl.h"
#include "support/FakeRenderer.h"
#include "support/HostMemoryGPUDevice.h"
#include "support/PremiereFrames.h"
#include "support/StandardLook.h"
#include "support/WindowsRendererFactories.h"

// Hands back a FakeRenderer for whatever device it is given. The tests read the renderers'
// creation counts, their last frame and their scripted answers through g_fake.
std::unique_ptr<VHSPrRenderer> MakeTestRenderer(const VHSPrDevice& device) {
  return std::unique_ptr<VHSPrRenderer>(new FakeRenderer(device));
}

namespace {

// The filter's code for a request it turns down. The Windows cases expect it for every unsound
// device, frame or renderer answer.
constexpr prSuiteError kRefused = static_cast<prSuiteError>(0x80000001u);
// Expected only when the renderer throws, so a thrown renderer is told apart from one that returns
// false.
constexpr prSuiteError kException = static_cast<prSuiteError>(0x80000000u);
// Injected into a single frame query. Most of those cases expect this code back unchanged from
// Render.
constexpr prSuiteError kQueryError = static_cast<prSuiteError>(0x80000123u);
// Only used in Params: the clip time is half of it and the sequence time is nine times it.
constexpr PrTime kTicks = 254016000000;
// The 32-bit extremes build frame edges whose differences overflow 32 bits or wrap round in them.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The test host's devices, by the editing host's framework numbers.
enum : csSDK_uint32 { kCUDA = 0, kOpenCL = 1, kMetal = 2, kDirectX = 3 };

class WindowsFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeRenderers();
    Factories() = FactoryRecord();
    win32_standin::Reset();
    // Devices are added in the same order as the enum above, so CreateInstance(kDirectX) and the
    // frames' device_index name the same device.
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_CUDA));
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_OPENCL));
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_METAL));
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_DIRECTX));
    ParamArray params;
    host_.SetParams(std::vector<PF_ParamDef>(params.defs.begin(), params.defs.end()));
    ASSERT_EQ(suiteError_NoError, host_.Startup());
  }
  void TearDown() override { EXPECT_TRUE(win32_standin::DebugOutput().empty()); }

  // Checks that everything is handed back: suite acquires balance, host memory is all returned, no
  // free was bad, no call came without its suite, and each fake renderer created was also
  // destroyed.
  void ExpectNothingHeld() {
    EXPECT_TRUE(host_.counts().Balanced());
    EXPECT_EQ(0, host_.memory_outstanding());
    EXPECT_EQ(0, host_.devices().bad_frees());
    EXPECT_EQ(0, host_.calls_without_suite());
    EXPECT_EQ(g_fake.created, g_fake.destroyed);
  }

  PremiereGPUHost host_{&xGPUFilterEntry, kBuiltPlatform};
};

TEST_F(WindowsFilter, DirectXAndOpenCLDevicesGetTheirRendererAndNoOtherDoes) {
  struct Case {
    csSDK_uint32 device;
    bool factory_fails;
    Factory asked;
    prSuiteError expected;
  };
  const Case cases[] = {
      {kDirectX, false, Factory::DX12, suiteError_NoError},
      {kDirectX, true, Factory::DX12, kRefused},
      {kOpenCL, false, Factory::OpenCL, suiteError_NoError},
      {kOpenCL, true, Factory::OpenCL, kRefused},
      {kMetal, false, Factory::None, kRefused},
      {kCUDA, false, Factory::None, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("device " + std::to_string(c.device) + (c.factory_fails ? ", factory fails" : ""));
    // Resetting per case makes "created" and "asked" describe this case alone. Otherwise a
    // renderer from an earlier case would show up as a leak or a wrong factory.
    g_fake = FakeRenderers();
    Factories() = FactoryRecord();
    Factories().decline = c.factory_fails;
    prSuiteError result = -1;
    PrGPUFilterInstance* instance = host_.CreateInstance(c.device, &result);
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.asked, Factories().asked);
    // An instance exists exactly when creation succeeded. A declining factory leaves no instance
    // and no held memory.
    EXPECT_EQ(c.expected == suiteError_NoError, instance != nullptr);
    if (instance != nullptr) {
      EXPECT_EQ(1, instance->outIsRealtime);
      EXPECT_EQ(1, g_fake.created);
      EXPECT_EQ(suiteError_NoError, host_.DisposeInstance(instance));
    }
    ExpectNothingHeld();
  }
}

// Full quality with no downsampling. Nothing in these cases varies the times.
PrGPUFilterRenderParams Params() {
  PrGPUFilterRenderParams p{};
  p.inClipTime = kTicks / 2;
  p.inSequenceTime = kTicks * 9;
  p.inRenderQuality = 4;
  p.inDownsampleFactorX = 1.0f;
  p.inDownsampleFactorY = 1.0f;
  return p;
}

// Holds one DirectX instance for each test. TearDown disposes it before ExpectNothingHeld, because
// a live instance still owns its renderer and host memory, and only then runs the base check of
// the debugger output.
class WindowsRender : public WindowsFilter {
 protected:
  void SetUp() override {
    WindowsFilter::SetUp();
    prSuiteError result = -1;
    instance_ = host_.CreateInstance(kDirectX, &result);
    ASSERT_NE(nullptr, instance_);
  }
  void TearDown() override {
    EXPECT_EQ(suiteError_NoError, host_.DisposeInstance(instance_));
    ExpectNothingHeld();
    WindowsFilter::TearDown();
  }
  PrGPUFilterInstance* instance_ = nullptr;
};

// change edits an otherwise sound 32f DirectX frame pair. renders is 0 when the filter must stop
// before the renderer and 1 when the frame must reach it.
struct RenderCase {
  const char* what;
  void (*change)(Frames*);
  prSuiteError expected;
  int renders;
};

TEST_F(WindowsRender, FramesReachTheRendererOnlyWhenSoundAndOnTheFiltersDevice) {
  const RenderCase cases[] = {
      {"sound frame", [](Frames*) {}, suiteError_NoError, 1},
      {"input format query", [](Frames* f) { f->in.format_error = kQueryError; }, kQueryError, 0},
      {"output format query", [](Frames* f) { f->out.format_error = kQueryError; }, kQueryError, 0},
      {"output bounds query", [](Frames* f) { f->out.bounds_error = kQueryError; }, kQueryError, 0},
      {"input row bytes query", [](Frames* f) { f->in.row_bytes_error = kQueryError; }, kQueryError, 0},
      {"output row bytes query", [](Frames* f) { f->out.row_bytes_error = kQueryError; }, kQueryError, 0},
      {"input buffer query", [](Frames* f) { f->in.data_error = kQueryError; }, kQueryError, 0},
      {"output buffer query", [](Frames* f) { f->out.data_error = kQueryError; }, kQueryError, 0},
      {"null input buffer", [](Frames* f) { f->in.data = nullptr; }, kRefused, 0},
      {"32f in, 16f out", [](Frames* f) { f->out.format = PrPixelFormat_GPU_BGRA_4444_16f; }, kRefused, 0},
      {"8-bit frames", [](Frames* f) { f->in.format = f->out.format = 0x61726762; }, kRefused, 0},
      // Left 10, top 20, right 10, bottom 500: width 0.
      {"right equal to left", [](Frames* f) { f->out.bounds = PPixBounds(20, 10, 500, 10); }, kRefused, 0},
      {"bottom above top", [](Frames* f) { f->out.bounds.top = 37; }, kRefused, 0},
      // Hostile 32-bit edges: in 32 bits these differences wrap to small positive sizes.
      {"width beyond 32 bits", [](Frames* f) { f->out.bounds.left = kMin; f->out.bounds.right = kMax; }, kRefused, 0},
      {"width wrapping to 1", [](Frames* f) { f->out.bounds.left = kMax; f->out.bounds.right = kMin; }, kRefused, 0},
      {"input width wrapping to 64",
       [](Frames* f) { f->in.bounds.left = kMax - 10; f->in.bounds.right = kMin + 53; }, kRefused, 0},
      {"input narrower", [](Frames* f) { f->in.bounds.right = 63; }, kRefused, 0},
      {"input bounds query", [](Frames* f) { f->in.bounds_error = kQueryError; }, kRefused, 0},
      {"input at another origin", [](Frames* f) { f->in.bounds = PPixBounds(-5, 20, 31, 84); }, suiteError_NoError, 1},
      // Edges no 16-bit rectangle holds, read whole from the Windows layout.
      {"edges beyond 16 bits", [](Frames* f) { f->in.bounds = f->out.bounds = PPixBounds(-90000, 70000, -89964, 70064); },
       suiteError_NoError, 1},
      {"input on device 1", [](Frames* f) { f->in.device_index = kOpenCL; }, kRefused, 0},
      {"output on device 0", [](Frames* f) { f->out.device_index = kCUDA; }, kRefused, 0},
      {"input index query fails", [](Frames* f) { f->in.device_index_error = kQueryError; }, kRefused, 0},
      {"output index query fails", [](Frames* f) { f->out.device_index_error = kQueryError; }, kRefused, 0},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh frames for each case, so a change made by one case never carries into the next.
    Frames frames(PrPixelFormat_GPU_BGRA_4444_32f, kDirectX);
    c.change(&frames);
    // Cleared so that the count and the recorded frame show only this case's render.
    g_fake.renders = 0;
    g_fake.frame = VHSPrFrame{};
    EXPECT_EQ(c.expected, host_.Render(instance_, Params(), &frames.in, &frames.out));
    EXPECT_EQ(c.renders, g_fake.renders);
    // A frame that reaches the renderer carries the host's buffers and row bytes unchanged. Its
    // size is 64 by 36 even for the moved cases: top -90000 to bottom -89964 is 36 and left 70000
    // to right 70064 is 64.
    if (c.renders == 1) {
      const VHSPrFrame& f = g_fake.frame;
      EXPECT_EQ(frames.in.data, f.input);
      EXPECT_EQ(frames.out.data, f.output);
      EXPECT_EQ(64, f.width);
      EXPECT_EQ(36, f.height);
      EXPECT_EQ(frames.in.row_bytes, f.inputRowBytes);
      EXPECT_EQ(frames.out.row_bytes, f.outputRowBytes);
      // Both frames here are 32f, so the renderer is told full floats.
      EXPECT_EQ(0, f.isHalf);
    }
  }
}

TEST_F(WindowsRender, TheRenderersAnswerBecomesTheFiltersCode) {
  struct Case {
    const char* what;
    PrPixelFormat format;
    bool result;
    bool throws;
    prSuiteError expected;
  };
  const Case cases[] = {
      {"16f rendered", PrPixelFormat_GPU_BGRA_4444_16f, true, false, suiteError_NoError},
      {"renderer returns false", PrPixelFormat_GPU_BGRA_4444_32f, false, false, kRefused},
      {"renderer throws", PrPixelFormat_GPU_BGRA_4444_32f, true, true, kException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frames frames(c.format, kDirectX);
    g_fake.renders = 0;
    // Scripts the fake's answer. The filter must turn false into kRefused and a throw into
    // kException.
    g_fake.result = c.result;
    g_fake.render_throws = c.throws;
    EXPECT_EQ(c.expected, host_.Render(instance_, Params(), &frames.in, &frames.out));
    // The renderer is reached once in every case, including when it throws, so the error code
    // comes from its answer and not from an earlier check.
    EXPECT_EQ(1, g_fake.renders);
    EXPECT_EQ(c.format == PrPixelFormat_GPU_BGRA_4444_16f ? 1 : 0, g_fake.frame.isHalf);
  }
  // A zero-filled instance that never went through CreateInstance. Calling the filter's Render
  // directly with it must be refused rather than rendered.
  PrGPUFilterInstance empty{};
  Frames frames(PrPixelFormat_GPU_BGRA_4444_32f, kDirectX);
  PPixHand in = &frames.in;
  PPixHand out = &frames.out;
  const PrGPUFilterRenderParams params = Params();
  EXPECT_EQ(kRefused, host_.filter().Render(&empty, &params, &in, 1, &out));
}

}  // namespace
