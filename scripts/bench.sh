#!/usr/bin/env bash
# Measures Korvex on this machine. Builds Release into build-bench/, starts
# the service on the embedded trade-server simulator on a loopback port with
# a throw-away data folder, and loads its read routes with wrk in rounds that
# alternate with a baseline: Debian's nginx answering `return 204` with two
# workers on another loopback port, so every route's figure is printed as a
# ratio to a server measured minutes apart on the same machine. Samples the
# service's memory idle and after load, optionally loads the market-order
# route on a fresh data folder, stops everything, then runs the
# micro-benchmarks (korvex_bench). Raw outputs are kept in
# build-bench/bench-results/.
#
# Knobs (environment): KORVEX_BENCH_DURATION (5s), KORVEX_BENCH_CONNECTIONS
# (64), KORVEX_BENCH_THREADS (1, wrk threads), KORVEX_BENCH_ROUNDS (3; the
# median round counts), KORVEX_BENCH_TRADING (1; 0 skips the order run),
# KORVEX_BENCH_MICRO (1; 0 skips korvex_bench), KORVEX_BENCH_LIMITS (1; 0
# skips the runs of the read routes with the per-login limits on, local
# against shared in a redis-server of the script's own), KORVEX_BENCH_AUDIT
# (1; 0 skips the runs with the audit file off and on), KORVEX_BUILD_JOBS (2),
# KORVEX_BENCH_BIN (a folder holding korvex, its simulator library,
# mint_token and korvex_bench from an earlier build: nothing is built, so
# two builds can be compared in one session; results still go to
# build-bench/bench-results/).
# The service runs with its rate limits off (KORVEX_RATE_*_PER_SEC=0): wrk
# loads it from one address with one token, and would measure 429s.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
bin="${KORVEX_BENCH_BIN:-$build/bin}"
results="$build/bench-results"
jobs="${KORVEX_BUILD_JOBS:-2}"
duration="${KORVEX_BENCH_DURATION:-5s}"
connections="${KORVEX_BENCH_CONNECTIONS:-64}"
wrk_threads="${KORVEX_BENCH_THREADS:-1}"
rounds="${KORVEX_BENCH_ROUNDS:-3}"
read_login=10001
trade_login=10010

if [[ -z "${KORVEX_BENCH_BIN:-}" ]]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON -DKORVEX_BUILD_TESTS=OFF
  cmake --build "$build" --target korvex mint_token korvex_bench -j "$jobs"
fi

work="$(mktemp -d -t korvex-bench.XXXXXX)"
rm -rf "$results"
mkdir -p "$results"
summary="$results/summary.txt"
service_pid=""
nginx_pid=""
redis_pid=""

export KORVEX_HTTP_ADDR=127.0.0.1
export KORVEX_HTTP_NUM_THREADS="${KORVEX_HTTP_NUM_THREADS:-2}"
export KORVEX_MT5_ADDR=127.0.0.1:443
export KORVEX_MT5_LOGIN=1000
export KORVEX_MT5_PASSWORD=manager
export KORVEX_TOKEN_ISSUER=korvex-bench
export KORVEX_TOKEN_KEY=korvex-bench-key-0123456789abcdef
export KORVEX_RATE_TRADES_PER_SEC=0 KORVEX_RATE_READS_PER_SEC=0 KORVEX_RATE_ADDRESS_PER_SEC=0

note() { echo "bench: $*" | tee -a "$summary"; }

# Stops the running service with SIGTERM and waits (bounded) for it; a
# service that does not go within 30 s is killed. Prints its exit code.
stop_service() {
  [[ -n "$service_pid" ]] || return 0
  local pid="$service_pid" code=0
  service_pid=""
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    note "service $pid did not stop within 30 s of SIGTERM; killed"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || code=$?
  note "service stopped with exit code $code"
}
cleanup() {
  stop_service
  stop_nginx
  stop_redis
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The baseline: nginx in the foreground with its own prefix folder, two
# workers, no logging, answering 204 to everything.
start_nginx() {
  local prefix="$work/nginx"
  mkdir -p "$prefix/logs"
  cat >"$prefix/nginx.conf" <<NGINX
worker_processes 2;
daemon off;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { return 204; }
  }
}
NGINX
  nginx -p "$prefix" -c "$prefix/nginx.conf" >"$results/nginx.log" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    [[ "$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/" || true)" == 204 ]] && return 0
    sleep 0.1
  done
  note "nginx did not answer within 10 s (see $results/nginx.log)"
  return 1
}
stop_redis() {
  [[ -n "$redis_pid" ]] || return 0
  kill -TERM "$redis_pid" 2>/dev/null || true
  wait "$redis_pid" 2>/dev/null || true
  redis_pid=""
}
stop_nginx() {
  [[ -n "$nginx_pid" ]] || return 0
  kill -QUIT "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}

# A TCP port on 127.0.0.1 that nothing listens on yet (skipping $1 if given).
free_port() {
  local port
  for port in $(seq 18080 18180); do
    [[ "$port" == "${1:-}" ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "bench: no free port in 18080..18180" >&2
  return 1
}

# status_of <path> [curl options...]: the HTTP status of one authenticated
# request, a GET unless the options say otherwise (/v1/ping answers 204).
status_of() {
  local path="$1"
  shift
  curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$@" "$base$path" || true
}

# A small market buy; every order of the runs is this one.
market_order='{"symbol":"EURUSD","volume":0.01,"type":"buy","stopLoss":0,"takeProfit":0}'

# open_positions <count>: opens that many positions for the token's account,
# so that /v1/positions answers a realistic array rather than [].
open_positions() {
  local status
  for _ in $(seq "$1"); do
    status="$(status_of /v1/orders/market -X POST -H 'Content-Type: application/json' -d "$market_order")"
    [[ "$status" == 200 ]] || { note "POST /v1/orders/market answered $status"; return 1; }
  done
}

# start_service <name> [world.json text]: the service on a fresh data folder.
start_service() {
  local name="$1" world="${2:-}"
  local data="$work/data-$name"
  mkdir -p "$data"
  [[ -z "$world" ]] || printf '%s\n' "$world" >"$data/world.json"
  KORVEX_HTTP_PORT="$port" KORVEX_MT5_DATA_FOLDER="$data" "$bin/korvex" >"$results/service-$name.log" 2>&1 &
  service_pid=$!
  # Start-up loads the library and connects; a loaded machine may be slow.
  for _ in $(seq 600); do
    kill -0 "$service_pid" 2>/dev/null || { service_pid=""; note "service exited at start-up (see $results/service-$name.log)"; return 1; }
    [[ "$(status_of /v1/ping)" == 204 ]] && return 0
    sleep 0.1
  done
  note "service did not answer /v1/ping within 60 s"
  return 1
}

# Waits (bounded) until the simulator has priced both symbols of the snapshot
# route, so the snapshot run measures real answers, not empty ones.
wait_for_prices() {
  for _ in $(seq 300); do
    local body
    body="$(curl -s --noproxy '*' -H "Authorization: Bearer $token" "$base/v1/ticks/snapshot?symbol=EURUSD&symbol=GBPUSD" || true)"
    [[ "$body" == *EURUSD* && "$body" == *GBPUSD* ]] && return 0
    sleep 0.1
  done
  note "no EURUSD and GBPUSD prices within 30 s"
  return 1
}

# "VmRSS <kB> VmHWM <kB>" of the running service.
memory_of_service() {
  awk '/^VmRSS|^VmHWM/ {printf "%s %s kB  ", $1, $2}' "/proc/$service_pid/status"
}

# run_wrk <name> <url> [wrk options...]: one bounded load run; appends one
# summary line: requests/s, latency percentiles, non-2xx answers, errors.
run_wrk() {
  local name="$1" url="$2"
  shift 2
  local out="$results/wrk-$name.txt"
  wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency -H "Authorization: Bearer $token" "$@" \
    "$url" >"$out" 2>&1
  awk -v name="$name" '
    /^Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 }
    /^ +90%/ { p90 = $2 }
    /^ +99%/ { p99 = $2 }
    /Non-2xx or 3xx responses/ { non2xx = $NF }
    /Socket errors/ { errors = $0; sub(/^ *Socket errors: */, "", errors) }
    END {
      printf "%-18s %10s req/s  p50 %-9s p90 %-9s p99 %-9s non-2xx %-6s errors %s\n",
             name, rps, p50, p90, p99, (non2xx == "" ? 0 : non2xx), (errors == "" ? "none" : errors)
    }' "$out" | tee -a "$summary"
}

port="$(free_port)"
nginx_port="$(free_port "$port")"
base="http://127.0.0.1:$port"
note "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
note "wrk -t$wrk_threads -c$connections -d$duration on $base"

# Read routes, as account $read_login with five open positions.
token="$("$bin/mint_token" "$read_login")"
start_service reads
wait_for_prices
account_status="$(status_of /v1/account)"
[[ "$account_status" == 200 ]] || { note "GET /v1/account answered $account_status; stopping"; exit 1; }
open_positions 5
sleep 2  # let start-up settle before the idle sample
note "memory idle:       $(memory_of_service)"
start_nginx
declare -A read_routes=(
  [ping]=/v1/ping [account]=/v1/account [positions]=/v1/positions [symbols]=/v1/symbols
  [ticks_snapshot]='/v1/ticks/snapshot?symbol=EURUSD&symbol=GBPUSD'
)
route_order=(ping account positions symbols ticks_snapshot)
for round in $(seq "$rounds"); do
  run_wrk "nginx_204.$round" "http://127.0.0.1:$nginx_port/"
  for name in "${route_order[@]}"; do run_wrk "$name.$round" "$base${read_routes[$name]}"; done
done
note "memory after load: $(memory_of_service)"
stop_service
stop_nginx

# The median round of each route, and its ratio to nginx's median.
median_rps() {
  for round in $(seq "$rounds"); do
    awk '/^Requests\/sec/ { print $2 }' "$results/wrk-$1.$round.txt"
  done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
baseline="$(median_rps nginx_204)"
note "median of $rounds rounds, as a ratio to nginx return 204 ($baseline req/s):"
for name in "${route_order[@]}"; do
  rps="$(median_rps "$name")"
  note "$(awk -v n="$name" -v r="$rps" -v b="$baseline" 'BEGIN { printf "%-18s %10.0f req/s  %.2fx nginx", n, r, r / b }')"
done

# The read routes with the per-login limits on: the gateway's own buckets
# against buckets shared in Redis, alternating round by round, each run on a
# fresh data folder. Two loads: one login on every route (five positions)
# with limits of a million reads a second (leases of 1000 tokens), and
# GET /v1/ping by 1000 logins in turn at the default limits (500 a second,
# leases of 50: a top-up every 25 requests of each login). Nothing is
# refused: what is measured is the cost of counting.
if [[ "${KORVEX_BENCH_LIMITS:-1}" == 1 ]]; then
  redis_port="$(free_port "$port")"
  redis-server --bind 127.0.0.1 --port "$redis_port" --save '' --appendonly no --dir "$work" \
    >"$results/redis.log" 2>&1 &
  redis_pid=$!
  for _ in $(seq 100); do
    [[ "$(redis-cli -p "$redis_port" ping 2>/dev/null)" == PONG ]] && break
    sleep 0.1
  done
  for login in $(seq 20001 21000); do "$bin/mint_token" "$login"; done >"$work/tokens.txt"
  cat >"$work/many_logins.lua" <<LUA
local tokens = {}
for line in io.lines("$work/tokens.txt") do tokens[#tokens + 1] = line end
local turn = 0
request = function()
  turn = turn % #tokens + 1
  return wrk.format(nil, nil, {["Authorization"] = "Bearer " .. tokens[turn]})
end
LUA
  token="$("$bin/mint_token" "$read_login")"
  declare -A limit_modes=([local]="" [shared]="redis://127.0.0.1:$redis_port")
  for round in $(seq "$rounds"); do
    # Each mode goes first in every other round, so that neither gains from
    # its place in the round.
    modes=(local shared)
    ((round % 2 == 1)) || modes=(shared local)
    for mode in "${modes[@]}"; do
      export KORVEX_REDIS_URL="${limit_modes[$mode]}"
      KORVEX_RATE_READS_PER_SEC=1000000 KORVEX_RATE_READS_BURST=1000000 start_service "$mode.$round"
      wait_for_prices
      open_positions 5
      for name in "${route_order[@]}"; do run_wrk "$mode.$name.$round" "$base${read_routes[$name]}"; done
      stop_service
      KORVEX_RATE_READS_PER_SEC=500 KORVEX_RATE_READS_BURST=1000 start_service "$mode.logins.$round"
      run_wrk "$mode.ping_1000_logins.$round" "$base/v1/ping" -s "$work/many_logins.lua"
      stop_service
    done
  done
  unset KORVEX_REDIS_URL
  stop_redis
  note "per-login limits on, median of $rounds rounds, shared (Redis) as a ratio to local:"
  for name in "${route_order[@]}" ping_1000_logins; do
    note "$(awk -v n="$name" -v l="$(median_rps "local.$name")" -v s="$(median_rps "shared.$name")" \
      'BEGIN { printf "%-18s local %8.0f req/s  shared %8.0f req/s  %.2fx", n, l, s, s / l }')"
  done
fi

# Trade throughput on a fresh data folder, as account $trade_login (the
# largest balance). The simulator's dealing desk is set to 1 ms per request
# so the gateway's own cost dominates.
if [[ "${KORVEX_BENCH_TRADING:-1}" == 1 ]]; then
  token="$("$bin/mint_token" "$trade_login")"
  start_service trading '{"execution_delay_ms": 1}'
  wait_for_prices
  cat >"$work/market_order.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$market_order'
LUA
  run_wrk market_orders "$base/v1/orders/market" -s "$work/market_order.lua"
  note "memory after trading: $(memory_of_service)"
  stop_service
fi

# The audit file off and on, alternating round by round, each run on a
# fresh data folder: two read routes (which write no line: the figure shows
# the audit costs them nothing) as a ratio to nginx, and market orders (one
# line each) as a ratio to the same route without the file.
if [[ "${KORVEX_BENCH_AUDIT:-1}" == 1 ]]; then
  token="$("$bin/mint_token" "$trade_login")"
  cat >"$work/audited_order.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$market_order'
LUA
  start_nginx
  for round in $(seq "$rounds"); do
    run_wrk "audit.nginx_204.$round" "http://127.0.0.1:$nginx_port/"
    for mode in off on; do
      audit_file=""
      [[ "$mode" == off ]] || audit_file="$work/audit-$round.log"
      KORVEX_AUDIT_FILE="$audit_file" start_service "audit-$mode.$round" '{"execution_delay_ms": 1}'
      wait_for_prices
      for name in account positions; do run_wrk "audit_$mode.$name.$round" "$base${read_routes[$name]}"; done
      run_wrk "audit_$mode.market_orders.$round" "$base/v1/orders/market" -s "$work/audited_order.lua"
      stop_service
    done
  done
  stop_nginx
  note "audit file off and on, median of $rounds rounds (reads as a ratio to nginx $(median_rps audit.nginx_204) req/s):"
  for name in account positions market_orders; do
    note "$(awk -v n="$name" -v off="$(median_rps "audit_off.$name")" -v on="$(median_rps "audit_on.$name")" \
      -v b="$(median_rps audit.nginx_204)" 'BEGIN {
        printf "%-18s off %8.0f req/s (%.2fx nginx)  on %8.0f req/s (%.2fx nginx)  on/off %.2fx", n, off, off / b, on, on / b, on / off }')"
  done
  note "audit lines written in the last round: $(wc -l <"$work/audit-$rounds.log")"
fi

note "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ "${KORVEX_BENCH_MICRO:-1}" == 1 ]]; then
  "$bin/korvex_bench" --benchmark_out="$results/micro.json" --benchmark_out_format=json | tee "$results/micro.txt"
fi

echo
echo "=== summary (raw outputs in $results) ==="
cat "$summary"
