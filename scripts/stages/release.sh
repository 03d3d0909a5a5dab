#!/usr/bin/env bash
# Every test in Release builds (-O3, no assertions), as a device build is made: once with GCC,
# whose optimiser warns about more than at the other stages' level, and once with clang, the
# device's compiler.
set -euo pipefail
source "$(dirname "$0")/common.sh"
CC=gcc CXX=g++ build_and_test build/release-gcc -DCMAKE_BUILD_TYPE=Release
CC=clang CXX=clang++ build_and_test build/release-clang -DCMAKE_BUILD_TYPE=Release
