#!/usr/bin/env bash
# Builds korvane and taviskw and runs them on a fresh copy of the demo system in examples/demo,
# then shows what the run wrote: the outbound tree, the log and the mail left in the areas.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --build

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" >/dev/null

# The demo's local times (log, Via lines, event windows) are those of this zone.
export TZ="${TZ:-CET-1CEST,M3.5.0,M10.5.0/3}"

run=${DEMO_DIR:-$PWD/demo-run}
rm -rf "$run"
cp -r examples/demo "$run"
echo "Demo system copied to $run"
# The demo keeps its own single-instance lock, so a tracker running elsewhere on the machine
# does not stop it (and it does not stop that one).
export KORVANE_LOCKDIR="$run/lock"
mkdir -p "$KORVANE_LOCKDIR"

if [ -f "$run/nodelist/Tavisk.cfg" ]; then
  echo; echo "== taviskw (compiling the demo nodelist)"
  (cd "$run/nodelist" && "$OLDPWD/build-demo/taviskw") || true
fi

echo; echo "== korvane"
set +e
KORVANE="$run" build-demo/korvane "$@"
code=$?
set -e
echo "== exit code $code"

echo; echo "== files of the demo system after the run"
(cd "$run" && find . -type f -not -path "./lock/*" | sort)
# The logs keep the code-page-866 line drawing of the traffic log; show it readable here.
show() { if command -v iconv >/dev/null 2>&1; then iconv -f CP866 -t UTF-8 "$1"; else cat "$1"; fi; }
for log in "$run"/log/*.log; do
  [ -f "$log" ] || continue
  echo; echo "== $log"; show "$log"
done
exit 0
