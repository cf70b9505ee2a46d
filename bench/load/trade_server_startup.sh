#!/usr/bin/env bash
# Start-up of korvex_trade_server on a copy of a data folder: for each of
# STARTS starts in a row on that copy, the seconds from the start to its
# "listening on" line, its resident memory 2 s later (no requests) and the
# seconds its stop (SIGTERM) takes. Loopback only; every wait bounded.
#
#   bench/load/trade_server_startup.sh SERVER_BIN FOLDER [STARTS]   (default 2)
#
# A folder with a long history: bench/load/old_format_history.py.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/load/trade_server_process.sh
source "$here/trade_server_process.sh"
server_bin="$(cd "$1" && pwd)"
starts="${3:-2}"

work="$(mktemp -d /tmp/korvex-trade-startup.XXXXXX)"
trap 'server_stop; rm -rf "$work"' EXIT
cp -r "$2" "$work/data"

echo "trade server $server_bin on a copy of $2 ($(du -sh "$work/data" | cut -f1))"
for start in $(seq 1 "$starts"); do
  server_start "$server_bin" "$work/data" "$work/server-$start.log"
  listening=$server_seconds
  sleep 2
  rss=$(server_rss_mib)
  server_stop
  echo "  start $start: listening after ${listening} s, RSS ${rss} MiB; stop ${stop_seconds} s"
done
echo "  data folder afterwards: $(cd "$work/data" && du -sh -- * | tr '\t' ' ' | paste -sd, | sed 's/,/, /g')"
