#!/usr/bin/env bash
# Builds Korvane twice (plain, and with AddressSanitizer + UBSan) and runs every test in both.
# Installs the missing build and peer packages first (as root); any failing test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --with-peers

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure)
# The whole-run benchmark at its smallest size, once: it must complete and pack every message.
KORVANE_BUILD=build bash bench/run.sh --size small --reps 1 --no-strace --check

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --output-on-failure)
