#!/usr/bin/env bash
# The Debian package on this machine, from install to purge: dpkg -i makes user ftn (when
# missing), the home and the log folder, and enables the timer; the example system set up as the
# guide says is run once by the service's own ExecStart, user and sandbox and packs its netmail
# into binkd's outbound; dpkg -r stops and disables; dpkg --purge removes the logs, the state
# files and the enable link, and leaves the sysop's files and the mail in the spool. What is
# left is listed. Needs root (elsewhere it skips, exit 77; a missing tool fails it under CI=true).
#   package_test.sh SOURCE_DIR PACKAGE_DIR      (PACKAGE_DIR: where package_build_test.sh built)
set -euo pipefail
src=$1
debs=$2

. "$(dirname "$0")/script_support.sh"
command -v dpkg >/dev/null || skip "dpkg is not installed"
take_machine "installing a package" /var/lib/korvane /var/log/korvane
deb=$(ls "$debs"/korvane_*_"$(dpkg --print-architecture)".deb 2>/dev/null) || fail "no package in $debs"

work=$(mktemp -d)
spool=/var/spool/ftn
made_spool=0
[ -d "$spool" ] || made_spool=1
installed=0
ours=()
cleanup() {
  set +e
  [ "$installed" = 1 ] && dpkg --purge korvane >/dev/null 2>&1 || true
  # The mail this test packed into the spool, and the folders it made there.
  for f in "${ours[@]+"${ours[@]}"}"; do rm -f "$f"; done
  [ "$made_spool" = 1 ] && rm -rf "$spool"
  rm -rf /var/lib/korvane /var/log/korvane "$work"
}
trap cleanup EXIT
find "$spool" -mindepth 1 2>/dev/null | sort >"$work/spool.before" || true

echo "== dpkg -i"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
installed=1
getent passwd ftn >/dev/null || fail "no user ftn"
[ "$(stat -c %U:%G /var/lib/korvane)" = ftn:ftn ] || fail "/var/lib/korvane is not ftn's"
[ "$(stat -c %U /var/log/korvane)" = ftn ] || fail "/var/log/korvane is not ftn's"
link=/etc/systemd/system/timers.target.wants/korvane.timer
[ -L "$link" ] || fail "the timer is not enabled ($link)"
for f in /usr/bin/korvane /usr/bin/taviskw /usr/bin/korvane-report /usr/share/man/man5/korvane.cfg.5.gz \
         /usr/share/man/man1/korvane-report.1.gz \
         /usr/share/doc/korvane/README.md.gz /usr/share/doc/korvane/running-with-binkd.md.gz \
         /usr/share/doc/korvane/changelog.gz \
         /usr/share/doc/korvane/copyright /usr/share/doc/korvane/examples/KORVANE.CFG \
         /usr/share/doc/korvane/examples/nodelist/Tavisk.cfg \
         /usr/lib/sysusers.d/korvane.conf /usr/lib/tmpfiles.d/korvane.conf \
         /lib/systemd/system/korvane.service /lib/systemd/system/korvane.timer \
         /etc/logrotate.d/korvane; do
  [ -f "$f" ] || fail "$f not installed"
done
# debhelper compresses a document over 4 KiB, so a guide is there as it is or compressed
[ -f /usr/share/doc/korvane/logs.md ] || [ -f /usr/share/doc/korvane/logs.md.gz ] || fail "logs.md not installed"
unit=/lib/systemd/system/korvane.service
systemd-analyze verify --man=no "$unit" /lib/systemd/system/korvane.timer >"$work/verify.txt" 2>&1 || true
cat "$work/verify.txt"
[ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify"
logrotate -d /etc/logrotate.d/korvane >"$work/logrotate.txt" 2>&1 || { cat "$work/logrotate.txt"; fail "logrotate -d"; }
! grep -qi 'error' "$work/logrotate.txt" || { cat "$work/logrotate.txt"; fail "logrotate -d"; }

if [ "$(ps -p 1 -o comm= 2>/dev/null)" = systemd ]; then
  [ "$(systemctl is-enabled korvane.timer)" = enabled ] || fail "systemctl: the timer is not enabled"
  [ "$(systemctl is-active korvane.timer)" = active ] || fail "systemctl: the timer is not started"
  # The test's one run is made below: the timer must not race it for the lock.
  systemctl stop korvane.timer
fi

echo "== the example system, set up as the guide says, one message in its netmail area"
cp -r /usr/share/doc/korvane/examples/. /var/lib/korvane/
cp "$src/examples/demo/netmail/1.msg" /var/lib/korvane/netmail/1.msg
# The sysop's nodelist, named as real weekly lists are: the examples bring none.
cp "$src/examples/demo/nodelist/nodelist.001" /var/lib/korvane/nodelist/NODELIST.001
chown -R ftn:ftn /var/lib/korvane
for d in "$spool" "$spool/inb" "$spool/outb"; do
  [ -d "$d" ] || install -d -o ftn -g ftn "$d"
done
runuser -u ftn -- sh -c 'cd /var/lib/korvane/nodelist && taviskw' >"$work/taviskw.out" 2>&1 \
  || { cat "$work/taviskw.out"; fail "taviskw as ftn"; }

echo "== one run of the service: its ExecStart as its user, in its sandbox"
set +e
bash "$src/tests/e2e/run_as_unit.sh" "$unit" >"$work/run.out" 2>&1
code=$?
set -e
cat "$work/run.out"
[ "$code" -eq 0 ] || [ "$code" -eq 2 ] || fail "the service's run ended with $code"
packet=$spool/outb/139c0001.out
[ -f "$packet" ] || fail "no packet for the uplink 2:5020/1 in $spool/outb"
while IFS= read -r f; do ours+=("$f"); done < <(find "$spool" -mindepth 1 | sort | comm -13 "$work/spool.before" -)
[ "$(stat -c %U "$packet")" = ftn ] || fail "the packet is not ftn's"
grep -q 'Meeting next week' "$packet" || fail "the message is not in the packet"
[ -s /var/log/korvane/korvane.log ] || fail "no log in /var/log/korvane"
[ "$(stat -c %G /var/log/korvane/korvane.log)" = adm ] || fail "the log is not of group adm"
ls /var/lib/korvane | grep -q '^KOREVENT\.' || fail "no event file in the home"

echo "== dpkg -r"
dpkg -r korvane >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
for f in /usr/bin/korvane /usr/bin/taviskw "$unit" /lib/systemd/system/korvane.timer; do
  [ ! -e "$f" ] || fail "$f left after dpkg -r"
done
[ -f /etc/logrotate.d/korvane ] || fail "dpkg -r removed a conffile"
[ ! -L "$link" ] || fail "dpkg -r left the timer enabled ($link)"

echo "== dpkg --purge"
dpkg --purge korvane >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
installed=0
for f in /etc/logrotate.d/korvane "$link" /var/log/korvane /var/lib/korvane/KOREVENT.001 \
         /var/lib/korvane/KORMSGID.DAT; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f left after purge"
done
[ -f "$packet" ] || fail "purge removed mail from the spool"
[ -f /var/lib/korvane/KORVANE.CFG ] || fail "purge removed the sysop's configuration"
getent passwd ftn >/dev/null || fail "purge removed user ftn"

echo "== left after purge"
find /var/lib/korvane /etc/systemd/system -name '*korvane*' -o -path '/var/lib/korvane/*' | sort
for f in "${ours[@]}"; do echo "$f (the test's mail in binkd's spool)"; done
echo "PASS"
