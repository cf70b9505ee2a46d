#!/usr/bin/env bash
# Resident memory of korvex_trade_server (on a fresh data folder, the
# default world) while failed_login_flood's connections each say hello with
# a wrong password and send a call of 16 MiB as their answers are held
# back: at the start, the highest of samples every 0.1 s during the flood,
# and 2 s after it. Loopback only; bounded by the flood (at most 600 s).
#
#   bench/load/failed_login_memory.sh SERVER_BIN [CONNECTIONS] [SECONDS] [LOAD_BIN]
#
# SERVER_BIN holds korvex_trade_server; LOAD_BIN (SERVER_BIN when left out)
# failed_login_flood. Defaults: 60 connections, 10 s.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/load/trade_server_process.sh
source "$here/trade_server_process.sh"
server_bin="$(cd "$1" && pwd)"
connections="${2:-60}"
seconds="${3:-10}"
load_bin="$(cd "${4:-$1}" && pwd)"

folder="$(mktemp -d /tmp/korvex-failed-logins.XXXXXX)"
trap 'server_stop; rm -rf "$folder"' EXIT
mkdir "$folder/data"

server_start "$server_bin" "$folder/data" "$folder/server.log"
sleep 1
start_rss=$(server_rss_mib)
"$load_bin/failed_login_flood" --server "$server_address" --connections "$connections" --seconds "$seconds" \
  >"$folder/flood.txt" &
flood_pid=$!
peak_rss=$start_rss
while kill -0 "$flood_pid" 2>/dev/null; do
  peak_rss=$(awk -v a="$peak_rss" -v b="$(server_rss_mib)" 'BEGIN { print (b > a ? b : a) }')
  sleep 0.1
done
wait "$flood_pid"
sleep 2
after_rss=$(server_rss_mib)

echo "trade server $server_bin"
echo "  $(cat "$folder/flood.txt")"
echo "  RSS at start ${start_rss} MiB, at most ${peak_rss} MiB during the flood, ${after_rss} MiB 2 s after"
