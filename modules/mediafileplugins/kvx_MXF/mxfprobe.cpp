// The first-frame probe at open: picture facts the header metadata leaves
// open, read from the first stored frame.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvfcc.h"
#include "kvlog.h"
#include "mxfinternal.h"

using namespace mxflib;
using namespace mxfplug;

void CMFMXF::ProbeFirstFrame()
{
  XJQVIDEO& v = m_video;
  bool imx = fccIsIMX(v.bmi.compression) != 0, j2k = fccIsJPEG2000(v.bmi.compression) != 0;
  if (!imx && !j2k) return;
  int64_t at = 0;
  uint32_t n = 0;
  if (!PictureSpan(0, &at, &n) || n == 0 || n > 0x10000000u) return;
  m_probeBuffer.assign(size_t(n) * 2, 0);
  int32_t got = ReadVideoFrame(m_probeBuffer.data(), static_cast<uint32_t>(m_probeBuffer.size()), 0, nullptr);
  if (got <= 0) {
    m_probeBuffer = std::vector<uint8_t>();
    return;
  }
  const uint8_t* b = m_probeBuffer.data();
  size_t len = static_cast<size_t>(got);
  if (imx) {
    for (size_t i = 0; i + 7 <= len; ++i) {
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
        int32_t w = (b[i + 4] << 4) | (b[i + 5] >> 4);
        int32_t h = ((b[i + 5] & 0x0F) << 8) | b[i + 6];
        v.bmi.width = w;
        if (h != std::abs(v.bmi.height)) v.bmi.compression = v.fccHandler = 0x3130374D;
        v.bmi.height = h;
        break;
      }
    }
  } else {
    int markers = 0;
    for (size_t i = 0; i + 4 <= len; ++i)
      if (b[i] == 0xFF && b[i + 1] == 0x4F && b[i + 2] == 0xFF && b[i + 3] == 0x51) ++markers;
    if (v.pictureFlags & 0x100u) {
      if (markers == 1) m_fieldPerEditUnit = 1;
      else if (markers > 1) m_twoField = 1;
    }
  }
  m_probeBuffer = std::vector<uint8_t>();
}
