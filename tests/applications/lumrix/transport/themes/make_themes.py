#!/usr/bin/env python3
"""Writes the transport tests' two small themes (plain PNG, no tools needed)
and their resource list. The output is committed."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
files = []


def png(path, w, h, rgba, clear=None):
    rows = b""
    for y in range(h):
        rows += b"\0"
        for x in range(w):
            c = (0, 0, 0, 0) if clear and x < clear and y < clear else rgba
            rows += bytes(c)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
    files.append(path)


def layout(theme, text):
    path = theme + "/layout.xml"
    with open(os.path.join(HERE, path), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<layout>\n' + text + "</layout>\n")
    files.append(path)


RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
for theme, size in (("tbtest", (20, 10)), ("tbtest2", (30, 12))):
    png(theme + "/idle/pic.png", size[0], size[1], RED)
    png(theme + "/select/pic.png", size[0], size[1], GREEN, clear=4)
    png(theme + "/idle/hidden_one.png", 8, 8, RED)
    png(theme + "/select/hidden_one.png", 8, 8, GREEN)
png("tbtest/disable/pic.png", 20, 10, BLUE)
# The position slider's bar, fill and handle.
png("tbtest/idle/seek_bar.png", 600, 10, BLUE)
png("tbtest/select/seek_fill.png", 4, 10, GREEN)
png("tbtest/idle/seek_handle.png", 10, 10, RED)
# The view selector's background and its six buttons.
for theme in ("tbview", "tbview2"):
    png(theme + "/fill/tab_base.png", 60, 160, BLUE)
    for b in ("meta_data", "track_info", "play_list", "setup", "export", "audio"):
        png(theme + "/idle/" + b + ".png", 30, 20, RED)
        png(theme + "/select/" + b + ".png", 30, 20, GREEN)

layout("tbtest", """  <color id="hilite"><r>1</r><g>2</g><b>250</b></color>
  <color id="dark"><r>40</r><g>41</g><b>42</b></color>
  <color id="ours"><r>10</r><g>200</g><b>30</b></color>
  <button id="pic"><x>5</x><y>7</y></button>
  <button id="hidden_one"><visible>0</visible></button>
  <button id="track_info"><textOnly>1</textOnly><textSize>12</textSize><textAlign>1</textAlign><x>3</x><y>4</y></button>
  <button id="left_keeper"><textOnly>1</textOnly><textAlign>2</textAlign></button>
  <button id="custom"><textOnly>1</textOnly><textColor>ours</textColor></button>
  <button id="darkone"><textOnly>1</textOnly><textColor>dark</textColor></button>
  <button id="almost"><textOnly>yes</textOnly></button>
  <slider id="seekbar"><x>4</x><y>6</y></slider>
""")
layout("tbtest2", """  <color id="hilite"><r>250</r><g>3</g><b>4</b></color>
  <color id="dark"><r>9</r><g>8</g><b>7</b></color>
  <color id="ours"><r>10</r><g>200</g><b>30</b></color>
  <button id="pic"><x>-2</x><y>1</y></button>
  <button id="hidden_one"><visible>1</visible></button>
  <button id="track_info"><textOnly>1</textOnly><textSize>12</textSize><textAlign>2</textAlign></button>
  <button id="left_keeper"><textOnly>1</textOnly><textAlign>2</textAlign></button>
  <button id="custom"><textOnly>1</textOnly><textColor>ours</textColor></button>
  <button id="darkone"><textOnly>1</textOnly><textColor>dark</textColor></button>
""")

BUTTONS = "".join('  <button id="%s"><x>0</x><y>4</y></button>\n' % b
                  for b in ("meta_data", "play_list", "setup", "export", "audio"))
layout("tbview", """  <panel id="tab_base"><x>34</x><y>0</y><x2>10</x2><animate>0</animate></panel>
  <button id="track_info"><x>10</x><y>0</y></button>
""" + BUTTONS)
layout("tbview2", """  <panel id="tab_base"><x>5</x><y>6</y></panel>
  <button id="track_info"><x>10</x><y>0</y></button>
""" + BUTTONS)

with open(os.path.join(HERE, "transportthemes.qrc"), "w") as f:
    f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/images">\n')
    for p in files:
        f.write("  <file>%s</file>\n" % p)
    f.write("</qresource>\n</RCC>\n")
