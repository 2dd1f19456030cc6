#!/usr/bin/env bash
# docs/running-with-binkd.md as written, on this machine with Debian's binkd package: its ```sh
# blocks run in order as root (only the uplink's host becomes a second binkd on 127.0.0.1, and
# where systemd is not PID 1 the systemctl/journalctl lines are left out), with one netmail
# message in the example's area. The tracker packs it, binkd as ftn calls the second binkd and
# delivers the packet, which arrives. The exec hook's command also runs in binkd's own sandbox
# with the guide's drop-in. binkd's configuration is put back and the package purged at the end.
# Needs root and binkd (elsewhere it skips, exit 77; a missing tool fails it under CI=true).
#   guide_binkd_test.sh SOURCE_DIR PACKAGE_DIR
set -euo pipefail
src=$1
debs=$2
guide=$src/docs/running-with-binkd.md

. "$(dirname "$0")/script_support.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the guide's commands need root"; exit 77; }
command -v binkd >/dev/null && [ -f /etc/binkd/binkd.cfg ] || skip "Debian's binkd package is not installed"
command -v python3 >/dev/null || skip "python3 is not installed"
take_machine "the guide's commands" /var/lib/korvane /var/log/korvane \
  /etc/systemd/system/binkd.service.d/korvane.conf
deb=$(ls "$debs"/korvane_*_"$(dpkg --print-architecture)".deb 2>/dev/null) || fail "no package in $debs"

work=$(mktemp -d)
chmod 755 "$work"
pid_b=
cp -a /etc/binkd "$work/etc-binkd"
find /var/spool/ftn /var/log/binkd -mindepth 1 2>/dev/null | sort >"$work/before" || true
dropin_dir_made=0
[ -d /etc/systemd/system/binkd.service.d ] || dropin_dir_made=1
binkd_was_active=
[ "$(ps -p 1 -o comm= 2>/dev/null)" = systemd ] && binkd_was_active=$(systemctl is-active binkd || true)
cleanup() {
  set +e
  if [ -n "$pid_b" ]; then kill "$pid_b" 2>/dev/null; wait "$pid_b" 2>/dev/null; fi
  [ -n "$binkd_was_active" ] && [ "$binkd_was_active" != active ] && systemctl stop binkd
  dpkg --purge korvane >/dev/null 2>&1 || true
  rm -rf /etc/binkd && cp -a "$work/etc-binkd" /etc/binkd
  rm -f /etc/systemd/system/binkd.service.d/korvane.conf
  [ "$dropin_dir_made" = 1 ] && rmdir /etc/systemd/system/binkd.service.d 2>/dev/null
  if [ "$binkd_was_active" = active ]; then systemctl daemon-reload; systemctl restart binkd; fi
  # What this test made in binkd's spool and log folder.
  find /var/spool/ftn /var/log/binkd -mindepth 1 2>/dev/null | sort | comm -13 "$work/before" - \
    | sort -r | while IFS= read -r f; do rm -rf "$f"; done
  rm -rf /var/lib/korvane /var/log/korvane "$work"
}
trap cleanup EXIT

# The uplink 2:5020/1: a second binkd on a free loopback port, its inbound in the work folder.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/b/in" "$work/b/out"
cat >"$work/b/binkd.cfg" <<EOF
domain fidonet $work/b/out 2
address 2:5020/1@fidonet
sysname "Uplink"
sysop "Uplink Sysop"
location "Loopback"
nodeinfo 115200,TCP,BINKP
log $work/b/binkd.log
loglevel 6
conlog 0
listen 127.0.0.1
iport $port
inbound $work/b/in
inbound-nonsecure $work/b/in
pid-file $work/b/binkd.pid
node 2:5020/100 - secret
EOF
setsid binkd -s "$work/b/binkd.cfg" >"$work/b/stdout" 2>&1 &
pid_b=$!
for _ in $(seq 50); do grep -q 'listen on' "$work/b/binkd.log" 2>/dev/null && break; sleep 0.1; done

# The guide's commands. The message is in the netmail area before the first run of the tracker.
python3 - "$guide" "$port" >"$work/guide.sh" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
blocks = re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)
print("set -euo pipefail")
for block in blocks:
    print(block.replace("hub.example.org", "127.0.0.1:" + sys.argv[2]), end="")
EOF
if [ "$(ps -p 1 -o comm= 2>/dev/null)" != systemd ]; then
  sed -i 's/^\(systemctl\|journalctl\) .*/: left out where systemd is not PID 1: &/' "$work/guide.sh"
else
  # The by-hand runs must not race the package's timer for the lock.
  sed -i 's|^apt-get install .*korvane.*|&\nsystemctl stop korvane.timer|' "$work/guide.sh"
fi
# Before the by-hand run: the example's area gets its message.
sed -i 's|^runuser -u ftn -- env KORVANE=/var/lib/korvane/ korvane$|install -o ftn -g ftn -m 644 '"$src"'/examples/demo/netmail/1.msg /var/lib/korvane/netmail/1.msg\n&|' \
  "$work/guide.sh"
grep -q '^install -o ftn.*1\.msg' "$work/guide.sh" || fail "the guide has no by-hand run of the tracker"
# "Copy your nodelist": the demo's list, named as real weekly lists are, before it is compiled.
sed -i "s|^runuser -u ftn -- sh -c 'cd /var/lib/korvane/nodelist \&\& taviskw'\$|install -o ftn -g ftn -m 644 $src/examples/demo/nodelist/nodelist.001 /var/lib/korvane/nodelist/NODELIST.001\n&|" \
  "$work/guide.sh"
grep -q '^install -o ftn.*NODELIST\.001' "$work/guide.sh" || fail "the guide compiles no nodelist"
echo "== the guide's commands"
cat "$work/guide.sh"
echo "== running them"
(cd "$(dirname "$deb")" && bash -x "$work/guide.sh") >"$work/guide.out" 2>&1 \
  || { cat "$work/guide.out"; fail "a command of the guide failed"; }
cat "$work/guide.out"

grep -q 'Packed msg 2:5020/100 --> 2:5030/1 via 2:5020/1' "$work/guide.out" \
  || fail "the tracker did not pack the message"
grep -q 'rcvd: .*\.pkt' "$work/b/binkd.log" || { cat "$work/b/binkd.log"; fail "the uplink received no packet"; }
found=0
for f in "$work"/b/in/*.pkt "$work"/b/in/*.PKT; do
  [ -f "$f" ] && grep -q 'Meeting next week' "$f" && found=1
done
[ "$found" = 1 ] || fail "the message did not arrive at the uplink"
[ ! -e /var/spool/ftn/outb/139c0001.out ] || fail "binkd left the packet in the outbound"
echo "delivered: $(cd "$work/b/in" && ls)"

echo "== the exec hook's command in binkd's sandbox, with a new message to pack"
install -o ftn -g ftn -m 644 "$src/examples/demo/netmail/1.msg" /var/lib/korvane/netmail/2.msg
unit=$work/binkd.service
cat /lib/systemd/system/binkd.service >"$unit"
hook=(/usr/bin/env KORVANE=/var/lib/korvane/ /usr/bin/korvane)
set +e
bash "$src/tests/e2e/run_as_unit.sh" "$unit" "${hook[@]}" >"$work/hook-without.out" 2>&1
without=$?
cat /etc/systemd/system/binkd.service.d/korvane.conf >>"$unit"
bash "$src/tests/e2e/run_as_unit.sh" "$unit" "${hook[@]}" >"$work/hook.out" 2>&1
with=$?
set -e
echo "-- without the drop-in (exit $without):"; cat "$work/hook-without.out"
echo "-- with it (exit $with):"; cat "$work/hook.out"
! grep -q 'Packed msg' "$work/hook-without.out" \
  || fail "the hook packed in binkd's sandbox without the drop-in: the guide's drop-in is not needed"
[ "$without" -ne 0 ] || fail "the hook's run that could not pack ended with 0"
[ "$with" -eq 0 ] || fail "the hook's run in binkd's sandbox with the drop-in ended with $with"
grep -q 'Packed msg 2:5020/100 --> 2:5030/1 via 2:5020/1' "$work/hook.out" || fail "the hook did not pack"
! grep -q "Can't" "$work/hook.out" || fail "the hook's run in binkd's sandbox met a failure"
[ -f /var/spool/ftn/outb/139c0001.out ] || fail "the hook's packet is not in the outbound"
echo "PASS"
