// The status scope: each new frame's quality analysis, the events its
// results give against the signal limits, and the statistics text drawn
// from the analysis record.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deviobase.h"
#include "kvlog.h"
#include "tcconv.h"
#include "kvqc.h"
#include "wavevector.h"

namespace {

// One row of the event table in ReportQualityEvents. Several rows share group 28 and code 15, so
// for those the key and the texts are what tell one event from another.
struct Check {
  uint32_t group, code;
  const char *key, *title, *text;
};

void event(const Check& c, const char* tc) { kvEventLog_Event(c.group, c.code, c.key, c.title, c.text, tc); }

// A limit that is switched off gives no event whatever the value. The comparison is strict, so a
// value equal to its limit stays quiet.
bool over(int limit, double value) { return g_wvLimits[limit].on.load() && value > g_wvLimits[limit].limit.load(); }

// Names of the colour-description codes (ITU-T H.273) as the statistics
// show them.
struct CodeName {
  uint32_t code;
  const char* name;
};
// The codes have gaps, so these tables are searched and not indexed. Codes 2 and 3 have no entry
// and are shown as "Unknown" with their number.
const CodeName kPrimaries[] = {{1, "BT.709"},     {4, "BT.470M"},   {5, "BT.470B/G"},         {6, "SMPTE 170M"},
                               {7, "SMPTE 240M"}, {8, "Film"},      {9, "BT.2020"},           {10, "SMPTE 428"},
                               {11, "P3-DCI SMPTE 431"}, {12, "P3-D65 SMPTE 432"}};
const CodeName kTransfers[] = {{1, "BT.709"},           {4, "BT-470 M G2.2"},     {5, "BT-470 B/G G2.8"},
                               {6, "CCIR-601"},         {7, "SMPTE 240M"},        {8, "Linear G1.0"},
                               {9, "Log 100:1"},        {10, "Log 316"},          {11, "IEC-619660-2.4"},
                               {12, "BT.1361 ECG"},     {13, "sRGB IEC-61966"},   {14, "BT.2020 10 Bit"},
                               {15, "BT.2020 12 Bit"},  {16, "PQ SMPTE 2084"},    {17, "SMPTE 428-1"},
                               {18, "HLG BT.2100"}};
const CodeName kMatrices[] = {{1, "BT.709"},       {4, "FCC 47"},      {5, "BT.601 625"},  {6, "SMPTE 170M 525"},
                              {7, "SMPTE 240"},    {8, "YCGCO"},       {9, "BT.2020 NCL"}, {10, "BT.2020 CL"},
                              {11, "SMPTE 2085"},  {12, "Chroma NCL"}, {13, "Chroma CL"},  {14, "ICTCP"}};

// Linear search that returns null for a code the table lacks; DrawSignalStatistics relies on that
// null to print the number instead. With kPrimaries, 9 gives "BT.2020" and 2 gives null.
template <size_t N> const char* nameOf(const CodeName (&table)[N], uint32_t code)
{
  for (const CodeName& c : table)
    if (c.code == code) return c.name;
  return nullptr;
}

// The colour codes the video format record keeps after its file-type word:
// range, primaries, transfer characteristic, matrix.
struct ColourCodes {
  // Filled by a memcpy from the start of XJQVIDEO::reserved, so the order and the 32-bit width of
  // these members are the layout.
  uint32_t range, primaries, transfer, matrix;
};
// DrawSignalStatistics copies this many bytes out of reserved; a shorter array has to stop the
// build, or the copy would read past its end.
static_assert(sizeof(ColourCodes) <= sizeof(XJQVIDEO::reserved), "colour codes fit the record");

} // namespace

// Fills the member record m_quality, which is created on first use and reused for later frames.
// Bad arguments return -1 and leave the record as it was; a frame that cannot be analysed also
// returns -1, but clears the leading part of the record first.
int32_t CWaveVector::AnalyzeQuality(const ScopeSource* src, int32_t slot)
{
  if (!src || !src->data || slot < 0 || slot >= WV_SLOTS) return -1;
  // Held until the analysis ends, so two callers can neither create the record or the thread
  // handle twice nor write results over each other.
  std::lock_guard<std::mutex> g(m_qualityLock);
  // Comes from calloc, so it has to be released with free and not with delete. The zeroing gives
  // fields that are not set below a defined start.
  if (!m_quality) m_quality = static_cast<KVQCRECORD*>(calloc(1, sizeof(KVQCRECORD)));
  if (!m_quality) return -1;
  KVQCRECORD* r = m_quality;
  const uint32_t h = src->height;
  r->zero676 = 0;
  r->width = src->width;
  // Heights with extra lines over a 486, 576 or 1080 line picture: 512 gives 26, 608 gives 32 and
  // 1114 gives 34. Any other height counts as having none.
  r->linesAbove = (h == 492 || h == 508 || h == 512) ? h - 486 : h == 608 ? 32 : (h == 1112 || h == 1114) ? h - 1080 : 0;
  r->height = h;
  r->quality = uint32_t(m_slots[slot].quality.load());
  r->select = 1;
  // Zero stands for a pixel type the analysis is not called with; the test further down turns it
  // into the failure path.
  const uint32_t format = src->pixelType == 11 ? KVQC_FORMAT_UYVY : src->pixelType == 14 ? KVQC_FORMAT_V210 : 0;
  static const uint32_t kMatrix[3] = {601, 709, 2020};
  // The flag records the attempt and not its success, so a failed open is not repeated for each
  // frame. A null handle sends the frame to kvqcAnalyzeFrame instead.
  if (!m_qualityThreadsTried) {
    m_qualityThreadsTried = true;
    m_qualityThreads = kvqcThreadedOpen();
  }
  // VectorMatrixClass indexes a table of three, so its result has to stay within 0 to 2; class 1
  // selects 709.
  const uint32_t matrix = kMatrix[VectorMatrixClass()];
  // The order matters: the format and the buffer size are tested first, and the short circuit
  // keeps both analysers from being called with fewer than pitch times height bytes. A UYVY frame
  // with a pitch of 3840 and 1080 lines needs 4147200.
  if (!format || src->bytes < size_t(src->pitch) * h ||
      (m_qualityThreads ? kvqcThreadedVideoFrame(m_qualityThreads, r, src->data, src->width, h, src->pitch, format, matrix)
                        : kvqcAnalyzeFrame(r, src->data, src->width, h, src->pitch, format, matrix)) != 0) {
    // Pictures the analysis does not read give no results to judge.
    memset(r, 0, offsetof(KVQCRECORD, quality));
    // Set after the clearing, because a zeroed minimum would otherwise count as too low: an rMin
    // of 0 is under 0.0197. With the flag set, ReportQualityEvents skips the six RGB tests.
    r->rgbInvalid = 1;
    return -1;
  }
  return 0;
}

// Compares one analysis record with the limits and writes an event for each check that is
// exceeded. It takes no lock on the record, so the caller must keep it from being refilled
// meanwhile. The result is 0 even when nothing fired; -1 means there was no record.
int32_t CWaveVector::ReportQualityEvents(const KVQCRECORD* r, const DFRAME* frame)
{
  if (!r) return -1;
  char tc[16] = "";
  // Without a frame the timecode stays an empty string and the events are still written.
  if (frame) EventTimecode(frame->tc2, tc);
  // The gamut and saturation shares are compared in percent: the limits
  // (1 and 5) and the texts ("More then 1% ...") are percentages.
  static const Check kChecks[] = {
      {20, 16, "LumaGamutOver", "Video luma gamut too high", "More then 1% of the luma is above gamut range per EBU r103"},
      {20, 17, "LumaGamutUnder", "Video luma gamut too low", "More then 1% of the luma is below gamut range per EBU r103"},
      {29, 16, "SaturationOver", "Video saturation too high", "Video saturation too high"},
      {19, 19, "BroadcastIllegal", "Video many broadcast illegal", "Video has too many broadcast illegal pixels"},
      {28, 15, "VerticalLineRepetition", "Video too many repeated lines", "Video too many repeated lines"},
      {28, 15, "RedMinGamut", "Some red values are too low", "Some red values are too low"},
      {28, 15, "RedMaxGamut", "Some red values are too high", "Some red values are too high"},
      {28, 15, "GreenMinGamut", "Some green values are too low", "Some green values are too low"},
      {28, 15, "GreenMaxGamut", "Some green values are too high", "Some green values are too high"},
      {28, 15, "BlueMinGamut", "Some blue values are too low", "Some blue values are too low"},
      {28, 15, "BlueMaxGamut", "Some blue values are too high", "Some blue values are too high"},
      {21, 16, "ChromaUGamutOver", "Video chroma U gamut too high",
       "More then 1% of the chroma U is above gamut range per EBU r103"},
      {21, 17, "ChromaUGamutUnder", "Video chroma U gamut too low",
       "More then 1% of the chroma U is below gamut range per EBU r103"},
      {22, 16, "ChromaVGamutOver", "Video chroma V gamut too high",
       "More then 1% of the chroma V is above gamut range per EBU r103"},
      {22, 17, "ChromaVGamutUnder", "Video chroma V gamut too low",
       "More then 1% of the chroma V is below gamut range per EBU r103"},
      {29, 17, "SaturationUnder", "Video saturation too low", "Video saturation too low"},
      {16, 16, "LoudnessError", "Loudness greater then -24.1", "Loudness greater then -24.1"},
  };
  // Which checks wrote an event for this frame (bit i: check i of the table).
  uint32_t fired = 0;
  // The argument is both the row of kChecks and the bit in the mask, so the table cannot be
  // reordered without renumbering the calls. fire(3) writes BroadcastIllegal and sets 0x8.
  auto fire = [&](int i) {
    event(kChecks[i], tc);
    fired |= 1u << i;
  };
  // The record holds shares from 0 to 1: 0.012 becomes 1.2 and exceeds a limit of 1.
  if (over(WV_LIMIT_GAMUT_OVER, 100 * r->yOver)) fire(0);
  if (over(WV_LIMIT_GAMUT_UNDER, 100 * r->yUnder)) fire(1);
  if (over(WV_LIMIT_SATURATION, 100 * r->satHigh)) fire(2);
  // This field is a percentage already and the next one is a count of lines, so neither is
  // multiplied by 100.
  if (over(WV_LIMIT_ILLEGAL, r->illegalPercent)) fire(3);
  if (over(WV_LIMIT_LINES, r->repeatedLines)) fire(4);
  // Fixed bounds on a 0 to 1 scale, with no switch. DrawSignalStatistics repeats the same six
  // numbers to colour its RGB rows, so both places must change together.
  if (r->rgbInvalid == 0) {
    if (r->rMin < 0.0197) fire(5);
    if (r->rMax > 0.932) fire(6);
    if (r->gMin < 0.0138) fire(7);
    if (r->gMax > 0.923) fire(8);
    if (r->bMin < 0.0411) fire(9);
    if (r->bMax > 0.933) fire(10);
  }
  // The chroma checks share one switch and limit per direction; the
  // temporal-outlier check is not offered: the analysis does not count them.
  if (over(WV_LIMIT_CHROMA_OVER, 100 * r->uOver)) fire(11);
  if (over(WV_LIMIT_CHROMA_UNDER, 100 * r->uUnder)) fire(12);
  if (over(WV_LIMIT_CHROMA_OVER, 100 * r->vOver)) fire(13);
  if (over(WV_LIMIT_CHROMA_UNDER, 100 * r->vUnder)) fire(14);
  if (over(WV_LIMIT_SATURATION_LOW, 100 * r->satLow)) fire(15);
  // Loudness has no switch; a half without a meter reads -59 LKFS.
  const uint32_t word = m_loudnessWord.load();
  // The word packs two 16-bit readings in steps of 1/1110 above -59, and the louder one counts. A
  // half of 38739 is 34.9 - 59 = -24.1.
  const double loudness = std::max((word & 0xFFFFu) / 1110.0 - 59, (word >> 16) / 1110.0 - 59);
  if (loudness > g_wvLimits[WV_LIMIT_LOUDNESS].limit.load()) fire(16);
  // Replaces the whole mask, so a frame without events stores 0 instead of keeping the bits of the
  // one before.
  m_lastQualityEvents = fired;
  return 0;
}

// Writes the text rows from top to bottom into the picture itself and keeps a copy of them in
// m_statLines. The return value is 0 whether or not anything was drawn.
int32_t CWaveVector::DrawSignalStatistics(int32_t slot, ScopePicture* pic, const KVQCRECORD* r)
{
  if (!pic || pic->kind != 1 || !pic->buf || !r || slot < 0 || slot >= WV_SLOTS) return 0;
  // A drawing surface over the picture's own pixels for this pass.
  KVDrawSurface* d = nullptr;
  if (GetDrawType(1, pic->width, pic->height, pic->pitch, pic->buf, &d) != 0 || !d) return 0;
  // Gives the surface back on every way out, including the return for pictures too low for text.
  struct Release {
    KVDrawSurface* d;
    ~Release() { ReleaseDraw(d); }
  } release{d};
  const int32_t W = int32_t(pic->width), H = int32_t(pic->height);
  // Row height grows with the picture up to 20 and is at least 7: a height of 420 gives 10.
  int32_t l = H < 840 ? H / 42 : 20;
  l = std::max(l, 7);
  int32_t g = 5;
  // With the minimum of 7 this is reached below a height of 300. At 200, l becomes 200 / 26 = 7
  // and the gap (200 - 168) / 24 = 1. Under 78 a row would have fewer than 3 pixels and nothing is
  // drawn.
  if (H < 25 * (l + 5)) {
    l = H / 26;
    g = (H - 24 * l) / 24;
    if (l < 3) return 0;
  }
  XJQRECT rc{10, 5, W, 5 + l};
  auto pen = [&](float rr, float gg, float bb) { kvdrawSetColor(d, rr, gg, bb, 1.0f, 1); };
  std::vector<std::string> lines;
  // Each call draws one row in the current pen colour and moves the rectangle down, so the order
  // of the calls is the order on screen. Text beyond 127 characters is cut.
  auto line = [&](const char* fmt, auto... a) {
    char text[128];
    snprintf(text, sizeof(text), fmt, a...);
    kvdrawDrawText(d, text, int32_t(strlen(text)), &rc, 0x100400);
    lines.emplace_back(text);
    rc.top += l + g;
    rc.bottom += l + g;
  };
  pen(0.8f, 0.8f, 0.8f);
  const ScopeSlot& s = m_slots[slot];
  if (s.quality.load() != 0) {
    uint32_t bits = 0;
    VideoTraits(nullptr, &bits);
    // Turns shares into code values of the source's depth: a maximum of 0.5 shows as 512 for a
    // 10-bit source and 128 for an 8-bit one.
    const double k = (bits == 8 || bits == 16) ? 256 : (bits == 12 || bits == 36 || bits == 48 || bits == 64) ? 4096 : 1024;
    XJQVIDEO v;
    {
      // Copied as a whole so the fields belong together and the lock is not held while drawing.
      std::lock_guard<std::mutex> info(m_infoLock);
      v = m_video;
    }
    // Rounds up, so a share of 0.001, which is 0.1 percent, shows as 1% and not as 0%. The
    // saturation and RGB rows below truncate instead.
    auto c = [](double x) { return long(ceil(x)); };
    line("Signal: %dx%d %c %2.2f  ", v.bmi.width, v.bmi.height < 0 ? -v.bmi.height : v.bmi.height,
         (v.pictureFlags & 0x100) ? 'i' : 'p', v.scale ? double(v.rate) / v.scale : 0.0);
    // f points at the first of seven doubles that must lie side by side in KVQCRECORD in the order
    // noted below; f[6] is the minimum. A field inserted among them would shift the figures
    // without a build error.
    struct Comp {
      char name;
      const double* f; // over, max, high, avg, low, under, min
      const char *a, *b;
    } comps[3] = {{'Y', &r->yOver, "Y Min %3ld Low  %4ld%% Avg %4ld  ", "  Max %4ld High %3ld%%  "},
                  {'U', &r->uOver, "U Min %4ld Low  %3ld%% Avg %4ld  ", "  Max %4ld High %3ld%%    "},
                  {'V', &r->vOver, "V Min %4ld Low  %3ld%% Avg %4ld  ", "  Max %4ld High %3ld%%   "}};
    for (const Comp& m : comps) {
      const double* f = m.f;
      line(m.a, c(k * f[6]), c(100 * f[4]), c(k * f[3]));
      line(m.b, c(k * f[1]), c(100 * f[2]));
      char under[32], overText[32];
      // The format is made in two passes: four percent signs become two in this buffer, and line()
      // turns those into one. For Y the result is "Y-Gamut Under %4ld%%".
      snprintf(under, sizeof(under), "%c-Gamut Under %%4ld%%%%", m.name);
      snprintf(overText, sizeof(overText), "%c-Gamut Over  %%4ld%%%%", m.name);
      // Yellow marks shares above 1.1 percent, independent of the limits in g_wvLimits. The colour
      // stays on the surface, so it is set back after the row.
      if (f[5] > 0.011) pen(0.8f, 0.8f, 0);
      line(under, c(100 * f[5]));
      pen(0.8f, 0.8f, 0.8f);
      if (f[0] > 0.011) pen(0.8f, 0.8f, 0);
      line(overText, c(100 * f[0]));
      pen(0.8f, 0.8f, 0.8f);
    }
    // Minimum, maximum and average are not treated alike: satMin and satMax print as they are,
    // while satAvg and the two shares are multiplied by 100.
    line("S Min %4ld Low  %3ld%% Avg %4ld", long(r->satMin), long(100 * r->satLow), long(100 * r->satAvg));
    line("  Max %4ld High %3ld%%", long(r->satMax), long(100 * r->satHigh));
    const struct {
      const char* fmt;
      double mn, mx, avg, lo, hi;
    } rgb[3] = {{"Red Gamut   Min %4ld%%, Max %4ld%%, Avg %4ld%%", r->rMin, r->rMax, r->rAvg, 0.0197, 0.932},
                {"Green Gamut Min %4ld%%, Max %4ld%%, Avg %4ld%%", r->gMin, r->gMax, r->gAvg, 0.0138, 0.923},
                {"Blue Gamut  Min %4ld%%, Max %4ld%%, Avg %4ld%%", r->bMin, r->bMax, r->bAvg, 0.0411, 0.933}};
    for (const auto& x : rgb) {
      // Taking blue out of the light grey gives yellow, so one component is enough to mark a row
      // outside its bounds.
      pen(0.8f, 0.8f, (x.mn < x.lo || x.mx > x.hi) ? 0 : 0.8f);
      line(x.fmt, long(100 * x.mn), long(100 * x.mx), long(100 * x.avg));
    }
    pen(0.8f, 0.8f, 0.8f);
    ColourCodes cc;
    memcpy(&cc, v.reserved, sizeof(cc));
    if (cc.range == 0) line("Color Range        SMPTE");
    else if (cc.range == 1) line("Color Range        Full");
    else line("Color Range        Unknown (%d)", int(cc.range));
    const struct {
      const char* label;
      const char* name;
      uint32_t code;
    } described[3] = {{"Color Primaries    ", nameOf(kPrimaries, cc.primaries), cc.primaries},
                      {"Transfer Function  ", nameOf(kTransfers, cc.transfer), cc.transfer},
                      {"Color Matrix       ", nameOf(kMatrices, cc.matrix), cc.matrix}};
    for (const auto& x : described) {
      if (x.name) line("%s%s", x.label, x.name);
      else line("%sUnknown (%d)", x.label, int(x.code));
    }
    line("MaxCLL             %3ld", c(r->maxCll));
    line("MaxFALL            %3ld", c(r->maxFall));
    line("Line repetition   %ld of %ld", long(r->repeatedLines), long(r->lineCount));
    // Already in percent, so 1.1 here is the same threshold as 0.011 for the gamut shares above.
    if (r->illegalPercent > 1.1) pen(0.8f, 0.8f, 0);
    line("Broadcast Illegal %3ld%%", long(r->illegalPercent));
    pen(0.8f, 0.8f, 0.8f);
    // The owning board's frame period (its format's, or as it measures it):
    // the average and the last.
    double average = 0, last = 0;
    // Both periods are copied under the owner's lock to form a pair. Without an owner they stay 0
    // and the row shows zeros.
    if (m_owner) {
      std::lock_guard<std::recursive_mutex> rate(m_owner->m_rateLock);
      average = m_owner->m_framePeriodMsA;
      last = m_owner->m_framePeriodMsB;
    }
    // A period of 0 must not reach the division; 40 ms gives 25 frames a second.
    line("Frame Rate Avg %.04f  Last Ms %.4f", average > 0 ? 1000 / average : 0.0, last);
    uint16_t peaks[4];
    {
      std::lock_guard<std::mutex> a(m_audioLock);
      memcpy(peaks, m_levels, sizeof(peaks));
    }
    line("Audio Peak  A12 %3.3f%% %3.3f%%", peaks[0] * 100.0 / 65535, peaks[1] * 100.0 / 65535);
    line("            A34 %3.3f%% %3.3f%%", peaks[2] * 100.0 / 65535, peaks[3] * 100.0 / 65535);
  }
  if (m_showFps) {
    // Stops as soon as another row would no longer fit above the bottom edge. Slots that are not
    // enabled are passed over but keep their number.
    for (int i = 0; i < WV_SLOTS && rc.bottom + l < H; ++i) {
      const ScopeSlot& t = m_slots[i];
      if (!t.enabled) continue;
      uint32_t sum = 0;
      for (uint32_t ms : t.cycleMs) sum += ms;
      // The factor 0.02 divides by 50, so this is an average only as long as cycleMs holds 50
      // entries: a sum of 2000 prints 40.00.
      line("Plane %1d Avg ms %3.2f", i, sum * 0.02);
    }
  }
  // Reached only when the pass runs to its end; the early returns above leave the previous list in
  // place.
  m_statLines = std::move(lines);
  // Text boxes keep their right edge, so the widest line ends at W.
  if (m_textArea.right > W || m_textArea.bottom > H) m_textArea = XJQRECT{0, 0, W, H};
  else m_textArea = XJQRECT{0, rc.top, rc.right, std::min(H, rc.bottom + 2 * l)};
  return 0;
}

// Draws six half-transparent bars against the slot's range graticule, whose area, pitch and bar
// width must have been filled before. Without a graticule record, a suitable picture or a quality
// record it draws nothing and returns 0.
int32_t CWaveVector::DrawComponentRangeBars(int32_t slot, ScopePicture* pic, const KVQCRECORD* r)
{
  auto held = LockRecord(slot, &ScopeSlotState::range);
  const RangeGraticule* g = held.record;
  if (!g || !pic || pic->kind != 1 || !pic->buf || !r) return 0;
  KVDrawSurface* d = nullptr;
  if (GetDrawType(1, pic->width, pic->height, pic->pitch, pic->buf, &d) != 0 || !d) return 0;
  const KVDRAW_COLOR pen{0.9f, 0.9f, 0.9f, 0.5f};
  kvdrawSetColor(d, pen.r, pen.g, pen.b, pen.a, 1);
  // Y, U, V, R, G, B: each bar from the component's minimum to its maximum.
  const double range[6][2] = {{r->yMin, r->yMax}, {r->uMin, r->uMax}, {r->vMin, r->vMax},
                              {r->rMin, r->rMax}, {r->gMin, r->gMax}, {r->bMin, r->bMax}};
  const double x0 = g->area.left, y0 = g->area.top, h = g->scaleHeight;
  for (int i = 0; i < 6; ++i) {
    // Shifts the three RGB bars sideways as a group, apart from Y, U and V.
    const double e = i >= 3 ? g->extraOffset : 0;
    // The value 1 lies at the top of the scale and 0 at its foot. With a height of 400 starting at
    // 50, a range of 0.25 to 0.75 gives a bar from 150 to 350.
    const int32_t top = int32_t(floor((1 - range[i][1]) * h + y0));
    int32_t bottom = int32_t(floor((1 - range[i][0]) * h + y0));
    // A component with one constant value would give an empty rectangle, so it is kept one pixel
    // high.
    if (bottom == top) ++bottom;
    const XJQRECT rc{int32_t(x0 + i * g->pitch + e + 2), top, int32_t(x0 + g->barWidth + i * g->pitch + e - 2), bottom};
    kvdrawFillRect(d, &rc, &pen);
  }
  // Nothing between GetDrawType and this call returns; an early return added there would have to
  // release the surface as well.
  ReleaseDraw(d);
  return 0;
}
