/*
 * Checks that RegisterParameters adds the effect's 91 parameters through the host's add_param
 * callback, with RecordingHost keeping every call and its PF_ParamDef. The expected layout is
 * written as index sets, and ExpectedType and ExpectedDiskId turn an index into the kind and id
 * each call must carry. The fixture registers once in SetUp with num_params preset to 1, and Def
 * maps a 1-based parameter index onto the recorded calls. Separate tests cover a failing add_param
 * and the refusal of null records or a null callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "support/RecordingHost.h"

namespace {

// The documented layout of the parameter set, written out here independently of the
// parameter table so that a slip in the table shows as a failure.
const std::set<int> kSupervised = {1, 2, 20, 21, 50};
const std::set<int> kCannotTimeVary = {1};
const std::set<int> kCannotInterpolate = {1, 2};
const std::set<int> kStartCollapsed = {83};
// ui_flags must be 0x200 exactly for these indices and 0 for every other index.
const std::set<int> kInvisible = {11, 12, 13, 18, 19, 29, 32, 33, 34, 35, 36, 44, 45, 46, 52,
                                  54, 55, 60, 61, 62, 63, 67, 68, 69, 70, 71, 72, 73, 74, 78};
// Seven groups: each start pairs with the next end, for example 7 with 22, and the last group runs
// from 83 to the final parameter, 91.
const std::set<int> kGroupStarts = {7, 23, 39, 49, 65, 76, 83};
const std::set<int> kGroupEnds = {22, 38, 48, 64, 75, 82, 91};
const std::set<int> kPopups = {1, 2, 84};
const std::set<int> kCheckboxes = {20, 21, 50};
const std::set<int> kColors = {15};
const std::set<int> kFloatSliders = {86};

bool In(const std::set<int>& set, int index) { return set.count(index) != 0; }

// Group markers are checked first. An index in none of the sets is a plain slider, which leaves 91
// minus the 22 listed indices, or 69 sliders.
PF_ParamType ExpectedType(int index) {
  if (In(kGroupStarts, index)) return PF_Param_GROUP_START;
  if (In(kGroupEnds, index)) return PF_Param_GROUP_END;
  if (In(kPopups, index)) return PF_Param_POPUP;
  if (In(kCheckboxes, index)) return PF_Param_CHECKBOX;
  if (In(kColors, index)) return PF_Param_COLOR;
  if (In(kFloatSliders, index)) return PF_Param_FLOAT_SLIDER;
  return PF_Param_SLIDER;
}

// Traced: 1 → 1, 2 → 90, 3..49 → 2..48, 50 → 91 and 51..91 → 49..89. The 91 indices therefore map
// onto ids 1 to 91, each used exactly once.
int ExpectedDiskId(int index) {
  if (index == 1) return 1;
  if (index == 2) return 90;
  if (index <= 49) return index - 1;
  if (index == 50) return 91;
  return index - 2;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // RegisterParameters adds to this count, so the test can watch it grow from 1 to 92.
    host.out_data.num_params = 1;  // what the host set before: the input layer
    result = RegisterParameters(&host.in_data, &host.out_data);
  }
  // Parameter indices start at 1 while recorded calls start at 0. at() throws if fewer calls were
  // recorded.
  const PF_ParamDef& Def(int index) const { return host.added.at(index - 1).def; }

  RecordingHost host;
  PF_Err result = -1;
};

TEST_F(Registration, AppendsNinetyOneParametersInIndexOrder) {
  ASSERT_EQ(PF_Err_NONE, result);
  EXPECT_EQ(92, host.out_data.num_params);
  ASSERT_EQ(91u, host.added.size());
  int sliders = 0;
  std::set<int> disk_ids;
  for (int index = 1; index <= 91; ++index) {
    const RecordingHost::Call& call = host.added[index - 1];
    SCOPED_TRACE(index);
    EXPECT_EQ(RecordingHost::kEffectRef, call.effect_ref);
    // Every call must pass -1 as the index and the effect_ref the host handed in.
    EXPECT_EQ(-1, call.index);
    EXPECT_EQ(ExpectedType(index), call.def.param_type);
    EXPECT_EQ(ExpectedDiskId(index), call.def.uu.id);
    disk_ids.insert(call.def.uu.id);
    sliders += call.def.param_type == PF_Param_SLIDER;
  }
  EXPECT_EQ(69, sliders);
  // 91 distinct ids running from 1 to 91 means there are no gaps and no duplicates.
  EXPECT_EQ(91u, disk_ids.size());
  EXPECT_EQ(1, *disk_ids.begin());
  EXPECT_EQ(91, *disk_ids.rbegin());
}

TEST_F(Registration, FlagsAndVisibilityAsDocumented) {
  for (int index = 1; index <= 91; ++index) {
    SCOPED_TRACE(index);
    PF_ParamFlags flags = 0;
    // The expected flag word is built from the sets, and the bits are compared as they stand
    // against what the table sets.
    if (In(kSupervised, index)) flags |= 0x40;
    if (In(kCannotTimeVary, index)) flags |= 0x2;
    if (In(kCannotInterpolate, index)) flags |= 0x4;
    if (In(kStartCollapsed, index)) flags |= 0x20;
    EXPECT_EQ(flags, Def(index).flags);
    EXPECT_EQ(In(kInvisible, index) ? 0x200 : 0, Def(index).ui_flags);
  }
}

// Each kind's own fields; every field a kind does not set must stay zero, so the test
// clears the fields it has checked and then expects an all-zero record.
TEST_F(Registration, KindFieldsAndZeroElsewhere) {
  for (int index = 1; index <= 91; ++index) {
    SCOPED_TRACE(index);
    // Works on a copy, so checked fields can be cleared without touching the recorded call.
    PF_ParamDef d;
    std::memcpy(&d, &Def(index), sizeof d);
    // kTapeloomParams is indexed by the same 1-based index as Def.
    const TapeloomParamRow& row = kTapeloomParams[index];
    EXPECT_STREQ(row.name, d.name);
    switch (d.param_type) {
      case PF_Param_SLIDER: {
        PF_SliderDef& s = d.u.sd;
        // The slider range must equal the valid range, and the current value must equal a default
        // that lies inside that range.
        EXPECT_EQ(s.valid_min, s.slider_min);
        EXPECT_EQ(s.valid_max, s.slider_max);
        EXPECT_EQ(s.dephault, s.value);
        EXPECT_LE(s.valid_min, s.dephault);
        EXPECT_GE(s.valid_max, s.dephault);
        s.value = s.valid_min = s.valid_max = s.slider_min = s.slider_max = s.dephault = 0;
        break;
      }
      case PF_Param_FLOAT_SLIDER: {
        PF_FloatSliderDef& f = d.u.fs_d;
        // The only float slider is index 86, running from -2 to 2 with two decimals.
        EXPECT_STREQ("Exposure (EV)", d.name);
        EXPECT_EQ(0.0, f.value);
        EXPECT_EQ(0.0, f.dephault);
        EXPECT_EQ(-2.0f, f.valid_min);
        EXPECT_EQ(2.0f, f.valid_max);
        EXPECT_EQ(-2.0f, f.slider_min);
        EXPECT_EQ(2.0f, f.slider_max);
        EXPECT_EQ(2, f.precision);
        f.value = f.dephault = 0;
        f.valid_min = f.valid_max = f.slider_min = f.slider_max = 0;
        f.precision = 0;
        break;
      }
      case PF_Param_POPUP: {
        PF_PopupDef& p = d.u.pd;
        const std::string items = p.u.namesptr;
        // The choice count is one more than the number of '|' separators. For example, "Classic
        // VHS|Cinematic VHS" holds one separator and so two choices.
        EXPECT_EQ(p.num_choices, 1 + std::count(items.begin(), items.end(), '|'));
        EXPECT_EQ(1, p.value);
        EXPECT_EQ(1, p.dephault);
        p.value = p.num_choices = p.dephault = 0;
        p.u.namesptr = nullptr;
        break;
      }
      case PF_Param_CHECKBOX: {
        PF_CheckBoxDef& b = d.u.bd;
        ASSERT_NE(nullptr, b.u.nameptr);
        // Checkboxes carry an empty, non-null label string.
        EXPECT_STREQ("", b.u.nameptr);
        EXPECT_EQ(b.dephault, b.value);
        b.value = b.dephault = 0;
        b.u.nameptr = nullptr;
        break;
      }
      case PF_Param_COLOR: {
        const PF_Pixel tint{255, 185, 25, 255};
        EXPECT_EQ(0, std::memcmp(&tint, &d.u.cd.value, sizeof tint));
        EXPECT_EQ(0, std::memcmp(&tint, &d.u.cd.dephault, sizeof tint));
        std::memset(&d.u.cd, 0, sizeof d.u.cd);
        break;
      }
      case PF_Param_GROUP_END:
        // Group ends have an empty name. Group starts fall to default and have no kind fields at
        // all.
        EXPECT_STREQ("", d.name);
        break;
      default:
        break;
    }
    // Clearing the name, id, type and both flag words, which every kind sets, leaves only fields a
    // kind should not have touched.
    std::memset(d.name, 0, std::strlen(d.name));
    d.uu.id = 0;
    d.param_type = 0;
    d.flags = 0;
    d.ui_flags = 0;
    const PF_ParamDef zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &d, sizeof d)) << "a field outside the kind's is set";
  }
}

TEST_F(Registration, DocumentedNamesRangesAndDefaults) {
  // Popup item lists, one entry per choice in menu order.
  EXPECT_STREQ("Standard|Clean|Sharp|Purple Tint|Green Tint|Damaged Tape|Camcorder|Black & White",
               Def(1).u.pd.u.namesptr);
  EXPECT_STREQ("Classic VHS|Cinematic VHS", Def(2).u.pd.u.namesptr);
  EXPECT_STREQ("Off|Vintage Tape|Soft Film", Def(84).u.pd.u.namesptr);

  const std::pair<int, const char*> groups[] = {{7, "Color & Glow"},      {23, "Tape Noise"},
                                                {39, "Distortion"},       {49, "VHS Details"},
                                                {65, "Random Variation"}, {76, "Final Adjustments"},
                                                {83, "Color Grading"}};
  for (const auto& [index, name] : groups) EXPECT_STREQ(name, Def(index).name);

  // Checkboxes: "Use Raw Signal Input" and "Show Raw Signal" off, "Reduce Vertical
  // Stripes" on.
  EXPECT_EQ(0, Def(20).u.bd.value);
  EXPECT_EQ(0, Def(21).u.bd.value);
  EXPECT_EQ(1, Def(50).u.bd.value);
  EXPECT_STREQ("Reduce Vertical Stripes", Def(50).name);

  struct Slider {
    int index;
    const char* name;
    int min, max, dflt;
  };
  // Each slider's name, valid range and default. The slider range was already shown to equal the
  // valid range.
  const Slider sliders[] = {
      {3, "Effect Amount", 0, 100, 100},      {5, "Noise", 0, 500, 55},
      {9, "Color Bleed", 0, 150, 150},        {10, "Glow Size", 0, 150, 100},
      {25, "Noise Detail", 1, 200, 110},      {35, "Band Speed", -100, 100, -6},
      {43, "Top Bend Height", 1, 500, 260},   {51, "Scan Lines", 80, 1200, 540},
      {57, "Color Offset", -100, 100, -12},   {61, "Left Wave Width", 1, 100, 12},
      {63, "Color Frequency", 100, 400, 228}, {70, "Variation Offset", -100, 100, -15},
      {87, "Temperature", -100, 100, 0},      {88, "Tint", -100, 100, 0},
  };
  for (const Slider& s : sliders) {
    SCOPED_TRACE(s.name);
    EXPECT_STREQ(s.name, Def(s.index).name);
    EXPECT_EQ(s.min, Def(s.index).u.sd.valid_min);
    EXPECT_EQ(s.max, Def(s.index).u.sd.valid_max);
    EXPECT_EQ(s.dflt, Def(s.index).u.sd.dephault);
  }
  // Only five sliders go below zero.
  int negative = 0;
  for (const RecordingHost::Call& call : host.added) {
    negative += call.def.param_type == PF_Param_SLIDER && call.def.u.sd.valid_min < 0;
  }
  // The five listed sliders with a minimum of -100 account for the whole count, so no other slider
  // may go below zero.
  EXPECT_EQ(5, negative);
}

TEST(RegistrationFailure, FirstFailingAddParamEndsIt) {
  // Failure on the first call, a middle call and the last call.
  for (const int fail_at : {1, 10, 91}) {
    SCOPED_TRACE(fail_at);
    RecordingHost host;
    host.out_data.num_params = 1;
    host.fail_add_at = fail_at;
    host.fail_add_code = PF_Err_OUT_OF_MEMORY;
    EXPECT_EQ(PF_Err_OUT_OF_MEMORY, RegisterParameters(&host.in_data, &host.out_data));
    // The failing call is itself recorded, and no call follows it.
    EXPECT_EQ(static_cast<size_t>(fail_at), host.added.size());
    // num_params stays at 1 even when 90 parameters were added before the failure at 91.
    EXPECT_EQ(1, host.out_data.num_params);
  }
}

TEST(RegistrationFailure, MissingRecordsOrCallbackAreRefused) {
  RecordingHost host;
  // A null in_data, a null out_data, and then a host whose add_param is null must each return an
  // error.
  EXPECT_NE(PF_Err_NONE, RegisterParameters(nullptr, &host.out_data));
  EXPECT_NE(PF_Err_NONE, RegisterParameters(&host.in_data, nullptr));
  host.in_data.inter.add_param = nullptr;
  EXPECT_NE(PF_Err_NONE, RegisterParameters(&host.in_data, &host.out_data));
  // The refused registration leaves num_params where it started.
  EXPECT_EQ(0, host.out_data.num_params);
}

}  // namespace
