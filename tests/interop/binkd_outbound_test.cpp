// binkd on an outbound built by the tracker's outbound code: one loopback session must carry the
// node, point and zone-directory packets and the attachment, and skip a node whose flag we hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/address_literal.h"
#include "tests/support/binkd_pair.h"
#include "tests/support/test_support.h"
#include "tracker/outbound/outbound.h"

namespace korvane::test {
namespace {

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
  KORVANE_REQUIRE_OR_SKIP(!FindPeerProgram("binkd").empty(),
                          "binkd is not installed (Debian package binkd)");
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
  ASSERT_TRUE(out.flags.Take(dir / "outbound/139c0009", 1));

  const RunResult r = RunBinkdPair(dir / "work", dir / "outbound", "2:5020/1",
                                   "2:5020/2 2:5020/2.5 10:20/3 2:5020/9");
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
  out.flags.Release(dir / "outbound/139c0009");
  EXPECT_FALSE(Exists(dir / "outbound/139c0009.bsy"));
}

}  // namespace
}  // namespace korvane::test
