// One row of a table of injected host failures: what fails, the code the effect must
// return and how often it must give the input layer back.
#pragma once

#include "TestHost.h"

struct FaultCase {
  const char* what;
  void (*inject)(HostFaults*);
  PF_Err expected;
  int checkins;
};
