#!/usr/bin/python3
"""Prints, for the picture PID of a transport stream, how many PES packets
start with a PCR and by how many 90 kHz ticks that PCR runs ahead of the
packet's DTS (or PTS) at the least and at the most: 'count min max'. A
PCR at or past the DTS shows as a lead of 0 or less."""
import sys

pid = int(sys.argv[2]) if len(sys.argv) > 2 else 2001
data = open(sys.argv[1], "rb").read()
leads = []
for at in range(0, len(data) - 187, 188):
    p = data[at:at + 188]
    if p[0] != 0x47 or ((p[1] & 0x1F) << 8 | p[2]) != pid or not p[1] & 0x40:
        continue
    payload = 4
    pcr = None
    if p[3] & 0x20:
        n = p[4]
        if n >= 7 and p[5] & 0x10:
            base = p[6] << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7
            pcr = base
        payload = 5 + n
    if pcr is None:
        continue
    h = p[payload:]
    if h[:3] != b"\x00\x00\x01":
        continue
    flags = h[7] >> 6
    stamp = h[14:19] if flags == 3 else h[9:14]
    if flags == 0:
        continue
    t = (stamp[0] >> 1 & 7) << 30 | stamp[1] << 22 | (stamp[2] >> 1) << 15 | stamp[3] << 7 | stamp[4] >> 1
    leads.append((t - pcr) % (1 << 33) if t >= pcr or pcr - t > (1 << 32) else t - pcr)
print(len(leads), min(leads) if leads else 0, max(leads) if leads else 0)
