#!/usr/bin/env bash
# Every test, built normally.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_and_test build/normal
