// Who the effect is, in one place: the names, versions and global flag words that
// global set-up reports and that the host identity resources of both builds carry.
// The resource generator (tools/PiPLGen.cpp) reads this header; so does the plug-in.
#pragma once

#include <cstdint>

#include "HostSDK.h"

// The name shown in the host's effect menu, its category and the match name that
// identifies the effect in saved projects.
inline constexpr char kTapeloomEffectName[] = "Tapeloom";
inline constexpr char kTapeloomEffectCategory[] = "Orvo-Tools";
inline constexpr char kTapeloomMatchName[] = "ORVO Tapeloom";
inline constexpr char kTapeloomEntryPointName[] = "EffectMain";
inline constexpr char kTapeloomEffectDescription[] =
    "Self-contained VHS signal, noise, distortion, and finish controls for AE.";
inline constexpr char kTapeloomVersionText[] = "1.0.0";

// The host's packed version word: major from bit 19, minor in bits 15..18, fix level in
// bits 11..14, stage in bits 9..10 (3: release), build in bits 0..8.
constexpr uint32_t TapeloomPackVersion(uint32_t major, uint32_t minor, uint32_t fix,
                                       uint32_t stage, uint32_t build) {
  return (major << 19) | (minor << 15) | (fix << 11) | (stage << 9) | build;
}
inline constexpr uint32_t kTapeloomVersionWord = TapeloomPackVersion(1, 0, 0, 3, 2);
static_assert(kTapeloomVersionWord == 0x80602, "version 1.0.0, release, build 2");

// Versions of the property list format and of the effect interface it was made for.
inline constexpr uint16_t kTapeloomPiPLVersionMajor = 2;
inline constexpr uint16_t kTapeloomPiPLVersionMinor = 0;
inline constexpr uint16_t kTapeloomSpecVersionMajor = 13;
inline constexpr uint16_t kTapeloomSpecVersionMinor = 29;
inline constexpr uint16_t kTapeloomResourceId = 16000;

// Global flag words of each build. The editing host gets the second word without GPU
// float (and, in the Windows build, Direct3D) rendering: it renders through its own
// GPU filter.
inline constexpr PF_OutFlags kTapeloomOutFlagsMacOS =
    PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
inline constexpr PF_OutFlags kTapeloomOutFlagsWindows =
    kTapeloomOutFlagsMacOS | PF_OutFlag_PIX_INDEPENDENT;
inline constexpr PF_OutFlags2 kTapeloomOutFlags2Premiere =
    PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG | PF_OutFlag2_SUPPORTS_SMART_RENDER |
    PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
inline constexpr PF_OutFlags2 kTapeloomOutFlags2MacOS =
    kTapeloomOutFlags2Premiere | PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
inline constexpr PF_OutFlags2 kTapeloomOutFlags2Windows =
    kTapeloomOutFlags2MacOS | PF_OutFlag2_SUPPORTS_DIRECTX_RENDERING;

static_assert(kTapeloomOutFlagsMacOS == 0x06000004 && kTapeloomOutFlagsWindows == 0x06000404,
              "first global flag words");
static_assert(kTapeloomOutFlags2MacOS == 0x0a001408 && kTapeloomOutFlags2Windows == 0x2a001408 &&
                  kTapeloomOutFlags2Premiere == 0x08001408,
              "second global flag words");

// The words of the build being compiled.
#ifdef TAPELOOM_TARGET_WINDOWS
inline constexpr PF_OutFlags kTapeloomGlobalOutFlags = kTapeloomOutFlagsWindows;
inline constexpr PF_OutFlags2 kTapeloomGlobalOutFlags2 = kTapeloomOutFlags2Windows;
#else
inline constexpr PF_OutFlags kTapeloomGlobalOutFlags = kTapeloomOutFlagsMacOS;
inline constexpr PF_OutFlags2 kTapeloomGlobalOutFlags2 = kTapeloomOutFlags2MacOS;
#endif
