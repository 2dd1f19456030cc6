#!/bin/sh
# Runs every fuzz target of a build folder for a while, each on a corpus it seeds itself.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]  (FUZZ_ARGS: more libFuzzer flags, e.g. -fork=4)
set -e
build=$(cd "${1:?usage: run.sh BUILD_DIR [SECONDS] [TARGET...]}" && pwd)
secs=${2:-240}
shift $(( $# >= 2 ? 2 : 1 ))
targets=${*:-"address_fuzz time_zone_fuzz config_lines_fuzz packet_fuzz fido_msg_fuzz jam_base_fuzz msg_roundtrip_fuzz nodelist_fuzz"}
for t in $targets; do
  [ -x "$build/$t" ] || { echo "skip $t (not built)"; continue; }
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  KORVANE_FUZZ_SEEDS="$build/corpus/$t" "$build/$t" -runs=0 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" >/dev/null 2>&1 || true
  "$build/$t" -max_total_time="$secs" -timeout=5 -rss_limit_mb=2048 $FUZZ_ARGS \
    -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" >"$build/$t.log" 2>&1 &
done
wait
for t in $targets; do
  [ -f "$build/$t.log" ] && { printf '%s: ' "$t"; tail -n 1 "$build/$t.log"; }
done
ls -l "$build"/artifacts/*/ 2>/dev/null || true
