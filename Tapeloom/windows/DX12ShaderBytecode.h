// The bytecode of the five compute shaders, in pipeline order (TapeloomDXShaderTable.h).
#pragma once

#include "TapeloomD3D12.h"

constexpr int kTapeloomDXShaderCount = 5;

// Empty ({null, 0}) for an index outside the table, and for every index in a build for the
// platform made without its shader compiler.
D3D12_SHADER_BYTECODE TapeloomDXShaderBytecode(int index);
// Whether every shader has bytecode: false in a build for the platform made without its
// shader compiler, where no Direct3D 12 road can run.
bool TapeloomDXHasShaderBytecode();
