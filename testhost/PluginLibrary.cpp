#include "PluginLibrary.h"

#include <dlfcn.h>

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string* error) {
  // A path without a slash would make the loader search the library path; the plug-in is
  // always named by its file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // The plug-in keeps process-wide GPU objects (the staged OpenCL context, program and
  // buffers) for the life of the process; leaving it mapped after dlclose keeps them
  // reachable, as they are in a host that unloads plug-ins only when it quits.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  std::unique_ptr<PluginLibrary> library(new PluginLibrary);
  library->handle_ = handle;
  library->path_ = path;
  library->effect_main_ = reinterpret_cast<EffectMainFunction>(dlsym(handle, "EffectMain"));
  if (library->effect_main_ == nullptr) {
    *error = "plug-in " + path + " has no EffectMain";
    return nullptr;
  }
  library->gpu_filter_entry_ =
      reinterpret_cast<PrGPUFilterEntry>(dlsym(handle, kPrGPUFilterEntryName));
  // Looked up through the library's own handle: found only among what it loaded.
  library->windows_module_ = dlsym(handle, "OutputDebugStringA") != nullptr;
  library->set_log_sink_ =
      reinterpret_cast<SetLogSinkFunction>(dlsym(handle, "TapeloomStandInSetLogSink"));
  if (library->set_log_sink_ != nullptr) library->set_log_sink_(&ReceiveLine, library.get());
  return library;
}

PluginLibrary::~PluginLibrary() {
  if (set_log_sink_ != nullptr) set_log_sink_(nullptr, nullptr);
  if (handle_ != nullptr) dlclose(handle_);
}

void PluginLibrary::ReceiveLine(const char* line, void* user) {
  auto* self = static_cast<PluginLibrary*>(user);
  std::lock_guard<std::mutex> lock(self->log_mutex_);
  self->log_lines_.emplace_back(line);
}

std::vector<std::string> PluginLibrary::TakeLogLines() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::vector<std::string> lines;
  lines.swap(log_lines_);
  return lines;
}
