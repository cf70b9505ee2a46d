#!/usr/bin/env bash
# Starts the scaled-out arrangement on this machine, on loopback: one trade
# server (korvex_trade_server), two Korvex gateways connected to it as
# managers (the simulator library in remote mode) that share their
# idempotency keys in one redis-server, and nginx in front of them balancing
# HTTP and WebSocket. Everything lives in a temporary folder and stops on
# Ctrl+C. docs/deployment.md describes the real deployment.
#
# With --sentinel, Redis is a master and one replica watched by three
# sentinels (ports KORVEX_CLUSTER_REDIS_PORT+1 and 26390..26392, judging the
# master down after one second), and the gateways find the master through
# them: kill the master to see them follow the promoted replica.
#
# Settings (environment): KORVEX_CLUSTER_PORT (nginx, 8080),
# KORVEX_CLUSTER_TRADE_PORT (7000), KORVEX_CLUSTER_GATEWAY_PORTS ("8081 8082"),
# KORVEX_CLUSTER_REDIS_PORT (6390), KORVEX_BUILD_DIR (build; built in Release
# when its programs are missing).
# The gateways' per-address limit is off (KORVEX_RATE_ADDRESS_PER_SEC=0):
# every request reaches them from nginx's one address; the per-login limits
# stay on.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVEX_BUILD_DIR:-$root/build}"
front_port="${KORVEX_CLUSTER_PORT:-8080}"
trade_port="${KORVEX_CLUSTER_TRADE_PORT:-7000}"
read -r -a gateway_ports <<< "${KORVEX_CLUSTER_GATEWAY_PORTS:-8081 8082}"
redis_port="${KORVEX_CLUSTER_REDIS_PORT:-6390}"
sentinel_ports=(26390 26391 26392)
with_sentinels=false
case "${1:-}" in
  --sentinel) with_sentinels=true ;;
  "") ;;
  *) echo "usage: $0 [--sentinel]" >&2; exit 2 ;;
esac
issuer=korvex-demo
key=korvex-demo-key-not-for-production

if [[ ! -x "$build/bin/korvex" || ! -x "$build/bin/korvex_trade_server" ]]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF
  cmake --build "$build" -j "${KORVEX_BUILD_JOBS:-$(nproc)}" --target korvex korvex_trade_server MT5APIManager64 mint_token
fi
nginx_program="$(command -v nginx || echo /usr/sbin/nginx)"
[[ -x "$nginx_program" ]] || { echo "nginx is missing: run scripts/setup.sh" >&2; exit 1; }
command -v redis-server >/dev/null || { echo "redis-server is missing: run scripts/setup.sh" >&2; exit 1; }

work="$(mktemp -d -t korvex-cluster.XXXXXX)"
pids=()
stop_all() {
  trap - INT TERM EXIT
  # Front first, the trade server last, so no gateway loses it while serving.
  for (( i=${#pids[@]}-1; i>=0; i-- )); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  echo "Stopped; logs and data were in $work"
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT TERM

wait_for_port() {
  local port="$1" what="$2"
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "$what did not start on port $port; see $work" >&2
  exit 1
}

# Redis as docs/deployment.md asks: the append-only file synced every second.
mkdir -p "$work/redis"
redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$work/redis" --save '' \
  --appendonly yes --appendfsync everysec --maxmemory-policy noeviction \
  > "$work/redis.log" 2>&1 &
pids+=("$!")
wait_for_port "$redis_port" "redis-server"

redis_settings=(KORVEX_REDIS_URL="redis://127.0.0.1:$redis_port")
if $with_sentinels; then
  replica_port=$((redis_port + 1))
  mkdir -p "$work/replica"
  redis-server --port "$replica_port" --bind 127.0.0.1 --dir "$work/replica" --save '' \
    --appendonly yes --appendfsync everysec --maxmemory-policy noeviction \
    --replicaof 127.0.0.1 "$redis_port" > "$work/replica.log" 2>&1 &
  pids+=("$!")
  wait_for_port "$replica_port" "the replica"
  sentinels=""
  for port in "${sentinel_ports[@]}"; do
    printf 'port %s\nbind 127.0.0.1\ndir %s\nsentinel monitor korvex 127.0.0.1 %s 2\n%s\n%s\n' \
      "$port" "$work" "$redis_port" "sentinel down-after-milliseconds korvex 1000" \
      "sentinel failover-timeout korvex 4000" > "$work/sentinel-$port.conf"
    redis-server "$work/sentinel-$port.conf" --sentinel > "$work/sentinel-$port.log" 2>&1 &
    pids+=("$!")
    wait_for_port "$port" "a sentinel"
    sentinels+="${sentinels:+,}127.0.0.1:$port"
  done
  redis_settings=(KORVEX_REDIS_SENTINELS="$sentinels" KORVEX_REDIS_SENTINEL_MASTER=korvex)
fi

mkdir -p "$work/trade-data"
"$build/bin/korvex_trade_server" --listen "127.0.0.1:$trade_port" --data "$work/trade-data" \
  > "$work/trade-server.log" 2>&1 &
trade_pid="$!"
pids+=("$trade_pid")
# What starts from here serves; what came before may come and go.
serving_from=${#pids[@]}
wait_for_port "$trade_port" "the trade server"

upstreams=""
for port in "${gateway_ports[@]}"; do
  data="$work/gateway-$port"
  mkdir -p "$data"
  echo '{}' > "$data/remote.json"  # the library's switch to remote mode
  KORVEX_HTTP_ADDR=127.0.0.1 KORVEX_HTTP_PORT="$port" KORVEX_HTTP_NUM_THREADS=2 \
    KORVEX_MT5_ADDR="127.0.0.1:$trade_port" KORVEX_MT5_LOGIN=1000 KORVEX_MT5_PASSWORD=manager \
    KORVEX_MT5_DATA_FOLDER="$data" KORVEX_TOKEN_ISSUER="$issuer" KORVEX_TOKEN_KEY="$key" \
    KORVEX_RATE_ADDRESS_PER_SEC=0 env "${redis_settings[@]}" \
    "$build/bin/korvex" > "$data/korvex.log" 2>&1 &
  pids+=("$!")
  upstreams+="    server 127.0.0.1:$port;"$'\n'
done
for port in "${gateway_ports[@]}"; do wait_for_port "$port" "the gateway"; done

# What both locations pass on: HTTP/1.1 with the upgrade headers, the
# client's address, and time-outs long enough for streaming.
proxy_settings="      proxy_http_version 1.1;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection \$connection_upgrade;
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      proxy_read_timeout 1h;
      proxy_send_timeout 1h;
"
mkdir -p "$work/nginx/logs" "$work/nginx/temp"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  map \$http_upgrade \$connection_upgrade { default upgrade; '' ''; }
  # nginx would send a failed DELETE to the next gateway even after it
  # reached one (it counts DELETE as idempotent): DELETE never goes on.
  map \$request_method \$korvex_no_second_gateway { DELETE 1; default 0; }
  # REST: one token's requests always reach the same gateway, which counts
  # the login's rate limits; a retry with an Idempotency-Key may reach any.
  upstream korvex {
$upstreams    hash \$http_authorization consistent;
    keepalive 64;
  }
  # WebSocket upgrades carry no token header: spread them evenly.
  upstream korvex_ws {
$upstreams    keepalive 64;
  }
  server {
    listen 127.0.0.1:$front_port;
    location = /v1/ws {
      proxy_pass http://korvex_ws;
$proxy_settings    }
    location / {
      error_page 418 = @delete;
      if (\$korvex_no_second_gateway) { return 418; }
      proxy_pass http://korvex;
$proxy_settings      proxy_next_upstream error timeout;
    }
    location @delete {
      proxy_pass http://korvex;
$proxy_settings      proxy_next_upstream off;
    }
  }
}
CONF
"$nginx_program" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=("$!")
wait_for_port "$front_port" "nginx"

token='<token>'
[[ -x "$build/bin/mint_token" ]] && token="$(KORVEX_TOKEN_ISSUER="$issuer" KORVEX_TOKEN_KEY="$key" \
  "$build/bin/mint_token" 10001 2>/dev/null)" || true
echo
echo "Trade server 127.0.0.1:$trade_port, gateways on ports ${gateway_ports[*]} sharing redis-server on"
echo "127.0.0.1:$redis_port, nginx on 127.0.0.1:$front_port."
echo "Logs and data: $work. Ctrl+C stops everything. Try:"
echo "  curl -H 'Authorization: Bearer $token' http://127.0.0.1:$front_port/v1/ping"
echo "  curl -H 'Authorization: Bearer $token' http://127.0.0.1:$front_port/v1/positions"
echo "  echo '{\"token\":\"$token\",\"symbols\":[\"EURUSD\"]}' | websocat -n ws://127.0.0.1:$front_port/v1/ws"
echo "The trade server may be stopped (kill $trade_pid) and started again by hand:"
echo "  $build/bin/korvex_trade_server --listen 127.0.0.1:$trade_port --data $work/trade-data"
echo "meanwhile the gateways answer \"No connection\", then reconnect by themselves."
if $with_sentinels; then
  echo "Redis is the master on $redis_port, its replica on $replica_port, sentinels on ${sentinel_ports[*]}:"
  echo "kill -9 ${pids[0]} (the master) and the gateways follow the promoted replica within seconds."
fi
echo
# The gateways and nginx are what serves; Redis and the trade server may
# come and go.
wait -n "${pids[@]:serving_from}" || true
echo "A gateway or nginx ended; stopping the rest." >&2
