#!/usr/bin/env python3
# A controller for the remote client under test: listens on 127.0.0.1
# (or the "host" given, inside a network namespace of the test's own),
# prints "PORT n", then plays one scenario against the lumrix that dials
# it. Prints "PASS" and exits 0, or "FAIL: why" and exits 1. Every wait is
# bounded by the socket time-out.
import json
import os
import re
import socket
import sys
import xml.etree.ElementTree as ET

TIMEOUT = 60
TERM = b"<elf>"


class Fail(Exception):
    pass


def check(cond, why):
    if not cond:
        raise Fail(why)


class Controller:
    def __init__(self, group, host="127.0.0.1"):
        self.group = group
        self.host = host
        self.prefix = "qcid=%d&" % group
        self.srv = None
        self.port = 0
        self.conn = None
        self.pending = b""
        self.listen()

    def listen(self):
        self.srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind((self.host, self.port))
        self.port = self.srv.getsockname()[1]
        self.srv.listen(1)
        self.srv.settimeout(TIMEOUT)

    def accept(self):
        self.conn, _ = self.srv.accept()
        self.conn.settimeout(TIMEOUT)
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def send(self, data):
        self.conn.sendall(data if isinstance(data, bytes) else data.encode("utf-8"))

    def message(self, skip_progress=False):
        while True:
            while TERM not in self.pending:
                chunk = self.conn.recv(1 << 16)
                check(chunk, "connection closed while a message was awaited")
                self.pending += chunk
            raw, self.pending = self.pending.split(TERM, 1)
            text = raw.decode("utf-8")
            check(text.startswith(self.prefix), "message without the envelope: %r" % text[:200])
            body = text[len(self.prefix):]
            if skip_progress and re.fullmatch(r"response&group=\d+&debugtest=\d+&file1=.*", body):
                continue
            return body

    def expect(self, body, **kw):
        got = self.message(**kw)
        check(got == body, "expected %r, got %r" % (body, got[:400]))

    def greeting(self):
        body = self.message()
        m = re.fullmatch(r"lumrix Connected @ (\d\d)\.(\d\d)\.(\d\d) (AM|PM) (\d\d)/(\d\d)/(\d{4})", body)
        check(m, "greeting %r" % body)
        check(1 <= int(m.group(1)) <= 12, "12-hour clock in %r" % body)

    def close(self):
        if self.conn:
            self.conn.close()
        self.srv.close()

    def compare(self, a, b, request=None):
        g = self.group
        self.send(request or "request&compare=1&file1=%s&file2=%s<elf>" % (a, b))
        self.expect("response&group=%d&compare=0&file1=%s&file2=%s&result=0&resultstring=success" % (g, a, b))
        done = self.message()
        head, sep, data = done.partition("&comparedata=")
        check(sep, "completion without comparedata: %r" % done[:400])
        fields = dict(p.split("=", 1) for p in head.split("&")[1:] if "=" in p)
        check(head.startswith("response&group=%d&compare=10000&progress=" % g), "completion %r" % head)
        check(fields.get("status") == "complete", "status in %r" % head)
        check(fields.get("file1") == a and fields.get("file2") == b, "files in %r" % head)
        root = ET.fromstring(data)
        check(root.tag == "ACKNOWLEDGE", "root %r" % root.tag)
        f = root.find("DETAILS/FILE")
        check(f is not None, "no DETAILS/FILE")
        check(f.findtext("FILENAME1") == a and f.findtext("FILENAME2") == b, "names in the acknowledgement")
        check(f.findtext("SRCPATH") == a and f.findtext("SRC2PATH") == b, "paths in the acknowledgement")
        check(f.findtext("RESULT") == fields.get("result"), "RESULT %r, result %r" % (f.findtext("RESULT"), fields.get("result")))
        ack = f.findtext("ACKPATH")
        check(ack and os.path.isfile(ack), "acknowledgement file %r" % ack)
        whole = ET.parse(ack).getroot()
        check(whole.find("DETAILS/FILE").findtext("ACKPATH") == ack, "the file names itself")
        return fields, f, ack

    def missing_playback(self, path):
        self.send("request&playback=1&file1=%s<elf>" % path)
        self.expect("response&group=%d&playback=0&file1=%s&result=2&resultstring=file_does_not_exist"
                    % (self.group, path), skip_progress=True)


def scenario_main(c, a):
    g = c.group
    c.accept()
    c.greeting()

    # Equal files, then paths XML must escape, then a differing file.
    fields, f, ack1 = c.compare(a["mov"], a["copy"])
    check(fields["result"] == "0" and fields["progress"] == "10000", "equal files: %r" % fields)
    check(fields["resultstring"] == "success", "resultstring %r" % fields["resultstring"])
    check(f.findtext("RESULT") == "0" and f.findtext("COMMENT") == "Passed", "equal files: comment")
    fields, f, ack2 = c.compare(a["odd"], a["oddcopy"])
    check(fields["result"] == "0" and f.findtext("COMMENT") == "Passed", "escaped paths: %r" % fields)
    check(ack1 != ack2, "one acknowledgement file per comparison")
    first = ET.parse(ack1).getroot().find("DETAILS/FILE")
    check(first.findtext("FILENAME2") == a["copy"], "the first file still holds its own comparison")
    fields, f, _ = c.compare(a["mov"], a["other"])
    check(fields["result"] != "0" and fields["progress"] == "-1", "differing files: %r" % fields)
    check(f.findtext("COMMENT") != "Passed" and f.findtext("COMMENT") == fields["resultstring"],
          "differing files: comment %r" % f.findtext("COMMENT"))

    # Refusals.
    c.missing_playback(a["missing"])
    c.send("request&compare=1&file1=%s&file2=%s<elf>" % (a["missing"], a["copy"]))
    c.expect("response&group=%d&compare=-1&file1=%s&result=2&resultstring=file1_not_exist" % (g, a["missing"]))
    c.expect("response&group=%d&compare=-1&file1=%s&result=22&resultstring=file_not_specified" % (g, a["copy"]))
    c.send("request&analyze=1&sourcefile=%s&qcfile=%s<elf>" % (a["mov"], a["qcfile"]))
    c.expect("response&group=%d&analyze=0&file1=%s&file2=%s&result=0&resultstring=success" % (g, a["mov"], a["qcfile"]))

    # A request whose "ü" is split over two segments; the first segment
    # ends with a complete request, answered before the rest is sent.
    req = ("request&compare=1&file1=%s&file2=%s<elf>" % (a["odd"], a["oddcopy"])).encode("utf-8")
    cut = req.index("ü".encode("utf-8")) + 1
    c.send(("request&playback=1&file1=%s.sync1<elf>" % a["missing"]).encode("utf-8") + req[:cut])
    c.expect("response&group=%d&playback=0&file1=%s.sync1&result=2&resultstring=file_does_not_exist" % (g, a["missing"]))
    fields, _, _ = c.compare(a["odd"], a["oddcopy"], request=req[cut:])
    check(fields["result"] == "0", "split request: %r" % fields)

    # The last byte of a message arriving alone.
    c.send("request&playback=1&file1=%s.sync2<elf>request&playback=1&file1=%s.one<elf" % (a["missing"], a["missing"]))
    c.expect("response&group=%d&playback=0&file1=%s.sync2&result=2&resultstring=file_does_not_exist" % (g, a["missing"]))
    c.send(">")
    c.expect("response&group=%d&playback=0&file1=%s.one&result=2&resultstring=file_does_not_exist" % (g, a["missing"]))

    # Text that never ends is dropped at the cap; the connection goes on.
    # More than the cap and every socket buffer between: when the send
    # returns, the client has read past the cap.
    c.send(b"x" * (96 * 1024 * 1024))
    c.missing_playback(a["missing"] + ".after")

    # The controller restarts: the client dials again.
    c.close()
    c.listen()
    c.accept()
    c.greeting()
    c.missing_playback(a["missing"] + ".again")

    c.send("terminate&flags=kill<elf>")
    c.conn.settimeout(TIMEOUT)
    while True:
        chunk = c.conn.recv(1 << 16)
        if not chunk:
            break


def scenario_nokill(c, a):
    g = c.group
    c.accept()
    c.greeting()
    c.send("request&debugtest=1&file1=%s<elf>" % a["mov"])
    c.expect("response&group=%d&debugtest=0&file1=%s&result=0&resultstring=success" % (g, a["mov"]))
    body = c.message()
    m = re.fullmatch(r"response&group=%d&debugtest=(\d+)&file1=(.*)" % g, body)
    check(m and 1 <= int(m.group(1)) <= 9999 and m.group(2) == a["mov"], "debug test progress %r" % body)
    c.send("terminate&flags=kill<elf>")
    # Still served afterwards.
    c.missing_playback(a["missing"])


def scenario_dialled(c, a):
    # Which of this machine's addresses the client dialled.
    c.accept()
    c.greeting()
    print("DIALLED %s" % c.conn.getsockname()[0], flush=True)
    c.send("terminate&flags=kill<elf>")
    while c.conn.recv(1 << 16):
        pass


def main():
    args = json.loads(sys.argv[1])
    c = Controller(int(args["group"]), args.get("host", "127.0.0.1"))
    print("PORT %d" % c.port, flush=True)
    try:
        {"main": scenario_main, "nokill": scenario_nokill, "dialled": scenario_dialled}[args["scenario"]](c, args)
    except (Fail, OSError, ET.ParseError, ValueError) as e:
        print("FAIL: %s: %s" % (type(e).__name__, e), flush=True)
        return 1
    finally:
        c.close()
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
