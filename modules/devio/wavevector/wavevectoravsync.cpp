// Audio/video sync overlay (scope type 31): a sync frame (flash, colour
// change, test-pattern event) at a point of the picture arms the overlay;
// the next frame completes it, and each pair's window of the last three
// audio frames is searched for the matching audio mark (a sine burst or
// the start of silence). The offsets, the frames around the detection and
// the video latency read from a test-video code are drawn.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "kvlist.h"
#include "kvlog.h"
#include "kvos.h"
#include "pixconv_scope.h"
#include "tcconv.h"
#include "wavevector.h"
#include "wavevectorsync.h"

namespace {

// Compares frames by the low 32 bits of an 8-byte stamp, copied out with memcpy because the
// reserved field need not be aligned for a 64-bit read. Pictures and sound both go through this,
// so their stamps can be subtracted from one another.
uint32_t stampOf(const DFRAME* f)
{
  uint64_t v;
  memcpy(&v, f->reserved8444, 8);
  return uint32_t(v);
}

// The two constants are the same four characters in opposite byte order, so either spelling of the
// code is taken as v210.
bool isV210(uint32_t code) { return code == 0x30313276u || code == 0x76323130u; }
// Pixel type of the drawing surface a frame of this code is read through.
uint32_t pixelTypeOf(uint32_t code, uint32_t bits)
{
  if (isV210(code)) return 14;
  // RGB at a depth other than 32 bits gives 0, which the callers treat as a format they cannot
  // read.
  if (code == 0 || code == 3) return bits == 32 ? 1 : 0; // RGB frames
  return 11; // 8-bit 4:2:2 in UYVY order
}

struct Pattern {
  uint32_t code;
  const char* text;
};
// Each code equals the pattern bits that DrawAvSyncOverlay cuts from the slot's settings, so an
// entry must lie within the mask 0x3F000000. An entry here only gives the name shown; whether the
// pattern is detected depends on the switch in DetectSyncPattern.
const Pattern kPatterns[] = {
    {0x01000000, "Video Pattern: Corvane iPhone"}, {0x02000000, "Video Pattern: White"},
    {0x03000000, "Video Pattern: Black"},          {0x05000000, "Video Pattern: Change"},
    {0x10000000, "Video Pattern: Ebu 3305 Seq 1"}, {0x11000000, "Video Pattern: Ebu 3305 Seq 2"},
    {0x12000000, "Video Pattern: Hitomi Matchbox"}, {0x13000000, "Video Pattern: Hitomi iPhone"},
    {0x14000000, "Video Pattern: Tektronix"},      {0x15000000, "Video Pattern: Lynx Technik"},
    {0x16000000, "Video Pattern: VB440"},          {0x17000000, "Video Pattern: Sarnoff"},
    {0x18000000, "Video Pattern: VALID"},          {0x19000000, "Video Pattern: Sync-It"},
    {0x20000000, "Video Pattern: Pelmary"},        {0x21000000, "Video Pattern: VAL Check"},
    {0x22000000, "Video Pattern: Twitch"},         {0x23000000, "Video Pattern: Bbc Seq 1"},
    {0x24000000, "Video Pattern: Bbc Seq 2"},
};

const char* patternText(uint32_t code)
{
  for (const auto& p : kPatterns)
    if (p.code == code) return p.text;
  // An empty text, not null, because the result is stored in a std::string; the drawing loop then
  // skips the line.
  return "";
}

// Copies a BGRA picture into the surface at (x, y), clipped.
void blit(KVDrawSurface* d, int32_t x, int32_t y, const uint8_t* px, int32_t w, int32_t h)
{
  uint8_t* dst = static_cast<uint8_t*>(kvdrawPixels(d));
  // The copy works on 4-byte pixels, so a surface of another type, or one without direct pixel
  // access, is left as it is.
  if (!dst || !px || kvdrawPixelType(d) != 1) return;
  const int32_t W = int32_t(kvdrawWidth(d)), H = int32_t(kvdrawHeight(d));
  const size_t pitch = kvdrawBytesPerLine(d);
  for (int32_t r = 0; r < h; ++r) {
    const int32_t yy = y + r;
    if (yy < 0 || yy >= H) continue;
    // Clipping on the left also moves the source start. With x = -10 and w = 100, x0 is 0 and
    // copying begins at source pixel 10 for 90 pixels. Source rows are packed at w * 4 bytes.
    const int32_t x0 = std::max(x, 0), x1 = std::min(x + w, W);
    if (x1 <= x0) continue;
    memcpy(dst + size_t(yy) * pitch + size_t(x0) * 4, px + (size_t(r) * size_t(w) + size_t(x0 - x)) * 4,
           size_t(x1 - x0) * 4);
  }
}

void text(KVDrawSurface* d, const char* t, int32_t len, int32_t l, int32_t tp, int32_t r, int32_t b, uint32_t fmt)
{
  const XJQRECT rc{l, tp, r, b};
  kvdrawDrawText(d, t, len, &rc, fmt);
}

} // namespace

// Creates the shared state on first use, once even with several callers. A failed allocation
// leaves the pointer null and is not tried again, since the call_once has completed by then, so
// each caller has to test the result.
AvSyncState* CWaveVector::SyncState()
{
  std::call_once(m_syncOnce, [this] { m_sync = new (std::nothrow) AvSyncState(); });
  return m_sync;
}

// Tests one new frame and returns whether it arms or completes a sync event. It reads st->armed
// but leaves changing it to the caller. Several patterns compare with st->prev, which this call
// overwrites, so calling it twice for the same frame would hide a change.
bool CWaveVector::DetectSyncPattern(const DFRAME* frame, uint32_t code, uint32_t X, uint32_t Y, bool percent)
{
  AvSyncState* st = SyncState();
  if (!frame || !frame->data || !st) return false;
  int32_t W, H;
  uint32_t pitch, compression, bits;
  {
    std::lock_guard<std::mutex> g(m_infoLock);
    W = m_video.bmi.width;
    // A bitmap header may carry a negative height to mark row order; only the number of rows
    // matters here.
    H = m_video.bmi.height < 0 ? -m_video.bmi.height : m_video.bmi.height;
    compression = m_video.bmi.compression;
    bits = m_video.bmi.bitCount;
    pitch = m_video.bytesPerLine;
  }
  const uint32_t type = pixelTypeOf(compression, bits);
  if (W <= 3 || H <= 3 || !type) return false;
  // Without a stated line size the packed one is used: at 1920 pixels that is 7680 bytes for BGRA
  // and 3840 for UYVY, while v210 has its own padded pitch.
  if (pitch == 0) pitch = isV210(compression) ? cycbcr_v210_pitch(W) : type == 1 ? uint32_t(W) * 4 : uint32_t(W) * 2;
  // A truncated frame is refused here, before the surface is laid over its memory and pixels
  // beyond its end could be read.
  if (size_t(frame->length) < size_t(pitch) * size_t(H)) return false;
  KVDrawSurface* d = nullptr;
  if (GetDrawType(type, uint32_t(W), uint32_t(H), pitch, frame->data, &d) != 0 || !d) return false;
  kvdrawSetMatrix(d, WvCanvasMatrix(WvColourOf(0, uint32_t(H)).standard, false));
  // Components blue, green, red of a pixel, 0..1.
  auto read = [&](int32_t x, int32_t y, double* c) {
    float r = 0, g = 0, b = 0, a = 0;
    // Coordinates are clamped to the picture, so a sample of three rows near the lower edge
    // repeats the last row instead of reading outside.
    kvdrawGetPixelRGB(d, std::min(std::max(x, 0), W - 1), std::min(std::max(y, 0), H - 1), &r, &g, &b, &a);
    c[0] = b;
    c[1] = g;
    c[2] = r;
  };
  // Three pixels below one another give nine components; a pattern that tests all nine is not
  // triggered by a single stray pixel or line.
  auto at = [&](int32_t px, int32_t py, double* c9) {
    read(px, py, c9);
    read(px, py + 1, c9 + 3);
    read(px, py + 2, c9 + 6);
  };
  auto all = [](const double* c, int n, bool (*f)(double)) {
    for (int i = 0; i < n; ++i)
      if (!f(c[i])) return false;
    return true;
  };
  auto pct = [](int32_t size, double p) { return int32_t(size * p * 0.01); };
  const bool armed = st->armed != 0;
  double c[9] = {};
  bool hit = false;
  switch (code) {
  case 0x02000000: case 0x03000000: case 0x05000000: {
    int32_t x, y;
    if (percent) {
      x = std::min(int32_t(X * uint32_t(W) * 0.01), W - 1);
      // At 100 percent the start moves up three rows so that the whole sample lies in the picture:
      // with 1080 rows it reads 1077 to 1079.
      y = Y == 100 ? int32_t(Y * uint32_t(H) * 0.01) - 3 : int32_t(Y * uint32_t(H) * 0.01);
    } else {
      x = int32_t(std::min<uint32_t>(X, uint32_t(W - 1)));
      y = int32_t(std::min<uint32_t>(Y, uint32_t(H - 3)));
    }
    if (code == 0x05000000) {
      read(x, y, c);
      // The threshold is the double epsilon, so practically any difference in one component
      // counts. This pattern does not look at armed: completing the event takes a second change,
      // not merely the next frame.
      for (int i = 0; i < 3; ++i) hit = hit || fabs(c[i] - st->prev[i]) >= 2.220446049250313e-16;
      memcpy(st->prev, c, sizeof(st->prev));
    } else {
      at(x, y, c);
      // Once armed, the next new frame counts as a hit whatever it shows, which is what completes
      // the pair. The brightness test therefore decides only the arming frame. Most of the cases
      // below use the same form.
      hit = armed || (code == 0x02000000 ? all(c, 9, [](double v) { return v >= 0.95; })
                                         : all(c, 9, [](double v) { return v <= 0.05; }));
    }
    break;
  }
  case 0x10000000: case 0x11000000: {
    at(W / 2, pct(H, 85), c);
    // Arms only on the step from dark to bright, judged by the top pixel of the previous sample,
    // so a picture that stays bright does not arm again.
    const bool wasLow = st->prev[0] < 0.7 || st->prev[1] < 0.7 || st->prev[2] < 0.7;
    hit = armed || (wasLow && all(c, 9, [](double v) { return v >= 0.7; }));
    memcpy(st->prev, c, sizeof(st->prev));
    break;
  }
  case 0x12000000: case 0x18000000: {
    read(W / 2, H / 2, c);
    // Looks for a fall in the green component between two successive frames. The first pattern
    // needs a steep one: 0.6 to 0.2 arms, but 0.6, 0.4, 0.2 does not, because 0.4 is not above 0.5
    // when 0.2 arrives. The second only needs to cross 0.3.
    hit = armed || (code == 0x12000000 ? c[1] < 0.25 && st->prev[1] > 0.5 : c[1] <= 0.3 && st->prev[1] > 0.3);
    memcpy(st->prev, c, sizeof(st->prev));
    break;
  }
  case 0x15000000: case 0x21000000:
    at(W / 2 + 4, H / 2, c);
    hit = armed || all(c, 3, [](double v) { return v <= 0.05; });
    break;
  case 0x16000000: case 0x19000000: case 0x17000000: case 0x22000000: {
    const int32_t x = code == 0x17000000 || code == 0x22000000 ? pct(W, 50) : pct(W, 40);
    const int32_t y = code == 0x17000000 ? pct(H, 85) : pct(H, 50);
    read(x, y, c);
    hit = armed || all(c, 3, [](double v) { return v >= 0.95; });
    break;
  }
  case 0x20000000:
    read(pct(W, 50), pct(H, 85), c);
    // Here the sign is a colour relation, green at least as strong as red, and not a level.
    hit = armed || c[1] >= c[2];
    break;
  case 0x23000000: case 0x24000000: {
    const bool seq1 = code == 0x23000000;
    read(seq1 ? pct(W, 50) : pct(W, 20), seq1 ? pct(H, 70) : pct(H, 50), c);
    // Both sequences must leave black. The first accepts any picture whose components all reach
    // 0.05, the second needs near white at 0.95.
    const bool wasBlack = all(st->prev, 3, [](double v) { return v <= 0.05; });
    hit = armed || (wasBlack && (seq1 ? all(c, 3, [](double v) { return v >= 0.05; })
                                      : all(c, 3, [](double v) { return v >= 0.95; })));
    memcpy(st->prev, c, sizeof(st->prev));
    break;
  }
  // Codes such as 0x01000000 or 0x14000000 have a name in the table but end here with hit false,
  // so they neither arm nor complete.
  default: break; // patterns without a detection
  }
  // Pairs with GetDrawType above. Nothing between the two may return early, or the surface would
  // not be given back.
  ReleaseDraw(d);
  return hit;
}

// Searches st->window[pair] and writes the offsets of the pair's two channels, in samples from the
// window's zero point; a negative value means the sound came before it. Returns 0 if at least one
// channel has a mark and -1 otherwise. The offsets are cleared first, so a failed search leaves no
// older result behind.
int32_t CWaveVector::FindAudioSyncMark(int32_t pair, uint32_t mode, uint32_t unitBits, float distance)
{
  AvSyncState* st = SyncState();
  if (!st || pair < 0 || pair >= WV_SYNC_PAIRS) return -1;
  const int32_t ch = 2 * pair;
  st->offsets[ch] = st->offsets[ch + 1] = WV_SYNC_NONE;
  if (mode != 0 && mode != 0x80000000u) return -1;
  uint32_t bits, rate;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    bits = m_audio.wfx.bitsPerSample;
    rate = m_audio.wfx.samplesPerSec;
  }
  const std::vector<uint8_t>& w = st->window[pair];
  // Samples of 20 and 24 bits lie in 32-bit containers, so one stereo sample takes 8 bytes,
  // against 4 at 16 bits.
  const bool wide = bits == 20 || bits == 24 || bits == 32;
  if (bits != 16 && !wide) return -1;
  const uint32_t n = uint32_t(w.size() / (wide ? 8 : 4));
  if (n == 0) return -1;
  // The sound's travel time from the source to the pick-up, in samples.
  uint32_t d = 0;
  // With this factor a distance of 10 at 48000 Hz gives 1399 samples, with the one below 426;
  // other unit bits leave 0. The first d samples are left out of the search, and d is added back
  // to each position, so offsets still count within the full window.
  if ((unitBits & 0x60) == 0x40) d = uint32_t(std::max(0.0f, distance * 0.0029154520f * float(rate)));
  else if ((unitBits & 0x60) == 0x20) d = uint32_t(std::max(0.0f, distance * 0.00088862824f * float(rate)));
  // n - d is unsigned and sizes the buffers below, so a delay as long as the window must end here
  // before it can wrap.
  if (d >= n) return -1;
  // Samples as 16-bit (the upper half of a 32-bit container).
  auto sample = [&](uint32_t i, int c) -> int16_t {
    if (wide) {
      int32_t v;
      memcpy(&v, w.data() + (size_t(i) * 2 + c) * 4, 4);
      return int16_t(v >> 16);
    }
    int16_t v;
    memcpy(&v, w.data() + (size_t(i) * 2 + c) * 2, 2);
    return v;
  };
  const int64_t origin = st->origin[pair];
  // The zero point in samples. A non-negative origin is a byte position, converted and capped at
  // the window's end. Otherwise the window holds three audio frames and zero is the start of the
  // middle one: with 3 frames of 1920 samples n is 5760 and third is 1920, so a mark at sample
  // 2400 gives the offset 480, or 10 ms at 48 kHz.
  const int32_t third = origin >= 0 ? int32_t(std::min<int64_t>(origin / (wide ? 8 : 4), n)) : int32_t(n / 3);
  int32_t found = -1;
  if (mode == 0) {
    // The finder takes one channel at a time, so the interleaved samples are split into two
    // buffers kept in the state, which avoids a new allocation on each search.
    st->left.resize(n - d);
    st->right.resize(n - d);
    for (uint32_t i = d; i < n; ++i) {
      st->left[i - d] = sample(i, 0);
      st->right[i - d] = sample(i, 1);
    }
    for (int c = 0; c < 2; ++c) {
      KVAudioFind*& f = st->finders[ch + c];
      // Each channel keeps its own finder between calls. If opening fails, the pointer stays null:
      // this channel is skipped now and tried again at the next search.
      if (!f) f = kvAudioFindOpen(float(rate), 500.0f, 100, 0.8f, 50);
      if (!f) continue;
      if (kvAudioFindSineBursts(f, (c == 0 ? st->left : st->right).data(), n - d) == 0) {
        const int64_t h = kvAudioFindGetHit(f);
        if (h >= 0) {
          st->offsets[ch + c] = int32_t(h + d) - third;
          found = 0;
        }
      }
    }
  } else {
    for (int c = 0; c < 2; ++c) {
      uint32_t run = 0;
      for (uint32_t i = d; i < n; ++i) {
        // Silence is 40 successive samples below 10 in 16-bit units; one louder sample restarts
        // the count. The offset is taken at the start of the run: if samples 100 to 139 are quiet,
        // the count reaches 40 at i = 139 and 139 + 1 - 40 is 100.
        if (std::abs(int32_t(sample(i, c))) < 10) {
          if (++run == 40) {
            st->offsets[ch + c] = int32_t(i + 1 - 40) - third;
            found = 0;
            break;
          }
        } else {
          run = 0;
        }
      }
    }
  }
  return found;
}

// Copies the queue's audio frames into the held list, because a search may need sound that has
// already left the queue. The caller must hold the list lock of m_audioQ[pair]. The held numbers
// stay strictly ascending.
void CWaveVector::KeepAudio(int32_t pair)
{
  AvSyncState* st = SyncState();
  if (!st || pair < 0 || pair >= WV_SYNC_PAIRS) return;
  std::deque<HeldAudio>& held = st->held[pair];
  d_List* q = &m_audioQ[pair];
  for (DFRAME* f = static_cast<DFRAME*>(d_ListTail(q)); f; f = static_cast<DFRAME*>(d_ListPrev(q, f))) {
    if (!f->data || !f->length) continue;
    const int32_t number = f->frameNumber;
    // A number not above the newest is either a frame seen in an earlier pass or a jump back. With
    // 7 to 10 held, another 10 is skipped, while a 3 empties the list and starts it again. Sound
    // numbered 0 throughout keeps just its first frame.
    if (!held.empty() && number <= held.back().number) {
      bool have = false;
      for (const HeldAudio& h : held) have = have || h.number == number;
      if (have) continue;
      held.clear(); // a seek or a new start: the frames before it are of another place
    }
    held.push_back(HeldAudio{number, std::vector<uint8_t>(f->data, f->data + f->length)});
    while (held.size() > kSyncHeldFrames) held.pop_front();
  }
}

// The pointer leads into the held list and holds good only until KeepAudio drops that entry, so
// use it before the next call. A pair out of range gives null, which the two methods below rely
// on.
const HeldAudio* CWaveVector::HeldFrame(int32_t pair, int32_t number)
{
  AvSyncState* st = SyncState();
  if (!st || pair < 0 || pair >= WV_SYNC_PAIRS) return nullptr;
  for (const HeldAudio& h : st->held[pair])
    if (h.number == number) return &h;
  return nullptr;
}

// Rebuilds the pair's window from the audio frames with the picture's own number and the two
// before it. If one is missing it returns false with the window untouched, and the caller falls
// back to the frame nearest in time.
bool CWaveVector::NumberedSyncWindow(int32_t pair, int32_t number, bool monitored)
{
  AvSyncState* st = SyncState();
  if (!st) return false;
  // The sound of the frame shown and the two before it.
  const HeldAudio* f[3] = {HeldFrame(pair, number - 2), HeldFrame(pair, number - 1), HeldFrame(pair, number)};
  if (!f[0] || !f[1] || !f[2]) return false;
  std::vector<uint8_t>& w = st->window[pair];
  w.clear();
  for (const HeldAudio* h : f) w.insert(w.end(), h->data.begin(), h->data.end());
  // A negative origin tells FindAudioSyncMark to place zero at one third of the window, the start
  // of the middle frame.
  st->origin[pair] = -1;
  if (monitored) st->snapshot = f[2]->data;
  return true;
}

// Searches a longer stretch of sound that begins around the flash frame. The return value says
// whether numbered sound was there to search, not whether a mark was found; that goes into *found,
// which is left unwritten on false.
bool CWaveVector::SearchFromFlash(int32_t pair, uint32_t fps, uint32_t mode, uint32_t unitBits, float distance,
                                  int32_t* found)
{
  AvSyncState* st = SyncState();
  // The flash frame's sound and the next frame's: a board that does not
  // number its sound (every frame 0) never has both.
  if (!st || st->flashFrame < 0 || !HeldFrame(pair, st->flashFrame) || !HeldFrame(pair, st->flashFrame + 1)) return false;
  // The frame before the flash, the flash and what follows it without a
  // gap, up to half a second; offsets count from the flash frame's start.
  std::vector<uint8_t> span;
  int64_t origin = 0;
  // The preceding frame lets sound that comes early show up as a negative offset. If it is not
  // held, the stretch starts at the flash and origin stays 0. With 1920 stereo samples of 32 bits,
  // origin is 15360 bytes, which the search turns back into sample 1920.
  if (const HeldAudio* before = HeldFrame(pair, st->flashFrame - 1)) {
    span = before->data;
    origin = int64_t(before->data.size());
  }
  // At 50 frames per second this reaches 25 frames past the flash; the minimum of 2 also covers an
  // unknown rate of 0.
  const int32_t last = st->flashFrame + int32_t(std::max<uint32_t>(fps / 2, 2));
  for (int32_t k = st->flashFrame; k <= last; ++k) {
    const HeldAudio* h = HeldFrame(pair, k);
    // Joining sound across a missing frame would move every later sample forward and falsify its
    // offset, so the stretch ends at the gap.
    if (!h) break;
    span.insert(span.end(), h->data.begin(), h->data.end());
  }
  // FindAudioSyncMark reads only the pair's window, so the stretch is swapped in for the call. The
  // window and its origin are put back afterwards, since the fallback path goes on adding to that
  // window.
  span.swap(st->window[pair]);
  const int64_t saved = st->origin[pair];
  st->origin[pair] = origin;
  *found = FindAudioSyncMark(pair, mode, unitBits, distance);
  st->origin[pair] = saved;
  span.swap(st->window[pair]);
  return true;
}

// Reduces a frame to a packed BGRA picture of tw by th and returns its pixel count. On 0 the
// output is unchanged, so the caller can keep its earlier thumbnail.
uint32_t CWaveVector::MakeSyncThumbnail(const DFRAME* frame, std::vector<uint8_t>* out, int32_t tw, int32_t th)
{
  if (!frame || !frame->data || !out || tw <= 0 || th <= 0) return 0;
  int32_t W, H;
  uint32_t pitch, compression, bits;
  {
    std::lock_guard<std::mutex> g(m_infoLock);
    W = m_video.bmi.width;
    H = m_video.bmi.height < 0 ? -m_video.bmi.height : m_video.bmi.height;
    compression = m_video.bmi.compression;
    bits = m_video.bmi.bitCount;
    pitch = m_video.bytesPerLine;
  }
  const uint32_t type = pixelTypeOf(compression, bits);
  if (W <= 0 || H <= 0 || !type) return 0;
  if (pitch == 0) pitch = isV210(compression) ? cycbcr_v210_pitch(W) : type == 1 ? uint32_t(W) * 4 : uint32_t(W) * 2;
  if (size_t(frame->length) < size_t(pitch) * size_t(H)) return 0;
  std::vector<uint8_t> full;
  const uint8_t* rgb = frame->data;
  size_t rgbPitch = pitch;
  // Frames in 4:2:2 are converted whole first, because their chroma is shared between pixels and
  // single ones cannot simply be copied out.
  if (type != 1) {
    full.resize(size_t(W) * size_t(H) * 4);
    const int32_t m = WvMatrixBySize(uint32_t(W), uint32_t(H));
    const int32_t r = type == 14 ? cycbcr_012v_to_rgb32(full.data(), frame->data, W, H, W * 4, int32_t(pitch), m, 0)
                                 : cycbcr_uyvy_to_rgb32(full.data(), frame->data, W, H, W * 4, int32_t(pitch), m, 0);
    if (r != 0) return 0;
    rgb = full.data();
    rgbPitch = size_t(W) * 4;
  }
  // Nearest-pixel reduction.
  out->resize(size_t(tw) * size_t(th) * 4);
  for (int32_t y = 0; y < th; ++y) {
    // From 1080 rows to 135, output row y takes source row y * 8. The 64-bit product cannot
    // overflow for large pictures.
    const uint8_t* row = rgb + size_t(int64_t(y) * H / th) * rgbPitch;
    uint8_t* o = out->data() + size_t(y) * size_t(tw) * 4;
    for (int32_t x = 0; x < tw; ++x) {
      memcpy(o + size_t(x) * 4, row + size_t(int64_t(x) * W / tw) * 4, 4);
      // The fourth byte of an RGB frame may hold anything, so the thumbnail is made opaque.
      o[size_t(x) * 4 + 3] = 255;
    }
  }
  return uint32_t(tw) * uint32_t(th);
}

// Draws a stereo block as two traces, the first channel in the upper half and the second in the
// lower. Each column shows the mean of its samples, not their peak, so a fast tone looks flatter
// than it is.
void CWaveVector::DrawAudioTrace(int32_t x, int32_t y, int32_t width, int32_t height, KVDrawSurface* d,
                                 const uint8_t* samples, uint32_t length)
{
  if (!d || !samples || width <= 0 || height <= 0) return;
  uint32_t bits;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    bits = m_audio.wfx.bitsPerSample;
  }
  const bool wide = bits == 20 || bits == 24 || bits == 32;
  // An unsupported depth gives n = 0, which draws two flat lines without touching the samples.
  const uint32_t n = bits == 16 ? length / 4 : wide ? length / 8 : 0;
  const double f = double(n) / width;
  const int32_t q = height / 4;
  for (int c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < width; ++i) {
      // Column i covers samples a to b - 1: with 1920 samples over 480 columns, f is 4 and column
      // 1 takes 4 to 7. If there are fewer samples than columns, a column without one rests on the
      // centre line.
      const uint32_t a = uint32_t(i * f), b = std::min(uint32_t((i + 1) * f), n);
      double v = 0;
      if (b > a) {
        double sum = 0;
        for (uint32_t k = a; k < b; ++k) {
          int32_t s;
          if (wide) {
            memcpy(&s, samples + (size_t(k) * 2 + c) * 4, 4);
            sum += s;
          } else {
            int16_t s16;
            memcpy(&s16, samples + (size_t(k) * 2 + c) * 2, 2);
            // Scaled to the 32-bit range so that both sample sizes share the divisor below.
            sum += double(s16) * 65536;
          }
        }
        v = std::min(std::max(sum / (b - a) / 2147483648.0, -1.0), 1.0);
      }
      // The centres lie at one and three quarters of the height. With height 200, q is 50, the
      // centres are y + 50 and y + 150, and full scale moves 48 pixels, leaving 2 free at the
      // edge.
      const int32_t yy = int32_t(y + q + (c ? height / 2 : 0) - v * (q - 2));
      if (i == 0) kvdrawMoveTo(d, x, yy);
      else kvdrawLineTo(d, x + i, yy);
    }
  }
}

// Puts a copy of the current thumbnail, sound and offsets at the front of the records. The caller
// must already hold listLock. What a record shows depends on when this is called: before the state
// is updated it describes the previous frame, afterwards the present one.
void CWaveVector::PushSyncRecord(int32_t value)
{
  AvSyncState* st = SyncState();
  if (!st) return;
  SyncRecord r;
  r.thumbH = st->thumbH;
  r.thumbW = st->thumbW;
  r.thumb = st->thumb;
  r.audio = st->snapshot;
  memcpy(r.offsets, st->offsets, sizeof(r.offsets));
  r.value = value;
  r.frameNumber = st->lastFrame;
  r.stamp = st->lastStamp;
  st->records.push_front(std::move(r));
}

// Gives the time, in microseconds, that a time read from the picture is compared with. The slot
// index is not checked here, so the caller must have done so.
uint64_t CWaveVector::SyncClockMicros(int32_t slot)
{
  ScopeSlot& s = m_slots[slot];
  const uint32_t sel = s.settings.load() & 0x18u;
  if (sel != s.clockSelection) s.clockSelection = sel;
  switch (sel) {
  case 0: return kvOSGetTimeMicro();
  case 8: {
    // The network clock: the system's wall clock, which the host keeps
    // on its network time.
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
  }
  default: return 0; // no NTP client is run: no public server is contacted
  }
}

// Runs once per drawn picture. A new frame first goes through detection, thumbnail and audio
// search, then the stored results are drawn; a repeated frame is only drawn. Returns -1 without
// drawing when the surface is too small or the state is not available.
int32_t CWaveVector::DrawAvSyncOverlay(int32_t slot, KVDrawSurface* d, const DFRAME* frame)
{
  AvSyncState* st = SyncState();
  if (!d || !st || slot < 0 || slot >= WV_SLOTS) return -1;
  ScopeSlot& sl = m_slots[slot];
  const int32_t W = int32_t(kvdrawWidth(d)), H = int32_t(kvdrawHeight(d));
  const int32_t usableH = int32_t(H * 0.99), usableW = int32_t(W * 0.99);
  if (usableH <= 50 || usableW <= 75) return -1;
  const int32_t top = (H - usableH) / 2, left = (W - usableW) / 2;
  const int32_t lineH = std::max(int32_t(std::min(usableH, usableW) * 0.022), 4);
  const int32_t thumbH = usableH / 8, thumbW = int32_t(usableW * 0.25);
  // The settings word holds several choices: bit 0 clear means the sample point is in percent, bit
  // 2 turns the video latency on, 0x18 picks the clock, 0x60 the distance unit, 0x3F000000 the
  // pattern, and the top bit searches for silence instead of a sine burst.
  const uint32_t flags = sl.settings.load();
  const bool percent = (flags & 1u) == 0;
  const uint32_t pattern = flags & 0x3F000000u;
  const uint32_t audioMode = flags & 0x80000000u;
  uint32_t vrate, vscale, arate;
  {
    std::lock_guard<std::mutex> g(m_infoLock);
    vrate = m_video.rate;
    vscale = m_video.scale;
  }
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    arate = m_audio.wfx.samplesPerSec;
  }
  // Whole frames per second, rounded down: 30000 / 1001 gives 29. It stays 0 for an unknown rate,
  // and the divisions by fps below are guarded against that.
  const uint32_t fps = vscale ? vrate / vscale : 0;
  const uint64_t now = SyncClockMicros(slot);
  // Counts drawing passes since arming, repeated frames included. The arming pass resets it to 0,
  // so it is normally 1 when the next frame completes the pair and 2 at the first pass that may
  // search late.
  ++st->sinceArmed;
  // Held to the end of the drawing, so SyncOffsets waits for it. The helpers called from here must
  // not lock it again.
  std::lock_guard<std::mutex> list(st->listLock);
  bool completing = false;
  // A frame with the stamp of the last one is a redraw. Running detection on it would let a paused
  // picture complete its own event.
  if (frame && frame->data && frame->length && !(st->haveLast && stampOf(frame) == st->lastStamp)) {
    const bool hit = DetectSyncPattern(frame, pattern, uint32_t(sl.sampleX), uint32_t(sl.sampleY), percent);
    // A record shows the frame before the present one, so the first frame, with no earlier
    // thumbnail, cannot arm.
    const bool haveThumb = !st->thumb.empty();
    // Must be worked out before armed is flipped below, as it depends on the old value.
    completing = hit && haveThumb && st->armed;
    if (hit && haveThumb) {
      st->armed = !st->armed;
      if (st->armed) st->sinceArmed = 0;
      int32_t value = -1;
      if ((flags & 4u) && completing) {
        const uint64_t code = ReadTimeStampCode(frame);
        // The difference is taken without sign, since the two clocks may disagree in either
        // direction, and turned from microseconds into milliseconds. Without a readable code value
        // stays -1.
        if (code != ~uint64_t(0)) value = int32_t(uint32_t((now > code ? now - code : code - now) / 1000));
      }
      // Called before the new thumbnail and frame number are stored. If F arms, this pass records
      // F-1, the completing pass records F, and the push after the audio search records F+1. From
      // the oldest they read F-1, F, F+1, which puts the flash and the latency in the middle one,
      // index n - 2.
      PushSyncRecord(value);
      if (st->armed) {
        st->flashFrame = frame->frameNumber;
        char tc[16] = "";
        EventTimecode(frame->tc2, tc);
        kvEventLog_Event(2, 0, "AVSync", "Sync frame detected", "", tc);
      }
    }
    std::vector<uint8_t> t;
    if (MakeSyncThumbnail(frame, &t, thumbW, thumbH)) {
      st->thumb.swap(t);
      st->thumbW = thumbW;
      st->thumbH = thumbH;
    }
    const uint32_t vstamp = stampOf(frame);
    const uint32_t monitored = m_selectedPair.load();
    st->late = false;
    for (int32_t p = 0; p < WV_SYNC_PAIRS; ++p) {
      d_List* q = &m_audioQ[p];
      st->offsets[2 * p] = st->offsets[2 * p + 1] = WV_SYNC_NONE;
      bool chosen = false;
      // The lock must last until the window and snapshot are filled, because best points at a
      // frame that still belongs to the queue.
      d_ListLock(q);
      KeepAudio(p);
      const DFRAME* best = nullptr;
      // Oldest first; a newer one only when strictly nearer.
      for (DFRAME* f = static_cast<DFRAME*>(d_ListTail(q)); f; f = static_cast<DFRAME*>(d_ListPrev(q, f))) {
        // Widened to 64 bits so that a sound stamp below the picture's gives a true negative
        // difference and not a wrapped one.
        const int64_t dist = std::llabs(int64_t(stampOf(f)) - int64_t(vstamp));
        if (!best || dist < std::llabs(int64_t(stampOf(best)) - int64_t(vstamp))) best = f;
      }
      if (NumberedSyncWindow(p, frame->frameNumber, uint32_t(p) == monitored)) {
        chosen = true;
      } else if (best && best->data && best->length) {
        chosen = true;
        std::vector<uint8_t>& w = st->window[p];
        const size_t len = best->length;
        // Drops the oldest sound once the window would pass three frames. The 12 spare bytes allow
        // for lengths that vary by a sample: with 6408 + 6408 held and 6404 arriving, 19220 stays
        // within 19224, whereas a limit of 19212 would cut the window too early.
        if (w.size() + len > 3 * len + 12) w.erase(w.begin(), w.begin() + std::min(w.size(), len));
        w.insert(w.end(), best->data, best->data + len);
        if (uint32_t(p) == monitored) st->snapshot.assign(best->data, best->data + len);
        st->windowStamp[p] = stampOf(best);
      }
      d_ListUnLock(q);
      if (!chosen) continue;
      // The sound kept by frame number: the mark is searched from the
      // flash frame's sound on, at the completing pass and, while it is
      // not found, in the passes of the next half second.
      if (completing || (st->records.size() >= 3 && st->sinceArmed >= 2 && fps && st->sinceArmed <= fps / 2)) {
        const size_t n = st->records.size();
        bool any = false;
        // On the first completion only two records exist, so n - 3 would wrap; the check for an
        // earlier result is limited to late passes, where three are certain.
        if (!completing)
          for (size_t k = n - 3; k < n; ++k)
            any = any || st->records[k].offsets[2 * p] != WV_SYNC_NONE || st->records[k].offsets[2 * p + 1] != WV_SYNC_NONE;
        int32_t found = -1;
        if (!any && SearchFromFlash(p, fps, audioMode, flags & 0x60u, sl.distance, &found)) {
          if (completing) {
            st->lastResult = found;
          } else if (found == 0) {
            st->late = true;
            // A late mark belongs to the flash frame's record. Its offset already counts from the
            // flash, so unlike in the window search below it needs no shift.
            SyncRecord& second = st->records[n - 2];
            for (int c = 0; c < 2; ++c)
              if (st->offsets[2 * p + c] != WV_SYNC_NONE) second.offsets[2 * p + c] = st->offsets[2 * p + c];
          }
          continue;
        }
        if (!completing && any) continue;
      }
      if (completing) st->lastResult = FindAudioSyncMark(p, audioMode, flags & 0x60u, sl.distance);
      // Without numbered sound the moving window is searched again in the passes after completion,
      // up to half a second, as long as the pair has no offset in the three records shown.
      if (st->lastResult == -1 && st->records.size() >= 3 && st->sinceArmed >= 2 && fps &&
          st->sinceArmed <= fps / 2) {
        const size_t n = st->records.size();
        bool any = false;
        for (size_t k = n - 3; k < n; ++k)
          any = any || st->records[k].offsets[2 * p] != WV_SYNC_NONE || st->records[k].offsets[2 * p + 1] != WV_SYNC_NONE;
        if (!any && FindAudioSyncMark(p, audioMode, flags & 0x60u, sl.distance) == 0) {
          st->late = true;
          SyncRecord& second = st->records[n - 2];
          for (int c = 0; c < 2; ++c) {
            const int32_t o = st->offsets[2 * p + c];
            if (o != WV_SYNC_NONE)
              second.offsets[2 * p + c] = o + int32_t((st->sinceArmed - 1) * arate / fps);
          }
        }
      }
    }
    st->lastFrame = frame->tc1 ? frame->tc1 : frame->tc2;
    st->lastStamp = vstamp;
    st->haveLast = true;
    if (completing) {
      // The third record, taken after the audio search so that it carries the offsets found. The
      // trim then drops the previous event's records from the back.
      PushSyncRecord(-1);
      while (st->records.size() > 3) st->records.pop_back();
    }
  }

  // Drawing.
  if (!st->thumb.empty()) blit(d, left + thumbW, top, st->thumb.data(), st->thumbW, st->thumbH);
  kvdrawSetColor(d, 1, 1, 1, 1, 1);
  char tc[16] = "";
  tcconvFramesToText(st->lastFrame, 0x32100, tc);
  // Texts keep their glyphs whole: a box lower than the font's cell would
  // cut their lower half off.
  const int32_t cellH = int32_t(kvdrawCellHeight(d));
  // The timecode's own characters: its buffer's unused bytes would print
  // as '?'.
  {
    const int32_t y = top + thumbH + 1;
    text(d, tc, -1, left + thumbW, y, left + 2 * thumbW, y + std::max(lineH, cellH), 1);
  }
  // The latency and pattern lines, each drawn whole up to the usable right
  // edge (a box a thumbnail wide would cut "Audio Pattern: Sine" short);
  // drawn last, below.
  const int32_t tx = left + 2 * thumbW + 5, textRight = left + usableW;
  struct Line {
    int32_t y;
    std::string text;
  };
  std::vector<Line> lines;
  if ((flags & 4u) && m_code.valid) {
    char line[160]; // the timestamp's date and clock whole
    int32_t y = top;
    // The position advances even for a line left out, so each entry keeps its place when a value
    // is missing.
    auto next = [&](const char* t, bool on) {
      if (on) lines.push_back({y, t});
      y += lineH - 2 + lineH / 2;
    };
    char date[64] = "", clock[64] = "";
    if (m_code.seconds) kvOSGetEpochDateTimeString(int64_t(m_code.seconds), date, clock, uint32_t(m_code.micros / 1000), 0x200080);
    snprintf(line, sizeof(line), "Timestamp: %s %s", date, clock);
    next(line, m_code.seconds != 0);
    snprintf(line, sizeof(line), "Frame Size: %s", m_code.frameSize);
    next(line, true);
    snprintf(line, sizeof(line), "Frame Rate: %.2f", double(m_code.frameRate));
    next(line, m_code.frameRate > 0);
    snprintf(line, sizeof(line), "Color Format: %s", m_code.colourFormat);
    next(line, m_code.colourFormat[0] != 0);
    snprintf(line, sizeof(line), "Time Source: %s", m_code.timeSource);
    next(line, m_code.timeSource[0] != 0);
  }
  {
    const int32_t y = top + 7 * (lineH - 2);
    lines.push_back({y, patternText(pattern)});
    lines.push_back({y + lineH - 2 + lineH / 2, audioMode ? "Audio Pattern: Silence" : "Audio Pattern: Sine"});
  }
  if (!st->snapshot.empty()) {
    kvdrawSetColor(d, 0, 0.9f, 0, 1, 1);
    DrawAudioTrace(left, top, thumbW, usableH / 3 - (thumbH + lineH + top + 10), d, st->snapshot.data(),
                   uint32_t(st->snapshot.size()));
  }
  const int32_t s = int32_t(usableH * 0.18), k = int32_t(usableH * 0.41);
  if (st->records.size() >= 3) {
    // Indices count from the back. While a new event adds records at the front, the three at the
    // back are still the last complete event, so the display does not change until the trim.
    const size_t n = st->records.size();
    for (int32_t i = 0; i < 3; ++i) {
      const SyncRecord& r = st->records[n - 1 - size_t(i)];
      const int32_t x = left + i * thumbW;
      if (!r.thumb.empty()) blit(d, x, top + s, r.thumb.data(), r.thumbW, r.thumbH);
      kvdrawSetColor(d, 1, 1, 1, 1, 1);
      tcconvFramesToText(r.frameNumber, 0x32100, tc);
      text(d, tc, -1, x, top + 1 + s + thumbH, x + thumbW, top + 1 + s + thumbH + std::max(lineH, cellH), 1);
      if (!r.audio.empty()) {
        kvdrawSetColor(d, 0, 0.9f, 0, 1, 1);
        DrawAudioTrace(x, s + thumbH + lineH, thumbW, k - (s + thumbH + lineH) / 2, d, r.audio.data(),
                       uint32_t(r.audio.size()));
      }
      if (i < 2) {
        kvdrawSetColor(d, 0.8f, 0.8f, 0.8f, 0.8f, 1);
        kvdrawDrawDashedLine(d, left + (i + 1) * thumbW, s + thumbH, left + (i + 1) * thumbW, s + k - 3, 5, 5);
      }
    }
    // The offset table.
    const int32_t tl = int32_t(usableW * 0.75 + left + 5), tr = usableW - 25;
    const int32_t rh = std::max(int32_t(std::min(usableH * 0.014, usableW * 0.018)), 4);
    int32_t y = top + s;
    char line[96];
    // The middle record was pushed with the latency; the other two carry -1.
    const int32_t value = st->records[n - 2].value;
    kvdrawSetColor(d, 1, 1, 1, 1, 1);
    if (!(flags & 4u) || value == -1) {
      snprintf(line, sizeof(line), "V Offset: N/A");
    } else {
      // 80 ms at 25 frames per second gives 2 frames; the part of a frame left over is dropped.
      const int32_t frames = int32_t(int64_t(value) * fps / 1000);
      if (usableW > 775) snprintf(line, sizeof(line), "V Offset: %2df %4dms", frames, value);
      else snprintf(line, sizeof(line), "V Offset: %2df", frames);
    }
    text(d, line, -1, tl, y, tr, y + rh, 0);
    y += rh + 4;
    text(d, "A Offset: ", -1, tl, y, tr, y + rh, 0);
    for (int32_t c = 0; c < 16; ++c) {
      y += rh + 4;
      int32_t off = WV_SYNC_NONE;
      // Visits n - 1, n - 2 and n - 3, oldest first, and takes the first offset that is set.
      // Testing before the decrement keeps the unsigned index from wrapping when n is 3.
      for (size_t j = n; j-- > n - 3;)
        if (st->records[j].offsets[c] != WV_SYNC_NONE) {
          off = st->records[j].offsets[c];
          break;
        }
      kvdrawSetColor(d, 1, 1, 1, 1, 1);
      if (off == WV_SYNC_NONE || !arate) {
        snprintf(line, sizeof(line), "%2d - - -", c + 1);
        text(d, line, -1, tl, y, tr, y + rh, 0);
        continue;
      }
      // Rounded down, not towards zero: at 48000 Hz and 25 frames per second an offset of 480 is
      // frame 0, while -100 is frame -1, so slightly early sound is told apart from slightly late.
      const int32_t frames = int32_t(floorf(float(off) * float(vrate) / (float(arate) * float(vscale ? vscale : 1))));
      char ft[8];
      snprintf(ft, sizeof(ft), "%-df", frames);
      // Limits the frame count to three characters so that the columns after it stay in line.
      ft[3] = 0;
      long samples = off, ms = lround(double(off) * 1000.0 / arate);
      // From -2 frames down, only the frame count is shown as measured; samples and milliseconds
      // read 0, and the gauge follows the zeroed value.
      if (frames < -1) samples = ms = 0;
      if (usableW > 775) snprintf(line, sizeof(line), "%2d %-4s %4lds %3ldms", c + 1, ft, samples, ms);
      else snprintf(line, sizeof(line), "%2d %-4s%4lds", c + 1, ft, samples);
      text(d, line, -1, tl, y, tr, y + rh, 0);
      // The gauge: half a frame of samples in green, past it cyan, past a
      // frame blue.
      if (fps) {
        const uint32_t h = uint32_t(arate * 0.5 / fps), us = uint32_t(samples);
        if (h) {
          const KVDRAW_COLOR green{0, 0.9f, 0, 1}, cyan{0, 0.9f, 0.9f, 1}, blue{0, 0, 0.9f, 1};
          // The green bar shrinks to the right as the offset grows. At 48000 Hz and 25 frames per
          // second h is 960: offset 0 fills 25 pixels, 480 leaves 13, and 960 leaves 1, where cyan
          // then starts to grow leftwards.
          XJQRECT g{tr + int32_t(std::min<uint64_t>(24, uint64_t(us) * 24 / h)), y, tr + 25, y + rh};
          kvdrawFillRect(d, &g, &green);
          if (us >= 2 * h) {
            XJQRECT b{tr, y, tr + 25, y + rh};
            kvdrawFillRect(d, &b, &blue);
          } else if (us >= h) {
            XJQRECT b{tr + 24 - int32_t(std::min<uint64_t>(24, uint64_t(us - h) * 24 / h)), y, tr + 24, y + rh};
            kvdrawFillRect(d, &b, &cyan);
          }
        }
      }
    }
  }
  kvdrawSetColor(d, 1, 1, 1, 1, 1);
  kvdrawDrawLine(d, left, s, left + usableW, s);
  if (usableH > 495) {
    kvdrawDrawLine(d, left, s + k - 3, left + usableW, s + k - 3);
    uint8_t* px = static_cast<uint8_t*>(kvdrawPixels(d));
    const size_t pitch = kvdrawBytesPerLine(d);
    const int32_t r0 = top + s, rows = std::min(k, H - r0);
    if (px && rows > 0 && kvdrawPixelType(d) == 1) {
      // On a new event the strip of the last one moves to stripPrev before stripNow is taken
      // again. A late result only refreshes stripNow, so the earlier event stays in place. The
      // rows are copied from the surface, so this must come after the records and the table are
      // drawn.
      if (completing && !st->late) st->stripPrev.swap(st->stripNow);
      if (completing || st->late) {
        st->stripNow.assign(px + size_t(r0) * pitch, px + size_t(r0 + rows) * pitch);
        st->stripW = uint32_t(pitch);
        st->stripRows = uint32_t(rows);
      }
      // The strip is raw rows of the old line size; on a surface with another pitch they would
      // come out skewed, so it is not shown.
      if (!st->stripPrev.empty() && st->stripW == pitch) {
        const int32_t at = s + k, cnt = std::min(int32_t(st->stripPrev.size() / pitch), H - at);
        if (at >= 0 && cnt > 0) memcpy(px + size_t(at) * pitch, st->stripPrev.data(), size_t(cnt) * pitch);
      }
    }
  }
  // The text lines last, so that no separator crosses their glyphs, and
  // from the lowest up: a line's cell may reach into the empty top rows of
  // the cell below it, never the other way round.
  kvdrawSetColor(d, 1, 1, 1, 1, 1);
  // Sorted by falling y, so a line higher up is drawn over the one beneath it.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.y > b.y; });
  for (const Line& l : lines)
    if (!l.text.empty()) text(d, l.text.c_str(), -1, tx, l.y, textRight, l.y + std::max(lineH - 2, cellH), 0x100000);
  return 0;
}

// Gives the 16 channel offsets by the same choice as the table drawn in the overlay, with
// WV_SYNC_NONE for a channel without a mark. Returns -1 with the outputs untouched until three
// records exist.
int32_t CWaveVector::SyncOffsets(int32_t* out16, int32_t* value)
{
  AvSyncState* st = SyncState();
  if (!st || !out16) return -1;
  std::lock_guard<std::mutex> list(st->listLock);
  const size_t n = st->records.size();
  if (n < 3) return -1;
  for (int32_t c = 0; c < 16; ++c) {
    out16[c] = WV_SYNC_NONE;
    for (size_t j = n; j-- > n - 3;)
      if (st->records[j].offsets[c] != WV_SYNC_NONE) {
        out16[c] = st->records[j].offsets[c];
        break;
      }
  }
  // The latency in milliseconds from the flash frame's record, or -1 if no time code was read;
  // value may be null if the caller does not need it.
  if (value) *value = st->records[n - 2].value;
  return 0;
}
