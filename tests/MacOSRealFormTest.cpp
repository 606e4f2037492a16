// The macOS flavour in the form of a real build, on this machine: its backend sources
// compiled with the Metal stand-in's switch off, so that the Metal include point takes the
// platform's headers (the fixtures under macos-real/, which give the stand-in's
// declarations), with warnings as errors. That those compile shows the platform's headers
// are read as system headers; that this program links shows exactly one unit defines the
// platform interface's symbols; and the symbols name the unit that did.
#include <gtest/gtest.h>

#include <string>

extern "C" const char tapeloom_fixture_foundation_symbols[];
extern "C" const char tapeloom_fixture_metal_symbols[];
int TapeloomMacOSFrameworkCall();

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(MacOSRealForm, TheImplementationUnitDefinesThePlatformInterfacesSymbols) {
  EXPECT_TRUE(EndsWith(tapeloom_fixture_foundation_symbols, "/macos/MetalPlatformImplementation.cpp"))
      << tapeloom_fixture_foundation_symbols;
  EXPECT_TRUE(EndsWith(tapeloom_fixture_metal_symbols, "/macos/MetalPlatformImplementation.cpp"))
      << tapeloom_fixture_metal_symbols;
}

TEST(MacOSRealForm, OpenCLFrameworkCallsCompileWithWarningsAsErrors) {
  EXPECT_EQ(1, TapeloomMacOSFrameworkCall());
}

}  // namespace
