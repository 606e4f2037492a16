#!/usr/bin/env bash
# The main job: installs what the build needs, builds the release preset and renders
# the default look over the built-in test card (1280x720) through the plug-in's entry
# point into build/out/tapeloom-standard.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/install-deps.sh"
build_preset release
mkdir -p "$ROOT/build/out"
"$ROOT/build/bin/tapeloom" render -o "$ROOT/build/out/tapeloom-standard.png"
