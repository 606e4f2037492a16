#!/usr/bin/env bash
# The main job: installs what the build needs, builds the release preset and renders
# the default look over the built-in test card into build/out/tapeloom-standard.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/install-deps.sh"
build_preset release
mkdir -p "$ROOT/build/out"
"$ROOT/build/bin/tapeloom_render_frame" "$ROOT/build/out/tapeloom-standard.png"
