#!/usr/bin/python3
"""Walks the picture PES packets of a transport stream (PID 2001) and
prints one line per access unit: for JPEG 2000 ('j2k') the elementary
stream header's frame rate, maximum bit rate, time code and colour, whether
the code stream that follows is bare (starts with SOC, SIZ) and fills the
unit exactly, its MD5 and the fields' sizes; for JPEG XS ('jxs') the jxes header's fields and
the MD5 of the frame behind it. A malformed unit prints 'bad'. With a third
argument the JPEG 2000 code streams are also written, one after the other,
to that file."""
import hashlib
import struct
import sys

path, kind = sys.argv[1], sys.argv[2]
out = open(sys.argv[3], "wb") if len(sys.argv) > 3 else None
data = open(path, "rb").read()
units, cur = [], None
for at in range(0, len(data) - 187, 188):
    p = data[at:at + 188]
    if p[0] != 0x47 or ((p[1] & 0x1F) << 8 | p[2]) != 2001 or not p[3] & 0x10:
        continue
    payload = 4 + (1 + p[4] if p[3] & 0x20 else 0)
    if p[1] & 0x40:
        if cur is not None:
            units.append(bytes(cur))
        cur = bytearray(p[payload + 9 + p[payload + 8]:])
    elif cur is not None:
        cur += p[payload:]
if cur is not None:
    units.append(bytes(cur))

for u in units:
    if kind == "j2k":
        size = struct.unpack(">I", u[:4])[0]
        if u[4:8] != b"elsm" or size > len(u):
            print("bad")
            continue
        at, f = 8, {}
        while at + 4 <= size:
            box = u[at:at + 4].decode("latin1")
            at += 4
            if box == "frat":
                f["frat"] = "%d/%d" % struct.unpack(">HH", u[at:at + 4])
                at += 4
            elif box == "brat":
                n = 3 if size == 52 else 2  # a second field's size in the longer header
                vals = struct.unpack(">%dI" % n, u[at:at + 4 * n])
                f["brat"], f["auf"] = vals[0], list(vals[1:])
                at += 4 * n
            elif box == "fiel":
                f["fiel"] = "%d,%d" % (u[at], u[at + 1])
                at += 2
            elif box == "tcod":
                f["tc"] = "%02d:%02d:%02d:%02d" % tuple(u[at:at + 4])
                at += 4
            elif box == "bcol":
                f["bcol"] = u[at]
                at += 2
            else:
                break
        cs = u[size:]
        bare = cs[:4] == b"\xff\x4f\xff\x51" and sum(f.get("auf", [-1])) == len(cs)
        if out:
            out.write(cs)
        print("frat=%s brat=%s tc=%s bcol=%s fiel=%s bare=%d %s auf=%s" % (f.get("frat"), f.get("brat"),
              f.get("tc"), f.get("bcol"), f.get("fiel", "-"), bare, hashlib.md5(cs).hexdigest(),
              ",".join(str(n) for n in f.get("auf", []))))
    else:
        if len(u) < 30 or u[:8] != b"\x00\x00\x00\x1ejxes":
            print("bad")
            continue
        brat, frat, schar, ppih, plev = struct.unpack(">IIHHH", u[8:22])
        print("brat=%d frat=%08x schar=%04x ppih=%d plev=%d colour=%s tc=%s %s" % (
            brat, frat, schar, ppih, plev, u[22:26].hex(), u[26:30].hex(), hashlib.md5(u[30:]).hexdigest()))
