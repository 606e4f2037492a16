#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the command line need.
# Idempotent: when everything is present it changes nothing and asks no network.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-dev    # Clang and its sanitizers' run time: the address-sanitizer tree
  libgtest-dev libbenchmark-dev libpng-dev
  pocl-opencl-icd ocl-icd-opencl-dev opencl-headers clinfo
  binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
  glslang-tools spirv-tools
  strace                  # the output test that sees the folder flushed after the rename
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
