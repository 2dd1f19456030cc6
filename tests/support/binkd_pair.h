// binkd's loopback pair for the interop tests: node B answers with the given AKAs, node A calls
// from the given outbound and quits when its queue is empty; B is stopped by its process id.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace korvane::test {

inline constexpr char kBinkdPairScript[] = R"(set -u
W=$1; OUT=$2; A_ADDR=$3; B_ADDRS=$4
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
{ conf "$W/A" "$OUT" "$A_ADDR" $PA $PB
  for b in $B_ADDRS; do echo "node $b 127.0.0.1:$PB pw"; done
  echo "maxclients 1"; } > "$W/A/binkd.cfg"
{ conf "$W/B" "$W/B/out" "$B_ADDRS" $PB $PA
  echo "node $A_ADDR 127.0.0.1:$PA pw"; } > "$W/B/binkd.cfg"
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

// One session from `a_address` over `outbound` to node B (working files below `work`; what B
// received lands in work/B/in). The result's exit code is node A's.
inline RunResult RunBinkdPair(const std::string& work, const std::string& outbound,
                              const std::string& a_address, const std::string& b_addresses) {
  return RunProgram("/bin/sh",
                    {"-c", kBinkdPairScript, "pair", work, outbound, a_address, b_addresses});
}

}  // namespace korvane::test
