#!/usr/bin/env bash
# How many pages a commit of the simulator's store writes: the trade round
# trip of korvex_trade_load (sequential market orders on one connection, the
# service and its in-process simulator started by it) run under strace, and
# the 4 KiB pages written to the write-ahead log (trade.db-wal) counted
# between two of its fdatasyncs. strace slows the run; the counts do not
# depend on it. Loopback only; bounded by the load program's own limits.
#
#   bench/load/commit_pages.sh BIN [ORDERS]
#
# BIN holds korvex and korvex_trade_load. Default: 300 orders.
set -euo pipefail

bin="$(cd "$1" && pwd)"
orders="${2:-300}"
trace="$(mktemp /tmp/korvex-commit-pages.XXXXXX)"
trap 'rm -f "$trace"' EXIT

strace -f -qq -y -s 0 -e trace=pwrite64,fdatasync -e signal=none -o "$trace" \
  "$bin/korvex_trade_load" sequential --orders "$orders" --delay 1 >/dev/null
# A commit's pages are the log's page-sized writes since its last sync; the
# frame headers and the log's own header are the smaller writes. A sync with
# no page before it is that of the header, when the log starts again.
awk '/trade\.db-wal>/ {
       if ($0 ~ /pwrite64\(/ && $0 ~ /, 4096, [0-9]+(\)| <unfinished)/) pages++
       else if ($0 ~ /fdatasync\(/ && pages == 0) headers++
       else if ($0 ~ /fdatasync\(/) {
         count[pages]++; commits++; total += pages
         if (pages > most) most = pages
         pages = 0
       }
     }
     END {
       if (commits == 0) { print "no commit seen"; exit 1 }
       printf "commits %d, pages per commit: mean %.2f; how many commits wrote each count:", commits, total / commits
       for (n = 0; n <= most; n++) if (count[n]) printf " %d:%d", n, count[n]
       printf "; syncs of the header alone: %d\n", headers
     }' "$trace"
