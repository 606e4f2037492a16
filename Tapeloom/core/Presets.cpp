/*
 * Holds the values each of eight presets writes into the effect's controls, and writes one
 * preset's column into the host's parameter array. kPresetTable has one row per parameter and one
 * column per preset. ApplyPreset walks the rows, skips kKeep entries and null defs, stores each
 * value in the union member its parameter's kind calls for, and marks it changed. A compile-time
 * check ties the table to kTapeloomParams. The eight exported functions each apply one column and
 * ignore the host data pointers.
 */
#include <climits>

#include "TapeloomControls.h"
#include "TapeloomParams.h"

namespace {

// Columns of the preset table, in the order of the "Preset" menu.
enum PresetColumn : int32_t {
  kStandard,
  kClean,
  kSharp,
  kPurple,
  kGreen,
  kCorrupted,
  kCamcorder,
  kBlackWhite,
  // kPresetCount is the column count, 8, and sizes PresetRow::value. A new preset goes before it
  // and needs a value in every row.
  kPresetCount
};

// Both the well-formedness check and the writer test for this value first, so an entry holding it
// is neither range-checked nor written.
constexpr int32_t kKeep = INT32_MIN;  // the preset leaves this parameter as it is

// "Tint" is written as red, green and blue; alpha is always opaque.
constexpr int32_t Rgb(int32_t red, int32_t green, int32_t blue) {
  // Each component needs to be 0..255 to keep to its own byte. For example, Rgb(185, 25, 255) is
  // 185 << 16 | 25 << 8 | 255 = 0xB919FF.
  return red << 16 | green << 8 | blue;
}

struct PresetRow {
  // The parameter's index into both the host's params array and kTapeloomParams.
  int32_t index;
  int32_t value[kPresetCount];
};

// One row per parameter that some preset writes, in index order; one column per preset.
// Sliders hold their integer value, the raw-signal checkboxes 0 or 1, "Tint" its colour.
// clang-format off
constexpr PresetRow kPresetTable[] = {
    // index                        Stand  Clean  Sharp  Purpl  Green  Damag  Camco  B & W
    {kParamEffectAmount,          {  100,   100,   100,   100,   100,   100,   100,   100}},
    {kParamSignalQuality,         {   90, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep}},
    {kParamNoise,                 {   55,    18,    15,    50,   110,    65,    48,    50}},
    {kParamDistortionAmount,      {    0,     3,     3,    19,     9,     9,    20,     9}},
    {kParamInputBlur,             {    0,     0,     0,     0,     0,     0,     0,     0}},
    {kParamColorBleed,            {  150,   150,    45,   100,   150,   150,   150,   100}},
    {kParamGlowSize,              {  100,   100,   100,   100,   135,   100,   105,   100}},
    {kParamRedGlowSize,           {   34,    30,    30,    30,    20,    30,    30,    30}},
    {kParamGreenGlowSize,         {   50,    50,    50,    50,    62,    50,    50,    50}},
    {kParamBlueGlowSize,          {   22,    20,    20,    20,    14,    20,    20,    20}},
    {kParamGlowAmount,            {   12,    18,    18,    10,    30,    10,    18,     3}},
    {kParamTint,
     {Rgb(185, 25, 255), Rgb(192, 0, 255), Rgb(192, 0, 255), Rgb(255, 0, 255),
      Rgb(102, 166, 88), Rgb(192, 0, 255), Rgb(20, 199, 41), Rgb(0, 0, 0)}},
    {kParamTintAmount,            {    6,     4,     0,    12,     8,     5,     0,     0}},
    {kParamSaturation,            {   50,    50,    72,    95,    42,    50,    50,     0}},
    {kParamSideBorders,           {    0,     0,     0,     0,     0,     0,     0,     0}},
    {kParamTopBottomBorders,      {    0,     0,     0,     0,     0,     0,     0,     0}},
    {kParamUseRawSignalInput,     {    0,     0,     0,     0,     0,     0,     0,     0}},
    {kParamShowRawSignal,         {    0,     0,     0,     0,     0,     0,     0,     0}},
    {kParamStaticNoise,           {   55,    38,    34,    68,    82,    95,    50,    50}},
    {kParamNoiseDetail,           {  110,   200,   200,   200,   200,   200,   200,   200}},
    {kParamColorNoise,            {   28,    24,     8,     8,    30,    30,    18,    30}},
    {kParamBottomNoiseHeight,     {   22,     6,     4,     8,    56,    39,     8,    39}},
    {kParamBottomNoiseAmount,     {   28,    42,    42,    50,    42,    50,    48,    50}},
    {kParamBottomDamage,          {   42,    72,    80,    88,    10,   100,    82,    90}},
    {kParamDamageAmount,          {   18,    38,    36,    85,    72,   100,    64,    72}},
    {kParamDamageStrength,        {   34,    24,    24,    30,    30,    30,    30,    90}},
    {kParamColorBlotches,         {   35,    28,    28,    80,    50,    92,    45,    18}},
    {kParamBlotchDetail,          {   92,   200,   200,    76,   200,   200,   200,   200}},
    {kParamMovingBandNoise,       {   64,    55,    58,   100,    82,   100,    88,    92}},
    {kParamBandSpeed,             {   -6,    -5,    -5,    92,    40,    -5,    36,    12}},
    {kParamBandHeight,            {    8,     0,     0,     0,     0,     0,    28,     0}},
    {kParamColorRecovery,         {    0,     0,     0,     0,     0,     0,     0,   100}},
    {kParamHorizontalJitter,      {    4,     4,     4,     5,     5,     5,     5,     5}},
    {kParamWaves,                 {   10,    14,    14,    18,    82,    78,    18,    40}},
    {kParamTopEdgeBend,           {   22,    55,    55,    10,    82,    92,    24,    25}},
    {kParamTopBendHeight,         {  260,   141,   141,   500,   141,   141,   320,   319}},
    {kParamBottomEdgeBend,        {   14,     3,     3,     3,     3,     3,     3,     3}},
    {kParamBottomBendHeight,      {   38,    40,    40,    40,    40,    40,    40,    40}},
    {kParamMovingBandDistortion,  {   38,    45,    45,    55,    86,   100,    18,    90}},
    {kParamVerticalShake,         {   14,    34,    34,    45,    62,    50,    50,    70}},
    {kParamScanLines,             {  540,   540,   540,   270,   540,   270,   540,   540}},
    {kParamSampleCount,           {   80,    56,    32,    56,    80,    80,    56,    80}},
    {kParamHorizontalBlur,        {   70,    62,    44,    50,    70,    70,    70,    70}},
    {kParamEdgeClarity,           {   55,    50,    90,    50,    50,    50,    50,    50}},
    {kParamTrailFade,             {   45,    50,    50,    50,    50,    50,    50,    50}},
    {kParamGhosting,              {    9,     7,     7,    14,     7,     7,     7,     7}},
    {kParamColorOffset,           {  -12,   -10,   -10,     0,   -10,   -10,   -10,   -10}},
    {kParamColorShift,            {   14,     5,     5,    10,    10,    10,     6,    10}},
    {kParamColorShiftSpeed,       {   95,   200,   200,   200,   200,   200,   200,   200}},
    {kParamLeftEdgeWaves,         {   16,     4,     5,     8,    15,    42,    15,     9}},
    {kParamLeftWaveWidth,         {   12,    70,    90,     4,    11,    11,    23,    52}},
    {kParamLeftWaveDetail,        {   56,    56,    56,   120,    56,    56,    56,    56}},
    {kParamColorFrequency,        {  228,   228,   228,   228,   228,   228,   228,   228}},
    {kParamVariationAmount,       {   45,    38,    35,    50,    26,    50,    50,    75}},
    {kParamVariationSpeed,        {   18,    20,    20,   100,    20,   100,    95,    20}},
    {kParamVariationDetail,       {   90,   200,   200,   200,   200,    30,   200,   200}},
    {kParamVariationContrast,     {  110,   100,   100,   100,   100,   100,   100,   100}},
    {kParamVariationOffset,       {  -15,   -20,   -20,   -20,   -20,   -73,   -20,   -20}},
    {kParamMinimumVariation,      {   45,    50,    50,    50,    50,    80,    50,   100}},
    {kParamAffectNoise,           {   90,    72,    70,   100,   100,   100,   100,   100}},
    {kParamAffectDistortion,      {   55,    35,    35,    50,    50,   100,    50,    50}},
    {kParamAffectColorShift,      {   25,    20,    20,    20,    85,    93,    20,    20}},
    {kParamBlur,                  {   75,    70,    58,    90,    64,    92,    70,    75}},
    {kParamSharpenRadius,         {   75,    88,    72,    95,    90,   100,    92,    75}},
    {kParamSharpness,             {   75,    82,   100,    85,    42,   100,    88,    75}},
    {kParamBrightness,            {  100,   100,   100,   100,    94,   100,   102,   100}},
    {kParamContrast,              {  100,   100,   104,    90,   118,   106,   112,   130}},
};
// clang-format on

// The table can only hold what the writer below knows how to store, in index order and
// within each slider's registered range.
constexpr bool PresetTableIsWellFormed() {
  // previous starts at 0 and each index must be strictly greater, so row 0 can't appear, indices
  // rise and no parameter is listed twice.
  int32_t previous = 0;
  for (const PresetRow& row : kPresetTable) {
    // Keeping index below the count keeps params[row.index] and kTapeloomParams[row.index] in
    // bounds in ApplyPreset.
    if (row.index <= previous || row.index >= kTapeloomParamCount) return false;
    previous = row.index;
    const TapeloomParamRow& param = kTapeloomParams[row.index];
    for (int32_t v : row.value) {
      if (v == kKeep) continue;
      switch (param.kind) {
        case TapeloomParamKind::Slider:
        // Checkbox entries are held to the min and max of their registered row, the same as
        // sliders.
        case TapeloomParamKind::Checkbox:
          if (v < param.min || v > param.max) return false;
          break;
        case TapeloomParamKind::Color:
          // Colours are limited to 24 bits because the writer supplies alpha itself.
          if (v < 0 || v > 0xFFFFFF) return false;
          break;
        // Any other kind fails the build, since the writer would otherwise store it through the
        // slider member.
        default:
          return false;
      }
    }
  }
  return true;
}
// A table that breaks any rule above stops compilation.
static_assert(PresetTableIsWellFormed(), "preset table out of step with the parameter table");

void ApplyPreset(PresetColumn column, PF_ParamDef** params) {
  // A null array writes nothing.
  if (params == nullptr) {
    return;
  }
  for (const PresetRow& row : kPresetTable) {
    const int32_t v = row.value[column];
    PF_ParamDef* def = params[row.index];
    // A kept entry or a null def leaves that parameter, and its change flag, as it was.
    if (v == kKeep || def == nullptr) {
      continue;
    }
    switch (kTapeloomParams[row.index].kind) {
      case TapeloomParamKind::Color:
        // For example, Rgb(20, 199, 41) stores alpha 255 with 20, 199 and 41 taken from bits 16, 8
        // and 0.
        def->u.cd.value = PF_Pixel{255, static_cast<A_u_char>(v >> 16),
                                   static_cast<A_u_char>(v >> 8), static_cast<A_u_char>(v)};
        break;
      case TapeloomParamKind::Checkbox:
        // The checkbox value is written as 0 or 1.
        def->u.bd.value = v;
        break;
      default:
        // Slider values go in as integers, within range by the static check.
        def->u.sd.value = v;
        break;
    }
    // Only the parameters written in this pass are flagged changed.
    def->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  }
}

}  // namespace

// The host data pointers are unused, and a null params does nothing.
void ApplyStandardPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kStandard, params);
}
void ApplyCleanPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kClean, params);
}
void ApplySharpPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kSharp, params);
}
void ApplyPurplePresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kPurple, params);
}
void ApplyGreenPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kGreen, params);
}
void ApplyCorruptedPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kCorrupted, params);
}
void ApplyCamcorderPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kCamcorder, params);
}
void ApplyBlackWhitePresetToParams(PF_InData*, PF_OutData*, PF_ParamDef** params) {
  ApplyPreset(kBlackWhite, params);
}
