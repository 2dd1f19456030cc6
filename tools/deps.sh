#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvane need, when any is missing.
# As root it runs apt-get itself; anybody else is told the one command to run first.
set -euo pipefail

# --build: what building the programs needs; default: also the test and benchmark libraries;
# --with-peers: also the FidoNet programs that the interop tests check our files against, chromium
# (headless) that renders the report page for its test, and
# iproute2 for the loopback of the network namespace jamnntpd runs in. jamnntpd comes as its
# i386 build: the amd64 build of Debian 12 miscounts the messages of a JAM base.
# --fuzz: clang and its libFuzzer runtime for the fuzz targets.
# --package: what dpkg-buildpackage needs for debian/ (debhelper brings dpkg-dev), lintian,
# logrotate for a dry run of the package's logrotate file, and systemd for systemd-analyze and
# the sysusers and tmpfiles tools the package's scripts call (a container may lack it).
# The tests build, lint and install the package too, so --with-peers brings those as well.
packages=(cmake g++ make)
package=(debhelper lintian logrotate systemd)
case "${1:-}" in
  --build) ;;
  --package) packages+=("${package[@]}") ;;
  --with-peers) packages+=(libgtest-dev libbenchmark-dev python3 crashmail binkd iproute2 jamnntpd:i386 chromium "${package[@]}") ;;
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
  arch=
  case " ${missing[*]}" in *:i386*) arch="sudo dpkg --add-architecture i386 && " ;; esac
  echo "Run first: ${arch}sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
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
for p in "${missing[@]}"; do
  # A package of a foreign architecture needs that architecture known to dpkg first.
  case "$p" in
    *:i386) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
  esac
done
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The peers are test programs here, never services of this machine.
if [ "$(ps -p 1 -o comm= 2>/dev/null)" = systemd ]; then
  for s in binkd jamnntpd; do systemctl disable --now "$s" >/dev/null 2>&1 || true; done
fi
