// The shader library file, loaded once: Resources/ beside the folder that holds the
// stand-in (build/lib and build/Resources), as the build lays them out.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "D3D12StandInShaders.h"

namespace tapeloom_d3d12 {

namespace {

const ShaderLibraryTable* LoadLibraryFile() {
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&FindShaderEntry), &self) == 0 || self.dli_fname == nullptr) {
    return nullptr;
  }
  const std::string stand_in(self.dli_fname);
  const size_t slash = stand_in.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : stand_in.substr(0, slash);
  const std::string path = folder + "/../Resources/" D3D12_STAND_IN_SHADER_LIBRARY_FILE;
  // Never closed: pipelines hold its entry points for the life of the process.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto library = reinterpret_cast<ShaderLibraryFunction>(
      dlsym(handle, D3D12_STAND_IN_SHADER_LIBRARY_SYMBOL));
  return library != nullptr ? library() : nullptr;
}

const ShaderLibraryTable* Library() {
  static const ShaderLibraryTable* const table = LoadLibraryFile();
  return table;
}

}  // namespace

int FindShaderEntry(const char* name) {
  const ShaderLibraryTable* table = Library();
  if (table == nullptr) return -1;
  for (uint32_t i = 0; i < table->count; i++) {
    if (std::strcmp(table->entries[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

const ShaderEntryPoint& ShaderEntry(int entry) { return Library()->entries[entry]; }

}  // namespace tapeloom_d3d12
