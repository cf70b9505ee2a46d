#!/usr/bin/env bash
# Lints the OpenAPI document, validates the AsyncAPI one, checks the code style, builds Korvex with its
# tests (RelWithDebInfo, into build-test/) and runs the whole suite through
# CTest, then the browser test of the demo page (the service on the
# simulator, driven in headless Chromium) and the typed client's test (the
# API document's TypeScript types, an example client compiled against them
# and run on the simulator). Then, as time allows, two
# sanitizer passes:
# - AddressSanitizer with UndefinedBehaviorSanitizer over the whole suite
#   (build-asan/), unless the first pass took longer than
#   KORVEX_SANITIZE_SKIP_AFTER seconds (default 1500);
# - ThreadSanitizer over the suites of the concurrent parts: web layer,
#   the Redis client (a thread of its own), rate limits (leases topped up
#   from the Redis client's thread), the idempotency stores, token revocations (refreshed on
#   a thread of their own), routes
#   (heavy reads run on their own pool), simulator, trading, streaming and
#   metrics (build-tsan/), unless the run so far took longer than
#   KORVEX_TSAN_SKIP_AFTER seconds (default 3000).
# The limits keep a whole CI run well inside its 90 minutes on 2 cores.
# KORVEX_SANITIZE_PASS=0 skips both sanitizer passes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KORVEX_BUILD_JOBS:-2}"
sanitize_pass="${KORVEX_SANITIZE_PASS:-1}"
concurrent_suites=(web_tests redis_tests limits_tests idempotency_tests revocation_tests http_tests sim_tests trading_tests ws_tests metrics_tests)

"$root/scripts/setup.sh"

# The API document first: a lint problem fails the run before the long build.
# The linter's usage reports and update checks stay off.
echo "test: lint docs/openapi.yaml"
(cd "$root" && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true \
  node_modules/.bin/redocly lint docs/openapi.yaml)
echo "test: validate docs/asyncapi.yaml"
(cd "$root" && node scripts/lint_asyncapi.mjs docs/asyncapi.yaml)

# The code style, as cheap as the lint: every C++ file as .clang-format
# writes it.
echo "test: code style (clang-format-14)"
(cd "$root" && git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror)

# configure_and_build <build folder> <cmake options...> [-- targets...]
configure_and_build() {
  local build="$1"
  shift
  local options=() targets=()
  while (($#)) && [[ "$1" != -- ]]; do options+=("$1"); shift; done
  (($#)) && shift
  targets=("$@")
  cmake -S "$root" -B "$build" -DKORVEX_BUILD_TESTS=ON "${options[@]}"
  if ((${#targets[@]})); then
    cmake --build "$build" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$build" -j "$jobs"
  fi
}

configure_and_build "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build-test" --output-on-failure -j "$jobs"
node "$root/tests/browser/demo_test.mjs" "$root/build-test"
node --experimental-websocket "$root/tests/client/typed_client_test.mjs" "$root/build-test"

if [[ "$sanitize_pass" != 1 ]]; then
  exit 0
fi

if ((SECONDS > ${KORVEX_SANITIZE_SKIP_AFTER:-1500})); then
  echo "test: sanitizer passes skipped: the first pass took ${SECONDS}s"
  exit 0
fi
echo "test: sanitizer pass (address, undefined)"
configure_and_build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=address,undefined
# intercept_tls_get_addr=0: this compiler's sanitizer runtime (GCC 12)
# takes a thread's dynamic TLS block for one with an old glibc header when
# the block's address happens to fall at one offset in its page, reads two
# words before it as an address and a length, and its leak checker then
# dies at exit ("Tracer caught signal 11") in whichever test that layout
# hits, after the test itself passed. Without the interception it leaves
# dynamic TLS alone; the simulator library's only thread-local is Asio's
# pointer to the running handler's stack frame, never to the heap.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

if ((SECONDS > ${KORVEX_TSAN_SKIP_AFTER:-3000})); then
  echo "test: thread sanitizer pass skipped: the run so far took ${SECONDS}s"
  exit 0
fi
echo "test: sanitizer pass (thread) over ${concurrent_suites[*]}"
configure_and_build "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=thread -- "${concurrent_suites[@]}"
for suite in "${concurrent_suites[@]}"; do
  TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" "$root/build-tsan/bin/$suite"
done
