// The plug-in's compute shaders on the processor: the shader text compiled as C++ inside
// a program object whose members are the shader's globals (its views and the fields of
// its constant blocks), so that the text's own names bind as they do on the GPU.
#include <cstring>

#include "D3D12StandInShaders.h"
#include "HlslOnCpu.h"
#include "TapeloomDXShaderTable.h"

namespace tapeloom_hlsl {
namespace {

// A local of the shared pixel functions may carry the name of a constant-block field, as
// it may in HLSL, where those fields are globals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"

struct Program {
  explicit Program(const tapeloom_d3d12::ShaderBindings& b) : tl_bindings(b) { LoadConstants(); }

  const tapeloom_d3d12::ShaderBindings& tl_bindings;

#include "TapeloomShaders.hlsl"

  // The constant blocks' fields, in block order, from the bound constant memory.
  void LoadConstants() {
    const uint8_t* b0 = tl_bindings.constants[0];
    size_t at = 0;
#define TL_LOAD_FIELD(type, name) \
  std::memcpy(&name, b0 + at, 4); \
  at += 4;
    TAPELOOM_UNIFORM_FIELDS(TL_LOAD_FIELD)
    TL_LOAD_FIELD(int, render_width)
    TL_LOAD_FIELD(int, render_height)
    const uint8_t* b1 = tl_bindings.constants[1];
    if (b1 != nullptr) {
      std::memcpy(&prInputRowBytes, b1 + 0, 4);
      std::memcpy(&prOutputRowBytes, b1 + 4, 4);
      std::memcpy(&prHalf, b1 + 8, 4);
      std::memcpy(&prPadding, b1 + 12, 4);
    }
#undef TL_LOAD_FIELD
  }
};

#pragma GCC diagnostic pop

#undef sin
#undef cos
#undef lerp

typedef void (Program::*Entry)(uint3);
struct EntryPoint {
  const char* name;
  Entry entry;
};
#define TL_ENTRY_POINT(index, name) {#name, &Program::name},
const EntryPoint kEntries[] = {TAPELOOM_DX_SHADERS(TL_ENTRY_POINT)};
#undef TL_ENTRY_POINT
constexpr int kEntryCount = static_cast<int>(sizeof kEntries / sizeof kEntries[0]);

}  // namespace
}  // namespace tapeloom_hlsl

namespace tapeloom_d3d12 {

int FindShaderEntry(const char* name) {
  for (int i = 0; i < tapeloom_hlsl::kEntryCount; i++) {
    if (std::strcmp(tapeloom_hlsl::kEntries[i].name, name) == 0) return i;
  }
  return -1;
}

const char* ShaderEntryName(int entry) {
  return entry >= 0 && entry < tapeloom_hlsl::kEntryCount ? tapeloom_hlsl::kEntries[entry].name
                                                          : "";
}

void RunShaderGroups(int entry, const ShaderBindings& bindings, uint32_t gx, uint32_t gy,
                     uint32_t gz) {
  if (entry < 0 || entry >= tapeloom_hlsl::kEntryCount) return;
  tapeloom_hlsl::Program program(bindings);
  const tapeloom_hlsl::Entry run = tapeloom_hlsl::kEntries[entry].entry;
  const uint32_t side = TAPELOOM_DX_GROUP_SIDE;
  for (uint32_t z = 0; z < gz; z++) {
    for (uint32_t y = 0; y < gy * side; y++) {
      for (uint32_t x = 0; x < gx * side; x++) (program.*run)(tapeloom_hlsl::uint3{x, y, z});
    }
  }
}

}  // namespace tapeloom_d3d12
