# Shared by the scripts: the project root, a parallel job count and the build steps.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${TAPELOOM_JOBS:-$(nproc)}"
# The mingw-w64 sub-build takes its job count from here too: Ninja hands its commands none.
export CMAKE_BUILD_PARALLEL_LEVEL="$JOBS"
export CCACHE_DIR="${CCACHE_DIR:-$ROOT/build/.ccache}"
# PoCL caches the kernels it builds; keep that cache in the build tree.
export POCL_CACHE_DIR="${POCL_CACHE_DIR:-$ROOT/build/.pocl-cache}"
mkdir -p "$CCACHE_DIR" "$POCL_CACHE_DIR"

# build_preset NAME [TARGET...]: configure and build one of the CMake presets.
build_preset() {
  local preset="$1"
  shift
  local errors
  if ! errors=$(cmake --preset "$preset" -S "$ROOT" 2>&1 >/dev/null); then
    if grep -q "Does not match the generator used previously" <<<"$errors"; then
      # The preset's tree (binaryDir in CMakePresets.json) was made by hand.
      local tree="$ROOT/build"
      [ "$preset" = release ] || tree="$ROOT/build/$preset"
      echo "$tree was configured by hand with another generator: remove $tree/CMakeCache.txt and $tree/CMakeFiles and run again (hand-made trees belong elsewhere, e.g. cmake -S . -B build-mine)" >&2
    else
      printf '%s\n' "$errors" >&2
    fi
    return 1
  fi
  [ -z "$errors" ] || printf '%s\n' "$errors" >&2
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" -j "$JOBS" --target "$@"
  else
    cmake --build --preset "$preset" -j "$JOBS"
  fi
}
