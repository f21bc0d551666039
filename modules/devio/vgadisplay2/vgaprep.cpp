// Display board: a played frame made ready for the screen just before the
// play thread presents it (superimposed text, caption-presence labels,
// loading into the renderer).
#include <stdlib.h>
#include <string.h>

#include "kvdraw.h"
#include "kvutil.h"
#include "vgaboard.h"

namespace {

constexpr uint32_t kPosPrepared = 0x8u;
constexpr uint32_t kMinPicture = 24576u; // smaller buffers hold no picture worth loading

struct Label {
  uint32_t bits;
  const char* text;
};
constexpr Label kLabels[] = {{0x5u, "CC1/3 "}, {0xAu, "CC2/4 "}, {0x1000u, "CEA708 "}, {0x2000u, "OP-47 "}};

} // namespace

int32_t CVideoVGA2::PrepFrame(DFRAME* frame)
{
  if (!frame) return 0;
  const int32_t cmd = m_state.command;
  const bool primary = VgaDisplay().primaryDisplay.load();
  try {
    if (m_superimpose && (g_devio.superimposeRequest || primary) && (cmd == 1 || cmd == 2 || cmd == 20)) {
      if (!m_overlayDraw) GetOverlayDraw(this);
      DoSuperimpose(frame);
    }
    const uint32_t ccSuper = m_superimposeCC;
    if ((m_superimpose || ccSuper) && m_captionFlags && frame->data) {
      if (!m_labelDraw && GetDraw(&m_vid.bmi, nullptr, &m_labelDraw) == 0 && m_labelDraw &&
          m_vid.bmi.compression != VGA_FCC_V210)
        kvdrawUseDefaultFont(m_labelDraw, 1);
      if (m_labelDraw) {
        kvdrawLock(m_labelDraw, -1);
        const int32_t w = m_vid.bmi.width;
        const int32_t h = abs(m_vid.bmi.height);
        uint32_t pitch = m_vid.bytesPerLine ? m_vid.bytesPerLine : (uint32_t)w * 4u;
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
  } catch (...) {
    ErrOut("ERROR: Exception CVGADisplay::PrepFrame\n%s(%d) ", "vgaprep.cpp", __LINE__);
  }
  frame->positionFlags |= kPosPrepared;

  int32_t r = 0;
  if (frame->capacity > kMinPicture) {
    try {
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
