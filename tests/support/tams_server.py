#!/usr/bin/env python3
"""Loopback HTTPS media-store stand-in for the tests: an OAuth 2.0 token
endpoint (client credentials grant, HTTP Basic client authentication) and a
flow list that needs the issued bearer token.

Usage: tams_server.py DIR CERT KEY
Prints "PORT <n>" once listening on 127.0.0.1. Serves:
  POST /token               the grant; client "tams-client" / "tams-secret"
  GET  <any>/flows?limit=300 the bytes of DIR/flows.body (401 without token)
  GET  /stall/...           accepts and never answers
Each request is appended to DIR/requests.log as "METHOD PATH AUTH".
"""
import base64, http.server, json, os, sys, threading, urllib.parse

import loopback_https

DIR, CERT, KEY = sys.argv[1:4]
TOKENS = set()
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self, auth):
        with LOCK, open(os.path.join(DIR, "requests.log"), "a") as f:
            f.write("%s %s %s\n" % (self.command, self.path, auth))

    def reply(self, status, body, ctype="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode())
        auth = self.headers.get("Authorization", "")
        ok = (self.path == "/token"
              and self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded")
              and form.get("grant_type") == ["client_credentials"]
              and "tams-api/read" in form.get("scope", [""])[0].split()
              and auth == "Basic " + base64.b64encode(b"tams-client:tams-secret").decode())
        self.note("basic-ok" if ok else "basic-bad")
        if not ok:
            self.reply(401, b'{"error":"invalid_client"}')
            return
        with LOCK:
            token = "tok-%d" % (len(TOKENS) + 1)
            TOKENS.add(token)
        self.reply(200, json.dumps({"access_token": token, "token_type": "Bearer",
                                    "expires_in": 3600}).encode())

    def do_GET(self):
        if self.path.startswith("/stall/"):
            self.note("stall")
            threading.Event().wait(120)
            return
        auth = self.headers.get("Authorization", "")
        bearer = auth[7:] if auth.startswith("Bearer ") else ""
        self.note("bearer:" + bearer if bearer else "none")
        if bearer not in TOKENS:
            self.reply(401, b'{"error":"no token"}')
            return
        if not self.path.endswith("/flows?limit=300"):
            self.reply(404, b"{}")
            return
        with open(os.path.join(DIR, "flows.body"), "rb") as f:
            body = f.read()
        self.reply(200, body)


loopback_https.serve(Handler, CERT, KEY)
