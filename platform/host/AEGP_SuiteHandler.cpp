#include "AEGP_SuiteHandler.h"

AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite* pica_basicP) : basic_(pica_basicP) {}

AEGP_SuiteHandler::~AEGP_SuiteHandler() {
  if (param_utils_.acquired && basic_->ReleaseSuite != nullptr) {
    basic_->ReleaseSuite(param_utils_.name, param_utils_.version);
  }
}

const PF_ParamUtilsSuite3* AEGP_SuiteHandler::ParamUtilsSuite3() {
  return static_cast<const PF_ParamUtilsSuite3*>(Acquire(param_utils_));
}

const void* AEGP_SuiteHandler::Acquire(Slot& slot) {
  if (slot.suite != nullptr) {
    return slot.suite;
  }
  if (basic_ == nullptr || basic_->AcquireSuite == nullptr) {
    MissingSuiteError();
  }
  const void* suite = nullptr;
  if (basic_->AcquireSuite(slot.name, slot.version, &suite) != 0) {
    MissingSuiteError();
  }
  // A host that reports success owns a reference from here on, even if it handed
  // back nothing usable: the destructor gives it back either way.
  slot.acquired = true;
  if (suite == nullptr) {
    MissingSuiteError();
  }
  slot.suite = suite;
  return suite;
}

void AEGP_SuiteHandler::MissingSuiteError() { throw static_cast<int>(PF_Err_BAD_CALLBACK_PARAM); }
