// The Windows stand-in's knobs for the length of a test: set on construction, back to the
// defaults (records cleared) on destruction.
#pragma once

#include "Win32StandInControl.h"

class ScopedWin32Knobs {
 public:
  explicit ScopedWin32Knobs(const win32_standin::Knobs& knobs = {}) {
    win32_standin::Reset();
    win32_standin::SetKnobs(knobs);
  }
  ~ScopedWin32Knobs() { win32_standin::Reset(); }
  ScopedWin32Knobs(const ScopedWin32Knobs&) = delete;
  ScopedWin32Knobs& operator=(const ScopedWin32Knobs&) = delete;
};
