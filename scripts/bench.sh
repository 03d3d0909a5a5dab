#!/usr/bin/env bash
# Builds the benchmarks (Release, build/bench), runs every benchmark executable that
# bench/CMakeLists.txt registers, each in several processes with repetitions in random
# interleaving, and prints one table: each figure's median over all its repetitions, its
# reference's median from the same runs, the ratio, and each goal with whether it is met
# (bench/support/bench_goals.h). Several processes, because where the allocator puts a frame's
# buffers differs from process to process and changes the image work by a few percent.
#
#   ./scripts/bench.sh                          everything
#   ./scripts/bench.sh --benchmark_filter=pool  arguments go to every benchmark executable
#
# Environment: DREF_BENCH_PROCESSES (3), DREF_BENCH_REPETITIONS (5 per process),
# DREF_BENCH_MIN_TIME (seconds per repetition, 0.2), DREF_BENCH_STRICT=1 to end with status 3
# when a goal is missed (by default a missed goal is only shown in the table: numbers on a shared
# machine are noisy). A failing build or benchmark executable always ends the script with a
# non-zero status. JSON results, console output and the table go to build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${DREF_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
processes=${DREF_BENCH_PROCESSES:-3}
repetitions=${DREF_BENCH_REPETITIONS:-5}
min_time=${DREF_BENCH_MIN_TIME:-0.2}

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DDREF_BUILD_BENCHMARKS=ON \
  -DDREF_BUILD_TESTS=OFF -DDREF_SANITIZE=OFF >/dev/null
cmake --build build/bench -j"$jobs"

# The executables registered with dref_add_benchmark, one path a line.
list=build/bench/bench/benchmarks.txt
if [ ! -f "$list" ]; then
  echo "no benchmark list at $list" >&2
  exit 1
fi
mapfile -t benchmarks <"$list"

results=build/bench/results
rm -rf "$results"
mkdir -p "$results"
jsons=()
for exe in "${benchmarks[@]}"; do
  [ -n "$exe" ] || continue
  name=$(basename "$exe")
  for run in $(seq 1 "$processes"); do
    echo "running $name, process $run of $processes ($repetitions repetitions)..."
    out="$results/$name.$run"
    status=0
    "$exe" --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
      --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
      --benchmark_out="$out.json" --benchmark_out_format=json "$@" >"$out.txt" 2>&1 || status=$?
    if [ $status -ne 0 ]; then
      tail -n 20 "$out.txt" >&2
      echo "$name failed with status $status" >&2
      exit $status
    fi
    if [ -s "$out.json" ]; then jsons+=("$out.json"); fi
  done
done
if [ ${#jsons[@]} -eq 0 ]; then
  echo "no benchmark wrote results" >&2
  exit 1
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), ${cpu:-unknown CPU}, $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$results/table.txt"
strict=()
[ "${DREF_BENCH_STRICT:-0}" = 1 ] && strict=(--strict)
python3 scripts/bench_table.py "${strict[@]}" "${jsons[@]}" | tee -a "$results/table.txt"
exit "${PIPESTATUS[0]}"
