#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer: each runs once over every file of its seed corpus, then fuzzes for
# DREF_FUZZ_SECONDS seconds (60 by default), the targets side by side. A crash, a leak, a
# sanitizer report or a failed check of a target fails the stage; its log and the input that
# broke it stay in build/fuzz/.
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds=${DREF_FUZZ_SECONDS:-60}
dir=build/fuzz
targets=(cfg_reader_fuzz quenor_rec_intf_fuzz quenor_rec_decision_fuzz)

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREF_FUZZ=ON \
  "${ci_cmake_options[@]}"
cmake --build "$dir" -j "$jobs"

sanitizer_options 1

# run_target <name>: the seeds one by one, then fuzzing from the seeds and from what earlier runs
# in this build folder found (build/fuzz/corpus/<name>; the committed seeds are only read).
run_target() {
  local name=$1
  local bin=$dir/fuzz/$name seeds=fuzz/corpus/$name work=$dir/corpus/$name
  local artifacts=$dir/artifacts/$name/
  local options=(-timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  # The engine targets read a structure out of the bytes (frames, classes, boxes): inputs of
  # any length up to 1 KiB from the start, instead of libFuzzer's slowly growing limit.
  [ "$name" != cfg_reader_fuzz ] && options+=(-len_control=0 -max_len=1024)
  # The reader's inputs reach far past its nesting limit, as the 28 KB seed deep_nesting.json.
  [ "$name" = cfg_reader_fuzz ] && options+=(-max_len=65536)
  mkdir -p "$work" "$artifacts"
  "$bin" "${options[@]}" "$seeds"/* &&
    "$bin" "${options[@]}" -max_total_time="$seconds" "$work" "$seeds"
}

start=$(date +%s)
pids=()
for name in "${targets[@]}"; do
  run_target "$name" >"$dir/$name.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$name: $(grep -h 'stat::number_of_executed_units' "$dir/$name.log" | tail -1 |
      awk '{print $2}') inputs run, no finding"
  else
    failed+=("$name")
    echo "$name FAILED; the end of $dir/$name.log:"
    tail -n 60 "$dir/$name.log"
  fi
done
echo "fuzzing took $(($(date +%s) - start)) s (${seconds} s per target)"
if [ ${#failed[@]} -ne 0 ]; then
  echo "findings in: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
