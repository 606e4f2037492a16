// One frame's processor render state, and the pixel value the passes hand around.
#pragma once

#include <cstdint>

#include "HostSDK.h"
#include "TapeloomInfo.h"

struct VHSPixel {
  float red;
  float green;
  float blue;
  float alpha;
};

struct RenderContext {
  TapeloomInfo info;
  PF_LayerDef* input;
  PF_LayerDef* output;
  uint32_t pixel_format;
  float time;
  float downsample_x;
  float downsample_y;
  float render_scale_avg;
  bool high_quality;
  float width;
  float height;
  float inv_width;
  float inv_height;
  int32_t width_px;
  int32_t height_px;
  float* stage0;  // width_px * height_px composite-signal floats; driver-owned
  float* stage1;  // decoded colour: red, green and blue planes of width_px * height_px; driver-owned
  // the input read on the output grid once a frame, for the batch passes: red, green and
  // blue planes of source_width * source_height floats; driver-owned
  float* source_planes;
  // the planes' size: the output's, and more where the input goes on past the output's
  // right or bottom edge and the encode's taps reach it
  int32_t source_width;
  int32_t source_height;
};

// A render pass over the output rows [first_row, end_row).
typedef void (*TapeloomRowFunction)(const RenderContext* ctx, int first_row, int end_row);
