#!/usr/bin/env python3
# Counts the netmails in the type-2 packets of an outbound tree (every *.?ut file below the given
# folders), checking each packet's structure on the way; prints "PACKETS n MESSAGES m".
import os
import sys


def count_messages(path):
    """Messages in one packet; raises ValueError on a packet that does not read through."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 60:
        raise ValueError("%s: short packet header" % path)
    at, count = 58, 0
    while True:
        if at + 2 > len(data):
            raise ValueError("%s: no terminating zero after message %d" % (path, count))
        kind = data[at] | data[at + 1] << 8
        if kind == 0:
            return count
        if kind != 2 or at + 34 > len(data):
            raise ValueError("%s: bad message header at offset %d" % (path, at))
        at += 34                       # type, 6 words of addresses and attributes, the 20-byte date
        for _ in range(4):             # to, from, subject, text: each ended by a NUL
            end = data.find(b"\0", at)
            if end < 0:
                raise ValueError("%s: message %d is cut short" % (path, count + 1))
            at = end + 1
        count += 1


def main():
    packets = messages = 0
    for top in sys.argv[1:]:
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if len(name) == 12 and name[8] == "." and name[10:].lower() == "ut":
                    messages += count_messages(os.path.join(folder, name))
                    packets += 1
    print("PACKETS %d MESSAGES %d" % (packets, messages))


if __name__ == "__main__":
    main()
