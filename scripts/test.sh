#!/usr/bin/env bash
# Installs what the build needs, builds the release preset and runs every test. Run as root,
# it runs the release suite a second time as an unprivileged user, so that a test that
# needs a privilege and fails without it is seen. With --sanitizers it then runs the suite
# under the address+undefined and the thread sanitizer presets as well (what CI runs).
# After each run it names every test case that skipped, and why: what that run did not check.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The user of the unprivileged run.
UNPRIVILEGED_ID=65534

# skipped_cases LOG: each case in ctest's log LOG that skipped, with its entry and reason.
skipped_cases() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { entry = $3 }
    /: Skipped$/ { getline reason }
    /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { print "  " entry ": " $4 ": " reason; reason = "" }
  ' "$1"
}

# run_suite NAME LOG CTEST_ARGS...: runs ctest, then the cases it skipped; returns ctest's status.
run_suite() {
  local name="$1" log="$2"
  shift 2
  local status=0
  "$@" || status=$?
  local skipped
  skipped=$(skipped_cases "$log")
  if [ -n "$skipped" ]; then
    echo "Skipped in the $name run (not checked by it):"
    printf '%s\n' "$skipped"
  else
    echo "Skipped in the $name run: nothing"
  fi
  return "$status"
}

# The release suite once more as an unprivileged user, on the tree root built. The places
# the tests write to (their work folders, ctest's records, PoCL's kernel cache) are the
# user's own, mounted over root's in a mount namespace of this run alone: neither run sees
# or leaves files of the other's. The build-system checks, which build trees of their own,
# run as root only.
unprivileged_suite() {
  local tree="$ROOT/build"
  local state="$tree/unprivileged"
  local pocl_cache
  pocl_cache=$(sed -n 's/^TAPELOOM_POCL_CACHE_DIR:PATH=//p' "$tree/CMakeCache.txt")
  local as_user=(setpriv --reuid="$UNPRIVILEGED_ID" --regid="$UNPRIVILEGED_ID" --clear-groups)
  if ! "${as_user[@]}" test -x "$tree/bin/tapeloom" -a -r "$ROOT/Tapeloom/shaders" -a -r "$tree/CTestTestfile.cmake"; then
    echo "user $UNPRIVILEGED_ID cannot reach $tree: let others search the folders above it (chmod o+x)" >&2
    return 1
  fi
  rm -rf "$state"
  mkdir -p "$state/work" "$state/Testing" "$state/pocl-cache" "$state/home" "$tree/tests/work" "$tree/Testing" "$pocl_cache"
  # Root's kernels, so that this run does not compile them again.
  cp -a "$pocl_cache/." "$state/pocl-cache/"
  chown -R "$UNPRIVILEGED_ID:$UNPRIVILEGED_ID" "$state"
  echo "The release suite as user $UNPRIVILEGED_ID:"
  run_suite "unprivileged release" "$state/Testing/Temporary/LastTest.log" \
    unshare --mount --propagation private -- bash -c '
      set -e
      mount --bind "$1/work" "$2/tests/work"
      mount --bind "$1/Testing" "$2/Testing"
      mount --bind "$1/pocl-cache" "$3"
      shift 3
      exec "$@"' _ "$state" "$tree" "$pocl_cache" \
    "${as_user[@]}" env HOME="$state/home" POCL_CACHE_DIR="$pocl_cache" \
    ctest --preset release -j "$JOBS" -LE build
}

"$ROOT/scripts/install-deps.sh"
build_preset release
run_suite release "$ROOT/build/Testing/Temporary/LastTest.log" ctest --preset release -j "$JOBS"
if [ "$(id -u)" -eq 0 ]; then
  unprivileged_suite
fi

if [ "${1:-}" = "--sanitizers" ]; then
  for preset in asan tsan; do
    build_preset "$preset"
    run_suite "$preset" "$ROOT/build/$preset/Testing/Temporary/LastTest.log" ctest --preset "$preset" -j "$JOBS"
  done
fi
