#!/usr/bin/env bash
# The main job: installs what is needed, builds libdref.so and its sample runner, checks the
# exported symbols, and runs the runner on the bundled defaults (configuration, models and every
# frame in samples/). Arguments, if any, go to the runner (build/normal/tools/dref_sample --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)" --target dref dref_sample
cmake -DNM="$(command -v nm)" -DLIBRARY=build/normal/libdref.so -P tests/check_exports.cmake
exec build/normal/tools/dref_sample "$@"
