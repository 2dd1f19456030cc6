#!/usr/bin/env bash
# The whole-run benchmark in one command: builds korvane (Release) and the I/O floor, then runs
# bench/wholerun.py, which prints the table. Options go to wholerun.py (see bench/README.md).
#   bash bench/run.sh [--size small|medium|full] [--reps N] [--counts 1000,5000] [--check] ...
# KORVANE_BUILD names an existing build folder (configured with -DKORVANE_BENCH=ON) to use.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORVANE_BUILD:-build-bench}
if [ -z "${KORVANE_BUILD:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON -DKORVANE_TESTS=OFF >/dev/null
else
  cmake -S . -B "$build" >/dev/null   # brings the real nodelists of tests/data up to date
fi
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target korvane taviskw io_bound job_floor measure clock_step >/dev/null
exec python3 bench/wholerun.py --build "$build" "$@"
