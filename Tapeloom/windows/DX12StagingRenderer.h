// The Direct3D 12 staging renderer: packed RGBA float frames in processor memory rendered
// on a Direct3D 12 device of its own choosing, through an upload and a readback buffer and
// a Direct3D 12 renderer in staging mode.
#pragma once

#include <cstdint>
#include <memory>

#include "TapeloomUniforms.h"

class VHSDX12StagingRenderer {
 public:
  virtual ~VHSDX12StagingRenderer() = default;
  // Whether a frame can be tried now.
  virtual bool IsReady() = 0;
  // src and dst: width x height pixels of red, green, blue, alpha floats, rows packed.
  virtual bool Render(const TapeloomUniforms& uniforms, const float* src, int32_t width, int32_t height,
                      float* dst) = 0;
};

// Null when no usable device can be had or the renderer can't be set up.
std::unique_ptr<VHSDX12StagingRenderer> VHSDX12CreateStagingRenderer();
