#!/usr/bin/env bash
# Heavy reads against light ones: starts the Release korvex from build-rel/
# (or from the folder in KORVEX_READ_LOAD_BIN, e.g. a copy of another
# branch's build) on a loopback port with a throw-away data folder and its
# rate limits off, then runs korvex_read_load: 30-day EURUSD M1 candles
# fetched by KORVEX_READ_LOAD_READERS (20) clients for
# KORVEX_READ_LOAD_SECONDS (10) while one prober pings. The service is
# stopped at the end whatever happens. Run it under the shared build lock.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-rel"
readers="${KORVEX_READ_LOAD_READERS:-20}"
seconds="${KORVEX_READ_LOAD_SECONDS:-10}"

if [[ -z "${KORVEX_READ_LOAD_BIN:-}" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target korvex mint_token korvex_read_load -j "${KORVEX_BUILD_JOBS:-2}" >/dev/null
fi
bin="${KORVEX_READ_LOAD_BIN:-$build/bin}"

work="$(mktemp -d -t korvex-read-load.XXXXXX)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export KORVEX_HTTP_ADDR=127.0.0.1 KORVEX_HTTP_PORT="$port" KORVEX_HTTP_NUM_THREADS="${KORVEX_HTTP_NUM_THREADS:-2}"
export KORVEX_MT5_ADDR=127.0.0.1:443 KORVEX_MT5_LOGIN=1000 KORVEX_MT5_PASSWORD=manager
export KORVEX_MT5_DATA_FOLDER="$work/data" KORVEX_TOKEN_ISSUER=korvex-read-load
export KORVEX_TOKEN_KEY=korvex-read-load-key-0123456789abcdef
export KORVEX_RATE_READS_PER_SEC=0 KORVEX_RATE_ADDRESS_PER_SEC=0
mkdir -p "$KORVEX_MT5_DATA_FOLDER"
"$bin/korvex" >"$work/service.log" 2>&1 &
service_pid=$!
token="$("$bin/mint_token" 10001)"
for _ in $(seq 600); do
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log"; exit 1; }
  code="$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port/v1/ping" || true)"
  [[ "$code" == 204 ]] && break
  sleep 0.1
done
echo "read_load: $(date -u '+%Y-%m-%d %H:%M UTC'); service $bin/korvex; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/korvex_read_load" --port "$port" --token "$token" --pid "$service_pid" --readers "$readers" \
  --seconds "$seconds"
