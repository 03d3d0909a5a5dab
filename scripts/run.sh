#!/usr/bin/env bash
# Installs what is needed, builds libdref.so and its sample runner, and runs the sample on the
# bundled configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)" --target dref dref_sample
cmake -DNM="$(command -v nm)" -DLIBRARY=build/normal/libdref.so -P tests/check_exports.cmake
exec build/normal/tools/dref_sample "$@"
