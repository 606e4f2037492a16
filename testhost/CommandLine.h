// The command line of the tapeloom renderer: its options and the output file pattern.
#pragma once

#include <string>
#include <vector>

#include "TestHost.h"

enum class CliCommand { Render, Params, About, Help };

struct CliOptions {
  CliCommand command = CliCommand::Render;
  std::string input;  // empty: the built-in test card
  std::string output;
  std::string preset;
  bool preset_given = false;  // an empty name is refused as any unknown one is
  std::string style;               // "classic" or "cinematic"; empty: unchanged
  std::vector<std::string> sets;   // "CONTROL=value", in order
  double time = 0.0;
  int frames = 1;
  double fps = 30.0;
  bool size_given = false;
  int width = 1280;
  int height = 720;
  int depth = 8;
  bool depth_given = false;
  HostApp host = HostApp::AfterEffects;
  std::string backend = "auto";  // the road of the plug-in's processor frames
  std::string gpu = "none";      // the host's own GPU road
  bool perf = false;
  std::string plugin;  // empty: the macOS flavour beside the executable
};

// Parses argv; false with a one-line reason when the arguments are not a valid call.
bool ParseCommandLine(int argc, char** argv, CliOptions* options, std::string* error);

// An output name with at most one frame-number field: "%d" or "%0Nd"; "%%" is a percent
// sign. Any other use of "%" is refused, so the name is never used as a format.
struct OutputPattern {
  std::string prefix;
  std::string suffix;
  bool has_field = false;
  int width = 0;  // zero-padded digits, 0 for plain %d

  std::string Name(int frame) const;
};

bool ParseOutputPattern(const std::string& text, OutputPattern* pattern, std::string* error);

// The host's time base for frame k: time_scale = fps x 1000 (rounded), time_step = 1000,
// current_time = round(time x time_scale) + 1000 k, so that the effect's time,
// current_time / time_scale, is time + k / fps. False when the frame's time is outside
// the host's 32-bit count.
bool FrameTimeBase(const CliOptions& options, int frame, FrameSettings* settings,
                   std::string* error);

// The usage text.
const char* CliUsage();
