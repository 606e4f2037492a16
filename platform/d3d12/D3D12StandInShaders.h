// Between the stand-in's queues and the shader programs it runs: the views a dispatch
// binds and the entry points, which are the plug-in's shader text compiled as C++.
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

// The entry named by a bytecode tag, or -1.
int FindShaderEntry(const char* name);
const char* ShaderEntryName(int entry);
// Runs every thread of groups (0..gx-1, 0..gy-1, 0..gz-1) of the entry.
void RunShaderGroups(int entry, const ShaderBindings& bindings, uint32_t gx, uint32_t gy,
                     uint32_t gz);

}  // namespace tapeloom_d3d12
