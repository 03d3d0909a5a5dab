#!/usr/bin/env bash
# Every test under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails.
set -euo pipefail
source "$(dirname "$0")/common.sh"
sanitizer_options 1
build_and_test build/sanitize -DDREF_SANITIZE=ON
