# A WHIP service for the tests over HTTPS (test CA): a POST's offer is
# written to <dir>/offer.sdp and answered with <dir>/answer.sdp once the
# test has put it there (201, Location of the resource); DELETEs are
# listed in <dir>/deleted. A POST to a path ending in /create (a janus
# room) is appended to <dir>/created and answered with the status in
# <dir>/create_status (200 when missing). Arguments: dir, cert, key,
# support dir.
import http.server
import os
import sys
import time

sys.path.insert(0, sys.argv[4])
import loopback_https

DIR = sys.argv[1]


class Whip(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.endswith("/create"):
            with open(os.path.join(DIR, "created"), "ab") as f:
                f.write(self.path.encode() + b" " + body + b"\n")
            status = os.path.join(DIR, "create_status")
            code = int(open(status).read()) if os.path.exists(status) else 200
            self.send_response(code)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(os.path.join(DIR, "auth"), "w") as f:
            f.write(self.headers.get("Authorization", ""))
        with open(os.path.join(DIR, "offer.tmp"), "wb") as f:
            f.write(body)
        os.rename(os.path.join(DIR, "offer.tmp"), os.path.join(DIR, "offer.sdp"))
        answer = os.path.join(DIR, "answer.sdp")
        for _ in range(20000):
            if os.path.exists(answer):
                break
            time.sleep(0.001)
        data = open(answer, "rb").read() if os.path.exists(answer) else b""
        os.rename(answer, answer + ".used") if os.path.exists(answer) else None
        self.send_response(201)
        self.send_header("Content-Type", "application/sdp")
        self.send_header("Location", "/whip/resource/1")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_DELETE(self):
        with open(os.path.join(DIR, "deleted"), "a") as f:
            f.write(self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


loopback_https.serve(Whip, sys.argv[2], sys.argv[3])
