// tapeloom: renders pictures through the plug-in's EffectMain exactly as a host would.
// See CliUsage() and README.md.
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "MetalStandInControl.h"
#include "CommandLine.h"
#include "ControlNames.h"
#include "HostGPUDevice.h"
#include "HostWorld.h"
#include "OutputFile.h"
#include "OutputSignals.h"
#include "PluginLibrary.h"
#include "PngIO.h"
#include "PremiereGPUHost.h"
#include "ShownName.h"
#include "TapeloomInfo.h"
#include "TapeloomParams.h"
#include "TestCard.h"
#include "TestHost.h"

namespace {

constexpr int kExitFailure = 1;  // a render or a file failed
constexpr int kExitUsage = 2;    // the call itself is wrong
constexpr const char* kUsagePointer = "tapeloom: run \"tapeloom\" with no arguments for the usage\n";

// One line, "tapeloom: message", whatever the message holds; for a wrong call, a second
// one points to the usage.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "tapeloom: %s\n%s", OneLine(message).c_str(), code == kExitUsage ? kUsagePointer : "");
  return code;
}

// Test hooks, named in TAPELOOM_TEST_HOOK, that put a run at a failure path at a fixed
// point: "fail-picture-allocation" fails the allocation of the picture to render;
// "stop-after-look", "stop-after-temporary" and "stop-before-rename" stop the process
// (SIGSTOP) once an output has been looked at (before anything is opened or created for
// it), once its temporary exists, or once that holds the whole picture (before it is
// renamed into place), for a test to change what is there or interrupt the run;
// "stop-after-set-up" stops it once the effect is set up (and the host's GPU device),
// before frame 0, and "stop-in-frame:K" inside the effect's smart render of frame K, once
// the effect gives its input layer back (its work for the frame done, the call not yet
// returned);
// "signal-at-create:N" raises signal N the moment a temporary is created, before it is
// recorded for removal, and "signal-at-create-elsewhere:N" has another thread take it there.
struct TestHooks {
  bool fail_picture_allocation = false;
  OutputStep stop_at = OutputStep::kCount;  // kCount: nowhere
  bool stop_after_set_up = false;
  int stop_in_frame = -1;  // -1: in none
  int signal_at_create = 0;
  bool elsewhere = false;  // taken by a thread other than the one creating the temporary
};

TestHooks ReadTestHooks() {
  TestHooks hooks;
  const char* name = std::getenv("TAPELOOM_TEST_HOOK");
  const std::string hook = name != nullptr ? name : "";
  hooks.fail_picture_allocation = hook == "fail-picture-allocation";
  const struct {
    const char* name;
    OutputStep step;
  } stops[] = {{"stop-after-look", OutputStep::kLookedAt},
               {"stop-after-temporary", OutputStep::kTemporaryCreated},
               {"stop-before-rename", OutputStep::kFlushed}};
  for (const auto& stop : stops) {
    if (hook == stop.name) hooks.stop_at = stop.step;
  }
  hooks.stop_after_set_up = hook == "stop-after-set-up";
  const std::string in_frame = "stop-in-frame:";
  if (hook.compare(0, in_frame.size(), in_frame) == 0) hooks.stop_in_frame = std::atoi(hook.c_str() + in_frame.size());
  for (const std::string prefix : {"signal-at-create:", "signal-at-create-elsewhere:"}) {
    if (hook.compare(0, prefix.size(), prefix) == 0) {
      hooks.signal_at_create = std::atoi(hook.c_str() + prefix.size());
      hooks.elsewhere = prefix != "signal-at-create:";
    }
  }
  return hooks;
}

int g_signal_at_create = 0;  // for the hooks, which take no argument
int g_stop_in_frame = -1;
int g_layer_checkins = 0;

const char* ErrorName(PF_Err err) {
  switch (err) {
    case PF_Err_OUT_OF_MEMORY:
      return "PF_Err_OUT_OF_MEMORY";
    case A_Err_MISSING_SUITE:
      return "A_Err_MISSING_SUITE";
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
      return "PF_Err_INTERNAL_STRUCT_DAMAGED";
    case PF_Err_INVALID_INDEX:
      return "PF_Err_INVALID_INDEX";
    case PF_Err_UNRECOGNIZED_PARAM_TYPE:
      return "PF_Err_UNRECOGNIZED_PARAM_TYPE";
    case PF_Err_INVALID_CALLBACK:
      return "PF_Err_INVALID_CALLBACK";
    case PF_Err_BAD_CALLBACK_PARAM:
      return "PF_Err_BAD_CALLBACK_PARAM";
    default:
      return "host error";
  }
}

// "EffectMain returned 13 (A_Err_MISSING_SUITE) for global set-up: <message>".
std::string EffectError(const TestHost& host, PF_Err err, const std::string& what) {
  std::string text = "EffectMain returned " + std::to_string(err) + " (" + ErrorName(err) +
                     ") for " + what;
  const PF_OutData& out = host.out_data();
  if ((out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && out.return_msg[0] != '\0') {
    text += ": " + std::string(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  }
  return text;
}

// The macOS flavour built beside this program: ../lib relative to the executable's real
// path, never to the current directory.
bool DefaultPluginPath(std::string* path, std::string* error) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    *error = "cannot find this program's own path; name the plug-in with --plugin";
    return false;
  }
  exe[n] = '\0';
  std::string dir(exe);
  dir.erase(dir.rfind('/'));
  *path = dir + "/../lib/libTapeloom-macos.so";
  return true;
}

// The GPU road the plug-in takes, set before it is loaded.
void SetBackend(const std::string& backend) {
  const char* framework = backend == "cpu"      ? "0"
                          : backend == "opencl" ? "1"
                          : backend == "metal"  ? "2"
                          : backend == "d3d12"  ? "3"
                                                : nullptr;
  if (framework != nullptr) {
    setenv("TAPELOOM_GPU_FRAMEWORK", framework, 1);
  } else {
    unsetenv("TAPELOOM_GPU_FRAMEWORK");
  }
}

// Each flavour has the staged road of its own platform only; the other's name gives
// processor frames on the processor, said in one line as a declined device is.
void SayMissingBackend(const std::string& backend, const PluginLibrary& plugin) {
  const bool windows = plugin.windows_module();
  const char* missing = backend == "d3d12" && !windows ? "Direct3D 12"
                        : backend == "metal" && windows ? "Metal"
                                                        : nullptr;
  if (missing == nullptr) return;
  std::fprintf(stderr, "tapeloom: --backend %s: this plug-in (the %s flavour) has no %s road; "
                       "rendering on the processor\n",
               backend.c_str(), windows ? "Windows" : "macOS", missing);
}

// Prints the plug-in's log lines: performance lines only when asked for.
void FlushLog(PluginLibrary* plugin, bool perf) {
  static const std::string kPerf = "Tapeloom: perf ";
  for (const std::string& line : plugin->TakeLogLines()) {
    if (line.compare(0, kPerf.size(), kPerf) == 0 && !perf) continue;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

int ListParams(const TestHost& host) {
  std::printf("%-5s %-18s %-28s %-9s %-12s %-7s %s\n", "index", "group", "name", "kind", "default",
              "hidden", "range");
  for (const ControlEntry& c : ListControls(host)) {
    const PF_ParamDef& def = host.params()[c.index];
    std::printf("#%-4d %-18s %-28s %-9s %-12s %-7s %s\n", c.index,
                c.group.empty() ? "-" : c.group.c_str(), c.qualified.c_str(), KindText(def).c_str(),
                DefaultText(def).c_str(), c.hidden ? "yes" : "no", RangeText(def).c_str());
  }
  return 0;
}

// Applies "CONTROL=value" as a user change. Control names hold no '=', so the name ends
// at the first one.
int ApplySet(TestHost* host, const std::string& set) {
  const size_t eq = set.find('=');
  const std::string name = set.substr(0, eq);
  const std::string value = set.substr(eq + 1);
  int index = 0;
  std::string error;
  if (!ResolveControl(*host, name, &index, &error)) return Fail(kExitUsage, error);
  PF_Err err = PF_Err_NONE;
  if (!ApplyControlValue(host, index, value, &err, &error)) return Fail(kExitUsage, error);
  if (err != PF_Err_NONE) {
    return Fail(kExitFailure, EffectError(*host, err, "the change of \"" + name + "\""));
  }
  return 0;
}

// The popup item that chooses value k of a parameter, from its registration.
std::string PopupItemText(const TestHost& host, int index, int k) {
  const std::vector<std::string> items = PopupItems(host.params()[index]);
  return k >= 1 && k <= static_cast<int>(items.size()) ? items[k - 1] : std::string();
}

uint32_t WorldFormat(const CliOptions& o) {
  if (o.host == HostApp::Premiere) return PrPixelFormat_BGRA_4444_8u;
  return o.depth == 32 ? PF_PixelFormat_ARGB128
                       : o.depth == 16 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
}

PF_GPU_Framework GPUFrameworkOf(const CliOptions& o) {
  return o.gpu == "metal"   ? PF_GPU_Framework_METAL
         : o.gpu == "d3d12" ? PF_GPU_Framework_DIRECTX
                            : PF_GPU_Framework_OPENCL;
}

// The host's GPU device 0 of the --gpu framework, set up as the host sets it up. When the
// effect declines it, the frames render on the processor, said in one line.
int SetUpHostGPU(const CliOptions& o, TestHost* host, int* device) {
  const PF_GPU_Framework framework = GPUFrameworkOf(o);
  std::string error;
  *device = host->AddGPUDevice(framework, &error);
  if (*device < 0) return Fail(kExitFailure, "--gpu " + o.gpu + ": " + error);
  const PF_Err err = host->SetUpGPUDevice(*device);
  if (err != PF_Err_NONE) return Fail(kExitFailure, EffectError(*host, err, "GPU device set-up"));
  if (host->gpu_data(*device) == nullptr) {
    std::fprintf(stderr, "tapeloom: the effect declined the %s device at GPU device set-up; "
                         "rendering on the processor\n", GPUFrameworkName(framework));
  }
  return 0;
}

// Writes a rendered frame and says so on standard output, unless the frame went there:
// a picture sent to standard output is its stream's only content.
int WriteFrame(const std::string& name, const RgbaImage& image) {
  const bool to_standard_output = IsStandardOutput(name);
  std::string error;
  if (!WritePng(name, image, &error)) {
    EndIfInterrupted();  // a write into a pipe with no reader ends the run by SIGPIPE
    return Fail(kExitFailure, error);
  }
  if (!to_standard_output) std::printf("wrote %s\n", ShownName(name).c_str());
  return 0;
}

// The clip time of a frame in the editing host's ticks: the same instant as the frame's
// current_time / time_scale, to the nearest tick. False when the ticks would not fit,
// with the sequence's start added too.
bool ClipTicks(const FrameSettings& frame, PrTime ticks_per_second, PrTime headroom,
               PrTime* ticks) {
  const int64_t scale = frame.time_scale;
  const int64_t seconds = frame.current_time / scale;
  const int64_t rest = frame.current_time % scale;  // |rest| < scale <= 10^6: no overflow below
  const int64_t limit = (std::numeric_limits<int64_t>::max() - headroom) / ticks_per_second - 1;
  if (seconds > limit || seconds < -limit) return false;
  const int64_t part = rest * ticks_per_second;
  *ticks = seconds * ticks_per_second + (part >= 0 ? part + scale / 2 : part - scale / 2) / scale;
  return true;
}

// Where the clip sits in the sequence: sequence time is clip time plus this, so that a
// filter reading the wrong one renders another frame.
constexpr int64_t kClipStartSeconds = 10;

// The frames of the editing host's GPU filter: one instance on device 0 of the --gpu
// framework, 32f or 16f frames on its buffers, rendered at render quality 4 (the
// compositing host's high quality).
int RenderPremiereGPU(const CliOptions& o, PluginLibrary* plugin, const TestHost& controls,
                      const RgbaImage& picture, const OutputPattern& pattern) {
  if (plugin->gpu_filter_entry() == nullptr) {
    return Fail(kExitFailure, "the plug-in has no GPU filter entry point (" +
                                  std::string(kPrGPUFilterEntryName) + ")");
  }
  if (picture.width > 32767 || picture.height > 32767) {
    return Fail(kExitUsage, "the editing host's GPU frames are at most 32767 pixels a side");
  }
  const PF_GPU_Framework framework = GPUFrameworkOf(o);
  std::string error;
  std::unique_ptr<HostGPUDevice> made = MakeHostGPUDevice(framework, &error);
  if (!made) return Fail(kExitFailure, "--gpu " + o.gpu + ": " + error);
  PremiereGPUHost host(plugin->gpu_filter_entry(), plugin->windows_module()
                                                       ? PluginPlatform::Windows
                                                       : PluginPlatform::MacOS);
  HostGPUDevice* device = made.get();
  host.AddDevice(std::move(made));
  host.SetParams(controls.params());
  prSuiteError result = host.Startup();
  if (result != suiteError_NoError) {
    return Fail(kExitFailure, "the GPU filter's start-up returned " + std::to_string(result));
  }
  PrGPUFilterInstance* instance = host.CreateInstance(0, &result);
  if (instance == nullptr) {
    // The effect's own lines say what the one below says: a declined device is one line.
    plugin->TakeLogLines();
    return Fail(kExitFailure, std::string("the effect declined the ") + GPUFrameworkName(framework) +
                                  " device (GPU filter result " + std::to_string(result) + ")");
  }
  FlushLog(plugin, o.perf);
  const uint32_t format =
      o.depth == 16 ? PrPixelFormat_GPU_BGRA_4444_16f : PrPixelFormat_GPU_BGRA_4444_32f;
  const PrTime ticks = host.faults().ticks_per_second;
  for (int k = 0; k < o.frames; ++k) {
    FrameSettings frame;
    FrameTimeBase(o, k, &frame, &error);
    HostWorld input(picture.width, picture.height, device, 12, format);
    HostWorld output(picture.width, picture.height, device, 24, format);
    HostWorld::FromImage(picture, &input);
    if (!input.ok() || !output.ok() || !input.Upload()) {
      return Fail(kExitFailure, "the GPU device could not hold frame " + std::to_string(k));
    }
    PPix in = PremiereGPUHost::FrameOf(input, 0);
    PPix out = PremiereGPUHost::FrameOf(output, 0);
    const PrTime clip_start = static_cast<PrTime>(kClipStartSeconds) * ticks;
    PrGPUFilterRenderParams params{};
    if (!ClipTicks(frame, ticks, clip_start, &params.inClipTime)) {
      return Fail(kExitUsage, "frame " + std::to_string(k) + " is beyond the editing host's time range");
    }
    params.inSequenceTime = params.inClipTime + clip_start;
    params.inRenderQuality = 4;
    params.inDownsampleFactorX = 1.0f;
    params.inDownsampleFactorY = 1.0f;
    result = host.Render(instance, params, &in, &out);
    FlushLog(plugin, o.perf);
    if (result != suiteError_NoError) {
      return Fail(kExitFailure, "the GPU filter returned " + std::to_string(result) + " for frame " +
                                    std::to_string(k));
    }
    if (!output.Download()) {
      return Fail(kExitFailure, "frame " + std::to_string(k) + " could not be read back");
    }
    const int status = WriteFrame(pattern.Name(k), output.ToImage());
    if (status != 0) return status;
  }
  host.DisposeInstance(instance);
  host.Shutdown();
  FlushLog(plugin, o.perf);
  return 0;
}

// What a render needs before the plug-in is loaded. Everything that can be found wrong
// without rendering is found here, so no frame is rendered in vain.
struct RenderJob {
  OutputPattern pattern;
  RgbaImage picture;
};

int PrepareRender(const CliOptions& o, const TestHooks& hooks, RenderJob* job) {
  std::string error;
  if (!ParseOutputPattern(o.output, &job->pattern, &error)) return Fail(kExitUsage, error);
  if (o.frames > 1 && !job->pattern.has_field) {
    return Fail(kExitUsage, "output \"" + o.output +
                                "\" needs one frame-number field (%d or %0Nd) for --frames " +
                                std::to_string(o.frames));
  }
  for (int k = 0; k < o.frames; ++k) {
    FrameSettings probe;
    if (!FrameTimeBase(o, k, &probe, &error)) return Fail(kExitUsage, error);
  }
  OutputCheck outputs;
  for (int k = 0; k < o.frames; ++k) {
    if (!outputs.Check(job->pattern.Name(k), &error)) return Fail(kExitFailure, error);
  }

  if (hooks.fail_picture_allocation) throw std::bad_alloc();
  if (o.input.empty()) {
    job->picture = MakeTestCard(o.width, o.height);
  } else if (!ReadPng(o.input, &job->picture, &error)) {
    return Fail(kExitFailure, error);
  }
  return 0;
}

int RenderFrames(const CliOptions& o, const TestHooks& hooks, const RenderJob& job, PluginLibrary* plugin,
                 TestHost* host) {
  const OutputPattern& pattern = job.pattern;
  const RgbaImage& picture = job.picture;
  std::string error;
  PF_Err err = host->GlobalSetup();
  if (err != PF_Err_NONE) return Fail(kExitFailure, EffectError(*host, err, "global set-up"));
  err = host->ParamsSetup();
  if (err != PF_Err_NONE) return Fail(kExitFailure, EffectError(*host, err, "parameter set-up"));
  if (o.preset_given) {
    const int status = ApplySet(host, std::string(kTapeloomParams[kParamPreset].name) + "=" + o.preset);
    if (status != 0) return status;
  }
  if (!o.style.empty()) {
    const int style = o.style == "cinematic" ? kTapeStyleCinematic : kTapeStyleClassic;
    const int status =
        ApplySet(host, "#" + std::to_string(kParamTapeStyle) + "=" +
                           PopupItemText(*host, kParamTapeStyle, style));
    if (status != 0) return status;
  }
  for (const std::string& set : o.sets) {
    const int status = ApplySet(host, set);
    if (status != 0) return status;
  }
  FlushLog(plugin, o.perf);

  if (o.gpu != "none" && o.host == HostApp::Premiere) {
    return RenderPremiereGPU(o, plugin, *host, picture, pattern);
  }
  int gpu_device = -1;
  if (o.gpu != "none") {
    const int status = SetUpHostGPU(o, host, &gpu_device);
    if (status != 0) return status;
  }

  if (hooks.stop_after_set_up) std::raise(SIGSTOP);

  const uint32_t format = WorldFormat(o);
  HostWorld input(picture.width, picture.height, format);
  HostWorld::FromImage(picture, &input);
  bool said_processor = false;
  for (int k = 0; k < o.frames; ++k) {
    FrameSettings frame;
    FrameTimeBase(o, k, &frame, &error);
    std::unique_ptr<HostWorld> output;
    if (o.host == HostApp::Premiere) {
      output.reset(new HostWorld(picture.width, picture.height, format));
      err = host->Render(input, output.get(), frame);
    } else {
      const SmartRenderResult result = host->SmartRender(input, &output, frame, gpu_device);
      err = result.error();
      if (gpu_device >= 0 && host->gpu_data(gpu_device) != nullptr && !result.gpu &&
          !said_processor) {
        std::fprintf(stderr, "tapeloom: the effect did not offer the GPU for frame %d; rendering "
                             "on the processor\n", k);
        said_processor = true;
      }
    }
    FlushLog(plugin, o.perf);
    if (err != PF_Err_NONE) {
      return Fail(kExitFailure, EffectError(*host, err, "frame " + std::to_string(k)));
    }
    const int status = WriteFrame(pattern.Name(k), output->ToImage());
    if (status != 0) return status;
  }
  if (gpu_device >= 0) {
    err = host->SetDownGPUDevices();
    FlushLog(plugin, o.perf);
    if (err != PF_Err_NONE) return Fail(kExitFailure, EffectError(*host, err, "GPU device set-down"));
  }
  return 0;
}

int Run(int argc, char** argv) {
  CliOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &error)) {
    // Called bare, the whole usage is the answer; a wrong call gets its one line and a
    // pointer to the usage, so the error is not lost above a screenful of text.
    if (argc >= 2) return Fail(kExitUsage, error);
    std::fprintf(stderr, "tapeloom: %s\n%s", error.c_str(), CliUsage());
    return kExitUsage;
  }
  if (options.command == CliCommand::Help) {
    std::fputs(CliUsage(), stdout);
    return 0;
  }
  std::string plugin_path = options.plugin;
  if (plugin_path.empty() && !DefaultPluginPath(&plugin_path, &error)) {
    return Fail(kExitFailure, error);
  }
  const TestHooks hooks = ReadTestHooks();
  RenderJob job;
  if (options.command == CliCommand::Render) {
    SetUpOutputSignals();
    if (hooks.stop_at != OutputStep::kCount) SetOutputStepHook(hooks.stop_at, [] { std::raise(SIGSTOP); });
    if (hooks.signal_at_create != 0) {
      g_signal_at_create = hooks.signal_at_create;
      if (!hooks.elsewhere) {
        SetOutputStepHook(OutputStep::kTemporaryCreating, [] { std::raise(g_signal_at_create); });
      } else {
        // A thread that takes the interrupts the creating one holds off, as the plug-in's
        // workers do; the creator gives it time to be in the handler before it goes on.
        SetOutputStepHook(OutputStep::kTemporaryCreating, [] {
          std::thread([] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
            kill(getpid(), g_signal_at_create);
          }).detach();
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        // However late that thread runs, the run goes no further than the output's
        // temporary, so the signal ends it there rather than after the output is in place.
        SetOutputStepHook(OutputStep::kTemporaryCreated, [] {
          for (;;) pause();
        });
      }
    }
    const int status = PrepareRender(options, hooks, &job);
    if (status != 0) return status;
    SetBackend(options.backend);
    // The staged Metal road needs the system's Metal device: the stand-in's, for the run.
    if (options.backend == "metal") MTLStandIn::InstallSystemDevice();
    // Likewise the Windows flavour's staged Direct3D 12 road: a stand-in adapter.
    if (options.backend == "d3d12") EnsureD3D12Adapter();
    if (options.perf) setenv("TAPELOOM_PERF_LOG", "1", 1);
  }
  std::unique_ptr<PluginLibrary> plugin = PluginLibrary::Load(plugin_path, &error);
  if (!plugin) return Fail(kExitFailure, error);
  if (options.perf && !plugin->has_log_seam()) {
    std::fprintf(stderr, "tapeloom: --perf: this plug-in (the Windows flavour) writes no "
                         "performance report\n");
  }
  if (options.command == CliCommand::Render) SayMissingBackend(options.backend, *plugin);

  TestHost host(plugin->effect_main(), options.host);
  if (hooks.stop_in_frame >= 0) {
    g_stop_in_frame = hooks.stop_in_frame;
    host.set_layer_checkin_hook([] {
      if (g_layer_checkins++ == g_stop_in_frame) std::raise(SIGSTOP);
    });
  }
  switch (options.command) {
    case CliCommand::About: {
      std::string text;
      const PF_Err err = host.About(&text);
      if (err != PF_Err_NONE) return Fail(kExitFailure, EffectError(host, err, "about"));
      // The host shows the carriage return as a line break.
      for (char& c : text) c = c == '\r' ? '\n' : c;
      std::printf("%s\n", text.c_str());
      return 0;
    }
    case CliCommand::Params: {
      PF_Err err = host.GlobalSetup();
      if (err == PF_Err_NONE) err = host.ParamsSetup();
      if (err != PF_Err_NONE) return Fail(kExitFailure, EffectError(host, err, "set-up"));
      return ListParams(host);
    }
    case CliCommand::Help:
    case CliCommand::Render:
      break;
  }
  return RenderFrames(options, hooks, job, plugin.get(), &host);
}

}  // namespace

int main(int argc, char** argv) {
  // The plug-in reports its own failures; an allocation of this program's that fails (a
  // picture too big for the machine) is reported the same way, never as an abort.
  int status;
  try {
    status = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    status = Fail(kExitFailure, "out of memory");
  } catch (const std::exception& e) {
    status = Fail(kExitFailure, e.what());
  }
  // Words for a standard output or error with no reader end the run by SIGPIPE, as they
  // would have, and so does an interrupt being honoured.
  std::fflush(stdout);
  EndIfInterrupted();
  return status;
}
