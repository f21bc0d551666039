// The Bluefish record step: each pass moves the last completely captured
// card buffer into a frame with its embedded sound and timecode, shows it
// and, while recording, queues it with one frame per stereo pair.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "bluefish444.h"
#include "deviostate.h"
#include "vclockcmd.h"
#include "bluefish444audio.h"
#include "deviocodec.h"
#include "framemem.h"
#include "kvaudioltc.h"
#include "kvaudioremap.h"
#include "kvlist.h"
#include "kvlog.h"
#include "kvvitc.h"
#include "tcconv.h"
#include "vclock.h"

#define BF_RECORD_SOURCE "modules/devio/bluefish444/bluefish444record.cpp"

namespace {

constexpr uint32_t k16K = 16384;
constexpr uint32_t kHancBufferBytes = 512u * 1024u;
constexpr uint32_t kCardChannels = 16;
constexpr uint32_t kMaxSamples = 2002;
constexpr uint32_t kChannelMask16 = 0x3FCFF;   // channels 1-8 and 9-16 of the decoder
constexpr uint32_t kNoTimecode = 0xFFFFFFFFu;
// Intervals a late record pass may catch up without waiting.
constexpr uint32_t kLatchedIntervals = 2;

uint32_t round16K(uint32_t x) { return (x + k16K - 1) & ~(k16K - 1); }

void warn(const char* t) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIOBF444Thread): %s\n", t); }

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// A frame record of at least bytes of data.
DFRAME* allocFrame(uint32_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, DFRAME_EXT_RECORD_SIZE, &f) != 0) return nullptr;
  return f;
}

} // namespace

// Four pixels (three words) a step; every byte of a step is read before
// any is written, so src may be dst.
void BlueSwapRedBlue24(const uint8_t* src, uint8_t* dst, uint32_t n)
{
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4, src += 12, dst += 12) {
    uint32_t a, b, c;
    memcpy(&a, src, 4), memcpy(&b, src + 4, 4), memcpy(&c, src + 8, 4);
    const auto at = [](uint32_t w, int k) { return w >> (8 * k) & 0xFFu; };
    const uint32_t x = at(a, 2) | at(a, 1) << 8 | at(a, 0) << 16 | at(b, 1) << 24;
    const uint32_t y = at(b, 0) | at(a, 3) << 8 | at(c, 0) << 16 | at(b, 3) << 24;
    const uint32_t z = at(b, 2) | at(c, 3) << 8 | at(c, 2) << 16 | at(c, 1) << 24;
    memcpy(dst, &x, 4), memcpy(dst + 4, &y, 4), memcpy(dst + 8, &z, 4);
  }
  for (; i < n; ++i, src += 3, dst += 3) {
    const uint8_t r = src[0], g = src[1], b = src[2];
    dst[0] = b, dst[1] = g, dst[2] = r;
  }
}

uint32_t CBlueFish444::HancWordToFrames(uint64_t w, uint32_t* userBits)
{
  auto digit = [&](int bit, uint32_t mask) { return (uint32_t)(w >> bit) & mask; };
  const uint32_t hh = digit(56, 3) * 10 + digit(48, 15), mm = digit(40, 7) * 10 + digit(32, 15),
                 ss = digit(24, 7) * 10 + digit(16, 15), ff = digit(8, 3) * 10 + digit(0, 15);
  char text[16];
  snprintf(text, sizeof text, "%02u%02u%02u%02u", hh % 100, mm % 100, ss % 100, ff % 100);
  uint32_t frames = 0;
  if (tcconvTextToFrames(text, tcType() | 0x100u, &frames) == TCCONV_ERROR) frames = 0;
  if (userBits) {
    uint32_t ub = 0;
    for (int n = 0; n < 8; ++n) ub |= ((uint32_t)(w >> (4 + 8 * n)) & 0xFu) << (4 * n);
    *userBits = ub;
  }
  return frames;
}

uint32_t CBlueFish444::RecordBlankMs(uint32_t intervalsBack)
{
  // A pass that caught up took an interval the card has moved past: its
  // frame's time lies whole frames before the boundary now in progress (a
  // distance past the latch is no count the pass can trust).
  const uint32_t back = intervalsBack <= kLatchedIntervals ? intervalsBack : 0;
  uint32_t blank = CurrentBlankMs() - (uint32_t)lround(back * m_framePeriodMs);
  // Two frames never share a vertical interval. A stamp the sync thread
  // made late, or whole frames reckoned over intervals that came unevenly,
  // can still answer the time of the frame before: the frame then goes one
  // millisecond after it, so the times of the pictures (and of the sound
  // timed with them) keep their order.
  if (m_recordBlankValid && (int32_t)(blank - m_recordBlankMs) <= 0) blank = m_recordBlankMs + 1;
  m_recordBlankMs = blank;
  m_recordBlankValid = true;
  return blank;
}

int32_t CBlueFish444::TransferRecordFrame()
{
  ++m_recordPasses;
  BLUEVELVETC_HANDLE in0 = m_input[0];
  if (!in0) return 5;
  DFRAME* frame = nullptr;
  try {
    if (m_inputMode == BLUE_INVALID_VIDEO_MODE) {
      // Capture was started before the input carried a signal: its ring
      // was never primed. Once a signal is there, capture starts again on
      // it; until then there is nothing to record.
      uint32_t live = BLUE_INVALID_VIDEO_MODE;
      bfcQueryCardProperty32(in0, BLUE_PROP_INPUT_VIDEO_MODE, &live);
      if (live < BLUE_INVALID_VIDEO_MODE) {
        ErrOut("BlueFish input signal arrived (mode %u): capture started", live);
        HwStartRecord();
        return 2;
      }
    }
    uint32_t golden = 0;
    if (bfcGetVideoBytesPerFrameGolden(m_inputMode, m_updateFormat, m_memoryFormat, &golden) != BLUE_OK || !golden)
      return 50;
    uint32_t counter = 0;
    // One interval a pass. A pass that took longer than an interval (a
    // loaded host) has its interval already: the card latches the last
    // frames that came in, and waiting for the next interval would lose
    // one of them every pass. Further behind than the latch, the pass
    // waits and starts counting again.
    const uint32_t seen = m_inputInterval.load();
    const uint32_t taken = m_recordInterval.load();
    const uint32_t behind = seen - taken;
    const bool caughtUp = taken && seen && behind >= 1 && behind <= kLatchedIntervals;
    if (caughtUp) {
      m_recordInterval.store(taken + 1);
    } else {
      bfcWaitVideoInputSync(in0, m_updateFormat, &counter);
      m_recordInterval.store(counter);
    }
    uint32_t signal = BLUE_INVALID_VIDEO_MODE;
    bfcQueryCardProperty32(in0, BLUE_PROP_INPUT_VIDEO_MODE, &signal);
    m_lastSignalMode = signal;
    if (signal == BLUE_INVALID_VIDEO_MODE) return 101;
    const uint32_t blank = RecordBlankMs(caughtUp ? m_inputInterval.load() - (taken + 1) : 0);
    if (signal > BLUE_INVALID_VIDEO_MODE) return 2;

    // Geometry and frame size from the mode on the input now, so a signal
    // that changed under the board never moves more than the frame holds.
    uint32_t lines = 0, bpl = 0, liveGolden = 0, vancLines = 0;
    if (bfcGetVideoHeight(signal, m_updateFormat, &lines) != BLUE_OK ||
        bfcGetVideoBytesPerLine(signal, m_updateFormat, m_memoryFormat, &bpl) != BLUE_OK ||
        bfcGetVideoBytesPerFrameGolden(signal, m_updateFormat, m_memoryFormat, &liveGolden) != BLUE_OK || !lines ||
        !bpl)
      return 50;
    if (m_updateFormat == 0) lines *= 2, liveGolden *= 2;
    bfcGetVancHeight(signal, 1, &vancLines);
    m_vancLines = vancLines;
    const uint32_t q = abs(m_vid.bmi.height) >= 2160 ? 2 : 1;
    const uint32_t quadrant = q * bpl * lines;
    uint32_t inputs = 0;
    while (inputs < 4 && m_input[inputs]) ++inputs;
    // Every quadrant's transfer ends inside the picture: inputs 2 and 3
    // write the second half.
    const uint32_t extent = inputs >= 3 ? 2 * quadrant : quadrant;
    const uint32_t picture = round16K(std::max({golden, liveGolden, extent}));
    m_baseVancBytes = (m_vbEnabled || m_vbSaveRaw) ? vancLines * bpl : 0;
    const uint32_t front = round16K(std::max(vancLines * bpl, m_baseVancBytes)) + round16K((uint32_t)m_frameOffset);
    const uint32_t size = front + picture + k16K;
    frame = allocFrame(size);
    if (!frame) return 2;

    // 16 KB aligned picture start, the front area before it.
    uintptr_t p = (uintptr_t)frame->data;
    const uint32_t skew = (uint32_t)(((p + k16K - 1) & ~(uintptr_t)(k16K - 1)) - p);
    frame->data += skew;
    frame->capacity -= skew;
    frame->flags |= 0x10020000u;
    frame->length = 0;
    frame->ms = blank;
    frame->data += front;
    frame->capacity -= front;

    uint32_t next, ready;
    {
      std::lock_guard<std::mutex> lock(m_captureLock);
      next = m_nextCapture;
      ready = m_readyCapture;
    }
    for (uint32_t i = 0; i < inputs; ++i) bfcRenderBufferCapture(m_input[i], (next & 0xFFFu) | 0x1000u);

    const bool haveReady = ready != 0xFFFFFFFFu;
    if (haveReady) {
      struct Dma {
        uint32_t at, bytes, area;
      } dma[4] = {{0, quadrant, 0x6000u},
                  {bpl, (q * lines - 1) * bpl, 0x1000u},
                  {quadrant, quadrant, 0x1000u},
                  {quadrant + bpl, (q * lines - 1) * bpl, 0x1000u}};
      int got = 0;
      for (uint32_t i = 0; i < inputs; ++i)
        if (dma[i].at + dma[i].bytes <= frame->capacity) {
          const int r = bfcDmaReadFromCardAsync(m_input[i], frame->data + dma[i].at, dma[i].bytes, nullptr,
                                                (ready & 0xFFFu) | dma[i].area, 0);
          if (i == 0) got = r;
        }
      // A buffer the card has not filled (no frame came in since it was
      // asked for) is no picture: nothing is recorded from it.
      if (got != 0) frame->length = bpl * lines * (inputs >= 4 ? 4 : 1);
    }

    // Sound and timecode of the HANC space.
    if (m_hanc.empty()) m_hanc.assign(kHancBufferBytes, 0);
    if (m_audioWork.empty()) m_audioWork.assign((size_t)kMaxSamples * kCardChannels * 4, 0);
    frame->tc1 = frame->ub1 = frame->tc2 = frame->ub2 = 0;
    frame->frameNumber = m_recordStartPos + (int32_t)m_framesRecorded;
    if (haveReady) {
      const int got = bfcDmaReadFromCardAsync(in0, m_hanc.data(), kBlueHancBufferBytes, nullptr,
                                              (ready & 0xFFFu) | 0x46000u, 0);
      uint8_t rec[kBlueHancDecodeRecordBytes] = {};
      if (got > 0) {
        void* work = m_audioWork.data();
        const uint32_t mask = kChannelMask16, type = m_audio16Marker, most = kMaxSamples,
                       current = m_audioInputCurrent == 0x200 ? 1 : 0;
        memcpy(rec + kBlueHancDecBuffer, &work, sizeof work);
        memcpy(rec + kBlueHancDecMask, &mask, 4);
        memcpy(rec + kBlueHancDecSampleType, &type, 4);
        memcpy(rec + kBlueHancDecCurrent, &current, 4);
        memcpy(rec + kBlueHancDecMaxSamples, &most, 4);
      }
      if (got > 0 && bfcDecodeHancFrameEx(in0, (int)m_cardType, m_hanc.data(), rec)) {
        uint32_t count = 0;
        uint64_t w1 = 0, w2 = 0;
        memcpy(&count, rec + kBlueHancDecCount, 4);
        memcpy(&w1, rec + kBlueHancDecTc1, 8);
        memcpy(&w2, rec + kBlueHancDecTc2, 8);
        if (m_aud.wfx.channels && count) TransferRecordAudio(m_audioWork.data(), count / kCardChannels);
        if (w2 == ~0ull) frame->tc2 = (uint32_t)frame->frameNumber, frame->ub2 = 0;
        else frame->tc2 = HancWordToFrames(w2, &frame->ub2);
        if (w1 == ~0ull) frame->tc1 = frame->tc2, frame->ub1 = 0;
        else frame->tc1 = HancWordToFrames(w1, &frame->ub1);
        if (m_recordStartType) CheckTimecodeTrigger(frame);
      }
    }

    // Film data of the vertical ancillary lines: the first line holding an
    // RP 215 packet fills the frame's caption area.
    if (haveReady && (m_vbSaveRaw || m_vbEnabled || m_vbWord) && vancLines && bpl) {
      const uint32_t vancBytes = std::max(m_baseVancBytes, vancLines * bpl);
      if (m_vancBuffer.size() < vancBytes) m_vancBuffer.assign(vancBytes, 0);
      const int got = bfcDmaReadFromCardAsync(in0, m_vancBuffer.data(), vancBytes, nullptr,
                                              (ready & 0xFFFu) | 0x31000u, 0);
      if (got > 0) {
        if ((uint32_t)got < vancBytes) memset(m_vancBuffer.data() + got, 0, vancBytes - (uint32_t)got);
        // Pixels whose v210 words fit in one line: the decoder never reads
        // past the line it is given, whatever the memory format.
        const uint32_t width = std::min((uint32_t)abs(m_vid.bmi.width), bpl / 16 * 6);
        for (uint32_t j = 0; j < vancLines && width; ++j) {
          uint32_t room = DFRAME_CAPTION_BYTES;
          if (rp215Decode(m_vancBuffer.data() + (size_t)j * bpl, tcType(), KVVITC_FMT_V210, width, frame, &m_info,
                          frame->caption, &room)) {
            frame->captionLength = room;
            break;
          }
        }
      }
    }

    if (frame->length) {
      if (frame->capacity >= frame->length) {
        frame->flags |= 0x10020001u;
        frame->frameNumber = m_recordStartPos + (int32_t)m_framesRecorded;
        dframeSetPlayStamp(frame, DFRAME_PLAY_STAMP);
        if (m_forceVTRTC == 1 && m_recordSpeed) {
          frame->tc1 = frame->tc2 = (uint32_t)m_recordSpeed + m_framesRecorded;
        } else if (m_disableTC == 1 || !haveReady) {
          frame->ub1 = frame->ub2 = kNoTimecode;
          frame->tc1 = frame->tc2 = (uint32_t)frame->frameNumber;
        }
        if (m_tcSource == 8) HouseClockTimecode(&frame->tc1, &frame->ub1);
        if (m_tcSource == 0x10000000u) frame->tc1 = frame->tc2 = (uint32_t)frame->frameNumber;
        if (m_curStatus) {
          std::lock_guard<std::mutex> lock(m_statusLock);
          m_curStatus->frameNumber = frame->frameNumber;
          m_curStatus->tc1 = frame->tc1;
          m_curStatus->ub1 = frame->ub1;
          m_curStatus->tc2 = frame->tc2;
          m_curStatus->ub2 = frame->ub2;
        }
        {
          // The base's timecode status (items 1037 and 1038).
          const int32_t type = (int32_t)tcType();
          const DevioTcRecord tc[2] = {{type, (int32_t)frame->tc1, (int32_t)frame->ub1},
                                       {type, (int32_t)frame->tc2, (int32_t)frame->ub2}};
          TcPublish(0, tc, 2);
        }
        if (m_vid.bmi.width == 640 && abs(m_vid.bmi.height) == 480 && m_memoryFormat == 6) ConvertSquarePixels(frame, 0);
        // The card stores 24-bit RGB in the other byte order.
        if (m_bits == 24 && m_memoryFormat == 9) {
          const uint64_t want = (uint64_t)abs(m_vid.bmi.width) * (uint64_t)abs(m_vid.bmi.height);
          BlueSwapRedBlue24(frame->data, frame->data, (uint32_t)std::min<uint64_t>(want, frame->length / 3));
        }
        if (g_devio.routingLock) RouteRecordFrame(frame);
        m_lastVideoMs = frame->ms;

        // Recording decision.
        auto show = [&](DFRAME*& f) {
          f->flags |= 0x40000000u;
          AddVidMon(f, 1);
          DFRAME* ref = DuplicateDFrame(f);
          if (ref) PreviewQueueAdd(&ref, 1);
        };
        // The monitors copy a recorded frame before the host can take it
        // (the translator shows the pictures it codes). Answers false for a
        // frame lost before it could be recorded (given back by the pass).
        auto record = [&](DFRAME*& f) {
          if (CodecRunning()) {
            // I420 is made on the translator's 4:2:0 list, the codecs' frames on its coding list.
            d_List* to = m_vid.bmi.compression == 0x30323449u ? m_codec->Get420RecList() : m_codec->GetCompRecList();
            if (m_dvHdWidth && !NarrowForDvHd(f)) {
              ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(BF-444): no DVCPRO HD picture for frame %d; frame dropped\n",
                        (int)f->frameNumber);
              return false;
            }
            if (d_ListAddHead(to, f)) f = nullptr;
            return true;
          }
          AddVidMon(f, 1);
          if (m_recQ && d_ListAddHead(m_recQ, f)) f = nullptr;
          return true;
        };
        const int32_t mode = m_transportMode.load();
        if (mode == 3) {
          const uint32_t target = (uint32_t)m_recordTarget;
          if (m_recordTarget != -1 && blank < target) {
            show(frame);
            m_framesRecorded = 0;
            ClearRecQ();
          } else {
            frame->flags |= 0x1u;
            if (m_recordTarget != -1) {
              const uint32_t b = CurrentBlankMs();
              if (b > blank) {
                ErrOut("\n-->[Record Late Abort Frame...%d Now %d Target %d]", (int)blank, (int)b, (int)target);
                show(frame);
              } else {
                ErrOut("\n-->[First Frame...%d Now %d Target %d]", (int)blank, (int)b, (int)target);
              }
              m_framesRecorded = 0;
            } else {
              // A lost frame is neither counted nor shown as recorded, as
              // one the card did not deliver.
              if (record(frame)) {
                ++m_framesRecorded;
                if (frame) show(frame);
              }
            }
            if (m_framesToRecord && m_framesToRecord != 0xFFFFFFFFu && m_framesToRecord <= m_framesRecorded) {
              m_recordStartPos += (int32_t)m_framesRecorded;
              m_transportMode = 0;
            }
            m_recordTarget = -1;
          }
        } else {
          m_framesRecorded = 0;
          show(frame);
        }
      }
    }
    AdvanceCapture();
    freeFrame(frame);
    return 2;
  } catch (const std::exception& e) {
    ErrOut("ERROR: Exception\n%s(%d) %s", BF_RECORD_SOURCE, __LINE__, e.what());
    warn("Exception Error BF444:TransferRecordFrame");
    freeFrame(frame);
    return 10;
  }
}

namespace {
void routeTrace(const char* t)
{
  if (g_devio.routingTrace == 1) ErrOut("%s", t);
}
} // namespace

int32_t CBlueFish444::AddVidMon(DFRAME* frame, uint32_t videoMask)
{
  // Widened to the monitors' record, the card's raster.
  return CaptureDvHdShow(this, m_dvHdMonitor, frame, videoMask, m_dvHdWidth.load(), (uint32_t)m_monitorVid.bmi.width,
                         (uint32_t)abs(m_monitorVid.bmi.height), "BF-444");
}

bool CBlueFish444::NarrowForDvHd(DFRAME* f)
{
  // Only a whole card picture can be narrowed: any other size would reach
  // the coder at a width it does not code.
  const uint32_t width = (uint32_t)abs(m_hostVid.bmi.width), lines = (uint32_t)abs(m_hostVid.bmi.height);
  if (!f->data || f->length != width * lines * 2u) return false;
  return m_dvHdNarrow.Resample(f, width, m_dvHdWidth, lines);
}

void CBlueFish444::RouteRecordFrame(DFRAME* frame)
{
  const uint32_t low = m_openFlags & 0xFFu;
  const int64_t self = (m_openFlags & 0x1000u) || low > 64 ? 0 : low;
  // The entries naming this board (the table is set under the same lock).
  bool mine[DEVIO_ROUTES] = {};
  bool any = false;
  kvOSEnterCriticalSection(g_devio.routingLock);
  for (int i = 0; i < DEVIO_ROUTES; ++i) any |= mine[i] = g_devio.routes[i].key == self && g_devio.routes[i].value;
  kvOSLeaveCriticalSection(g_devio.routingLock);
  if (!any) return;
  for (int i = 0; i < DEVIO_ROUTES; ++i) {
    if (!mine[i]) continue;
    routeTrace("cs-enter-routing-call ");
    kvOSEnterCriticalSection(g_devio.routingLock);
    routeTrace("cs-enter-routing-success ");
    try {
      const DevioRoute& r = g_devio.routes[i];
      DFRAME* copy = nullptr;
      AvHandle* dest = r.key == self && r.value ? DevioRouteHandle(r.value) : nullptr;
      if (!dest) {
        if (!m_routeMissLogged) ErrOut("BF444: record route %d names no open device handle: frames not routed", i);
        m_routeMissLogged = true;
      } else if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&frame), &copy) != 0 || !copy) {
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBF444Thread): %s\n", "DFrameCopy-FAIL(VideoRoutePlay)");
        copy = nullptr;
      } else {
        copy->flags |= 0x8u;
        copy->positionFlags |= 0x40000000u;
        dest->lastVideoFrame = (uint32_t)copy->frameNumber;
        copy->flags = (copy->flags & ~0x10000u) | 0x20000u;
        CDevio* to = DevioFirstBoard(dest, 1, true);
        if (to) {
          memset(copy->link, 0, sizeof copy->link);
          dframeConvertPts45k(copy);
          CDevio* first = dest->videoBoards[0];
          if (first && first->m_netSender && g_devioNetIO.addVideo && g_devioNetIO.addVideo(first->m_netSender, copy, 0))
            ErrOut("\nerror netio add video: %d", 1);
          if (to->PutPlayFrame(&copy, 1, DFRAME_PLAY_STAMP, 1) == 0) copy = nullptr;
        }
        if (copy && DFrameMem(DFM_FREE, 0, 0, &copy) != 0) warn("Unable to free routing dframe");
      }
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception CBlueFish444::TransferRecordFrame\n%s(%d) %s", BF_RECORD_SOURCE, __LINE__, e.what());
    }
    routeTrace("cs-leave-routing-call ");
    kvOSLeaveCriticalSection(g_devio.routingLock);
    routeTrace("cs-leave-routing-success ");
  }
}

void CBlueFish444::AdvanceCapture()
{
  std::lock_guard<std::mutex> lock(m_captureLock);
  m_readyCapture = m_capturing;
  m_capturing = m_nextCapture;
  if (m_captureCount) m_nextCapture = (m_nextCapture + 1) % m_captureCount;
}

namespace {

// The LTC decoder is one for the process and keeps its bit state from one
// buffer to the next: one board decodes at a time, and a board that was not
// the last to decode (or changed its settings) starts it afresh.
std::mutex g_ltcLock;
const void* g_ltcOwner = nullptr;
uint64_t g_ltcSetup = 0;

} // namespace

void BlueLtcForget(const void* board)
{
  std::lock_guard<std::mutex> g(g_ltcLock);
  if (g_ltcOwner == board) g_ltcOwner = nullptr;
}

bool CBlueFish444::DecodeAudioTimecode(DFRAME* pair)
{
  const uint32_t channel = m_smpteDecodeChannel;
  if (!pair || !pair->data || (channel != 1 && channel != 2)) return false;
  const uint32_t width = m_aud.wfx.bitsPerSample == 16 ? 2 : 4;   // bytes of one channel's sample
  const uint32_t n = pair->length / (2 * width);
  if (!n) return false;
  // The channel as 16-bit mono samples (the top half of 32-bit ones).
  if (m_ltcMono.size() < n) m_ltcMono.resize(n);
  const uint8_t* src = pair->data + (channel - 1) * width;
  int16_t* mono = m_ltcMono.data();
  if (width == 2) {
    for (uint32_t i = 0; i < n; ++i) memcpy(&mono[i], src + 4 * i, 2);
  } else {
    for (uint32_t i = 0; i < n; ++i) memcpy(&mono[i], src + 8 * i + 2, 2);
  }
  const uint32_t type = tcType();
  const uint64_t setup = (uint64_t)m_aud.wfx.samplesPerSec << 40 | (uint64_t)channel << 32 | type;
  std::lock_guard<std::mutex> g(g_ltcLock);
  if (g_ltcOwner != this || g_ltcSetup != setup) {
    if (smpteSetup(m_aud.wfx.samplesPerSec, 16, 0, channel, type) != 0) return false;
    g_ltcOwner = this;
    g_ltcSetup = setup;
  }
  smpteDecodeSetBuffer(mono, (int32_t)n);
  int32_t frames = 0, userBits = 0, decodedType = 0;
  bool got = false;
  while (smpteDecode(&frames, &userBits, &decodedType) == 0) {
    pair->tc2 = (uint32_t)frames;
    pair->ub2 = (uint32_t)userBits;
    got = true;
  }
  // From here on the recorded frames are numbered by the decoded timecode.
  if (got) m_recordStartPos = (int32_t)pair->tc2;
  return got;
}

int32_t CBlueFish444::TransferRecordAudio(void* samples, uint32_t n)
{
  const uint32_t c = m_aud.wfx.channels;
  const uint32_t pb = m_aud.wfx.bitsPerSample == 16 ? 4 : 8;
  const uint32_t width = pb / 2;   // bytes of one sample of one channel
  const int32_t mode = m_transportMode.load();
  const uint32_t pairMask = mode == 20 && (DevioStateWord(&m_state.flags) & 0x20u) ? DevioStateWord(&m_state.audioMask) : 0xFFFFFFFFu;
  if (!m_threadRun.load()) return 0;
  DFRAME* pairs[8] = {};
  if (n > kMaxSamples) n = kMaxSamples;
  const uint32_t blank = CurrentBlankMs();
  if (samples && c >= 2) {
    // Every pair of the card's sixteen channels the board carries: the
    // decoded buffer holds all sixteen, interleaved.
    const uint32_t count = c / 2 > 8 ? 8 : c / 2;
    for (uint32_t k = 0; k < count; ++k) {
      pairs[k] = allocFrame(2 * pb * n + 4096);
      if (!pairs[k]) {
        warn(k == 0 ? "First audio buffer alloc fail" : "Audio buffer alloc fail");
        if (k == 0) return -1;
        continue;
      }
      DFRAME* f = pairs[k];
      f->flags = 0x10000u;
      f->ms = blank;
      f->length = pb * n;
      f->flags = 0x10010001u;
      f->frameNumber = (int32_t)m_audioFramesRecorded + m_recordStartPos;
    }
    // The input channel map over all sixteen channels the card decoded, so
    // a map may bring any of them into the pairs the board carries.
    uint8_t* block = static_cast<uint8_t*>(samples);
    const uint32_t blockBytes = n * kCardChannels * width;
    if (width == 2) AudioRemap16Bit(block, kCardChannels, blockBytes, n, m_audioMapIn, m_pairLevelA, m_pairLevelB);
    else AudioRemap32Bit(block, kCardChannels, blockBytes, n, m_audioMapIn, m_pairLevelA, m_pairLevelB);
    uint8_t* to[8] = {};
    for (uint32_t k = 0; k < count; ++k) to[k] = pairs[k] ? pairs[k]->data : nullptr;
    bluefish444::SplitPairs(block, kCardChannels, width, n, to, count);
    MeasureLoudness(n, kCardChannels, (int32_t)(width * 8), samples);
    // Timecode from sound: channel 1 or 2 of the first pair.
    if ((m_smpteEnabled & 2u) && pairs[0]) DecodeAudioTimecode(pairs[0]);
  }
  const bool recording = ((mode == 3 || (mode == 20 && pairMask)) && m_recordTarget == -1) ||
                         m_framesRecorded > m_audioFramesRecorded;
  if (recording) {
    for (int k = 7; k >= 0; --k) {
      DFRAME* f = pairs[k];
      if (!f) continue;
      f->ms = m_lastVideoMs;
      // The monitors see the pair before the host can take it off its list.
      AddAudMon(f, k);
      if ((pairMask & (3u << (2 * k))) && m_audioRecQ[k] && d_ListAddHead(m_audioRecQ[k], f)) continue;
      freeFrame(pairs[k]);
    }
    ++m_audioFramesRecorded;
  } else {
    for (int k = 7; k >= 0; --k) {
      if (!pairs[k]) continue;
      AddAudMon(pairs[k], k);
      freeFrame(pairs[k]);
    }
    m_audioFramesRecorded = 0;
  }
  return 0;
}

uint32_t CBlueFish444::ConvertSquarePixels(DFRAME* frame, int direction)
{
  if (!frame || !frame->data) return 0;
  const uint32_t width = 640, height = 480, pitch = 2880, v = (486 - height) / 2;
  if (direction == 0) {
    for (uint32_t y = 0; y < height; ++y) memmove(frame->data + y * width * 4, frame->data + (v + y) * pitch, width * 4);
    frame->length = height * width * 4;
    return frame->length;
  }
  const uint32_t full = 720 * 486 * 4;
  if (frame->capacity < full || frame->length < width * height * 4) return frame->length;
  std::vector<uint8_t> scratch(frame->data, frame->data + width * height * 4);
  memset(frame->data, 0, full);
  for (uint32_t y = 0; y < height; ++y)
    memcpy(frame->data + (v + y) * pitch + (pitch - width * 4) / 2, scratch.data() + y * width * 4, width * 4);
  frame->length = full;
  return frame->length;
}

// The house clock's time of day and date. A clock of another timecode type
// is reported to the host (the clock keeps its own until the host sets it).
void CBlueFish444::HouseClockTimecode(uint32_t* tc, uint32_t* ub)
{
  const uint32_t type = tcType();
  MEDIACMD cmd;
  vclockBlock(&cmd, MCMD_GET_ITEM, (int32_t)type);
  vclockCmd(VCLOCK_CMD_BLOCK, &cmd);
  if ((uint32_t)cmd.value != type) {
    cmd.command = MCMD_SET_ITEM;
    NotifyState(&cmd);
  }
  vclockBlock(&cmd, MCMD_STATUS, -1);
  vclockCmd(VCLOCK_CMD_BLOCK, &cmd);
  *tc = (uint32_t)cmd.value;
  *ub = (uint32_t)cmd.start;
}
