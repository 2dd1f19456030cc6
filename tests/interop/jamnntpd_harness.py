#!/usr/bin/env python3
"""jamnntpd on loopback for the interop test: starts it on one JAM netmail base, posts articles
or reads every article back, and stops it by its process id.

  jamnntpd_harness.py post WORK BASE AKA ARTICLE...   post each article file (headers, blank
                                                      line, body); prints the server's replies
  jamnntpd_harness.py read WORK BASE AKA              prints every article of the group: a line
                                                      "ARTICLE n", "H:" header lines, "B:" body
                                                      lines (bytes as stored), then "END"

jamnntpd listens on every interface and has no bind option: run this inside a network namespace
of its own (unshare -n); the allow file admits 127.0.0.1 only in any case. The realnames of the
user decide which netmails it sees: the test writes all its mail from and to these two names.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

POSTER = "Bob Poster"
RECEIVER = "Carol Three"


class Nntp:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.file = self.sock.makefile("rwb")
        self.greeting = self.line()

    def line(self):
        got = self.file.readline(1 << 20)
        if not got:
            raise EOFError("the server closed the connection")
        return got.rstrip(b"\r\n")

    def command(self, text):
        self.file.write(text.encode("latin-1") + b"\r\n")
        self.file.flush()
        return self.line().decode("latin-1")

    def lines_until_dot(self):
        out = []
        while True:
            got = self.line()
            if got == b".":
                return out
            out.append(got[1:] if got.startswith(b"..") else got)

    def login(self):
        self.command("AUTHINFO USER tester")
        reply = self.command("AUTHINFO PASS secret")
        if not reply.startswith("281"):
            raise RuntimeError("login refused: " + reply)

    def post(self, article):
        reply = self.command("POST")
        if not reply.startswith("340"):
            return reply
        for raw in article.replace(b"\r\n", b"\n").split(b"\n"):
            self.file.write((b"." + raw if raw.startswith(b".") else raw) + b"\r\n")
        self.file.write(b".\r\n")
        self.file.flush()
        return self.line().decode("latin-1")


def start(work, base, aka):
    subprocess.run(["ip", "link", "set", "lo", "up"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    with open(os.path.join(work, "groups"), "w") as f:
        f.write("!NETMAIL A %s %s\n" % (aka, base))
    with open(os.path.join(work, "allow"), "w") as f:
        f.write("127.0.0.1 - -\n")
    with open(os.path.join(work, "users"), "w") as f:
        f.write('tester secret * * "%s,%s"\n' % (POSTER, RECEIVER))
    with open(os.path.join(work, "xlat"), "w") as f:
        f.write('read * unknown-8bit\npost * ""\n')  # bytes go through untranslated
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    log = os.path.join(work, "jamnntpd.log")
    if os.path.exists(log):
        os.remove(log)  # the start is seen in the log: an earlier run's lines must not count
    program = shutil.which("jamnntpd") or "/usr/sbin/jamnntpd"
    args = [program, "-port", str(port), "-max", "3"]
    for name in ("groups", "allow", "users", "xlat"):
        args += ["-" + name, os.path.join(work, name)]
    args += ["-logfile", log, "-noecholog"]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(log) and "is running on port" in open(log, errors="replace").read():
            return proc, port
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    stop(proc)
    raise RuntimeError("jamnntpd did not start")


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def read_all(port):
    nntp = Nntp(port)
    nntp.login()
    reply = nntp.command("GROUP NETMAIL")
    if not reply.startswith("211"):
        raise RuntimeError("GROUP: " + reply)
    fields = reply.split()
    numbers = []
    if int(fields[1]) > 0:
        reply = nntp.command("XOVER %s-%s" % (fields[2], fields[3]))
        if not reply.startswith("224"):
            raise RuntimeError("XOVER: " + reply)
        numbers = [int(l.split(b"\t")[0]) for l in nntp.lines_until_dot()]
    articles = []
    for number in numbers:
        reply = nntp.command("ARTICLE %d" % number)
        if not reply.startswith("220"):
            raise RuntimeError("ARTICLE %d: %s" % (number, reply))
        lines = nntp.lines_until_dot()
        blank = lines.index(b"")
        articles.append((number, lines[:blank], lines[blank + 1:]))
    nntp.command("QUIT")
    return articles


def main(argv):
    if len(argv) < 4 or argv[0] not in ("post", "read"):
        sys.stderr.write(__doc__)
        return 2
    command, work, base, aka = argv[:4]
    proc, port = start(work, base, aka)
    try:
        if command == "post":
            for name in argv[4:]:
                nntp = Nntp(port)
                nntp.login()
                with open(name, "rb") as f:
                    print(nntp.post(f.read()))
                nntp.command("QUIT")
        else:
            out = sys.stdout.buffer
            for number, headers, body in read_all(port):
                out.write(b"ARTICLE %d\n" % number)
                for line in headers:
                    out.write(b"H:" + line + b"\n")
                for line in body:
                    out.write(b"B:" + line + b"\n")
                out.write(b"END\n")
            out.flush()
    finally:
        stop(proc)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
