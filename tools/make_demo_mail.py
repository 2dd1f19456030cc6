#!/usr/bin/env python3
# Writes the netmail area of the bundled demo (examples/demo/netmail/N.msg): a few FIDO *.MSG
# messages of a point-and-node system, each a 190-byte header, the text with its kludges, a NUL.
import os
import struct
import sys

PRIVATE, CRASH, SENT, FILE_ATTACH, IN_TRANSIT = 0x0001, 0x0002, 0x0008, 0x0010, 0x0020
KILL_SENT, LOCAL, AUDIT = 0x0080, 0x0100, 0x4000

# (number, from, to, subject, origin, destination, attributes, kludges, text lines)
MESSAGES = [
    (1, "Anna Sysop", "Boris Remote", "Meeting next week", (2, 5020, 100, 0), (2, 5030, 1, 0),
     LOCAL | PRIVATE, ["MSGID: 2:5020/100 5f3a0001"],
     ["Hello Boris,", "", "shall we meet on Tuesday at the usual place?", "", "Anna", "",
      "--- demo editor"]),
    (2, "Pavel Point", "Clara Nearby", "Crash mail from my point", (2, 5020, 100, 1),
     (2, 5020, 200, 0), LOCAL | PRIVATE | CRASH | KILL_SENT, ["MSGID: 2:5020/100.1 5f3a0002"],
     ["Hi Clara,", "", "this one goes out crash and is deleted once packed.", "", "Pavel"]),
    (3, "Boris Remote", "Nobody Here", "Where are you?", (2, 5030, 1, 0), (2, 5020, 999, 0),
     IN_TRANSIT | PRIVATE, ["MSGID: 2:5030/1 5f3a0003", "Via 2:5030/1 @20261218.100000"],
     ["Hello,", "", "is anybody at 2:5020/999? That node is not in the nodelist.", "",
      "Boris"]),
    (4, "Boris Remote", "Clara Nearby", "Please confirm", (2, 5030, 1, 0), (2, 5020, 200, 0),
     IN_TRANSIT | PRIVATE | AUDIT, ["MSGID: 2:5030/1 5f3a0004", "Via 2:5030/1 @20261218.100100"],
     ["Clara,", "", "please tell me when this message has passed the hub.", "", "Boris"]),
    (5, "Anna Sysop", "Clara Nearby", "demo.txt", (2, 5020, 100, 0), (2, 5020, 200, 0),
     LOCAL | PRIVATE | FILE_ATTACH | KILL_SENT, [], []),
    (6, "Anna Sysop", "Boris Remote", "Sent last week", (2, 5020, 100, 0), (2, 5030, 1, 0),
     LOCAL | PRIVATE | SENT, ["MSGID: 2:5020/100 5f3a0006"],
     ["This one went out long ago and is left alone."]),
]

DATE = b"18 Dec 26  10:00:00"


def field(text, width):
    data = text.encode("ascii")[: width - 1]
    return data + b"\0" * (width - len(data))


def message_bytes(number, frm, to, subject, orig, dest, attr, kludges, lines):
    header = field(frm, 36) + field(to, 36) + field(subject, 72) + DATE + b"\0"
    header += struct.pack("<HHHHHHIIHHH", 0, dest[2], orig[2], 0, orig[1], dest[1], 0, 0, 0,
                          attr, 0)
    assert len(header) == 190, len(header)
    text = "\x01INTL %d:%d/%d %d:%d/%d\r" % (dest[0], dest[1], dest[2], orig[0], orig[1], orig[2])
    if orig[3]:
        text += "\x01FMPT %d\r" % orig[3]
    if dest[3]:
        text += "\x01TOPT %d\r" % dest[3]
    for k in kludges:
        text += "\x01" + k + "\r"
    for line in lines:
        text += line + "\r"
    return header + text.encode("ascii") + b"\0"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "demo",
                                                                 "netmail")
    os.makedirs(target, exist_ok=True)
    for m in MESSAGES:
        with open(os.path.join(target, "%d.msg" % m[0]), "wb") as f:
            f.write(message_bytes(*m))


if __name__ == "__main__":
    main()
