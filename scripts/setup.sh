#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake pkg-config binutils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libopencv-core-dev libopencv-imgproc-dev
  nlohmann-json3-dev
  libstb-dev
  clang-format
  clang libclang-rt-14-dev
  valgrind
  python3
  qemu-user g++-aarch64-linux-gnu
  libopencv-core-dev:arm64 libopencv-imgproc-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libstb-dev:arm64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The 64-bit Arm stage cross-builds against Debian's arm64 libraries (multiarch).
dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
