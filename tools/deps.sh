#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvane need, when any is missing.
# As root it runs apt-get itself; anybody else is told the one command to run first.
set -euo pipefail

# --build: what building the programs needs; default: also the test and benchmark libraries;
# --with-peers: also the FidoNet programs that the interop tests check our files against;
# --fuzz: clang and its libFuzzer runtime for the fuzz targets.
packages=(cmake g++ make)
case "${1:-}" in
  --build) ;;
  --with-peers) packages+=(libgtest-dev libbenchmark-dev python3 crashmail binkd) ;;
  --fuzz) packages=(cmake make clang libclang-rt-dev) ;;
  *) packages+=(libgtest-dev libbenchmark-dev python3) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run first: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# The peers come as daemons: keep their services from starting while they are installed.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && made_policy=1
fi
trap '[ "$made_policy" = 1 ] && rm -f "$policy"' EXIT
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
