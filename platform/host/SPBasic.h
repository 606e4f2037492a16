// Stand-in for the hosts' basic suite: acquisition and release of named, versioned suites.
#pragma once

#include "PF_Base.h"

struct SPBasicSuite {
  // Returns 0 and stores the suite, or a nonzero code when the host has no such suite.
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
};
