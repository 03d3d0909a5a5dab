#!/usr/bin/env bash
# The engine soak (tests/soak/engine_soak.cpp) under valgrind memcheck: thousands of frames
# through libdref.so with dumps switched on and off, start-up and shut-down cycles, engines
# destroyed and created again, part of it on the working pool stand-in. Any memcheck error (an
# invalid read or write, a jump on an uninitialised value, a bad free) and any byte definitely or
# indirectly lost fails the stage, as does a failing check of the soak itself.
#
# The soak's cases run side by side, one valgrind process each; their reports stay in
# build/valgrind/soak-<case>.log. DREF_SOAK_FRAMES sets the frames per case (default below);
# a longer soak: DREF_SOAK_FRAMES=10000 ./scripts/test.sh valgrind
set -euo pipefail
source "$(dirname "$0")/common.sh"

dir=build/valgrind
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREF_BUILD_TESTS=ON -DDREF_SANITIZE=OFF \
  "${ci_cmake_options[@]}"
cmake --build "$dir" -j "$jobs" --target engine_soak mempool_ok

export DREF_SOAK_FRAMES=${DREF_SOAK_FRAMES:-1200}
# The working pool stand-in, found by name as on a device; the other cases start without a pool.
export LD_LIBRARY_PATH="$PWD/$dir/tests/fixtures/mempool/ok${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

suppressions=scripts/stages/valgrind.supp
valgrind_options=(
  --tool=memcheck --error-exitcode=1 --num-callers=40
  --leak-check=full --show-leak-kinds=definite,indirect,possible
  --errors-for-leak-kinds=definite,indirect
  --suppressions="$suppressions"
)

bin=$dir/tests/engine_soak
mapfile -t cases < <("$bin" --gtest_list_tests |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
[ ${#cases[@]} -gt 0 ] || { echo "no soak cases found in $bin" >&2; exit 1; }

echo "valgrind soak: ${#cases[@]} cases of $DREF_SOAK_FRAMES frames each"
pids=()
for case in "${cases[@]}"; do
  name=${case#*.}
  valgrind "${valgrind_options[@]}" --log-file="$dir/soak-$name.log" \
    "$bin" --gtest_filter="$case" >"$dir/soak-$name.out" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!cases[@]}"; do
  name=${cases[$i]#*.}
  status=0
  wait "${pids[$i]}" || status=$?
  log=$dir/soak-$name.log
  summary=$(grep -hE 'ERROR SUMMARY|definitely lost:|indirectly lost:' "$log" | sed 's/^==[0-9]*== *//')
  if [ $status -eq 0 ]; then
    echo "  $name: passed"
  else
    failed=1
    echo "  $name: FAILED (status $status); report in $log, output in $dir/soak-$name.out"
    tail -n 20 "$dir/soak-$name.out"
  fi
  echo "$summary" | sed 's/^/    /'
done
exit $failed
