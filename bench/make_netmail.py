#!/usr/bin/env python3
# Writes a netmail area for the whole-run benchmark from a fixed seed: a FIDO *.MSG directory or
# a JAM base of N netmails from our node and its points to M nodes (some points) of a real nodelist.
import argparse
import os
import random
import struct
import zlib

LOCAL_PRIVATE_MSG = 0x0100 | 0x0001             # *.MSG attribute word: Local, Private
FIDO_MAX_NUMBER = 31999                         # the highest number a *.MSG folder holds
FIDO_FOLDER_SIZE = 25000                        # messages per folder of a split area
JAM_LOCAL, JAM_PRIVATE, JAM_TYPENET = 0x1, 0x4, 1 << 25
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
WORDS = ("the node mail hub zone net point packet route sysop modem line file area echo list "
         "message reply tonight tomorrow weekend call please thanks regards update patch "
         "nodelist outbound inbound flavour crash hold direct normal time window event").split()


def read_nodes(path):
    """Plain node entries (empty keyword) of a St. Louis nodelist as (zone, net, node)."""
    nodes, zone, net = [], 0, 0
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1").rstrip("\r\n\x1a")
            if not line or line.startswith(";"):
                continue
            fields = line.split(",")
            if len(fields) < 2 or not fields[1].isdigit():
                continue
            keyword, number = fields[0].lower(), int(fields[1])
            if keyword == "zone":
                zone = net = number
            elif keyword in ("region", "host"):
                net = number
            elif keyword == "" and zone:
                nodes.append((zone, net, number))
    return nodes


def choose_destinations(nodes, count, rng):
    """count nodes spread over the whole list (every zone), in a fixed random order."""
    step = len(nodes) / count
    chosen = [nodes[int(i * step + rng.random() * step)] for i in range(count)]
    rng.shuffle(chosen)
    return chosen


def line_pool(rng):
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12))) for _ in range(4000)]


def text_lines(rng, pool, size):
    lines, total = [], 0
    while total < size:
        line = pool[rng.randrange(len(pool))]
        lines.append(line)
        total += len(line) + 1
    return lines


def jam_crc(text):
    """CRC-32 of the lower-cased text from all ones, not inverted at the end."""
    return zlib.crc32(text.lower().encode("latin-1")) ^ 0xFFFFFFFF


def draw_messages(args, rng):
    """Yields (orig, dest, from, to, subject, serial, body lines) for every message."""
    me = tuple(int(x) for x in args.aka.replace(":", " ").replace("/", " ").split()) + (0,)
    dests = choose_destinations(read_nodes(args.nodelist), args.nodes, rng)
    pool = line_pool(rng)
    for i in range(args.count):
        zone, net, node = dests[rng.randrange(len(dests))]
        point = rng.randint(1, 9) if i % 7 == 3 else 0          # every 7th goes to a point
        orig = me[:3] + ((rng.randint(1, 5),) if i % 11 == 5 else (0,))  # some from our points
        size = rng.randint(64 * 1024, 96 * 1024) if i % 500 == 499 else rng.randint(1024, 4096)
        yield (orig, (zone, net, node, point), "Bench Sender %d" % (i % 97),
               "Receiver %d" % rng.randrange(1000), "Benchmark message %d" % (i + 1),
               0x10000000 + i, text_lines(rng, pool, size))


def date_text(i):
    return "%02d %s 96  %02d:%02d:%02d" % (1 + i % 28, MONTHS[i % 12], i % 24, i % 60, (i * 7) % 60)


def fixed(text, width):
    data = text.encode("latin-1")[: width - 1]
    return data + b"\0" * (width - len(data))


def fido_folders(out, count):
    """The *.MSG folders of an area of count messages: one directory holds message numbers up to
    31999 only, so a bigger area is split evenly over folders of at most 25,000 each: out, then
    out + "2", out + "3" and so on (every folder numbered from 2.msg)."""
    if count <= FIDO_MAX_NUMBER - 1:
        return [out]
    parts = -(-count // FIDO_FOLDER_SIZE)
    return [out] + ["%s%d" % (out, k) for k in range(2, parts + 1)]


def write_fido(args, rng):
    folders = fido_folders(args.out, args.count)
    per = -(-args.count // len(folders))
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    for i, (orig, dest, frm, to, subj, serial, body) in enumerate(draw_messages(args, rng)):
        header = fixed(frm, 36) + fixed(to, 36) + fixed(subj, 72) + fixed(date_text(i), 20)
        header += struct.pack("<HHHHHHHHHHHHH", 0, dest[2], orig[2], 0, orig[1], dest[1],
                              dest[0], orig[0], dest[3], orig[3], 0, LOCAL_PRIVATE_MSG, 0)
        kludges = ["INTL %d:%d/%d %d:%d/%d" % (dest[:3] + orig[:3])]
        if dest[3]:
            kludges.append("TOPT %d" % dest[3])
        if orig[3]:
            kludges.append("FMPT %d" % orig[3])
        kludges += ["MSGID: %s %08x" % (address(orig), serial), "PID: make_netmail 1",
                    "TZUTC: 0100"]
        text = "".join("\x01%s\r" % k for k in kludges) + "".join(l + "\r" for l in body)
        # Numbers from 2: the peer never exports 1.msg, its high-water slot.
        with open(os.path.join(folders[i // per], "%d.msg" % (i % per + 2)), "wb") as f:
            f.write(header + text.encode("latin-1") + b"\0")


def address(a):
    return "%d:%d/%d" % a[:3] + (".%d" % a[3] if a[3] else "")


def subfield(loid, text):
    data = text.encode("latin-1")
    return struct.pack("<HHI", loid, 0, len(data)) + data


def write_jam(args, rng):
    os.makedirs(os.path.dirname(args.out) or ".", exist_ok=True)
    jhr, jdt, jdx = bytearray(), bytearray(), bytearray()
    created = 820000000 + args.seed
    count = 0
    for i, (orig, dest, frm, to, subj, serial, body) in enumerate(draw_messages(args, rng)):
        msgid = "%s %08x" % (address(orig), serial)
        subs = (subfield(0, address(orig)) + subfield(1, address(dest)) + subfield(2, frm) +
                subfield(3, to) + subfield(4, msgid) + subfield(6, subj) +
                subfield(7, "make_netmail 1") + subfield(2000, "TZUTC: 0100"))
        text = "".join(l + "\r" for l in body).encode("latin-1")
        offset = 1024 + len(jhr)
        jhr += b"JAM\0" + struct.pack("<HHIIIIIIIIIIIIIIIIi", 1, 0, len(subs), 0, jam_crc(msgid),
                                      0xFFFFFFFF, 0, 0, 0, created + i * 60, 0, 0, i + 1,
                                      JAM_LOCAL | JAM_PRIVATE | JAM_TYPENET, 0, len(jdt),
                                      len(text), 0xFFFFFFFF, 0)
        jhr += subs
        jdt += text
        jdx += struct.pack("<II", jam_crc(to), offset)
        count += 1
    base_header = b"JAM\0" + struct.pack("<IIIII", created, count, count, 0xFFFFFFFF, 1)
    base_header += b"\0" * (1024 - len(base_header))
    for ext, data in ((".jhr", base_header + jhr), (".jdt", jdt), (".jdx", jdx), (".jlr", b"")):
        with open(args.out + ext, "wb") as f:
            f.write(data)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--format", choices=["fido", "jam"], required=True)
    p.add_argument("--count", type=int, required=True, help="number of messages")
    p.add_argument("--nodes", type=int, required=True, help="number of destination nodes")
    p.add_argument("--nodelist", required=True, help="St. Louis nodelist to draw nodes from")
    p.add_argument("--out", required=True,
                   help="*.MSG directory (a big area also OUT2, OUT3...), or JAM base path")
    p.add_argument("--aka", default="2:5020/9999", help="our node (the messages' origin)")
    p.add_argument("--seed", type=int, default=1996)
    args = p.parse_args()
    rng = random.Random(args.seed * 1000003 + args.count * 7 + args.nodes)
    (write_fido if args.format == "fido" else write_jam)(args, rng)


if __name__ == "__main__":
    main()
