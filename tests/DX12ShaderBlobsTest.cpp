// The shader bytecode recipe (tools/DXShaderBytecode.cmake) run with a stand-in of the
// platform's HLSL compiler (hlsl-compiler/stand-in-fxc.sh), which writes for each entry
// "DXBC", the entry's name, a NUL, the profile, a NUL and every byte value 0 to 255: each
// embedded bytecode must be exactly those bytes, compiled for shader model 5.0, at the
// entry's index in the shader table. The sizes show with `ctest -R dx_shader_blobs -V`.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DX12ShaderBytecode.h"
#include "TapeloomDXShaderTable.h"

namespace {

std::string StandInCompilerOutput(const std::string& entry) {
  std::string bytes = "DXBC" + entry + '\0' + "cs_5_0" + '\0';
  for (int b = 0; b < 256; b++) bytes += static_cast<char>(b);
  return bytes;
}

TEST(DXShaderBlobs, EachEntryEmbedsTheCompilersBytesInTableOrder) {
  const char* entries[kTapeloomDXShaderCount] = {
#define TL_ENTRY_NAME(index, entry) #entry,
      TAPELOOM_DX_SHADERS(TL_ENTRY_NAME)
#undef TL_ENTRY_NAME
  };
  for (int i = 0; i < kTapeloomDXShaderCount; i++) {
    SCOPED_TRACE(entries[i]);
    const D3D12_SHADER_BYTECODE code = TapeloomDXShaderBytecode(i);
    ASSERT_NE(nullptr, code.pShaderBytecode);
    const std::string embedded(static_cast<const char*>(code.pShaderBytecode), code.BytecodeLength);
    EXPECT_EQ(StandInCompilerOutput(entries[i]), embedded);
    std::printf("%d %-22s %4zu bytes\n", i, entries[i], static_cast<size_t>(code.BytecodeLength));
  }
  EXPECT_EQ(nullptr, TapeloomDXShaderBytecode(kTapeloomDXShaderCount).pShaderBytecode);
}

}  // namespace
