/*
 * Turns the renderer's argv into CliOptions, checks the rules tying options together, and serves
 * the render loop with an output name pattern and a per-frame time base. ParseCommandLine reads
 * the command word, walks the remaining arguments once while validating each value as it is taken,
 * and only afterwards applies the cross-option checks and fills in the depth a GPU road implies.
 * ParseOutputPattern splits an output name around its single frame-number field so
 * OutputPattern::Name builds each frame's name without treating the text as a format.
 * FrameTimeBase turns start time, rate and frame index into the host's integer time fields.
 */
#include "CommandLine.h"

#include "NumberText.h"
#include "PngIO.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Range-checked as a long long before narrowing, so *value is written only once v lies within
// [min, max] and is untouched on failure.
bool ParseInt(const std::string& text, long min, long max, int* value) {
  long long v = 0;
  if (!ParseWholeNumber(text, &v) || v < min || v > max) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

const char* CliUsage() {
  return "usage: tapeloom render [INPUT.png] -o OUTPUT.png [--preset NAME]\n"
         "                       [--style classic|cinematic] [--set \"CONTROL=value\"]...\n"
         "                       [--time SECONDS] [--frames N --fps F] [--size WxH]\n"
         "                       [--depth 8|16|32] [--host ae|premiere]\n"
         "                       [--backend auto|cpu|opencl|metal|d3d12]\n"
         "                       [--gpu none|opencl|metal|d3d12]\n"
         "                       [--perf]\n"
         "                       [--plugin PATH]\n"
         "       tapeloom params [--plugin PATH]\n"
         "       tapeloom about [--plugin PATH]\n"
         "       tapeloom help\n";
}

bool ParseCommandLine(int argc, char** argv, CliOptions* o, std::string* error) {
  if (argc < 2) {
    *error = "no command given (render, params, about or help)";
    return false;
  }
  const std::string command = argv[1];
  // Help ends parsing at once; any arguments after it are ignored.
  if (command == "help" || command == "--help") {
    o->command = CliCommand::Help;
    return true;
  }
  if (command == "render") {
    o->command = CliCommand::Render;
  } else if (command == "params") {
    o->command = CliCommand::Params;
  } else if (command == "about") {
    o->command = CliCommand::About;
  } else {
    *error = "unknown command \"" + command + "\" (render, params, about or help)";
    return false;
  }
  bool output_given = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // --plugin is the one option every command takes; for params and about any other argument
    // starting with '-' is refused here, before checking whether it is even a known option, while
    // a lone "-" is not treated as an option.
    const bool render_only = arg != "--plugin";
    if (arg.size() > 1 && arg[0] == '-' && render_only && o->command != CliCommand::Render) {
      *error = "option " + arg + " belongs to the render command";
      return false;
    }
    // No value of ours starts with "--" and "-o" is no name anyone means: either is an
    // option where a value was left out ("-o --size 8x8"), which would otherwise be
    // taken for the value and fail later as something else.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      const std::string next = argv[i + 1];
      // Only the next argument is inspected, so a single-dash value such as "--time -1.5" still
      // passes; on success i moves past the consumed value.
      if (next == "-o" || next.rfind("--", 0) == 0) {
        *error = "option " + arg + " needs a value, not the option " + next;
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "-o") {
      if (!value(&o->output)) return false;
      if (o->output.empty()) {
        *error = "the output name is empty";
        return false;
      }
      output_given = true;
    } else if (arg == "--preset") {
      if (!value(&o->preset)) return false;
      o->preset_given = true;
    } else if (arg == "--style") {
      if (!value(&o->style)) return false;
      if (o->style != "classic" && o->style != "cinematic") {
        *error = "--style takes classic or cinematic, not \"" + o->style + "\"";
        return false;
      }
    } else if (arg == "--set") {
      if (!value(&v)) return false;
      if (v.find('=') == std::string::npos) {
        *error = "--set takes \"CONTROL=value\", not \"" + v + "\"";
        return false;
      }
      o->sets.push_back(v);
    } else if (arg == "--time") {
      if (!value(&v)) return false;
      if (!ParseFiniteNumber(v, &o->time)) {
        *error = "--time takes a number of seconds, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--frames") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 1, 1000000, &o->frames)) {
        *error = "--frames takes a count from 1 to 1000000, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--fps") {
      if (!value(&v)) return false;
      // Written as !(fps >= 0.001) so any value that fails the comparison is refused, not only
      // small ones.
      if (!ParseFiniteNumber(v, &o->fps) || !(o->fps >= 0.001) || o->fps > 1000.0) {
        *error = "--fps takes a rate from 0.001 to 1000, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--size") {
      if (!value(&v)) return false;
      // Split at the first 'x': "640x360" gives a width of 640 and a height of 360, each checked
      // against 1..kMaxPictureSide.
      const size_t x = v.find('x');
      if (x == std::string::npos || !ParseInt(v.substr(0, x), 1, kMaxPictureSide, &o->width) ||
          !ParseInt(v.substr(x + 1), 1, kMaxPictureSide, &o->height)) {
        *error = "--size takes WxH with sides from 1 to " + std::to_string(kMaxPictureSide) +
                 ", not \"" + v + "\"";
        return false;
      }
      o->size_given = true;
    } else if (arg == "--depth") {
      if (!value(&v)) return false;
      if (v != "8" && v != "16" && v != "32") {
        *error = "--depth takes 8, 16 or 32, not \"" + v + "\"";
        return false;
      }
      o->depth = std::atoi(v.c_str());
      o->depth_given = true;
    } else if (arg == "--host") {
      if (!value(&v)) return false;
      if (v == "ae") {
        o->host = HostApp::AfterEffects;
      } else if (v == "premiere") {
        o->host = HostApp::Premiere;
      } else {
        *error = "--host takes ae or premiere, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--backend") {
      if (!value(&o->backend)) return false;
      if (o->backend != "auto" && o->backend != "cpu" && o->backend != "opencl" &&
          o->backend != "metal" && o->backend != "d3d12") {
        *error = "--backend takes auto, cpu, opencl, metal or d3d12, not \"" + o->backend + "\"";
        return false;
      }
    } else if (arg == "--gpu") {
      if (!value(&o->gpu)) return false;
      if (o->gpu != "none" && o->gpu != "opencl" && o->gpu != "metal" && o->gpu != "d3d12") {
        *error = "--gpu takes none, opencl, metal or d3d12, not \"" + o->gpu + "\"";
        return false;
      }
    } else if (arg == "--perf") {
      o->perf = true;
    } else if (arg == "--plugin") {
      if (!value(&o->plugin)) return false;
      if (o->plugin.empty()) {
        *error = "the plug-in path is empty";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else if (o->command != CliCommand::Render) {
      *error = "unexpected argument \"" + arg + "\"";
      return false;
    } else if (!o->input.empty()) {
      *error = "more than one input given (\"" + o->input + "\" and \"" + arg + "\")";
      return false;
    } else {
      o->input = arg;
    }
  }
  if (o->command != CliCommand::Render) return true;
  if (!output_given) {
    *error = "no output given (-o OUTPUT.png)";
    return false;
  }
  // Checked after the loop so the order of --size and the input name does not matter.
  if (o->size_given && !o->input.empty()) {
    *error = "--size sets the test card's size; it does not apply to an input picture";
    return false;
  }
  // Premiere on a GPU road accepts 16 or 32 and defaults to 32; only an explicit 8 is refused.
  if (o->gpu != "none" && o->host == HostApp::Premiere) {
    // The editing host's GPU frames are 32-bit or 16-bit float.
    if (o->depth_given && o->depth == 8) {
      *error = "--gpu " + o->gpu + " with --host premiere renders float frames (--depth 32 or 16), "
               "not --depth 8";
      return false;
    }
    if (!o->depth_given) o->depth = 32;
  } else if (o->gpu != "none") {
    // The compositing host renders on its GPU in 32-bit float only.
    if (o->depth_given && o->depth != 32) {
      *error = "--gpu " + o->gpu + " renders 32-bit float frames (--depth 32), not --depth " +
               std::to_string(o->depth);
      return false;
    }
    // After Effects on a GPU road renders at 32 only: an explicit 16 or 8 is refused above and an
    // omitted depth is forced to 32.
    o->depth = 32;
  }
  // Reached as true only for Premiere on the CPU road, where the default 8 passes and --depth 16
  // or 32 is refused; After Effects on the CPU road keeps any of 8, 16 or 32.
  if (o->host == HostApp::Premiere && o->gpu == "none" && o->depth != 8) {
    *error = "the editing host renders 8-bit frames only (--depth 8 with --host premiere)";
    return false;
  }
  return true;
}

std::string OutputPattern::Name(int frame) const {
  if (!has_field) return prefix + suffix;
  std::string digits = std::to_string(frame);
  // Padding only widens: frame 7 with width 4 gives "0007", while frame 12345 keeps all five
  // digits.
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return prefix + digits + suffix;
}

bool ParseOutputPattern(const std::string& text, OutputPattern* pattern, std::string* error) {
  *pattern = OutputPattern();
  // Text goes to the prefix until the field is found, then to the suffix: "f_%04d.png" gives
  // prefix "f_", width 4 and suffix ".png".
  std::string* part = &pattern->prefix;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *part += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    if (j < text.size() && text[j] == '0') {
      ++j;
      const size_t digits = j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      // Zero-padding needs one or two digits after the 0 and a value of at least 1: "%0d" (no
      // digits) and "%00d" (value 0) are refused, while "%007d" reads as width 7.
      width = j == digits || j - digits > 2 ? 0 : std::atoi(text.substr(digits, j - digits).c_str());
      if (width < 1) {
        *error = "output \"" + text + "\": a zero-padded field is %0Nd with N from 1 to 99";
        return false;
      }
    }
    // A width without the leading zero, as in "%5d", ends here too because the character after the
    // percent is not 'd'.
    if (j >= text.size() || text[j] != 'd') {
      *error = "output \"" + text + "\": only %d, %0Nd and %% may follow a percent sign";
      return false;
    }
    if (pattern->has_field) {
      *error = "output \"" + text + "\" holds more than one frame-number field";
      return false;
    }
    pattern->has_field = true;
    pattern->width = width;
    part = &pattern->suffix;
    i = j;
  }
  return true;
}

bool FrameTimeBase(const CliOptions& options, int frame, FrameSettings* settings,
                   std::string* error) {
  // Rounding fps x 1000 gives an integer scale even for rates such as 29.97 (29970 ticks a
  // second), with each frame 1000 ticks long.
  const double scale = std::round(options.fps * 1000.0);
  const double start = std::round(options.time * scale);
  // Worked example: time 1.5 at 29.97 fps gives start round(1.5 x 29970) = 44955, and frame 2
  // gives 44955 + 2000 = 46955, which over 29970 is 1.5 + 2 / 29.97 seconds.
  const double current = start + 1000.0 * static_cast<double>(frame);
  // The negated comparisons also refuse a NaN; both the start and the frame's own time must fit
  // the 32-bit count, negative values down to -INT_MAX included.
  if (!(std::fabs(start) <= INT_MAX) || !(std::fabs(current) <= INT_MAX)) {
    *error = "the time of frame " + std::to_string(frame) + " is beyond the host's time range";
    return false;
  }
  settings->time_scale = static_cast<A_u_long>(scale);
  settings->time_step = 1000;
  settings->current_time = static_cast<A_long>(current);
  return true;
}
