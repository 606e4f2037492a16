// The effect's parameter table: one row per parameter behind the host's input layer,
// in index order. Every reader takes indexes, names, ranges and defaults from here:
// registration, the control snapshot, the presets, the editing host's by-position
// reader and the command line. An index is a row's position; nothing types it twice.
#pragma once

#include <cstdint>

#include "HostSDK.h"

// The kind column of the parameter table below. Layer appears only in row 0, the host's input
// layer. GroupStart and GroupEnd rows are the bracket markers that TapeloomParamIsGroupMarker
// tests for.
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

// Goes in the flags column. Five rows carry it: Preset, Tape Style, Use Raw Signal Input, Show Raw
// Signal and Reduce Vertical Stripes. Three of these (Tape Style and the two raw-signal
// checkboxes) are what UpdateTapeStyleUI reads to decide whether the Classic-only controls are
// greyed out.
#define TL_SUP PF_ParamFlag_SUPERVISE
// Only the Preset row uses this, so a preset choice cannot be keyframed.
#define TL_NOTV PF_ParamFlag_CANNOT_TIME_VARY
// Preset and Tape Style carry it, so Tape Style can still be keyframed but holds each key's value
// rather than blending between them.
#define TL_NOINT PF_ParamFlag_CANNOT_INTERP
// Used only by the Color Grading group start, so that group opens collapsed.
#define TL_COLLAPSED PF_ParamFlag_START_COLLAPSED
// Belongs in the ui-flags column, not the flags column. Each row that hides a control puts it in
// the eighth argument.
#define TL_HIDE PF_PUI_INVISIBLE

// The detail column: a popup's item texts, a float slider's decimal places, or nothing.
#define TL_ITEMS(items) items, 0
// Expands to two table arguments, a null items pointer and then the places, which fill the items
// and precision fields. Only Grade Exposure uses it, with 2.
#define TL_DECIMALS(places) nullptr, places
// Fills items with null and precision with 0 for every row that is neither a popup nor a float
// slider.
#define TL_PLAIN nullptr, 0

// Eight items for the Preset popup, whose range is 1 to 8. Item n is choice n counted from 1, so
// Standard is 1 and Black & White is 8. Their order must stay in step with the eight
// Apply…PresetToParams functions.
#define TL_PRESET_MENU \
  "Standard|Clean|Sharp|Purple Tint|Green Tint|Damaged Tape|Camcorder|Black & White"
// Choice 1 and choice 2 line up with kTapeStyleClassic = 1 and kTapeStyleCinematic = 2.
#define TL_TAPE_STYLES "Classic VHS|Cinematic VHS"
// Choices 1 to 3 line up with kGradeStyleOff, kGradeStyleVintageTape and kGradeStyleSoftFilm.
#define TL_GRADE_STYLES "Off|Vintage Tape|Soft Film"

// X(ident, kind, name, min, max, default, flags, ui flags, disk id, detail)
// Colour defaults are packed 0xAARRGGBB. Group ends carry no name.
#define TAPELOOM_PARAMETER_TABLE(X)                                                                \
  X(Preset, Popup, "Preset", 1, 8, 1, TL_SUP | TL_NOTV | TL_NOINT, 0, 1, TL_ITEMS(TL_PRESET_MENU)) \
  X(TapeStyle, Popup, "Tape Style", 1, 2, 1, TL_SUP | TL_NOINT, 0, 90, TL_ITEMS(TL_TAPE_STYLES))   \
  X(EffectAmount, Slider, "Effect Amount", 0, 100, 100, 0, 0, 2, TL_PLAIN)                         \
  X(SignalQuality, Slider, "Signal Quality", 0, 100, 90, 0, 0, 3, TL_PLAIN)                        \
  X(Noise, Slider, "Noise", 0, 500, 55, 0, 0, 4, TL_PLAIN)                                         \
  X(DistortionAmount, Slider, "Distortion Amount", 0, 100, 0, 0, 0, 5, TL_PLAIN)                   \
  X(ColorGlowGroup, GroupStart, "Color & Glow", 0, 0, 0, 0, 0, 6, TL_PLAIN)                        \
  X(InputBlur, Slider, "Input Blur", 0, 100, 0, 0, 0, 7, TL_PLAIN)                                 \
  X(ColorBleed, Slider, "Color Bleed", 0, 150, 150, 0, 0, 8, TL_PLAIN)                             \
  X(GlowSize, Slider, "Glow Size", 0, 150, 100, 0, 0, 9, TL_PLAIN)                                 \
  X(RedGlowSize, Slider, "Red Glow Size", 0, 100, 34, 0, TL_HIDE, 10, TL_PLAIN)                    \
  X(GreenGlowSize, Slider, "Green Glow Size", 0, 100, 50, 0, TL_HIDE, 11, TL_PLAIN)                \
  X(BlueGlowSize, Slider, "Blue Glow Size", 0, 100, 22, 0, TL_HIDE, 12, TL_PLAIN)                  \
  X(GlowAmount, Slider, "Glow Amount", 0, 100, 12, 0, 0, 13, TL_PLAIN)                             \
  X(Tint, Color, "Tint", 0, 0, 0xFFB919FFu, 0, 0, 14, TL_PLAIN)                                    \
  X(TintAmount, Slider, "Tint Amount", 0, 100, 6, 0, 0, 15, TL_PLAIN)                              \
  X(Saturation, Slider, "Saturation", 0, 200, 50, 0, 0, 16, TL_PLAIN)                              \
  X(SideBorders, Slider, "Side Borders", 0, 100, 0, 0, TL_HIDE, 17, TL_PLAIN)                      \
  X(TopBottomBorders, Slider, "Top & Bottom Borders", 0, 100, 0, 0, TL_HIDE, 18, TL_PLAIN)         \
  X(UseRawSignalInput, Checkbox, "Use Raw Signal Input", 0, 1, 0, TL_SUP, 0, 19, TL_PLAIN)         \
  X(ShowRawSignal, Checkbox, "Show Raw Signal", 0, 1, 0, TL_SUP, 0, 20, TL_PLAIN)                  \
  X(ColorGlowGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 21, TL_PLAIN)                                  \
  X(TapeNoiseGroup, GroupStart, "Tape Noise", 0, 0, 0, 0, 0, 22, TL_PLAIN)                         \
  X(StaticNoise, Slider, "Static Noise", 0, 100, 55, 0, 0, 23, TL_PLAIN)                           \
  X(NoiseDetail, Slider, "Noise Detail", 1, 200, 110, 0, 0, 24, TL_PLAIN)                          \
  X(ColorNoise, Slider, "Color Noise", 0, 100, 28, 0, 0, 25, TL_PLAIN)                             \
  X(BottomNoiseHeight, Slider, "Bottom Noise Height", 0, 100, 22, 0, 0, 26, TL_PLAIN)              \
  X(BottomNoiseAmount, Slider, "Bottom Noise Amount", 0, 100, 28, 0, 0, 27, TL_PLAIN)              \
  X(BottomDamage, Slider, "Bottom Damage", 0, 100, 42, 0, TL_HIDE, 28, TL_PLAIN)                   \
  X(DamageAmount, Slider, "Damage Amount", 0, 100, 18, 0, 0, 29, TL_PLAIN)                         \
  X(DamageStrength, Slider, "Damage Strength", 0, 100, 34, 0, 0, 30, TL_PLAIN)                     \
  X(ColorBlotches, Slider, "Color Blotches", 0, 100, 35, 0, TL_HIDE, 31, TL_PLAIN)                 \
  X(BlotchDetail, Slider, "Blotch Detail", 1, 200, 92, 0, TL_HIDE, 32, TL_PLAIN)                   \
  X(MovingBandNoise, Slider, "Moving Band Noise", 0, 100, 64, 0, TL_HIDE, 33, TL_PLAIN)            \
  X(BandSpeed, Slider, "Band Speed", -100, 100, -6, 0, TL_HIDE, 34, TL_PLAIN)                      \
  X(BandHeight, Slider, "Band Height", 0, 100, 8, 0, TL_HIDE, 35, TL_PLAIN)                        \
  X(ColorRecovery, Slider, "Color Recovery", 0, 100, 0, 0, 0, 36, TL_PLAIN)                        \
  X(TapeNoiseGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 37, TL_PLAIN)                                  \
  X(DistortionGroup, GroupStart, "Distortion", 0, 0, 0, 0, 0, 38, TL_PLAIN)                        \
  X(HorizontalJitter, Slider, "Horizontal Jitter", 0, 100, 4, 0, 0, 39, TL_PLAIN)                  \
  X(Waves, Slider, "Waves", 0, 100, 10, 0, 0, 40, TL_PLAIN)                                        \
  X(TopEdgeBend, Slider, "Top Edge Bend", 0, 100, 22, 0, 0, 41, TL_PLAIN)                          \
  X(TopBendHeight, Slider, "Top Bend Height", 1, 500, 260, 0, 0, 42, TL_PLAIN)                     \
  X(BottomEdgeBend, Slider, "Bottom Edge Bend", 0, 100, 14, 0, TL_HIDE, 43, TL_PLAIN)              \
  X(BottomBendHeight, Slider, "Bottom Bend Height", 1, 100, 38, 0, TL_HIDE, 44, TL_PLAIN)          \
  X(MovingBandDistortion, Slider, "Moving Band Distortion", 0, 100, 38, 0, TL_HIDE, 45, TL_PLAIN)  \
  X(VerticalShake, Slider, "Vertical Shake", 0, 100, 14, 0, 0, 46, TL_PLAIN)                       \
  X(DistortionGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 47, TL_PLAIN)                                 \
  X(VHSDetailsGroup, GroupStart, "VHS Details", 0, 0, 0, 0, 0, 48, TL_PLAIN)                       \
  X(ReduceVerticalStripes, Checkbox, "Reduce Vertical Stripes", 0, 1, 1, TL_SUP, 0, 91, TL_PLAIN)  \
  X(ScanLines, Slider, "Scan Lines", 80, 1200, 540, 0, 0, 49, TL_PLAIN)                            \
  X(SampleCount, Slider, "Sample Count", 1, 120, 80, 0, TL_HIDE, 50, TL_PLAIN)                     \
  X(HorizontalBlur, Slider, "Horizontal Blur", 0, 100, 70, 0, 0, 51, TL_PLAIN)                     \
  X(EdgeClarity, Slider, "Edge Clarity", 0, 100, 55, 0, TL_HIDE, 52, TL_PLAIN)                     \
  X(TrailFade, Slider, "Trail Fade", 0, 100, 45, 0, TL_HIDE, 53, TL_PLAIN)                         \
  X(Ghosting, Slider, "Ghosting", 0, 100, 9, 0, 0, 54, TL_PLAIN)                                   \
  X(ColorOffset, Slider, "Color Offset", -100, 100, -12, 0, 0, 55, TL_PLAIN)                       \
  X(ColorShift, Slider, "Color Shift", 0, 100, 14, 0, 0, 56, TL_PLAIN)                             \
  X(ColorShiftSpeed, Slider, "Color Shift Speed", 1, 200, 95, 0, 0, 57, TL_PLAIN)                  \
  X(LeftEdgeWaves, Slider, "Left Edge Waves", 0, 100, 16, 0, TL_HIDE, 58, TL_PLAIN)                \
  X(LeftWaveWidth, Slider, "Left Wave Width", 1, 100, 12, 0, TL_HIDE, 59, TL_PLAIN)                \
  X(LeftWaveDetail, Slider, "Left Wave Detail", 1, 120, 56, 0, TL_HIDE, 60, TL_PLAIN)              \
  X(ColorFrequency, Slider, "Color Frequency", 100, 400, 228, 0, TL_HIDE, 61, TL_PLAIN)            \
  X(VHSDetailsGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 62, TL_PLAIN)                                 \
  X(RandomVariationGroup, GroupStart, "Random Variation", 0, 0, 0, 0, 0, 63, TL_PLAIN)             \
  X(VariationAmount, Slider, "Variation Amount", 0, 100, 45, 0, 0, 64, TL_PLAIN)                   \
  X(VariationSpeed, Slider, "Variation Speed", 0, 100, 18, 0, TL_HIDE, 65, TL_PLAIN)               \
  X(VariationDetail, Slider, "Variation Detail", 1, 200, 90, 0, TL_HIDE, 66, TL_PLAIN)             \
  X(VariationContrast, Slider, "Variation Contrast", 0, 200, 110, 0, TL_HIDE, 67, TL_PLAIN)        \
  X(VariationOffset, Slider, "Variation Offset", -100, 100, -15, 0, TL_HIDE, 68, TL_PLAIN)         \
  X(MinimumVariation, Slider, "Minimum Variation", 0, 100, 45, 0, TL_HIDE, 69, TL_PLAIN)           \
  X(AffectNoise, Slider, "Affect Noise", 0, 100, 90, 0, TL_HIDE, 70, TL_PLAIN)                     \
  X(AffectDistortion, Slider, "Affect Distortion", 0, 100, 55, 0, TL_HIDE, 71, TL_PLAIN)           \
  X(AffectColorShift, Slider, "Affect Color Shift", 0, 100, 25, 0, TL_HIDE, 72, TL_PLAIN)          \
  X(RandomVariationGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 73, TL_PLAIN)                            \
  X(FinalAdjustmentsGroup, GroupStart, "Final Adjustments", 0, 0, 0, 0, 0, 74, TL_PLAIN)           \
  X(Blur, Slider, "Blur", 0, 100, 75, 0, 0, 75, TL_PLAIN)                                          \
  X(SharpenRadius, Slider, "Sharpen Radius", 0, 100, 75, 0, TL_HIDE, 76, TL_PLAIN)                 \
  X(Sharpness, Slider, "Sharpness", 0, 100, 75, 0, 0, 77, TL_PLAIN)                                \
  X(Brightness, Slider, "Brightness", 0, 200, 100, 0, 0, 78, TL_PLAIN)                             \
  X(Contrast, Slider, "Contrast", 0, 200, 100, 0, 0, 79, TL_PLAIN)                                 \
  X(FinalAdjustmentsGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 80, TL_PLAIN)                           \
  X(ColorGradingGroup, GroupStart, "Color Grading", 0, 0, 0, TL_COLLAPSED, 0, 81, TL_PLAIN)        \
  X(GradeStyle, Popup, "Style", 1, 3, 1, 0, 0, 82, TL_ITEMS(TL_GRADE_STYLES))                      \
  X(GradeAmount, Slider, "Amount", 0, 100, 50, 0, 0, 83, TL_PLAIN)                                 \
  X(GradeExposure, FloatSlider, "Exposure (EV)", -2.0, 2.0, 0.0, 0, 0, 84, TL_DECIMALS(2))         \
  X(GradeTemperature, Slider, "Temperature", -100, 100, 0, 0, 0, 85, TL_PLAIN)                     \
  X(GradeTint, Slider, "Tint", -100, 100, 0, 0, 0, 86, TL_PLAIN)                                   \
  X(GradeSaturation, Slider, "Saturation", 0, 200, 100, 0, 0, 87, TL_PLAIN)                        \
  X(GradeContrast, Slider, "Contrast", 0, 200, 100, 0, 0, 88, TL_PLAIN)                            \
  X(ColorGradingGroupEnd, GroupEnd, "", 0, 0, 0, 0, 0, 89, TL_PLAIN)

// Parameter indexes: the host's input layer is 0, the rows follow from 1.
enum TapeloomParamIndex : int32_t {
  // The input layer is pinned at 0, so the first table row, Preset, takes index 1.
  kParamInputLayer = 0,
// Each row becomes kParam<ident> with no explicit value, so indexes count up in table order. Tape
// Style is 2 and Reduce Vertical Stripes is 50. Inserting or moving a row shifts every later
// index.
#define TL_PARAM_INDEX(ident, kind, name, mn, mx, dflt, flags, ui, disk, detail) kParam##ident,
  // The same table expansion produces the row array, so enumerator n and kTapeloomParams[n] always
  // describe the same parameter.
  TAPELOOM_PARAMETER_TABLE(TL_PARAM_INDEX)
#undef TL_PARAM_INDEX
  kTapeloomParamCount  // 92: the input layer and the effect's 91
};

// The table's columns map onto these fields in order. The kind argument is pasted as
// TapeloomParamKind::kind. The detail column's two values land in items and precision.
struct TapeloomParamRow {
  TapeloomParamKind kind;
  // Empty for row 0 and for every group end. kClassicOnlyControls takes its display names from
  // this field, and UpdateTapeStyleUI uses them to refill a blank name.
  const char* name;
  // A double, so the float slider's -2.0 to 2.0 range and the integer slider ranges share one
  // field. Popup rows keep their choice range here, for example 1 to 3 for Style.
  double min;
  double max;
  // A packed colour up to 0xFFFFFFFF still converts to double exactly, because double holds 53
  // significant bits.
  double dflt;  // slider, popup, checkbox and float-slider default; colour: packed 0xAARRGGBB
  // The ORed TL_SUP, TL_NOTV, TL_NOINT or TL_COLLAPSED values, or 0.
  int32_t flags;
  // TL_HIDE or 0.
  int32_t ui_flags;
  // Not the row's position. Tape Style sits at index 2 with disk id 90, and Reduce Vertical
  // Stripes sits at index 50 with disk id 91. Rows 1 to 91 take the disk ids 1 to 91, each used
  // once.
  int32_t disk_id;
  const char* items;  // popup: the item texts, "|" between them; else null
  int16_t precision;  // float slider: decimal places shown; else 0
};

// Row i describes parameter index i; row 0 is the host's input layer.
inline constexpr TapeloomParamRow kTapeloomParams[kTapeloomParamCount] = {
    {TapeloomParamKind::Layer, "", 0, 0, 0, 0, 0, 0, nullptr, 0},
#define TL_PARAM_ROW(ident, kind, name, mn, mx, dflt, flags, ui, disk, detail) \
  {TapeloomParamKind::kind, name, mn, mx, static_cast<double>(dflt), flags, ui, disk, detail},
    TAPELOOM_PARAMETER_TABLE(TL_PARAM_ROW)
#undef TL_PARAM_ROW
};

// Fails the build if a row is added or removed, because the count is 1 for the input layer plus
// the 91 table rows.
static_assert(kTapeloomParamCount == 92, "91 parameters behind the input layer");
// Pins three positions the host depends on. For example, a row inserted before Tape Style would
// move it to 3 and stop the build here. A row inserted anywhere changes Color Grading Group End
// from 91.
static_assert(kParamTapeStyle == 2 && kParamReduceVerticalStripes == 50 &&
                  kParamColorGradingGroupEnd == 91,
              "parameter order is part of the host interface");

// Returns false for index 0 and for anything outside 1 to 91, so any int32 can be passed in
// safely.
inline bool TapeloomParamIsGroupMarker(int32_t index) {
  // The bounds checks come first and short-circuit, so kTapeloomParams is only indexed when the
  // index is in range.
  return index > 0 && index < kTapeloomParamCount &&
         (kTapeloomParams[index].kind == TapeloomParamKind::GroupStart ||
          kTapeloomParams[index].kind == TapeloomParamKind::GroupEnd);
}

// The popup item strings, handed to the host as one string each; null for other kinds.
inline const char* TapeloomPopupItems(int32_t index) {
  // The same bound applies here. Non-popup rows store null through TL_PLAIN or TL_DECIMALS, so
  // only Preset, Tape Style and Style return item strings.
  return index > 0 && index < kTapeloomParamCount ? kTapeloomParams[index].items : nullptr;
}
