// The OpenCL renderer as the Windows flavour binds and builds it, on PoCL through the
// stand-in's "OpenCL.dll": its frames are the Windows staged road's, and a failed build
// leaves its raw log on the debugger output and nothing on standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "TapeloomGPUBackends.h"
#include "TapeloomOpenCL.h"
#include "TapeloomPremiereOpenCL.h"
#include "support/CapturedStandardError.h"
#include "support/LookSets.h"
#include "support/OpenCLHostFrame.h"
#include "support/OpenCLSession.h"
#include "support/Win32Harness.h"

namespace {

class WindowsOpenCLRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok()) << "no OpenCL device (PoCL)";
    ASSERT_TRUE(GetAPI()->loaded);
  }
  OpenCLSession session_{QueueOrder::kOutOfOrder};
  OpenCLHostAllocator allocator_{session_};
};

TEST_F(WindowsOpenCLRenderer, RendersTheWindowsStagedRoadsFrame) {
  ScopedWin32Knobs knobs;
  const std::unique_ptr<VHSPrRenderer> renderer = VHSPrCreateOpenCL(allocator_.Device());
  ASSERT_NE(nullptr, renderer);
  EXPECT_EQ(1u, win32_standin::OpenCLCalls("clBuildProgram"));
  const int width = 37, height = 19;
  for (int style : {kTapeStyleClassic, kTapeStyleCinematic}) {
    TapeloomInfo info = StandardInfo();
    info.tape_style = style;
    const TapeloomUniforms u = UniformsFor(info, width, height);
    const std::vector<VHSPixel> card = CardPicture(width, height);
    OpenCLHostFrame host(session_, card, width, height, false);
    ASSERT_TRUE(renderer->Render(u, host.frame()));
    const std::vector<float> src = PackedRGBA(card);
    std::vector<float> staged(src.size());
    ASSERT_EQ(1, TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), width, height,
                                   staged.data(), nullptr));
    const std::vector<float> out = host.Output();
    double largest = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
      largest = std::fmax(largest, std::fabs(static_cast<double>(out[i]) - staged[i]));
    }
    EXPECT_EQ(0.0, largest) << "style " << style;
  }
}

TEST_F(WindowsOpenCLRenderer, FailedBuildWritesItsRawLogAsOneDebuggerString) {
  // A log longer than any fixed buffer: its size must be asked first.
  std::string log;
  for (int line = 0; log.size() < 20000; ++line) {
    log += "<source>:" + std::to_string(line) + ":7: error: use of undeclared identifier\n";
  }
  win32_standin::Knobs k;
  k.openclFault = {"clBuildProgram", {1, 1}, CL_BUILD_PROGRAM_FAILURE};
  k.craftBuildLog = true;
  k.buildLog = log;
  ScopedWin32Knobs knobs(k);

  std::unique_ptr<VHSPrRenderer> renderer;
  const std::string written =
      CaptureStandardError([&] { renderer = VHSPrCreateOpenCL(allocator_.Device()); });

  EXPECT_EQ(nullptr, renderer);
  EXPECT_EQ("", written);
  const std::vector<std::string> output = win32_standin::DebugOutput();
  ASSERT_EQ(1u, output.size());
  EXPECT_EQ(8191u, output[0].size());
  EXPECT_TRUE(output[0] == log.substr(0, 8191)) << "not the log's first 8191 characters";
  // The half-made renderer is gone, with its program.
  EXPECT_EQ(1u, win32_standin::OpenCLCalls("clReleaseProgram"));
  EXPECT_EQ(0u, win32_standin::OpenCLCalls("clCreateKernel"));
}

}  // namespace
