// The shaders built into the plug-in, in one of three forms chosen by the build:
// - TAPELOOM_DX_SHADER_BLOBS: the platform's HLSL compiler found, each entry of
//   TapeloomShaders.hlsl compiled for shader model 5.0 and embedded through the generated
//   TapeloomDXShaderBlobs.h (tools/DXShaderBytecode.cmake);
// - TAPELOOM_DX_SHADER_TAGS: the build on the Direct3D 12 stand-in, where each bytecode is
//   a tag naming its entry point, which the stand-in runs;
// - neither: a build for the platform made without its compiler. It has no bytecode at
//   all, rather than bytes a real device would refuse, so its pipelines fail at once.
#include "DX12ShaderBytecode.h"

#include "TapeloomDXShaderTable.h"

#if defined(TAPELOOM_DX_SHADER_BLOBS)
#include "TapeloomDXShaderBlobs.h"
#define TL_BYTECODE(index, entry) {entry##_bytecode, sizeof entry##_bytecode},
#elif defined(TAPELOOM_DX_SHADER_TAGS)
#define TL_BYTECODE(index, entry) {"TLDXBC1:" #entry, sizeof("TLDXBC1:" #entry) - 1},
#else
#define TL_BYTECODE(index, entry) {nullptr, 0},
#endif

namespace {
const D3D12_SHADER_BYTECODE kBytecodes[kTapeloomDXShaderCount] = {TAPELOOM_DX_SHADERS(TL_BYTECODE)};
}  // namespace

D3D12_SHADER_BYTECODE TapeloomDXShaderBytecode(int index) {
  return index >= 0 && index < kTapeloomDXShaderCount ? kBytecodes[index] : D3D12_SHADER_BYTECODE{nullptr, 0};
}

bool TapeloomDXHasShaderBytecode() {
  static const bool present = [] {
    for (const D3D12_SHADER_BYTECODE& b : kBytecodes) {
      if (b.pShaderBytecode == nullptr || b.BytecodeLength == 0) return false;
    }
    return true;
  }();
  return present;
}
