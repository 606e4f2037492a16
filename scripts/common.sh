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
  cmake --preset "$preset" -S "$ROOT" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" -j "$JOBS" --target "$@"
  else
    cmake --build --preset "$preset" -j "$JOBS"
  fi
}
