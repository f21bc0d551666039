// The driver thread of the IP video board: receive into the record queues
// (and pass-through while stopped), send the play queues.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "capturecommon.h"
#include "codecinfo.h"
#include "deviocodec.h"
#include "deviomonitor.h"
#include "framemem.h"
#include "ipvideo.h"
#include "kvaudioremap.h"
#include "kvlist.h"
#include "kvnetio.h"
#include "kvutil.h"
#include "netiorecv.h"
#include "netiothread.h"
#include "netiorecvframe.h"
#include "pixconv.h"
#include "pixconv_display.h"
#include "pixconv_planar.h"
#include "pixconv_scope.h"
#include "rvmancsender.h"
#include "vclock.h"

namespace {

constexpr uint32_t kYuv2 = 0x32767579u;
constexpr uint32_t kV210 = 0x76323130u;
// Frames the record queue keeps when nobody takes them.
constexpr uint32_t kRecQueueLimit = 5;
constexpr uint32_t kAudioBufferBytes = 128128;
constexpr uint32_t kMaxChannels = 16;
// Frames the play transfer hands the sender ahead of the slot clock, and
// the most frames a late pass catches up (more would overfill the
// sender, which drops frames when more than six wait).
constexpr int32_t kLeadFrames = 2;
constexpr int32_t kCatchUpFrames = 5;

void threadError(const char* text) { ErrOut("ERROR(DevIOIPVideoThread): %s\n", text); }

// The most bytes of 10-bit ancillary words a frame takes: 6144 words,
// whose v210 form fills the frame's ancillary bytes exactly.
constexpr uint32_t kAncWordBytes = 7680;
static_assert(kAncWordBytes * 8 / 10 / 12 * 16 == DFRAME_CAPTION_BYTES, "10-bit ancillary words fill the caption area");

// 10-bit words packed 4 in 5 bytes into v210, component after component
// (Cb Y Cr Y ...); the last group's rest is v210 black. Answers the v210
// bytes (whole 16-byte groups).
uint32_t ancWordsToV210(const uint8_t* packed, uint32_t bytes, uint8_t* out)
{
  const uint32_t words = bytes * 8 / 10;
  const uint32_t whole = words / 12, rest = words % 12;
  if (whole) NetIOPacked10ToV210(out, whole * 16, packed, whole * 6, 1, false);
  if (!rest) return whole * 16;
  uint32_t c[12];
  for (uint32_t k = 0; k < 12; ++k) {
    if (k >= rest) {
      c[k] = (k & 1) ? 0x040u : 0x200u;
      continue;
    }
    const size_t bit = size_t(whole * 12 + k) * 10;
    const uint32_t two = (uint32_t(packed[bit >> 3]) << 8) | packed[(bit >> 3) + 1];
    c[k] = (two >> (6 - (bit & 7))) & 0x3FFu;
  }
  for (uint32_t w = 0; w < 4; ++w) {
    const uint32_t v = c[3 * w] | (c[3 * w + 1] << 10) | (c[3 * w + 2] << 20);
    memcpy(out + whole * 16 + 4 * w, &v, 4);
  }
  return (whole + 1) * 16;
}

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// v210 to 8-bit 4:2:2 (UYVY): the top eight bits of each sample.
void v210ToYuv2(const uint8_t* in, uint32_t inStride, uint8_t* out, uint32_t width, uint32_t height)
{
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = in + size_t(y) * inStride;
    uint8_t* d = out + size_t(y) * width * 2;
    uint32_t emitted = 0;
    for (uint32_t g = 0; emitted < width * 2; ++g) {
      for (int w = 0; w < 4 && emitted < width * 2; ++w) {
        uint32_t word;
        memcpy(&word, s + 16 * g + 4 * w, 4);
        for (int k = 0; k < 3 && emitted < width * 2; ++k) d[emitted++] = uint8_t((word >> (10 * k + 2)) & 0xFF);
      }
    }
  }
}

// A converted play picture takes its frame's whole record: both timecodes
// with their user bits and the ancillary data the sender puts on its flow.
void copyFrameRecord(const DFRAME* from, DFRAME* to)
{
  to->frameNumber = from->frameNumber;
  to->tc1 = from->tc1, to->ub1 = from->ub1, to->tc2 = from->tc2, to->ub2 = from->ub2;
  to->ms = from->ms;
  to->captionFlags = from->captionFlags;
  to->captionLength = std::min<uint32_t>(from->captionLength, DFRAME_CAPTION_BYTES);
  memcpy(to->caption, from->caption, DFRAME_CAPTION_BYTES);
}

// The RGB and 16-bit 4:2:2 records the flows carry as v210. Records of
// code 0 are bitmaps of positive height (bottom row first); the named
// codes hold the top row first.
enum class RgbLayout { None, Bgra32, Bgr24, Rgb48, Bgr48, Rgb30, V216 };

RgbLayout rgbLayoutOf(uint32_t code, uint32_t bitCount)
{
  switch (code) {
  case 0:
    if (bitCount == 32) return RgbLayout::Bgra32;
    if (bitCount == 24) return RgbLayout::Bgr24;
    if (bitCount == 48) return RgbLayout::Rgb48;
    return RgbLayout::None;
  case 0x52473438u: return RgbLayout::Rgb48;  // 'RG48'
  case 0x42473438u: return RgbLayout::Bgr48;  // 'BG48'
  case 0x4C313052u: return RgbLayout::Rgb30;  // 'L10R'
  case 0x76323136u: return RgbLayout::V216;   // 'v216'
  default: return RgbLayout::None;
  }
}

uint32_t rgbLineBytes(RgbLayout l, uint32_t w)
{
  switch (l) {
  case RgbLayout::Bgr24: return w * 3;
  case RgbLayout::Bgra32:
  case RgbLayout::Rgb30:
  case RgbLayout::V216: return w * 4;
  case RgbLayout::None: return 0;
  default: return w * 6;
  }
}

using RgbScratch = IpVideoRgbScratch;

// Source row r of a picture in top-first order.
inline const uint8_t* rowOf(const uint8_t* p, uint32_t line, uint32_t h, uint32_t r, bool bottomUp)
{
  return p + size_t(bottomUp ? h - 1 - r : r) * line;
}

// A record's picture (rows `line` bytes apart, each holding at least
// rgbLineBytes) into v210 rows of CaptureV210LineBytes(w). SD pictures take
// the BT.601 matrix, the others BT.709, in legal range. False when the
// layout or size is refused.
bool rgbToV210(RgbLayout l, bool bottomUp, const uint8_t* src, uint32_t line, uint8_t* dst, uint32_t w, uint32_t h,
               RgbScratch& s)
{
  const bool hd = h > 576;
  const uint32_t v210Line = CaptureV210LineBytes(w);
  if (!rgbLineBytes(l, w) || line < rgbLineBytes(l, w) || !w || !h || (w & 1)) return false;
  if (l == RgbLayout::Bgra32 || l == RgbLayout::Bgr24) {
    const uint8_t* bgra = src;
    uint32_t bgraLine = line;
    if (l == RgbLayout::Bgr24) {
      s.rows.resize(size_t(w) * 4 * h);
      for (uint32_t r = 0; r < h; ++r)
        for (uint32_t i = 0; i < w; ++i) {
          uint8_t* px = &s.rows[(size_t(r) * w + i) * 4];
          memcpy(px, src + size_t(r) * line + i * 3, 3);
          px[3] = 0xFF;
        }
      bgra = s.rows.data();
      bgraLine = w * 4;
    }
    const uint32_t flags = hd ? PC_FLAG_BT709 : 0;
    const PCFRAMEDESC from{PC_FMT_BGRA, int32_t(w), bottomUp ? int32_t(h) : -int32_t(h), bgraLine, 0, flags};
    const PCFRAMEDESC to{PC_FMT_V210, int32_t(w), int32_t(h), v210Line, 0, flags};
    return pcConvertFrame(&from, bgra, &to, dst) == PC_OK;
  }
  const size_t n = size_t(w) * h;
  s.planes.resize(n * 2);
  uint16_t* y = s.planes.data();
  uint16_t* cb = y + n;
  uint16_t* cr = cb + n / 2;
  if (l == RgbLayout::V216) {
    // Cb Y0 Cr Y1 in 16-bit words: rounded to their top ten bits.
    auto ten = [](uint16_t v) { return uint16_t(std::min<uint32_t>((uint32_t(v) + 32u) >> 6, 1023u)); };
    for (uint32_t r = 0; r < h; ++r) {
      const uint8_t* in = rowOf(src, line, h, r, bottomUp);
      for (uint32_t p = 0; p < w / 2; ++p) {
        uint16_t q[4];
        memcpy(q, in + size_t(p) * 8, 8);
        cb[size_t(r) * (w / 2) + p] = ten(q[0]);
        y[size_t(r) * w + 2 * p] = ten(q[1]);
        cr[size_t(r) * (w / 2) + p] = ten(q[2]);
        y[size_t(r) * w + 2 * p + 1] = ten(q[3]);
      }
    }
  } else {
    // The planes converters read the top row first, R G B: the picture is
    // turned or its components swapped into the scratch rows when needed.
    const uint8_t* rgb = src;
    if (bottomUp || l == RgbLayout::Bgr48) {
      s.rows.resize(size_t(line) * h);
      for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* in = rowOf(src, line, h, r, bottomUp);
        uint8_t* out = &s.rows[size_t(r) * line];
        if (l != RgbLayout::Bgr48) {
          memcpy(out, in, line);
          continue;
        }
        for (uint32_t i = 0; i < w; ++i) {
          memcpy(out + i * 6, in + i * 6 + 4, 2);
          memcpy(out + i * 6 + 2, in + i * 6 + 2, 2);
          memcpy(out + i * 6 + 4, in + i * 6, 2);
        }
      }
      rgb = s.rows.data();
    }
    const int32_t matrix = hd ? 5 : 1;
    uint8_t* py = reinterpret_cast<uint8_t*>(y);
    uint8_t* pcb = reinterpret_cast<uint8_t*>(cb);
    uint8_t* pcr = reinterpret_cast<uint8_t*>(cr);
    const int32_t rc = l == RgbLayout::Rgb30
                           ? cycbcr_RGB10_to_YCbCrPlanar16(py, pcr, pcb, rgb, int32_t(w), int32_t(h), int32_t(w * 2),
                                                           int32_t(line), matrix, 0, 30)
                           : cycbcr_RGB64_to_YCbCrPlanar16(py, pcb, pcr, rgb, int32_t(w), int32_t(h), int32_t(w * 2),
                                                           int32_t(line), matrix, 0, 48);
    if (rc != 0) return false;
    // The planes hold 10-bit codes at the 16-bit scale.
    for (uint16_t& v : s.planes) v = uint16_t(v >> 6);
  }
  cycbcr_yuv422p10_to_012v(dst, y, cb, cr, w, h, v210Line, int32_t(w * 2), int32_t(w));
  return true;
}

// A v210 picture into a record's layout: rows `line` bytes apart (what
// a row holds past its pixels is zeroed).
bool v210ToRgb(RgbLayout l, bool bottomUp, const uint8_t* src, uint8_t* dst, uint32_t line, uint32_t w, uint32_t h,
               RgbScratch& s)
{
  const bool hd = h > 576;
  const uint32_t v210Line = CaptureV210LineBytes(w);
  if (!rgbLineBytes(l, w) || line < rgbLineBytes(l, w) || !w || !h || (w & 1)) return false;
  if (line > rgbLineBytes(l, w)) memset(dst, 0, size_t(line) * h);
  if (l == RgbLayout::Bgra32 || l == RgbLayout::Bgr24) {
    // The display conversion writes the top row first: into the scratch
    // rows, then each row to its place in the record's layout.
    s.rows.resize(size_t(w) * 4 * h);
    uint8_t* bgra = s.rows.data();
    if (pcDisplayToRgb(PC_FMT_V210, src, v210Line, size_t(v210Line) * h, bgra, w * 4, s.rows.size(), int32_t(w),
                       int32_t(h), hd ? PC_DISP_BT709 : PC_DISP_BT601) != PC_OK)
      return false;
    for (uint32_t r = 0; r < h; ++r) {
      const uint8_t* in = bgra + size_t(r) * w * 4;
      uint8_t* out = dst + size_t(bottomUp ? h - 1 - r : r) * line;
      if (l == RgbLayout::Bgra32) memcpy(out, in, size_t(w) * 4);
      else
        for (uint32_t i = 0; i < w; ++i) memcpy(out + i * 3, in + i * 4, 3);
    }
    return true;
  }
  const size_t n = size_t(w) * h;
  s.planes.resize(n * 3);
  uint16_t* p0 = s.planes.data();
  uint16_t* p1 = p0 + n;
  uint16_t* p2 = p1 + n;
  uint8_t* b0 = reinterpret_cast<uint8_t*>(p0);
  uint8_t* b1 = reinterpret_cast<uint8_t*>(p1);
  uint8_t* b2 = reinterpret_cast<uint8_t*>(p2);
  if (l == RgbLayout::V216) {
    // Luma, then the half-width Cb and Cr planes, at the 16-bit scale.
    uint16_t* cb = p1;
    uint16_t* cr = p1 + n / 2;
    if (cycbcr_012v_to_yuv422p16(b0, reinterpret_cast<uint8_t*>(cb), reinterpret_cast<uint8_t*>(cr), src, int32_t(w),
                                 int32_t(h), int32_t(w * 2), int32_t(v210Line)) != 0)
      return false;
    for (uint32_t r = 0; r < h; ++r) {
      uint8_t* out = dst + size_t(bottomUp ? h - 1 - r : r) * line;
      for (uint32_t p = 0; p < w / 2; ++p) {
        const uint16_t q[4] = {cb[size_t(r) * (w / 2) + p], p0[size_t(r) * w + 2 * p], cr[size_t(r) * (w / 2) + p],
                               p0[size_t(r) * w + 2 * p + 1]};
        memcpy(out + size_t(p) * 8, q, 8);
      }
    }
    return true;
  }
  if (cycbcr_v210ToRGBPlanarInt16(b0, b1, b2, src, int32_t(w), int32_t(h), int32_t(w * 2), int32_t(v210Line),
                                  hd ? 5 : 1, 0) != 0)
    return false;
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* out = dst + size_t(bottomUp ? h - 1 - r : r) * line;
    const size_t at = size_t(r) * w;
    for (uint32_t i = 0; i < w; ++i) {
      const uint16_t R = p0[at + i], G = p1[at + i], B = p2[at + i];
      if (l == RgbLayout::Rgb30) {
        // One big-endian word: R in bits 31-22, G 21-12, B 11-2.
        const uint32_t v = uint32_t(R >> 6) << 22 | uint32_t(G >> 6) << 12 | uint32_t(B >> 6) << 2;
        const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        memcpy(out + size_t(i) * 4, be, 4);
        continue;
      }
      const uint16_t px[3] = {l == RgbLayout::Bgr48 ? B : R, G, l == RgbLayout::Bgr48 ? R : B};
      memcpy(out + size_t(i) * 6, px, 6);
    }
  }
  return true;
}

// 8-bit 4:2:2 to v210 (samples widened by two zero bits).
void yuv2ToV210(const uint8_t* in, uint8_t* out, uint32_t outStride, uint32_t width, uint32_t height)
{
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = in + size_t(y) * width * 2;
    uint8_t* d = out + size_t(y) * outStride;
    memset(d, 0, outStride);
    const uint32_t n = width * 2;
    for (uint32_t i = 0, word = 0; i < n; i += 3, ++word) {
      uint32_t v = 0;
      for (uint32_t k = 0; k < 3 && i + k < n; ++k) v |= uint32_t(s[i + k]) << (10 * k + 2);
      memcpy(d + 4 * word, &v, 4);
    }
  }
}

} // namespace

void CKVIPVideo::DriverLoop()
{
  while (m_running) {
    if (!m_videoOpen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    uint32_t wait = PeriodMs() / 2;
    try {
      const int32_t s = State();
      if (s == 0 || s == 3 || s == 4 || s == 20) {
        wait = TransferEEFrame();
      } else if (s == 1 || s == 2) {
        const uint32_t now = vsyncGetCurMs();
        const int32_t since = m_lastSendSlot >= 0 ? vsyncMsDiff(now, uint32_t(m_lastSendSlot)) : 0;
        if (m_lastSendSlot >= 0 && since < int32_t(PeriodMs() / 2)) {
          // A slot further ahead than two frames is not ours to wait for
          // (the clock stepped back): the next pass sends in the slot of now.
          if (since < -2 * int32_t(PeriodMs())) {
            const uint32_t period = PeriodMs() ? PeriodMs() : 1;
            m_lastSendSlot = int64_t(uint32_t(now / period * period - period));
          }
          wait = 1;
        } else if (s == 2 && m_playQ && d_ListCount(m_playQ)) {
          wait = TransferPlayFrame();
        }
      }
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception\n%s(%d) %s", __FILE__, __LINE__, e.what());
      ErrOut("WARNING(DevIOIPVideoThread): %s\n", "Exception in IPVideo driver loop");
    }
    if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
}

uint32_t CKVIPVideo::TransferEEFrame()
{
  bool haveReceiver;
  {
    std::lock_guard<std::mutex> g(m_netLock);
    haveReceiver = m_receiver != nullptr;
  }
  if (!haveReceiver) {
    if (m_stampCount)
      ErrOut("Frames transferred %d pts %llu %.2f\n", (int)m_stampCount, (unsigned long long)m_stampSum,
             double(m_stampSum) / double(m_stampCount));
    m_stampCount = 0;
    m_stampSum = 0;
    m_lastStamp = 0;
    m_mediaTicks = -1;
    OpenNetIO(false);
    bool made;
    {
      std::lock_guard<std::mutex> g(m_netLock);
      made = m_receiver != nullptr;
    }
    if (!made) {
      // No receiver: the board stops and tries again in a second.
      MEDIACMD stop;
      initMediaCmd(&stop, 0);
      stop.speed = DEVIO_SPEED_UNSET;
      std::lock_guard<std::recursive_mutex> f(m_frameLock);
      ClearRecQ();
      if (m_state.command != 0) SetMode(&stop);
      return 1000;
    }
  }
  const uint32_t width = uint32_t(m_vid.bmi.width);
  const uint32_t height = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  const uint32_t stride = CaptureV210LineBytes(width);
  const uint32_t pictureBytes = stride * height;
  DFRAME* v = nullptr;
  if (DFrameMem(DFM_ALLOC, pictureBytes, 0, &v) != 0 || !v) {
    threadError("Unable to allocate EE video frame");
    return PeriodMs();
  }
  if (!m_audioBuffer) {
    m_audioBuffer = static_cast<uint8_t*>(malloc(kAudioBufferBytes));
    m_audioCapacity = m_audioBuffer ? kAudioBufferBytes : 0;
  }
  NetIORecvFrame rec{};
  rec.video = v->data;
  rec.videoCapacity = v->capacity < pictureBytes ? v->capacity : pictureBytes;
  rec.width = width;
  rec.height = height;
  rec.rate = m_vid.rate;
  rec.scale = m_vid.scale;
  rec.videoCode = NETIO_FCC_V210;
  rec.flags = NETIO_RF_VIDEO | NETIO_RF_CALLER_OWNS | NETIO_RF_AUDIO;
  rec.interlaced = (m_vid.pictureFlags & 0x100u) ? 1 : 0;
  uint32_t channels = m_ipConfig.flow[DEVIO_IP_RX_AUDIO0].totalChannels;
  rec.audioChannels = channels > kMaxChannels ? kMaxChannels : channels;
  rec.sampleRate = 48000;
  rec.audio = m_audioBuffer;
  rec.audioCapacity = m_audioCapacity;
  // The picture's ancillary data comes with it: room for 23 v210 lines
  // (the blanking's share of a picture), of which a frame's caption area
  // takes what it holds.
  const size_t ancRoom = std::max<size_t>(size_t(stride) * 23, DFRAME_CAPTION_BYTES);
  if (m_ancBuffer.size() != ancRoom) m_ancBuffer.assign(ancRoom, 0);
  rec.anc = m_ancBuffer.data();
  rec.ancCapacity = uint32_t(m_ancBuffer.size());
  rec.flags |= NETIO_RF_ANC;
  // The packet records of every flow, appended, while a scope engine
  // shows them.
  if (m_scope && g_devioMonitorServices.scopeAddPackets) {
    const uint32_t bytes = std::max<uint32_t>(width, 1920u) * 224u;
    if (!m_packetFrame && (DFrameMem(DFM_ALLOC, bytes, 0, &m_packetFrame) != 0 || !m_packetFrame)) {
      m_packetFrame = nullptr;
      threadError("Unable to alloc frame for RTP info");
    }
    if (m_packetFrame) {
      rec.packetInfo = m_packetFrame->data;
      rec.packetInfoCapacity = std::min(m_packetFrame->capacity, bytes);
      rec.flags |= NETIO_RF_VIDEO_INFO | NETIO_RF_AUDIO_INFO | NETIO_RF_ANC_INFO;
    }
  }
  NetIORecvFrame* recp = &rec;
  int32_t got;
  {
    std::lock_guard<std::mutex> g(m_netLock);
    got = m_receiver ? kvnetioGetFrame(m_receiver, &recp) : -1;
  }
  const uint32_t now = vsyncGetCurMs();
  std::lock_guard<std::recursive_mutex> g(m_frameLock);
  const int32_t state = m_state.command;
  const bool recording = (state == 3 || state == 4 || state == 20) && m_recQ &&
                         (m_endFrame < 0 || m_startFrame + m_recordCount < m_endFrame);
  // The input's format as it arrives, also when it is not the board's
  // (items 417 and 611 answer it).
  if (got == 0 && rec.rate && rec.scale)
    m_detectedFormat = IpVideoSignalOf(int32_t(rec.width), int32_t(rec.height), rec.rate, rec.scale, rec.interlaced != 0);
  const bool picture = got == 0 && rec.videoBytes && rec.width == width && rec.height == height;
  if (got == 0 && !picture && rec.videoBytes) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      ErrOut("ERROR(DevIOIPVideoThread): received picture %ux%u, the board's is %ux%u; not recorded\n",
             (unsigned)rec.width, (unsigned)rec.height, (unsigned)width, (unsigned)height);
  }
  const int32_t number = recording ? m_startFrame + m_recordCount : m_frameCounter;
  if (got == 0) QueuePacketInfo(rec);
  // The sound is measured whatever the state; its pair frames are made
  // for the record queues and the scope.
  DFRAME* pairs[DEVIO_AUDIO_PAIRS] = {};
  if (got == 0 && rec.audioBytes && rec.sampleRate && m_aud.wfx.samplesPerSec &&
      rec.sampleRate != m_aud.wfx.samplesPerSec) {
    // The receiver hands 44.1 and 96 kHz sound at its own rate; this board
    // resamples nothing.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      ErrOut("ERROR(DevIOIPVideoThread): received sound at %u Hz, the board's is %u Hz; recorded as it came\n",
             (unsigned)rec.sampleRate, (unsigned)m_aud.wfx.samplesPerSec);
  }
  if (rec.audioBytes)
    SplitSound(&rec, number, m_lastFrameMs ? m_lastFrameMs.load() : now, recording || m_scope != nullptr, pairs);
  for (int p = DEVIO_AUDIO_PAIRS - 1; p >= 0; --p) {
    if (!pairs[p]) continue;
    AddAudMon(pairs[p], p);
    if (recording && m_audioRecQ[p] && d_ListAddHead(m_audioRecQ[p], pairs[p])) continue;
    freeFrame(pairs[p]);
  }
  if (!picture) {
    freeFrame(v);
    return got == 0 ? 2 : (PeriodMs() / 8 ? PeriodMs() / 8 : 1);
  }
  if (m_lastStamp && rec.frameStamp > m_lastStamp) {
    ++m_stampCount;
    m_stampSum += rec.frameStamp - m_lastStamp;
  }
  m_lastStamp = rec.frameStamp;
  const RgbLayout rgb = rgbLayoutOf(m_vid.bmi.compression, m_vid.bmi.bitCount);
  if (rgb != RgbLayout::None) {
    // RGB and 16-bit records: the v210 picture in the record's layout.
    const uint32_t line = m_vid.bytesPerLine, bytes = line * height;
    DFRAME* c = nullptr;
    if (DFrameMem(DFM_ALLOC, bytes, 0, &c) == 0 && c) {
      if (v210ToRgb(rgb, m_vid.bmi.compression == 0, v->data, c->data, line, width, height, m_rgbScratch)) {
        c->length = bytes;
      } else {
        threadError("Unable to convert the received picture to the record's layout");
        freeFrame(c);
      }
    } else {
      c = nullptr;
      threadError("Unable to allocate EE video frame");
    }
    freeFrame(v);
    v = c;
    if (!v) return PeriodMs();
  } else if (m_transferFourCC == kV210) {
    v->length = pictureBytes;
  } else {
    // 8-bit records: the v210 picture narrowed into a frame of its own.
    DFRAME* y = nullptr;
    if (DFrameMem(DFM_ALLOC, width * height * 2, 0, &y) == 0 && y) {
      v210ToYuv2(v->data, stride, y->data, width, height);
      y->length = width * height * 2;
    }
    freeFrame(v);
    v = y;
    if (!v) return PeriodMs();
  }
  // The picture's time is its RTP media time (90 kHz, as the receiver's
  // stamp carries it for every flow type) in milliseconds, so frames stand
  // a period apart whenever they arrived; the stamp wraps at 2^33.
  if (rec.rtpTimestamp || rec.frameStamp) {
    constexpr uint64_t kWrap = 1ull << 33;
    const uint64_t stamp = rec.frameStamp % kWrap;
    if (m_mediaTicks < 0) {
      m_mediaTicks = int64_t(stamp);
    } else {
      const uint64_t last = uint64_t(m_mediaTicks) % kWrap;
      int64_t step = int64_t((stamp - last) % kWrap);
      if (step >= int64_t(kWrap / 2)) step -= int64_t(kWrap);   // an older picture
      m_mediaTicks += step;
    }
    v->ms = uint32_t(uint64_t(m_mediaTicks) / 90u);
  } else {
    v->ms = now;
  }
  v->frameNumber = number;
  v->tc1 = v->tc2 = uint32_t(number);
  v->ub1 = v->ub2 = 0;
  TakeAncillary(v, rec);
  ++m_frameCounter;
  ++m_framesReceived;
  // The monitors and the scope see every received picture; the preview
  // takes a recorded picture's copy, any other picture itself.
  AddVidMon(v, 1);
  if (!recording) {
    PreviewQueueAdd(&v, 1);
    ++m_framesMonitored;
    freeFrame(v);
    return 0;
  }
  PreviewQueueAdd(&v, 0);
  ++m_framesMonitored;
  ++m_recordCount;
  // The translator codes the picture into the record queue.
  d_List* into = m_translate.load() && m_codec && m_codec->IsRunning() ? m_codec->GetCompRecList() : m_recQ;
  if (!d_ListAddHead(into, v)) freeFrame(v);
  while (d_ListCount(m_recQ) > kRecQueueLimit) {
    DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(m_recQ));
    freeFrame(old);
    ++m_recordsOverrun;
  }
  for (int p = 0; p < DEVIO_AUDIO_PAIRS; ++p) {
    d_List* q = m_audioRecQ[p];
    while (q && d_ListCount(q) > d_ListCount(m_recQ) + kRecQueueLimit) {
      DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(q));
      freeFrame(old);
    }
  }
  return PeriodMs() / 8;
}

void CKVIPVideo::TakeAncillary(DFRAME* v, const NetIORecvFrame& rec)
{
  v->captionFlags = v->captionLength = 0;
  const uint32_t flags = rec.ancFlags;
  if (!rec.anc || !rec.ancBytes) return;
  if (flags & NETIO_ANC_WORDS10) {
    const uint32_t n = std::min(rec.ancBytes, rec.ancCapacity);
    if (n > DFRAME_CAPTION_BYTES)
      ErrOut("Too much Anc Data CKVIPVideo::TransferEEFrame (%d > %d)", int(n), int(kAncWordBytes));
    v->captionLength = ancWordsToV210(rec.anc, std::min(n, kAncWordBytes), v->caption);
    v->captionFlags = NETIO_ANC_WORDS10;
    return;
  }
  if (!(flags & (0x1000u | 0x20000u))) return;
  // Our receiver hands over exactly the bytes it counts: a list reduced to
  // its caption packet has no length of the rest after it, so the count is
  // not grown by bytes never delivered.
  const uint32_t n = std::min<uint32_t>({rec.ancBytes, rec.ancCapacity, DFRAME_CAPTION_BYTES});
  memcpy(v->caption, rec.anc, n);
  v->captionLength = n;
  v->captionFlags = flags;
  // The ATC packets of the list: LTC into the first timecode, the first
  // field's VITC into the second.
  if (!(flags & 0x20000u) || (flags & 0x1000u) || !m_vid.scale) return;
  const double rate = double(m_vid.rate) / double(m_vid.scale);
  for (const RvmAncPacket& p : RvmAncFromCaptionArea(flags, v->caption, n, 9)) {
    const int32_t kind = RvmAncTimecodeKind(p);
    uint32_t frames = 0, bits = 0;
    if ((kind != kRvmAtcLtc && kind != kRvmAtcVitc1) || !RvmAncTimecodeFrames(p, rate, &frames, &bits)) continue;
    if (kind == kRvmAtcLtc) v->tc1 = frames, v->ub1 = bits;
    else v->tc2 = frames, v->ub2 = bits;
  }
}

void CKVIPVideo::SplitSound(NetIORecvFrame* rec, int32_t number, uint32_t ms, bool wanted,
                            DFRAME* pairs[DEVIO_AUDIO_PAIRS])
{
  const uint32_t channels = rec->audioChannels;
  if (channels < 2 || channels > kMaxChannels) {
    rec->audioBytes = 0;
    return;
  }
  const bool packed24 = (rec->flags & NETIO_RF_AUDIO24) != 0;
  const uint32_t width = packed24 ? 3 : 4;
  const uint32_t samples = rec->audioBytes / channels / width;
  rec->audioBytes = 0;
  if (!samples) return;
  // One pass into the board's 32-bit block: the network's big-endian
  // 24-bit words widened, 32-bit samples as they are.
  const size_t n = size_t(samples) * channels;
  if (m_soundBlock.size() < n) m_soundBlock.resize(n);
  int32_t* block = m_soundBlock.data();
  if (packed24) {
    const uint8_t* in = rec->audio;
    for (size_t i = 0; i < n; ++i, in += 3)
      block[i] = int32_t((uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8));
  } else {
    memcpy(block, rec->audio, n * 4);
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block);
  // Silence that stands in for late sound is recorded (the record keeps
  // its timing) but never measured: the meters read only sound that came,
  // which goes on where the stand-in begins.
  const uint32_t heard = samples - std::min(samples, rec->audioPadFrames);
  if (heard) MeasureLoudness(heard, channels, 32, bytes);
  uint32_t map[DEVIO_AUDIO_MAP_ENTRIES];
  InputMap(map);
  AudioRemap32Bit(bytes, channels, uint32_t(n * 4), samples, map, m_pairLevelA, m_pairLevelB);
  if (!wanted) return;
  for (uint32_t pair = 0; pair < channels / 2 && pair < DEVIO_AUDIO_PAIRS; ++pair) {
    DFRAME* a = nullptr;
    if (DFrameMem(DFM_ALLOC, samples * 8 + 4096, 0, &a) != 0 || !a) {
      threadError("Unable to allocate audio frame");
      continue;
    }
    int32_t* out = reinterpret_cast<int32_t*>(a->data);
    const int32_t* in = block + pair * 2;
    for (uint32_t s = 0; s < samples; ++s, in += channels, out += 2) {
      out[0] = in[0];
      out[1] = in[1];
    }
    a->length = samples * 8;
    a->ms = ms;
    a->frameNumber = number;
    a->tc1 = uint32_t(number);
    pairs[pair] = a;
  }
}

void CKVIPVideo::QueuePacketInfo(const NetIORecvFrame& rec)
{
  if (!m_packetFrame || !m_scope || !g_devioMonitorServices.scopeAddPackets) return;
  const uint64_t total = uint64_t(rec.videoInfoBytes) + rec.audioInfoBytes + rec.ancInfoBytes;
  if (!total || total > rec.packetInfoCapacity) return;
  // The three streams' byte counts in the words the scope reads.
  const uint32_t lengths[3] = {rec.videoInfoBytes, rec.audioInfoBytes, rec.ancInfoBytes};
  memcpy(&m_packetFrame->pictureFlags, lengths, sizeof(lengths));
  m_packetFrame->length = uint32_t(total);
  if (g_devioMonitorServices.scopeAddPackets(m_scope, m_packetFrame) == 0) ++m_packetFrames;
}

void CKVIPVideo::MonitorSent(DFRAME* video, DFRAME* const* pairs, uint32_t count)
{
  FeedFrameMonitors(video, pairs, int(count), m_playMeter);
  if (video) {
    PreviewQueueAdd(&video, 0);
    ++m_framesMonitored;
  }
}

void CKVIPVideo::OfferToMonitor(const DFRAME* sent)
{
  if (!sent || m_monitorFrame.load()) return;
  if (!m_monitor.joinable()) m_monitor = std::thread([this] { MonitorLoop(); });
  // The sender owns and may draw on the frame it was given: the monitor
  // gets its own copy.
  DFRAME* copy = nullptr;
  const DFRAME* src = sent;
  if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &copy) != 0 || !copy) {
    freeFrame(copy);
    threadError("Unable to copy the sent frame for the ip video monitor");
    return;
  }
  DFRAME* empty = nullptr;
  if (!m_monitorFrame.compare_exchange_strong(empty, copy)) freeFrame(copy);
}

DFRAME* CKVIPVideo::DecodeMonitorFrame(DFRAME* sent)
{
  if (!IsCompressedIpType(m_ipVideoType) || !sent || !sent->data) return nullptr;
  // The coding senders take the board's own pictures (the record's layout,
  // 'yuv2' or v210, which the monitors read): nothing to decode.
  const uint32_t layout = m_vid.bmi.compression;
  if (layout == kYuv2 || layout == kV210) return sent->length >= m_vid.bmi.sizeImage ? sent : nullptr;
  // Coded pictures (TR-01's JPEG 2000): decoded to v210 for the monitors.
  const uint32_t width = uint32_t(m_vid.bmi.width);
  const uint32_t height = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  if (!m_monitorCodec && !m_monitorCodecFailed) {
    // The JPEG 2000 row's 8-bit and RGBA codestreams take its decoder too.
    const bool j2k = layout == 0x5647324Au || layout == 0x6D6A7032u;
    m_monitorCodec = kvcodecOpen(0, j2k ? 0x5F47324Au : layout, 0, 0x7FFFFFFF);
    if (m_monitorCodec) {
      codecSetItem(m_monitorCodec, KVCODEC_ITEM_HEIGHT, intptr_t(height));
      codecSetItem(m_monitorCodec, KVCODEC_ITEM_WIDTH, intptr_t(width));
      codecSetItem(m_monitorCodec, KVCODEC_ITEM_RATE, intptr_t(m_vid.rate));
      codecSetItem(m_monitorCodec, KVCODEC_ITEM_SCALE, intptr_t(m_vid.scale));
      codecSetColorSpace(m_monitorCodec, kV210);
    } else {
      // Once: the pictures still leave, only the monitors go without.
      m_monitorCodecFailed = true;
      threadError("Unable to open the ip video monitor decoder");
    }
  }
  if (!m_monitorCodec || !sent->length) return nullptr;
  DFRAME* shown = nullptr;
  if (DFrameMem(DFM_ALLOC, CaptureV210LineBytes(width) * height, 0, &shown) != 0 || !shown) return nullptr;
  if (codecConvert(m_monitorCodec, sent, shown) != 0) {
    freeFrame(shown);
    return nullptr;
  }
  shown->frameNumber = sent->frameNumber;
  shown->ms = sent->ms;
  return shown;
}

void CKVIPVideo::MonitorLoop()
{
  pthread_setname_np(pthread_self(), "IPVideoMonitor");
  NetIONormalThreadPolicy();  // not one of the board's real-time threads
  while (m_running) {
    DFRAME* sent = m_monitorFrame.load();
    if (sent) {
      DFRAME* shown = DecodeMonitorFrame(sent);
      const bool same = shown == sent;
      if (shown && AddVidMon(shown, 1) == 0) {
        PreviewQueueAdd(&shown, 1);  // the preview keeps or frees it
        ++m_framesMonitored;
      }
      // The slot empties only now: a frame sent meanwhile was not queued.
      DFRAME* done = m_monitorFrame.exchange(nullptr);
      if (!same) freeFrame(shown);
      if (!same || shown) freeFrame(done);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

uint32_t CKVIPVideo::TransferPlayFrame()
{
  const uint32_t start = vsyncGetCurMs();
  bool haveSender;
  {
    std::lock_guard<std::mutex> g(m_netLock);
    haveSender = m_sender != nullptr;
  }
  if (!haveSender) {
    OpenNetIO(true);
    bool made;
    {
      std::lock_guard<std::mutex> g(m_netLock);
      made = m_sender != nullptr;
    }
    if (!made) {
      MEDIACMD pause;
      initMediaCmd(&pause, 1);
      std::lock_guard<std::recursive_mutex> f(m_frameLock);
      ClearPlayQ();
      SetMode(&pause);
      return 1000;
    }
  }
  const uint32_t period = PeriodMs();
  DFRAME* f = nullptr;
  DFRAME* pairs[8] = {};
  uint32_t n = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_frameLock);
    if (!m_playQ || !d_ListCount(m_playQ)) return period / 2;
    const uint32_t ch = m_ipConfig.flow[DEVIO_IP_TX_AUDIO0].totalChannels;
    n = ch / 2 > 8 ? 8 : ch / 2;
    // A picture leaves with its sound: wait for every carried pair.
    for (uint32_t p = 0; p < n; ++p)
      if (!m_audioPlayQ[p] || !d_ListCount(m_audioPlayQ[p])) return period / 16 ? period / 16 : 1;
    uint32_t queuedVideo = 0, queuedAudio = 0;
    {
      std::lock_guard<std::mutex> ng(m_netLock);
      kvnetioGetQueueLevels(m_sender, 0, &queuedVideo, &queuedAudio);
    }
    // The coding senders keep no more than three pictures (level with their
    // sound; the oldest go beyond that): the board holds the rest back.
    if (queuedVideo > (IsCompressedIpType(m_ipVideoType) ? 2u : 15u)) return period / 16 ? period / 16 : 1;
    f = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
    for (uint32_t p = 0; p < n; ++p) pairs[p] = static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[p]));
  }
  if (!f) return period / 2;
  // The slot follows the frames sent, one period a frame, so a pass the
  // machine held back catches up the frames it owes and the sender keeps
  // the frames it has ahead. Starting (or after a longer gap) the slot
  // begins kLeadFrames back: the sender gets that many frames at once,
  // which ride out a late pass instead of the wire repeating a picture
  // while the play queue is full.
  const uint32_t slot = period ? start / period * period : start;
  const int32_t lead = kLeadFrames * int32_t(period);
  const int32_t catchUp = kCatchUpFrames * int32_t(period);
  const int32_t behind = m_lastSendSlot >= 0 ? vsyncMsDiff(slot, uint32_t(m_lastSendSlot)) : catchUp + 1;
  if (behind >= 0 && behind <= catchUp) m_lastSendSlot = int64_t(uint32_t(m_lastSendSlot + period));
  else m_lastSendSlot = int64_t(uint32_t(slot - uint32_t(lead)));
  const bool owed = vsyncMsDiff(slot, uint32_t(m_lastSendSlot)) > 0;
  f->ms = uint32_t(m_lastSendSlot) + period;
  const uint32_t width = uint32_t(m_vid.bmi.width);
  const uint32_t height = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  // The superimposed texts go on the picture that leaves, unless the
  // process keeps them to the computer display. They are drawn in the
  // board's own layout: an 8-bit picture before it is widened.
  const bool burnIn = m_superimpose.load() && !g_devio.superimposeVgaOnly;
  bool burnt = false;
  // The translator's pictures are the flows' layout whatever the record's code.
  const bool eightBit = m_transferFourCC == kYuv2 && (m_vid.bmi.compression == kYuv2 || m_translate.load());
  if (eightBit && !IsCompressedIpType(m_ipVideoType)) {
    // The flows carry 10-bit pictures (the coding senders take the board's own).
    if (burnIn) DoSuperimpose(f);
    burnt = true;
    DFRAME* t = nullptr;
    if (DFrameMem(DFM_ALLOC, CaptureV210LineBytes(width) * height, 0, &t) == 0 && t) {
      yuv2ToV210(f->data, t->data, CaptureV210LineBytes(width), width, height);
      t->length = CaptureV210LineBytes(width) * height;
      copyFrameRecord(f, t);
    }
    freeFrame(f);
    f = t;
  }
  const RgbLayout rgb = rgbLayoutOf(m_vid.bmi.compression, m_vid.bmi.bitCount);
  bool monitored = false;
  if (f && rgb != RgbLayout::None && !IsCompressedIpType(m_ipVideoType)) {
    // RGB and 16-bit records leave as v210. The texts are drawn and the
    // monitors shown the picture in the record's own layout, which their
    // record describes.
    if (burnIn) DoSuperimpose(f);
    burnt = true;
    MonitorSent(f, pairs, n);
    monitored = true;
    const uint32_t v210Bytes = CaptureV210LineBytes(width) * height;
    const uint32_t line = m_vid.bytesPerLine;
    const uint64_t need = uint64_t(line) * height;
    DFRAME* t = nullptr;
    if (f->length < need) {
      ErrOut("ERROR(DevIOIPVideoThread): play frame %d holds %u bytes, its picture %llu; not sent\n",
             int(f->frameNumber), unsigned(f->length), (unsigned long long)need);
    } else if (DFrameMem(DFM_ALLOC, v210Bytes, 0, &t) != 0 || !t) {
      t = nullptr;
      threadError("Unable to allocate ip video transfer frame");
    } else if (!rgbToV210(rgb, m_vid.bmi.compression == 0, f->data, line, t->data, width, height, m_rgbScratch)) {
      threadError("Unable to convert the play frame to v210");
      freeFrame(t);
    } else {
      t->length = v210Bytes;
      copyFrameRecord(f, t);
    }
    freeFrame(f);
    f = t;
  }
  // The coding types' pictures go to the monitors on their own thread
  // (after the texts are drawn, as they leave); here only the sound.
  const bool coded = IsCompressedIpType(m_ipVideoType);
  if (!monitored) MonitorSent(coded ? nullptr : f, pairs, n);
  // The monitors have had the clean picture (they draw their own texts).
  if (burnIn && !burnt && f) DoSuperimpose(f);
  if (coded) OfferToMonitor(f);
  {
    std::lock_guard<std::mutex> g(m_netLock);
    if (f && m_sender && kvnetioAddVideo(m_sender, f, 1) == 0) f = nullptr;
    for (int p = int(n) - 1; p >= 0; --p) {
      if (!pairs[p]) continue;
      pairs[p]->ms = m_lastFrameMs + period;
      if (m_sender && kvnetioAddAudio(m_sender, pairs[p], uint32_t(p), 1) == 0) pairs[p] = nullptr;
    }
  }
  freeFrame(f);
  for (DFRAME*& a : pairs) freeFrame(a);
  ++m_framesSent;
  const uint32_t took = vsyncGetCurMs() - start;
  if (owed) return 0;
  return took < period ? period - took - 1 : 0;
}
