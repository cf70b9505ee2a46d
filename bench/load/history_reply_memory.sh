#!/usr/bin/env bash
# The trade server's peak memory for one history read of a whole long
# history ("total" 0): on a copy of FOLDER (the earlier format, as
# old_format_history.py writes it), imported by a first start, the server
# is started again (a start after the import reads no history) and asked
# once by history_read.py; VmHWM before and after the read, and the reply.
# Loopback only; bounded by the starts (600 s each) and the read (600 s).
#
#   bench/load/history_reply_memory.sh SERVER_BIN FOLDER [LOGIN] [deals|orders]
#
# For 200 000 deals of one login:
#   bench/load/old_format_history.py /tmp/history-one 400000 1
#   bench/load/history_reply_memory.sh BIN /tmp/history-one 10001 deals
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/load/trade_server_process.sh
source "$here/trade_server_process.sh"
server_bin="$(cd "$1" && pwd)"
source_folder="$2"
login="${3:-10001}"
what="${4:-deals}"

folder="$(mktemp -d /tmp/korvex-history-memory.XXXXXX)"
trap 'server_stop; rm -rf "$folder"' EXIT
cp -r "$source_folder" "$folder/data"

peak_mib() {
  awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"
}

server_start "$server_bin" "$folder/data" "$folder/import.log"
server_stop
server_start "$server_bin" "$folder/data" "$folder/server.log"
sleep 1
before_rss=$(server_rss_mib)
before_peak=$(peak_mib)
read_line=$("$here/history_read.py" "$server_address" "$login" "$what")
after_peak=$(peak_mib)
after_rss=$(server_rss_mib)

echo "trade server $server_bin"
echo "  $read_line"
echo "  RSS ${before_rss} MiB before (peak ${before_peak} MiB), peak ${after_peak} MiB after the read:" \
  "$(awk -v a="$before_peak" -v b="$after_peak" 'BEGIN { printf "%.1f", b - a }') MiB above the peak before;" \
  "RSS ${after_rss} MiB after"
