#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/RecordingHost.h"

namespace {

// The Classic-only controls as documented, independently of the effect's own table.
const int kClassicIndexes[41] = {11, 12, 13, 18, 19, 25, 29, 32, 33, 34, 35, 36, 37, 40,
                                 41, 42, 43, 44, 45, 50, 51, 52, 53, 54, 55, 58, 59, 60,
                                 61, 62, 63, 66, 67, 68, 69, 70, 71, 72, 73, 74, 78};
// clang-format off
const char* const kClassicNames[41] = {
    "Red Glow Size",     "Green Glow Size",    "Blue Glow Size",      "Side Borders",
    "Top & Bottom Borders", "Noise Detail",    "Bottom Damage",       "Color Blotches",
    "Blotch Detail",     "Moving Band Noise",  "Band Speed",          "Band Height",
    "Color Recovery",    "Horizontal Jitter",  "Waves",               "Top Edge Bend",
    "Top Bend Height",   "Bottom Edge Bend",   "Bottom Bend Height",  "Reduce Vertical Stripes",
    "Scan Lines",        "Sample Count",       "Horizontal Blur",     "Edge Clarity",
    "Trail Fade",        "Color Shift",        "Color Shift Speed",   "Left Edge Waves",
    "Left Wave Width",   "Left Wave Detail",   "Color Frequency",     "Variation Amount",
    "Variation Speed",   "Variation Detail",   "Variation Contrast",  "Variation Offset",
    "Minimum Variation", "Affect Noise",       "Affect Distortion",   "Affect Color Shift",
    "Sharpen Radius"};
// clang-format on

TEST(ClassicOnlyControls, DocumentedRowsAndRegisteredNames) {
  for (int k = 0; k < 41; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(kClassicIndexes[k], kClassicOnlyControls[k].index);
    EXPECT_STREQ(kClassicNames[k], kClassicOnlyControls[k].name);
    EXPECT_STREQ(kTapeloomParams[kClassicIndexes[k]].name, kClassicNames[k]);
  }
}

// A host with its parameter array as registration left it, and one run of the rule
// that checks what must hold on every path: the array keeps every byte and the suite
// is released as often as it was acquired.
struct Rule {
  explicit Rule(A_long appl_id) : params(RegisteredDefinitions()), host(appl_id) {}

  void Switches(A_long tape_style, A_long raw_input, A_long raw_view) {
    params[kParamTapeStyle].u.pd.value = tape_style;
    params[kParamUseRawSignalInput].u.bd.value = raw_input;
    params[kParamShowRawSignal].u.bd.value = raw_view;
  }
  void SetDisabled(int row, bool disabled) {
    PF_ParamDef& d = params[kClassicIndexes[row]];
    d.ui_flags = disabled ? d.ui_flags | PF_PUI_DISABLED : d.ui_flags & ~PF_PUI_DISABLED;
  }
  PF_Err Run() {
    HostParamArray::Storage before;
    std::memcpy(&before, &params.defs, sizeof before);
    const PF_Err err = UpdateTapeStyleUI(&host.in_data, params.data());
    EXPECT_EQ(0, std::memcmp(&before, &params.defs, sizeof before)) << "parameter array written";
    EXPECT_EQ(host.acquired.size(), host.released.size());
    EXPECT_LE(host.acquired.size(), 1u);
    return err;
  }

  // The update for the definition at index: the host's own record with only the
  // disabled bit (and, in the compositing host, the collapse bit) changed.
  void ExpectUpdate(const RecordingHost::Call& call, int index, bool disabled) {
    SCOPED_TRACE(index);
    EXPECT_EQ(RecordingHost::kEffectRef, call.effect_ref);
    EXPECT_EQ(index, call.index);
    PF_ParamDef expected;
    std::memcpy(&expected, &params[index], sizeof expected);
    expected.ui_flags = (expected.ui_flags & ~PF_PUI_DISABLED) | (disabled ? PF_PUI_DISABLED : 0);
    if (host.in_data.appl_id != RecordingHost::kEditingHost) {
      expected.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
    }
    EXPECT_EQ(0, std::memcmp(&expected, &call.def, sizeof expected));
  }

  HostParamArray params;  // registers first: the recording hosts take turns
  RecordingHost host;
};

struct Case {
  A_long tape_style, raw_input, raw_view;
  bool cinematic;
};
// Each switch is compared as a whole word: 0x100 is on, 0x10002 is not Cinematic.
const Case kCases[] = {
    {2, 0, 0, true},  {2, 1, 0, false}, {2, 0, 1, false},     {2, 1, 1, false},
    {1, 0, 0, false}, {1, 1, 1, false}, {2, 0x100, 0, false}, {0x10002, 0, 0, false},
};

// The editing host is sent all 41 rows on every call; the compositing host only the
// rows whose disabled bit is not yet what the rule wants.
TEST(TapeStyleRule, EnableAndDisableInBothHosts) {
  for (const A_long appl_id : {RecordingHost::kEditingHost, RecordingHost::kCompositingHost}) {
    for (const Case& c : kCases) {
      for (const bool start_disabled : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << appl_id << std::dec << " style " << c.tape_style << " raw "
                     << c.raw_input << "/" << c.raw_view << " from disabled " << start_disabled);
        Rule rule(appl_id);
        rule.Switches(c.tape_style, c.raw_input, c.raw_view);
        for (int k = 0; k < 41; ++k) rule.SetDisabled(k, start_disabled);
        ASSERT_EQ(PF_Err_NONE, rule.Run());
        ASSERT_EQ(1u, rule.host.acquired.size());
        EXPECT_EQ(kPFParamUtilsSuite, rule.host.acquired[0].name);
        EXPECT_EQ(3, rule.host.acquired[0].version);
        if (appl_id == RecordingHost::kCompositingHost && start_disabled == c.cinematic) {
          EXPECT_TRUE(rule.host.updates.empty());
          continue;
        }
        ASSERT_EQ(41u, rule.host.updates.size());
        for (int k = 0; k < 41; ++k) {
          rule.ExpectUpdate(rule.host.updates[k], kClassicIndexes[k], c.cinematic);
        }
      }
    }
  }
}

TEST(TapeStyleRule, CompositingHostSkipsRowsAlreadyRight) {
  Rule rule(RecordingHost::kCompositingHost);
  rule.Switches(2, 0, 0);
  for (int k = 0; k < 41; k += 2) rule.SetDisabled(k, true);
  ASSERT_EQ(PF_Err_NONE, rule.Run());
  ASSERT_EQ(20u, rule.host.updates.size());
  for (int k = 1, n = 0; k < 41; k += 2, ++n) {
    rule.ExpectUpdate(rule.host.updates[n], kClassicIndexes[k], true);
  }
}

TEST(TapeStyleRule, EmptyNamesAreRefilled) {
  for (const A_long appl_id : {RecordingHost::kCompositingHost, RecordingHost::kEditingHost}) {
    Rule rule(appl_id);
    rule.Switches(2, 0, 0);
    rule.params[kParamSampleCount].name[0] = '\0';
    rule.params[kParamSharpenRadius].name[0] = '\0';
    std::strcpy(rule.params[kParamScanLines].name, "Lines");  // a name the host chose stays
    ASSERT_EQ(PF_Err_NONE, rule.Run());
    ASSERT_EQ(41u, rule.host.updates.size());
    for (const RecordingHost::Call& call : rule.host.updates) {
      const int index = call.index;
      const char* expected = index == kParamScanLines ? "Lines" : kTapeloomParams[index].name;
      EXPECT_STREQ(expected, call.def.name) << index;
    }
  }
}

TEST(TapeStyleRule, FirstFailingUpdateEndsTheRun) {
  for (const A_long appl_id : {RecordingHost::kCompositingHost, RecordingHost::kEditingHost}) {
    Rule rule(appl_id);
    rule.Switches(2, 0, 0);
    rule.host.fail_update_at = 5;
    rule.host.fail_update_code = PF_Err_INVALID_INDEX;
    EXPECT_EQ(PF_Err_INVALID_INDEX, rule.Run());
    EXPECT_EQ(5u, rule.host.updates.size());
    EXPECT_EQ(1u, rule.host.released.size());
  }
}

TEST(TapeStyleRule, MissingSuiteThrowsBeforeAnyUpdate) {
  Rule rule(RecordingHost::kEditingHost);
  rule.Switches(2, 0, 0);
  rule.host.refuse_suite = true;
  try {
    rule.Run();
    ADD_FAILURE() << "no exception";
  } catch (int code) {
    EXPECT_EQ(516, code);
  }
  EXPECT_TRUE(rule.host.updates.empty());
  EXPECT_TRUE(rule.host.released.empty());

  rule.host.refuse_suite = false;
  rule.host.in_data.pica_basicP = nullptr;
  EXPECT_THROW(rule.Run(), int);
  EXPECT_TRUE(rule.host.updates.empty());
}

}  // namespace
