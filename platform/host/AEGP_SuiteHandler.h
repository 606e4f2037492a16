// Stand-in for the host SDK's suite-handler utility: acquires suites by name and version
// on first use, hands out the same pointer afterwards and releases every suite it
// acquired when it goes out of scope, on normal return and on exceptions alike.
#pragma once

#include "PF_ParamUtilsSuite.h"
#include "SPBasic.h"

class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(const SPBasicSuite* pica_basicP);
  ~AEGP_SuiteHandler();
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  // Never null: a suite the host can't supply throws PF_Err_BAD_CALLBACK_PARAM (an int).
  const PF_ParamUtilsSuite3* ParamUtilsSuite3();

 private:
  struct Slot {
    const char* name;
    int32_t version;
    const void* suite;
    bool acquired;
  };

  const void* Acquire(Slot& slot);
  [[noreturn]] static void MissingSuiteError();

  const SPBasicSuite* basic_;
  Slot param_utils_{kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, nullptr, false};
};
