#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each for a while,
# one after another, on its seed corpus (fuzz/corpus/<target>/). New inputs
# that widen coverage go to build-fuzz/corpus/<target>/ (the seeds in the tree
# stay as they are); a crash leaves its input in build-fuzz/crashes/ and ends
# the script with a failure. Not part of the test command.
#
# Usage: scripts/fuzz.sh [seconds per target, default 180] [target...]
# Knobs (environment): KORVEX_BUILD_JOBS (2); KORVEX_BUILD_LOCK, a lock file
# that the build steps take with flock on a machine whose builds share it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-180}"
shift || true
jobs="${KORVEX_BUILD_JOBS:-2}"
all_targets=(verify_token query_params body_fields client_message web_request trade_server)
targets=("${@:-${all_targets[@]}}")

locked=()
if [[ -n "${KORVEX_BUILD_LOCK:-}" ]]; then
  locked=(flock "$KORVEX_BUILD_LOCK")
fi

"$root/scripts/setup.sh"
CC=clang-14 CXX=clang++-14 "${locked[@]}" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_FUZZ=ON -DKORVEX_SANITIZE=address,undefined -DKORVEX_BUILD_TESTS=OFF >/dev/null
"${locked[@]}" cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$build/crashes"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$target-" "$corpus" "$root/fuzz/corpus/$target" \
      2>&1 | tee "$build/$target.log" | grep -E '^(#[0-9]+[[:space:]]+DONE|stat::|==[0-9]+==ERROR|SUMMARY)'; then
    :
  fi
  if grep -qE '==[0-9]+==ERROR|runtime error|deadly signal' "$build/$target.log"; then
    echo "fuzz: $target found a crash; see $build/$target.log and $build/crashes/" >&2
    status=1
  fi
done
exit "$status"
