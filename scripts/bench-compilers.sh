#!/usr/bin/env bash
# The processor road as Clang builds it against GCC's: builds the release preset's tree
# (GCC) and a Release tree for each Clang below (build/compilers/NAME), then times every
# Classic preset on each, interleaved, and prints the CPU time ratios to GCC's.
#   scripts/bench-compilers.sh [tapeloom_compiler_ratio options]   e.g. --rounds 3
# Clang 19 is installed from the distribution's packages when it is missing (as root);
# TAPELOOM_BENCH_CLANGS lists the compilers, "clang-19 clang" (the system's) by default.
# A bench, not a test: nothing in the test runs calls it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

CLANGS="${TAPELOOM_BENCH_CLANGS:-clang-19 clang}"
if [[ " $CLANGS " == *" clang-19 "* ]] && ! command -v clang++-19 >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "clang-19 is not installed: run as root, or apt-get install clang-19" >&2
    exit 1
  fi
  apt-get install -y clang-19 >/dev/null
fi

build_preset release tapeloom tapeloom_macos tapeloom_compiler_ratio
builds=("gcc=$ROOT/build")
for cc in $CLANGS; do
  cxx="${cc/clang/clang++}"
  tree="$ROOT/build/compilers/$cc"
  cmake -S "$ROOT" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DTAPELOOM_BUILD_TESTS=OFF -DTAPELOOM_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tree" -j "$JOBS" --target tapeloom tapeloom_macos
  version="$("$cxx" -dumpversion)"
  builds+=("clang${version%%.*}=$tree")
done
uptime
"$ROOT/build/bin/tapeloom_compiler_ratio" "$@" "${builds[@]}"
uptime
