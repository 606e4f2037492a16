/*
 * Wraps a host suite. The constructor acquires it through the basic suite, and the destructor
 * releases it. Every acquisition failure goes through ReportMissingSuite, which puts the message
 * in out_data, flags it for display and throws the error code as an int.
 */
#include "HostSuite.h"

#include <cstdio>

namespace {

// Formats with the host's sprintf when the host supplies one, otherwise with std::snprintf bounded
// by return_msg.
[[noreturn]] void ReportMissingSuite(const PF_InData* in_data, PF_OutData* out_data) {
  if (out_data != nullptr) {
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    if (in_data->utils != nullptr && in_data->utils->ansi.sprintf != nullptr) {
      in_data->utils->ansi.sprintf(out_data->return_msg, "%s", kMissingSuiteMessage);
    } else {
      std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s",
                    kMissingSuiteMessage);
    }
  }
  throw static_cast<int>(A_Err_MISSING_SUITE);
}

}  // namespace

HostSuite::HostSuite(const PF_InData* in_data, PF_OutData* out_data, const char* name,
                     int32_t version)
    : basic_(in_data->pica_basicP), name_(name), version_(version), suite_(nullptr) {
  const void* suite = nullptr;
  if (basic_ == nullptr || basic_->AcquireSuite == nullptr) ReportMissingSuite(in_data, out_data);
  // Any nonzero result from AcquireSuite counts as failure.
  if (basic_->AcquireSuite(name, version, &suite) != 0) ReportMissingSuite(in_data, out_data);
  if (suite == nullptr) {
    // Acquired, but nothing to call: give it back before refusing.
    if (basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name_, version_);
    ReportMissingSuite(in_data, out_data);
  }
  suite_ = suite;
}

// This only runs for a fully built object, so each release pairs with a successful acquire.
HostSuite::~HostSuite() {
  if (basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name_, version_);
}
