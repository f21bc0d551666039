// Meter layouts of the audio meters: the stereo bars (type 19), the
// surround arrangements (20) and the four loudness meters (21), each with
// its bar outlines, tick marks, tick values, names and threshold marks;
// and the loudness bars drawn from the slot's readings.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "deviobase.h"
#include "wavevector.h"

namespace {

// Byte offsets of the record's tables.
constexpr size_t kArea = 0, kSegCount = 16, kSegs = 24, kTickCount = 2072, kTicks = 2080, kLowCount = 48160,
                 kLows = 48168, kUpCount = 48680, kUps = 48688, kTextCount = 49200, kTexts = 49204,
                 kRects = 68344, kBoxCount = 115448, kBoxes = 115456, kBarWidth = 117504, kLower = 117512,
                 kUpper = 117520, kBottom = 117528, kTop = 117536;
// These capacities are bound to the offsets above: 64 lines of 32 bytes from 24 end at 2072, where
// the tick counter sits. Raising one means moving each table behind it, and the record must grow
// as well.
constexpr uint32_t kMaxSegs = 64, kMaxTicks = 1440, kMaxMarks = 16, kMaxTexts = 1472, kMaxBoxes = 64;

struct Pt {
  double x, y;
};

// Writes one layout into a record that the caller owns and keeps locked. Construction clears the
// whole record, counters included, and scale() has to precede addBar because it sets the bar
// width. Entries are appended in call order, and DrawLoudness depends on that order to find the
// lines of a bar.
class Meter {
public:
  explicit Meter(MeterLayout* l) : m_l(l) { memset(l->bytes, 0, sizeof(l->bytes)); }
  // Stores the values for whoever draws the bars. The ticks don't use them: addBar picks its range
  // from the kind, so the bottom and top given here have to match that range when a reader maps
  // readings with them, as DrawLoudness does.
  void scale(double barWidth, double lower, double upper, double bottom, double top)
  {
    put(kBarWidth, barWidth);
    put(kLower, lower);
    put(kUpper, upper);
    put(kBottom, bottom);
    put(kTop, top);
    m_w = barWidth;
  }
  void area(int32_t l, int32_t t, int32_t r, int32_t b)
  {
    const int32_t a[4] = {l, t, r, b};
    memcpy(m_l->bytes + kArea, a, sizeof(a));
  }
  // A bar standing at P: its outline, the ticks of its scale kind on the
  // right edge and (kinds other than 1) the threshold marks, turned about
  // P by the angle; its name above it.
  void addBar(Pt P, double offset, double height, double angle, const char* name, int kind, bool labels)
  {
    // The offset lifts the bar off P, which remains the pivot. Bars sharing one P thus form a ring
    // with a free middle.
    const double l = P.x - m_w / 2, r = P.x + m_w / 2, top = P.y - offset - height, bottom = P.y - offset;
    // The order is left edge upwards, top, right edge downwards, bottom. DrawLoudness picks its
    // corners by these positions. Four lines per bar means the table holds 16 bars.
    const Pt seg[4][2] = {{{l, bottom}, {l, top}}, {{l, top}, {r, top}}, {{r, top}, {r, bottom}}, {{r, bottom}, {l, bottom}}};
    for (const auto& s : seg) line(kSegCount, kSegs, kMaxSegs, rot(s[0], P, angle), rot(s[1], P, angle));
    double lo = 0, hi = 0;
    // Kinds 2 to 5 span 70 units, kind 1 spans 27. An unknown kind leaves the range empty, and
    // addTick then adds nothing.
    switch (kind) {
    case 1: lo = -41, hi = -14; break;
    case 2: case 3: lo = -70, hi = 0; break;
    case 4: lo = -50, hi = 20; break;
    case 5: lo = -46, hi = 24; break;
    default: break;
    }
    auto tick = [&](double v, bool big, bool labelled) {
      addTick(r, bottom, top, P, angle, lo, hi, v, big ? 5 : 2, labelled);
    };
    // Adds short unlabelled ticks at every whole value from the first down to the second, skipping
    // those that have a long tick.
    auto whole = [&](int from, int to, const auto& isLong) {
      for (int v = from; v >= to; --v)
        if (!isLong(v)) tick(v, false, false);
    };
    switch (kind) {
    case 1: {
      tick(-14, true, true);
      tick(-41, true, true);
      // Long ticks every 3 units, -15, -18 and so on to -39. The two ends above are labelled even
      // when the caller wants no labels.
      for (int v = -15; v >= -39; v -= 3) tick(v, true, labels);
      whole(-16, -40, [](int v) { return v <= -15 && v >= -39 && (v + 15) % 3 == 0; });
      break;
    }
    case 2:
      for (int v : {0, -10, -20, -40, -70}) tick(v, true, true);
      break;
    case 3: case 4: case 5: {
      // Long ticks every 4 dB from the top, then the wider steps below.
      const int topV = kind == 3 ? 0 : kind == 4 ? 20 : 24, last4 = kind == 3 ? -40 : kind == 4 ? -20 : -16;
      // One row per kind from 3 on, hence the index kind - 3. Kind 4, for example, has long ticks
      // at 20, 16 and so on to -20, then at -25, -30, -40 and -50.
      const int wide3[4][4] = {{-45, -50, -60, -70}, {-25, -30, -40, -50}, {-21, -26, -36, -46}};
      const int* wide = wide3[kind - 3];
      auto isLong = [&](int v) {
        if (v <= topV && v >= last4 && (topV - v) % 4 == 0) return true;
        for (int i = 0; i < 4; ++i)
          if (v == wide[i]) return true;
        return false;
      };
      for (int v = topV; v >= last4; v -= 4) tick(v, true, labels);
      for (int i = 0; i < 4; ++i) tick(wide[i], true, labels);
      const int shortFrom = kind == 3 ? -1 : kind == 4 ? 19 : 23, shortTo = kind == 3 ? -49 : kind == 4 ? -29 : -20;
      whole(shortFrom, shortTo, isLong);
      // Single short ticks halfway between the last wide steps, such as -35 and -45 for kind 4.
      const int extra[3][2] = {{-55, -65}, {-35, -45}, {-31, -41}};
      tick(extra[kind - 3][0], false, false);
      tick(extra[kind - 3][1], false, false);
      break;
    }
    default: break;
    }
    if (kind != 1 && kind >= 2 && kind <= 5) {
      // Fractions of the 70-unit span: 6/7 is 60 units up, 5/7 is 50 and 0.657 is 46. The lower
      // mark therefore falls on -20 for kind 3 and on 0 for kinds 4 and 5.
      const double upY = bottom - height * 6 / 7, lowY = bottom - height * (kind == 5 ? 0.6571428571428571 : 5.0 / 7);
      line(kUpCount, kUps, kMaxMarks, rot({l, upY}, P, angle), rot({l - 5, upY}, P, angle));
      line(kLowCount, kLows, kMaxMarks, rot({l, lowY}, P, angle), rot({l - 5, lowY}, P, angle));
    }
    // Only the anchor point turns with the bar; the text box itself stays upright.
    addText(rot({P.x, top - 20}, P, angle), name);
  }
  void addTick(double x, double bottom, double top, Pt P, double angle, double lo, double hi, double v, double length,
               bool label)
  {
    // Also prevents the division by zero below.
    if (hi <= lo) return;
    // Linear from the foot to the top: with a range of -70 to 0, -20 lands 50/70 of the way up.
    const double y = bottom + (top - bottom) * (v - lo) / (hi - lo);
    line(kTickCount, kTicks, kMaxTicks, rot({x, y}, P, angle), rot({x + length, y}, P, angle));
    if (label) {
      char t[16];
      snprintf(t, sizeof(t), "%d", int(v));
      addText(rot({x + length + 10, y}, P, angle), t);
    }
  }
  void addLabel(Pt c, Pt offset, const char* t) { addText({c.x + offset.x, c.y + offset.y}, t); }
  // Uses the same line order as a bar's outline, which DrawLoudness relies on to read the corners.
  // The foot is given and the box grows upwards.
  void box(double x0, double yBottom, double w, double h)
  {
    const Pt a{x0, yBottom}, b{x0, yBottom - h}, c{x0 + w, yBottom - h}, d{x0 + w, yBottom};
    line(kBoxCount, kBoxes, kMaxBoxes, a, b);
    line(kBoxCount, kBoxes, kMaxBoxes, b, c);
    line(kBoxCount, kBoxes, kMaxBoxes, c, d);
    line(kBoxCount, kBoxes, kMaxBoxes, d, a);
  }

private:
  // Since y grows downwards, a positive angle turns clockwise: a point straight above the centre
  // moves right at 45 degrees. Results are rounded to float precision, unturned points included.
  static Pt rot(Pt p, Pt c, double deg)
  {
    if (deg == 0) return {double(float(p.x)), double(float(p.y))};
    const double a = deg * M_PI / 180, co = cos(a), si = sin(a);
    return {double(float(c.x + co * (p.x - c.x) - si * (p.y - c.y))),
            double(float(c.y + co * (p.y - c.y) + si * (p.x - c.x)))};
  }
  void put(size_t at, double v) { memcpy(m_l->bytes + at, &v, 8); }
  uint32_t count(size_t at) const
  {
    uint32_t n;
    memcpy(&n, m_l->bytes + at, 4);
    return n;
  }
  // Each entry is four doubles, 32 bytes. A full table drops the line silently, and the counter
  // moves only after the entry is written.
  void line(size_t countAt, size_t tableAt, uint32_t max, Pt a, Pt b)
  {
    const uint32_t n = count(countAt);
    if (n >= max) return;
    const double v[4] = {a.x, a.y, b.x, b.y};
    memcpy(m_l->bytes + tableAt + size_t(n) * 32, v, 32);
    const uint32_t n1 = n + 1;
    memcpy(m_l->bytes + countAt, &n1, 4);
  }
  void addText(Pt c, const char* t)
  {
    const uint32_t n = count(kTextCount);
    if (n >= kMaxTexts || !t) return;
    char* dst = reinterpret_cast<char*>(m_l->bytes + kTexts + size_t(n) * 13);
    // An entry has 13 bytes, so names are cut to 12 characters plus the terminator.
    const size_t len = strnlen(t, 12);
    memcpy(dst, t, len);
    dst[len] = 0;
    // Allows 7.5 pixels per character, centred on the point. Three characters give int(22.5) >> 1
    // = 11 pixels to each side.
    const double half = double(int(6 * strlen(dst) * 1.25) >> 1);
    const double r[4] = {c.x - half, c.y - 8.75, c.x + half, c.y + 8.75};
    memcpy(m_l->bytes + kRects + size_t(n) * 32, r, 32);
    const uint32_t n1 = n + 1;
    memcpy(m_l->bytes + kTextCount, &n1, 4);
  }
  MeterLayout* m_l;
  double m_w{10};
};

} // namespace

int32_t CWaveVector::BuildStereoMeterLayout(int32_t W, int32_t H, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return 0;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> held(s.scopeLock);
  MeterLayout* l = s.meters[0];
  if (!l) return 0;
  // The old layout is gone from here on, so with no channels the record keeps its scale and area
  // but has no bars.
  Meter m(l);
  const uint32_t sel = s.settings.load() & 7;
  const int kind = sel == 2 ? 4 : sel == 4 ? 5 : 3;
  // These marks are on the stored -70 to 0 range, whatever the tick labels say. -24 is 46/70 up
  // and -20 is 50/70 up, the heights at which addBar draws the lower mark for kinds 5 and 4.
  m.scale(10, sel == 4 ? -24 : -20, -10, -70, 0);
  uint32_t channels;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    channels = m_audio.wfx.channels;
  }
  // Without a channel count in the audio format, the number of pairs decides. The cap of 16
  // matches the room for bar outlines.
  if (channels == 0) channels = 2 * m_audioPairs.load();
  const int32_t c = int32_t(std::min<uint32_t>(channels, 16));
  const int32_t ty = int32_t(0.1 * H);
  m.area(int32_t(0.1 * W), ty, W - int32_t(0.1 * W), H - ty);
  if (c <= 0) return 0;
  const float height = float(H - ty) - float(ty);
  // The width left after c bars of 10 pixels is split into one and a half gaps per channel: one
  // inside each pair and two between pairs. At W = 1920 and 16 channels q is 73. The early return
  // above keeps the divisor from being zero.
  const int32_t q = (W - 10 * c) / (c / 2 + c);
  double x = q;
  // Bars come in pairs, so an odd count is rounded up: 3 channels give L1, R1, L2 and R2.
  for (int32_t p = 1; 2 * (p - 1) < c; ++p) {
    char name[16];
    snprintf(name, sizeof(name), "L%d", p);
    // At 16 channels the left bars lose the labels of their stepped ticks, while the right bars
    // keep theirs.
    m.addBar({x, double(H - ty)}, 0, height, 0, name, kind, c < 16);
    snprintf(name, sizeof(name), "R%d", p);
    m.addBar({x + q + 10, double(H - ty)}, 0, height, 0, name, kind, true);
    x += q + 10 + 2.0 * q + 10;
  }
  return 0;
}

int32_t CWaveVector::BuildSurroundMeterLayout(int32_t W, int32_t H, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return 0;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> held(s.scopeLock);
  MeterLayout* l = s.meters[1];
  if (!l) return 0;
  Meter m(l);
  m.scale(10, -20, -10, -70, 0);
  // Limits the height used to 9/16 of the width for the margins that follow.
  const double uw = W, uh = std::min(double(H), 0.5625 * W);
  const double mx = fabs(W - uw) / 2 + 0.1 * uw, my = fabs(H - uh) / 2 + 0.1 * uh;
  // The shared pivot of the ring, slightly below the middle. At 1920 x 1080 it is (960, 583.2).
  const Pt P{double(W >> 1), double(H >> 1) + 0.04 * H};
  const double straight = int32_t((H >> 1) - 60 - my);
  // The outer end of a straight bar is straight + 60 from the pivot. Multiplying by the square
  // root of 2 lets a bar at 45 degrees reach the same height. At 1920 x 1080, straight 372 gives
  // diagonal 550.
  const double diagonal = int32_t((straight + 60) * 1.414213562373095 - 60);
  const double rear = int32_t((H - my - P.y - 60) * 1.414213562373095);
  const double lfe = int32_t(H - my - (H >> 1) - 60);
  struct Bar {
    const char* name;
    double angle;
    char height; // S, D, B; L the low-frequency bar
  };
  // A layout is chosen by the low byte of the settings together with bit 28 (six bars) or bit 29
  // (eight bars). The order within a row is the order in which outlines enter the record.
  static const struct {
    uint32_t code, bit;
    Bar bars[8];
    int n;
  } kLayouts[] = {
      {3, 28, {{"Left", -45, 'D'}, {"Right", 45, 'D'}, {"Center", 0, 'S'}, {"LFE", 0, 'L'}, {"Ls", -100, 'S'}, {"Rs", 100, 'S'}}, 6},
      {4, 28, {{"Left", -45, 'D'}, {"Center", 0, 'S'}, {"Right", 45, 'D'}, {"Ls", -100, 'S'}, {"Rs", 100, 'S'}, {"LFE", 0, 'L'}}, 6},
      {5, 28, {{"Center", 0, 'S'}, {"Left", -45, 'D'}, {"Right", 45, 'D'}, {"Ls", -100, 'S'}, {"Rs", 100, 'S'}, {"LFE", 0, 'L'}}, 6},
      {6, 28, {{"Left", -45, 'D'}, {"Right", 45, 'D'}, {"Ls", -100, 'S'}, {"Rs", 100, 'S'}, {"Center", 0, 'S'}, {"LFE", 0, 'L'}}, 6},
      {100, 29, {{"Left", -45, 'D'}, {"Center", 0, 'S'}, {"Right", 45, 'D'}, {"Ls", -90, 'D'}, {"Rs", 90, 'D'}, {"Lsr", -135, 'B'}, {"Rsr", 135, 'B'}, {"LFE", 0, 'L'}}, 8},
      {101, 29, {{"Left", -45, 'D'}, {"Right", 45, 'D'}, {"Center", 0, 'S'}, {"LFE", 0, 'L'}, {"Lsr", -135, 'B'}, {"Rsr", 135, 'B'}, {"Ls", -90, 'D'}, {"Rs", 90, 'D'}}, 8},
      {102, 29, {{"Left", -45, 'D'}, {"Right", 45, 'D'}, {"Center", 0, 'S'}, {"LFE", 0, 'L'}, {"Ls", -90, 'D'}, {"Rs", 90, 'D'}, {"Lsr", -135, 'B'}, {"Rsr", 135, 'B'}}, 8},
      {103, 29, {{"Left", -45, 'D'}, {"Center", 0, 'S'}, {"Right", 45, 'D'}, {"Ls", -90, 'D'}, {"Rs", 90, 'D'}, {"LFE", 0, 'L'}, {"Lsr", -135, 'B'}, {"Rsr", 135, 'B'}}, 8},
  };
  const uint32_t st = s.settings.load(), code = st & 0xFF;
  // Bit 28 wins when both are set. With neither, no row matches and the layout stays without bars.
  const uint32_t bit = (st & (1u << 28)) ? 28 : (st & (1u << 29)) ? 29 : 0;
  for (const auto& lay : kLayouts) {
    if (lay.code != code || lay.bit != bit) continue;
    for (int i = 0; i < lay.n; ++i) {
      const Bar& b = lay.bars[i];
      if (b.height == 'L') {
        // This bar stands upright on the lower margin instead of on the ring. At 1920 x 1080 it
        // runs from y = 972 up to 600, below the pivot.
        m.addBar({double(W >> 1), H - my}, 0, lfe, 0, b.name, 2, true);
      } else {
        const double h = b.height == 'S' ? straight : b.height == 'D' ? diagonal : rear;
        m.addBar(P, 60, h, b.angle, b.name, 2, true);
      }
    }
  }
  m.area(int32_t(mx), int32_t(my), int32_t(uw - mx), int32_t(uh - my));
  return 0;
}

int32_t CWaveVector::BuildLoudnessMeterLayout(int32_t W, int32_t H, int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return 0;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> held(s.scopeLock);
  MeterLayout* l = s.meters[2];
  if (!l) return 0;
  Meter m(l);
  // Must equal the range of kind 1 in addBar, or the fill drawn by DrawLoudness would disagree
  // with the ticks.
  m.scale(10, -20, -10, -41, -14);
  const int32_t tx = int32_t(0.1 * W), ty = int32_t(0.1 * H);
  const double height = double(uint32_t(float(H - ty) - float(ty)));
  // A quarter of the width left after four bars, the left margin and 100 spare pixels. At W = 1920
  // q is 397, z0 is 367 and z is 293.
  const int32_t q = (W - 40 - tx - 100) >> 2;
  const double z0 = q - 10 > 19 ? q - 30 : 0;
  const double z = int32_t(std::max(0.8 * z0, 50.0));
  static const char* const kModes[4] = {"", "momentary", "short-term", "integrated"};
  for (int k = 0; k < 4; ++k) {
    const double x = tx + k * double(q + 10);
    char format[16] = "", mode[16] = "";
    if (m_owner) {
      snprintf(format, sizeof(format), "%s", m_owner->m_loudNameB[k]);
      snprintf(mode, sizeof(mode), "%s", m_owner->m_loudNameA[k]);
    }
    // An empty name falls back to the owner's mode code. Codes outside 1 to 3, or a missing owner,
    // give \"integrated\".
    if (!mode[0]) {
      const int32_t code = m_owner ? m_owner->m_loudParam[k] : 3;
      snprintf(mode, sizeof(mode), "%s", kModes[code >= 1 && code <= 3 ? code : 3]);
    }
    m.addBar({x, double(H - ty)}, 0, height, 0, format, 1, true);
    const double x0 = x + 30 + 0.1 * z0;
    // Puts the top of the box 17.5 pixels below the top of the bar, since box() grows upwards from
    // yt by z / 4.
    const double yt = (H - ty) - height + z / 4 + 17.5;
    m.box(x0, yt, z, z / 4);
    m.addLabel({double(int32_t(x0 + z / 2)), double(int32_t(yt - z / 4 - 20))}, {0, 0}, mode);
  }
  m.area(tx, ty, W - tx, H - ty);
  return 0;
}

// Works purely from the stored layout, so BuildLoudnessMeterLayout has to fill the record first.
// Both take scopeLock, which keeps the layout from changing during the drawing.
int32_t CWaveVector::DrawLoudness(int32_t slot, KVDrawSurface* d)
{
  if (!d || slot < 0 || slot >= WV_SLOTS) return 0;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> held(s.scopeLock);
  const MeterLayout* l = s.meters[2];
  if (!l) return 0;
  auto num = [&](size_t at) {
    double v;
    memcpy(&v, l->bytes + at, 8);
    return v;
  };
  uint32_t segs, texts;
  memcpy(&segs, l->bytes + kSegCount, 4);
  memcpy(&texts, l->bytes + kTextCount, 4);
  const int32_t bars = int32_t(std::min<uint32_t>(segs, kMaxSegs) / 4);
  const double lo = num(kBottom), hi = num(kTop), S = num(kBarWidth);
  // The bars' label boxes: the meters' boxes, four lines each.
  uint32_t boxes;
  memcpy(&boxes, l->bytes + kBoxCount, 4);
  boxes = std::min(boxes, kMaxBoxes);
  for (int32_t c = 0; c < bars && c < 16; ++c) {
    // Readings are hundredths with the sign reversed: 2300 means -23.0.
    const double r = s.loudness[c] * -0.01;
    const bool active = m_owner ? ((m_owner->m_audioChannels >> c) & 1u) != 0 : true;
    // The filled share of the bar, held between 0 and 1. On a range of -41 to -14, -23.0 gives 18
    // / 27, about 0.67. An inactive channel gets an empty bar, though its value is still printed.
    const double f = active && hi > lo ? (std::min(std::max(r, lo), hi) - lo) / (hi - lo) : 0;
    double e[4][4];
    memcpy(e, l->bytes + kSegs + size_t(c) * 128, sizeof(e));
    // Takes the foot and top of the left edge from the first line, and the right edge from the
    // third, as addBar stored them.
    const double x0 = e[0][0], y0 = e[0][1], x1 = e[0][2], y1 = e[0][3];
    const double xr = e[2][2], yr = e[2][1];
    const double Ex = x0 + (x1 - x0) * f, Ey = y0 + (y1 - y0) * f;
    const double dx = S > 0 && xr != x0 ? (xr - x0) / S : 0, dy = S > 0 && yr != y1 ? (yr - y1) / S : 0;
    // Fills the bar with parallel lines, one per unit of width. The steps dx and dy follow the
    // bar's width, so the outline's position comes entirely from the layout.
    for (int32_t k = 0; k < int32_t(S); ++k) {
      kvdrawSetColor(d, 0.0f, 0.9f, 0.0f, 1.0f, 1);
      kvdrawDrawLine(d, int32_t(x0 + k * dx), int32_t(y0 + k * dy), int32_t(Ex + k * dx), int32_t(Ey + k * dy));
    }
    // The box is used only when all four of its lines are in the record.
    if (uint32_t(c) * 4 + 3 < boxes) {
      double b[4][4];
      memcpy(b, l->bytes + kBoxes + size_t(c) * 128, sizeof(b));
      char t[16];
      snprintf(t, sizeof(t), "%.*f", 1, r);
      if (r >= 0) kvdrawSetColor(d, 0.6f, 0.6f, 0.6f, 1.0f, 1);
      else kvdrawSetColor(d, 0.9f, 0.9f, 0.9f, 1.0f, 1);
      // Left and top come from the first line, right from the second and bottom from the fourth,
      // each moved 2 pixels inwards to clear the frame.
      const XJQRECT rc{int32_t(b[0][0]) + 2, int32_t(b[0][3]) + 2, int32_t(b[1][2]) - 2, int32_t(b[3][3]) - 2};
      kvdrawDrawText(d, t, 5, &rc, 0x100001);
    }
  }
  (void)texts;
  return 0;
}
