# Shared by the stage scripts: configures, builds and runs CTest in one build folder.
# DREF_JOBS is set by scripts/test.sh (defaults to the core count when a stage runs alone).
jobs=${DREF_JOBS:-$(nproc)}

# build_and_test <build dir> [cmake options...]
build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREF_BUILD_TESTS=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

# sanitizer_options <detect_leaks: 1 or 0>: the sanitizer stages' runtime options; any report
# ends the program with a failure.
sanitizer_options() {
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=$1:strict_string_checks=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
}
