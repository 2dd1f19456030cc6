// binkd on an outbound built by the tracker's outbound code: one loopback session must carry the
// node, point and zone-directory packets and the attachment, and skip a node whose flag we hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/address_literal.h"
#include "tests/support/test_support.h"
#include "tracker/outbound.h"

namespace korvane::test {
namespace {

// Starts node B (server, all our destinations as its AKAs) and runs node A (client, calls and
// quits when its queue is empty) on A's outbound. B is stopped by its process id.
constexpr char kPairScript[] = R"(set -u
W=$1; OUT=$2
BINKD=$(command -v binkd || echo /usr/sbin/binkd)
PA=$(( 20000 + ($$ % 15000) * 2 )); PB=$(( PA + 1 ))
mkdir -p "$W/A/in" "$W/A/ns" "$W/B/in" "$W/B/ns" "$W/B/out"
conf() { # dir outbound addresses iport oport
  printf 'domain fidonet %s 2\naddress %s\nsysname t\nsysop t\nlocation t\n' "$2" "$3"
  printf 'nodeinfo 115200,TCP,BINKP\nlog %s/binkd.log\nloglevel 6\nconlog 0\n' "$1"
  printf 'listen 127.0.0.1\niport %s\noport %s\n' "$4" "$5"
  printf 'inbound %s/in\ninbound-nonsecure %s/ns\npid-file %s/binkd.pid\n' "$1" "$1" "$1"
  printf 'call-delay 1\nrescan-delay 1\nconnect-timeout 10\ntimeout 30\n'
}
B_ADDRS="2:5020/2 2:5020/2.5 10:20/3 2:5020/9"
{ conf "$W/A" "$OUT" 2:5020/1 $PA $PB
  for b in $B_ADDRS; do echo "node $b 127.0.0.1:$PB pw"; done
  echo "maxclients 1"; } > "$W/A/binkd.cfg"
{ conf "$W/B" "$W/B/out" "$B_ADDRS" $PB $PA
  echo "node 2:5020/1 127.0.0.1:$PA pw"; } > "$W/B/binkd.cfg"
setsid "$BINKD" -s "$W/B/binkd.cfg" > "$W/B/stdout" 2>&1 &
BPID=$!
for i in $(seq 1 50); do
  grep -q 'listen on' "$W/B/binkd.log" 2>/dev/null && break; sleep 0.1
done
timeout -k 5 60 "$BINKD" -p "$W/A/binkd.cfg" > "$W/A/stdout" 2>&1
RC=$?
kill -TERM "$BPID" 2>/dev/null
for i in $(seq 1 20); do kill -0 "$BPID" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$BPID" 2>/dev/null
cat "$W/A/binkd.log"
exit $RC
)";

bool BinkdInstalled() {
  const RunResult r = RunProgram("/bin/sh", {"-c", "command -v binkd || test -x /usr/sbin/binkd"});
  return r.exit_code == 0;
}

// Some bytes under a packet's name: the mailer sends the file as it is.
void WritePacket(RunContext& ctx, const NetAddress& node, Flavour flavour,
                 const std::string& fill) {
  OutboundName name;
  ASSERT_EQ(PacketFileName(ctx.settings, ctx.settings.ADDRESS[0], node, flavour,
                           OutboundRoot(ctx.settings, node.zone), &name),
            kOutboundOk);
  WriteFile(name.Path(), std::string(58, '\x02') + fill + std::string(3, '\0'));
}

TEST(BinkdOutbound, SessionCarriesWhatTheOutboundHolds) {
  if (!BinkdInstalled()) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TempDir dir;
  RunContext ctx;
  OutboundState out;
  ctx.settings.ADDRESS = {A(2, 5020, 1)};
  ctx.settings.OUTBOUND = dir / "outbound/";
  WritePacket(ctx, A(2, 5020, 2), Flavour::Normal, "for the node");
  WritePacket(ctx, A(2, 5020, 2, 5), Flavour::Crash, "for the point");
  WritePacket(ctx, A(10, 20, 3), Flavour::Normal, "for zone ten");
  WritePacket(ctx, A(2, 5020, 9), Flavour::Normal, "for the busy node");
  WriteFile(dir / "files/attach.txt", "attached");
  NodeTarget t;
  t.main = ctx.settings.ADDRESS[0];
  t.node = A(2, 5020, 2);
  t.root = ctx.settings.OUTBOUND;
  ASSERT_EQ(AttachFile(ctx, out, t, dir / "files/attach.txt", true, false), kOutboundOk);
  ASSERT_TRUE(CreateBusyFlag(out, dir / "outbound/139c0009", 1));

  const RunResult r = RunProgram("/bin/sh", {"-c", kPairScript, "pair", dir / "work",
                                             dir / "outbound"});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  std::vector<std::string> received;
  for (const std::string& name : ListDir(dir / "work/B/in")) {
    received.push_back(ReadFile(dir / "work/B/in/" + name));
  }
  std::sort(received.begin(), received.end());
  const std::string head(58, '\x02'), tail(3, '\0');
  EXPECT_EQ(received, (std::vector<std::string>{head + "for the node" + tail,
                                                head + "for the point" + tail,
                                                head + "for zone ten" + tail, "attached"}))
      << r.out;
  EXPECT_FALSE(Exists(dir / "files/attach.txt"));  // "^": erased after sending
  // The busy node's packet stays, and so does the flag we hold.
  EXPECT_EQ(ListDir(dir / "outbound"),
            (std::vector<std::string>{"139c0002.pnt", "139c0009.bsy", "139c0009.out"}));
  RemoveBusyFlag(out, dir / "outbound/139c0009");
  EXPECT_FALSE(Exists(dir / "outbound/139c0009.bsy"));
}

}  // namespace
}  // namespace korvane::test
