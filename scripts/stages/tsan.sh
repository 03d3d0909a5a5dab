#!/usr/bin/env bash
# Every test under ThreadSanitizer, the eight-engine stress test among them; any report fails.
# Suppressions (third-party code only, each with its reason): tests/tsan_suppressions.txt.
set -euo pipefail
source "$(dirname "$0")/common.sh"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt"
build_and_test build/tsan -DDREF_TSAN=ON
