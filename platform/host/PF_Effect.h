// Stand-in for the hosts' command records: what the host hands to the effect entry.
#pragma once

#include "PF_Base.h"
#include "PF_Params.h"
#include "PF_World.h"
#include "SPBasic.h"

// Bit values for PF_OutData::out_flags. Each constant is a distinct bit, so they combine with
// bitwise OR: DEEP_COLOR_AWARE | PIX_INDEPENDENT gives 0x2000400.
typedef A_long PF_OutFlags;
enum : PF_OutFlags {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_NON_PARAM_VARY = 0x4,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
  PF_OutFlag_PIX_INDEPENDENT = 0x400,
  PF_OutFlag_FORCE_RERENDER = 0x20000,
  PF_OutFlag_REFRESH_UI = 0x400000,
  PF_OutFlag_DEEP_COLOR_AWARE = 0x2000000,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x4000000,
};

// Bits for the second word, PF_OutData::out_flags2, combined with OR in the same way. The two
// words are separate fields, so equal numbers in the two enums do not clash.
typedef A_long PF_OutFlags2;
enum : PF_OutFlags2 {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 0x8,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x1000,
  PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 = 0x2000000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x8000000,
  PF_OutFlag2_SUPPORTS_DIRECTX_RENDERING = 0x20000000,
};

// Callbacks the host fills in. Each one takes the effect_ref from PF_InData. A time is given as a
// count of units of time_scale: what_time 48 at time_scale 24 is two seconds.
struct PF_InteractCallbacks {
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
};

struct PF_ANSICallbacks {
  // Formatted print into a host-owned buffer (the effect passes return_msg).
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
};

struct PF_UtilCallbacks {
  PF_ANSICallbacks ansi;
};

struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

// Per-command input from the host. pica_basicP is the suite table that AEGP_SuiteHandler takes to
// acquire suites.
struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  PF_SpecVersion version;
  A_long serial_num;
  // The host's application id, for example PF_APPL_ID_PREMIERE for the editing host.
  A_long appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  A_long field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  A_long in_flags;
  void* global_data;
  void* sequence_data;
  void* frame_data;
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

// Per-command output from the effect. name and return_msg are fixed-size char arrays, so any text
// written into them must fit with its null terminator.
struct PF_OutData {
  A_u_long my_version;
  A_char name[32];
  void* global_data;
  A_long num_params;
  void* sequence_data;
  A_long flat_sdata_size;
  void* frame_data;
  A_long width;
  A_long height;
  A_long origin_x;
  A_long origin_y;
  PF_OutFlags out_flags;
  A_char return_msg[256];
  PF_OutFlags2 out_flags2;
};

// param_index is a position in the parameter list, in the same index space as PF_ParamIndex in the
// callbacks.
struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};
