// Stand-in for the hosts' parameter definition record and its value kinds.
#pragma once

#include "PF_Base.h"
#include "PF_World.h"

// The values of param_type. The type chosen decides which member of PF_ParamDefUnion is
// meaningful, matching the member types: SLIDER uses sd, FLOAT_SLIDER uses fs_d, POPUP uses pd,
// CHECKBOX uses bd, COLOR uses cd and LAYER uses ld.
typedef A_long PF_ParamType;
enum : PF_ParamType {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_BUTTON = 15,
};

typedef A_long PF_ParamFlags;
// Bits for PF_ParamDef::flags, combined with OR. Because COLLAPSE_TWIRLY and START_COLLAPSED are
// the same bit, a test for one cannot tell it from the other.
enum : PF_ParamFlags {
  PF_ParamFlag_CANNOT_TIME_VARY = 0x2,
  PF_ParamFlag_CANNOT_INTERP = 0x4,
  PF_ParamFlag_COLLAPSE_TWIRLY = 0x20,
  PF_ParamFlag_START_COLLAPSED = 0x20,  // the same bit, read so under the collapsed-groups flag
  PF_ParamFlag_SUPERVISE = 0x40,
};

typedef A_long PF_ParamUIFlags;
// Bits for PF_ParamDef::ui_flags. These are among the fields that PF_UpdateParamUI applies to a
// control.
enum : PF_ParamUIFlags {
  PF_PUI_DISABLED = 0x20,
  PF_PUI_INVISIBLE = 0x200,
};

typedef A_long PF_ChangeFlags;
enum : PF_ChangeFlags {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1,
};

typedef A_long PF_ParamIndex;
typedef A_long PF_ParamValue;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_short PF_ValueDisplayFlags;
typedef A_u_long PF_FSliderFlags;

// A limit of 31 leaves room for the terminating null in the 32-byte name arrays.
enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31 };

struct PF_SliderDef {
  PF_ParamValue value;
  A_char value_str[32];
  A_char value_desc[32];
  PF_ParamValue valid_min, valid_max;
  PF_ParamValue slider_min, slider_max;
  PF_ParamValue dephault;
};

struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[32];
  // The valid and slider bounds are single precision, while value and dephault are double.
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpLong dephault;
  A_short precision;
  PF_ValueDisplayFlags display_flags;
  PF_FSliderFlags fs_flags;
  PF_FpShort curve_tolerance;
};

struct PF_PopupDef {
  A_long value;
  // num_choices is the number of names in the '|'-separated list, so "One|Two|Three" needs 3.
  A_short num_choices;
  A_short dephault;
  union {
    A_long id;
    const A_char* namesptr;  // "One|Two|Three"
  } u;
};

struct PF_CheckBoxDef {
  PF_ParamValue value;
  PF_Boolean dephault;
  A_char reserved;
  A_short reserved1;
  union {
    A_long id;
    const A_char* nameptr;
  } u;
};

struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FloatSliderDef fs_d;
  PF_PopupDef pd;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
};

// One control's definition. The same 32 bits in uu are read as id at registration and as
// change_flags in an array the host hands over; reading the other member only reinterprets those
// bits.
struct PF_ParamDef {
  union {
    A_long id;                    // disk id, at registration
    PF_ChangeFlags change_flags;  // in a parameter array the host hands over
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[32];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
// The host's parameter array, an array of pointers with one PF_ParamDef per index.
typedef PF_ParamDef* PF_ParamList[];
