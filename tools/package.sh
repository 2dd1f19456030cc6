#!/usr/bin/env bash
# Builds the Debian package korvane_<version>.deb: the programs, manual pages and examples as
# "cmake --install" places them under /usr, the systemd service and timer, the logrotate file.
#   bash tools/package.sh [--from BUILD_DIR] [OUT_DIR]
# Without --from it makes a Release build of its own in build-package/; with it, the given build
# folder is packaged as it is. The package lands in OUT_DIR (default out/). Needs only cmake, a
# compiler and dpkg-deb.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
from=
if [ "${1:-}" = --from ]; then from=$(cd "$2" && pwd); shift 2; fi
out=${1:-$src/out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "$from" ]; then
  from=$src/build-package
  cmake -S . -B "$from" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
  cmake --build "$from" -j"$(nproc)" >/dev/null
fi

version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"

DESTDIR=$stage cmake --install "$from" --prefix /usr --strip >/dev/null
install -D -m 644 packaging/korvane.service "$stage/lib/systemd/system/korvane.service"
install -D -m 644 packaging/korvane.timer "$stage/lib/systemd/system/korvane.timer"
install -D -m 644 packaging/korvane.logrotate "$stage/etc/logrotate.d/korvane"
# Debian keeps manual pages compressed.
find "$stage/usr/share/man" -type f -exec gzip -9n {} +

mkdir -p "$stage/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: korvane
Version: $version
Architecture: $arch
Maintainer: Korvane project <korvane@localhost>
Installed-Size: $size
Depends: libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1
Suggests: binkd
Section: net
Priority: optional
Description: FidoNet netmail tracker and nodelist compiler
 korvane routes the netmail of *.MSG directories and JAM bases into type-2
 packets of a BinkleyTerm-style outbound, as binkd reads it; taviskw compiles
 St. Louis nodelists into the index the tracker looks nodes up in.
 .
 A systemd service and timer run the tracker from /var/lib/korvane/ once
 KORVANE.CFG is there (see /usr/share/doc/korvane/examples).
CONTROL
echo /etc/logrotate.d/korvane >"$stage/DEBIAN/conffiles"
# The units are only made known: the sysop enables the timer once the configuration is in place.
for script in postinst postrm; do
  cat >"$stage/DEBIAN/$script" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
  systemctl daemon-reload >/dev/null 2>&1 || true
fi
exit 0
SCRIPT
  chmod 755 "$stage/DEBIAN/$script"
done

deb=$out/korvane_$version.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
