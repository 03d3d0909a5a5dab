#!/usr/bin/env bash
# Every test under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails.
set -euo pipefail
source "$(dirname "$0")/common.sh"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
build_and_test build/sanitize -DDREF_SANITIZE=ON
