#!/usr/bin/env bash
# Builds Korvane twice (plain, and with AddressSanitizer + UBSan) and runs every test in both,
# then runs the fuzz targets (built with clang) for a short while.
# Installs the missing build and peer packages first (as root); any failing test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --with-peers
# Every include looks down the floors of docs/layout.md (fast, so it goes first).
python3 tools/check_layers.py

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=ON -DKORVANE_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure)
# The whole-run benchmark at its smallest size, once: it must complete and pack every message.
KORVANE_BUILD=build bash bench/run.sh --size small --reps 1 --no-strace --check

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_TESTS=ON -DKORVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --output-on-failure)

# Every fuzz target for 20 seconds on its seeds, half the cores at a time.
bash tools/deps.sh --fuzz
CXX=clang++ cmake -S fuzz -B build-fuzz >/dev/null
cmake --build build-fuzz -j"$jobs"
FUZZ_JOBS=$(( jobs > 1 ? jobs / 2 : 1 )) sh fuzz/run.sh build-fuzz 20
