// Stand-in for the hosts' image record (a "world").
#pragma once

#include "PF_Base.h"

typedef A_long PF_WorldFlags;
enum : PF_WorldFlags {
  PF_WorldFlag_DEEP = 0x1,
  PF_WorldFlag_WRITEABLE = 0x2,
};

typedef uint32_t PF_PixelFormat;
enum : PF_PixelFormat {
  PF_PixelFormat_ARGB32 = 0x62677261,     // 'argb' in memory order: 8-bit ARGB
  PF_PixelFormat_ARGB64 = 0x36316561,     // 'ae16': 16-bit ARGB, 0..32768
  PF_PixelFormat_ARGB128 = 0x32336561,    // 'ae32': float ARGB
  PF_PixelFormat_GPU_BGRA128 = 0x41444340,
  PF_PixelFormat_INVALID = 0x66646162,
};

// The editing host's 8-bit BGRA processor format.
enum : uint32_t { PrPixelFormat_BGRA_4444_8u = 0x61726762 };

struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  void* data;          // row y starts at data + y * rowbytes
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  void* platform_ref;
  PF_RationalScale pix_aspect_ratio;
  A_long origin_x;
  A_long origin_y;
  A_long dephault;
};
typedef PF_LayerDef PF_EffectWorld;
