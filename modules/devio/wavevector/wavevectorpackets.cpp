// ST 2110 packet timing (scope types 16 and 17): how the packets of one
// frame period arrived, from the packet records the IP video back-end
// queues: statistics of the video, audio and ancillary streams, the
// clocks, three gap gauges and three packet graphs.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "framemem.h"
#include "kvcfg.h"
#include "kvlist.h"
#include "kvlog.h"
#include "kvos.h"
#include "wavevector.h"

namespace {

// Queues copies of packet timing frames and draws one of them as a page of text, gauges and
// graphs. AddPacketTiming keeps the newest ten frames; DrawPacketTiming splits a frame's data into
// video, audio and ancillary records and runs ComputePacketStats on each stream before it draws
// anything. Records are 28 bytes long, with packet header bytes in front and the arrival time in
// nanoseconds in the last eight. The last arrival of each stream is carried from one picture to
// the next, so frames have to be drawn in the order they arrived.
constexpr uint32_t kRecordBytes = 28;

// The time is stored low byte first in bytes 20 to 27, so the loop starts at the highest byte: 01
// 02 followed by zeros reads as 513. Reading by bytes also works for records that are not aligned
// to eight.
uint64_t arrivalOf(const uint8_t* r)
{
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | r[20 + i];
  return v;
}
// Sequence numbers are in network order, high byte first: 0x12 0x34 reads as 0x1234.
uint32_t seq16(const uint8_t* r) { return uint32_t(r[2]) << 8 | r[3]; }
// For video this is the upper half of a 32-bit sequence number, which ComputePacketStats joins
// with seq16.
uint32_t ext16(const uint8_t* r) { return uint32_t(r[12]) << 8 | r[13]; }

// This is wall time since the epoch, which can jump when the system clock is set, so it is for
// display and not for measuring gaps.
uint64_t wallNanos()
{
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void text(KVDrawSurface* d, const char* t, int32_t l, int32_t tp, int32_t r, int32_t b)
{
  const XJQRECT rc{l, tp, r, b};
  kvdrawDrawText(d, t, -1, &rc, 0x100400);
}

void clockLine(KVDrawSurface* d, const char* name, uint64_t ns, int32_t l, int32_t t, int32_t r, int32_t b)
{
  char date[64] = "", tm[64] = "", line[160];
  // The time is split into whole seconds and a remainder: 1500000000 becomes 1 second and
  // 500000000 nanoseconds.
  kvOSGetEpochDateTimeString(int64_t(ns / 1000000000u), date, tm, uint32_t(ns % 1000000000u), 0x210200);
  snprintf(line, sizeof(line), "%s : %s %s", name, date, tm);
  text(d, line, l, t, r, b);
}

void marker(KVDrawSurface* d, const XJQRECT& rc, double full, double value, bool flipped, float blue, float red)
{
  // Maps value from 0..full onto the width of rc: with edges 100 and 500, full 20 and value 5 land
  // at 200. A full of 0 would divide by zero and goes to the left edge. Values beyond an edge are
  // held there and drawn in blue instead of their own colour.
  float x = full > 0 ? float((rc.right - rc.left) / full * value + rc.left) : float(rc.left);
  if (x > rc.right) {
    kvdrawSetColor(d, 0, 0, 1, 1, 1);
    x = float(rc.right);
  } else if (x < rc.left) {
    kvdrawSetColor(d, 0, 0, 1, 1, 1);
    x = float(rc.left);
  } else {
    kvdrawSetColor(d, red, 1, blue, 1, 1);
  }
  // The tip sits at half height and the base one full height away, below the bar or, when flipped,
  // above it. The first point is repeated to close the triangle.
  const int32_t X = int32_t(x), m = rc.top + (rc.bottom - rc.top) / 2;
  const int32_t dd = flipped ? rc.top - rc.bottom : rc.bottom - rc.top;
  const int32_t pts[8] = {X, m, X - 5, m + dd, X + 5, m + dd, X, m};
  kvdrawDrawPolygon(d, pts, 4);
}

void gauge(KVDrawSurface* d, const XJQRECT& rc, double full, const PacketStats& s, uint32_t unit)
{
  float r, g, b, a;
  kvdrawGetColor(d, &r, &g, &b, &a, 1);
  kvdrawFrameRect(d, rc.left, rc.top, rc.right, rc.bottom);
  // Nanoseconds per display unit: 1000 for the video's microseconds, 1000000 for the milliseconds
  // of the other two. The divisions below are whole, so a gap of 41666 ns shows as 41.
  const uint64_t per = 1000000000u / unit;
  marker(d, rc, full, double(uint64_t(s.expected) / per), false, 0, 0);
  // smallest starts at 0xFFFFFFFF, and with largest still 0 no gap was counted; the marker then
  // goes to 0 instead of far off the scale. Green marks the expected gap, yellow the smallest and
  // largest, cyan the mean.
  marker(d, rc, full, s.largest == 0 && s.smallest == 0xFFFFFFFFu ? 0 : double(s.smallest / per), true, 0, 1);
  marker(d, rc, full, double(s.largest / per), true, 0, 1);
  marker(d, rc, full, double(uint64_t(s.mean) / per), true, 1, 0);
  // Each marker changes the colour, so the one found on entry is put back for the text that
  // follows.
  kvdrawSetColor(d, r, g, b, a, 1);
}

void graph(KVDrawSurface* d, const char* name, int32_t L, int32_t T, int32_t R, int32_t B, const PacketStats& s,
           const uint8_t* records)
{
  // Small pictures can give an empty or reversed rectangle, which is skipped here so that callers
  // need not check.
  if (R <= L || B <= T) return;
  const uint32_t n = s.count;
  const double xs = (R - L) / 24.0;
  kvdrawFrameRect(d, L, T, R, B);
  char t[64];
  auto label = [&](const char* txt, int32_t l, int32_t tp, int32_t r, int32_t b) {
    kvdrawSetColor(d, 0, 1, 0, 1, 1);
    text(d, txt, l, tp, r, b);
    kvdrawSetColor(d, 1, 1, 1, 1, 1);
  };
  // From 16 packets on the axis has 17 ticks and four labels. n / 16 is rounded down before it is
  // multiplied, so with 100 packets tick 3 reads 18. Fewer packets get one labelled tick each, and
  // none at all leave a single 0 at the bottom.
  if (n >= 16) {
    for (int i = 0; i <= 16; ++i) {
      const int32_t y = B - int32_t(int64_t(i) * (B - T) / 16);
      kvdrawDrawLine(d, L - 3, y, L, y);
      if (i == 3 || i == 7 || i == 11 || i == 15) {
        snprintf(t, sizeof(t), "%d", int(n / 16 * uint32_t(i)));
        const int32_t ty = int32_t(B - i * ((B - T) / 16.0) - 7);
        label(t, L - 35, ty, L - 14, ty + 14);
      }
    }
  } else {
    for (uint32_t i = 0; i <= n; ++i) {
      const int32_t y = n ? B - int32_t(int64_t(i) * (B - T) / n) : B;
      kvdrawDrawLine(d, L - 3, y, L, y);
      snprintf(t, sizeof(t), "%d", int(i));
      const int32_t ty = int32_t(B - i * (n ? (B - T) / double(n) : 0) - 7);
      label(t, L - 35, ty, L - 14, ty + 14);
    }
  }
  const int32_t cx = L + (R - L) / 2;
  snprintf(t, sizeof(t), "Time / Packet Count (%s)", name);
  text(d, t, cx - 84, T - 15, cx - 70, T - 1);
  const bool audio = strcmp(name, "AUD") == 0;
  auto gapTick = [&](double j, const char* txt) {
    const int32_t x = L + int32_t(xs * j);
    kvdrawDrawLine(d, x, B + 3, x, B);
    if (txt) {
      // The label box is 14 wide and is centred on the middle of the column that starts at the
      // tick.
      const int32_t tx = int32_t(x - 7 + xs / 2);
      label(txt, tx, B + 7, tx + 14, B + 21);
    }
  };
  if (audio) {
    gapTick(0, "0");
    gapTick(12.5, "125");
    gapTick(24, "240");
  } else {
    for (int j = 0; j <= 24; ++j) {
      snprintf(t, sizeof(t), "%02d", j);
      gapTick(j, j % 4 == 3 ? t : nullptr);
    }
  }
  kvdrawSetColor(d, 0, 1, 0, 1, 1);
  kvdrawSetColor(d, 0, 1, 0, 1, 0);
  text(d, "Density / Time (uS)", cx - 56, B + 21, cx - 42, B + 35);
  const uint32_t top = *std::max_element(s.bins, s.bins + 24);
  if (top && n) {
    const KVDRAW_COLOR green{0, 1, 0, 1};
    for (int j = 0; j < 24; ++j) {
      // Leaves a gap between neighbouring bars. When the columns are under three pixels wide, r is
      // not greater than l and the bar is left out.
      const int32_t l = L + int32_t(j * xs) + 1, r = l + int32_t(xs) - 2;
      // A bar's height is its share of all packets: 50 of 100 in a graph 200 high gives 100
      // pixels. The next line gives a bin that rounds to nothing one pixel, so rare gaps stay
      // visible.
      int32_t tp = B - 1 - int32_t(int64_t(B - T) * s.bins[j] / n);
      if (s.bins[j] && tp == B - 1) --tp;
      if (r > l && tp < B - 1) {
        const XJQRECT rc{l, tp, r, B - 1};
        kvdrawFillRect(d, &rc, &green);
      }
    }
  }
  kvdrawSetColor(d, 1, 1, 1, 1, 1);
  kvdrawSetColor(d, 0, 0, 0, 0, 0);
  if (n > 0 && records) {
    kvdrawSetColor(d, 0.5f, 0.5f, 0.5f, 1, 1);
    // The diagonal shows perfectly even arrival over the window; the trace below plots each
    // packet's sequence number across and its arrival time upwards.
    kvdrawDrawLine(d, L, B, R, T);
    kvdrawSetColor(d, 1, 1, 1, 1, 1);
    const uint32_t s0 = seq16(records);
    const uint32_t a0 = uint32_t(arrivalOf(records));
    int32_t px = L, py = B;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* r = records + size_t(i) * kRecordBytes;
      // Both numbers count from the first record and survive a wrap: sequence 0 after 65535 gives
      // 1, and the 32-bit time difference holds for about four seconds.
      const uint32_t u = (seq16(r) - s0) & 0xFFFF, v = uint32_t(arrivalOf(r)) - a0;
      // Packets outside the graph are left out, and the line runs on from the last one drawn. The
      // window test also guards the division below.
      if (u > n || v > s.window || s.window == 0) continue;
      int32_t x = L + int32_t(double(u) / n * (R - L));
      if (x > R) x = R - 1;
      const int32_t y = B - int32_t(double(v) / s.window * (B - T));
      kvdrawDrawLine(d, px, py, x, y);
      px = x;
      py = y;
    }
  }
}

} // namespace

void ComputePacketStats(const char* name, PacketStats* s, const uint8_t* records, uint32_t bytes, double rate,
                        uint64_t lastArrival, uint32_t unit)
{
  if (!s) return;
  *s = PacketStats{};
  // Starts at the largest value so that the first counted gap replaces it. It stays there when no
  // gap is counted, which the drawing code tests for.
  s->smallest = 0xFFFFFFFFu;
  s->binCount = 24;
  s->binWidth = 1;
  const uint32_t n = records ? bytes / kRecordBytes : 0;
  s->count = n;
  const uint32_t period = rate > 0 ? uint32_t(1e9 / rate) : 0;
  // At 25 frames a second the period is 40000000 ns and the window 38400000; 4000 packets are then
  // expected 9600 ns apart. An unknown rate makes period and window 0.
  s->window = uint32_t(period * 0.96);
  s->expected = n > 0 ? float(double(s->window) / n) : float(s->window / 1000000u * 1000000u);
  s->span = 33333;
  if (n == 0 || unit == 0) return;
  const bool video = strcmp(name, "VID") == 0;
  const uint64_t per = 1000000000u / unit;
  auto seqOf = [&](const uint8_t* r) { return video ? (ext16(r) << 16) + seq16(r) : seq16(r); };
  const uint32_t mask = video ? 0xFFFFFFFFu : 0xFFFFu;
  // Starting one before the first number keeps the first packet from counting as out of order. The
  // mask turns 0 - 1 into the highest number of the stream's width.
  uint32_t prevSeq = (seqOf(records) - 1) & mask;
  uint64_t prev = lastArrival;
  for (uint32_t j = 0; j < n; ++j) {
    const uint8_t* r = records + size_t(j) * kRecordBytes;
    const uint64_t at = arrivalOf(r);
    uint64_t gap;
    if (j == 0) {
      // The first gap reaches back to the previous picture. When no earlier arrival is known it is
      // huge, and it then falls into the last bin without touching the smallest, largest or total.
      gap = at - lastArrival;
    } else if (at > prev) {
      gap = at - prev;
    } else {
      // A packet that did not arrive later than the one before counts as out of order, with the
      // distance taken as positive so the unsigned value does not wrap. If its sequence number is
      // wrong too, the packet is counted twice.
      gap = prev - at;
      ++s->outOfOrder;
    }
    s->pacing += s->expected - float(gap);
    // Bins are one unit wide: a video gap of 9600 ns goes into bin 9. Gaps of 24 units or more
    // share the last bin and stay out of the total and the extremes.
    const uint64_t bin = per ? gap / per : 0;
    if (bin < 24) {
      ++s->bins[bin];
      s->smallest = uint32_t(std::min<uint64_t>(s->smallest, gap));
      s->largest = uint32_t(std::max<uint64_t>(s->largest, gap));
      s->total += gap;
    } else {
      ++s->bins[23];
    }
    const uint32_t q = seqOf(r);
    if (q != ((prevSeq + 1) & mask)) ++s->outOfOrder;
    // Following the number actually seen makes a single lost packet count once: 4, 6, 7 adds one.
    // A swapped pair such as 4, 6, 5, 7 adds three.
    prevSeq = q;
    prev = at;
  }
  const uint8_t* last = records + size_t(n - 1) * kRecordBytes;
  // Only the low 32 bits are subtracted, which stays right over a wrap as long as the records span
  // less than about four seconds.
  s->span = uint32_t(arrivalOf(last)) - uint32_t(arrivalOf(records));
  s->mean = float(double(s->total) / n);
  s->lastArrival = arrivalOf(last);
}

// Queues a copy, so the caller keeps its own frame. The copy's links are cleared because they
// would otherwise still hold the source frame's list pointers. A failed copy returns -1 and queues
// nothing.
int32_t CWaveVector::AddPacketTiming(const DFRAME* frame)
{
  if (!frame) return -1;
  DFRAME* copy = nullptr;
  DFRAME* src = const_cast<DFRAME*>(frame);
  if (DFrameMem(DFM_COPY, 0, uintptr_t(&src), &copy) != 0 || !copy) return -1;
  copy->link[0] = copy->link[1] = copy->link[2] = 0;
  // Each queued record is told apart by its own number (never 0).
  static std::atomic<uint32_t> numbers{0};
  uint32_t number = numbers.fetch_add(1) + 1;
  // After 2^32 records the counter comes round to 0, which is passed over by drawing the next
  // number.
  if (number == 0) number = numbers.fetch_add(1) + 1;
  const uint64_t v = number;
  memcpy(copy->reserved8444, &v, 8);
  d_ListLock(&m_packetQ);
  d_ListAddHead(&m_packetQ, copy);
  // New records go in at the head, so the tail is the oldest. The limit of ten bounds the memory
  // when pictures are drawn more slowly than records arrive.
  while (d_ListCount(&m_packetQ) > 10) {
    DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(&m_packetQ));
    DFrameMem(DFM_FREE, 0, 0, &old);
  }
  d_ListUnLock(&m_packetQ);
  return 0;
}

int32_t CWaveVector::DrawPacketTiming(int32_t W, int32_t H, KVDrawSurface* d, int32_t slot, const DFRAME* rec)
{
  if (!d || !rec || slot < 0 || slot >= WV_SLOTS) return 0;
  // The three stream lengths follow the frame header; each is checked
  // against the data the record holds.
  uint32_t lens[3];
  memcpy(lens, reinterpret_cast<const uint8_t*>(rec) + 8460, sizeof(lens));
  const uint8_t* data = rec->data;
  const uint64_t have = data ? rec->length : 0;
  uint64_t at = 0;
  const uint8_t* start[3] = {};
  for (int i = 0; i < 3; ++i) {
    // Each length is cut to the data left and then to whole records. With 100 bytes held and
    // lengths of 60, 60 and 60, the streams get 56, 28 and 0 bytes, and the third has a null
    // start.
    const uint64_t n = std::min<uint64_t>(lens[i], have > at ? have - at : 0) / kRecordBytes * kRecordBytes;
    start[i] = n ? data + at : nullptr;
    lens[i] = uint32_t(n);
    at += lens[i];
  }
  uint32_t vrate, vscale;
  {
    // Rate and scale are copied together, so a format change cannot mix an old rate with a new
    // scale. 30000 over 1001 gives 29.97.
    std::lock_guard<std::mutex> g(m_infoLock);
    vrate = m_video.rate;
    vscale = m_video.scale;
  }
  const double rate = vscale ? double(vrate) / vscale : 0;
  const uint32_t F = rate > 0 ? uint32_t(1e9 / rate) : 0;
  static const char* const kNames[3] = {"VID", "AUD", "ANC"};
  static const uint32_t kUnits[3] = {1000000, 1000, 1000};
  for (int i = 0; i < 3; ++i) {
    ComputePacketStats(kNames[i], &m_packetStats[i], start[i], lens[i], rate, m_lastArrival[i], kUnits[i]);
    // Saved before any drawing, so the early return below for a picture too small to hold the text
    // still keeps the arrival times connected.
    m_lastArrival[i] = m_packetStats[i].lastArrival;
  }
  const PacketStats& v = m_packetStats[0];
  // Rows are 7 to 15 pixels high with a gap of 5; a height of 1080 gives 15. If 25 rows do not
  // fit, both shrink: 200 gives 7 and 1, and 70 gives 2, too small to read, so nothing is drawn.
  int32_t h = std::min(std::max(H / 50, 7), 15), g = 5;
  if (H < 25 * (h + 5)) {
    h = H / 26;
    g = (H - 24 * h) / 24;
    if (h < 3) return 0;
  }
  const int32_t step = h + g;
  kvdrawSetColor(d, 0.8f, 0.8f, 0.8f, 1, 1);
  char line[160];
  int32_t y = 5, right = W / 2;
  // Moves down a row first and then draws, so y stays at the last row written. right is captured
  // by reference, so the change to 132 further down applies to the lines after it.
  auto left = [&](const char* t) {
    y += step;
    text(d, t, 32, y, right, y + h);
  };
  const double count = v.count ? v.count : 1; // a stream without packets shows zeros
  left(start[0] ? "Packet timing" : "Packet timing frame (0)");
  snprintf(line, sizeof(line), "Total packets   = %d in mS: %.2f", int(v.count), v.span * 0.000001);
  left(line);
  snprintf(line, sizeof(line), "   Expected     = %f", v.expected * 0.001);
  left(line);
  snprintf(line, sizeof(line), "   Min/Max      = %f / %f", v.count ? v.smallest * 0.001 : 0.0, v.largest * 0.001);
  left(line);
  right = 132;
  snprintf(line, sizeof(line), "   Avg/Mean PTP = %f / %f", double(v.total / 1000) / count, v.span * 0.001 / count);
  left(line);
  // pacing sums the differences with their sign, so gaps of 8000 and 12000 around an expected
  // 10000 cancel to zero.
  snprintf(line, sizeof(line), "   Jitter       = %f", fabs(v.pacing) / count * 0.001);
  left(line);
  snprintf(line, sizeof(line), "   OOO Packets  = %d", int(v.outOfOrder));
  left(line);
  const uint64_t now = wallNanos();
  const uint64_t T0 = start[0] ? arrivalOf(start[0]) : 0;
  // No PTP slave runs without a receive interface; then the offset is the
  // change from the previous picture.
  const uint64_t ptp = 0;
  // F is 0 while the rate is unknown, and the remainders below would divide by zero.
  if (F) {
    if (ptp) snprintf(line, sizeof(line), "   Video Offset : %.2f (%d)", double(T0 % F) / F, int((T0 % F) / 1000));
    else
      snprintf(line, sizeof(line), "   Video Offset : %.2f usec",
               (double(T0 % F) - double(m_prevFirstArrival % F)) * 0.001);
    left(line);
  }
  // Stored after the offset line has used the previous value, and kept even when that line was not
  // drawn.
  m_prevFirstArrival = T0;
  {
    int32_t ry = 5 + h + g;
    const int32_t rl = W / 2 + 32;
    clockLine(d, "PTP", ptp, rl, ry, W, ry + h);
    ry += step;
    clockLine(d, "CMP", now, rl, ry, W, ry + h);
    ry += step;
    clockLine(d, "VID", T0, rl, ry, W, ry + h);
    ry += step;
    snprintf(line, sizeof(line), "      (%d %d)", F ? int((T0 % F) / 1000) : 0, F ? int(T0 % F) : 0);
    text(d, line, rl, ry, W, ry + h);
    ry += step;
    clockLine(d, "NOW", now, rl, ry, W, ry + h);
    ry += step;
    snprintf(line, sizeof(line), "      (%d %d)", F ? int((now % F) / 1000) : 0, F ? int(now % F) : 0);
    text(d, line, rl, ry, W, ry + h);
  }
  const double x = v.largest * 0.001;
  // Rounds the largest video gap up to the next ten: 41.6 gives 50, and 40 also gives 50. Without
  // any gap the scale is 10, so it never reaches 0. All three gauges share it, read as
  // microseconds for video and milliseconds for the others.
  m_gaugeScale = int32_t(x + 10 - double(int64_t(x) % 10));
  const int32_t r = int32_t(1.5 * h) + g;
  for (int i = 0; i < 3; ++i) {
    y += r;
    text(d, kNames[i], 32, y, 40, y + h);
    const XJQRECT rc{92, y, W / 2, y + h};
    gauge(d, rc, m_gaugeScale, m_packetStats[i], kUnits[i]);
    text(d, i == 0 ? "uS" : "ms", W / 2 + 10, y - 5, W / 2 + 20, y + h - 5);
  }
  y += step;
  const int32_t sl = 92, sr = W / 2, st = y, sb = y + h;
  kvdrawDrawLine(d, sl, st, sr, st);
  // Five long ticks carry the quarters of the scale, 0.00, 12.50, 25.00 and so on for 50, with
  // three short ticks between each pair.
  for (int j = 0; j <= 4; ++j) {
    const int32_t tx = int32_t(j * (sr - sl) / 4.0 + sl);
    kvdrawDrawLine(d, tx, st, tx, sb);
    snprintf(line, sizeof(line), "%.2f", m_gaugeScale * j / 4.0);
    text(d, line, tx - 10, sb + 5, tx + 20, sb + h);
    if (j < 4)
      for (int k = 1; k < 4; ++k) {
        const int32_t kx = int32_t(tx + k * (sr - sl) / 16.0);
        kvdrawDrawLine(d, kx, st, kx, st + h / 2);
      }
  }
  // Video takes the left two thirds, and the right third is split at mid with audio above
  // ancillary data. For a width of 1920, video runs from 64 to 1280 and the other two from 1344 to
  // 1888.
  const int32_t T = sb + step + g + h, B = H - 64 + h + g;
  graph(d, "VID", 64, T, 2 * (W / 3), B, m_packetStats[0], start[0]);
  const int32_t mid = T - 32 + (B - T) / 2;
  graph(d, "AUD", 2 * (W / 3) + 64, T, W - 32, mid, m_packetStats[1], start[1]);
  graph(d, "ANC", 2 * (W / 3) + 64, mid + 64, W - 32, B, m_packetStats[2], start[2]);
  return 0;
}
