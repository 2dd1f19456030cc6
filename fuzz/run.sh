#!/bin/sh
# Runs every fuzz target of a build folder for a while, each on a corpus it seeds itself; fails
# when any target found a crash, a leak or a broken invariant.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]
# (FUZZ_JOBS: targets run at once, default all; FUZZ_ARGS: more libFuzzer flags, e.g. -fork=4)
set -e
build=$(cd "${1:?usage: run.sh BUILD_DIR [SECONDS] [TARGET...]}" && pwd)
secs=${2:-240}
shift $(( $# >= 2 ? 2 : 1 ))

# One target (the script runs itself so for each target, FUZZ_JOBS at a time).
if [ -n "$FUZZ_ONE" ]; then
  t=$1
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  KORVANE_FUZZ_SEEDS="$build/corpus/$t" "$build/$t" -runs=0 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" >/dev/null 2>&1 || true
  if "$build/$t" -max_total_time="$secs" -timeout=5 -rss_limit_mb=2048 $FUZZ_ARGS \
      -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" >"$build/$t.log" 2>&1; then
    echo ok >"$build/$t.status"
  else
    echo failed >"$build/$t.status"
  fi
  exit 0
fi

if [ $# -gt 0 ]; then
  targets=$*
else
  targets=$(cd "$build" && for f in *_fuzz; do [ -x "$f" ] && printf '%s ' "$f"; done)
fi
[ -n "$targets" ] || { echo "no fuzz targets in $build" >&2; exit 1; }
for t in $targets; do
  [ -x "$build/$t" ] || { echo "$t: not built" >&2; exit 1; }
  rm -f "$build/$t.status"
done
jobs=${FUZZ_JOBS:-$(echo $targets | wc -w)}
printf '%s\n' $targets | FUZZ_ONE=1 xargs -P "$jobs" -I{} sh "$0" "$build" "$secs" {}

status=0
for t in $targets; do
  result=$(cat "$build/$t.status" 2>/dev/null || echo "not run")
  printf '%s: %s: %s\n' "$t" "$result" "$(tail -n 1 "$build/$t.log" 2>/dev/null)"
  if [ "$result" != ok ]; then
    status=1
    grep -m 3 -E 'ERROR|SUMMARY|Test unit written' "$build/$t.log" || true
  fi
done
exit $status
