// A suite of the host, held for the life of a handler: acquired by name and version
// through the host's basic suite and released on every way out, exceptions included.
// A suite that can't be acquired shows the host a message and throws A_Err_MISSING_SUITE.
#pragma once

#include <cstdint>

#include "HostSDK.h"

class HostSuite {
 public:
  HostSuite(const PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version);
  ~HostSuite();
  HostSuite(const HostSuite&) = delete;
  HostSuite& operator=(const HostSuite&) = delete;

  template <typename Suite>
  const Suite* As() const {
    return static_cast<const Suite*>(suite_);
  }

 private:
  SPBasicSuite* basic_;
  const char* name_;
  int32_t version_;
  const void* suite_;
};

// The message the host shows when a suite is missing.
inline constexpr char kMissingSuiteMessage[] = "Not able to acquire AEFX Suite.";
