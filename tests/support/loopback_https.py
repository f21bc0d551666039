"""The serving part of the tests' python3 HTTPS servers: a threading server
on 127.0.0.1 with the given certificate, announced by "PORT <n>" on stdout
once it listens."""
import http.server, ssl


def serve(handler, cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
