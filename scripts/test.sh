#!/usr/bin/env bash
# Builds Korvex with its tests (RelWithDebInfo, into build-test/) and runs
# the whole suite through CTest. With KORVEX_SANITIZE_PASS=1 (the default
# under CI) it then builds the tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer (into build-asan/) and runs them there too,
# unless the first pass already took longer than KORVEX_SANITIZE_SKIP_AFTER
# seconds (default 1500), which keeps a whole CI run well inside its limit.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KORVEX_BUILD_JOBS:-2}"
if [[ -n "${CI:-}" ]]; then
  sanitize_pass="${KORVEX_SANITIZE_PASS:-1}"
else
  sanitize_pass="${KORVEX_SANITIZE_PASS:-0}"
fi

"$root/scripts/setup.sh"

# build_and_test <build folder> [cmake options...]
build_and_test() {
  local build="$1"
  shift
  cmake -S "$root" -B "$build" -DKORVEX_BUILD_TESTS=ON "$@"
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

build_and_test "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo

first_pass_seconds=$SECONDS
if [[ "$sanitize_pass" == 1 ]] && ((first_pass_seconds > ${KORVEX_SANITIZE_SKIP_AFTER:-1500})); then
  echo "test: sanitizer pass skipped: the first pass took ${first_pass_seconds}s"
elif [[ "$sanitize_pass" == 1 ]]; then
  echo "test: sanitizer pass (address, undefined)"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    build_and_test "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=address,undefined
fi
