#!/usr/bin/env bash
# The size of korvex_trade_server's write-ahead log (trade.db-wal) under a
# constant load and after it: a trade server on a fresh data folder (1 ms
# dealing, ten accounts of 10^9 USD), sim_order_load's market orders through
# the library in remote mode for SECONDS (books growing, as by default), the
# log's size sampled every 0.5 s; then, with the server idle, its size, and
# again after a few more orders. Loopback only; bounded: at most 600 s of
# sending.
#
#   bench/load/wal_size.sh BIN [SECONDS] [CLIENTS]
#
# BIN holds korvex_trade_server, sim_order_load and the library. Defaults:
# 20 s, 32 clients.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/load/trade_server_process.sh
source "$here/trade_server_process.sh"
bin="$(cd "$1" && pwd)"
seconds="${2:-20}"
clients="${3:-32}"

folder="$(mktemp -d /tmp/korvex-wal-size.XXXXXX)"
trap 'server_stop; rm -rf "$folder"' EXIT
mkdir "$folder/data"
write_load_world "$folder/data"
wal="$folder/data/trade.db-wal"
wal_kib() { if [[ -f "$wal" ]]; then echo $(($(stat -c %s "$wal") / 1024)); else echo 0; fi; }

server_start "$bin" "$folder/data" "$folder/server.log"
"$bin/sim_order_load" --server "$server_address" --clients "$clients" --accounts 8 --seconds "$seconds" \
  --folder "$folder/client" >"$folder/load.log" &
load_pid=$!
samples=()
while kill -0 "$load_pid" 2>/dev/null; do
  samples+=("$(wal_kib)")
  sleep 0.5
done
wait "$load_pid"
sleep 2
idle=$(wal_kib)
"$bin/sim_order_load" --server "$server_address" --clients 1 --accounts 1 --orders 10 --seconds 10 \
  --folder "$folder/client-after" >/dev/null
sleep 1
after=$(wal_kib)

sorted=$(printf '%s\n' "${samples[@]}" | sort -n)
count=${#samples[@]}
echo "trade server $bin: $seconds s of sim_order_load, $clients clients"
grep -E "answered|orders/s" "$folder/load.log" | sed 's/^/  /'
echo "  trade.db-wal during the load ($count samples, KiB): median $(echo "$sorted" | sed -n "$((count / 2 + 1))p"), max $(echo "$sorted" | tail -1)"
echo "  idle 2 s after it: ${idle} KiB; after 10 more orders: ${after} KiB"
