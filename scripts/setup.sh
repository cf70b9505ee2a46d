#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Korvex
# needs. Installs only what is missing, so running it again costs a few
# dpkg look-ups. Works as root or through sudo, without questions.
set -euo pipefail

packages=(
  g++ cmake make
  libboost1.81-dev libboost-url1.81-dev
  libcpp-jwt-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev
  libssl-dev openssl
  zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  wrk curl
  ccache
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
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
