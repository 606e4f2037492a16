// EffectMain of both built plug-in libraries, driven only through the test host.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TapeloomParams.h"
#include "support/AllocationFaults.h"
#include "support/FaultCase.h"
#include "support/PluginUnderTest.h"

namespace {
// Thread starts refused on request, as in a process that can start no more threads: while
// a thread is armed, every thread it starts fails with EAGAIN.
thread_local bool t_refuseThreadStarts = false;
}  // namespace

// Stands in front of the C library's pthread_create: when the calling thread has
// t_refuseThreadStarts set it fails with EAGAIN without starting anything, otherwise it passes
// every argument unchanged to the next definition in symbol lookup order and returns its result.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  // The flag is thread_local, so only starts requested by the armed thread fail; threads that
  // other threads start, the test host's included, are unaffected.
  if (t_refuseThreadStarts) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT finds the definition after this one, the library's own; the function-local static
  // runs dlsym once, on the first call, and C++ makes that first initialisation thread-safe.
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

namespace {

// The caller filter for ArmAllocationFailure: an allocation counts only when CodeInFileNamed
// places its caller in a file named with "libTapeloom-", so allocations made by the test and the
// test host still succeed.
bool InThePlugIn(const void* caller) { return CodeInFileNamed(caller, "libTapeloom-"); }

// The exact out_flags a supervised control change is expected to report; tests compare whole
// words, so any extra flag set by the effect fails them.
constexpr A_long kRedrawAndRerender = PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER;
// A small frame keeps each render quick; these sizes reappear as "24x14" in the performance log
// line checked below.
constexpr int kW = 24;
constexpr int kH = 14;

// Each test runs once per built library, with the flavour as the parameter; the instantiation at
// the end supplies the MacOS and Windows values.
class EntryPoint : public ::testing::TestWithParam<Flavour> {
 protected:
  // Build-specific expectations branch on this: the flag words, the layer check-ins with a null
  // input world, and the log lines.
  bool windows() const { return GetParam() == Flavour::Windows; }
  PluginLibrary& plugin() { return LoadedPlugin(GetParam()); }
  // After Effects by default; SetUpHost gives a host for the flavour's library, which the tests
  // then use through its Change and Send calls.
  std::unique_ptr<TestHost> Host(HostApp app = HostApp::AfterEffects) {
    return SetUpHost(GetParam(), app);
  }
  // A pre-render block the effect handed over, for commands that need one.
  void* TakeBlock(TestHost* host, const HostWorld& in, PF_PreRenderOutput* out) {
    // Both structs are zeroed whole so any field the request does not set reaches the effect as
    // zero rather than stack contents.
    PF_PreRenderInput input;
    std::memset(&input, 0, sizeof input);
    // The whole input extent in all four channels, so the block suits a full smart render.
    input.output_request.rect = PF_LRect{0, 0, in.width(), in.height()};
    input.output_request.channel_mask = PF_ChannelMask_ARGB;
    std::memset(out, 0, sizeof *out);
    // EXPECT, not ASSERT, because this helper returns a value; a failure still returns whatever
    // block came back, possibly null, which callers check.
    EXPECT_EQ(PF_Err_NONE, host->PreRender(&input, out, in));
    // The caller owns the returned block and frees it with out->delete_pre_render_data_func once
    // the commands that used it have run.
    return out->pre_render_data;
  }
};

TEST_P(EntryPoint, AboutTextIsNameVersionAndDescription) {
  TestHost host(plugin().effect_main(), HostApp::AfterEffects);
  std::string text;
  ASSERT_EQ(PF_Err_NONE, host.About(&text));
  EXPECT_EQ(
      "Tapeloom v1.0.0\rSelf-contained VHS signal, noise, distortion, and finish controls for AE.",
      text);
  // The length counts the carriage return as one byte: 15 for the name and version, 1 for the
  // separator and 73 for the description make 89.
  EXPECT_EQ(89u, text.size());
}

TEST_P(EntryPoint, GlobalSetupReportsTheFlagWordsOfTheBuildAndHost) {
  TestHost ae(plugin().effect_main(), HostApp::AfterEffects);
  ASSERT_EQ(PF_Err_NONE, ae.GlobalSetup());
  // The version word is the same in both builds and both hosts; only this After Effects setup
  // checks it.
  EXPECT_EQ(0x80602u, ae.out_data().my_version);
  // The builds differ by one bit in each word: 0x06000404 and 0x06000004 differ by 0x400, and
  // 0x2a001408 and 0x0a001408 by 0x20000000.
  EXPECT_EQ(windows() ? 0x06000404 : 0x06000004, ae.out_data().out_flags);
  EXPECT_EQ(windows() ? 0x2a001408 : 0x0a001408, ae.out_data().out_flags2);
  // The After Effects setup acquires no suite and declares no pixel format; the Premiere setup
  // below does both.
  EXPECT_TRUE(ae.last_call().suites_acquired.empty());
  EXPECT_TRUE(ae.declared_pixel_formats().empty());

  TestHost premiere(plugin().effect_main(), HostApp::Premiere);
  ASSERT_EQ(PF_Err_NONE, premiere.GlobalSetup());
  EXPECT_EQ(windows() ? 0x06000404 : 0x06000004, premiere.out_data().out_flags);
  // The same in both builds under Premiere: compared with the macOS After Effects word 0x0a001408
  // it lacks 0x02000000.
  EXPECT_EQ(0x08001408, premiere.out_data().out_flags2);
  EXPECT_EQ(std::vector<PF_PixelFormat>{0x61726762}, premiere.declared_pixel_formats());
  // The suite is acquired once and released once within the single setup call, so nothing stays
  // held after it.
  EXPECT_EQ(1, premiere.last_call().suites_acquired.at(kPFPixelFormatSuite));
  EXPECT_EQ(1, premiere.last_call().suites_released.at(kPFPixelFormatSuite));
}

TEST_P(EntryPoint, PremiereGlobalSetupShowsAMissingSuiteAndReturns13) {
  TestHost host(plugin().effect_main(), HostApp::Premiere);
  // The missing suite makes setup return 13, raise the error-message flag with the text below, and
  // declare no format.
  host.faults().missing_suites.insert(kPFPixelFormatSuite);
  EXPECT_EQ(13, host.GlobalSetup());
  EXPECT_TRUE(host.out_data().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_STREQ("Not able to acquire AEFX Suite.", host.out_data().return_msg);
  EXPECT_TRUE(host.declared_pixel_formats().empty());
}

TEST_P(EntryPoint, PremiereGlobalSetupReturnsAFailingDeclarationAndReleasesTheSuite) {
  const struct {
    const char* what;
    void (*inject)(HostFaults*);
    PF_Err expected;
  } cases[] = {
      {"clearing the formats (no format added)", [](HostFaults* f) { f->clear_pixel_formats_error = 7; }, 7},
      {"adding 8-bit BGRA", [](HostFaults* f) { f->add_pixel_format_error = 8; }, 8},
  };
  // Whichever declaration step fails, its host code comes back unchanged, no format stays
  // declared, and the suite is still released exactly once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host(plugin().effect_main(), HostApp::Premiere);
    c.inject(&host.faults());
    EXPECT_EQ(c.expected, host.GlobalSetup());
    EXPECT_TRUE(host.declared_pixel_formats().empty());
    EXPECT_EQ(1, host.last_call().suites_acquired.at(kPFPixelFormatSuite));
    EXPECT_EQ(1, host.last_call().suites_released.at(kPFPixelFormatSuite));
  }
}

TEST_P(EntryPoint, ParameterSetupRegistersEveryParameter) {
  auto host = Host();
  // Both the host's own parameter list and the count the effect reported must equal
  // kTapeloomParamCount.
  EXPECT_EQ(kTapeloomParamCount, static_cast<int>(host->params().size()));
  EXPECT_EQ(kTapeloomParamCount, host->out_data().num_params);
}

TEST_P(EntryPoint, ControlChangesAnswerWithTheirFlags) {
  auto host = Host();
  // "Reduce Vertical Stripes" only asks for a redraw and a new render.
  EXPECT_EQ(PF_Err_NONE, host->ChangeCheckbox(kParamReduceVerticalStripes, false));
  EXPECT_EQ(kRedrawAndRerender, host->out_data().out_flags);
  // A parameter the effect does not supervise changes nothing when it is reported anyway.
  EXPECT_EQ(PF_Err_NONE, host->SendUserChange(kParamNoise));
  EXPECT_EQ(0, host->out_data().out_flags);
  // A USER_CHANGED_PARAM with no extra data is also answered with no error and no flags.
  EXPECT_EQ(PF_Err_NONE, host->Call(PF_Cmd_USER_CHANGED_PARAM, nullptr));
  EXPECT_EQ(0, host->out_data().out_flags);
  // Each of these three supervised controls answers with exactly the redraw-and-rerender pair.
  for (int index : {kParamTapeStyle, kParamUseRawSignalInput, kParamShowRawSignal}) {
    EXPECT_EQ(PF_Err_NONE, host->SendUserChange(index)) << index;
    EXPECT_EQ(kRedrawAndRerender, host->out_data().out_flags) << index;
  }
}

TEST_P(EntryPoint, PresetOutsideTheMenuAppliesNothingButStillRedraws) {
  auto host = Host();
  ASSERT_EQ(PF_Err_NONE, host->ChangeSlider(kParamNoise, 321));
  const std::vector<PF_ParamDef> before = host->params();
  // Preset 9 is out of the menu: the effect still asks for a redraw, but the comparison below
  // shows that no other parameter's value union moved.
  EXPECT_EQ(PF_Err_NONE, host->ChangePopup(kParamPreset, 9));
  EXPECT_EQ(kRedrawAndRerender, host->out_data().out_flags);
  // Compared byte for byte from index 1, skipping only the preset control itself, so the noise
  // value 321 set above must survive too.
  for (int i = 1; i < kTapeloomParamCount; ++i) {
    if (i == kParamPreset) continue;
    EXPECT_EQ(0, std::memcmp(&before[i].u, &host->params()[i].u, sizeof before[i].u)) << i;
  }
}

TEST_P(EntryPoint, PresetIsAppliedAndTheHostKeepsItsValues) {
  auto host = Host();
  ASSERT_EQ(PF_Err_NONE, host->ChangeSlider(kParamSignalQuality, 12));
  // Saturation 0 and contrast 130 come from the preset; signal quality keeps the 12 set just
  // before because the preset leaves it out.
  ASSERT_EQ(PF_Err_NONE, host->ChangePopup(kParamPreset, 8));  // "Black & White"
  EXPECT_EQ(kRedrawAndRerender, host->out_data().out_flags);
  EXPECT_EQ(0, host->params()[kParamSaturation].u.sd.value);
  EXPECT_EQ(130, host->params()[kParamContrast].u.sd.value);
  EXPECT_EQ(12, host->params()[kParamSignalQuality].u.sd.value);  // not a preset value
}

TEST_P(EntryPoint, TapeStyleRuleGreysOutTheClassicControlsInTheHost) {
  // In both hosts, tape style 2 makes the rule send 41 control updates, disabling the sample count
  // control while noise stays enabled.
  for (HostApp app : {HostApp::AfterEffects, HostApp::Premiere}) {
    auto host = Host(app);
    ASSERT_EQ(PF_Err_NONE, host->ChangePopup(kParamTapeStyle, 2));
    EXPECT_EQ(41u, host->last_call().ui_updates.size());
    EXPECT_TRUE(host->params()[kParamSampleCount].ui_flags & PF_PUI_DISABLED);
    EXPECT_FALSE(host->params()[kParamNoise].ui_flags & PF_PUI_DISABLED);
    // The host's request to update the controls runs the rule alone.
    ASSERT_EQ(PF_Err_NONE, host->UpdateParamsUI());
    // On the host's own update request only Premiere gets all 41 rows again; After Effects gets
    // none, and neither answer carries flags.
    EXPECT_EQ(app == HostApp::Premiere ? 41u : 0u, host->last_call().ui_updates.size());
    EXPECT_EQ(0, host->out_data().out_flags);
    // Turning the raw view on enables the sample count control again under tape style 2.
    ASSERT_EQ(PF_Err_NONE, host->ChangeCheckbox(kParamShowRawSignal, true));
    EXPECT_FALSE(host->params()[kParamSampleCount].ui_flags & PF_PUI_DISABLED);
  }
}

TEST_P(EntryPoint, FailingTapeStyleRuleAfterAPresetSetsNoFlagsAfterAStyleChangeItDoes) {
  auto host = Host();
  // Cinematic with the raw view on: the Classic controls are live. A preset switches the
  // raw view off, so the rule has rows to send, and the host refuses them.
  ASSERT_EQ(PF_Err_NONE, host->ChangePopup(kParamTapeStyle, 2));
  ASSERT_EQ(PF_Err_NONE, host->ChangeCheckbox(kParamShowRawSignal, true));
  ASSERT_EQ(PF_Err_NONE, host->ChangeSlider(kParamNoise, 300));
  host->faults().update_param_ui_error = 55;
  // The host's refusal of the rule's rows is returned as-is from the preset change, and the flags
  // stay 0, yet the preset's values are already in the parameters.
  EXPECT_EQ(55, host->ChangePopup(kParamPreset, 2));  // "Clean"
  EXPECT_EQ(0, host->out_data().out_flags);
  EXPECT_EQ(18, host->params()[kParamNoise].u.sd.value);  // the preset's values still stand
  EXPECT_EQ(0, host->params()[kParamShowRawSignal].u.bd.value);
  // After a style, raw input or raw view change the same refusal is returned, but the
  // redraw-and-rerender flags are still reported.
  for (int index : {kParamTapeStyle, kParamUseRawSignalInput, kParamShowRawSignal}) {
    EXPECT_EQ(55, host->SendUserChange(index)) << index;
    EXPECT_EQ(kRedrawAndRerender, host->out_data().out_flags) << index;
  }
  // A missing utility suite leaves the rule with 516 before any row is sent.
  host->faults() = HostFaults();
  host->faults().missing_suites.insert(kPFParamUtilsSuite);
  // With the utility suite missing the rule fails with 516 before sending any row, both on a style
  // change and on the host's update request.
  EXPECT_EQ(516, host->SendUserChange(kParamTapeStyle));
  EXPECT_TRUE(host->last_call().ui_updates.empty());
  EXPECT_EQ(516, host->UpdateParamsUI());
}

TEST_P(EntryPoint, PreRenderAsksForTheInputLayerAsTheBuildDoes) {
  auto host = Host();
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
  PF_PreRenderInput input;
  std::memset(&input, 0, sizeof input);
  // A small region with only red and the upper field, to show that the effect widens the region
  // and the channels but keeps the field.
  input.output_request.rect = PF_LRect{2, 3, 10, 9};
  input.output_request.field = PF_Field_UPPER;
  input.output_request.channel_mask = PF_ChannelMask_RED;
  PF_PreRenderOutput out;
  std::memset(&out, 0, sizeof out);
  ASSERT_EQ(PF_Err_NONE, host->PreRender(&input, &out, *in));
  const CallRecord& call = host->last_call();
  // Both builds: a probe for the layer's extent, then the whole extent in all four
  // channels, whatever region and channels the host asked for.
  ASSERT_EQ(2u, call.layer_checkouts.size());
  EXPECT_EQ(1, call.layer_checkouts[0].checkout_id);
  EXPECT_EQ(0, call.layer_checkouts[0].request.rect.right);
  EXPECT_EQ(PF_ChannelMask_RED, call.layer_checkouts[0].request.channel_mask);
  EXPECT_EQ(0, call.layer_checkouts[1].checkout_id);
  EXPECT_EQ(kW, call.layer_checkouts[1].request.rect.right);
  EXPECT_EQ(kH, call.layer_checkouts[1].request.rect.bottom);
  EXPECT_EQ(PF_ChannelMask_ARGB, call.layer_checkouts[1].request.channel_mask);
  EXPECT_EQ(PF_Field_UPPER, call.layer_checkouts[1].request.field);
  EXPECT_EQ(PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS, out.flags);
  EXPECT_EQ(kW, out.result_rect.right);
  EXPECT_EQ(kH, out.max_result_rect.bottom);
  // Every value parameter fetched and given back in index order; no group marker.
  std::vector<int> expected;
  for (int i = 1; i < kTapeloomParamCount; ++i) {
    if (!TapeloomParamIsGroupMarker(i)) expected.push_back(i);
  }
  EXPECT_EQ(expected, call.params_checked_out);
  EXPECT_EQ(expected, call.params_checked_in);
  ASSERT_NE(nullptr, out.pre_render_data);
  out.delete_pre_render_data_func(out.pre_render_data);
  // The deleter must accept null, since a host may pass a block the effect never filled.
  out.delete_pre_render_data_func(nullptr);  // a null block is nothing to free
}

// A host that asks for a region crops the whole frame the effect returns: the region is
// exactly that part of the whole frame, in both builds.
TEST_P(EntryPoint, ARegionOfAFrameIsThatRegionOfTheWholeFrame) {
  auto host = Host();
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB64);
  std::unique_ptr<HostWorld> whole;
  ASSERT_EQ(PF_Err_NONE, host->SmartRender(*in, &whole).error());
  // One region at the left edge and one inset on all sides; each must equal the same crop of the
  // whole frame rendered without a region.
  for (const PF_LRect& region : {PF_LRect{0, 0, kW / 2, kH}, PF_LRect{3, 2, kW - 5, kH - 1}}) {
    std::unique_ptr<HostWorld> part;
    ASSERT_EQ(PF_Err_NONE, host->SmartRenderRegion(*in, region, &part).error());
    ASSERT_NE(nullptr, part);
    EXPECT_TRUE(whole->Crop(region)->PixelBytes() == part->PixelBytes())
        << region.left << "," << region.top << " to " << region.right << "," << region.bottom;
  }
  // Every block that either render handed to the host was deleted again.
  EXPECT_EQ(host->pre_render_blocks_received(), host->pre_render_blocks_deleted());
}

TEST_P(EntryPoint, PreRenderWhoseThirdFetchFailsGivesBackWhatItTookAndFreesItsBlock) {
  auto host = Host();
  // The third fetch fails with 77; both lists end at 3, no layer is checked out, and no block
  // reaches the host.
  host->faults().checkout_param_fail_index = 3;
  host->faults().checkout_param_error = 77;
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
  std::unique_ptr<HostWorld> output;
  const SmartRenderResult r = host->SmartRender(*in, &output);
  EXPECT_EQ(77, r.pre_render_error);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), r.pre_render.params_checked_out);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), r.pre_render.params_checked_in);
  EXPECT_TRUE(r.pre_render.layer_checkouts.empty());
  EXPECT_EQ(nullptr, r.pre_render_output.pre_render_data);
}

// The first failure of a pre-render is its result; a parameter that can't be given back
// counts only when nothing failed before. Whatever was fetched goes back, and the block
// reaches the host only when the layer was checked out.
TEST_P(EntryPoint, PreRenderFailuresReturnTheFirstAndGiveBackWhatWasTaken) {
  const struct {
    const char* what;
    void (*inject)(HostFaults*);
    PF_Err expected;
    // For example 3 means indices 1 to 3 minus group markers were fetched and given back;
    // kTapeloomParamCount - 1 means all were.
    int fetched_through;  // the last parameter fetched (0: none)
    // Two is the probe and the real checkout; one means the probe failed, so the real checkout
    // never ran.
    size_t layer_checkouts;
    int blocks_handed;
  } cases[] = {
      {"a check-in alone", [](HostFaults* f) { f->checkin_param_error = 61; }, 61,
       kTapeloomParamCount - 1, 2, 1},
      {"the third fetch, then every check-in",
       [](HostFaults* f) {
         f->checkout_param_fail_index = 3;
         f->checkout_param_error = 77;
         f->checkin_param_error = 61;
       },
       77, 3, 0, 0},
      {"the layer, then every check-in",
       [](HostFaults* f) {
         f->checkout_layer_error = 41;
         f->checkin_param_error = 61;
       },
       41, kTapeloomParamCount - 1, 1, 0},
      {"the block's allocation",
       [](HostFaults*) { ArmAllocationFailure(1, InThePlugIn); }, PF_Err_OUT_OF_MEMORY, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = Host();
    auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
    std::unique_ptr<HostWorld> output;
    c.inject(&host->faults());
    const SmartRenderResult r = host->SmartRender(*in, &output);
    // Disarmed right after the render so later allocations in the loop, and in later tests,
    // succeed.
    DisarmAllocationFailure();
    EXPECT_EQ(c.expected, r.pre_render_error);
    std::vector<int> fetched;
    // Rebuilds the expected fetch list up to fetched_through with the same group-marker skip the
    // effect uses.
    for (int i = 1; i <= c.fetched_through; ++i) {
      if (!TapeloomParamIsGroupMarker(i)) fetched.push_back(i);
    }
    EXPECT_EQ(fetched, r.pre_render.params_checked_out);
    EXPECT_EQ(fetched, r.pre_render.params_checked_in);
    EXPECT_EQ(c.layer_checkouts, r.pre_render.layer_checkouts.size());
    EXPECT_EQ(c.blocks_handed, host->pre_render_blocks_received());
    EXPECT_EQ(c.blocks_handed, host->pre_render_blocks_deleted());
  }
}

TEST_P(EntryPoint, PreRenderReturnsAFailingLayerCheckout) {
  auto host = Host();
  host->faults().checkout_layer_error = 41;
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
  std::unique_ptr<HostWorld> output;
  const SmartRenderResult r = host->SmartRender(*in, &output);
  EXPECT_EQ(41, r.pre_render_error);
  EXPECT_EQ(1u, r.pre_render.layer_checkouts.size());
  // Whatever was fetched before the layer failure was given back, one for one.
  EXPECT_EQ(r.pre_render.params_checked_out, r.pre_render.params_checked_in);
  EXPECT_EQ(nullptr, r.pre_render_output.pre_render_data);
}

TEST_P(EntryPoint, SmartRenderWithoutPreRenderDataChecksNothingOut) {
  auto host = Host();
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
  HostWorld out(kW, kH, PF_PixelFormat_ARGB32);
  PF_SmartRenderInput input;
  // A zeroed input carries no pre-render block, so both render commands must refuse with 512
  // before checking out a layer or the output.
  std::memset(&input, 0, sizeof input);
  for (PF_Cmd cmd : {PF_Cmd_SMART_RENDER, PF_Cmd_SMART_RENDER_GPU}) {
    EXPECT_EQ(512, host->SmartRenderCommand(cmd, &input, in.get(), &out)) << cmd;
    EXPECT_EQ(0, host->last_call().pixel_checkouts);
    EXPECT_EQ(0, host->last_call().output_checkouts);
  }
}

TEST_P(EntryPoint, SmartRenderWithANullWorldRendersNothing) {
  for (bool null_input : {true, false}) {
    auto host = Host();
    // Exactly one of the two worlds comes back null on each pass.
    host->faults().null_input_world = null_input;
    host->faults().null_output_world = !null_input;
    auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
    std::unique_ptr<HostWorld> out;
    const SmartRenderResult r = host->SmartRender(*in, &out);
    EXPECT_EQ(PF_Err_NONE, r.error()) << null_input;
    // The output keeps its 0xCD bytes untouched, and no error is returned.
    EXPECT_EQ(std::vector<uint8_t>(out->PixelBytes().size(), 0xCD), out->PixelBytes());
    // The macOS build gives the layer back after every successful check-out, the
    // Windows build only a world it received.
    EXPECT_EQ(windows() && null_input ? 0 : 1, r.render.pixel_checkins) << null_input;
    // The block is deleted even though nothing rendered.
    EXPECT_EQ(1, host->pre_render_blocks_deleted());
  }
}

TEST_P(EntryPoint, SmartRenderFailuresReturnTheHostCodeAndGiveTheLayerBack) {
  // Each case gives its name, the fault, the expected render error and the expected layer
  // check-ins: 1 once the layer was checked out, 0 when the layer checkout itself failed.
  const FaultCase cases[] = {
      {"output check-out", [](HostFaults* f) { f->checkout_output_error = 21; }, 21, 1},
      {"pixel format", [](HostFaults* f) { f->get_pixel_format_error = 22; }, 22, 1},
      {"world suite", [](HostFaults* f) { f->missing_suites.insert(kPFWorldSuite); }, 13, 1},
      {"check-in", [](HostFaults* f) { f->checkin_layer_pixels_error = 23; }, 23, 1},
      {"layer check-out", [](HostFaults* f) { f->checkout_layer_pixels_error = 24; }, 24, 0},
  };
  for (const FaultCase& c : cases) {
    auto host = Host();
    c.inject(&host->faults());
    auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
    std::unique_ptr<HostWorld> out;
    const SmartRenderResult r = host->SmartRender(*in, &out);
    EXPECT_EQ(PF_Err_NONE, r.pre_render_error) << c.what;
    EXPECT_EQ(c.expected, r.render_error) << c.what;
    EXPECT_EQ(c.checkins, r.render.pixel_checkins) << c.what;
    // Every suite the render acquired was released the same number of times, whichever step
    // failed.
    EXPECT_EQ(r.render.suites_acquired, r.render.suites_released) << c.what;
    EXPECT_EQ(1, host->pre_render_blocks_deleted()) << c.what;
  }
}

TEST_P(EntryPoint, MissingSuiteInASmartRenderShowsTheMessage) {
  auto host = Host();
  host->faults().missing_suites.insert(kPFWorldSuite);
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
  std::unique_ptr<HostWorld> out;
  // A missing world suite gives 13 and the same message as the Premiere global setup.
  EXPECT_EQ(13, host->SmartRender(*in, &out).error());
  EXPECT_TRUE(host->out_data().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_STREQ("Not able to acquire AEFX Suite.", host->out_data().return_msg);
}

// Every world format the hosts hand over: with the effect at 0 the frame comes back
// exactly; at its default it comes back changed.
struct FormatCase {
  // The host whose format list applies; the Premiere case uses an 8-bit BGRA Premiere format.
  HostApp app;
  uint32_t format;
  // True renders through pre-render and smart render, false through the plain render command into
  // a world the test makes.
  bool smart;
};

TEST_P(EntryPoint, EveryHostFormatPassesThroughExactlyAndRendersTheLook) {
  const FormatCase cases[] = {
      {HostApp::AfterEffects, PF_PixelFormat_ARGB32, true},
      {HostApp::AfterEffects, PF_PixelFormat_ARGB64, true},
      {HostApp::AfterEffects, PF_PixelFormat_ARGB128, true},
      {HostApp::AfterEffects, PF_PixelFormat_ARGB32, false},
      {HostApp::AfterEffects, PF_PixelFormat_ARGB64, false},
      {HostApp::Premiere, PrPixelFormat_BGRA_4444_8u, false},
  };
  for (const FormatCase& c : cases) {
    auto host = Host(c.app);
    auto in = PatternWorld(kW, kH, c.format);
    // 0 must return the input bytes exactly; 100 must change them. Both passes use the same host,
    // so the slider value carries into the render.
    for (int amount : {0, 100}) {
      ASSERT_EQ(PF_Err_NONE, host->ChangeSlider(kParamEffectAmount, amount));
      std::unique_ptr<HostWorld> out;
      if (c.smart) {
        ASSERT_EQ(PF_Err_NONE, host->SmartRender(*in, &out).error());
      } else {
        out.reset(new HostWorld(kW, kH, c.format));
        ASSERT_EQ(PF_Err_NONE, host->Render(*in, out.get()));
      }
      if (amount == 0) {
        EXPECT_EQ(in->PixelBytes(), out->PixelBytes()) << std::hex << c.format;
      } else {
        EXPECT_NE(in->PixelBytes(), out->PixelBytes()) << std::hex << c.format;
      }
    }
  }
}

TEST_P(EntryPoint, PerformanceLineCarriesTheFrameTimeOnTheMacOSBuildOnly) {
  struct Case {
    A_long current_time;
    A_u_long time_scale;
    const char* t;
  };
  // The logged time is current_time divided by time_scale to three places: 48 / 24 gives 2.000,
  // -15 / 10 gives -1.500, and a scale of 0 gives 0.000 instead of a division.
  const Case cases[] = {{48, 24, "t=2.000s"}, {48, 0, "t=0.000s"}, {-15, 10, "t=-1.500s"}};
  auto host = Host();
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
  // Drains lines left over from host setup so each render's lines are counted alone.
  plugin().TakeLogLines();
  for (const Case& c : cases) {
    FrameSettings frame;
    frame.current_time = c.current_time;
    frame.time_scale = c.time_scale;
    std::unique_ptr<HostWorld> out;
    ASSERT_EQ(PF_Err_NONE, host->SmartRender(*in, &out, frame).error());
    const std::vector<std::string> lines = plugin().TakeLogLines();
    if (windows()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(1u, lines.size());
    // Both the host and backend names and the size 24x14 must be in the line, and the format is
    // logged as a decimal number.
    EXPECT_NE(std::string::npos, lines[0].find("host=AfterEffects backend=CPU-GPUFallback 24x14 "
                                               "fmt=1650946657 ok=1 " + std::string(c.t)))
        << lines[0];
  }
  // A Premiere plain render logs too, under its own host name and format number, again only on
  // macOS.
  auto premiere = Host(HostApp::Premiere);
  auto bgra = PatternWorld(kW, kH, PrPixelFormat_BGRA_4444_8u);
  HostWorld out(kW, kH, PrPixelFormat_BGRA_4444_8u);
  ASSERT_EQ(PF_Err_NONE, premiere->Render(*bgra, &out));
  const std::vector<std::string> lines = plugin().TakeLogLines();
  ASSERT_EQ(windows() ? 0u : 1u, lines.size());
  if (!windows()) {
    EXPECT_NE(std::string::npos, lines[0].find("host=Premiere ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(" fmt=1634887522 ")) << lines[0];
  }
}

TEST_P(EntryPoint, AFrameTooLargeToAllocateReturnsOutOfMemory) {
  auto host = Host();
  auto in = PatternWorld(kW, kH, PF_PixelFormat_ARGB32);
  HostWorld out(kW, kH, PF_PixelFormat_ARGB32);
  // A world whose scratch images can't exist: the driver fails before it writes a pixel.
  out.world()->width = 0x7fffffff;
  out.world()->height = 0x7fffffff;
  PF_PreRenderOutput pre;
  void* block = TakeBlock(host.get(), *in, &pre);
  ASSERT_NE(nullptr, block);
  PF_SmartRenderInput input;
  std::memset(&input, 0, sizeof input);
  input.pre_render_data = block;
  EXPECT_EQ(PF_Err_OUT_OF_MEMORY, host->SmartRenderCommand(PF_Cmd_SMART_RENDER, &input, in.get(), &out));
  // The layer is still checked in once and the suites balance, though rendering never started.
  EXPECT_EQ(1, host->last_call().pixel_checkins);
  EXPECT_EQ(host->last_call().suites_acquired, host->last_call().suites_released);
  // SmartRenderCommand does not free the block, so the test frees the one it took.
  pre.delete_pre_render_data_func(block);
}

// A band thread that can't be started ends a processor render with the internal error; the
// smart render gives the layer back and releases its suites first. Frames render again
// once threads start.
TEST_P(EntryPoint, AThreadThatCannotStartIsAnInternalError) {
  // On one processor no band thread would start, so there is nothing to refuse.
  if (std::thread::hardware_concurrency() == 1) GTEST_SKIP() << "one processor: no band threads";
  auto host = Host();
  constexpr int kBandedRows = 96;  // the fewest rows split into bands
  auto in = PatternWorld(kW, kBandedRows, PF_PixelFormat_ARGB32);
  HostWorld out(kW, kBandedRows, PF_PixelFormat_ARGB32);
  std::unique_ptr<HostWorld> smart_out;
  // Set on the test thread itself, so only thread starts requested from this thread fail; cleared
  // before the checks so that the renders below start threads again.
  t_refuseThreadStarts = true;
  const PF_Err render = host->Render(*in, &out);
  const SmartRenderResult smart = host->SmartRender(*in, &smart_out);
  t_refuseThreadStarts = false;
  EXPECT_EQ(PF_Err_INTERNAL_STRUCT_DAMAGED, render);
  EXPECT_EQ(PF_Err_NONE, smart.pre_render_error);
  EXPECT_EQ(PF_Err_INTERNAL_STRUCT_DAMAGED, smart.render_error);
  EXPECT_EQ(1, smart.render.pixel_checkins);
  // The world suite was acquired exactly once before the failure and released as often as
  // acquired.
  EXPECT_EQ(1, smart.render.suites_acquired.at(kPFWorldSuite));
  EXPECT_EQ(smart.render.suites_acquired, smart.render.suites_released);
  EXPECT_EQ(PF_Err_NONE, host->Render(*in, &out));
  EXPECT_EQ(PF_Err_NONE, host->SmartRender(*in, &smart_out).error());
}

TEST_P(EntryPoint, GPUCommandsAnswerAsWithoutARenderer) {
  auto host = Host();
  for (PF_GPU_Framework fw : {PF_GPU_Framework_OPENCL, PF_GPU_Framework_METAL,
                              PF_GPU_Framework_DIRECTX, PF_GPU_Framework_CUDA}) {
    // Set to a non-null value first so the check below proves the setup wrote null rather than
    // leaving it untouched.
    void* gpu_data = &host;  // must come back null
    EXPECT_EQ(PF_Err_NONE, host->GPUDeviceSetup(fw, 0, &gpu_data)) << fw;
    EXPECT_EQ(nullptr, gpu_data);
    // No GPU flag is offered for any of the four frameworks.
    EXPECT_EQ(0, host->out_data().out_flags2);
    EXPECT_EQ(PF_Err_NONE, host->GPUDeviceSetdown(nullptr, fw, 0));
  }
  // Without the extra block, or with one whose records are null, both commands return 516.
  EXPECT_EQ(516, host->Call(PF_Cmd_GPU_DEVICE_SETUP, nullptr));
  EXPECT_EQ(516, host->Call(PF_Cmd_GPU_DEVICE_SETDOWN, nullptr));
  PF_GPUDeviceSetupExtra no_records{nullptr, nullptr};
  EXPECT_EQ(516, host->Call(PF_Cmd_GPU_DEVICE_SETUP, &no_records));

  // With a block but no device state, the GPU smart render refuses before any check-out.
  auto in = PatternWorld(kW, kH, PF_PixelFormat_GPU_BGRA128);
  HostWorld out(kW, kH, PF_PixelFormat_GPU_BGRA128);
  PF_PreRenderOutput pre;
  void* block = TakeBlock(host.get(), *in, &pre);
  // Without device state the pre-render does not mark GPU rendering as possible.
  EXPECT_EQ(0, pre.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE);
  PF_SmartRenderInput input;
  std::memset(&input, 0, sizeof input);
  input.pre_render_data = block;
  input.what_gpu = PF_GPU_Framework_OPENCL;
  // The GPU smart render refuses with 514 before checking out a single pixel.
  EXPECT_EQ(514, host->SmartRenderCommand(PF_Cmd_SMART_RENDER_GPU, &input, in.get(), &out));
  EXPECT_EQ(0, host->last_call().pixel_checkouts);
  pre.delete_pre_render_data_func(block);
}

TEST_P(EntryPoint, CommandsOutsideTheDispatchDoNothing) {
  TestHost host(plugin().effect_main(), HostApp::AfterEffects);
  // 99 and -1 fall outside every command the effect handles; each still returns no error.
  for (PF_Cmd cmd : std::vector<PF_Cmd>{PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_SEQUENCE_SETUP,
                                        PF_Cmd_FRAME_SETUP, 99, -1}) {
    EXPECT_EQ(PF_Err_NONE, host.Call(cmd, nullptr)) << cmd;
  }
}

// Two threads rendering through one effect at once give the frames that one thread
// rendering alone gives.
TEST_P(EntryPoint, ConcurrentRendersGiveTheSequentialFrames) {
  auto host = Host();
  constexpr int kFrames = 3;
  std::vector<std::unique_ptr<HostWorld>> inputs;
  // Two inputs of different sizes, 24x14 and 32x18, so each thread's frames are distinguishable.
  for (int t = 0; t < 2; ++t) inputs.push_back(PatternWorld(kW + 8 * t, kH + 4 * t, PF_PixelFormat_ARGB32));
  auto render = [&](int t, int k) {
    FrameSettings frame;
    // The frame time varies with k, so each of the three frames per input can differ.
    frame.current_time = k;
    std::unique_ptr<HostWorld> out;
    EXPECT_EQ(PF_Err_NONE, host->SmartRender(*inputs[t], &out, frame).error());
    return out->PixelBytes();
  };
  // The baseline comes from one thread rendering every frame in turn, before any thread starts.
  std::vector<std::vector<uint8_t>> sequential[2];
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < kFrames; ++k) sequential[t].push_back(render(t, k));
  }
  std::vector<std::vector<uint8_t>> concurrent[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    // t is copied into each thread; each thread writes only its own concurrent vector, so the two
    // need no lock between them.
    threads[t] = std::thread([&, t] {
      for (int k = 0; k < kFrames; ++k) concurrent[t].push_back(render(t, k));
    });
  }
  for (std::thread& th : threads) th.join();
  // After both joins each thread's frames must equal its sequential frames byte for byte.
  for (int t = 0; t < 2; ++t) EXPECT_EQ(sequential[t], concurrent[t]) << t;
  EXPECT_EQ(host->pre_render_blocks_received(), host->pre_render_blocks_deleted());
}

// Instances are named from FlavourName, so each test is reported once for each built library.
INSTANTIATE_TEST_SUITE_P(BothBuilds, EntryPoint, ::testing::Values(Flavour::MacOS, Flavour::Windows),
                         [](const ::testing::TestParamInfo<Flavour>& flavour) {
                           return std::string(FlavourName(flavour.param));
                         });

}  // namespace
