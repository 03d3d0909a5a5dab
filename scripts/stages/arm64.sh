#!/usr/bin/env bash
# Every test cross-built for 64-bit Arm and run under qemu-user, once normally and once under
# AddressSanitizer and UndefinedBehaviorSanitizer. LeakSanitizer cannot work under qemu-user, so
# leaks are left to the native sanitize stage.
set -euo pipefail
source "$(dirname "$0")/common.sh"
toolchain="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchain-aarch64-linux-gnu.cmake"
build_and_test build/arm64 "$toolchain"
# The build lists the tests by running them, so the options hold for the build as well. Under
# qemu-user the heap frames of stack-use-after-return detection make deeply calling code (the
# JSON parser, stream reads) a hundred times slower, so that check is left to the sanitize stage.
sanitizer_options 0 0
build_and_test build/arm64-sanitize "$toolchain" -DDREF_SANITIZE=ON
