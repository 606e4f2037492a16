// Between the stand-in's queues and the shader library it loads: the views a dispatch
// binds, and each entry point's function with the registers it binds, as a compiled
// shader's reflection carries them. The library is a file of its own that the build makes
// (the plug-in's shader text compiled as C++), found in Resources/ beside the folder that
// holds the stand-in, as a driver receives bytecode.
#pragma once

#include <cstdint>

namespace tapeloom_d3d12 {

// A bound buffer view: the first byte of its range and its element count (four-byte
// words for a raw view).
struct BoundView {
  uint8_t* data = nullptr;
  uint64_t elements = 0;
};

// What one dispatch sees: t0-t4, u0-u4 and the two constant blocks (352 and 16 bytes).
struct ShaderBindings {
  BoundView srv[5];
  BoundView uav[5];
  const uint8_t* constants[2] = {nullptr, nullptr};
};

// One register an entry point binds: a buffer view or a constant block.
struct ShaderRegister {
  const char* name;
  char registerClass;  // 't', 'u' or 'b'
  uint32_t reg;
  bool raw;
  uint32_t bytes;  // element size, or the constant block's size
  bool writes;
};

// Runs every thread of groups (0..gx-1, 0..gy-1, 0..gz-1) of one entry point.
typedef void (*ShaderGroupsFunction)(const ShaderBindings& bindings, uint32_t gx, uint32_t gy,
                                     uint32_t gz);

struct ShaderEntryPoint {
  const char* name;
  ShaderGroupsFunction run;
  const ShaderRegister* registers;
  uint32_t registerCount;
};

struct ShaderLibraryTable {
  const ShaderEntryPoint* entries;
  uint32_t count;
};

// The library file's one exported function, and the file's name.
#define D3D12_STAND_IN_SHADER_LIBRARY_SYMBOL "D3D12StandInShaderLibrary"
#define D3D12_STAND_IN_SHADER_LIBRARY_FILE "TapeloomShaders.dxlib"
typedef const ShaderLibraryTable* (*ShaderLibraryFunction)();

// The entry named by a bytecode tag, or -1 when the library lacks it or there is no library.
int FindShaderEntry(const char* name);
// The entry point found by FindShaderEntry.
const ShaderEntryPoint& ShaderEntry(int entry);
inline const char* ShaderEntryName(int entry) { return ShaderEntry(entry).name; }
inline void RunShaderGroups(int entry, const ShaderBindings& bindings, uint32_t gx, uint32_t gy,
                            uint32_t gz) {
  ShaderEntry(entry).run(bindings, gx, gy, gz);
}

}  // namespace tapeloom_d3d12
