// Queries the caller polls: state, position, timecode and its type, the
// source's properties, the engine's own figures, the snapshot and the
// output window.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framemem.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "pecorvane.h"
#include "pehelpers.h"
#include "pixconv.h"
#include "tcconv.h"
#include "xjqutil.h"

// Returns -1 while the output is closed, so a caller can tell no output from a stopped one. With
// video the video channels are asked for their status, otherwise the audio channels. An empty
// audio mask falls back to 3, the first two channels, so that the query still names something.
int32_t CPECorvane::CurState()
{
  if (!m_out.open()) return -1;
  const int32_t state = HasVideo() ? (int32_t)m_out.status(m_videoChannelMask, 1)
                                   : (int32_t)m_out.status(m_audioChannelMask ? m_audioChannelMask.load() : 3u, 0);
  // A stop leaves the output paused on the first frame: stopped all the same.
  if (state == KVPREVIEW_STATE_PAUSE && m_stopped.load()) return KVPREVIEW_STATE_STOP;
  return state;
}

// Picks the frame to report from three sources in order: a seek still pending in m_seekFrame, the
// start position in m_startAt while the output has not left the old frame, then the output's own
// frame. Position, timecode and user bits go through here, so they agree on one frame.
int32_t CPECorvane::StandingFrame()
{
  const int32_t seek = m_seekFrame.load();
  if (seek != -1) return seek;
  int32_t p = OutputFrame();
  // A new position (a seek, a step or a play's start): the picture of
  // before is not where it stands, the new frame is, until the output
  // moves on. The load thread takes a still seek as done once it has handed
  // the frame over, which may be well before a busy display has shown it.
  const int32_t at = m_startAt.load();
  if (at != -1) {
    // After a step from 100 to 101, m_startFrom is 100 and m_startAt is 101, so an output still on
    // 100 is reported as 101. Once the output shows any frame but 100, the override has done its
    // work and is dropped.
    if (p == m_startFrom.load() && p != at) {
      p = at;
    } else {
      int32_t expect = at;
      // Clears the override only if it still holds the value read above. If another thread has set
      // a new start position meanwhile, the exchange fails and the new one survives, where a plain
      // store of -1 would lose it.
      m_startAt.compare_exchange_strong(expect, -1);
    }
  }
  return p;
}

// When HighRate(4) holds, two frames count as one position, so frame 101 is reported as 50.
// Duration halves the length under the same test, which keeps position and length on one scale.
int32_t CPECorvane::CurPosition()
{
  int32_t p = StandingFrame();
  if (HighRate(4)) p /= 2;
  return p;
}

// Selector 4 derives the code from the frame rate, 1 and 2 read their own stored types, and any
// other value reads entry 0. A code outside the accepted list is replaced by one worked out from
// the rate.
int32_t CPECorvane::CurTcType(int32_t selector)
{
  int32_t code;
  if (selector == 4) {
    const uint32_t s = m_scale.load();
    code = (int32_t)vidGetTCType(s ? (double)m_rate.load() / s : 0.0);
  } else {
    code = m_tcType[selector == 1 ? 1 : selector == 2 ? 2 : 0].load();
  }
  // Code 16 is not in the accepted list, so it goes on to the rate test below, which gives 16
  // again for rates from 50 up to but not including 59.
  switch (code) {
  case 1: case 2: case 4: case 8: case 32: case 64: case 128: case 132: return code;
  default: break;
  }
  const uint32_t r = m_rate.load(), s = m_scale.load();
  // With rate or scale unknown, the 100.0 makes the first test below succeed, so the result is 64.
  const double f = (r && s) ? (double)r / s : 100.0;
  // Selectors 1 and 2 may have a timecode that runs at a multiple of a low picture rate, so up to
  // four times the rate is tried. At 12.5 frames a second the first pass matches nothing and the
  // second gives 25, code 8.
  const int maxM = (selector == 1 || selector == 2) ? 4 : 1;
  for (int m = 1; m <= maxM; ++m) {
    const double x = f * m;
    // The order of the tests matters: the lower bounds run downwards, so each relies on the ones
    // before it having failed. 30000/1001 is about 29.97 and passes down to the last test, code 4;
    // 24000/1001 is about 23.98 and gives 128.
    if (x >= 60) return 64;
    if (x >= 59) return 32;
    if (x >= 50) return 16;
    if (x >= 30) return 2;
    if (x == 25) return 8;
    if (x == 24) return 1;
    if (x >= 23 && x < 24) return 128;
    if (x > 25 && x < 30) return 4;
  }
  if (selector == 1 || selector == 2) return 2;
  // This query changes state: once a rate fits no code, m_oddRate stays set here and Duration
  // switches to its time-based count.
  m_oddRate = 1;
  return 68;
}

// For an odd rate the result is no longer a frame count but the length times m_frameDuration,
// divided by ten. LastFrame and the video bit rate build on this value, so they follow the switch
// too.
int32_t CPECorvane::Duration()
{
  const int32_t len = m_length.load();
  if (m_oddRate.load()) return (int32_t)(len * m_frameDuration.load() / 10);
  return HighRate(4) ? len / 2 : len;
}

// Never negative: an empty source gives 0, the same answer as a source with a single frame.
int32_t CPECorvane::LastFrame()
{
  const int32_t d = Duration();
  return d > 0 ? d - 1 : 0;
}

int32_t CPECorvane::CurTC(int32_t selector) { return TimecodeAt(selector, nullptr); }

// Fills a frame status for the standing frame, or builds one for audio alone, then picks the value
// the selector asks for. The optional ms gets the status's milliseconds, which stay 0 without
// video.
int32_t CPECorvane::TimecodeAt(int32_t selector, uint32_t* ms)
{
  AvFrameStatus st;
  // The audio branch sets only three fields, yet ms is read afterwards in both cases, so the block
  // must start out zeroed.
  memset(&st, 0, sizeof st);
  if (!HasVideo()) {
    OutputFrame();
    const int32_t c = m_curFrame.load();
    const int32_t t1 = m_infoTimecode.load(), t2 = m_infoVitc.load();
    st.frameNumber = c;
    // The file's start timecode is added to the current position; -1 means the file has none and
    // the bare position is used. With a start of 90000, position 100 becomes 90100.
    st.tc1 = (uint32_t)(t1 != -1 ? c + t1 : c);
    st.tc2 = (uint32_t)(t2 != -1 ? c + t2 : c);
    std::lock_guard<std::mutex> g(m_frameStatusLock);
    // The shared status gets the same timecodes, so that readers of m_frameStatus see what this
    // call returned. The lock is needed because the block is shared.
    m_frameStatus.tc1 = st.tc1;
    m_frameStatus.tc2 = st.tc2;
  } else {
    // The frame the position reports, which may not be on the output yet.
    st = StatusOf(StandingFrame());
  }
  if (ms) *ms = st.ms;
  int32_t v;
  bool half = true;
  switch (selector) {
  case 1: v = (int32_t)st.tc1; break;
  case 2:
    v = (int32_t)st.tc2;
    // This value in the ancillary pointer is treated as a marker, not an address: it is compared
    // and never followed. It exempts the second timecode from the halving below.
    if ((uintptr_t)st.ancillary == 0xA0000045u) half = false;
    break;
  case 4: v = st.frameNumber; break;
  // Any other selector takes the first non-zero value of the first timecode, the second and the
  // frame number. A genuine timecode of zero therefore counts as absent.
  default: v = st.tc1 ? (int32_t)st.tc1 : st.tc2 ? (int32_t)st.tc2 : st.frameNumber; break;
  }
  if (half && HighRate(selector)) v /= 2;
  return v;
}

// Selectors 1 and 2 return their user bits untouched, even when all bits are set. Any other
// selector prefers the first set unless it is 0 or all ones, then takes the second, with all ones
// turned into 0.
int32_t CPECorvane::CurUB(int32_t selector)
{
  if (!HasVideo()) return 0;
  const AvFrameStatus st = StatusOf(StandingFrame());
  const uint32_t u1 = st.ub1, u2 = st.ub2;
  if (selector == 1) return (int32_t)u1;
  if (selector == 2) return (int32_t)u2;
  if (u1 != 0 && u1 != 0xFFFFFFFFu) return (int32_t)u1;
  return u2 == 0xFFFFFFFFu ? 0 : (int32_t)u2;
}

// Reads the status last kept rather than fetching one for the standing frame. Kind 2 gives the low
// 32 bits of the ancillary pointer, any other kind the length in bytes.
int32_t CPECorvane::CurDATA(int32_t kind)
{
  if (!HasVideo()) return 0;
  std::lock_guard<std::mutex> g(m_frameStatusLock);
  if (kind == 2) return (int32_t)(uint32_t)(uintptr_t)m_frameStatus.ancillary;
  return (int32_t)m_frameStatus.ancillaryLength;
}

// The status block's ancillary pointer belongs to the output and may be
// stale by the time it is read: it is copied only while the output's status
// lock is held, and only within the 1024 bytes a frame's aux area holds.
int32_t CPECorvane::GetCurExtendedData(void* buffer, int32_t* size)
{
  if (!HasVideo()) {
    // Without video the call succeeds with a size of 0, whereas a video frame with no usable
    // ancillary data gives -1 and leaves size alone.
    if (size) *size = 0;
    return 0;
  }
  // The output's lock is taken before the frame status lock. Code that needs both must keep this
  // order, or two threads can each wait for the lock the other holds.
  std::lock_guard<std::recursive_mutex> out(m_out.lock());
  std::lock_guard<std::mutex> g(m_frameStatusLock);
  const uint32_t len = m_frameStatus.ancillaryLength;
  if (!m_frameStatus.ancillary || len == 0 || len > 1024) return -1;
  // Passing a null buffer asks for the length only. The size argument is never read as a limit, so
  // a real buffer needs room for the full 1024 bytes.
  if (buffer) memcpy(buffer, m_frameStatus.ancillary, len);
  if (size) *size = (int32_t)len;
  return 0;
}

// Writes the timecode with milliseconds in place of the frame digits. The finished form, such as
// 00:00:10.480, takes 13 bytes with its terminator, which the caller's buffer must hold.
int32_t CPECorvane::CurTcText(char* text)
{
  if (!text || !HasVideo()) return -1;
  const int32_t type = CurTcType(8);
  uint32_t ms = 0;
  const int32_t tc = TimecodeAt(8, &ms);
  char buf[64] = "";
  tcconvFramesToText((uint32_t)tc, (uint32_t)type | 0x32100u, buf);
  // Only when the status brought no milliseconds are they worked out from the frame digits at
  // positions 9 and 10. The length test keeps those reads inside the text.
  if (ms == 0 && strlen(buf) >= 11) {
    const int ff = (buf[9] - '0') * 10 + (buf[10] - '0');
    uint32_t us;
    switch (type) {
    case 1: us = 41667; break;
    case 2: us = 33333; break;
    case 4: us = 33367; break;
    case 8: us = 40000; break;
    case 16: us = 20000; break;
    case 32: case 34: us = 16683; break;
    case 64: us = 16667; break;
    case 128: case 132: us = 41708; break;
    default: us = 10000; break;
    }
    // The table holds microseconds per frame. For type 8, frame 12 gives 12 * 40000 / 1000 = 480
    // milliseconds.
    ms = (uint32_t)ff * us / 1000;
  }
  // Overwrites the text from the separator after the seconds, so the frame digits disappear. The
  // remainder keeps the fraction to three digits; a text shorter than eight characters is passed
  // on unchanged.
  if (strlen(buf) >= 8) snprintf(buf + 8, sizeof buf - 8, ".%03u", ms % 1000);
  strcpy(text, buf);
  return 0;
}

// Reads the records again under m_lock, so the file cannot be exchanged by other holders of that
// lock meanwhile. With no file open it does nothing and still returns 0.
int32_t CPECorvane::Update()
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_file.load()) ReadRecords();
  return 0;
}

// Allocates a frame, reads into it and returns the frame number, not 0, on success. The allocation
// is handed over through target and this method never frees it.
int32_t CPECorvane::ReadFrame(int32_t frame, DFRAME** target)
{
  if (!target) return -1;
  const uint64_t px = (uint64_t)m_width.load() * AbsHeight();
  // Allows four bytes a pixel plus 16384 spare, with a fixed minimum. 1920 by 1080 needs 8310784
  // and is raised to 12763136, while 4096 by 2160 gets 35405824.
  uint64_t bytes = 4 * px + 16384;
  if (bytes < 12763136) bytes = 12763136;
  // The allocator takes a 32-bit size, so a larger sum would be cut short by the cast below.
  if (bytes > 0xFFFFFFFFull) return -1;
  *target = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, (uint32_t)bytes, DFRAME_RECORD_SIZE, target) != 0 || !*target) return -1;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  MFHANDLE f = m_file.load();
  if (!f || mfReadFrameUnc(&f, (uint32_t)frame, 1, 1, 1, *target, nullptr, 0xFFFFFFFFu) != 0) return -1;
  return frame;
}

// Reads one frame, brings it to bottom-up 32-bit rows and writes it as a bitmap. Returns -1 when
// there is no reader or no frame size, -2 when memory, reading or conversion fails, and -3 for a
// path or file error. From the allocation on, each exit must free the frame.
int32_t CPECorvane::SaveCurFrame(const char* path, int32_t frame)
{
  if (!path) return -3;
  if (frame == -1) frame = CurPosition();
  std::lock_guard<std::recursive_mutex> g(m_lock);
  MFTRHANDLE r = m_reader.load();
  if (!r) return -1;
  // The first call passes no frame and returns the size to allocate; the second reads the picture
  // into it.
  const uint32_t size = mftrReadFrameUnc(r, (uint32_t)frame, 1, 1, 1, nullptr, nullptr, 0);
  if (size == 0 || size == 0xFFFFFFFFu) return -1;
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &f) != 0 || !f) return -2;
  if (mftrReadFrameUnc(r, (uint32_t)frame, 1, 1, 1, f, nullptr, 0) != 0) {
    DFrameMem(DFM_FREE, 0, 0, &f);
    return -2;
  }
  const int32_t w = m_width.load(), h = (int32_t)AbsHeight();
  const uint64_t picture = (uint64_t)w * h * 4;
  // The limit keeps the data size plus the 54 header bytes within the 32-bit fields of the bitmap.
  if (w <= 0 || h <= 0 || picture > 0x7FFFFFFFu) {
    DFrameMem(DFM_FREE, 0, 0, &f);
    return -2;
  }
  // The bitmap stores 32-bit BGRA rows, bottom row first. A frame in a
  // Y'CbCr layout is converted into them; an RGB frame is taken as it comes
  // when it is stored bottom row first (a positive height), else flipped.
  const uint32_t layout = m_frameFourCC.load();
  const bool rgb = layout == PC_FMT_BGRA || layout == 3 || layout == XJQ_FCC('B', 'G', 'R', 'A');
  const uint8_t* pixels = f->data;
  uint8_t* converted = nullptr;
  if (!rgb) {
    converted = static_cast<uint8_t*>(malloc((size_t)picture));
    // Pictures taller than 576 lines use the BT.709 matrix. Source and destination carry the same
    // flag, so the conversion works with one matrix throughout.
    const uint32_t matrix = h > 576 ? PC_FLAG_BT709 : 0u;
    PCFRAMEDESC src = {layout, w, h, m_frameRowBytes.load(), 0, matrix};
    PCFRAMEDESC dst = {PC_FMT_BGRA, w, h, 0, 0, matrix};
    // The byte count the layout implies is checked against what was read, so the converter does
    // not run past the frame's data. The order matters: a failed allocation must be caught before
    // the converter writes.
    if (!converted || pcFrameBytes(&src) > f->length || pcConvertFrame(&src, f->data, &dst, converted) != PC_OK) {
      free(converted);
      DFrameMem(DFM_FREE, 0, 0, &f);
      return -2;
    }
    pixels = converted;
  } else {
    // An RGB frame is flipped in place and written straight from its own buffer, so the whole
    // picture must lie within both its capacity and its length.
    if (picture > f->capacity || picture > f->length) {
      DFrameMem(DFM_FREE, 0, 0, &f);
      return -2;
    }
    if (!m_frameBottomUp.load()) ccnvt_flip_vert(f->data, f->data, w, h, w * 4);
  }
  const uint32_t dataLen = (uint32_t)picture;
  FILE* out = fopen(path, "wb");
  if (!out) {
    free(converted);
    DFrameMem(DFM_FREE, 0, 0, &f);
    return -3;
  }
  uint8_t hdr[54] = {};
  auto put16 = [&](int o, uint32_t v) {
    hdr[o] = (uint8_t)v;
    hdr[o + 1] = (uint8_t)(v >> 8);
  };
  // Stores the bytes lowest first, as the bitmap format requires, whatever the machine's own byte
  // order.
  auto put32 = [&](int o, uint32_t v) {
    for (int i = 0; i < 4; ++i) hdr[o + i] = (uint8_t)(v >> (8 * i));
  };
  hdr[0] = 'B';
  hdr[1] = 'M';
  // The header is 14 bytes of file header and 40 of picture header, so the pixels begin at 54. For
  // 1920 by 1080 the file size is 8294400 + 54 = 8294454.
  put32(2, dataLen + 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, (uint32_t)w);
  // A positive height tells readers that the bottom row comes first, matching the rows prepared
  // above.
  put32(22, (uint32_t)h);
  put16(26, 1);
  put16(28, 32);
  put32(34, dataLen);
  const bool ok = fwrite(hdr, 1, sizeof hdr, out) == sizeof hdr && fwrite(pixels, 1, dataLen, out) == dataLen;
  // Buffered data may reach the disk only on closing, so a failure here counts as a failed write.
  const bool closed = fclose(out) == 0;
  free(converted);
  DFrameMem(DFM_FREE, 0, 0, &f);
  return (ok && closed) ? 0 : -3;
}

// ---------------------------------------------------------------------------
// Source.

int32_t CPECorvane::SourceHeight() { return m_fileVideoMask ? (int32_t)AbsHeight() : 486; }

// Gives the display width for the picture's height and aspect code, not necessarily the stored
// width. A height or code without an entry returns the stored width.
int32_t CPECorvane::SourceWidth()
{
  if (!m_fileVideoMask) return 720;
  const int32_t h = (int32_t)AbsHeight(), w = m_width.load();
  const uint32_t a = (uint32_t)m_aspectCode.load();
  // The position of a code here is the column in the four width tables, so they must stay in step.
  // Code 0x100009 is column 2: 1920 for 1080 lines, 1280 for 720 and 854 for the 480 group. An
  // entry of -1 keeps the stored width.
  static const uint32_t kCodes[] = {0x40003, 0x50004, 0x100009, 0x10000A, 0xDD0064, 0xE10064, 0xEF0064, 0x10001};
  static const int32_t kSd[] = {-1, 600, 854, 768, 1060, 1080, 1148, -1};
  static const int32_t kPal[] = {-1, 720, 1024, 922, 1272, 1296, 1376, -1};
  static const int32_t k720[] = {960, 900, 1280, 1152, 1592, 1620, 1720, 1280};
  static const int32_t k1080[] = {1440, 1350, 1920, 1728, 2386, 2430, 2582, 1920};
  int idx = -1;
  for (int i = 0; i < 8; ++i)
    if (kCodes[i] == a) idx = i;
  const bool sd = h == 480 || h == 486 || h == 492 || h == 496 || h == 508 || h == 512 || h == 525;
  const bool pal = h == 576 || h == 608 || h == 625;
  if (idx < 0) {
    if (h == 720 && w == 960) return 1280;
    if (h == 1080 && (w == 1280 || w == 1440)) return 1920;
    return w;
  }
  int32_t v = -1;
  if (sd) v = kSd[idx];
  else if (pal) v = kPal[idx];
  else if (h == 720) v = k720[idx];
  else if (h == 1080) v = k1080[idx];
  return v == -1 ? w : v;
}

// Works the code out on first use and keeps it in m_aspectCode, where 0 means not yet known.
// SourceWidth reads that field without filling it.
int32_t CPECorvane::SourceAspectRatio()
{
  int32_t a = m_aspectCode.load();
  if (a == 0) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    a = (int32_t)vidGetAspectRatio(&m_videoInfo);
    m_aspectCode = a;
  }
  return a;
}

int32_t CPECorvane::SourceBitDepth() { return m_fileVideoMask ? (int32_t)m_bitsPerPixel.load() : 16; }
int32_t CPECorvane::SourceRate() { return m_fileVideoMask ? (int32_t)m_rate.load() : 30000; }
int32_t CPECorvane::SourceScale() { return m_fileVideoMask ? (int32_t)m_scale.load() : 1001; }
int32_t CPECorvane::SourceFourCC() { return m_fileVideoMask ? (int32_t)m_videoFourCC.load() : 0x32767579; }
int32_t CPECorvane::SourceVideoChannels() { return m_fileVideoMask ? 1 : 0; }
int32_t CPECorvane::SourceVideoFrameType()
{
  // Only these two single values are passed on; both bits together, or any other type, come out as
  // 0.
  const uint32_t t = m_pictureFlags.load() & XJQVID_FRAMETYPE_MASK;
  return (t == 0x100 || t == 0x200) ? (int32_t)t : 0;
}
int32_t CPECorvane::SourceAudioFourCC() { return m_fileAudioMask ? (int32_t)m_audioFourCC.load() : 0; }
// Returns the file's channel count, while the optional argument receives the number sent to the
// output, which may differ.
int32_t CPECorvane::SourceAudioChannels(int32_t* out)
{
  if (out) *out = m_outputAudioChannels.load();
  return m_fileAudioChannels.load();
}
int32_t CPECorvane::SourceAudioFrequency() { return (int32_t)m_audioRate.load(); }
int32_t CPECorvane::SourceAudioBitsPerSample() { return (int32_t)m_audioBits.load(); }

int32_t CPECorvane::SourceVideoBitRate()
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  MFHANDLE f = m_file.load();
  if (!f) return -1;
  MEDIACMD c;
  BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
  c.item = MCMD_ITEM_VIDEO_BYTES;
  c.value = 0;
  if (mfSetMode(&f, &c) == 0xFFFFFFFFu || c.start == -1) return -1;
  // The 64-bit byte count comes back in two halves, the upper in start and the lower in value.
  // Both go through uint32_t first, so a set top bit is not extended into the upper half.
  const uint64_t bytes = ((uint64_t)(uint32_t)c.start << 32) | (uint32_t)c.value;
  const int32_t d = Duration();
  if (bytes == 0 || d == 0) return -1;
  double fps = SourceScale() ? (double)SourceRate() / SourceScale() : 0;
  if (fps < 1) fps = 30;
  const int32_t t = CurTcType(0);
  // A high rate whose timecode type is not a high-rate one is halved, so 50 frames a second with
  // type 8 is reckoned as 25.
  if (fps > 30.1 && t != 16 && t != 32 && t != 64) fps /= 2;
  double kbit;
  // Longer clips divide the bits by the playing time: 12500000 bytes over 250 frames at 25 a
  // second is 10 seconds, or 9765. Short ones are scaled up to a second by a whole factor: a
  // single frame of 100000 bytes counts 25 times and gives 19531.
  if (d > (int32_t)(fps + 1))
    kbit = (double)bytes * 8 / (d / fps) / 1024;
  else
    kbit = (double)bytes * (double)(int64_t)(fps / d) * 8 / 1024;
  return (int32_t)kbit;
}

int32_t CPECorvane::SourceAudioBitRate()
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  MFHANDLE f = m_file.load();
  if (!f) return -1;
  MEDIACMD c;
  BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
  c.item = MCMD_ITEM_VIDEO_BYTES;
  // Asks for the same item as the video query with 1 in place of 0, and the answer is returned
  // from value without further calculation.
  c.value = 1;
  if (mfSetMode(&f, &c) == 0xFFFFFFFFu) return -1;
  return c.value;
}

namespace {

// Copies a UTF-8 text that may be longer than the buffer, cut between
// characters: half a character would come out as a wrong one.
void copyWholeUtf8(char* dst, size_t size, const char* src)
{
  size_t len = strlen(src);
  if (len >= size) {
    // One byte is kept for the terminator, so size must be at least 1. The loop then steps back
    // while the first byte dropped is a continuation byte: cutting the bytes a, b, C3, A9 to size
    // 4 goes from 3 back to 2 and keeps "ab".
    len = size - 1;
    while (len > 0 && ((unsigned char)src[len] & 0xC0) == 0x80) --len;
  }
  memcpy(dst, src, len);
  dst[len] = 0;
}

} // namespace

// Negative ids down to -27 are the engine's own figures, the rest are metadata. Texts are returned
// in m_textBuffer, which the next call overwrites, so a caller must copy what it wants to keep. A
// null result means there is no text.
const char* CPECorvane::SourceMetaDataSTR(int32_t id)
{
  char* t = m_textBuffer;
  const size_t n = sizeof m_textBuffer;
  switch (id) {
  case -27:
  case -26: {
    // The text adds the frames already in the output's play queue to the list count, whereas the
    // numeric query for the same ids returns the list count alone.
    const uint32_t q = m_out.open() ? m_out.bufsInPlayQ(m_videoChannelMask ? m_videoChannelMask.load() : 1u, 1) : 0;
    snprintf(t, n, "%ld", (long)(q + d_ListCount(id == -27 ? &m_displayList : &m_loadList)));
    return t;
  }
  case -25: snprintf(t, n, "Load=%dms (min=%d,max=%d)", (int)m_loadAvg, (int)m_loadMin, (int)m_loadMax); return t;
  case -24: snprintf(t, n, "Disp=%dms (min=%d,max=%d)", (int)m_dispAvg, (int)m_dispMin, (int)m_dispMax); return t;
  case -13: {
    if (m_needConvert.load() == 0) return strcpy(t, "RGBA Standard");
    static const uint32_t kYuv[] = {0x564E5955, 0x56555949, 0x59565955, 0x76323130, 0x76757963, 0x79755632, 0x30323449,
                                    0x32315659, 0x32323450, 0x32567579, 0x32595559, 0x32767579, 0x564E5559, 0x55595659};
    const uint32_t c = m_outputFourCC.load();
    for (uint32_t k : kYuv)
      if (k == c) {
        // The four characters are printed in both byte orders, highest byte first and then lowest
        // byte first.
        snprintf(t, n, "Realtime [%c%c%c%c(%c%c%c%c)]", (char)(c >> 24), (char)(c >> 16), (char)(c >> 8), (char)c,
                 (char)c, (char)(c >> 8), (char)(c >> 16), (char)(c >> 24));
        return t;
      }
    return strcpy(t, "Realtime-Unknown");
  }
  case -12: return strcpy(t, "DevIO");
  case -11:
  case -10:
  case -9: return nullptr;
  case -1: {
    const uint32_t s = m_scale.load();
    // Hundredths of a frame a second, cut and not rounded: 30000/1001 gives 2997 and prints 29.97.
    // The 64-bit product keeps a large rate from overflowing.
    const uint32_t q = s ? (uint32_t)((uint64_t)m_rate.load() * 100 / s) : 0;
    snprintf(t, n, "%u.%u", q / 100, q % 100);
    return t;
  }
  default: break;
  }
  // The engine figures without a text form of their own are printed from the numeric query, so
  // both calls share one source.
  if (id >= -27 && id < 0) {
    snprintf(t, n, "%d", SourceMetaDataDWORD(id));
    return t;
  }
  if (!IsBasicMetaData(id) && !IsExtendedMetaData(id)) return nullptr;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  MFHANDLE f = m_file.load();
  if (!f) {
    const char* own = xjqInfoText(&m_info, id);
    if (!own) return nullptr;
    copyWholeUtf8(t, n, own);
    return t;
  }
  // m_statusCmd is shared, so m_statusLock is held from filling it until its reply has been read.
  // It is taken after m_lock, in the same order as in the numeric query.
  std::lock_guard<std::mutex> sl(m_statusLock);
  mcmdInit(&m_statusCmd);
  m_statusCmd.command = MCMD_GET_ITEM;
  m_statusCmd.item = MCMD_ITEM_METADATA;
  m_statusCmd.value = id;
  if (mfSetMode(&f, &m_statusCmd) == 0xFFFFFFFFu) return nullptr;
  char text[MEDIACMD_STD_DATA];
  if (mcmdGetName(&m_statusCmd, text, sizeof text) < 0 || !text[0]) {
    // An item with no text may still hold a number. This applies only to ids in the numeric range,
    // and -1 there means no value.
    if (id >= XJQINFO_NUM_FIRST && m_statusCmd.start != -1) {
      snprintf(t, n, "%d", m_statusCmd.start);
      return t;
    }
    return nullptr;
  }
  copyWholeUtf8(t, n, text);
  return t;
}

// Here -1 stands for an unknown id, a figure with no numeric form and a failed query alike, so a
// caller cannot tell these apart.
int32_t CPECorvane::SourceMetaDataDWORD(int32_t id)
{
  switch (id) {
  case -27: return (int32_t)d_ListCount(&m_displayList);
  case -26: return (int32_t)d_ListCount(&m_loadList);
  case -25:
  case -24: return -1;
  case -23:
  case -22: return 0;
  case -21: return m_curFrame.load();
  case -20: return (int32_t)m_lastShown.load();
  case -19: return (int32_t)m_loadMax.load();
  case -18: return (int32_t)m_loadMin.load();
  case -17: return (int32_t)m_loadAvg.load();
  case -16: return (int32_t)m_dispMax.load();
  case -15: return (int32_t)m_dispMin.load();
  case -14: return (int32_t)m_dispAvg.load();
  case -13: return m_needConvert.load();
  case -12: return 0;
  case -11:
  case -10:
  case -9:
  case -1: return -1;
  case -8: return TargetHeight();
  case -7: return TargetWidth();
  case -6: return TargetLeft();
  case -5: return TargetTop();
  case -4: return (int32_t)m_stat4.load();
  case -3: return (int32_t)m_stat3.load();
  case -2: return (int32_t)m_stat2.load();
  default: break;
  }
  if (!IsBasicMetaData(id) && !IsExtendedMetaData(id)) return -1;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  MFHANDLE f = m_file.load();
  // With no file open the number comes from the engine's own m_info, as the text query does.
  if (!f) return xjqInfoNumber(&m_info, id);
  std::lock_guard<std::mutex> sl(m_statusLock);
  mcmdInit(&m_statusCmd);
  m_statusCmd.command = MCMD_GET_ITEM;
  m_statusCmd.item = MCMD_ITEM_METADATA;
  m_statusCmd.value = id;
  if (mfSetMode(&f, &m_statusCmd) == 0xFFFFFFFFu) return -1;
  return m_statusCmd.start;
}

// ---------------------------------------------------------------------------
// Items and the output window.

int32_t CPECorvane::ModeItem(int32_t value, int32_t second)
{
  MEDIACMD c;
  BuildCmd(&c, value == -1 ? MCMD_GET_ITEM : MCMD_SET_ITEM, 0x440);
  c.item = 31;
  c.value = value;
  c.end = second;
  SetMode(&c);
  return c.end != 0 ? c.value : 0;
}

// Hands the command straight to the output, without passing through the engine's own SetMode.
int32_t CPECorvane::OutputSetMode(MEDIACMD* cmd)
{
  if (!cmd || !m_out.open()) return -1;
  return (int32_t)m_out.setMode(cmd);
}

// Returns the first frame of the clip that covers the given frame, and the full reply in block. A
// frame of -1 means the current position.
int32_t CPECorvane::ClipAt(MEDIACMD* block, int32_t frame)
{
  if (!block) return -1;
  if (frame == -1) frame = CurPosition();
  MEDIACMD c;
  BuildCmd(&c, MCMD_GET_ITEM, 0x10060);
  c.item = MCMD_ITEM_CLIP_AT;
  c.value = frame;
  c.videoMask = c.audioMask = c.dataMask = 0;
  // The reply is checked as well as the result, since the clip must really contain the frame. With
  // value 100, start 10 and end 60 it covers 50 frames, 100 to 149; frame 150 counts as no clip.
  if (SetMode(&c) == 0 && frame >= c.value && frame <= c.value + (c.end - c.start) - 1) {
    memcpy(block, &c, sizeof c);
    return c.value;
  }
  // On a miss the block is still filled with a valid placeholder, so a caller that ignores the
  // result finds a readable name and -1 positions.
  mcmdInit(block);
  snprintf(reinterpret_cast<char*>(block->data), sizeof block->data, "<No Clip>");
  block->value = block->start = block->end = -1;
  block->videoMask = 1;
  block->audioMask = 3;
  return -1;
}

// Places the picture and chooses a zoom from the requested width. A left or top of -1 keeps the
// present one. In the command, start carries the top and end the left.
int32_t CPECorvane::TargetRect(int32_t left, int32_t top, int32_t width, int32_t height)
{
  MEDIACMD c;
  BuildCmd(&c, MCMD_SET_ITEM, 0x540);
  c.item = MCMD_ITEM_WINDOW_PLACE;
  c.value = 5;
  c.start = m_pictureTop;
  c.end = m_pictureLeft;
  peSetText(&c, m_windowName ? m_windowName : "");
  int32_t sw = 0, sh = 0;
  // Measured for the position the picture is about to have, before the members change, so the
  // comparison below uses the size found for the new place.
  peScreenSize(m_window, left != -1 ? left : m_targetLeft, top != -1 ? top : m_targetTop, width, height, &sw, &sh);
  if (left != -1) {
    m_targetLeft = m_pictureLeft = left;
    c.end = left;
  }
  if (top != -1) {
    m_targetTop = m_pictureTop = top;
    c.start = top;
  }
  const int32_t W = m_width.load(), H = (int32_t)AbsHeight();
  // Being smaller than the screen in one direction is enough. Only the width selects the zoom: for
  // a source 1920 wide, 960 gives 50 percent, 480 gives 25 and 3840 gives 200, and the height is
  // taken from the source.
  if (width < sw || height < sh) {
    if (width == W / 2) {
      m_zoom = 50;
      m_targetWidth = W / 2;
      m_targetHeight = H / 2;
      c.value = 2;
    } else if (width == W / 4) {
      m_zoom = 25;
      m_targetWidth = W / 4;
      m_targetHeight = H / 4;
      c.value = 3;
    } else if (width == 2 * W) {
      m_zoom = 200;
      m_targetWidth = 2 * W;
      m_targetHeight = 2 * H;
      c.value = 1;
    } else if (height != 0) {
      // A width that matches no zoom step is not kept: the target becomes the source's full size.
      // Only a height of 0 keeps the requested width, with value 5.
      m_zoom = 100;
      m_targetWidth = W;
      m_targetHeight = H;
      c.value = 1;
    } else {
      m_zoom = 100;
      m_targetWidth = width;
      m_targetHeight = 0;
      c.value = 5;
    }
  } else {
    // The request covers the screen in both directions. The command gets value 4, and the target
    // size is set to half the source, not to the size asked for.
    m_zoom = 100;
    m_targetWidth = W / 2;
    m_targetHeight = H / 2;
    c.value = 4;
  }
  SendOutput(&c);
  return 0;
}
