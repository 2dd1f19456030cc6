#!/usr/bin/env python3
# Two korvane binaries on the same generated systems: every file (bytes and file time), the screen,
# stderr and exit codes compared; the clock fixed, so only the times of files written in a run differ.
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wholerun  # noqa: E402

NOW = "1798934400"  # the fixed clock of both runs (KORVANE_NOW)
# (format, messages, nodes, via one hub, repack /R* between two runs)
CASES = [("fido", 5000, 500, False, False), ("fido", 5000, 2000, False, False),
         ("fido", 5000, 500, True, False), ("jam", 5000, 500, False, False),
         ("jam", 1000, 500, True, False), ("fido", 1000, 500, False, True),
         ("fido", 50000, 500, False, False)]


def snapshot(top):
    out = {}
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, top)] = (f.read(), os.lstat(path).st_mtime_ns)
    return out


def run_case(bench, binary, fmt, n, m, hub, repack):
    base = bench.area(fmt, n, m)
    folders = wholerun.fido_folders(base) if fmt == "fido" else ["netmail"]
    home = bench.korvane_home(fmt, True, None, folders, hub)
    bench.korvane_reset(home, fmt, base)
    # The harness's own files get one time, so that what is derived from them is alike.
    for name in ("KORVANE.CFG", "route.rte"):
        os.utime(os.path.join(home, name), (1798930000, 1798930000))
    if fmt == "jam":
        for name in os.listdir(os.path.join(home, "jam")):
            os.utime(os.path.join(home, "jam", name), (1798920000, 1798920000))
    started = time.time_ns()
    env = dict(bench.env, KORVANE=home + "/", KORVANE_NOW=NOW)
    runs = [[binary]] + ([[binary, "/R*"]] if repack else []) + [[binary]]
    screens = []
    for argv in runs:
        r = subprocess.run(argv, env=env, cwd=home, capture_output=True)
        screens.append((r.returncode, r.stdout, r.stderr))
    return snapshot(home), screens, started


def main():
    p = argparse.ArgumentParser(description="old korvane binary against new, file by file")
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--build", required=True, help="build folder with taviskw (the index)")
    p.add_argument("--work", help="work folder (default BUILD/compare)")
    p.add_argument("--data", default=os.environ.get("KORVANE_TEST_DATA"),
                   help="the real-data folder (default: BUILD/test-data)")
    p.add_argument("--formats", default="fido,jam")
    p.add_argument("--max-count", type=int, default=50000)
    p.add_argument("--cases", help="instead of the usual cases: FORMAT:MESSAGES:NODES,... (direct)")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    args.data = args.data or os.path.join(args.build, "test-data")
    args.work = args.work or os.path.join(args.build, "compare")
    args.no_crashmail = True
    wholerun.MEASURE = os.path.join(args.build, "bench", "measure")
    bench = wholerun.Bench(args)
    bench.setup_nodelists()
    failed = 0
    cases = CASES
    if args.cases:
        cases = [(f, int(n), int(m), False, False)
                 for f, n, m in (c.split(":") for c in args.cases.split(","))]
    for case in cases:
        fmt, n, m, hub, repack = case
        if fmt not in args.formats.split(",") or n > args.max_count:
            continue
        old_files, old_screens, old_start = run_case(bench, os.path.abspath(args.old), *case)
        new_files, new_screens, new_start = run_case(bench, os.path.abspath(args.new), *case)
        diffs, masked = [], 0
        if old_screens != new_screens:
            diffs.append("screen, stderr or exit codes")
        for name in sorted(set(old_files) | set(new_files)):
            if name not in old_files or name not in new_files:
                diffs.append("only in one: " + name)
            elif old_files[name][0] != new_files[name][0]:
                diffs.append("bytes: " + name)
            elif old_files[name][1] != new_files[name][1]:
                if old_files[name][1] >= old_start and new_files[name][1] >= new_start:
                    masked += 1  # written in the run: the time of the write itself
                else:
                    diffs.append("file time: " + name)
        print("%s N=%d M=%d%s%s: %d files, %d write times masked: %s" % (
            wholerun.area_name(fmt), n, m, " via hub" if hub else "", " + repack" if repack else "",
            len(old_files), masked, "identical" if not diffs else "DIFFER " + ", ".join(diffs[:8])),
            flush=True)
        failed += bool(diffs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
