#!/usr/bin/env python3
"""Loopback HTTPS media store of the playlist tests: answers GET with the
files the test wrote under DIR.

Usage: tams_store.py DIR CERT KEY
Prints "PORT <n>" once listening on 127.0.0.1. A request path P (its query
left out) answers the bytes of DIR/P, or of DIR/P/index.json when DIR/P is a
folder (a flow document beside its "segments" list); a file of that name
with ".status" added holds another status code than 200. Byte ranges
("bytes=a-b", "bytes=a-") answer 206. Paths outside DIR answer 404.
"""
import http.server, os, re, sys

import loopback_https

DIR, CERT, KEY = sys.argv[1:4]
ROOT = os.path.realpath(DIR)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path = os.path.realpath(os.path.join(ROOT, self.path.split("?", 1)[0].lstrip("/")))
        if path != ROOT and not path.startswith(ROOT + os.sep):
            self.reply(404, b"{}", "application/json")
            return
        if os.path.isdir(path):
            path = os.path.join(path, "index.json")
        if not os.path.isfile(path):
            self.reply(404, b"{}", "application/json")
            return
        with open(path, "rb") as f:
            body = f.read()
        status = 200
        if os.path.isfile(path + ".status"):
            with open(path + ".status") as f:
                status = int(f.read().strip())
        ctype = "video/mp2t" if path.endswith(".ts") else "application/json"
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if status == 200 and m:
            first = int(m.group(1))
            last = min(int(m.group(2)) if m.group(2) else len(body) - 1, len(body) - 1)
            if first > last:
                self.reply(416, b"", ctype, [("Content-Range", "bytes */%d" % len(body))])
                return
            self.reply(206, body[first:last + 1], ctype,
                       [("Content-Range", "bytes %d-%d/%d" % (first, last, len(body))), ("Accept-Ranges", "bytes")])
            return
        self.reply(status, body, ctype, [("Accept-Ranges", "bytes")])

    do_HEAD = do_GET


loopback_https.serve(Handler, CERT, KEY)
