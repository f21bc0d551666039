// Display board: a played frame made ready for the screen just before the
// play thread presents it (superimposed text, caption-presence labels,
// loading into the renderer).
#include <stdlib.h>
#include <string.h>

#include "deviomonitor.h"
#include "kvdeinterlace.h"
#include "kvdraw.h"
#include "kvutil.h"
#include "vgaboard.h"

namespace {

constexpr uint32_t kPosPrepared = 0x8u;
constexpr uint32_t kPosStereoComposed = 0x00800000u; // both eyes made one picture (vgastereo.cpp)
constexpr uint32_t kMinPicture = 24576u; // smaller buffers hold no picture worth loading

struct Label {
  uint32_t bits;
  const char* text;
};
constexpr Label kLabels[] = {{0x5u, "CC1/3 "}, {0xAu, "CC2/4 "}, {0x1000u, "CEA708 "}, {0x2000u, "OP-47 "}};

} // namespace

void CVideoVGA2::CaptionBurnIn(DFRAME* frame, const XJQVIDEO& vid)
{
  // The burner draws for one picture size and layout: a new format makes a new one.
  if (m_ccBurn && (m_ccBurnVid.bmi.width != vid.bmi.width || m_ccBurnVid.bmi.height != vid.bmi.height ||
                   m_ccBurnVid.bmi.compression != vid.bmi.compression ||
                   m_ccBurnVid.bytesPerLine != vid.bytesPerLine)) {
    ccBurnClose(m_ccBurn);
    m_ccBurn = nullptr;
  }
  if (!m_ccBurn) {
    m_ccBurnVid = vid;
    m_ccBurnVid.fccHandler = vid.bmi.compression; // the uncompressed picture it draws into
    m_ccBurn = ccBurnOpen(&m_ccBurnVid);
    if (!m_ccBurn) return;
    ccBurnSetCCType(m_ccBurn, m_ccType);
    ccBurnSetCCDisplay(m_ccBurn, m_ccDisplay);
  }
  if (frame->captionFlags & DFRAME_CC_DIGITAL) {
    uint32_t length = frame->captionLength;
    if (kvccRestripe708(frame->caption, DFRAME_CAPTION_BYTES, &m_cc708State, &length) == 0) frame->captionLength = length;
  }
  ccBurnAddCCData(m_ccBurn, frame);
  ccBurnIn(m_ccBurn, frame);
  const uint32_t now = kvOSGetMs();
  if (now - m_captionClearMs > 5000u) {
    ccBurnClearXDS(m_ccBurn);
    m_captionClearMs = now;
  }
}

// The frame's stereo-3D record, printed at the foot of the picture.
void CVideoVGA2::Print3dRecord(DFRAME* frame, const XJQVIDEO& vid)
{
  const int32_t h = abs(vid.bmi.height);
  // A stereo frame holds its composed picture by now (top-down BGRA); its
  // raw two-eye layout takes no text.
  const bool stereo = VgaIsStereo(vid.bmi.compression);
  if (stereo && !(frame->positionFlags & kPosStereoComposed)) return;
  const uint32_t pitch =
      stereo ? (uint32_t)vid.bmi.width * 4u : vid.bytesPerLine ? vid.bytesPerLine : (uint32_t)vid.bmi.width * 4u;
  const uint32_t fourcc = stereo ? (uint32_t)KVDRAW_FMT_BGRA : vid.bmi.compression;
  if (h <= 0 || vid.bmi.width <= 0) return;
  // Only the rows the frame really holds.
  uint32_t rows = (uint32_t)h;
  if ((uint64_t)pitch * rows > frame->capacity) rows = pitch ? frame->capacity / pitch : 0;
  if (!rows) return;
  KVDRAW_PICTURE pic{frame->data, (size_t)pitch * rows, fourcc, (uint32_t)vid.bmi.width, rows, pitch};
  const uint32_t mode = 0x22000000u | (fourcc != VGA_FCC_2VUY ? 1u : 0u);
  vefxi3dPrint(&pic, m_curFrameRecord.data, sizeof m_curFrameRecord.data, mode);
}

int32_t CVideoVGA2::PrepFrame(DFRAME* frame)
{
  if (!frame) return 0;
  // A pause left it unshown: not drawn (the present drops it).
  if (frame == m_play.held && frame->frameNumber == m_pauseDrops.load()) return 0;
  // One layout for the whole frame, whatever SetInfo does meanwhile.
  XJQVIDEO vid = PlayLayout();
  // Both eyes of a stereo frame become the one picture everything after
  // draws on and shows.
  ComposeInPlace(frame, vid);
  // A graphics overlay draws first (scope hosts give one).
  if (m_overlayHook) {
    try {
      m_overlayHook(m_overlayContext, frame);
    } catch (...) {
      ErrOut("ERROR: Exception CVGADisplay::PrepFrame\n%s(%d) ", "vgaprep.cpp", __LINE__);
    }
  }
  const int32_t cmd = StateCommand();
  const bool primary = VgaDisplay().primaryDisplay.load();
  try {
    if (m_superimpose && (g_devio.superimposeRequest || primary) && (cmd == 1 || cmd == 2 || cmd == 20)) {
      std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock); // the thumbnail item draws too
      if (!m_overlayDraw) GetOverlayDraw(this);
      DoSuperimpose(frame);
    }
    const uint32_t ccSuper = m_superimposeCC;
    if ((m_superimpose || ccSuper) && m_captionFlags && frame->data) {
      if (!m_labelDraw && GetDraw(&vid.bmi, nullptr, &m_labelDraw) == 0 && m_labelDraw &&
          vid.bmi.compression != VGA_FCC_V210)
        kvdrawUseDefaultFont(m_labelDraw, 1);
      if (m_labelDraw) {
        kvdrawLock(m_labelDraw, -1);
        const int32_t w = vid.bmi.width;
        const int32_t h = abs(vid.bmi.height);
        uint32_t pitch = vid.bytesPerLine ? vid.bytesPerLine : (uint32_t)w * 4u;
        if (kvdrawBind(m_labelDraw, frame->data, frame->capacity, (uint32_t)w, (uint32_t)h, pitch) == 0) {
          const KVDRAW_COLOR fg{1, 1, 0, 0}, bg{0, 0, 0, 1.0f};
          kvdrawSetColors(m_labelDraw, &fg, &bg);
          XJQRECT r{40, 50, w, 90};
          for (const Label& l : kLabels) {
            if ((m_captionFlags & l.bits) != l.bits) continue;
            kvdrawDrawText(m_labelDraw, l.text, -1, &r, 0x102400u);
            r.top += 44;
            r.bottom += 44;
          }
          kvdrawBind(m_labelDraw, nullptr, 0, 0, 0, 0);
        }
        kvdrawUnlock(m_labelDraw);
      }
    }
    if (m_ccType && frame->captionLength && frame->data) CaptionBurnIn(frame, vid);
  } catch (...) {
    ErrOut("ERROR: Exception CVGADisplay::PrepFrame\n%s(%d) ", "vgaprep.cpp", __LINE__);
  }
  frame->positionFlags |= kPosPrepared;
  // The scope engine takes each prepared frame, except in follow mode,
  // whose frames reach it from the board that leads.
  if (m_scope && !(m_openFlags & VGA_OPEN_FOLLOW) && g_devioMonitorServices.scopeAddVideo) {
    try {
      g_devioMonitorServices.scopeAddVideo(m_scope, frame);
    } catch (...) {
      ErrOut("ERROR: Exception CVGADisplay::PrepFrame\n%s(%d) ", "vgaprep.cpp", __LINE__);
    }
  }

  int32_t r = 0;
  if (frame->capacity > kMinPicture) {
    try {
      if (m_frameRecordValue && frame->data && TakeFrameRecord(frame->frameNumber, &m_curFrameRecord)) Print3dRecord(frame, vid);
      VgaLock lock(this);
      if (pDraw) {
        DFRAME* f = frame;
        r = pDraw->DrawFrame(&f, 0);
      }
    } catch (...) {
      ErrOut("ERROR: Exception\n%s(%d) ", "vgaprep.cpp", __LINE__);
      ErrOut("DVI-Exception translating frame\n");
      r = 0;
    }
  }
  return r;
}
