#!/usr/bin/env python3
"""Loopback S3 stand-in for the tests that checks AWS Signature Version 4.

Usage: s3_sigv4_server.py DIR ACCESS_KEY SECRET [CERT KEY]
Objects are the files below DIR/<bucket>/. Prints "PORT <n>" once listening
on 127.0.0.1 (TLS when CERT and KEY are given). Serves HEAD and ranged GET
of objects and ListObjectsV2 (GET /<bucket>?list-type=2, prefix, max-keys,
continuation-token). Every request must carry an AWS4-HMAC-SHA256
Authorization header whose signature, computed from SECRET over the
canonical request (x-amz-content-sha256 among the signed headers), matches:
otherwise 403 SignatureDoesNotMatch (or InvalidAccessKeyId for another key).
Each request is appended to DIR/requests.log as "METHOD PATH VERDICT".
The server ends when its standard input closes or after ten minutes.
"""
import hashlib, hmac, http.server, os, socketserver, ssl, sys, threading, urllib.parse
from xml.sax.saxutils import escape

DIR, ACCESS_KEY, SECRET = sys.argv[1:4]
CERT, KEYFILE = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, None)
LOCK = threading.Lock()
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()


def aws_quote(text):
    return urllib.parse.quote(text, safe="-_.~")


def canonical_query(raw):
    pairs = []
    for pair in raw.split("&") if raw else []:
        name, _, value = pair.partition("=")
        pairs.append((aws_quote(urllib.parse.unquote(name)), aws_quote(urllib.parse.unquote(value))))
    return "&".join("%s=%s" % p for p in sorted(pairs))


def hmac_sha256(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def check_signature(handler):
    """Answers None when the request is signed with SECRET, else (code, text)."""
    auth = handler.headers.get("Authorization", "")
    scheme, _, rest = auth.partition(" ")
    if scheme != "AWS4-HMAC-SHA256":
        return "AccessDenied", "no V4 signature"
    fields = {}
    for item in rest.split(","):
        name, _, value = item.strip().partition("=")
        fields[name] = value
    credential = fields.get("Credential", "").split("/")
    signed = fields.get("SignedHeaders", "").split(";")
    if len(credential) != 5 or credential[4] != "aws4_request":
        return "AuthorizationHeaderMalformed", "bad credential scope"
    if credential[0] != ACCESS_KEY:
        return "InvalidAccessKeyId", "unknown access key"
    payload = handler.headers.get("x-amz-content-sha256")
    if "x-amz-content-sha256" not in signed or payload not in (EMPTY_SHA256, "UNSIGNED-PAYLOAD"):
        return "AccessDenied", "x-amz-content-sha256 missing or unsigned"
    amz_date = handler.headers.get("x-amz-date", "")
    if not amz_date.startswith(credential[1]) or "x-amz-date" not in signed or "host" not in signed:
        return "AccessDenied", "date or host not signed"
    path, _, query = handler.path.partition("?")
    headers = "".join("%s:%s\n" % (h, " ".join((handler.headers.get(h) or "").split())) for h in signed)
    request = "\n".join([handler.command, path, canonical_query(query), headers, ";".join(signed), payload])
    scope = "/".join(credential[1:])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(request.encode()).hexdigest()])
    key = ("AWS4" + SECRET).encode()
    for step in credential[1:]:
        key = hmac_sha256(key, step)
    expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, fields.get("Signature", "")):
        return "SignatureDoesNotMatch", "signature differs"
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30

    def log_message(self, *args):
        pass

    def note(self, verdict):
        with LOCK, open(os.path.join(DIR, "requests.log"), "a") as f:
            f.write("%s %s %s\n" % (self.command, self.path, verdict))

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error(self, status, code, text):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code><Message>%s</Message></Error>"
                % (code, escape(text))).encode()
        self.reply(status, body, [("Content-Type", "application/xml")])

    def target(self):
        path = urllib.parse.unquote(self.path.partition("?")[0]).lstrip("/")
        bucket, _, key = path.partition("/")
        root = os.path.realpath(os.path.join(DIR, bucket))
        if not bucket or "/" in bucket or not os.path.isdir(root):
            return None, None, None
        full = os.path.realpath(os.path.join(root, key)) if key else None
        if full is not None and not full.startswith(root + os.sep):
            return root, key, None
        return root, key, full

    def serve(self):
        refused = check_signature(self)
        self.note("sig-ok" if refused is None else refused[0])
        if refused is not None:
            self.error(403, *refused)
            return
        root, key, full = self.target()
        if root is None:
            self.error(404, "NoSuchBucket", "no such bucket")
            return
        if not key:
            self.list_objects(root)
            return
        if full is None or not os.path.isfile(full):
            self.error(404, "NoSuchKey", "no such key")
            return
        with open(full, "rb") as f:
            data = f.read()
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes=") and self.command == "GET":
            first, _, last = wanted[6:].partition("-")
            start = int(first) if first else 0
            end = min(int(last), len(data) - 1) if last else len(data) - 1
            if start >= len(data) or end < start:
                self.error(416, "InvalidRange", "range outside the object")
                return
            self.reply(206, data[start:end + 1], [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))])
            return
        self.reply(200, data, [("Content-Type", "application/octet-stream")])

    def list_objects(self, root):
        query = urllib.parse.parse_qs(self.path.partition("?")[2])
        if query.get("list-type") != ["2"]:
            self.error(400, "InvalidArgument", "only ListObjectsV2")
            return
        prefix = query.get("prefix", [""])[0]
        limit = max(1, min(1000, int(query.get("max-keys", ["1000"])[0])))
        start = int(query.get("continuation-token", ["0"])[0])
        keys = []
        for base, _, files in os.walk(root):
            for name in files:
                key = os.path.relpath(os.path.join(base, name), root)
                if key.startswith(prefix):
                    keys.append((key, os.path.getsize(os.path.join(base, name))))
        keys.sort()
        page = keys[start:start + limit]
        more = start + limit < len(keys)
        body = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">",
                "<Name>%s</Name><Prefix>%s</Prefix><KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys>"
                % (escape(os.path.basename(root)), escape(prefix), len(page), limit),
                "<IsTruncated>%s</IsTruncated>" % ("true" if more else "false")]
        if more:
            body.append("<NextContinuationToken>%d</NextContinuationToken>" % (start + limit))
        for key, size in page:
            body.append("<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (escape(key), size))
        body.append("</ListBucketResult>")
        self.reply(200, "".join(body).encode(), [("Content-Type", "application/xml")])

    do_GET = serve
    do_HEAD = serve


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if CERT:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEYFILE)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Bounded: the test's end (stdin closed) or ten minutes, whichever first.
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(600)
    os._exit(0)


if __name__ == "__main__":
    main()
