# shellcheck shell=bash
# Sourced by the trade server's load scripts: one korvex_trade_server on
# loopback (a free port) at a time, its resident memory, and its stop.
# Every wait is bounded; a trap in the caller calls server_stop.
# shellcheck disable=SC2034  # the results below are read by those scripts

server_pid=""
server_address=""
server_log=""
server_seconds=""
stop_seconds=""

# write_load_world FOLDER: the world the load scripts trade in, 1 ms dealing
# and ten accounts of 10^9 USD, as FOLDER/world.json.
write_load_world() {
  local accounts
  accounts=$(for login in $(seq 10001 10010); do printf '"%s": {"balance": 1000000000}\n' "$login"; done | paste -sd,)
  echo "{\"execution_delay_ms\": 1, \"accounts\": {$accounts}}" >"$1/world.json"
}

# Seconds from an earlier $EPOCHREALTIME to now.
seconds_since() {
  awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.2f", to - from }'
}

# server_start BIN FOLDER LOG: starts BIN/korvex_trade_server on FOLDER and
# waits (at most 600 s) for its "listening on" line; sets server_pid,
# server_address and server_seconds (from the start to that line).
server_start() {
  server_log="$3"
  local started=$EPOCHREALTIME
  "$1/korvex_trade_server" --listen 127.0.0.1:0 --data "$2" >"$server_log" 2>&1 &
  server_pid=$!
  local deadline=$((SECONDS + 600))
  until grep -qs "listening on" "$server_log"; do
    if ! kill -0 "$server_pid" 2>/dev/null || ((SECONDS > deadline)); then
      echo "korvex_trade_server did not start:" >&2
      cat "$server_log" >&2
      return 1
    fi
    sleep 0.005
  done
  server_seconds=$(seconds_since "$started")
  server_address=$(sed -n 's/.*listening on \([^ ]*\) .*/\1/p' "$server_log")
}

# Resident memory of the running server, in MiB.
server_rss_mib() {
  awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"
}

# SIGTERM, SIGKILL after 120 s; sets stop_seconds.
server_stop() {
  [[ -n "$server_pid" ]] || return 0
  local started=$EPOCHREALTIME
  kill -TERM "$server_pid" 2>/dev/null || true
  local deadline=$((SECONDS + 120))
  while kill -0 "$server_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.01; done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  stop_seconds=$(seconds_since "$started")
  server_pid=""
}
