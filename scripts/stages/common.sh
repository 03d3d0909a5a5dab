# Shared by the stage scripts: configures, builds and runs CTest in one build folder.
# DREF_JOBS is set by scripts/test.sh (defaults to the core count when a stage runs alone).
jobs=${DREF_JOBS:-$(nproc)}

# CMake options of every stage's build: warnings in the project's own code fail it.
ci_cmake_options=(-DDREF_WERROR=ON)

# build_and_test <build dir> [cmake options...]; later options override earlier ones.
build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREF_BUILD_TESTS=ON \
    "${ci_cmake_options[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

# sanitizer_options <detect_leaks: 1 or 0> [<detect_stack_use_after_return: 1 (default) or 0>]:
# the sanitizer stages' runtime options; any report ends the program with a failure. With the
# second option on, locals live in frames of their own on the heap, so a pointer to one kept past
# its function's return is reported when used.
sanitizer_options() {
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=$1:strict_string_checks=1:detect_stack_use_after_return=${2:-1}"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
}
