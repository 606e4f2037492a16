// The Windows flavour's host-memory backends on PoCL, reached through the stand-in's
// "OpenCL.dll": how the frame driver reads its framework request, refused OpenCL calls,
// the kernels a frame runs, and two frames at once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "FrameDriver.h"
#include "TapeloomGPUBackends.h"
#include "TapeloomOpenCL.h"
#include "support/LookSets.h"
#include "support/ScopedEnv.h"
#include "support/StagedImages.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"
#include "support/Win32Harness.h"

namespace {

using win32_standin::Knobs;
using win32_standin::OpenCLCalls;

// Each test starts with the framework variable cleared and the OpenCL backend confirmed present,
// and records how many OpenCL buffers were live so ExpectNothingLeft can measure what a frame
// leaves behind.
class WindowsOpenCL : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the variable keeps a value from the calling environment from steering RenderedBy
    // toward another framework.
    unsetenv("TAPELOOM_GPU_FRAMEWORK");
    ASSERT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL))
        << "the staged OpenCL backend needs an OpenCL device (PoCL)";
    // The process-wide grade table stays; everything else a frame makes must go.
    buffers_before_ = win32_standin::LiveOpenCLBuffers();
  }

  // Buffers are compared with the count taken in SetUp, so buffers that already existed are
  // allowed. Events must reach zero outright.
  void ExpectNothingLeft() const {
    EXPECT_EQ(buffers_before_, win32_standin::LiveOpenCLBuffers());
    EXPECT_EQ(0, win32_standin::LiveOpenCLEvents());
  }

  int64_t buffers_before_ = 0;
};

// The label of a small frame rendered through the frame driver.
const char* RenderedBy() {
  TestWorld in(16, 8, kPixelFormatARGB8);
  in.FillPattern();
  TestWorld out(16, 8, kPixelFormatARGB8);
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);
  TapeloomPerformanceRecord perf;
  // The record is zeroed first, so a driver that never sets the label yields null rather than
  // stack garbage.
  std::memset(&perf, 0, sizeof perf);
  RenderWithContext(&ctx, &perf);
  return perf.backend;
}

// Each case sets the framework variable, may make the environment copy fail, and checks both the
// chosen backend's label and that every private copy of the variable was released.
TEST_F(WindowsOpenCL, FrameworkRequestThroughAPrivateCopy) {
  // Direct3D 12 has no staging renderer here unless one is available.
  const bool direct3d = TapeloomGPUBackendIsAvailable(kGPUFrameworkDirectX) == 1;
  // Empty, unset, out-of-range ("-1", "4") and failed-copy requests all fall to this order. For
  // example, "4" picks DirectX-Staged when Direct3D 12 is available and OpenCL-Staged otherwise.
  const char* default_order = direct3d ? "DirectX-Staged" : "OpenCL-Staged";
  // " 3x" still reads as a Direct3D request. Without Direct3D it drops to CPU-GPUFallback rather
  // than to OpenCL.
  const char* direct3d_only = direct3d ? "DirectX-Staged" : "CPU-GPUFallback";
  struct Case {
    const char* value;
    bool copy_fails;
    const char* label;
  };
  const Case cases[] = {
      {"", false, default_order},   {nullptr, false, default_order},
      {"0", false, "CPU-GPUFallback"}, {"2", false, "CPU"},
      {" 3x", false, direct3d_only}, {"-1", false, default_order},
      {"4", false, default_order},  {"1", false, "OpenCL-Staged"},
      // A copy that can't be made counts as unset.
      {"2", true, default_order},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset");
    ScopedEnv env("TAPELOOM_GPU_FRAMEWORK", c.value);
    Knobs knobs;
    // The pair follows the same first-call and count form as the OpenCL faults, where a count of 0
    // leaves every later call failing too.
    if (c.copy_fails) knobs.dupenvFails = {1, 0};
    ScopedWin32Knobs scope(knobs);
    EXPECT_STREQ(c.label, RenderedBy());
    EXPECT_EQ(0, win32_standin::LiveEnvironmentCopies());
  }
}

// Each refusal ends the frame with 0 and nothing kept; a refusal after the buffers exist
// drains the queue first. A clean frame never waits but in its blocking read.
TEST_F(WindowsOpenCL, RefusedCallsEndTheFrameCleanly) {
  // nth counts calls of `call` from 1. drains records whether the frame must call clFinish exactly
  // once before returning.
  struct Row {
    const char* what;
    const char* call;
    uint32_t nth;
    cl_int code;
    bool rendered;
    bool drains;
  };
  // Argument calls: encode 1-6, decode 7-11, finish 12-20. Kernels and barriers: encode,
  // decode, finish.
  const Row rows[] = {
      {"clean frame", "", 0, CL_SUCCESS, true, false},
      {"source buffer", "clCreateBuffer", 1, CL_MEM_OBJECT_ALLOCATION_FAILURE, false, false},
      {"stage 0 buffer", "clCreateBuffer", 2, CL_MEM_OBJECT_ALLOCATION_FAILURE, false, false},
      {"stage 1 buffer", "clCreateBuffer", 3, CL_OUT_OF_RESOURCES, false, false},
      {"uniform buffer", "clCreateBuffer", 5, CL_OUT_OF_HOST_MEMORY, false, false},
      {"first encode argument", "clSetKernelArg", 1, CL_INVALID_ARG_VALUE, false, true},
      {"last finish argument", "clSetKernelArg", 20, CL_INVALID_ARG_SIZE, false, true},
      {"encode enqueue", "clEnqueueNDRangeKernel", 1, CL_OUT_OF_RESOURCES, false, true},
      {"finish enqueue", "clEnqueueNDRangeKernel", 3, CL_OUT_OF_RESOURCES, false, true},
      {"decode barrier", "clEnqueueBarrierWithWaitList", 2, CL_OUT_OF_HOST_MEMORY, false, true},
      {"read", "clEnqueueReadBuffer", 1, CL_OUT_OF_RESOURCES, false, true},
  };
  const int width = 37, height = 19;  // not multiples of the work-group side
  const std::vector<float> src = PackedFrame(width, height);
  const TapeloomUniforms u = UniformsFor(StandardInfo(), width, height);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Knobs knobs;
    // Only the nth call of that entry point refuses, and only once. For example, nth 20 of
    // clSetKernelArg is the ninth and last finish argument (6 + 5 + 9 = 20). The clean row's empty
    // name refuses nothing, as its expected result shows.
    knobs.openclFault = {row.call, {row.nth, 1}, row.code};
    ScopedWin32Knobs scope(knobs);
    std::vector<float> dst(src.size(), -9.0f);
    // Starting from kGarbageStats means the checks below see only what the render itself wrote.
    TapeloomGPUStats stats = kGarbageStats;
    const int32_t rendered =
        TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), width, height, dst.data(), &stats);
    EXPECT_EQ(row.rendered ? 1 : 0, rendered);
    if (row.rendered) {
      EXPECT_EQ(kGPUFrameworkOpenCL, stats.usedFramework);
      // A standard look enqueues encode, decode and finish, one kernel each.
      EXPECT_EQ(3u, OpenCLCalls("clEnqueueNDRangeKernel"));
    } else {
      ExpectNotRendered(stats);
    }
    // Buffer refusals come before anything is queued, so those rows expect no drain.
    EXPECT_EQ(row.drains ? 1u : 0u, OpenCLCalls("clFinish"));
    ExpectNothingLeft();
  }
}

// Cinematic style with neither raw switch runs only the finish kernel and its 9 arguments. Either
// raw switch, or classic style, runs all three kernels with 20 arguments.
TEST_F(WindowsOpenCL, SignalPassesRunUnlessCinematicWithoutRawSwitches) {
  struct Case {
    int tape_style;
    bool input_raw;
    bool output_raw;
    uint64_t kernels;
    uint64_t arguments;
  };
  const Case cases[] = {{kTapeStyleCinematic, false, false, 1, 9},
                        {kTapeStyleCinematic, true, false, 3, 20},
                        {kTapeStyleCinematic, false, true, 3, 20},
                        {kTapeStyleClassic, false, false, 3, 20}};
  const int width = 24, height = 16;
  const std::vector<float> src = PackedFrame(width, height);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tape_style << c.input_raw << c.output_raw);
    TapeloomInfo info = StandardInfo();
    info.tape_style = c.tape_style;
    info.input_raw_signal = c.input_raw;
    info.output_raw_signal = c.output_raw;
    const TapeloomUniforms u = UniformsFor(info, width, height);
    // A fresh scope is opened per case, because the call counts below are checked as totals for
    // one frame.
    ScopedWin32Knobs scope;
    std::vector<float> dst(src.size());
    ASSERT_EQ(1, TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), width, height,
                                   dst.data(), nullptr));
    EXPECT_EQ(c.kernels, OpenCLCalls("clEnqueueNDRangeKernel"));
    // Each kernel enqueue is followed by one barrier, so the two counts match.
    EXPECT_EQ(c.kernels, OpenCLCalls("clEnqueueBarrierWithWaitList"));
    EXPECT_EQ(c.arguments, OpenCLCalls("clSetKernelArg"));
    // All five buffers are made even when only the finish kernel runs. The source is never written
    // with clEnqueueWriteBuffer.
    EXPECT_EQ(5u, OpenCLCalls("clCreateBuffer"));
    EXPECT_EQ(0u, OpenCLCalls("clEnqueueWriteBuffer"));
    ExpectNothingLeft();
  }
}

// Reference outputs for a standard and a cinematic look are rendered one after another. Two
// threads then render three frames each at the same time and must reproduce those outputs exactly.
TEST_F(WindowsOpenCL, TwoThreadsRenderAtOnce) {
  const int width = 33, height = 20;
  const std::vector<float> src = PackedFrame(width, height);
  TapeloomInfo cinematic = StandardInfo();
  cinematic.tape_style = kTapeStyleCinematic;
  const TapeloomUniforms looks[2] = {UniformsFor(StandardInfo(), width, height),
                                     UniformsFor(cinematic, width, height)};
  std::vector<float> expected[2];
  for (int k = 0; k < 2; ++k) {
    expected[k].resize(src.size());
    ASSERT_EQ(1, TapeloomGPURender(kGPUFrameworkOpenCL, &looks[k], src.data(), width, height,
                                   expected[k].data(), nullptr));
  }
  bool same[2] = {true, true};
  // same[k] is written only by the thread running look k, so the two threads share no written
  // state.
  auto worker = [&](int k) {
    std::vector<float> dst(src.size());
    for (int frame = 0; frame < 3; ++frame) {
      const int32_t ok = TapeloomGPURender(kGPUFrameworkOpenCL, &looks[k], src.data(), width,
                                           height, dst.data(), nullptr);
      // The comparison is byte-exact, and once a frame fails or differs the flag stays false.
      same[k] = same[k] && ok == 1 &&
                std::memcmp(dst.data(), expected[k].data(), dst.size() * sizeof(float)) == 0;
    }
  };
  // The main thread runs look 0 while the new thread runs look 1, so both frames overlap.
  std::thread other(worker, 1);
  worker(0);
  other.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
  ExpectNothingLeft();
}

// Framework numbers 0, 2, 4 and -1 are all reported unavailable and refused. A non-positive width
// and null uniforms are refused as well.
TEST_F(WindowsOpenCL, OnlyOpenCLIsAvailable) {
  const std::vector<float> src = PackedFrame(4, 4);
  std::vector<float> dst(src.size());
  const TapeloomUniforms u = UniformsFor(StandardInfo(), 4, 4);
  for (int framework : {0, 2, 4, -1}) {
    SCOPED_TRACE(framework);
    EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(framework));
    TapeloomGPUStats stats = kGarbageStats;
    EXPECT_EQ(0, TapeloomGPURender(framework, &u, src.data(), 4, 4, dst.data(), &stats));
    ExpectNotRendered(stats);
  }
  for (int32_t size : {0, -3}) {
    TapeloomGPUStats stats = kGarbageStats;
    // Only the width is made invalid. Both 0 and -3 must return 0 without rendering.
    EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), size, 4, dst.data(), &stats));
    ExpectNotRendered(stats);
  }
  // Null uniforms are refused even with a null stats pointer.
  EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkOpenCL, nullptr, src.data(), 4, 4, dst.data(), nullptr));
}

}  // namespace
