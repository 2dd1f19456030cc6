#!/usr/bin/env python3
# Splits the system calls of one traced run (strace -f -y -o FILE) by the file each is about: the
# messages, the packets, the outbound's folders, the busy flags, the log, the journal, the screen.
#   python3 bench/syscall_parts.py TRACE MESSAGES [--screen NAME]
import argparse
import collections
import re

CALL = re.compile(r"^\d+\s+(\w+)\(")
PATHS = re.compile(r"<([^>]*)>")
QUOTED = re.compile(r'"(/[^"]*)"|, "([^"]+)"')
PARTS = [
    ("message", re.compile(r"\.msg\b|\.jhr\b|\.jdt\b|\.jdx\b|\.jlr\b", re.I)),
    ("packet", re.compile(r"\.(out|cut|hut|dut|iut)\b", re.I)),
    ("busy flags", re.compile(r"\.(bsy|csy)\b|KORFLAG", re.I)),
    ("log", re.compile(r"korvane\.log")),
    ("journal", re.compile(r"KORJRNL")),
    ("outbound folders", re.compile(r"outbound")),
    ("nodelist", re.compile(r"nodelist|nodex", re.I)),
]


def part_of(line, screen):
    names = PATHS.findall(line) + [a or b for a, b in QUOTED.findall(line)]
    text = " ".join(names)
    if screen and screen in text:
        return "screen"
    for name, pattern in PARTS:
        if pattern.search(text):
            return name
    return "other"


def split(trace, screen=""):
    """The calls of the trace per part, and per part per call."""
    parts = collections.Counter()
    calls = collections.defaultdict(collections.Counter)
    with open(trace, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if not m:
                continue
            part = part_of(line, screen)
            parts[part] += 1
            calls[part][m.group(1)] += 1
    return parts, calls


def print_split(parts, calls, messages):
    print("| part | calls per message | of which |")
    print("|---|---|---|")
    for part, count in parts.most_common():
        detail = ", ".join("%s %.2f" % (c, k / messages) for c, k in calls[part].most_common(8))
        print("| %s | %.2f | %s |" % (part, count / messages, detail))
    print("| all | %.2f | |" % (sum(parts.values()) / messages))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("trace")
    p.add_argument("messages", type=int)
    p.add_argument("--screen", default="", help="the file the run's stdout went to")
    args = p.parse_args()
    print_split(*split(args.trace, args.screen), args.messages)


if __name__ == "__main__":
    main()
