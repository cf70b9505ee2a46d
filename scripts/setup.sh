#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Korvex
# needs, then the npm packages pinned in package-lock.json (the OpenAPI
# linter) into node_modules/. Installs only what is missing, so running it
# again costs a few dpkg look-ups and one npm check. Works as root or through
# sudo, without questions.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  g++ cmake make
  libboost1.81-dev libboost-url1.81-dev
  libcpp-jwt-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  wrk curl
  ccache
  libyaml-cpp-dev
  nodejs
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

install_debian_packages() {
  if ((${#missing[@]} == 0)); then
    echo "setup: all ${#packages[@]} packages present"
    return
  fi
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

# The npm packages exactly as the lock file pins them; `npm ls` fails when
# one is missing or differs from package.json.
install_npm_packages() {
  cd "$root"
  if npm ls --depth=0 >/dev/null 2>&1; then
    echo "setup: npm packages present"
    return
  fi
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund
}

install_debian_packages
install_npm_packages
