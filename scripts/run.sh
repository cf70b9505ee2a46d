#!/usr/bin/env bash
# Builds Korvex (Release, into build/) and runs it in the foreground with a
# demo configuration against the trade-server simulator. Any KORVEX_*
# variable already set in the environment wins over the demo value.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF
cmake --build "$build" -j "${KORVEX_BUILD_JOBS:-$(nproc)}"

export KORVEX_HTTP_ADDR="${KORVEX_HTTP_ADDR-127.0.0.1}"
export KORVEX_HTTP_PORT="${KORVEX_HTTP_PORT-8080}"
export KORVEX_MT5_ADDR="${KORVEX_MT5_ADDR-127.0.0.1:443}"
export KORVEX_MT5_LOGIN="${KORVEX_MT5_LOGIN-1000}"
export KORVEX_MT5_PASSWORD="${KORVEX_MT5_PASSWORD-manager}"
export KORVEX_MT5_DATA_FOLDER="${KORVEX_MT5_DATA_FOLDER-$root/data}"
export KORVEX_TOKEN_ISSUER="${KORVEX_TOKEN_ISSUER-korvex-demo}"
export KORVEX_TOKEN_KEY="${KORVEX_TOKEN_KEY-korvex-demo-key-not-for-production}"
mkdir -p "$KORVEX_MT5_DATA_FOLDER"

# A token for the simulator's first trading account, when the tool is built.
demo_account="${KORVEX_DEMO_ACCOUNT:-10001}"
token='<token>'
if [[ -x "$build/bin/mint_token" ]]; then
  token="$("$build/bin/mint_token" "$demo_account")" || token='<token>'
fi
scheme=http
if [[ -n "${KORVEX_HTTP_CRT_FILENAME:-}" && -n "${KORVEX_HTTP_KEY_FILENAME:-}" ]]; then
  scheme=https
fi
host="$KORVEX_HTTP_ADDR"
[[ "$host" == 0.0.0.0 ]] && host=127.0.0.1

echo
echo "Korvex starts on $scheme://$host:$KORVEX_HTTP_PORT/v1 (Ctrl+C stops it). Try:"
echo "  curl -k -H 'Authorization: Bearer $token' $scheme://$host:$KORVEX_HTTP_PORT/v1/ping"
echo
exec "$build/bin/korvex"
