// The grab thread (desktop into the hand-over slot) and the capture thread
// (slot into output frames at the board's rate) of the screen-capture board.
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "deviocodec.h"
#include "framemem.h"
#include "kvscale.h"
#include "kvutil.h"
#include "screencap.h"
#include "vclock.h"

namespace {

bool capturingState(int32_t s) { return s == 0 || s == 3 || s == 4 || s == 20; }

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

DFRAME* allocFrame(uint32_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, SCREENCAP_EXTRA_BYTES, &f) != 0 || !f) {
    if (f) DFrameMem(DFM_FREE, 0, 0, &f);
    ErrOut("No Frame Allocation CKVScreenCap %s %d\n", __FILE__, __LINE__);
    return nullptr;
  }
  return f;
}

} // namespace

// ---------------------------------------------------------------------------
// Grab thread.

void CKVScreenCap::GrabSetup()
{
  // An audio board open on this board may set its rate meanwhile.
  std::lock_guard<std::recursive_mutex> rateGuard(m_rateLock);
  const uint32_t w = uint32_t(abs(m_vid.bmi.width));
  const uint32_t h = uint32_t(abs(m_vid.bmi.height));
  m_grabBufferSize = (w + 7) * (h + 1) * 4;
  m_colourMatrix = h > 576 ? 709 : 601;

  m_grabParams.frameRate = m_vid.scale ? double(m_vid.rate) / double(m_vid.scale) : 29.97;
  m_grabParams.sampleRate = 48000;
  m_grabParams.region = {0, 0, 0, 0};
  m_grabParams.audioOn = 0;
  m_grabParams.stopRequested = 1;
  m_grabParams.outputNumber =
      (m_monitorIndex >= 0 && uint32_t(m_monitorIndex) < m_monitorCount) ? uint32_t(m_monitorIndex) : 0;

  if (!m_grabParams.duplicator) m_grabParams.duplicator = ScreenCapMakeDuplicator();
  if (m_grabParams.duplicator) m_grabParams.duplicator->sharedMemory = m_useDirectX != 0;
  const int32_t r = DesktopCapture(m_grabParams);
  m_grabReady = r == DESKCAP_OK;
  // A monitor index past the monitors with "isactive" set captures the
  // configured rectangle, cut out of the first output.
  m_grabRegion = {0, 0, 0, 0};
  if (m_grabReady && !(m_monitorIndex >= 0 && uint32_t(m_monitorIndex) < m_monitorCount)) {
    const ScreenRect o = m_grabParams.duplicator->outputRect();
    m_grabRegion = {m_captureRect.left - o.left, m_captureRect.top - o.top, m_captureRect.right - o.left,
                    m_captureRect.bottom - o.top};
  }
  if (m_grabReady) {
    ErrOut("ScreenCapture Using %s\n", m_useDirectX ? "XShm" : "XGetImage");
  } else {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOScreenCapThread): %s\n", "Unable to grab the X display");
  }
  memcpy(&m_frameFormat.header, &m_vid.bmi, sizeof(m_vid.bmi));
  m_grabBufferSize = (w + 7) * (h + 1) * 4;

  m_framePeriodMs = m_vid.scale && m_vid.rate ? 1000.0 / (double(m_vid.rate) / double(m_vid.scale)) : 33.3667;
  m_audioCadence.SetFromFps(m_audioRateSetting ? m_audioRateSetting : 48000, m_vid.rate, m_vid.scale);
  m_audioCadence.Advance();
  if (m_vid.scale == 1) {
    m_vid.scale = 1000;
    m_vid.rate *= 1000;
  }
}

void CKVScreenCap::GrabTeardown()
{
  m_grabParams.stopRequested = 1;
  m_grabParams.duplicator.reset();
  m_grabReady = false;
  freeFrame(m_grabSpare);
}

bool CKVScreenCap::CopyIntoFrame(DFRAME* frame, const DesktopDuplicator& d)
{
  const uint32_t width = uint32_t(abs(m_vid.bmi.width));
  const uint32_t height = uint32_t(abs(m_vid.bmi.height));
  const uint32_t W = d.width, H = d.height;
  const size_t rowBytes = size_t(width) * 4;
  if (size_t(height) * rowBytes > frame->capacity || d.image.size() < size_t(W) * H * 4) return false;
  uint8_t* dst = frame->data;
  const uint8_t* src = d.image.data();
  frame->length = uint32_t(size_t(height) * rowBytes);
  if (W == width) {
    const uint32_t rows = H < height ? H : height;
    memcpy(dst, src, size_t(rows) * rowBytes);
    if (rows < height) memset(dst + size_t(rows) * rowBytes, 0, size_t(height - rows) * rowBytes);
  } else if (H == height) {
    // Each row takes at most the source width; the rest of a wider output
    // row is black.
    const size_t n = size_t(W < width ? W : width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
      memcpy(dst + size_t(y) * rowBytes, src + size_t(y) * W * 4, n);
      if (n < rowBytes) memset(dst + size_t(y) * rowBytes + n, 0, rowBytes - n);
    }
  } else {
    if (kvscale_rgb(src, int32_t(W), int32_t(H), int32_t(W * 4), dst, int32_t(width), int32_t(height),
                    int32_t(rowBytes), 2) != 0)
      return false;
  }
  return true;
}

void CKVScreenCap::GrabPass()
{
  uint32_t scale;
  {
    std::lock_guard<std::recursive_mutex> g(m_rateLock);
    scale = m_vid.scale;
  }
  if (scale == 0) {
    SleepMs(100);
    return;
  }
  int32_t st;
  {
    std::lock_guard<std::recursive_mutex> g(m_transportLock);
    st = m_state.command;
  }
  const uint32_t start = NowMs();
  try {
    if (capturingState(st)) {
      const uint32_t width = uint32_t(abs(m_vid.bmi.width));
      const uint32_t height = uint32_t(abs(m_vid.bmi.height));
      const uint32_t need = m_grabBufferSize > SCREENCAP_GRAB_MIN_BYTES ? m_grabBufferSize : SCREENCAP_GRAB_MIN_BYTES;
      DFRAME* frame = m_grabSpare;
      m_grabSpare = nullptr;
      if (frame && frame->capacity < need) freeFrame(frame);
      if (!frame) frame = allocFrame(need);
      if (frame) {
        memset(frame, 0, 24);
        bool publish = false;
        DesktopDuplicator* d = m_grabParams.duplicator.get();
        int32_t a = d && d->ready() ? d->acquire() : DUPL_LOST;
        if (a == DUPL_LOST) {
          // Lost or never made: set up again, waiting a little on failure.
          m_grabParams.stopRequested = 1;
          if (m_grabParams.duplicator) m_grabParams.duplicator->release();
          m_grabParams.duplicator = ScreenCapMakeDuplicator();
          if (m_grabParams.duplicator) m_grabParams.duplicator->sharedMemory = m_useDirectX != 0;
          if (DesktopCapture(m_grabParams) != DESKCAP_OK) {
            SleepMs(500);
            a = DUPL_FAILED;
          } else {
            d = m_grabParams.duplicator.get();
            a = d->acquire();
          }
        }
        if (a == DUPL_NEW_IMAGE || a == DUPL_NO_CHANGE) {
          // A failed fetch publishes nothing; the previous picture stands.
          bool have = a == DUPL_NO_CHANGE ? !d->image.empty() : d->fetch(m_grabParams.showCursor != 0, &m_grabRegion);
          const uint32_t now = NowMs();
          const uint32_t rs = m_recordStartMs.load();
          if (have && rs != 0 && rs != 0xFFFFFFFFu) {
            if (vsyncMsDiff(rs, now) > 0) {
              have = false; // held back until the armed start
            } else {
              m_recordStartMs = 0xFFFFFFFFu;
              ErrOut("Start Record Screen Capture %d vsync %d\n", int32_t(now), int32_t(now));
            }
          }
          if (have) publish = CopyIntoFrame(frame, *d);
          d->release();
        }
        if (publish) {
          // Converters work on even row counts: the row after an odd picture
          // is defined.
          if (height & 1u) {
            const size_t off = size_t(height) * width * 4;
            if (off + size_t(width) * 4 <= frame->capacity) memset(frame->data + off, 0, size_t(width) * 4);
          }
          DFRAME* old = m_latestGrab.exchange(frame);
          m_lastInputMs = NowMs();
          m_lastGrabMs = m_lastInputMs;
          freeFrame(old);
        } else {
          m_grabSpare = frame; // kept for the next pass
        }
      }
    }
  } catch (const std::exception& e) {
    ErrOut("ERROR: Exception\n%s(%d) %s", __FILE__, __LINE__, e.what());
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOScreenCapThread): %s\n", "Exception in ScreenCap driver loop");
  }
  uint32_t period;
  {
    std::lock_guard<std::recursive_mutex> g(m_rateLock);
    period = PeriodMs();
  }
  const uint32_t elapsed = NowMs() - start;
  if (elapsed + 2 < period) SleepMs(period - elapsed - 2);
}

// ---------------------------------------------------------------------------
// Capture thread.

bool CKVScreenCap::ViaCodec() { return m_codecUse && m_codec && m_codec->IsRunning(); }

uint32_t CKVScreenCap::CodecInputLayout()
{
  const uint32_t comp = m_vid.bmi.compression;
  if (comp == 0x61703468u) return 0; // 'ap4h' is coded from 32-bit RGB
  if (fccIsAVCi(comp) || fccIsProRes(comp) || m_bitDepth == 10) return 0x76323130u;
  if (m_bitDepth == 24 || m_bitDepth == 32) return 0;
  return 0x32767579u;
}

d_List* CKVScreenCap::CodecRecordList()
{
  const uint32_t comp = m_vid.bmi.compression;
  if (comp == 0x30323449u || comp == 0x32315659u) return m_codec->Get420RecList(); // I420, YV12
  return m_codec->GetCompRecList();
}

DFRAME* CKVScreenCap::MakeOutputFrame(const DFRAME* pic, uint32_t comp)
{
  const uint32_t width = uint32_t(abs(m_vid.bmi.width));
  const uint32_t height = uint32_t(abs(m_vid.bmi.height));
  const uint32_t evenRows = (height + 1) & ~1u;
  if (size_t(evenRows) * width * 4 > pic->capacity) return nullptr;
  DFRAME* out = nullptr;
  if (comp == 0x32767579u || comp == 0x59565955u) {
    uint32_t bytes = width * (height + 1) * 2;
    if (bytes < SCREENCAP_UYVY_MIN_BYTES) bytes = SCREENCAP_UYVY_MIN_BYTES;
    out = allocFrame(bytes);
    if (!out) return nullptr;
    ScreenCapBgraToUyvy(pic->data, width * 4, out->data, width * 2, width, evenRows, m_colourMatrix);
    out->length = height * width * 2;
  } else if (comp == 0x76323130u) {
    const uint32_t pitch = ScreenCapV210Pitch(width);
    out = allocFrame(pitch * (height + 1));
    if (!out) return nullptr;
    ScreenCapBgraToV210(pic->data, width * 4, out->data, pitch, width, evenRows, m_colourMatrix);
    out->length = pitch * height;
  } else {
    DFRAME* src = const_cast<DFRAME*>(pic);
    if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &out) != 0 || !out) {
      if (out) DFrameMem(DFM_FREE, 0, 0, &out);
      ErrOut("No Frame Allocation CKVScreenCap %s %d\n", __FILE__, __LINE__);
      return nullptr;
    }
  }
  return out;
}

void CKVScreenCap::CapturePass()
{
  int32_t st, startFrame;
  {
    std::lock_guard<std::recursive_mutex> g(m_transportLock);
    st = m_state.command;
    startFrame = m_captureStartFrame;
  }
  double periodD;
  uint32_t period, rate, scale;
  {
    std::lock_guard<std::recursive_mutex> g(m_rateLock);
    periodD = m_framePeriodMs > 0.0 ? m_framePeriodMs : 33.3667;
    period = PeriodMs();
    rate = m_vid.rate;
    scale = m_vid.scale;
  }
  if (!capturingState(st)) {
    SleepMs(period);
    return;
  }
  const uint32_t t = NowMs();
  const bool viaCodec = ViaCodec();
  auto trim = [&] {
    for (d_List* l : {m_recQ, m_audioRecQ[0], viaCodec ? CodecRecordList() : nullptr}) {
      if (!l) continue;
      while (d_ListCount(l) > SCREENCAP_MAX_QUEUED) {
        DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(l));
        if (!f) break;
        freeFrame(f);
      }
    }
  };
  if (!m_captureStarted) {
    if (m_latestGrab.load()) {
      m_captureStarted = true;
      m_firstFrameMs = t;
      m_reportMs = t - period;
    } else {
      SleepMs(period);
    }
    trim();
    return;
  }
  if (!m_latestGrab.load() && !m_held) {
    SleepMs(5);
    trim();
    return;
  }
  const uint32_t due = m_firstFrameMs + uint32_t(double(m_framesDelivered) * periodD);
  if (vsyncMsDiff(t, due) < 0) {
    SleepMs(5);
    trim();
    return;
  }
  if (DFRAME* waiting = m_latestGrab.exchange(nullptr)) {
    freeFrame(m_held);
    m_held = waiting;
  }
  if (!m_held) {
    SleepMs(2);
    return;
  }

  // Compressions of the translator: it takes the picture in its codec's
  // layout and feeds the monitors with it when it has converted the frame.
  DFRAME* frame = MakeOutputFrame(m_held, viaCodec ? CodecInputLayout() : m_vid.bmi.compression);
  if (frame) {
    const DFRAME* pic = m_held;
    frame->flags = pic->flags;
    frame->framesLeft = pic->framesLeft;
    frame->tc1 = pic->tc1;
    frame->ub1 = pic->ub1;
    frame->tc2 = pic->tc2;
    frame->ub2 = pic->ub2;
    memcpy(frame->reserved8464, pic->reserved8464, sizeof(frame->reserved8464));
    frame->position = pic->position;
    frame->positionFlags = pic->positionFlags;
    frame->frameNumber = int32_t(m_framesDelivered);
    const uint64_t tod = kvOSGetTimeOfDayMs();
    const uint32_t sinceMidnight =
        scale ? uint32_t(tod * rate / scale / 1000u) : 0u;
    frame->tc1 = frame->tc2 = sinceMidnight;
    frame->ms = due;

    if (m_audioChannels) {
      const int64_t count = m_audioCadence.Advance();
      const uint32_t bytes =
          m_audioBits == 16 ? uint32_t(count) * 4u : (m_audioBits == 24 || m_audioBits == 32) ? uint32_t(count) * 8u : 0u;
      DFRAME* a = nullptr;
      if (bytes && DFrameMem(DFM_ALLOC, bytes * 2, SCREENCAP_EXTRA_BYTES, &a) == 0 && a) {
        a->length = bytes;
        memset(a->data, 0, bytes);
        a->frameNumber = frame->frameNumber;
        a->tc1 = a->tc2 = sinceMidnight;
        a->ms = frame->ms;
        if (!m_audioRecQ[0] || !d_ListAddHead(m_audioRecQ[0], a)) freeFrame(a);
      } else if (a) {
        freeFrame(a);
      }
    }

    const bool queued = st == 3 || st == 20;
    if (!(queued && viaCodec)) AddVidMon(frame, 1);
    PreviewQueueAdd(&frame, 0);

    // The status record keeps its own text pointer.
    std::unique_lock<std::recursive_mutex> status(m_transportLock);
    uint8_t* text = m_curStatus->ancillary;
    memcpy(m_curStatus, avFrameStatusOf(frame), sizeof(AvFrameStatus));
    m_curStatus->ancillary = text;
    m_curStatus->ancillaryLength = 0;
    if (!queued) m_curStatus->frameNumber = 0;
    else m_curStatus->frameNumber -= startFrame;
    status.unlock();
    if (queued) {
      d_List* to = viaCodec ? CodecRecordList() : m_recQ;
      if (!to || !d_ListAddHead(to, frame)) freeFrame(frame);
      m_reportMs = due;
    } else {
      freeFrame(frame);
    }
    ++m_framesDelivered;
  } else if (vsyncMsDiff(t, m_reportMs + 5 * period) >= 0) {
    ErrOut("No Allocation Screen Cap %d ms (%d of %d bytes available) %d Queued\n", int32_t(t - m_reportMs),
           DFrameMem(DFM_POOL_FREE32, 0, 0, nullptr), DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr),
           int32_t(m_recQ ? d_ListCount(m_recQ) : 0));
    m_reportMs = t;
  }

  // The held picture goes back for the next tick unless a newer grab came
  // meanwhile (compare-exchange: the newer one is neither lost nor leaked).
  DFRAME* expected = nullptr;
  if (m_latestGrab.compare_exchange_strong(expected, m_held)) m_held = nullptr;
  else freeFrame(m_held);
  trim();
}
