#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Korvex
# needs, then the npm packages that the lock files pin: the OpenAPI linter,
# the typed client's generator, fetch library and TypeScript compiler, and
# the AsyncAPI parser with the JSON Schema validator that check the
# WebSocket document (package-lock.json at the root) and the demo page's chart library and
# browser-test driver (demo/package-lock.json). Installs only what is
# missing, so running it again costs a few dpkg look-ups. Works as root or
# through sudo, without questions.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  g++ cmake make
  libboost1.81-dev libboost-url1.81-dev
  libcpp-jwt-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev
  libssl-dev openssl
  zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-cpp-dev
  wrk curl
  ccache nginx
  chromium
  clang-14 libclang-rt-14-dev clang-format-14
  python3-jwt
  libsqlite3-dev sqlite3
  redis-server libhiredis-dev
)
# Node.js may come from elsewhere than Debian (with its own npm, which
# Debian's npm package would clash with): ask only for what is not there.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

install_debian_packages() {
  if ((${#missing[@]} == 0)); then
    echo "setup: all ${#packages[@]} Debian packages present"
    return
  fi
  local as_root=()
  if [[ $(id -u) -eq 0 ]]; then
    as_root=()
  elif command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "setup: missing ${missing[*]}; run this as root or install sudo" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# install_npm_packages <folder>: the folder's packages exactly as its lock
# file pins them, only when they are missing or the lock file changed since.
install_npm_packages() {
  local folder="$1"
  local installed="$folder/node_modules/.package-lock.json"
  if [[ -f "$installed" && ! "$folder/package-lock.json" -nt "$installed" ]]; then
    echo "setup: npm packages of ${folder#"$root"/} present"
    return
  fi
  echo "setup: installing the npm packages of ${folder#"$root"/}"
  # The browser test drives Debian's Chromium: nothing may fetch a browser.
  (cd "$folder" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
}

install_debian_packages
install_npm_packages "$root"
install_npm_packages "$root/demo"
