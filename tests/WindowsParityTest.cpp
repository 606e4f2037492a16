// The Windows flavour's processor frames on its OpenCL road (PoCL, through the stand-in's
// "OpenCL.dll") against the macOS flavour's processor road, both built plug-ins driven
// through the test host's smart render with the same controls. Every GPU road reads the
// stages at pixel centres, as the macOS processor does; the Windows processor reads them
// corner-aligned by design, so its distance to its own OpenCL road is shown, not bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ControlNames.h"
#include "TestCard.h"
#include "Win32StandInControl.h"
#include "support/LookSets.h"
#include "support/PluginUnderTest.h"
#include "support/ScopedEnv.h"

namespace {

// The parity looks as a user sets them: every preset and the variants that switch the
// passes, the grades and the stripes.
struct HostLook {
  const char* name;
  std::vector<std::string> sets;  // "CONTROL=value", in order
};

std::vector<HostLook> HostLooks() {
  std::vector<HostLook> looks;
  for (const char* preset : {"Standard", "Clean", "Sharp", "Purple Tint", "Green Tint",
                             "Damaged Tape", "Camcorder", "Black & White"}) {
    looks.push_back({preset, {std::string("Preset=") + preset}});
  }
  const std::vector<HostLook> variants = {
      {"Cinematic", {"Tape Style=Cinematic VHS"}},
      {"Cinematic graded", {"Tape Style=Cinematic VHS", "Style=Soft Film"}},
      {"raw input", {"Use Raw Signal Input=on"}},
      {"raw input, Cinematic", {"Use Raw Signal Input=on", "Tape Style=Cinematic VHS"}},
      {"raw view", {"Show Raw Signal=on"}},
      {"raw view, Cinematic", {"Show Raw Signal=on", "Tape Style=Cinematic VHS"}},
      {"grade Vintage Tape", {"Style=Vintage Tape"}},
      {"grade Soft Film", {"Style=Soft Film"}},
      {"grade Vintage Tape full",
       {"Style=Vintage Tape", "Color Grading/Amount=100", "Color Grading/Saturation=130",
        "Color Grading/Contrast=80"}},
      {"Effect Amount 1", {"Effect Amount=1"}},
      {"stripes not reduced", {"Reduce Vertical Stripes=off"}},
  };
  looks.insert(looks.end(), variants.begin(), variants.end());
  return looks;
}

// The card with a transparent and a half-transparent corner, in a 16-bit world.
std::unique_ptr<HostWorld> CardWorld(int width, int height) {
  const std::vector<VHSPixel> card = CardPicture(width, height);
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.bit_depth = 16;
  for (const VHSPixel& p : card) {
    for (float c : {p.red, p.green, p.blue, p.alpha}) {
      image.pixels.push_back(static_cast<uint16_t>(std::lround(c * 65535.0f)));
    }
  }
  std::unique_ptr<HostWorld> world(new HostWorld(width, height, PF_PixelFormat_ARGB64));
  HostWorld::FromImage(image, world.get());
  return world;
}

// The frame's 16-bit words, on the road that TAPELOOM_GPU_FRAMEWORK names (null: the
// default order).
std::vector<uint16_t> Render(Flavour flavour, const HostLook& look, const HostWorld& input,
                             const char* framework) {
  ScopedEnv env("TAPELOOM_GPU_FRAMEWORK", framework);
  std::unique_ptr<TestHost> host = SetUpHost(flavour, HostApp::AfterEffects);
  for (const std::string& set : look.sets) {
    const size_t eq = set.find('=');
    int index = 0;
    std::string error;
    PF_Err err = PF_Err_NONE;
    EXPECT_TRUE(ResolveControl(*host, set.substr(0, eq), &index, &error)) << error;
    EXPECT_TRUE(ApplyControlValue(host.get(), index, set.substr(eq + 1), &err, &error)) << error;
    EXPECT_EQ(PF_Err_NONE, err) << set;
  }
  std::unique_ptr<HostWorld> output;
  EXPECT_EQ(PF_Err_NONE, host->SmartRender(input, &output).error());
  const std::vector<uint8_t> bytes = output->PixelBytes();
  std::vector<uint16_t> words(bytes.size() / 2);
  std::memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

void AddDifferences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b,
                    std::vector<double>* diffs) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    diffs->push_back(std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i])) / 32768.0);
  }
}

TEST(WindowsParity, OpenCLRoadAgreesWithTheMacOSProcessorRoad) {
  const std::unique_ptr<HostWorld> inputs[] = {CardWorld(96, 54), CardWorld(97, 31)};
  std::printf("%-24s | %-29s | %-29s\n", "", "against macOS processor", "against own processor");
  std::printf("%-24s | %9s %9s %9s | %9s %9s %9s\n", "parity (0..1 scale)", "mean", "p99", "max",
              "mean", "p99", "max");
  for (const HostLook& look : HostLooks()) {
    std::vector<double> to_macos, to_own;
    for (const std::unique_ptr<HostWorld>& input : inputs) {
      const uint64_t reads = win32_standin::OpenCLCalls("clEnqueueReadBuffer");
      const std::vector<uint16_t> opencl = Render(Flavour::Windows, look, *input, nullptr);
      // The frame came back from OpenCL: one blocking read of the result.
      EXPECT_EQ(reads + 1, win32_standin::OpenCLCalls("clEnqueueReadBuffer")) << look.name;
      AddDifferences(Render(Flavour::MacOS, look, *input, "0"), opencl, &to_macos);
      AddDifferences(Render(Flavour::Windows, look, *input, "0"), opencl, &to_own);
    }
    const Figures m = Compare(to_macos);
    const Figures o = Compare(to_own);
    std::printf("%-24s | %9.6f %9.6f %9.6f | %9.6f %9.6f %9.6f\n", look.name, m.mean, m.p99, m.max,
                o.mean, o.p99, o.max);
    EXPECT_LE(m.mean, kParityMeanBound) << look.name;
    EXPECT_LE(m.p99, kParityP99Bound) << look.name;
  }
}

}  // namespace
