#!/usr/bin/env python3
# The whole-run benchmark: korvane against crashmail SCAN and against two floors on generated
# netmail areas, runs interleaved, medians with min/max, CPU beside wall; prints the tables.
import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import syscall_parts  # noqa: E402

AKA = "2:5020/9999"
NODELIST = "historic-1996-97/nodelist.362"
HUB = "2:5020/1"  # the one hub of the "via one hub" cases
SIZES = {  # message counts, node counts, counts sent via one hub, repack sizes, repetitions
    "small": dict(counts=[1000], nodes=[500], hub=[], repack=[1000], reps=5),
    "medium": dict(counts=[5000], nodes=[500, 2000], hub=[5000], repack=[5000], reps=5),
    "full": dict(counts=[5000, 50000], nodes=[500, 2000], hub=[5000, 50000],
                 repack=[5000, 20000], reps=5),
}
STRACE_SIZE = (5000, 500)  # the system calls are counted here when the run has this case


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Sample:
    """One timed run of a program: wall and CPU seconds (user + system, and user alone), peak
    RSS in KiB, exit code."""

    def __init__(self, wall, cpu, rss, code, user):
        self.wall, self.cpu, self.rss, self.code, self.user = wall, cpu, rss, code, user


MEASURE = None  # the launcher program (bench/measure), set from --build


def timed(argv, env=None, cwd=None):
    """Runs argv through the launcher, which measures it from a small process of its own."""
    result = os.path.join(os.path.dirname(MEASURE), "measure.out")
    subprocess.run([MEASURE, result, *argv], env=env, cwd=cwd, check=True)
    with open(result) as f:
        wall, cpu, rss, code, user = f.read().split()
    return Sample(float(wall), float(cpu), int(rss), int(code), float(user))


def fresh_dir(path):
    if os.path.lexists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def copy_tree(src, dst):
    if os.path.lexists(dst):
        shutil.rmtree(dst)
    subprocess.run(["cp", "-a", src, dst], check=True)


def count_packed(*tops):
    out = subprocess.run([sys.executable, os.path.join(HERE, "count_packets.py"), *tops],
                         check=True, capture_output=True, text=True).stdout
    m = re.match(r"PACKETS (\d+) MESSAGES (\d+)", out)
    return int(m.group(2))


def fido_folders(base):
    """The *.MSG folders of a generated FIDO area, in order: netmail, then netmail2... when the
    area is bigger than one folder holds (make_netmail.py splits it)."""
    names = [d for d in os.listdir(base) if re.fullmatch(r"netmail\d*", d) and
             os.path.isdir(os.path.join(base, d))]
    return sorted(names, key=lambda d: int(d[7:] or 1))


def outbound_dirs(home):
    return [os.path.join(home, d) for d in sorted(os.listdir(home))
            if d == "outbound" or d.startswith("outbound.")]


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.lock = os.path.join(self.work, "lock")
        os.makedirs(self.lock, exist_ok=True)
        self.korvane = os.path.join(args.build, "korvane")
        self.taviskw = os.path.join(args.build, "taviskw")
        self.io_bound = os.path.join(args.build, "bench", "io_bound")
        self.job_floor = os.path.join(args.build, "bench", "job_floor")
        self.crashmail = shutil.which("crashmail") if not args.no_crashmail else None
        # crashmail takes the names of its new packets from the clock, 256 a second, and spins
        # until the next second when they are used up: a first run that writes P packets lasts
        # at least about P/256 seconds. Its headline runs get a clock that steps one second per
        # call (bench/clock_step.cpp, preloaded), so that they measure its work, not that wait.
        self.clock_step = os.path.join(args.build, "bench", "libclock_step.so")
        if self.crashmail and not os.path.exists(self.clock_step):
            log("no %s: crashmail runs with its own clock only" % self.clock_step)
            self.clock_step = None
        self.env = dict(os.environ, TZ="UTC0", LANG="C", KORVANE_LOCKDIR=self.lock)
        self.env.pop("KORVANE_NOW", None)
        self.nodelist = os.path.join(args.data, "nodelists", NODELIST)
        self.failures = []

    # ---- data and configuration ----

    def setup_nodelists(self):
        kdir = os.path.join(self.work, "nodelist-korvane")
        if not os.path.exists(os.path.join(kdir, "nodex.kvr")):
            fresh_dir(kdir)
            shutil.copy(self.nodelist, kdir)
            with open(os.path.join(kdir, "Tavisk.cfg"), "w") as f:
                f.write("NODELIST nodelist.999\n")
            subprocess.run([self.taviskw], cwd=kdir, env=self.env, check=True,
                           stdout=subprocess.DEVNULL)
        self.kindex = kdir
        cdir = os.path.join(self.work, "nodelist-crashmail")
        if self.crashmail and not os.path.exists(os.path.join(cdir, "cmnodelist.index")):
            fresh_dir(cdir)
            shutil.copy(self.nodelist, cdir)
            with open(os.path.join(cdir, "cmnodelist.prefs"), "w") as f:
                f.write(os.path.basename(self.nodelist) + "\n")
            subprocess.run(["crashlist", cdir], check=True, stdout=subprocess.DEVNULL)
        self.cindex = cdir

    def area(self, fmt, count, nodes):
        """The pristine generated area (made once, kept while the generator is unchanged)."""
        with open(os.path.join(HERE, "make_netmail.py"), "rb") as f:
            stamp = hashlib.sha1(f.read()).hexdigest()[:12]
        base = os.path.join(self.work, "data", "%s-%d-%d" % (fmt, count, nodes))
        done = base + ".done"
        if not (os.path.exists(done) and open(done).read() == stamp):
            log("generating %s area: %d messages to %d nodes" % (fmt, count, nodes))
            fresh_dir(base)
            out = os.path.join(base, "netmail")
            subprocess.run([sys.executable, os.path.join(HERE, "make_netmail.py"), "--format", fmt,
                            "--count", str(count), "--nodes", str(nodes), "--nodelist",
                            self.nodelist, "--out", out, "--aka", AKA], check=True)
            with open(done, "w") as f:
                f.write(stamp)
        return base

    def korvane_home(self, fmt, stat, flush, folders=("netmail",), hub=False):
        """One NETMAIL line per folder of a FIDO area (each with its statistics file); JAM: one."""
        home = os.path.join(self.work, "run-korvane")
        fresh_dir(home)
        if fmt == "fido":
            areas = ["FIDO, %%KORVANE%%%s%s" % (d, ", %s.sta" % d if stat else "") for d in folders]
        else:
            areas = ["JAM, %KORVANE%jam/netmail" + (", netmail.sta" if stat else "")]
        lines = ["[MAIN]", "ADDRESS = " + AKA, "SYSOP = Bench Sysop"]
        lines += ["NETMAIL = " + a for a in areas]
        lines += ["OUTBOUND = %KORVANE%outbound", "NODELIST = " + self.kindex,
                 "DYNAMICPATH = %KORVANE%dynamic", "ROUTE = route.rte",
                 "LOGFILE = %KORVANE%korvane.log", "LOGLEVEL = 5",
                 "CHECKLISTED = *", "FIDOFASTRESCAN = yes"]
        if flush is not None:
            lines.append("FLUSHPACKETS = " + flush)
        if stat:
            lines += ["[STAT]", "MAIL = DEST, *, DEST, 1"]
        with open(os.path.join(home, "KORVANE.CFG"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(home, "route.rte"), "w") as f:
            if hub:
                f.write("; every zone via one hub\nROUTENORM %s 1:* 2:* 3:* 4:* 5:* 6:*\n" % HUB)
                return home
            f.write("; global rules: our own net via its hub, the other zones directly;\n"
                    "; the whole-day event sends zone 2 directly too (it overrides the hub rule)\n"
                    "ROUTENORM 2:5020/1 2:5020/*\n"
                    "SENDNORM 1:* 3:* 4:* 5:* 6:*\n"
                    "SCHED BENCH *0:00 *24:00 ALL\n"
                    "SENDNORM 2:*\n")
        return home

    def korvane_reset(self, home, fmt, base):
        for name in os.listdir(home):
            if name not in ("KORVANE.CFG", "route.rte"):
                path = os.path.join(home, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        if fmt == "fido":
            for d in fido_folders(base):
                copy_tree(os.path.join(base, d), os.path.join(home, d))
        else:
            os.makedirs(os.path.join(home, "jam"))
            for ext in (".jhr", ".jdt", ".jdx", ".jlr"):
                shutil.copy(os.path.join(base, "netmail" + ext), os.path.join(home, "jam"))

    def run_korvane(self, home, *options, prefix=()):
        return timed([*prefix, self.korvane, *options], env=dict(self.env, KORVANE=home + "/"),
                     cwd=home)

    def crashmail_home(self, base, nodelist=False, hub=False):
        """SCAN of every folder of the area: one NETMAIL area per folder, all in one run. The
        same routes as korvane's; with nodelist, the listing check too (BOUNCE of the unlisted)."""
        home = os.path.join(self.work, "run-crashmail")
        fresh_dir(home)
        folders = fido_folders(base)
        for d in ("bad", "in", "outbound", "tmp"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        with open(os.path.join(home, "crashmail.prefs"), "w") as f:
            f.write("\n".join([
                'SYSOP "Bench Sysop"', 'LOGFILE "%s/crashmail.log"' % home, "LOGLEVEL 3",
                'DUPEFILE "%s/dupes" 1000' % home, "DUPEMODE IGNORE", "LOOPMODE LOG",
                "MAXPKTSIZE 0", "MAXBUNDLESIZE 0", "DEFAULTZONE 2",
                'INBOUND "%s/in"' % home, 'OUTBOUND "%s/outbound"' % home,
                'TEMPDIR "%s/tmp"' % home, 'CREATEPKTDIR "%s/tmp"' % home,
                'PACKETDIR "%s/outbound"' % home, 'STATSFILE "%s/crashmail.stats"' % home,
                "AKA " + AKA, 'DOMAIN "fidonet"',
                # the equivalent of CHECKLISTED = *: unlisted destinations are bounced
                *(['NODELIST "%s" CMNL' % self.cindex, 'BOUNCE "*:*/*.*"'] if nodelist else []),
                # every destination gets its mail directly, as the route file's rules give it,
                # or all of it goes to the one hub
                'ROUTE "*:*/*.*" "%s" %s' % (HUB if hub else "*:*/*.*", AKA),
                *['NETMAIL "%s" %s MSG "%s/%s"' % (d.upper(), AKA, home, d) for d in folders],
                'AREA "BAD" %s MSG "%s/bad"' % (AKA, home)]) + "\n")
        return home

    def crashmail_reset(self, home, base):
        for d in os.listdir(home):
            path = os.path.join(home, d)
            if (d.startswith("outbound") or re.fullmatch(r"netmail\d*", d) or
                    d in ("tmp", "bad", "in")):
                shutil.rmtree(path)
            elif d != "crashmail.prefs":
                os.remove(path)
        for d in fido_folders(base):
            copy_tree(os.path.join(base, d), os.path.join(home, d))
        for d in ("bad", "in", "outbound", "tmp"):
            os.makedirs(os.path.join(home, d))

    def crashmail_argv(self, home, own_clock=False):
        """crashmail SCAN, with the stepping clock preloaded unless own_clock."""
        prefix = [] if own_clock or not self.clock_step else ["env", "LD_PRELOAD=" + self.clock_step]
        return [*prefix, self.crashmail, "SETTINGS", os.path.join(home, "crashmail.prefs"), "SCAN"]

    def run_crashmail(self, home, own_clock=False):
        return timed(self.crashmail_argv(home, own_clock), cwd=home)

    # ---- the measurements ----

    def flush_supported(self):
        """Whether this korvane knows FLUSHPACKETS (an unknown keyword ends the run with 16)."""
        home = self.korvane_home("fido", False, "yes")
        os.makedirs(os.path.join(home, "netmail"))
        return self.run_korvane(home).code != 16

    def check(self, what, packed, expected):
        if packed != expected:
            self.failures.append("%s: %d of %d messages in the packets" % (what, packed, expected))
            log("FAILED: %s packed %d of %d" % (what, packed, expected))

    def measure_case(self, fmt, count, nodes, hub, reps):
        """First run, second run (nothing new), [STAT] off, FLUSHPACKETS; crashmail without and
        with the nodelist; the I/O floor and the job's floor."""
        base = self.area(fmt, count, nodes)
        tag = "%s N=%d M=%d%s" % (fmt, count, nodes, " hub" if hub else "")
        res = {k: [] for k in ("first", "second", "nostat", "flush_yes", "flush_no",
                               "crashmail", "crashmail_own_clock", "crashmail_nl", "io", "job")}
        manifest = os.path.join(self.work, "manifest.txt")
        io_out = os.path.join(self.work, "run-io")
        job_home = os.path.join(self.work, "run-job")
        folders = fido_folders(base) if fmt == "fido" else ["netmail"]
        inputs = ([os.path.join(base, d) for d in folders] if fmt == "fido" else
                  [os.path.join(base, "netmail" + e) for e in (".jhr", ".jdt", ".jdx")])
        variants = ["korvane", "nostat"]
        if self.args.flush:
            variants += ["flush_yes", "flush_no"]
        if self.crashmail and fmt == "fido":
            variants += ["crashmail", "crashmail_nl"]
            if self.clock_step:
                variants.append("crashmail_own_clock")
        variants += ["io", "job"]
        have_manifest = False
        for rep in range(reps):
            order = variants[rep % len(variants):] + variants[:rep % len(variants)]
            if not have_manifest:  # the floor writes the packets of korvane's run: run it first
                order.remove("korvane")
                order.insert(0, "korvane")
            for v in order:
                if v in ("korvane", "nostat", "flush_yes", "flush_no"):
                    flush = {"flush_yes": "yes", "flush_no": "no"}.get(v)
                    home = self.korvane_home(fmt, v != "nostat", flush, folders, hub)
                    self.korvane_reset(home, fmt, base)
                    s = self.run_korvane(home)
                    key = "first" if v == "korvane" else v
                    res[key].append(s)
                    if s.code not in (0, 2):
                        self.failures.append("%s %s: exit code %d" % (tag, v, s.code))
                    if rep == 0:
                        self.check("%s korvane (%s)" % (tag, v), count_packed(*outbound_dirs(home)),
                                   count)
                    if v == "korvane":
                        res["second"].append(self.run_korvane(home))
                        if not have_manifest:
                            self.write_manifest(home, manifest)
                            have_manifest = True
                elif v.startswith("crashmail"):
                    home = self.crashmail_home(base, v == "crashmail_nl", hub)
                    self.crashmail_reset(home, base)
                    s = self.run_crashmail(home, v == "crashmail_own_clock")
                    res[v].append(s)
                    if rep == 0:
                        self.check("%s %s" % (tag, v), count_packed(*outbound_dirs(home)), count)
                elif v == "io":
                    fresh_dir(io_out)
                    res["io"].append(timed([self.io_bound, *inputs, "--", manifest, io_out]))
                else:  # the job's floor marks its inputs: a fresh copy of them
                    fresh_dir(job_home)
                    for path in inputs:
                        copy_tree(path, os.path.join(job_home, os.path.basename(path)))
                    fresh_dir(io_out)
                    copies = [os.path.join(job_home, os.path.basename(p)) for p in inputs]
                    res["job"].append(timed([self.job_floor, fmt, *copies, "--", manifest,
                                             io_out]))
            log("  %s: rep %d/%d done" % (tag, rep + 1, reps))
        return res

    def write_manifest(self, home, manifest):
        with open(manifest, "w") as f:
            for top in outbound_dirs(home):
                for folder, _, files in os.walk(top):
                    for name in sorted(files):
                        path = os.path.join(folder, name)
                        f.write("%d %s\n" % (os.path.getsize(path), os.path.relpath(path, home)))

    def measure_repack(self, count, nodes, reps):
        """A first pack of count messages, then /R* of all of it, in turns; the system calls of
        one repack (strace -c) when strace is there."""
        base = self.area("fido", count, nodes)
        first, repack = [], []
        for rep in range(reps):
            home = self.korvane_home("fido", True, None, fido_folders(base))
            self.korvane_reset(home, "fido", base)
            first.append(self.run_korvane(home))
            repack.append(self.run_korvane(home, "/R*"))
            if rep == 0:
                self.check("repack N=%d" % count, count_packed(*outbound_dirs(home)), count)
            log("  repack N=%d: rep %d/%d done" % (count, rep + 1, reps))
        return first, repack

    def syscalls(self, count, nodes):
        """strace -c -f of one first run of each program (crashmail without the nodelist):
        calls per message, most frequent first."""
        if not shutil.which("strace"):
            return None
        base = self.area("fido", count, nodes)
        out = {}
        home = self.korvane_home("fido", True, None, fido_folders(base))
        self.korvane_reset(home, "fido", base)
        trace = os.path.join(self.work, "strace-korvane.txt")
        self.run_korvane(home, prefix=("strace", "-c", "-f", "-o", trace))
        out["korvane"] = parse_strace(trace, count)
        if not out["korvane"]:
            return None
        # The same run traced call by call, each call put with the file it is about.
        self.korvane_reset(home, "fido", base)
        trace = os.path.join(self.work, "strace-korvane-parts.txt")
        self.run_korvane(home, prefix=("strace", "-f", "-y", "-o", trace))
        out["parts"] = syscall_parts.split(trace, "/dev/null")
        os.remove(trace)
        manifest = os.path.join(self.work, "manifest-strace.txt")
        self.write_manifest(home, manifest)
        job_home = os.path.join(self.work, "run-job")
        fresh_dir(job_home)
        copies = []
        for d in fido_folders(base):
            copy_tree(os.path.join(base, d), os.path.join(job_home, d))
            copies.append(os.path.join(job_home, d))
        io_out = os.path.join(self.work, "run-io")
        fresh_dir(io_out)
        trace = os.path.join(self.work, "strace-job.txt")
        timed(["strace", "-c", "-f", "-o", trace, self.job_floor, "fido", *copies, "--",
               manifest, io_out])
        out["job floor"] = parse_strace(trace, count)
        if self.crashmail:
            chome = self.crashmail_home(base)
            self.crashmail_reset(chome, base)
            trace = os.path.join(self.work, "strace-crashmail.txt")
            timed(["strace", "-c", "-f", "-o", trace, *self.crashmail_argv(chome)], cwd=chome)
            out["crashmail"] = parse_strace(trace, count)
        return out


def parse_strace(path, count):
    calls = {}
    if not os.path.exists(path):  # strace could not trace here (no ptrace in this container)
        return calls
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                try:
                    calls[parts[-1]] = int(parts[3])
                except ValueError:
                    pass
    return {k: v / count for k, v in sorted(calls.items(), key=lambda kv: -kv[1])}


# ---- the table ----

def med(samples, attr="wall"):
    return statistics.median(getattr(s, attr) for s in samples)


def spread(samples, attr="wall"):
    values = [getattr(s, attr) for s in samples]
    return "%s (%s-%s)" % (secs(statistics.median(values)), secs(min(values)), secs(max(values)))


def secs(v):
    return "%.3f s" % v if v < 10 else "%.1f s" % v


def ratio(a, b):
    if b <= 0:
        return "-"
    return "%.3fx" % (a / b) if a / b < 0.1 else "%.2fx" % (a / b)


# The targets of the speed work: (name, the limit it must not pass).
TARGETS = {
    "crashmail": ("first run / crashmail (no nodelist)", 0.5),
    "job": ("first run / job's floor", 2.0),
    "flat_n": ("time per message, N / smallest N", 1.1),
    "flat_m": ("time per message, M=2000 / M=500", 1.2),
    "second": ("second run / first run", 0.05),
    "repack": ("repack / first pack", 2.0),
    "rss": ("peak RSS at N=50000", 16.0),
    "stat": ("[STAT] on / off", 1.10),
    "syscalls": ("system calls per packed message", 15.0),
}
UNITS = {"rss": " MB", "syscalls": ""}


class Verdicts:
    """Every figure that has a target, judged where it is printed and listed again at the end."""

    def __init__(self):
        self.rows = []

    def judge(self, key, case, value, text):
        """text with the target and met / not met beside it, e.g. "0.31x (<=0.5x met)"."""
        name, limit = TARGETS[key]
        unit = UNITS.get(key, "x")
        verdict = "met" if value <= limit else "NOT met"
        self.rows.append((list(TARGETS).index(key), name, case, text,
                          "<= %g%s" % (limit, unit), verdict))
        return "%s (<=%g%s %s)" % (text, limit, unit, verdict)

    def ratio(self, key, case, a, b):
        if b <= 0:
            return "-"
        text = ratio(a, b)
        if abs(a / b / TARGETS[key][1] - 1) < 0.01:  # at the limit: digits enough to show the side
            text = "%.4gx" % (a / b)
        return self.judge(key, case, a / b, text)


def area_name(fmt):
    return "FIDO" if fmt == "fido" else "JAM"


def case_name(key):
    fmt, n, m, hub = key
    return "%s N=%d M=%d%s" % (area_name(fmt), n, m, " via hub" if hub else "")


def case_cells(key):
    fmt, n, m, hub = key
    return "%s | %d | %d | %s" % (area_name(fmt), n, m, "one hub" if hub else "direct")


CASE_HEAD = "| area | N | M | routes |"


def print_table(bench, cases, repacks, straces, flush):
    v = Verdicts()
    print("\n## First run (new mail), medians of %s; wall median (min-max), CPU median"
          % ", ".join(sorted({str(len(r["first"])) for r in cases.values()})))
    print("\ncrashmail SCAN with the same routes and no nodelist, writing the same packets (one per "
          "node or point), on a clock that steps a second per call; \"on its own clock\": the same "
          "run on the real clock, where crashmail takes its new packet names from the clock, 256 a "
          "second, and spins until the next second when they are used up (at least about "
          "packets/256 seconds). The job's floor reads each message "
          "once, writes each packet once and each Sent mark once, one sync per group (1,024 "
          "messages or 32 MiB); the I/O floor only reads the messages and writes the packets.")
    print()
    print(CASE_HEAD + " korvane wall | korvane CPU | crashmail wall | crashmail CPU | "
          "korvane/crashmail wall (CPU) | crashmail on its own clock wall (CPU) | "
          "job's floor wall | job's floor CPU | "
          "korvane/job's floor wall (CPU) | I/O floor wall | korvane/I/O floor | "
          "korvane CPU per msg | peak RSS korvane / crashmail |")
    print("|---|---|---|---|" + "---|" * 14)
    for key, r in cases.items():
        k, c, io, job = r["first"], r["crashmail"], r["io"], r["job"]
        own = r["crashmail_own_clock"]
        case = case_name(key)
        n = key[1]
        rss = max(s.rss for s in k) / 1024
        rss_text = "%.1f MB" % rss
        if n == 50000:
            rss_text = v.judge("rss", case, rss, rss_text)
        versus = "-"
        if c:
            versus = "%s (CPU %s)" % (v.ratio("crashmail", case, med(k), med(c)),
                                     ratio(med(k, "cpu"), med(c, "cpu")))
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s (CPU %s) | %s | %s | %.0f us | "
              "%s / %s |" % (
                  case_cells(key), spread(k), secs(med(k, "cpu")),
                  spread(c) if c else "-", secs(med(c, "cpu")) if c else "-", versus,
                  "%s (%s)" % (spread(own), secs(med(own, "cpu"))) if own else "-",
                  spread(job), secs(med(job, "cpu")), v.ratio("job", case, med(k), med(job)),
                  ratio(med(k, "cpu"), med(job, "cpu")), spread(io), ratio(med(k), med(io)),
                  1e6 * med(k, "cpu") / n, rss_text,
                  "%.1f MB" % (max(s.rss for s in c) / 1024) if c else "-"))

    print("\n## CPU per message: user + system (user), medians of the first runs")
    print()
    print(CASE_HEAD + " korvane | crashmail | job's floor | I/O floor |")
    print("|---|---|---|---|---|---|---|---|")
    for key, r in cases.items():
        n = key[1]

        def split(samples):
            if not samples:
                return "-"
            return "%.0f us (%.0f us)" % (1e6 * med(samples, "cpu") / n,
                                         1e6 * med(samples, "user") / n)
        print("| %s | %s | %s | %s | %s |" % (case_cells(key), split(r["first"]),
                                             split(r["crashmail"]), split(r["job"]),
                                             split(r["io"])))

    with_list = [(key, r) for key, r in cases.items() if r["crashmail_nl"]]
    if with_list:
        print("\n## Against crashmail with the nodelist check (the 1996 list, BOUNCE of the "
              "unlisted, as korvane's CHECKLISTED = *; the stepping clock as above)")
        print()
        print(CASE_HEAD + " korvane wall | crashmail with nodelist wall | its CPU | "
              "korvane/crashmail wall (CPU) | peak RSS crashmail |")
        print("|---|---|---|---|---|---|---|---|---|")
        for key, r in with_list:
            k, c = r["first"], r["crashmail_nl"]
            print("| %s | %s | %s | %s | %s (CPU %s) | %.1f MB |" % (
                case_cells(key), spread(k), spread(c), secs(med(c, "cpu")),
                ratio(med(k), med(c)), ratio(med(k, "cpu"), med(c, "cpu")),
                max(s.rss for s in c) / 1024))

    if len(cases) > 1:
        print("\n## Time per message (first run, wall median; CPU in brackets)")
        print()
        print(CASE_HEAD + " per message | against the smallest N, same M | "
              "against M=500, same N |")
        print("|---|---|---|---|---|---|---|")
        for key, r in cases.items():
            fmt, n, m, hub = key
            per = med(r["first"]) / n
            smallest = min(o[1] for o in cases if (o[0], o[2], o[3]) == (fmt, m, hub))
            cells = []
            for tkey, other in (("flat_n", (fmt, smallest, m, hub)), ("flat_m", (fmt, n, 500, hub))):
                if other in cases and other != key and (tkey != "flat_m" or m == 2000):
                    o = cases[other]["first"]
                    cells.append("%s (CPU %s)" % (
                        v.ratio(tkey, case_name(key), per, med(o) / other[1]),
                        ratio(med(r["first"], "cpu") / n, med(o, "cpu") / other[1])))
                else:
                    cells.append("-")
            print("| %s | %.0f us (%.0f us) | %s | %s |" % (
                case_cells(key), 1e6 * per, 1e6 * med(r["first"], "cpu") / n, *cells))

    print("\n## Second run with nothing new (FIDOFASTRESCAN on; JAM: the same config), "
          "[STAT] counters on vs off%s" % (", FLUSHPACKETS yes vs no" if flush else ""))
    print()
    head = CASE_HEAD + " first run | second run | second/first | [STAT] off | [STAT] on/off |"
    if flush:
        head += " FLUSHPACKETS yes | FLUSHPACKETS no | yes/no |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for key, r in cases.items():
        k, s2, ns = r["first"], r["second"], r["nostat"]
        case = case_name(key)
        row = "| %s | %s | %s | %s | %s | %s |" % (
            case_cells(key), secs(med(k)), spread(s2),
            v.ratio("second", case, med(s2), med(k)), spread(ns),
            v.ratio("stat", case, med(k), med(ns)))
        if flush:
            fy, fn = r["flush_yes"], r["flush_no"]
            row += " %s | %s | %s |" % (spread(fy), spread(fn), ratio(med(fy), med(fn)))
        print(row)
    if repacks:
        print("\n## Repack (/R*) of the whole outbound after a first pack (FIDO), medians of %s"
              % ", ".join(sorted({str(len(f)) for f, _ in repacks.values()})))
        print()
        print("| N | M | first pack | repack | repack/first | repack CPU | peak RSS repack |")
        print("|---|---|---|---|---|---|---|")
        for (n, m), (first, repack) in repacks.items():
            print("| %d | %d | %s | %s | %s | %s | %.1f MB |" % (
                n, m, spread(first), spread(repack),
                v.ratio("repack", "FIDO N=%d M=%d" % (n, m), med(repack), med(first)),
                secs(med(repack, "cpu")), max(s.rss for s in repack) / 1024))
    if flush is False:
        print("\n(FLUSHPACKETS: this korvane does not know the keyword; rows left out)")
    if straces:
        n, m = straces["size"]
        print("\n## System calls per message (strace -c -f, one first run, FIDO N=%d M=%d, "
              "FLUSHPACKETS = yes; crashmail without the nodelist)" % (n, m))
        print()
        progs = [p for p in ("korvane", "crashmail", "job floor") if p in straces]
        names = []
        for prog in progs:
            for name in list(straces[prog])[:14]:
                if name not in names:
                    names.append(name)
        print("| syscall | " + " | ".join(progs) + " |")
        print("|---|" + "---|" * len(progs))
        for name in names:
            print("| %s | " % name + " | ".join(
                "%.2f" % straces[p].get(name, 0) for p in progs) + " |")
        total = sum(straces["korvane"].values())
        cells = ["%.1f" % sum(straces[p].values()) for p in progs]
        cells[0] = v.judge("syscalls", "FIDO N=%d M=%d" % (n, m), total, cells[0])
        print("| all | " + " | ".join(cells) + " |")
        if "parts" in straces:
            print("\n## Where korvane's system calls go (strace -f -y of the same first run: each "
                  "call with the file it is about; the screen is /dev/null here)")
            print()
            syscall_parts.print_split(*straces["parts"], n)

    print("\n## Targets (medians; they hold only on a machine that is not loaded)")
    print()
    print("| target | case | figure | limit | verdict |")
    print("|---|---|---|---|---|")
    measured = {row[1] for row in v.rows}
    for row in sorted(v.rows, key=lambda row: row[0]):  # grouped by target, in table order
        print("| %s |" % " | ".join(row[1:]))
    for key, (name, limit) in TARGETS.items():
        if name not in measured:
            print("| %s | - | not measured at this size | <= %g%s | - |"
                  % (name, limit, UNITS.get(key, "x")))
    met = sum(1 for row in v.rows if row[5] == "met")
    print("\n%d of %d judged figures meet their target." % (met, len(v.rows)))


def main():
    p = argparse.ArgumentParser(description="korvane whole-run benchmark (see bench/README.md)")
    p.add_argument("--build", required=True, help="build folder with korvane, taviskw, bench/io_bound")
    p.add_argument("--size", choices=sorted(SIZES), default="small")
    p.add_argument("--counts", help="message counts, e.g. 1000,5000 (overrides --size)")
    p.add_argument("--nodes", help="node counts, e.g. 500,2000 (overrides --size)")
    p.add_argument("--formats", default="fido,jam")
    p.add_argument("--reps", type=int, help="repetitions (default from --size)")
    p.add_argument("--big-reps", type=int, help="repetitions for counts above 10,000")
    p.add_argument("--hub", help="message counts sent via one hub, e.g. 5000 (0: none; "
                                 "default from --size)")
    p.add_argument("--repack", help="repack sizes, e.g. 5000,20000 (0: none; default from --size)")
    p.add_argument("--flush", choices=["auto", "yes", "no"], default="auto",
                   help="FLUSHPACKETS yes/no rows: auto when korvane knows the keyword")
    p.add_argument("--no-strace", action="store_true")
    p.add_argument("--no-crashmail", action="store_true")
    p.add_argument("--check", action="store_true",
                   help="exit 1 unless every run packed every message")
    p.add_argument("--work", help="work folder (default BUILD/wholerun)")
    p.add_argument("--data", default=os.environ.get("KORVANE_TEST_DATA"),
                   help="the real-data folder (default: env KORVANE_TEST_DATA, else "
                        "BUILD/test-data, the build's copy of tests/data)")
    args = p.parse_args()
    size = SIZES[args.size]
    counts = [int(x) for x in args.counts.split(",")] if args.counts else size["counts"]
    nodes = [int(x) for x in args.nodes.split(",")] if args.nodes else size["nodes"]
    reps = args.reps or size["reps"]
    hub = [int(x) for x in args.hub.split(",") if int(x)] if args.hub else size["hub"]
    repack = [int(x) for x in args.repack.split(",") if int(x)] if args.repack else size["repack"]
    args.build = os.path.abspath(args.build)
    args.data = args.data or os.path.join(args.build, "test-data")
    global MEASURE
    MEASURE = os.path.join(args.build, "bench", "measure")
    args.work = args.work or os.path.join(args.build, "wholerun")
    bench = Bench(args)
    if not os.path.exists(bench.nodelist):
        log("no nodelist at %s (configure the build folder with -DKORVANE_BENCH=ON, "
            "or set KORVANE_TEST_DATA)" % bench.nodelist)
        return 2
    if not args.no_crashmail and not bench.crashmail:
        log("crashmail not installed: its columns stay empty")
        if os.environ.get("CI") == "true":
            bench.failures.append("crashmail is not installed")
    bench.setup_nodelists()
    flush = {"yes": True, "no": False}.get(args.flush)
    if flush is None:
        flush = bench.flush_supported()
    args.flush = flush

    cases, repacks, straces = {}, {}, None
    todo = [(fmt, n, m, False) for n in counts for m in nodes for fmt in args.formats.split(",")]
    todo += [(fmt, n, nodes[0], True) for n in hub for fmt in args.formats.split(",")]
    for key in todo:
        fmt, n, m, via_hub = key
        r = args.big_reps if (args.big_reps and n > 10000) else reps
        log("measuring %s, %d reps" % (case_name(key), r))
        cases[key] = bench.measure_case(fmt, n, m, via_hub, r)
    for n in repack:
        r = args.big_reps if (args.big_reps and n > 10000) else reps
        log("measuring repack N=%d, %d reps" % (n, r))
        repacks[(n, nodes[0])] = bench.measure_repack(n, nodes[0], r)
    if not args.no_strace:
        size = STRACE_SIZE if STRACE_SIZE[0] in counts else (counts[0], nodes[0])
        straces = bench.syscalls(*size)
        if straces:
            straces["size"] = size
    print_table(bench, cases, repacks, straces, flush)
    if bench.failures:
        print("\nFAILURES:")
        for f in bench.failures:
            print("- " + f)
    else:
        print("\nEvery run packed every message.")
    return 1 if (args.check and bench.failures) else 0


if __name__ == "__main__":
    sys.exit(main())
