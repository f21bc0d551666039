// Scope engine services on drawing surfaces: the application's shared
// canvas (each published picture goes to its slot's rectangle), the active
// area, raw samples of the newest frame (item 64012), still-frame grab
// requests and the stream events of the network-stream board.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "deviobase.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "tcconv.h"
#include "wavevector.h"

namespace {

// The link comes first because the list calls take and return the record's own address. The text
// is a heap string owned by the record and freed with it.
struct StreamEvent {
  d_ListLink link;
  int64_t time;
  int64_t value;
  char* text;
};

uint32_t stampOf(const DFRAME* f)
{
  uint32_t v;
  memcpy(&v, f->reserved8444, 4);
  return v;
}

} // namespace

// Swaps the shared canvas. The painting methods must let go of m_engineLock before they lock a
// canvas; taking the two in the opposite order to this method would deadlock.
int32_t CWaveVector::SetDraw(KVDrawSurface* surface)
{
  std::lock_guard<std::mutex> g(m_engineLock);
  if (surface == m_overlay) return 0;
  // With the engine disabled the feed turns new frames away during the swap; the previous state is
  // put back at the end.
  const uint8_t wasEnabled = m_enabled.exchange(0);
  KVDrawSurface* old = m_overlay;
  // Locking the old canvas waits for a painter that is still writing to it. Painters hold a
  // reference of their own, so the release below only gives up this object's share.
  if (old) kvdrawLock(old, -1);
  if (surface) {
    AddRefDraw(surface);
    kvdrawUseDefaultFont(surface, 1);
  }
  m_overlay = surface;
  if (old) {
    kvdrawUnlock(old);
    ReleaseDraw(old);
  }
  m_enabled = wasEnabled;
  return 0;
}

// Copies a finished picture into its slot's rectangle. Only pictures of kind 1 are taken, which
// carry four bytes a pixel.
void CWaveVector::PaintOnOverlay(int32_t slot, const ScopePicture* pic)
{
  if (!pic || pic->kind != 1 || slot < 0 || slot >= WV_SLOTS) return;
  KVDrawSurface* canvas;
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    canvas = m_overlay;
    // The reference is taken under the lock, so SetDraw cannot release the canvas between reading
    // the pointer and using it.
    if (canvas) AddRefDraw(canvas);
  }
  if (!canvas) return;
  const ScopeSlot& s = m_slots[slot];
  const int32_t rx = s.x, ry = s.y, rw = s.width, rh = s.height;
  // The lock is tried last, so a slot without an area never locks the canvas.
  if (rw > 0 && rh > 0 && kvdrawLock(canvas, -1) == 0) {
    const uint32_t cw = kvdrawWidth(canvas), ch = kvdrawHeight(canvas);
    uint8_t* px = static_cast<uint8_t*>(kvdrawPixels(canvas));
    const uint32_t pitch = kvdrawBytesPerLine(canvas);
    const bool bgra = kvdrawPixelType(canvas) == 1 && px;
    // Nearest-pixel scaling into the rectangle, clipped to the canvas.
    for (int32_t y = std::max(0, ry); y < ry + rh && y < int32_t(ch); ++y) {
      // A 1080-line picture in a rectangle 270 high takes row 400 for y - ry = 100. The product is
      // formed in 64 bits so that large sizes do not overflow.
      const uint32_t sy = uint32_t(uint64_t(y - ry) * pic->height / uint32_t(rh));
      const uint8_t* srow = pic->buf + size_t(sy) * pic->pitch;
      for (int32_t x = std::max(0, rx); x < rx + rw && x < int32_t(cw); ++x) {
        const uint32_t sx = uint32_t(uint64_t(x - rx) * pic->width / uint32_t(rw));
        const uint8_t* sp = srow + 4 * size_t(sx);
        // Equal layouts are copied as they are; any other canvas goes through the pixel call,
        // which gets red first, from byte 2.
        if (bgra) memcpy(px + size_t(y) * pitch + 4 * size_t(x), sp, 4);
        else kvdrawPutPixel(canvas, x, y, sp[2] / 255.f, sp[1] / 255.f, sp[0] / 255.f, 1.f);
      }
    }
    kvdrawUnlock(canvas);
    kvdrawSignalChange(canvas);
  }
  ReleaseDraw(canvas);
}

// Sets the analysed region of the current picture and makes the scopes treat the held frame as
// new.
int32_t CWaveVector::SetActiveArea(uint32_t l, uint32_t t, uint32_t r, uint32_t b)
{
  ErrOut("wavevector:SetActiveArea(%d, %d, %d, %d)\n", int32_t(l), int32_t(t), int32_t(r), int32_t(b));
  uint32_t W, H;
  {
    std::lock_guard<std::mutex> g(m_infoLock);
    W = uint32_t(m_video.bmi.width);
    H = uint32_t(m_video.bmi.height < 0 ? -m_video.bmi.height : m_video.bmi.height);
  }
  // A bottom edge past the picture selects the full height rather than being clamped: t = 100 and
  // b = 1200 on 1080 lines become 0 and 1080. The width below works the same way.
  if (b > H) {
    t = 0;
    b = H;
  }
  if (r > W) {
    l = 0;
    r = W;
  }
  // 0xFFFFFFFF as the left or top edge leaves the stored one as it is.
  if (l != 0xFFFFFFFFu) m_activeL = l;
  if (t != 0xFFFFFFFFu) m_activeT = t;
  if (r != 0xFFFFFFFFu) m_activeR = r;
  if (b != 0xFFFFFFFFu) m_activeB = b;
  for (auto& s : m_slots) s.lastFrameStamp = 0;
  // The canvas scopes plot the held frame again over the new region.
  for (auto& o : m_overlayStamp) o = 0;
  return 0;
}

// Any pointer may be null. The edges are loaded one after another, not as one set.
void CWaveVector::GetActiveArea(uint32_t* l, uint32_t* t, uint32_t* r, uint32_t* b) const
{
  if (l) *l = m_activeL.load();
  if (t) *t = m_activeT.load();
  if (r) *r = m_activeR.load();
  if (b) *b = m_activeB.load();
}

void CWaveVector::GetActiveArea(uint32_t* l, uint32_t* t, uint32_t* r, uint32_t* b, uint32_t* w, uint32_t* h,
                                uint32_t* k) const
{
  GetActiveArea(l, t, r, b);
  if (w) *w = m_scopeW;
  if (h) *h = m_scopeH;
  if (k) *k = m_scopeK;
}

// Holds one request at a time: a non-empty m_grabPath marks it as pending until ReleaseScopeSource
// picks it up. Returns 1 when the request was stored, 0 when another is waiting or the path is
// empty.
int32_t CWaveVector::RequestStillGrab(const char* path, const char* format, int32_t value)
{
  std::lock_guard<std::mutex> g(m_grabLock);
  if (m_grabPath[0]) return 0;
  m_grabValue = std::min(value, 100);
  snprintf(m_grabFormat, sizeof(m_grabFormat), "%s", format ? format : "");
  snprintf(m_grabPath, sizeof(m_grabPath), "%s", path ? path : "");
  return m_grabPath[0] ? 1 : 0;
}

// The board's own type is used when there is one, otherwise it is derived from the frame rate;
// unknown rates fall back to 29.97 drop-frame.
uint32_t CWaveVector::EventTimecodeType()
{
  if (m_owner) return m_owner->tcType();
  uint32_t rate, scale;
  {
    std::lock_guard<std::mutex> g(m_infoLock);
    rate = m_video.rate;
    scale = m_video.scale;
  }
  if (!rate || !scale) return TCCONV_TYPE_2997DF;
  // Rates in thousandths of a frame a second.
  static const struct {
    uint32_t milli, type;
  } kTypes[] = {{23976, TCCONV_TYPE_23976}, {24000, TCCONV_TYPE_24},     {25000, TCCONV_TYPE_25},
                {29970, TCCONV_TYPE_2997DF}, {30000, TCCONV_TYPE_30},    {50000, TCCONV_TYPE_50},
                {59940, TCCONV_TYPE_5994DF}, {60000, TCCONV_TYPE_60},    {100000, TCCONV_TYPE_100}};
  // Rounded to the nearest thousandth: 30000 / 1001 gives 29970.
  const uint64_t milli = (uint64_t(rate) * 1000 + scale / 2) / scale;
  // One thousandth either way is accepted, so a rate record that was rounded still finds its type.
  for (const auto& t : kTypes)
    if (milli + 1 >= t.milli && milli <= t.milli + 1) return t.type;
  return TCCONV_TYPE_2997DF;
}

// The text is emptied first, so the caller has a terminated string whatever the conversion does.
// The buffer's size is not passed, so it must be large enough for a timecode.
void CWaveVector::EventTimecode(uint32_t frames, char* out)
{
  if (!out) return;
  out[0] = 0;
  tcconvFramesToText(frames, 0x30100u | (EventTimecodeType() & TCCONV_TYPE_MASK), out);
}

// Logs the event and keeps it in a list of the ten newest. The time is in seconds, as it is used
// as a time_t.
void CWaveVector::AddStreamEvent(int64_t value, int64_t time, const char* text, uint32_t frameCount)
{
  auto* e = static_cast<StreamEvent*>(calloc(1, sizeof(StreamEvent)));
  if (!e) return;
  e->time = time;
  e->value = value;
  // Texts from the stream are kept without control characters.
  e->text = strdup(text ? text : "");
  // The copy of the text may have failed; the record is then kept with a null text, and the log
  // gets an empty one.
  if (e->text)
    for (char* c = e->text; *c; ++c)
      if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
  char tc[260] = "";
  EventTimecode(frameCount, tc);
  char when[64] = "";
  const time_t t = time_t(time);
  struct tm lt;
  // If the time cannot be converted, the date text stays empty and the event is logged all the
  // same.
  if (localtime_r(&t, &lt)) strftime(when, sizeof(when), "%d-%m-%Y %H:%M:%S", &lt);
  kvEventLog_Event(2, 10, "Stream", e->text ? e->text : "", when, tc);
  d_ListLock(&m_streamEvents);
  d_ListAddHead(&m_streamEvents, e);
  // New events enter at the head, so the tail is the oldest. The text is freed before its record,
  // as the pointer lives inside it.
  while (d_ListCount(&m_streamEvents) > 10) {
    auto* old = static_cast<StreamEvent*>(d_ListRemoveTail(&m_streamEvents));
    if (!old) break;
    free(old->text);
    free(old);
  }
  d_ListUnLock(&m_streamEvents);
  // Raised after the list is complete and unlocked, so whoever sees a new version finds the event
  // in place.
  ++m_tsVersion;
}

uint32_t CWaveVector::StreamEventCount() { return d_ListCount(&m_streamEvents); }

// Samples of the newest frame. The copy into the data area is bounded by
// the caller's capacity (the block's data area), whatever lines and count
// it asks for.
int32_t CWaveVector::GetData(uint16_t* words, size_t capacity, int32_t start, int32_t count, int32_t* firstLine,
                             int32_t* lastLine, uint32_t flags, int32_t* sampleKind, int32_t* stride, int32_t* startOut)
{
  // Both line arguments are input and output: the request is read here before they are cleared, so
  // the early returns report zero lines.
  const int32_t F = *firstLine, Lw = *lastLine;
  int32_t F0 = F;
  *firstLine = 0;
  *lastLine = 0;
  uint32_t pixelType = 11;
  uint32_t W, H, pitch, compression, bits;
  int32_t height;
  {
    // The format is copied and the lock dropped before the queue is locked, since SetVideoInfo
    // holds m_infoLock while it locks m_videoQ.
    std::lock_guard<std::mutex> g(m_infoLock);
    W = uint32_t(m_video.bmi.width);
    H = uint32_t(m_video.bmi.height);
    // The source's own record keeps the sign: negative is top row first.
    height = m_videoIn.bmi.height;
    pitch = m_video.bytesPerLine;
    compression = m_video.bmi.compression;
    bits = m_video.bmi.bitCount;
  }
  const bool anc = (flags & 0x200000u) != 0;
  bool ancRows = false;
  // Held until the bytes are copied; otherwise the feed could drop and free this frame in the
  // middle of the copy.
  d_ListLock(&m_videoQ);
  // Asking for data switches a disabled engine on, so that the feed starts to accept frames.
  if (!m_enabled.load()) m_enabled = 1;
  if (DFRAME* f = static_cast<DFRAME*>(d_ListHead(&m_videoQ))) {
    // Never more than the frame holds, nor more than the format's rows need.
    const size_t B = std::min<size_t>(f->length, size_t(H) * pitch);
    m_dataStamp = stampOf(f);
    // The buffer only grows, and is at least DFRAME_CAPTION_BYTES long so that caption data fits.
    // The surface attached to it is detached before the memory goes.
    if (B > m_dataBytes || !m_dataBuffer) {
      if (m_dataSurface) kvdrawAttachBuffer(m_dataSurface, nullptr, 0, 0, 0);
      free(m_dataBuffer);
      m_dataBuffer = static_cast<uint8_t*>(malloc(std::max<size_t>(B, DFRAME_CAPTION_BYTES)));
      m_dataBytes = m_dataBuffer ? std::max<size_t>(B, DFRAME_CAPTION_BYTES) : 0;
    }
    // Codes come in either byte order ('v210' as 0x76323130 or, as the
    // host reads a QuickTime sample entry, 0x30313276).
    if (compression == 0x32767579u || compression == 0x79757632u || compression == 0x59565955u ||
        compression == 0x55595659u)
      pixelType = 11;
    else if (compression == 0x76323130u || compression == 0x30313276u) pixelType = 14;
    else if (compression == 0 && (bits == 32 || bits == 0)) pixelType = 1;
    else if (compression == 0x52313042u || compression == 0x42303152u || fccIsDPX(compression)) pixelType = 20;
    else if (compression == 0x52473438u || compression == 0x42473438u) pixelType = 36; // three 16-bit samples
    else if (compression == 0x52473634u || compression == 0x42473634u || compression == 0x41423634u ||
             compression == 0x41523634u)
      pixelType = 35; // four 16-bit samples
    else pixelType = 0;
    if (m_dataBuffer) {
      // Caption data replaces the picture when it is asked for and present. The line outputs then
      // carry the caption flags and length, and rows are counted from 0.
      if (anc && f->captionFlags != 0) {
        memcpy(m_dataBuffer, f->caption, DFRAME_CAPTION_BYTES);
        *firstLine = int32_t(f->captionFlags);
        *lastLine = int32_t(f->captionLength);
        F0 = 0;
        pixelType = 11;
        ancRows = true;
      } else {
        memcpy(m_dataBuffer, f->data, B);
      }
    }
  }
  d_ListUnLock(&m_videoQ);
  *startOut = start;
  *sampleKind = -1;
  *stride = 0;
  if (!m_dataBuffer || Lw < F0 || !words) return 0;
  // Here -1 asks for W values. Count is in output words, not pixels, so for RGB it covers only
  // part of a line.
  if (count == -1) count = int32_t(W);
  if (count <= 0) return 0;
  const uint32_t rows = uint32_t(Lw - F0);
  const size_t srcBytes = ancRows ? DFRAME_CAPTION_BYTES : std::min(m_dataBytes, size_t(H) * pitch);
  // Uncompressed 32-bit RGB of positive height comes bottom row first;
  // line numbers count from the top.
  const bool bottomUp = pixelType == 1 && !ancRows && height > 0;
  auto srcRow = [&](uint32_t r) -> const uint8_t* {
    const int64_t line = int64_t(F0) + int64_t(r);
    if (!ancRows && (line < 0 || (H && line >= int64_t(H)))) return nullptr;
    const size_t off = ancRows ? size_t(r) * size_t(count)
                       : bottomUp ? size_t(int64_t(H) - 1 - line) * pitch
                                  : size_t(line) * pitch;
    return off < srcBytes ? m_dataBuffer + off : nullptr;
  };
  // One past the highest word written; the returned length comes from this, not from the amount
  // asked for.
  size_t written = 0;
  switch (pixelType) {
  case 1:
    *sampleKind = 4;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* row = srcRow(r);
      if (!row) break;
      for (int32_t i = 0; i < count; ++i) {
        const size_t o = size_t(r) * count + i;
        const size_t px = size_t(start) + size_t(i) / 4;
        if (o >= capacity) break;
        const uint8_t* p = row + 4 * px;
        // Checks the picture's width as well as the buffer's end, as a row read too far would run
        // into the next one.
        if (p + 4 > m_dataBuffer + srcBytes || px >= W) break;
        static const int order[4] = {2, 1, 0, 3};
        // Each pixel gives four words, with bytes 2, 1, 0, 3 turning B, G, R, A into R, G, B, A.
        // For i = 5 that is green of pixel start + 1.
        words[o] = p[order[i % 4]];
        written = std::max(written, o + 1);
      }
    }
    break;
  case 11: {
    *sampleKind = 1;
    // Groups of four pixels take 8 bytes, so start = 10 becomes 8 and reading begins at byte 16.
    // The caller gets the rounded start back.
    start = start / 4 * 4;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* row = srcRow(r);
      if (!row) break;
      const uint8_t* p = ancRows ? row : row + size_t(start / 4) * 8;
      for (int32_t i = 0; i < count; ++i) {
        const size_t o = size_t(r) * count + i;
        if (o >= capacity || p + i >= m_dataBuffer + srcBytes) break;
        words[o] = p[i];
        written = std::max(written, o + 1);
      }
    }
    break;
  }
  case 14: {
    *sampleKind = 0x1000;
    // Six pixels share 16 bytes, so start must lie on a group: 10 becomes 6, at byte 16.
    start = start / 6 * 6;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* row = srcRow(r);
      if (!row) break;
      const uint8_t* p = row + size_t(start / 6) * 16;
      for (int32_t i = 0; i < count; ++i) {
        const size_t o = size_t(r) * count + i;
        const uint8_t* wp = p + size_t(i / 3) * 4;
        if (o >= capacity || wp + 4 > m_dataBuffer + srcBytes) break;
        uint32_t w;
        memcpy(&w, wp, 4);
        // Three 10-bit samples fill a 32-bit word from the low end: i = 4 is word 1, shifted by
        // 10.
        words[o] = uint16_t((w >> (10 * (i % 3))) & 1023u);
        written = std::max(written, o + 1);
      }
    }
    break;
  }
  case 20: case 35: case 36: {
    // Words per pixel: the three 10-bit components of a byte-swapped RGB30
    // word (bits 2-11, 12-21, 22-31), or the 16-bit samples as stored.
    const uint32_t per = pixelType == 35 ? 4 : 3;
    const uint32_t pixelBytes = pixelType == 20 ? 4 : 2 * per;
    *sampleKind = pixelType == 20 ? 4 : 0x2000;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* row = srcRow(r);
      if (!row) break;
      for (int32_t i = 0; i < count; ++i) {
        const size_t o = size_t(r) * count + i;
        // With three components a pixel, i = 7 is component 1 of pixel start + 2.
        const size_t px = size_t(start) + size_t(i) / per;
        if (o >= capacity || px >= W) break;
        const uint8_t* p = row + px * pixelBytes;
        if (p + pixelBytes > m_dataBuffer + srcBytes) break;
        const uint32_t k = uint32_t(i) % per;
        if (pixelType == 20) {
          const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
          words[o] = uint16_t((v >> (2 + 10 * k)) & 1023u);
        } else {
          memcpy(&words[o], p + 2 * k, 2);
        }
        written = std::max(written, o + 1);
      }
    }
    break;
  }
  default:
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO): %s\n", "WaveVectorDATA: Unsupported pixel type");
    return 0;
  }
  *startOut = start;
  *stride = 2 * count;
  // In bytes, two a word. The last-line output carries the same figure unless a caption length is
  // already there.
  const int32_t length = int32_t(written * 2);
  if (*lastLine == 0) *lastLine = length;
  return length;
}
