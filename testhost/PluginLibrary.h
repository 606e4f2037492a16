// A built plug-in loaded as a host loads it: dlopen of the library, its EffectMain and GPU
// filter entry, and the log seam through which the macOS flavour's log lines reach the host.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostSDK.h"

typedef PF_Err (*EffectMainFunction)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

class PluginLibrary {
 public:
  // Loads the library at path (RTLD_NOW | RTLD_LOCAL). Null with error set when the file
  // can't be loaded or has no EffectMain.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string* error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  EffectMainFunction effect_main() const { return effect_main_; }
  const std::string& path() const { return path_; }
  // The editing host's GPU filter entry point; null when the library has none.
  PrGPUFilterEntry gpu_filter_entry() const { return gpu_filter_entry_; }

  // Whether the library offers the log seam (the Windows flavour writes no log).
  bool has_log_seam() const { return set_log_sink_ != nullptr; }

  // The platform the library was built for: a Windows module is one that takes the
  // Windows services (on this machine, from their stand-in); the host hands it records
  // in the Windows layouts.
  bool windows_module() const { return windows_module_; }

  // The log lines received since the last call, in order.
  std::vector<std::string> TakeLogLines();

 private:
  typedef void (*LogSink)(const char* line, void* user);
  typedef void (*SetLogSinkFunction)(LogSink sink, void* user);

  PluginLibrary() = default;
  static void ReceiveLine(const char* line, void* user);

  void* handle_ = nullptr;
  std::string path_;
  EffectMainFunction effect_main_ = nullptr;
  PrGPUFilterEntry gpu_filter_entry_ = nullptr;
  SetLogSinkFunction set_log_sink_ = nullptr;
  bool windows_module_ = false;
  std::mutex log_mutex_;
  std::vector<std::string> log_lines_;
};
