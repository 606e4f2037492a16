#!/usr/bin/env bash
# Installs what the build needs, builds the release preset and runs every test.
# With --sanitizers it then runs the suite under the address+undefined and the thread
# sanitizer presets as well (what CI runs).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/install-deps.sh"
build_preset release
ctest --preset release -j "$JOBS"

if [ "${1:-}" = "--sanitizers" ]; then
  for preset in asan tsan; do
    build_preset "$preset"
    ctest --preset "$preset" -j "$JOBS"
  done
fi
