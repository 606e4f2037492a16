#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "support/RecordingHost.h"

namespace {

using PresetFunction = void (*)(PF_InData*, PF_OutData*, PF_ParamDef**);

struct Preset {
  const char* menu_text;
  PresetFunction apply;
};

const Preset kPresets[] = {
    {"Standard", ApplyStandardPresetToParams},   {"Clean", ApplyCleanPresetToParams},
    {"Sharp", ApplySharpPresetToParams},         {"Purple Tint", ApplyPurplePresetToParams},
    {"Green Tint", ApplyGreenPresetToParams},    {"Damaged Tape", ApplyCorruptedPresetToParams},
    {"Camcorder", ApplyCamcorderPresetToParams}, {"Black & White", ApplyBlackWhitePresetToParams},
};

// What no preset touches: "Preset", "Tape Style", "Reduce Vertical Stripes", the colour
// grade's controls and the group markers; every preset but "Standard" also keeps
// "Signal Quality".
std::set<int> Untouched(bool standard) {
  std::set<int> keep = {0, 1, 2, 50, 84, 85, 86, 87, 88, 89, 90};
  for (int marker : {7, 22, 23, 38, 39, 48, 49, 64, 65, 75, 76, 82, 83, 91}) keep.insert(marker);
  if (!standard) keep.insert(4);
  return keep;
}

constexpr PF_ChangeFlags kStaleFlags = 0x5A5A0002;

// Overwrites every value with one no preset writes and marks the change flags stale,
// so that both an unwritten value and an unassigned flag show.
void Scramble(HostParamArray& params) {
  for (PF_ParamDef& d : params.defs) {
    d.uu.change_flags = kStaleFlags;
    switch (d.param_type) {
      case PF_Param_COLOR:
        d.u.cd.value = PF_Pixel{1, 2, 3, 4};
        break;
      case PF_Param_FLOAT_SLIDER:
        d.u.fs_d.value = 7.5;
        break;
      case PF_Param_SLIDER:
        d.u.sd.value = 7777;
        break;
      case PF_Param_POPUP:
        d.u.pd.value = 7777;
        break;
      case PF_Param_CHECKBOX:
        d.u.bd.value = 7777;
        break;
      default:
        break;
    }
  }
}

class Presets : public ::testing::Test {
 protected:
  Presets() : registered(RegisteredDefinitions()), defaults(registered), params(registered) {
    Scramble(params);
  }
  void Apply(const Preset& preset) { preset.apply(nullptr, nullptr, params.data()); }

  std::vector<RecordingHost::Call> registered;
  HostParamArray defaults;  // the array as the host holds it right after registration
  HostParamArray params;
};

TEST_F(Presets, MenuOrderMatchesThePresetPopup) {
  std::string items;
  for (const Preset& p : kPresets) items += std::string(items.empty() ? "" : "|") + p.menu_text;
  EXPECT_EQ(items, TapeloomPopupItems(kParamPreset));
}

// Each preset writes every parameter outside the untouched set and only those: its
// change flags become exactly "changed", the rest of the array keeps every byte.
TEST_F(Presets, WrittenAndUntouchedSets) {
  for (const Preset& preset : kPresets) {
    SCOPED_TRACE(preset.menu_text);
    const bool standard = preset.apply == ApplyStandardPresetToParams;
    HostParamArray before(registered);
    Scramble(before);
    Scramble(params);
    Apply(preset);
    const std::set<int> untouched = Untouched(standard);
    int written = 0;
    for (int i = 0; i < kTapeloomParamCount; ++i) {
      SCOPED_TRACE(i);
      if (untouched.count(i)) {
        EXPECT_EQ(0, std::memcmp(&before[i], &params[i], sizeof(PF_ParamDef)));
      } else {
        EXPECT_EQ(PF_ChangeFlag_CHANGED_VALUE, params[i].uu.change_flags);
        EXPECT_NE(0, std::memcmp(&before[i].u, &params[i].u, sizeof(PF_ParamDefUnion)));
        ++written;
      }
    }
    EXPECT_EQ(standard ? 67 : 66, written);
  }
}

// Byte for byte the registered definitions, change flags aside: a slip in either the
// preset column or the registration defaults shows here.
TEST_F(Presets, StandardWritesTheRegisteredDefaults) {
  Apply(kPresets[0]);
  const std::set<int> untouched = Untouched(true);
  for (int i = 1; i < kTapeloomParamCount; ++i) {
    if (untouched.count(i)) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(PF_ChangeFlag_CHANGED_VALUE, params[i].uu.change_flags);
    params[i].uu.change_flags = PF_ChangeFlag_NONE;
    EXPECT_EQ(0, std::memcmp(&defaults[i], &params[i], sizeof(PF_ParamDef)));
  }
}

TEST_F(Presets, BlackAndWhite) {
  PF_ParamDef& ghosted = params[kParamScanLines];
  ghosted.ui_flags |= PF_PUI_DISABLED;  // greyed out by the Cinematic model
  params[kParamTapeStyle].u.pd.value = 2;
  params[kParamGradeSaturation].u.sd.value = 140;
  Apply(kPresets[7]);

  const PF_Pixel black{255, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(&black, &params[kParamTint].u.cd.value, sizeof black));
  EXPECT_EQ(0, params[kParamSaturation].u.sd.value);
  EXPECT_EQ(100, params[kParamColorRecovery].u.sd.value);
  EXPECT_EQ(130, params[kParamContrast].u.sd.value);
  EXPECT_EQ(0, params[kParamUseRawSignalInput].u.bd.value);
  EXPECT_EQ(0, params[kParamShowRawSignal].u.bd.value);
  EXPECT_EQ(2, params[kParamTapeStyle].u.pd.value);
  EXPECT_EQ(7777, params[kParamReduceVerticalStripes].u.bd.value);
  EXPECT_EQ(140, params[kParamGradeSaturation].u.sd.value);
  EXPECT_EQ(540, ghosted.u.sd.value);
  EXPECT_EQ(PF_PUI_DISABLED, ghosted.ui_flags & PF_PUI_DISABLED);
}

TEST_F(Presets, CleanKeepsSignalQualityAndStandardRestoresIt) {
  params[kParamSignalQuality].u.sd.value = 33;
  Apply(kPresets[1]);
  EXPECT_EQ(33, params[kParamSignalQuality].u.sd.value);
  EXPECT_EQ(18, params[kParamNoise].u.sd.value);
  const PF_Pixel violet{255, 192, 0, 255};
  EXPECT_EQ(0, std::memcmp(&violet, &params[kParamTint].u.cd.value, sizeof violet));
  Apply(kPresets[0]);
  EXPECT_EQ(90, params[kParamSignalQuality].u.sd.value);
}

// A few documented values from each column, so a shifted or mistyped column shows.
TEST_F(Presets, DocumentedLookOfEachColumn) {
  struct Look {
    int preset;
    PF_Pixel tint;
    std::pair<int, A_long> a, b;
  };
  const Look looks[] = {
      {1, {255, 192, 0, 255}, {kParamStaticNoise, 38}, {kParamLeftWaveWidth, 70}},
      {2, {255, 192, 0, 255}, {kParamColorBleed, 45}, {kParamSampleCount, 32}},
      {3, {255, 255, 0, 255}, {kParamTopBendHeight, 500}, {kParamBandSpeed, 92}},
      {4, {255, 102, 166, 88}, {kParamGlowSize, 135}, {kParamBrightness, 94}},
      {5, {255, 192, 0, 255}, {kParamVariationOffset, -73}, {kParamScanLines, 270}},
      {6, {255, 20, 199, 41}, {kParamBandHeight, 28}, {kParamTopBendHeight, 320}},
      {7, {255, 0, 0, 0}, {kParamTopBendHeight, 319}, {kParamDamageStrength, 90}},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(kPresets[look.preset].menu_text);
    Scramble(params);
    Apply(kPresets[look.preset]);
    EXPECT_EQ(0, std::memcmp(&look.tint, &params[kParamTint].u.cd.value, sizeof look.tint));
    EXPECT_EQ(look.a.second, params[look.a.first].u.sd.value);
    EXPECT_EQ(look.b.second, params[look.b.first].u.sd.value);
  }
}

TEST_F(Presets, ToleratesMissingArray) {
  for (const Preset& preset : kPresets) preset.apply(nullptr, nullptr, nullptr);
}

}  // namespace
