// The plug-in's compute shaders on the processor, compiled into the shader library file
// that the Direct3D 12 stand-in loads: the shader text compiled as C++ inside a program
// object whose members are the shader's globals (its views and the fields of its constant
// blocks), so that the text's own names bind as they do on the GPU. Each entry point goes
// with the registers it binds, from the shaders' register table.
#include <cstring>
#include <vector>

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

template <Entry run>
void RunGroups(const tapeloom_d3d12::ShaderBindings& bindings, uint32_t gx, uint32_t gy,
               uint32_t gz) {
  Program program(bindings);
  const uint32_t side = TAPELOOM_DX_GROUP_SIDE;
  for (uint32_t z = 0; z < gz; z++) {
    for (uint32_t y = 0; y < gy * side; y++) {
      for (uint32_t x = 0; x < gx * side; x++) (program.*run)(uint3{x, y, z});
    }
  }
}

// Every view and constant block, by name.
struct View {
  char registerClass;
  uint32_t reg;
  bool raw;
  uint32_t bytes;
};
#define TL_VIEW(name, cls, reg, raw, bytes) constexpr View k##name{(#cls)[0], reg, raw != 0, bytes};
#define TL_BLOCK(name, reg, bytes) constexpr View k##name{'b', reg, false, bytes};
TAPELOOM_DX_VIEWS(TL_VIEW)
TAPELOOM_DX_CONSTANT_BLOCKS(TL_BLOCK)
#undef TL_VIEW
#undef TL_BLOCK

struct Use {
  const char* entry;
  tapeloom_d3d12::ShaderRegister binds;
};
#define TL_USE(entry, name, writes) \
  {#entry, {#name, k##name.registerClass, k##name.reg, k##name.raw, k##name.bytes, writes != 0}},
const Use kUses[] = {TAPELOOM_DX_SHADER_USES(TL_USE)};
#undef TL_USE

struct Library {
  Library() {
#define TL_ENTRY_POINT(index, name) Add(#name, &RunGroups<&Program::name>);
    TAPELOOM_DX_SHADERS(TL_ENTRY_POINT)
#undef TL_ENTRY_POINT
    // Each entry's registers are fixed before any pointer to them is taken.
    for (size_t i = 0; i < entries.size(); i++) {
      entries[i].registers = registers[i].data();
      entries[i].registerCount = static_cast<uint32_t>(registers[i].size());
    }
    table = {entries.data(), static_cast<uint32_t>(entries.size())};
  }
  void Add(const char* name, tapeloom_d3d12::ShaderGroupsFunction run) {
    entries.push_back({name, run, nullptr, 0});
    registers.emplace_back();
    for (const Use& use : kUses) {
      if (std::strcmp(use.entry, name) == 0) registers.back().push_back(use.binds);
    }
  }
  std::vector<tapeloom_d3d12::ShaderEntryPoint> entries;
  std::vector<std::vector<tapeloom_d3d12::ShaderRegister>> registers;
  tapeloom_d3d12::ShaderLibraryTable table;
};

}  // namespace
}  // namespace tapeloom_hlsl

extern "C" __attribute__((visibility("default"))) const tapeloom_d3d12::ShaderLibraryTable*
D3D12StandInShaderLibrary() {
  // Never destroyed: a queue's worker may still run a list while exit handlers run (a list
  // kept to the end of the process because it can't be seen to finish).
  static const tapeloom_hlsl::Library* const library = new tapeloom_hlsl::Library();
  return &library->table;
}
