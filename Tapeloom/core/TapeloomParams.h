// The effect's parameter table: one row per parameter behind the host's input layer,
// in index order. Every reader takes indexes, names, ranges and defaults from here:
// registration, the control snapshot, the presets, the editing host's by-position
// reader and the command line. An index is a row's position; nothing types it twice.
#pragma once

#include <cstdint>

#include "HostSDK.h"

enum class TapeloomParamKind : int32_t {
  Layer,
  Slider,
  FloatSlider,
  Popup,
  Checkbox,
  Color,
  GroupStart,
  GroupEnd,
};

#define TL_SUP PF_ParamFlag_SUPERVISE
#define TL_NOTV PF_ParamFlag_CANNOT_TIME_VARY
#define TL_NOINT PF_ParamFlag_CANNOT_INTERP
#define TL_COLLAPSED PF_ParamFlag_START_COLLAPSED
#define TL_HIDE PF_PUI_INVISIBLE

// X(ident, kind, name, min, max, default, flags, ui flags, disk id)
// Colour defaults are packed 0xAARRGGBB. Group ends carry no name.
#define TAPELOOM_PARAMETER_TABLE(X)                                                        \
  X(Preset, Popup, "Preset", 1, 8, 1, TL_SUP | TL_NOTV | TL_NOINT, 0, 1)                    \
  X(TapeStyle, Popup, "Tape Style", 1, 2, 1, TL_SUP | TL_NOINT, 0, 90)                      \
  X(EffectAmount, Slider, "Effect Amount", 0, 100, 100, 0, 0, 2)                            \
  X(SignalQuality, Slider, "Signal Quality", 0, 100, 90, 0, 0, 3)                           \
  X(Noise, Slider, "Noise", 0, 500, 55, 0, 0, 4)                                            \
  X(DistortionAmount, Slider, "Distortion Amount", 0, 100, 0, 0, 0, 5)                      \
  X(ColorGlowGroup, GroupStart, "Color & Glow", 0, 0, 0, 0, 0, 6)                           \
  X(InputBlur, Slider, "Input Blur", 0, 100, 0, 0, 0, 7)                                    \
  X(ColorBleed, Slider, "Color Bleed", 0, 150, 150, 0, 0, 8)                                \
  X(GlowSize, Slider, "Glow Size", 0, 150, 100, 0, 0, 9)                                    \
  X(RedGlowSize, Slider, "Red Glow Size", 0, 100, 34, 0, TL_HIDE, 10)                       \
  X(GreenGlowSize, Slider, "Green Glow Size", 0, 100, 50, 0, TL_HIDE, 11)                   \
  X(BlueGlowSize, Slider, "Blue Glow Size", 0, 100, 22, 0, TL_HIDE, 12)                     \
  X(GlowAmount, Slider, "Glow Amount", 0, 100, 12, 0, 0, 13)                                \
  X(Tint, Color, "Tint", 0, 0, 0xFFB919FFu, 0, 0, 14)                                       \
  X(TintAmount, Slider, "Tint Amount", 0, 100, 6, 0, 0, 15)                                 \
  X(Saturation, Slider, "Saturation", 0, 200, 50, 0, 0, 16)                                 \
  X(SideBorders, Slider, "Side Borders", 0, 100, 0, 0, TL_HIDE, 17)                         \
  X(TopBottomBorders, Slider, "Top & Bottom Borders", 0, 100, 0, 0, TL_HIDE, 18)            \
  X(UseRawSignalInput, Checkbox, "Use Raw Signal Input", 0, 1, 0, TL_SUP, 0, 19)            \
  X(ShowRawSignal, Checkbox, "Show Raw Signal", 0, 1, 0, TL_SUP, 0, 20)                     \
  X(ColorGlowGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 21)                                     \
  X(TapeNoiseGroup, GroupStart, "Tape Noise", 0, 0, 0, 0, 0, 22)                            \
  X(StaticNoise, Slider, "Static Noise", 0, 100, 55, 0, 0, 23)                              \
  X(NoiseDetail, Slider, "Noise Detail", 1, 200, 110, 0, 0, 24)                             \
  X(ColorNoise, Slider, "Color Noise", 0, 100, 28, 0, 0, 25)                                \
  X(BottomNoiseHeight, Slider, "Bottom Noise Height", 0, 100, 22, 0, 0, 26)                 \
  X(BottomNoiseAmount, Slider, "Bottom Noise Amount", 0, 100, 28, 0, 0, 27)                 \
  X(BottomDamage, Slider, "Bottom Damage", 0, 100, 42, 0, TL_HIDE, 28)                      \
  X(DamageAmount, Slider, "Damage Amount", 0, 100, 18, 0, 0, 29)                            \
  X(DamageStrength, Slider, "Damage Strength", 0, 100, 34, 0, 0, 30)                        \
  X(ColorBlotches, Slider, "Color Blotches", 0, 100, 35, 0, TL_HIDE, 31)                    \
  X(BlotchDetail, Slider, "Blotch Detail", 1, 200, 92, 0, TL_HIDE, 32)                      \
  X(MovingBandNoise, Slider, "Moving Band Noise", 0, 100, 64, 0, TL_HIDE, 33)               \
  X(BandSpeed, Slider, "Band Speed", -100, 100, -6, 0, TL_HIDE, 34)                         \
  X(BandHeight, Slider, "Band Height", 0, 100, 8, 0, TL_HIDE, 35)                           \
  X(ColorRecovery, Slider, "Color Recovery", 0, 100, 0, 0, 0, 36)                           \
  X(TapeNoiseGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 37)                                     \
  X(DistortionGroup, GroupStart, "Distortion", 0, 0, 0, 0, 0, 38)                           \
  X(HorizontalJitter, Slider, "Horizontal Jitter", 0, 100, 4, 0, 0, 39)                     \
  X(Waves, Slider, "Waves", 0, 100, 10, 0, 0, 40)                                           \
  X(TopEdgeBend, Slider, "Top Edge Bend", 0, 100, 22, 0, 0, 41)                             \
  X(TopBendHeight, Slider, "Top Bend Height", 1, 500, 260, 0, 0, 42)                        \
  X(BottomEdgeBend, Slider, "Bottom Edge Bend", 0, 100, 14, 0, TL_HIDE, 43)                 \
  X(BottomBendHeight, Slider, "Bottom Bend Height", 1, 100, 38, 0, TL_HIDE, 44)             \
  X(MovingBandDistortion, Slider, "Moving Band Distortion", 0, 100, 38, 0, TL_HIDE, 45)     \
  X(VerticalShake, Slider, "Vertical Shake", 0, 100, 14, 0, 0, 46)                          \
  X(DistortionGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 47)                                    \
  X(VHSDetailsGroup, GroupStart, "VHS Details", 0, 0, 0, 0, 0, 48)                          \
  X(ReduceVerticalStripes, Checkbox, "Reduce Vertical Stripes", 0, 1, 1, TL_SUP, 0, 91)     \
  X(ScanLines, Slider, "Scan Lines", 80, 1200, 540, 0, 0, 49)                               \
  X(SampleCount, Slider, "Sample Count", 1, 120, 80, 0, TL_HIDE, 50)                        \
  X(HorizontalBlur, Slider, "Horizontal Blur", 0, 100, 70, 0, 0, 51)                        \
  X(EdgeClarity, Slider, "Edge Clarity", 0, 100, 55, 0, TL_HIDE, 52)                        \
  X(TrailFade, Slider, "Trail Fade", 0, 100, 45, 0, TL_HIDE, 53)                            \
  X(Ghosting, Slider, "Ghosting", 0, 100, 9, 0, 0, 54)                                      \
  X(ColorOffset, Slider, "Color Offset", -100, 100, -12, 0, 0, 55)                          \
  X(ColorShift, Slider, "Color Shift", 0, 100, 14, 0, 0, 56)                                \
  X(ColorShiftSpeed, Slider, "Color Shift Speed", 1, 200, 95, 0, 0, 57)                     \
  X(LeftEdgeWaves, Slider, "Left Edge Waves", 0, 100, 16, 0, TL_HIDE, 58)                   \
  X(LeftWaveWidth, Slider, "Left Wave Width", 1, 100, 12, 0, TL_HIDE, 59)                   \
  X(LeftWaveDetail, Slider, "Left Wave Detail", 1, 120, 56, 0, TL_HIDE, 60)                 \
  X(ColorFrequency, Slider, "Color Frequency", 100, 400, 228, 0, TL_HIDE, 61)               \
  X(VHSDetailsGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 62)                                    \
  X(RandomVariationGroup, GroupStart, "Random Variation", 0, 0, 0, 0, 0, 63)                \
  X(VariationAmount, Slider, "Variation Amount", 0, 100, 45, 0, 0, 64)                      \
  X(VariationSpeed, Slider, "Variation Speed", 0, 100, 18, 0, TL_HIDE, 65)                  \
  X(VariationDetail, Slider, "Variation Detail", 1, 200, 90, 0, TL_HIDE, 66)                \
  X(VariationContrast, Slider, "Variation Contrast", 0, 200, 110, 0, TL_HIDE, 67)           \
  X(VariationOffset, Slider, "Variation Offset", -100, 100, -15, 0, TL_HIDE, 68)            \
  X(MinimumVariation, Slider, "Minimum Variation", 0, 100, 45, 0, TL_HIDE, 69)              \
  X(AffectNoise, Slider, "Affect Noise", 0, 100, 90, 0, TL_HIDE, 70)                        \
  X(AffectDistortion, Slider, "Affect Distortion", 0, 100, 55, 0, TL_HIDE, 71)              \
  X(AffectColorShift, Slider, "Affect Color Shift", 0, 100, 25, 0, TL_HIDE, 72)             \
  X(RandomVariationGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 73)                               \
  X(FinalAdjustmentsGroup, GroupStart, "Final Adjustments", 0, 0, 0, 0, 0, 74)              \
  X(Blur, Slider, "Blur", 0, 100, 75, 0, 0, 75)                                             \
  X(SharpenRadius, Slider, "Sharpen Radius", 0, 100, 75, 0, TL_HIDE, 76)                    \
  X(Sharpness, Slider, "Sharpness", 0, 100, 75, 0, 0, 77)                                   \
  X(Brightness, Slider, "Brightness", 0, 200, 100, 0, 0, 78)                                \
  X(Contrast, Slider, "Contrast", 0, 200, 100, 0, 0, 79)                                    \
  X(FinalAdjustmentsGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 80)                              \
  X(ColorGradingGroup, GroupStart, "Color Grading", 0, 0, 0, TL_COLLAPSED, 0, 81)           \
  X(GradeStyle, Popup, "Style", 1, 3, 1, 0, 0, 82)                                          \
  X(GradeAmount, Slider, "Amount", 0, 100, 50, 0, 0, 83)                                    \
  X(GradeExposure, FloatSlider, "Exposure (EV)", -2.0, 2.0, 0.0, 0, 0, 84)                  \
  X(GradeTemperature, Slider, "Temperature", -100, 100, 0, 0, 0, 85)                        \
  X(GradeTint, Slider, "Tint", -100, 100, 0, 0, 0, 86)                                      \
  X(GradeSaturation, Slider, "Saturation", 0, 200, 100, 0, 0, 87)                           \
  X(GradeContrast, Slider, "Contrast", 0, 200, 100, 0, 0, 88)                               \
  X(ColorGradingGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 89)

// Parameter indexes: the host's input layer is 0, the rows follow from 1.
enum TapeloomParamIndex : int32_t {
  kParamInputLayer = 0,
#define TL_PARAM_INDEX(ident, kind, name, mn, mx, dflt, flags, ui, disk) kParam##ident,
  TAPELOOM_PARAMETER_TABLE(TL_PARAM_INDEX)
#undef TL_PARAM_INDEX
  kTapeloomParamCount  // 92: the input layer and the effect's 91
};

struct TapeloomParamRow {
  TapeloomParamKind kind;
  const char* name;
  double min;
  double max;
  double dflt;  // slider, popup, checkbox and float-slider default; colour: packed 0xAARRGGBB
  int32_t flags;
  int32_t ui_flags;
  int32_t disk_id;
};

// Row i describes parameter index i; row 0 is the host's input layer.
inline constexpr TapeloomParamRow kTapeloomParams[kTapeloomParamCount] = {
    {TapeloomParamKind::Layer, "", 0, 0, 0, 0, 0, 0},
#define TL_PARAM_ROW(ident, kind, name, mn, mx, dflt, flags, ui, disk) \
  {TapeloomParamKind::kind, name, mn, mx, static_cast<double>(dflt), flags, ui, disk},
    TAPELOOM_PARAMETER_TABLE(TL_PARAM_ROW)
#undef TL_PARAM_ROW
};

static_assert(kTapeloomParamCount == 92, "91 parameters behind the input layer");
static_assert(kParamTapeStyle == 2 && kParamReduceVerticalStripes == 50 &&
                  kParamColorGradingGroupEnd == 91,
              "parameter order is part of the host interface");

inline bool TapeloomParamIsGroupMarker(int32_t index) {
  return index > 0 && index < kTapeloomParamCount &&
         (kTapeloomParams[index].kind == TapeloomParamKind::GroupStart ||
          kTapeloomParams[index].kind == TapeloomParamKind::GroupEnd);
}

// The popup item strings, handed to the host as one string each.
inline const char* TapeloomPopupItems(int32_t index) {
  switch (index) {
    case kParamPreset:
      return "Standard|Clean|Sharp|Purple Tint|Green Tint|Damaged Tape|Camcorder|Black & White";
    case kParamTapeStyle:
      return "Classic VHS|Cinematic VHS";
    case kParamGradeStyle:
      return "Off|Vintage Tape|Soft Film";
    default:
      return nullptr;
  }
}

