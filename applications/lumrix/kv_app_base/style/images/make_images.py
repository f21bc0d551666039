#!/usr/bin/env python3
"""Writes the look's own pictures (plain PNG, no tools needed), the three theme
layout files and the resource list next to this folder. Every picture is drawn
from vector shapes (one drawing per symbol, below), rendered anti-aliased to
each size and state the themes name. Run it again after changing a name or a
drawing here; the output is committed."""
import math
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


# The bar's upper buttons per theme: beside the status panel in a column
# ("default"), in one row above it ("corvaneqc") or in the strip above the
# position slider ("corvaneqcgen2").
BAR_ROW = {}
for _b in ("open", "mode", "cc", "display"):
    BAR_ROW[_b] = {"default": (55, 30), "corvaneqc": (32, 22), "corvaneqcgen2": (28, 14)}
for _b in ("lock", "unlock", "full", "restore"):
    BAR_ROW[_b] = {"default": (42, 30), "corvaneqc": (32, 22), "corvaneqcgen2": (28, 14)}
for _b in ("picture", "vector", "wave", "wave_rgb", "histogram", "data"):
    BAR_ROW[_b] = {"default": (32, 24), "corvaneqc": (32, 22), "corvaneqcgen2": (28, 14)}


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
    if b in BAR_ROW:
        return BAR_ROW[b].get(theme, (32, 24))
    return (32, 24)



def hexrgb(c):
    if c in (None, "none"):
        return None
    c = c.lstrip("#")
    return (int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16), 255)


# ---------------------------------------------------------------------------
# A small anti-aliased vector rasteriser: shapes are polygons (lists of
# contours, even-odd), filled with sub-scanline coverage. Every picture below
# is drawn from these shapes, so each size and state comes from one drawing.

SUB = 5  # sub-scanlines per pixel row


def fill_coverage(w, h, contours):
    """Coverage (0..1) of the contours' inside, per pixel, as a dict of rows."""
    ys = [p[1] for c in contours for p in c]
    if not ys:
        return {}
    y0, y1 = max(0, int(math.floor(min(ys)))), min(h - 1, int(math.ceil(max(ys))))
    edges = []
    for c in contours:
        for i in range(len(c)):
            (ax, ay), (bx, by) = c[i], c[(i + 1) % len(c)]
            if ay != by:
                edges.append((ax, ay, bx, by))
    rows = {}
    for y in range(y0, y1 + 1):
        row = None
        for k in range(SUB):
            sy = y + (k + 0.5) / SUB
            xs = []
            for ax, ay, bx, by in edges:
                if (ay <= sy < by) or (by <= sy < ay):
                    xs.append(ax + (sy - ay) * (bx - ax) / (by - ay))
            if len(xs) < 2:
                continue
            xs.sort()
            if row is None:
                row = [0.0] * w
            for i in range(0, len(xs) - 1, 2):
                xa, xb = max(0.0, xs[i]), min(float(w), xs[i + 1])
                if xb <= xa:
                    continue
                ia, ib = int(xa), min(w - 1, int(xb))
                if ia == ib:
                    row[ia] += (xb - xa) / SUB
                    continue
                row[ia] += (ia + 1 - xa) / SUB
                for ix in range(ia + 1, ib):
                    row[ix] += 1.0 / SUB
                if ib < w:
                    row[ib] += (xb - ib) / SUB
        if row is not None:
            rows[y] = row
    return rows


def circle_pts(cx, cy, r, n=40):
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n)) for i in range(n)]


def arc_pts(cx, cy, r, a0, a1, n=None):
    """Points of an arc; angles in degrees, counter-clockwise as seen (y down)."""
    n = n or max(6, int(abs(a1 - a0) / 8))
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy - r * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


def rrect_pts(x0, y0, x1, y1, r, n=8):
    r = max(0.0, min(r, (x1 - x0) / 2, (y1 - y0) / 2))
    pts = []
    for cx, cy, a in ((x1 - r, y0 + r, 0), (x0 + r, y0 + r, 90), (x0 + r, y1 - r, 180), (x1 - r, y1 - r, 270)):
        for i in range(n + 1):
            t = math.radians(a + 90 * i / n)
            pts.append((cx + r * math.cos(t), cy - r * math.sin(t)))
    return pts


class Glyph:
    """Collects a symbol's shapes in a 24 x 24 design grid and lays them
    over a picture of any size: scale s, offset (ox, oy)."""

    def __init__(self, w, h, s, ox, oy, mirror=False):
        self.w, self.h, self.s, self.ox, self.oy, self.mirror = w, h, s, ox, oy, mirror
        self.cov = [[0.0] * w for _ in range(h)]

    def tr(self, p):
        x = 24 - p[0] if self.mirror else p[0]
        return (self.ox + x * self.s, self.oy + p[1] * self.s)

    def _merge(self, contours, cut=False, raw=False):
        cs = contours if raw else [[self.tr(p) for p in c] for c in contours]
        for y, row in fill_coverage(self.w, self.h, cs).items():
            dst = self.cov[y]
            for x, v in enumerate(row):
                if v <= 0:
                    continue
                v = min(1.0, v)
                dst[x] = dst[x] * (1 - v) if cut else max(dst[x], v)

    def poly(self, pts, cut=False):
        self._merge([pts], cut)

    def rect(self, x0, y0, x1, y1, cut=False):
        self._merge([[(x0, y0), (x1, y0), (x1, y1), (x0, y1)]], cut)

    def circle(self, cx, cy, r, cut=False):
        self._merge([circle_pts(cx, cy, r)], cut)

    def ring(self, cx, cy, r, width=2.0):
        self._merge([circle_pts(cx, cy, r + width / 2, 48), circle_pts(cx, cy, r - width / 2, 48)])

    def rrect_line(self, x0, y0, x1, y1, r, width=2.0):
        d = width / 2
        self._merge([rrect_pts(x0 - d, y0 - d, x1 + d, y1 + d, r + d), rrect_pts(x0 + d, y0 + d, x1 - d, y1 - d, max(0, r - d))])

    def line(self, pts, width=2.0, closed=False, cut=False):
        """A stroked polyline with round joins and caps."""
        seq = pts + [pts[0]] if closed else pts
        d = width / 2
        for (ax, ay), (bx, by) in zip(seq, seq[1:]):
            L = math.hypot(bx - ax, by - ay)
            if L == 0:
                continue
            nx, ny = -(by - ay) / L * d, (bx - ax) / L * d
            self._merge([[(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)]], cut)
        for p in (seq if not closed else seq[:-1]):
            self._merge([circle_pts(p[0], p[1], d, 16)], cut)

    def arc(self, cx, cy, r, a0, a1, width=2.0):
        self.line(arc_pts(cx, cy, r, a0, a1), width)


# --- The symbols, one drawing each, in the 24 x 24 grid ---------------------

def tri(g, x0, x1, top, bottom):
    g.poly([(x0, top), (x1, (top + bottom) / 2), (x0, bottom)])


def s_play(g):
    tri(g, 8, 19.5, 4.5, 19.5)


def s_pause(g):
    g.rect(6, 5, 10.5, 19)
    g.rect(13.5, 5, 18, 19)


def s_stop(g):
    g.rect(6, 6, 18, 18)


def s_step_one(g):  # one frame on: triangle to a bar
    tri(g, 5.5, 15.5, 5.5, 18.5)
    g.rect(15.5, 5.5, 18.5, 18.5)


def s_step_five(g):  # a longer step on: two small triangles to a bar
    tri(g, 2.5, 10.5, 7, 17)
    tri(g, 10.5, 18.5, 7, 17)
    g.rect(18.5, 7, 21.5, 17)


def s_fast(g):  # fast forward: two large triangles
    tri(g, 2.5, 12, 5.5, 18.5)
    tri(g, 12, 21.5, 5.5, 18.5)


def s_folder(g):
    g.line([(3, 7), (9.5, 7), (11.5, 9.5), (21, 9.5), (21, 19), (3, 19)], 2, closed=True)
    g.line([(3, 12.5), (21, 12.5)], 1.6)


def s_mode(g):  # play mode: a repeat loop
    g.line([(4.5, 15), (4.5, 8.5), (16, 8.5)], 2)
    g.poly([(15.5, 5), (20.5, 8.5), (15.5, 12)])
    g.line([(19.5, 9), (19.5, 15.5), (8, 15.5)], 2)
    g.poly([(8.5, 12), (3.5, 15.5), (8.5, 19)])


def lock_body(g):
    g.rect(5, 11, 19, 20.5)
    g.circle(12, 14.6, 1.6, cut=True)
    g.rect(11.3, 14.6, 12.7, 18, cut=True)


def s_lock(g):
    lock_body(g)
    g.line([(7.8, 11.5), (7.8, 8)], 2)
    g.arc(12, 8, 4.2, 180, 0, 2)
    g.line([(16.2, 8), (16.2, 11.5)], 2)


def s_unlock(g):  # the shackle lifted clear of the body on the left
    lock_body(g)
    g.line([(16.2, 11.5), (16.2, 5.5)], 2)
    g.arc(12, 5.5, 4.2, 0, 180, 2)
    g.line([(7.8, 5.5), (7.8, 7)], 2)


def s_full(g):  # corners pointing out
    for pts in ([(4, 9.5), (4, 4), (9.5, 4)], [(14.5, 4), (20, 4), (20, 9.5)], [(20, 14.5), (20, 20), (14.5, 20)],
                [(9.5, 20), (4, 20), (4, 14.5)]):
        g.line(pts, 2.2)


def s_restore(g):  # corners pointing in
    for pts in ([(4, 9.5), (9.5, 9.5), (9.5, 4)], [(14.5, 4), (14.5, 9.5), (20, 9.5)],
                [(20, 14.5), (14.5, 14.5), (14.5, 20)], [(9.5, 20), (9.5, 14.5), (4, 14.5)]):
        g.line(pts, 2.2)


def s_cc(g):
    g.rrect_line(2.5, 5, 21.5, 19, 3, 1.8)
    g.arc(8.6, 12, 3.1, 50, 310, 1.8)
    g.arc(15.6, 12, 3.1, 50, 310, 1.8)


def s_display(g):
    g.rrect_line(3, 4.5, 21, 16, 1.5, 1.8)
    g.line([(12, 16), (12, 19.5)], 2)
    g.line([(7.5, 19.5), (16.5, 19.5)], 2)


def s_picture(g):
    g.rrect_line(3, 5, 21, 19, 1.5, 1.8)
    g.poly([(5, 17.5), (10, 10.5), (13.5, 14.5), (16, 12), (19.5, 17.5)])
    g.circle(16.5, 8.8, 1.7)


def s_vector(g):  # vectorscope: circle, axes and the six colour targets
    g.ring(12, 12, 8.5, 1.7)
    g.line([(12, 4.5), (12, 19.5)], 1)
    g.line([(4.5, 12), (19.5, 12)], 1)
    for a in (13, 61, 103, 193, 241, 283):
        g.rect(12 + 6 * math.cos(math.radians(a)) - 1.1, 12 - 6 * math.sin(math.radians(a)) - 1.1,
               12 + 6 * math.cos(math.radians(a)) + 1.1, 12 - 6 * math.sin(math.radians(a)) + 1.1)


def s_wave(g):  # waveform monitor: graticule box with a trace
    g.rrect_line(3, 4, 21, 20, 1, 1.5)
    g.line([(3, 12), (5, 12)], 1)
    g.line([(19, 12), (21, 12)], 1)
    g.line([(5.5, 16), (7.5, 9), (9.5, 13.5), (11.5, 7), (13.5, 14.5), (15.5, 8.5), (18.5, 11)], 1.7)


def s_wave_rgb(g):  # RGB parade: three narrow waveforms
    for x0 in (2.5, 9, 15.5):
        g.rrect_line(x0, 5, x0 + 6, 19, 0.8, 1.3)
        g.line([(x0 + 1.5, 15), (x0 + 3, 9), (x0 + 4.5, 13)], 1.4)


def s_histogram(g):
    g.line([(3, 20), (21, 20)], 1.5)
    for i, hgt in enumerate((4, 8, 13, 10, 15, 7, 11, 5)):
        x = 3.6 + i * 2.2
        g.rect(x, 19.5 - hgt, x + 1.6, 19.5)


def s_data(g):  # the data view: a table of values
    g.rrect_line(3, 4, 21, 20, 1, 1.6)
    for y in (9.3, 14.7):
        g.line([(3, y), (21, y)], 1.2)
    for x in (9, 15):
        g.line([(x, 4), (x, 20)], 1.2)


def s_safe(g):  # safe-area markers: a frame with the inner safe area
    g.rrect_line(2.5, 4.5, 21.5, 19.5, 0.5, 1.6)
    g.rrect_line(6.5, 8, 17.5, 16, 0, 1.3)
    g.line([(12, 10.5), (12, 13.5)], 1.2)
    g.line([(10.5, 12), (13.5, 12)], 1.2)


def s_eye(g):
    g.line(arc_pts(12, 20, 11, 45, 135) + arc_pts(12, 4, 11, 225, 315), 1.8, closed=True)
    g.circle(12, 12, 3)


def s_gear(g):
    pts = []
    for i in range(32):
        r = 9 if (i // 2) % 2 == 0 else 6.8
        a = 2 * math.pi * (i + 0.5) / 32
        pts.append((12 + r * math.cos(a), 12 + r * math.sin(a)))
    g.poly(pts)
    g.circle(12, 12, 3, cut=True)


def s_mark_in(g):
    g.line([(9.5, 5), (5, 5), (5, 19), (9.5, 19)], 2)
    tri(g, 10, 18.5, 7, 17)


def s_film(g):
    g.rrect_line(4, 3, 20, 21, 1, 1.6)
    g.line([(8, 3), (8, 21)], 1.2)
    g.line([(16, 3), (16, 21)], 1.2)
    for y in (6, 10, 14, 18):
        g.rect(5, y - 0.9, 6.8, y + 0.9)
        g.rect(17.2, y - 0.9, 19, y + 0.9)


def s_info(g):
    g.ring(12, 12, 8.5, 1.7)
    g.circle(12, 7.8, 1.4)
    g.rect(11, 10.5, 13, 17)


def s_clock(g):
    g.ring(12, 12, 8.5, 1.7)
    g.line([(12, 7), (12, 12), (15.5, 14)], 1.8)


def s_tag(g):
    g.line([(4, 4), (12, 4), (20.5, 12.5), (12.5, 20.5), (4, 12)], 1.8, closed=True)
    g.ring(8.3, 8.3, 1.4, 1.2)


def s_list(g):
    for y in (7, 12, 17):
        g.circle(5, y, 1.4)
        g.line([(8.5, y), (20, y)], 1.8)


def s_sliders(g):
    for y, k in ((6.5, 15), (12, 8), (17.5, 13)):
        g.line([(4, y), (20, y)], 1.4)
        g.rect(k - 1.6, y - 2.4, k + 1.6, y + 2.4)


def s_export(g):
    g.line([(10, 5), (4, 5), (4, 20), (19, 20), (19, 14)], 1.8)
    g.line([(10, 14), (19.5, 4.5)], 1.8)
    g.line([(13.5, 4.5), (19.5, 4.5), (19.5, 10.5)], 1.8)


def s_audio(g):
    g.poly([(3, 9), (7, 9), (12, 4.5), (12, 19.5), (7, 15), (3, 15)])
    g.arc(12.5, 12, 4, -45, 45, 1.6)
    g.arc(12.5, 12, 7.5, -50, 50, 1.6)


# Each button's symbol; a symbol with True after it is drawn mirrored (the
# reverse direction, or the out mark).
SYMBOLS = {
    "forward_play": (s_play, False), "reverse_play": (s_play, True), "pause": (s_pause, False),
    "stop": (s_stop, False), "forward_one": (s_step_one, False), "reverse_one": (s_step_one, True),
    "forward_five": (s_step_five, False), "reverse_five": (s_step_five, True), "forward_fast": (s_fast, False),
    "reverse_fast": (s_fast, True), "mini_forward_play": (s_play, False), "mini_reverse_play": (s_play, True),
    "mini_pause": (s_pause, False), "mini_open": (s_folder, False), "mini_lock": (s_lock, False),
    "mini_unlock": (s_unlock, False), "mini_fullscreen": (s_full, False), "mini_restorescreen": (s_restore, False),
    "open": (s_folder, False), "mode": (s_mode, False), "lock": (s_lock, False), "unlock": (s_unlock, False),
    "full": (s_full, False), "restore": (s_restore, False), "cc": (s_cc, False), "display": (s_display, False),
    "picture": (s_picture, False), "vector": (s_vector, False), "wave": (s_wave, False),
    "wave_rgb": (s_wave_rgb, False), "histogram": (s_histogram, False), "data": (s_data, False),
    "preview": (s_eye, False), "process": (s_gear, False), "set_in": (s_mark_in, False),
    "set_out": (s_mark_in, True), "frame_type": (s_film, False), "track_info": (s_info, False),
    "timecode": (s_clock, False), "meta_data": (s_tag, False), "play_list": (s_list, False),
    "setup": (s_sliders, False), "export": (s_export, False), "audio": (s_audio, False),
}

# The looks of the three picture states: plate top and bottom, outline, symbol.
STATES = {
    "idle": ("#3c4043", "#232628", "#5d6266", "#e6e6e6"),
    "select": ("#14403e", "#0b2624", "#23e1d7", "#3ff0e6"),
    "disable": ("#2b2d2f", "#212223", "#3b3e41", "#63676b"),
}
ROUND = {"reverse_play", "forward_play", "mini_reverse_play", "mini_forward_play", "mask_large"}


class Picture:
    """An RGBA picture built from coverage layers."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def over(self, cov, colour_at):
        """Lays colour (a function of the row) over the picture with the coverage."""
        for y in range(self.h):
            c = colour_at(y)
            crow, prow = cov[y], self.px[y]
            for x in range(self.w):
                a = min(1.0, crow[x]) * c[3] / 255.0
                if a <= 0:
                    continue
                r, g, b, da = prow[x]
                da /= 255.0
                oa = a + da * (1 - a)
                mix = [(c[i] * a + (r, g, b)[i] * da * (1 - a)) / oa for i in range(3)]
                prow[x] = (int(round(mix[0])), int(round(mix[1])), int(round(mix[2])), int(round(oa * 255)))

    def save(self, rel, base=None):
        path = os.path.join(base or HERE, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)

        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(data)
        if base is None:
            files.append("images/" + rel)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(4))


def gradient(top, bottom, h):
    a, b = hexrgb(top), hexrgb(bottom)
    return lambda y: lerp(a, b, y / max(1, h - 1))


def plate_cov(w, h, inset, rounded, radius=None):
    g = Glyph(w, h, 1, 0, 0)
    if rounded:
        r = min(w, h) / 2 - inset
        g._merge([circle_pts(w / 2, h / 2, r, 64)], raw=True)
    else:
        r = min(w, h) * 0.2 if radius is None else radius
        g._merge([rrect_pts(inset, inset, w - inset, h - inset, r)], raw=True)
    return g.cov


def symbol_cov(w, h, symbol, mirror, frac, inset=0):
    em = min(w - 2 * inset, h - 2 * inset) * frac
    s = em / 24.0
    g = Glyph(w, h, s, (w - em) / 2, (h - em) / 2, mirror)
    symbol(g)
    return g.cov


def button_picture(rel, w, h, state, name, inset):
    top, bottom, edge, ink = STATES[state]
    pic = Picture(w, h)
    rounded = name in ROUND
    outer = plate_cov(w, h, inset, rounded)
    inner = plate_cov(w, h, inset + (1.4 if state == "select" else 1), rounded)
    pic.over(outer, lambda y: hexrgb(edge))
    pic.over(inner, gradient(top, bottom, h))
    symbol, mirror = SYMBOLS[name]
    frac = 0.62 if rounded else (0.92 if h <= 16 else (0.8 if h <= 31 else 0.7))
    pic.over(symbol_cov(w, h, symbol, mirror, frac, inset), lambda y: hexrgb(ink))
    pic.save(rel)


def mask_picture(rel, w, h, name, inset):
    pic = Picture(w, h)
    pic.over(plate_cov(w, h, inset, name in ROUND), lambda y: (255, 255, 255, 255))
    pic.save(rel)


def symbol_picture(rel, w, h, symbol, ink, plate=None, edge=None, mirror=False, frac=0.8, base=None):
    pic = Picture(w, h)
    if plate:
        pic.over(plate_cov(w, h, 0, False), lambda y: hexrgb(edge or plate))
        pic.over(plate_cov(w, h, 1, False), lambda y: hexrgb(plate))
    pic.over(symbol_cov(w, h, symbol, mirror, frac), lambda y: hexrgb(ink))
    pic.save(rel, base)


def box(rel, w, h, fill, stroke=None, mark=None):
    pic = Picture(w, h)
    if stroke:
        pic.over(plate_cov(w, h, 0, False), lambda y: hexrgb(stroke))
        pic.over(plate_cov(w, h, 1, False), lambda y: hexrgb(fill))
    else:
        pic.over(plate_cov(w, h, 0, False), lambda y: hexrgb(fill))
    if mark:
        mark(pic)
    pic.save(rel)


def flat(rel, w, h, colour):
    pic = Picture(w, h)
    c = hexrgb(colour)
    pic.px = [[c] * w for _ in range(h)]
    pic.save(rel)


def grad(rel, w, h, top, bottom):
    pic = Picture(w, h)
    f = gradient(top, bottom, h)
    pic.px = [[f(y)] * w for y in range(h)]
    pic.save(rel)


def shape_over(pic, draw, colour, s=1.0, ox=0.0, oy=0.0):
    g = Glyph(pic.w, pic.h, s, ox, oy)
    draw(g)
    pic.over(g.cov, lambda y: hexrgb(colour) if isinstance(colour, str) else colour)


def s_check(g):
    g.line([(5.5, 12.5), (10, 17), (18.5, 7)], 3)


def s_marker(g):  # the marker of a clickable status item: a menu arrow
    g.poly([(6, 9), (18, 9), (12, 16)])


def s_notify(g):
    g.circle(12, 12, 7)


# Check boxes and radio buttons of the styles.
box("checked.png", 16, 16, "#202020", "#d7d7d7", lambda p: shape_over(p, s_check, "#23e1d7", 16 / 24))
box("unchecked.png", 16, 16, "#202020", "#d7d7d7")
for name, ring, dot in [("", "#d7d7d7", "#23e1d7"), ("_qc", "#eaeaea", "#ffffff")]:
    for checked in (True, False):
        pic = Picture(16, 16)
        shape_over(pic, lambda g: g.circle(8, 8, 7.5), ring)
        shape_over(pic, lambda g: g.circle(8, 8, 6.3), "#202020")
        if checked:
            shape_over(pic, lambda g: g.circle(8, 8, 3.4), dot)
        pic.save(("radio_checked" if checked else "radio_unchecked") + name + ".png")
grad("button.png", 32, 32, "#5a5a5a", "#2a2a2a")
# The command bar's safe-markers button (every theme) and its outline.
symbol_picture("label_select_black.png", 20, 20, s_safe, "#e6e6e6", plate="#1e2022", edge="#5d6266", frac=0.95)
box("label_select_mask.png", 20, 20, "#ffffff")
# The control panel's news indicator: seen and unseen news.
symbol_picture("rss_old.png", 16, 16, s_notify, "#8c8c8c", plate="#3c3c3c", edge="#8c8c8c", frac=0.9)
symbol_picture("rss.png", 16, 16, s_notify, "#ffffff", plate="#f08c1e", edge="#ffffff", frac=0.9)
# The selection marker of clickable status items.
symbol_picture("label_select.png", 20, 20, s_marker, "#23e1d7", frac=1.0)
# The mark of a caption service found in the signal (Captions menu).
symbol_picture("menu_notify.png", 16, 16, s_notify, "#23e1d7", frac=1.1)
grad("volume.png", 128, 16, "#3c3c3c", "#1e1e1e")
flat("volume_knob.png", 2, 16, "#eaeaea")
grad("volume_sub.png", 128, 16, "#23e1d7", "#128c86")
# Sliders.
grad("grad_flat.png", 8, 6, "#3c3c3c", "#1e1e1e")
grad("grad_sub_flat.png", 8, 6, "#23e1d7", "#128c86")
box("slider_knob_flat.png", 6, 20, "#eaeaea")
box("scrub_knob.png", 9, 16, "#eaeaea", "#7d7d7d")
flat("scrub_trac.png", 4, 6, "#3c3c3c")


# The application's picture (splash and About): a ring with the play
# triangle over a scope trace, and the name drawn in strokes.
def letter_paths(ch):
    if ch == "L":
        return [[(0, 0), (0, 14), (8, 14)]]
    if ch == "U":
        return [[(0, 0), (0, 10)] + arc_pts(4, 10, 4, 180, 360)[1:] + [(8, 0)]]
    if ch == "M":
        return [[(0, 14), (0, 0), (5, 8), (10, 0), (10, 14)]]
    if ch == "R":
        return [[(0, 14), (0, 0), (5, 0)] + arc_pts(5, 3.5, 3.5, 90, -90)[1:] + [(0, 7)], [(4, 7), (8.5, 14)]]
    if ch == "I":
        return [[(0, 0), (0, 14)]]
    if ch == "X":
        return [[(0, 0), (9, 14)], [(9, 0), (0, 14)]]
    return []


LETTER_WIDTH = {"L": 8, "U": 8, "M": 10, "R": 8.5, "I": 0, "X": 9}


def app_logo(rel, w, h):
    pic = Picture(w, h)
    f = gradient("#1b1f23", "#08090a", h)
    pic.px = [[f(y)] * w for y in range(h)]
    cx, cy, r = w / 2, h * 0.36, h * 0.22
    shape_over(pic, lambda g: g._merge([circle_pts(cx, cy, r + 4, 96), circle_pts(cx, cy, r - 4, 96)], raw=True),
               "#23e1d7")
    tri_pts = [(cx - r * 0.38, cy - r * 0.55), (cx + r * 0.62, cy), (cx - r * 0.38, cy + r * 0.55)]
    shape_over(pic, lambda g: g._merge([tri_pts], raw=True), "#eaeaea")
    trace = [(w * 0.08 + i * w * 0.84 / 40, h * 0.36 + math.sin(i * 0.7) * h * 0.05 * (1 if i % 3 else -0.6))
             for i in range(41)]
    shape_over(pic, lambda g: g.line(trace, 1.5), (35, 225, 215, 90))
    word, s, gap = "LUMRIX", h * 0.16 / 14, 5.0
    total = sum(LETTER_WIDTH[c] for c in word) + gap * (len(word) - 1)
    x, y = (w - total * s) / 2, h * 0.66

    def draw_word(g):
        nonlocal x
        for c in word:
            for path in letter_paths(c):
                g.line([(x + px * s, y + py * s) for px, py in path], 1.6 * s)
            x += (LETTER_WIDTH[c] + gap) * s
    shape_over(pic, draw_word, "#eaeaea")
    pic.save(rel)


app_logo("kvapp.png", 480, 300)

# Pictures of the other resource folders: the scope panel's quadrant
# layouts and its settings button, the audio routing's scene marks.
CTRL = os.path.join(os.path.dirname(os.path.dirname(STYLE)), "kv_ctrl_base")
QUADS = {"quad1": [(0, 0, 1, 1)], "quad2": [(0, 0, .5, 1), (.5, 0, 1, 1)],
         "quad31": [(0, 0, 1 / 3, 1 / 3), (0, 1 / 3, 1 / 3, 2 / 3), (0, 2 / 3, 1 / 3, 1), (1 / 3, 0, 1, 1)],
         "quad4": [(0, 0, .5, .5), (.5, 0, 1, .5), (0, .5, .5, 1), (.5, .5, 1, 1)],
         "quad6": [(x / 3, y / 2, (x + 1) / 3, (y + 1) / 2) for y in range(2) for x in range(3)]}
for name, tiles in QUADS.items():
    pic = Picture(110, 48)
    pic.px = [[hexrgb("#202224")] * 110 for _ in range(48)]
    for x0, y0, x1, y1 in tiles:
        def tile(g, x0=x0, y0=y0, x1=x1, y1=y1):
            g._merge([rrect_pts(4 + x0 * 102 + 1, 4 + y0 * 40 + 1, 4 + x1 * 102 - 1, 4 + y1 * 40 - 1, 2)], raw=True)
        shape_over(pic, tile, "#8a9094")

        def inner(g, x0=x0, y0=y0, x1=x1, y1=y1):
            g._merge([rrect_pts(4 + x0 * 102 + 2.5, 4 + y0 * 40 + 2.5, 4 + x1 * 102 - 2.5, 4 + y1 * 40 - 2.5, 1)],
                     raw=True)
        shape_over(pic, inner, "#2f3336")
    pic.save(os.path.join("wavevector", "images", name + ".png"), CTRL)
symbol_picture(os.path.join("wavevector", "images", "config.png"), 24, 24, s_gear, "#d7d7d7", frac=0.95, base=CTRL)
for on in (True, False):
    pic = Picture(15, 24)
    shape_over(pic, lambda g: g._merge([rrect_pts(0.5, 0.5, 14.5, 23.5, 3)], raw=True), "#5d6266")
    shape_over(pic, lambda g: g._merge([rrect_pts(1.5, 1.5, 13.5, 22.5, 2)], raw=True), "#1e2022")
    if on:
        shape_over(pic, lambda g: g.circle(7.5, 12, 4.2), "#23e1d7")
    else:
        shape_over(pic, lambda g: g.ring(7.5, 12, 3.8, 1.4), "#8a9094")
    pic.save(os.path.join("audio", "images", "scene_on.png" if on else "scene_off.png"), CTRL)

# The file check panel's tiles: 128 x 128 pictures, the three actions in
# the light ink (accent when pressed), the three verdicts in their colours.
def s_add_file(g):
    g.line([(5, 3), (13.5, 3), (18, 7.5), (18, 12)], 1.6)
    g.line([(5, 3), (5, 21), (12, 21)], 1.6)
    g.line([(13.5, 3), (13.5, 7.5), (18, 7.5)], 1.4)
    g.line([(17, 14.5), (17, 21.5)], 1.8)
    g.line([(13.5, 18), (20.5, 18)], 1.8)


def s_details(g):
    g.ring(10, 10, 5.5, 1.8)
    g.line([(14, 14), (20, 20)], 2.4)
    for y in (8.3, 11.7):
        g.line([(7.5, y), (12.5, y)], 1.2)


def s_edit(g):
    g.line([(5, 19), (6, 15), (16, 5), (19, 8), (9, 18), (5, 19)], 1.6, closed=True)
    g.line([(14, 7), (17, 10)], 1.4)


def s_passed(g):
    g.circle(12, 12, 10)
    g.line([(7, 12.5), (10.5, 16), (17, 8.5)], 2.4, cut=True)


def s_failed(g):
    g._merge([rrect_pts(1.5, 2.5, 22.5, 21.5, 2)])
    g.rect(11, 6.5, 13, 14.5, cut=True)
    g.circle(12, 17.5, 1.4, cut=True)


def s_error(g):
    g.circle(12, 12, 10)
    g.line([(8, 8), (16, 16)], 2.4, cut=True)
    g.line([(16, 8), (8, 16)], 2.4, cut=True)


FILECHECK = os.path.join("filecheck", "images")
for name, symbol in (("add_file", s_add_file), ("details", s_details), ("edit", s_edit)):
    symbol_picture(os.path.join(FILECHECK, name + ".png"), 128, 128, symbol, "#eaeaea", frac=0.75, base=CTRL)
    symbol_picture(os.path.join(FILECHECK, name + "_sel.png"), 128, 128, symbol, "#23e1d7", frac=0.75, base=CTRL)
def s_back(g):
    g.line([(19, 12), (5.5, 12)], 2.2)
    g.line([(11, 6), (5, 12), (11, 18)], 2.2)


def s_file_check(g):
    g.line([(5, 3), (13.5, 3), (18, 7.5), (18, 11)], 1.6)
    g.line([(5, 3), (5, 21), (11, 21)], 1.6)
    g.line([(13.5, 3), (13.5, 7.5), (18, 7.5)], 1.4)
    g.line([(13, 17), (15.5, 19.5), (20.5, 14)], 1.8)


for name, symbol in (("fc_back", s_back), ("fc_file_add", s_add_file), ("fc_play", s_play),
                     ("fc_file_check", s_file_check)):
    symbol_picture(os.path.join(FILECHECK, name + ".png"), 32, 32, symbol, "#eaeaea", frac=0.8, base=CTRL)
    symbol_picture(os.path.join(FILECHECK, name + "_sel.png"), 32, 32, symbol, "#23e1d7", frac=0.8, base=CTRL)
symbol_picture(os.path.join(FILECHECK, "crit.png"), 16, 16, s_error, "#e04638", frac=1.0, base=CTRL)
for name, symbol, ink in (("passed", s_passed, "#3cc85a"), ("failed", s_failed, "#f0b428"),
                          ("error", s_error, "#e04638")):
    symbol_picture(os.path.join(FILECHECK, name + ".png"), 128, 128, symbol, ink, frac=0.75, base=CTRL)

ARROWS = {"scroll_arrow_top": [(2, 14), (10, 4), (18, 14)], "scroll_arrow_bottom": [(2, 6), (10, 16), (18, 6)],
          "scroll_arrow_left": [(14, 2), (4, 10), (14, 18)], "scroll_arrow_right": [(6, 2), (16, 10), (6, 18)]}
# The status panel of the command bar: its size holds the timecode, LTC and
# VITC lines, the speed and mode lines, the format summary and the meters.
TC_STATUS = {"default": (529, 122), "corvaneqc": (648, 110), "corvaneqcgen2": (648, 132)}


def status_panel(rel, w, h):
    pic = Picture(w, h)
    pic.over(plate_cov(w, h, 0, False, 2), lambda y: hexrgb("#34383c"))
    pic.over(plate_cov(w, h, 1, False, 1), gradient("#16191b", "#0c0d0e", h))
    pic.save(rel)


def inset_of(theme, b):
    if b.startswith("mini_") or b == "mask_mini":
        return 1
    if b in TRANSPORT or b in ("mask_small", "mask_large"):
        return 2 if theme == "corvaneqcgen2" else 4
    return 0


for theme in THEMES:
    for fill in FILLS + (["tc_status_retina"] if theme == "corvaneqcgen2" else []):
        if fill.startswith("tc_status"):
            status_panel(f"{theme}/fill/{fill}.png", *TC_STATUS[theme])
            continue
        w, h = FILL_SIZE.get(fill, (64, 32))
        if fill == "transport_base":
            w, h = BASE_SIZE[theme]
        if fill == "transport_bkgnd":  # a tile: flat, so the strip shows no bands
            flat(f"{theme}/fill/{fill}.png", w, h, "#0c0c0c")
            continue
        grad(f"{theme}/fill/{fill}.png", w, h, "#262626", "#0a0a0a")
    for look in STATES:
        for b in BUTTONS:
            if look == "disable" and b in MINI_WITHOUT_DISABLE:
                continue
            w, h = button_size(theme, b)
            if b.startswith("mask_"):
                mask_picture(f"{theme}/{look}/{b}.png", w, h, b, inset_of(theme, b))
                continue
            button_picture(f"{theme}/{look}/{b}.png", w, h, look, b, inset_of(theme, b))
    flat(f"{theme}/idle/position.png", 16, 6, "#3c3c3c")
    flat(f"{theme}/idle/position_start.png", 16, 6, "#3c3c3c")
    flat(f"{theme}/select/position_end.png", 16, 6, "#23e1d7")
    for s in SCROLL:
        if s in ARROWS:
            pic = Picture(20, 20)
            shape_over(pic, lambda g, a=ARROWS[s]: g._merge([a], raw=True), "#cdcdcd")
            pic.save(f"{theme}/scroll/{s}.png")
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
    # The first-start theme hides none of the bar's buttons; it names these
    # text buttons shown.
    shown = {"preview", "process", "set_in", "frame_type", "set_out"}
    for i, b in enumerate(BUTTONS):
        x, y = BAR_POINTS[theme].get(b, MINI_POINTS.get(b, (4 + 36 * (i % 20), 40 + 28 * (i // 20))))
        parts = [f"<x>{x}</x>", f"<y>{y}</y>"]
        if b in TEXT_BUTTONS:
            parts += ["<textOnly>1</textOnly>", "<textSize>12</textSize>", "<textColor>text</textColor>",
                      "<textAlign>0</textAlign>"]
        if gen2 and b in shown:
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
