#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test stage in turn and prints how long
# each took. Any failing stage fails the run (the remaining stages are not started).
#
#   ./scripts/test.sh              all stages
#   ./scripts/test.sh tsan fuzz    only the named stages, in the order given
#
# Each stage is a script in scripts/stages/ that builds into build/<stage>.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

all_stages=(normal release sanitize tsan fuzz valgrind arm64)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  if [ ! -f "scripts/stages/$stage.sh" ]; then
    echo "unknown stage '$stage'; the stages are: ${all_stages[*]}" >&2
    exit 2
  fi
done

export DREF_JOBS=${DREF_JOBS:-$(nproc)}
summary=()
report() {
  echo
  echo "stage times:"
  for line in "${summary[@]}"; do echo "  $line"; done
}
trap report EXIT
for stage in "${stages[@]}"; do
  echo "=== stage $stage"
  start=$(date +%s)
  status=0
  bash "scripts/stages/$stage.sh" || status=$?
  took=$(($(date +%s) - start))
  if [ $status -ne 0 ]; then
    summary+=("$(printf '%-10s failed after %d s' "$stage" "$took")")
    exit $status
  fi
  summary+=("$(printf '%-10s passed in %d s' "$stage" "$took")")
done
