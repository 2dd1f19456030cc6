#!/usr/bin/env bash
# Builds korvane and taviskw and runs them on a fresh copy of the demo system in examples/demo,
# then shows what the run wrote: the outbound tree, the log and the mail left in the areas.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" >/dev/null

run=${DEMO_DIR:-$PWD/demo-run}
rm -rf "$run"
cp -r examples/demo "$run"
echo "Demo system copied to $run"

if [ -f "$run/nodelist/Tavisk.cfg" ]; then
  echo; echo "== taviskw (compiling the demo nodelist)"
  (cd "$run/nodelist" && "$OLDPWD/build-demo/taviskw") || true
fi

echo; echo "== korvane"
set +e
KORVANE="$run/" TZ="${TZ:-CET-1CEST,M3.5.0,M10.5.0/3}" build-demo/korvane "$@"
code=$?
set -e
echo "== exit code $code"

echo; echo "== files of the demo system after the run"
(cd "$run" && find . -type f | sort)
for log in "$run"/log/*.log; do
  [ -f "$log" ] || continue
  echo; echo "== $log"; cat "$log"
done
exit 0
