#!/usr/bin/env bash
# The Debian package on this machine: built from the test build, installed with dpkg -i, the
# example system answering "korvane /#2:5020/1", and removed with dpkg -r leaving no program.
# Needs root and dpkg: elsewhere it skips (exit 77), under CI=true it fails instead.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2

skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL (CI): $*" >&2; exit 1; fi
  echo "SKIP: $*"; exit 77
}
command -v dpkg >/dev/null && command -v dpkg-deb >/dev/null || skip "dpkg is not installed"
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
# One package test at a time on this machine, whichever build folder it runs from.
exec 9>"${TMPDIR:-/tmp}/korvane-package-test.lock"
flock 9
if dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q 'ok installed'; then
  skip "a korvane package is installed already; not touching it"
fi

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 1 ] && dpkg -P korvane >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(bash "$src/tools/package.sh" --from "$build" "$work/out")
[ "$(basename "$deb")" = "korvane_$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt").deb" ] \
  || fail "package name $deb"

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
installed=1
for f in /usr/bin/korvane /usr/bin/taviskw /usr/share/man/man1/korvane.1.gz \
         /usr/share/man/man1/taviskw.1.gz /usr/share/man/man5/korvane.cfg.5.gz \
         /usr/share/doc/korvane/examples/KORVANE.CFG /usr/share/doc/korvane/examples/route.rte \
         /usr/share/doc/korvane/examples/nodelist/Tavisk.cfg \
         /lib/systemd/system/korvane.service /lib/systemd/system/korvane.timer \
         /etc/logrotate.d/korvane; do
  [ -f "$f" ] || fail "$f not installed"
done
grep -qx 'Type=oneshot' /lib/systemd/system/korvane.service || fail "service is not oneshot"
grep -qx 'Environment=KORVANE=/var/lib/korvane/' /lib/systemd/system/korvane.service \
  || fail "service has no KORVANE"
[ "$(/usr/bin/korvane --version)" = "korvane 0.50" ] || fail "korvane --version"
[ "$(/usr/bin/taviskw --version)" = "taviskw 0.36" ] || fail "taviskw --version"

# The example system, as a sysop would start from it.
home=$work/home
cp -r /usr/share/doc/korvane/examples "$home"
export TZ=UTC0 KORVANE=$home/ KORVANE_LOCKDIR=$work/lock
mkdir -p "$KORVANE_LOCKDIR"
(cd "$home/nodelist" && /usr/bin/taviskw) >"$work/taviskw.out" 2>&1 \
  || { cat "$work/taviskw.out"; fail "taviskw on the example nodelist"; }
set +e
/usr/bin/korvane '/#2:5020/1' >"$work/query.out" 2>&1
code=$?
set -e
cat "$work/query.out"
[ "$code" -eq 0 ] || fail "korvane /#2:5020/1 ended with $code"
grep -q '2:5020/1 :  Region' "$work/query.out" || fail "no nodelist answer"
grep -q 'Demo Hub, Demo City' "$work/query.out" || fail "the hub's system line is missing"
grep -q '^Done\.' "$work/query.out" || fail "no Done."
[ ! -e "$home/outbound" ] || fail "the query wrote an outbound"

dpkg -r korvane >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
for f in /usr/bin/korvane /usr/bin/taviskw /usr/share/man/man5/korvane.cfg.5.gz \
         /lib/systemd/system/korvane.service; do
  [ ! -e "$f" ] || fail "$f left after dpkg -r"
done
dpkg -P korvane >/dev/null 2>&1
installed=0
[ ! -e /etc/logrotate.d/korvane ] || fail "logrotate file left after purge"
echo "PASS"
