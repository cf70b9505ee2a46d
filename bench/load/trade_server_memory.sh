#!/usr/bin/env bash
# Resident memory of korvex_trade_server (on a fresh data folder, 1 ms
# dealing, ten accounts of 10^9 USD) when it starts, every 10 s of
# open-and-close round trips driven by sim_order_load through the library in
# remote mode and after them, and after a restart on the same folder, 2 s
# after it listens, before any request. Loopback only; bounded: at most
# 600 s of sending.
#
#   bench/load/trade_server_memory.sh SERVER_BIN [ROUND_TRIPS] [CLIENTS] [LOAD_BIN]
#
# SERVER_BIN holds korvex_trade_server; LOAD_BIN (SERVER_BIN when left out)
# sim_order_load and the library. Defaults: 40000 round trips, 6 clients
# (one account each, at most one position open each).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/load/trade_server_process.sh
source "$here/trade_server_process.sh"
server_bin="$(cd "$1" && pwd)"
round_trips="${2:-40000}"
clients="${3:-6}"
load_bin="$(cd "${4:-$1}" && pwd)"

folder="$(mktemp -d /tmp/korvex-trade-memory.XXXXXX)"
trap 'server_stop; rm -rf "$folder"' EXIT
mkdir "$folder/data"
write_load_world "$folder/data"

server_start "$server_bin" "$folder/data" "$folder/server-1.log"
sleep 2
start_rss=$(server_rss_mib)
"$load_bin/sim_order_load" --server "$server_address" --clients "$clients" --accounts "$clients" --close-share 1 \
  --orders $((2 * round_trips)) --seconds 600 --folder "$folder/client" &
load_pid=$!
during=""
loading=$SECONDS
next=10
while kill -0 "$load_pid" 2>/dev/null; do
  sleep 0.5
  if ((SECONDS - loading >= next)); then
    during+=" ${next} s $(server_rss_mib),"
    next=$((next + 10))
  fi
done
wait "$load_pid"
loaded_rss=$(server_rss_mib)
server_stop
first_stop=$stop_seconds

server_start "$server_bin" "$folder/data" "$folder/server-2.log"
restart_seconds=$server_seconds
sleep 2
restart_rss=$(server_rss_mib)
server_stop

echo "trade server $server_bin: $round_trips round trips, $clients clients"
echo "  RSS at start ${start_rss} MiB, after the round trips ${loaded_rss} MiB"
if [[ -n "$during" ]]; then echo "  RSS during them (MiB):${during%,}"; fi
echo "  stop ${first_stop} s; restart: listening after ${restart_seconds} s, RSS ${restart_rss} MiB"
echo "  data folder $(du -sh "$folder/data" | cut -f1)"
