// Stand-in for the hosts' plug-in interface: basic types, error codes and commands.
// Written from what the effect uses; never shipped. Real builds include the vendor
// headers through Tapeloom/core/HostSDK.h instead.
#pragma once

#include <cstdint>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef uint8_t A_u_char;
typedef int32_t A_Err;
typedef int32_t PF_Err;
typedef int32_t PF_Boolean32;
typedef uint8_t PF_Boolean;
typedef int32_t PF_Fixed;
typedef int32_t SPErr;

// Opaque handle the host hands to the effect and expects back in every callback.
typedef struct _PF_ProgressInfo* PF_ProgPtr;

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

struct PF_LRect {
  A_long left, top, right, bottom;
};
typedef PF_LRect PF_Rect;

struct PF_Pixel {
  A_u_char alpha, red, green, blue;
};
typedef PF_Pixel PF_Pixel8;

struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};

struct PF_PixelFloat {
  float alpha, red, green, blue;
};

enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
};

enum : A_Err {
  A_Err_NONE = 0,
  A_Err_MISSING_SUITE = 13,
};

typedef A_long PF_Cmd;
enum : PF_Cmd {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_SETDOWN = 7,
  PF_Cmd_FRAME_SETUP = 9,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33,
};

typedef A_long PF_Quality;
enum : PF_Quality {
  PF_Quality_LO = 0,
  PF_Quality_HI = 1,
};

// Host application id of the editing host ('PrMr').
enum : A_long { PF_APPL_ID_PREMIERE = 0x50724D72 };
