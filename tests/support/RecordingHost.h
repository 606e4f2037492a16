// A host that records what the effect hands it: the parameters it registers, the
// parameter UI updates it sends and the suites it acquires and releases. It can fail
// a chosen add_param or PF_UpdateParamUI call and refuse the parameter utility suite.
// The host's callbacks carry no user pointer, so one host is live at a time.
#pragma once

#include <array>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "HostSDK.h"
#include "TapeloomControls.h"
#include "TapeloomParams.h"

class RecordingHost {
 public:
  struct Call {
    PF_ProgPtr effect_ref;
    PF_ParamIndex index;
    PF_ParamDef def;  // byte copy of what the effect passed
  };
  struct SuiteCall {
    std::string name;
    int32_t version;
  };

  explicit RecordingHost(A_long appl_id = kCompositingHost) {
    assert(current_ == nullptr);
    current_ = this;
    std::memset(&in_data, 0, sizeof in_data);
    std::memset(&out_data, 0, sizeof out_data);
    in_data.appl_id = appl_id;
    in_data.effect_ref = kEffectRef;
    in_data.inter.add_param = &AddParam;
    in_data.pica_basicP = &basic_;
    suite_.PF_UpdateParamUI = &UpdateParamUI;
  }
  ~RecordingHost() { current_ = nullptr; }
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  static constexpr A_long kCompositingHost = 0x46584543;  // any id but the editing host's
  static constexpr A_long kEditingHost = PF_APPL_ID_PREMIERE;
  static inline const PF_ProgPtr kEffectRef = reinterpret_cast<PF_ProgPtr>(0x5EED);

  PF_InData in_data;
  PF_OutData out_data;

  std::vector<Call> added;    // add_param calls, in order
  std::vector<Call> updates;  // PF_UpdateParamUI calls, in order
  std::vector<SuiteCall> acquired;
  std::vector<SuiteCall> released;

  // 1-based number of the call that fails with the code; 0 fails none.
  int fail_add_at = 0;
  PF_Err fail_add_code = PF_Err_NONE;
  int fail_update_at = 0;
  PF_Err fail_update_code = PF_Err_NONE;
  bool refuse_suite = false;

 private:
  static PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
    return Record(current_->added, effect_ref, index, def, current_->fail_add_at,
                  current_->fail_add_code);
  }
  static PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
    return Record(current_->updates, effect_ref, index, def, current_->fail_update_at,
                  current_->fail_update_code);
  }
  static PF_Err Record(std::vector<Call>& calls, PF_ProgPtr effect_ref, PF_ParamIndex index,
                       const PF_ParamDef* def, int fail_at, PF_Err code) {
    Call call;
    call.effect_ref = effect_ref;
    call.index = index;
    std::memcpy(&call.def, def, sizeof call.def);
    calls.push_back(call);
    return static_cast<int>(calls.size()) == fail_at ? code : PF_Err_NONE;
  }
  static SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
    if (current_->refuse_suite || std::strcmp(name, kPFParamUtilsSuite) != 0 ||
        version != kPFParamUtilsSuiteVersion3) {
      return A_Err_MISSING_SUITE;
    }
    current_->acquired.push_back({name, version});
    *suite = &current_->suite_;
    return 0;
  }
  static SPErr ReleaseSuite(const char* name, int32_t version) {
    current_->released.push_back({name, version});
    return 0;
  }

  static inline RecordingHost* current_ = nullptr;
  SPBasicSuite basic_{&AcquireSuite, &ReleaseSuite};
  PF_ParamUtilsSuite3 suite_{};
};

// The parameter array a host hands the effect after registration: each entry a copy of
// the definition the effect registered (so values are the registered defaults), with
// the change flags cleared; entry 0 is the input layer.
struct HostParamArray {
  using Storage = std::array<PF_ParamDef, kTapeloomParamCount>;
  Storage defs{};
  std::array<PF_ParamDef*, kTapeloomParamCount> ptrs{};

  explicit HostParamArray(const std::vector<RecordingHost::Call>& registered) {
    assert(registered.size() == kTapeloomParamCount - 1);
    std::memset(defs.data(), 0, sizeof defs);
    defs[0].param_type = PF_Param_LAYER;
    for (int i = 1; i < kTapeloomParamCount; ++i) {
      std::memcpy(&defs[i], &registered[i - 1].def, sizeof defs[i]);
      defs[i].uu.change_flags = PF_ChangeFlag_NONE;
    }
    for (int i = 0; i < kTapeloomParamCount; ++i) ptrs[i] = &defs[i];
  }
  HostParamArray(const HostParamArray&) = delete;
  HostParamArray& operator=(const HostParamArray&) = delete;

  PF_ParamDef** data() { return ptrs.data(); }
  PF_ParamDef& operator[](int index) { return defs[index]; }
};

// Registers the effect's parameters with a recording host and returns what it recorded.
inline std::vector<RecordingHost::Call> RegisteredDefinitions() {
  RecordingHost host;
  const PF_Err err = RegisterParameters(&host.in_data, &host.out_data);
  assert(err == PF_Err_NONE);
  (void)err;
  return host.added;
}
