// The bytecode of the five compute shaders, in pipeline order (TapeloomDXShaderTable.h).
#pragma once

#include "TapeloomD3D12.h"

constexpr int kTapeloomDXShaderCount = 5;

D3D12_SHADER_BYTECODE TapeloomDXShaderBytecode(int index);
