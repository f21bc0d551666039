#!/usr/bin/python3
"""Joins a multicast group on the loopback interface and prints, for the
datagrams sent to it (until the first arrives plus a second, at most
30 s, or until SIGTERM), one line per kind: the time-to-live they arrived with and whether
they are SRT handshakes or whole transport packets ('ttl=16 srt-handshake 5',
'ttl=16 ts 140'). Prints 'ready' once
it listens. Arguments: group port."""
import signal
import socket
import struct
import sys
import time

group, port = sys.argv[1], int(sys.argv[2])
r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
r.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
r.bind((group, port))
r.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
r.setsockopt(socket.IPPROTO_IP, 12, 1)  # IP_RECVTTL
print("ready", flush=True)
kinds = {}


def stop(*_):
    raise TimeoutError


signal.signal(signal.SIGTERM, stop)
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    r.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        data, anc, _, _ = r.recvmsg(2048, socket.CMSG_SPACE(4))
    except (socket.timeout, TimeoutError):
        break
    if not kinds:
        deadline = min(deadline, time.monotonic() + 1)
    ttl = next((struct.unpack("i", d[:4])[0] for lvl, typ, d in anc if typ == 2), -1)  # IP_TTL
    if len(data) >= 16 and data[0] == 0x80 and data[1] == 0:
        kind = "srt-handshake"
    elif data and len(data) % 188 == 0 and all(data[i] == 0x47 for i in range(0, len(data), 188)):
        kind = "ts"
    else:
        kind = "other"
    key = "ttl=%d %s" % (ttl, kind)
    kinds[key] = kinds.get(key, 0) + 1
for key in sorted(kinds):
    print(key, kinds[key])
