// The shaders built into the plug-in. A build with the platform's shader compiler embeds
// its output for each entry of TapeloomShaders.hlsl (shader model 5.0) through
// TapeloomDXShaderBlobs.h; this machine has none, so each bytecode here is a tag that
// names its entry point, which the Direct3D 12 stand-in runs.
#include "DX12ShaderBytecode.h"

#include "TapeloomDXShaderTable.h"

#if defined(TAPELOOM_DX_SHADER_BLOBS)
#include "TapeloomDXShaderBlobs.h"
#define TL_BYTECODE(index, entry) {entry##_bytecode, sizeof entry##_bytecode},
#else
#define TL_BYTECODE(index, entry) {"TLDXBC1:" #entry, sizeof("TLDXBC1:" #entry) - 1},
#endif

namespace {
const D3D12_SHADER_BYTECODE kBytecodes[kTapeloomDXShaderCount] = {TAPELOOM_DX_SHADERS(TL_BYTECODE)};
}  // namespace

D3D12_SHADER_BYTECODE TapeloomDXShaderBytecode(int index) {
  return index >= 0 && index < kTapeloomDXShaderCount ? kBytecodes[index] : D3D12_SHADER_BYTECODE{nullptr, 0};
}
