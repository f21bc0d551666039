#!/usr/bin/env python3
"""Writes the look's own pictures (plain PNG, no tools needed), the three theme
layout files and the resource list next to this folder. Run it again after
changing a name here; the output is committed."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
STYLE = os.path.dirname(HERE)
THEMES = ["default", "corvaneqc", "corvaneqcgen2"]
BUTTONS = ["reverse_fast", "reverse_five", "reverse_one", "reverse_play", "pause", "stop", "forward_play",
           "forward_one", "forward_five", "forward_fast", "mini_reverse_play", "mini_forward_play", "mini_pause",
           "mini_open", "mini_lock", "mini_unlock", "mini_fullscreen", "mini_restorescreen", "open", "mode", "lock",
           "unlock", "full", "restore", "cc", "display", "picture", "vector", "wave", "wave_rgb", "histogram", "data",
           "preview", "process", "set_in", "set_out", "frame_type", "track_info", "timecode", "meta_data",
           "play_list", "setup", "export", "audio", "mask_small", "mask_large", "mask_mini"]
TEXT_BUTTONS = {"preview", "process", "set_in", "set_out", "frame_type", "track_info", "timecode", "meta_data",
                "play_list", "setup", "export", "audio"}
FILLS = ["transport_bkgnd", "transport_bkgnd_mini", "transport_base", "transport_base_mini", "tab_base",
         "tc_status", "mini_tc_status"]
SCROLL = ["scroll_arrow_top", "scroll_arrow_bottom", "scroll_arrow_left", "scroll_arrow_right", "scroll_slider",
          "scroll_line", "scroll_select", "scroll_select_hover", "scroll_select_down", "scroll_select_disabled"]

files = []

# The command bar's points per theme (x, y) and its picture sizes.
BAR_POINTS = {
    "default": {"tc_status": (118, -209), "reverse_fast": (118, 134), "reverse_five": (-8, 134),
                "reverse_one": (-8, 134), "reverse_play": (-8, 131), "pause": (-8, 134), "stop": (50, -58),
                "forward_play": (-8, 131), "forward_one": (-8, 134), "forward_five": (-8, 134),
                "forward_fast": (-8, 134), "open": (-66, -172), "mode": (-54, 36), "lock": (-414, -98),
                "unlock": (-20, 0), "full": (-88, 36), "restore": (18, 0), "cc": (-26, 36), "display": (142, 192),
                "picture": (142, 192)},
    "corvaneqc": {"tc_status": (0, -196), "reverse_fast": (32, 158), "reverse_five": (0, 0), "reverse_one": (0, 0),
                  "reverse_play": (0, -4), "pause": (0, 4), "stop": (0, 0), "forward_play": (0, -4),
                  "forward_one": (0, 4), "forward_five": (0, 0), "forward_fast": (0, 0), "open": (28, 0),
                  "mode": (48, 0), "lock": (44, 0), "unlock": (-8, 0), "full": (56, 0), "restore": (-12, 0),
                  "cc": (52, 0), "display": (46, 0), "picture": (20, 0)},
    "corvaneqcgen2": {"tc_status": (432, -131), "reverse_fast": (8, 40), "reverse_five": (3, 0),
                      "reverse_one": (-60, 32), "reverse_play": (-8, -38), "pause": (-11, 6), "stop": (-68, 32),
                      "forward_play": (-12, -38), "forward_one": (-8, 39), "forward_five": (-59, -32),
                      "forward_fast": (2, 0), "open": (28, 0), "mode": (48, 0), "lock": (44, 0), "unlock": (-8, 0),
                      "full": (56, 0), "restore": (-12, 0), "cc": (52, 0), "display": (46, 0), "picture": (20, 0)},
}
for _t in BAR_POINTS:
    for _b in ("vector", "wave", "wave_rgb", "histogram", "data"):
        BAR_POINTS[_t][_b] = (12, 0)
BASE_SIZE = {"default": (647, 219), "corvaneqc": (648, 219), "corvaneqcgen2": (1080, 133)}
# The mini transport's strip pictures.
FILL_SIZE = {"transport_base_mini": (1080, 54), "transport_bkgnd_mini": (20, 54), "mini_tc_status": (200, 40)}
# Of the mini transport's buttons only the three play buttons have a disable picture.
MINI_WITHOUT_DISABLE = {"mini_open", "mini_lock", "mini_unlock", "mini_fullscreen", "mini_restorescreen"}
TRANSPORT = ["reverse_fast", "reverse_five", "reverse_one", "reverse_play", "pause", "stop", "forward_play",
             "forward_one", "forward_five", "forward_fast"]


MINI_POINTS = {"mini_open": (0, 0), "mini_fullscreen": (8, 0), "mini_restorescreen": (0, 0), "mini_lock": (8, 0),
               "mini_unlock": (0, 0), "mini_reverse_play": (48, 8), "mini_pause": (4, 0), "mini_forward_play": (4, 0)}


def button_size(theme, b):
    if b in TRANSPORT or b in ("mask_small", "mask_large"):
        if theme == "corvaneqcgen2":
            if b in ("reverse_fast", "forward_fast", "reverse_one", "forward_one"):
                return (58, 30)
            if b in ("reverse_five", "forward_five"):
                return (60, 30)
            if b in ("pause", "stop"):
                return (70, 31)
            if b in ("reverse_play", "forward_play"):
                return (76, 76)
            return (58, 58) if b == "mask_small" else (65, 65)
        return (65, 65) if b in ("reverse_play", "forward_play", "mask_large") else (58, 58)
    if b.startswith("mini_"):
        return (32, 32) if b in ("mini_reverse_play", "mini_pause", "mini_forward_play") else (24, 24)
    if b == "mask_mini":
        return (32, 32)
    return (32, 24)



def hexrgb(c):
    if c in (None, "none"):
        return None
    c = c.lstrip("#")
    return (int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16), 255)


class Canvas:
    """A small RGBA raster with the few shapes the pictures need."""

    def __init__(self, w, h, fill=None):
        self.w, self.h = w, h
        self.px = [[fill or (0, 0, 0, 0)] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h and c:
            self.px[y][x] = c

    def gradient(self, top, bottom):
        a, b = hexrgb(top), hexrgb(bottom)
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            self.px[y] = [tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(4))] * self.w

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def roundrect(self, fill, stroke, r=3):
        def inside(x, y, inset):
            lo, hx, hy = inset, self.w - 1 - inset, self.h - 1 - inset
            if x < lo or y < lo or x > hx or y > hy:
                return False
            cx = min(max(x, lo + r), hx - r)
            cy = min(max(y, lo + r), hy - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + 0.5
        for y in range(self.h):
            for x in range(self.w):
                if inside(x, y, 0):
                    self.put(x, y, stroke if stroke and not inside(x, y, 1) else fill)

    def circle(self, cx, cy, rad, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad:
                    self.put(x, y, c)

    def polygon(self, pts, c):
        for y in range(self.h):
            for x in range(self.w):
                px, py, inside, j = x + 0.5, y + 0.5, False, len(pts) - 1
                for i in range(len(pts)):
                    (xi, yi), (xj, yj) = pts[i], pts[j]
                    if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                        inside = not inside
                    j = i
                if inside:
                    self.put(x, y, c)

    def line(self, pts, c, width=2):
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            n = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
            for k in range(n + 1):
                x, y = x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n
                for dy in range(width):
                    for dx in range(width):
                        self.put(int(x) + dx - width // 2, int(y) + dy - width // 2, c)

    def save(self, rel):
        path = os.path.join(HERE, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(data)
        files.append("images/" + rel)


def box(rel, w, h, fill, stroke=None, mark=None):
    c = Canvas(w, h)
    c.roundrect(hexrgb(fill), hexrgb(stroke))
    if mark:
        mark(c)
    c.save(rel)


def flat(rel, w, h, colour):
    Canvas(w, h, hexrgb(colour)).save(rel)


def grad(rel, w, h, top, bottom):
    c = Canvas(w, h)
    c.gradient(top, bottom)
    c.save(rel)


# Check boxes and radio buttons of the styles.
box("checked.png", 16, 16, "#202020", "#d7d7d7", lambda c: c.line([(4, 8), (7, 11), (12, 4)], hexrgb("#23e1d7")))
box("unchecked.png", 16, 16, "#202020", "#d7d7d7")
for name, ring, dot in [("", "#d7d7d7", "#23e1d7"), ("_qc", "#eaeaea", "#ffffff")]:
    for checked in (True, False):
        c = Canvas(16, 16)
        c.circle(7.5, 7.5, 7, hexrgb(ring))
        c.circle(7.5, 7.5, 6, hexrgb("#202020"))
        if checked:
            c.circle(7.5, 7.5, 3.2, hexrgb(dot))
        c.save(("radio_checked" if checked else "radio_unchecked") + name + ".png")
grad("button.png", 32, 32, "#5a5a5a", "#2a2a2a")
# The command bar's safe-markers button and volume slider (every theme).
box("label_select_black.png", 20, 20, "#101010", "#bebebe")
box("label_select_mask.png", 20, 20, "#ffffff")
# The control panel's news indicator: seen and unseen news.
box("rss_old.png", 16, 16, "#3c3c3c", "#8c8c8c")
box("rss.png", 16, 16, "#f08c1e", "#ffffff")
# The selection marker of clickable status items.
box("label_select.png", 20, 20, "#23e1d7")
grad("volume.png", 128, 16, "#3c3c3c", "#1e1e1e")
flat("volume_knob.png", 2, 16, "#eaeaea")
grad("volume_sub.png", 128, 16, "#23e1d7", "#128c86")
# Sliders.
grad("grad_flat.png", 8, 6, "#3c3c3c", "#1e1e1e")
grad("grad_sub_flat.png", 8, 6, "#23e1d7", "#128c86")
box("slider_knob_flat.png", 6, 20, "#eaeaea")
box("scrub_knob.png", 9, 16, "#eaeaea", "#7d7d7d")
flat("scrub_trac.png", 4, 6, "#3c3c3c")

ARROWS = {"scroll_arrow_top": [(2, 14), (10, 4), (18, 14)], "scroll_arrow_bottom": [(2, 6), (10, 16), (18, 6)],
          "scroll_arrow_left": [(14, 2), (4, 10), (14, 18)], "scroll_arrow_right": [(6, 2), (16, 10), (6, 18)]}
for theme in THEMES:
    for fill in FILLS + (["tc_status_retina"] if theme == "corvaneqcgen2" else []):
        w, h = FILL_SIZE.get(fill, (64, 32))
        if fill == "transport_base":
            w, h = BASE_SIZE[theme]
        grad(f"{theme}/fill/{fill}.png", w, h, "#262626", "#0a0a0a")
    for look, colour in [("idle", "#bebebe"), ("select", "#23e1d7"), ("disable", "#555555")]:
        for b in BUTTONS:
            if look == "disable" and b in MINI_WITHOUT_DISABLE:
                continue
            w, h = button_size(theme, b)
            box(f"{theme}/{look}/{b}.png", w, h, "#1e1e1e", colour,
                lambda c, colour=colour, w=w, h=h: c.rect(w // 2 - 4, h // 2 - 4, w // 2 + 3, h // 2 + 3,
                                                          hexrgb(colour)))
    flat(f"{theme}/idle/position.png", 16, 6, "#3c3c3c")
    flat(f"{theme}/idle/position_start.png", 16, 6, "#3c3c3c")
    flat(f"{theme}/select/position_end.png", 16, 6, "#23e1d7")
    for s in SCROLL:
        if s in ARROWS:
            c = Canvas(20, 20)
            c.polygon(ARROWS[s], hexrgb("#cdcdcd"))
            c.save(f"{theme}/scroll/{s}.png")
        else:
            box(f"{theme}/scroll/{s}.png", 15, 20, "#787878")


def layout(theme):
    gen2 = theme == "corvaneqcgen2"
    scroll = 0 if theme == "default" else 38
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<layout>"]
    out.append('  <color id="hilite"><r>255</r><g>255</g><b>255</b></color>')
    out.append('  <color id="dark"><r>0</r><g>0</g><b>0</b></color>')
    for s in ("scroll1", "scroll2"):
        out.append(f'  <color id="{s}"><r>{scroll}</r><g>{scroll}</g><b>{scroll}</b></color>')
    out.append('  <color id="text"><r>234</r><g>234</g><b>234</b></color>')
    out.append('  <color id="accent"><r>35</r><g>225</g><b>215</b></color>')
    out.append('  <font id="main"><name>DejaVu Sans</name><textDarwin>Helvetica</textDarwin></font>')
    out.append('  <appid id="appid"><value>%s</value></appid>' % ("corvanepro" if theme == "default" else "corvaneqc"))
    out.append('  <align id="relative"><value>%d</value></align>' % (0 if theme == "default" else 1))
    ty = 112 if gen2 else 219
    out.append(f'  <panel id="transport"><x>0</x><y>{ty}</y></panel>')
    out.append('  <panel id="tab_base"><x>0</x><y>-24</y><x2>640</x2><animate>1</animate></panel>')
    for i, p in enumerate(["tc_status", "mini_tc_status", "tc_type", "tc_source", "audio"]):
        x, y = BAR_POINTS[theme].get(p, (8 + 120 * i, 6))
        if p == "mini_tc_status":
            x, y = 8, -4
        out.append(f'  <panel id="{p}"><x>{x}</x><y>{y}</y></panel>')
    hidden = {"open", "mode", "lock", "unlock", "full", "restore", "cc", "display", "picture", "vector", "wave",
              "wave_rgb", "histogram", "data"}
    shown = {"preview", "process", "set_in", "frame_type", "set_out"}
    for i, b in enumerate(BUTTONS):
        x, y = BAR_POINTS[theme].get(b, MINI_POINTS.get(b, (4 + 36 * (i % 20), 40 + 28 * (i // 20))))
        parts = [f"<x>{x}</x>", f"<y>{y}</y>"]
        if b in TEXT_BUTTONS:
            parts += ["<textOnly>1</textOnly>", "<textSize>12</textSize>", "<textColor>text</textColor>",
                      "<textAlign>0</textAlign>"]
        if gen2 and b in hidden:
            parts.append("<visible>0</visible>")
        elif gen2 and b in shown:
            parts.append("<visible>1</visible>")
        if b in ("mask_small", "mask_large", "mask_mini"):
            parts.append("<use>%d</use>" % (0 if gen2 and b != "mask_mini" else 1))
        out.append(f'  <button id="{b}">{"".join(parts)}</button>')
    out.append('  <slider id="position"><x>8</x><y>4</y></slider>')
    out.append('  <slider id="mini_position"><x>4</x><y>2</y></slider>')
    out.append("</layout>")
    path = os.path.join(HERE, theme, "layout.xml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    files.append(f"images/{theme}/layout.xml")


for t in THEMES:
    layout(t)

with open(os.path.join(STYLE, "lumrixlook.qrc"), "w") as f:
    f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
    for rel in sorted(files):
        f.write(f"  <file>{rel}</file>\n")
    f.write("</qresource>\n</RCC>\n")
