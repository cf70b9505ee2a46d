#!/usr/bin/env bash
# Heavy reads against light ones: builds the Release korvex_read_load (and
# korvex) into build-rel/ and runs it on that korvex, or on the one in
# KORVEX_READ_LOAD_BIN (e.g. a copy of another branch's build). The program
# starts the service itself on a loopback port with a throw-away data folder
# and its rate limits off, fetches 30-day EURUSD M1 candles with
# KORVEX_READ_LOAD_READERS (20) clients for KORVEX_READ_LOAD_SECONDS (10)
# while one prober pings, and stops the service at the end whatever happens.
# Run it under the shared build lock.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-rel"

# The load program always comes from this tree; the service may come from
# elsewhere.
targets=(korvex_read_load)
[[ -n "${KORVEX_READ_LOAD_BIN:-}" ]] || targets+=(korvex)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "${KORVEX_BUILD_JOBS:-2}" >/dev/null
bin="${KORVEX_READ_LOAD_BIN:-$build/bin}"

echo "read_load: $(date -u '+%Y-%m-%d %H:%M UTC'); service $bin/korvex; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/korvex_read_load" --service "$bin/korvex" --threads "${KORVEX_HTTP_NUM_THREADS:-2}" \
  --readers "${KORVEX_READ_LOAD_READERS:-20}" --seconds "${KORVEX_READ_LOAD_SECONDS:-10}"
