// The built plug-in libraries, loaded once per test process through the test host's
// loader (their log seam is process-wide, so each library has one loader at a time).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "TestHost.h"

enum class Flavour { MacOS, Windows };

inline const char* FlavourName(Flavour f) { return f == Flavour::MacOS ? "macos" : "windows"; }

inline PluginLibrary& LoadedPlugin(Flavour flavour) {
  static std::unique_ptr<PluginLibrary> libraries[2];
  std::unique_ptr<PluginLibrary>& library = libraries[flavour == Flavour::MacOS ? 0 : 1];
  if (!library) {
    std::string error;
    library = PluginLibrary::Load(
        flavour == Flavour::MacOS ? TAPELOOM_MACOS_PLUGIN : TAPELOOM_WINDOWS_PLUGIN, &error);
    if (!library) {
      ADD_FAILURE() << error;
      std::abort();
    }
  }
  return *library;
}

// A host with the effect set up (global and parameter set-up done).
inline std::unique_ptr<TestHost> SetUpHost(Flavour flavour, HostApp app) {
  std::unique_ptr<TestHost> host(new TestHost(LoadedPlugin(flavour).effect_main(), app));
  EXPECT_EQ(PF_Err_NONE, host->GlobalSetup());
  EXPECT_EQ(PF_Err_NONE, host->ParamsSetup());
  return host;
}

// A small picture with structure in every channel, in a world of the given format.
inline std::unique_ptr<HostWorld> PatternWorld(int width, int height, uint32_t format) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.bit_depth = 16;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint16_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint16_t>(x * 65535 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint16_t>(y * 65535 / (height > 1 ? height - 1 : 1));
      p[2] = ((x / 3 + y / 2) % 2) ? 52000 : 9000;
      p[3] = static_cast<uint16_t>(65535 - (x * y) % 4000);
    }
  }
  std::unique_ptr<HostWorld> world(new HostWorld(width, height, format));
  HostWorld::FromImage(image, world.get());
  return world;
}
