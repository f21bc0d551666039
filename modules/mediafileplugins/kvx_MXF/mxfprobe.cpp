// The first-frame probe at open: picture facts the header metadata leaves
// open, read from the first stored frame (IMX picture size, JPEG 2000
// fields per edit unit, AVC and AVC-Intra codes and size), and the active
// format of the picture from its ancillary data.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codecinfo.h"
#include "h264ps.h"
#include "kvfcc.h"
#include "kvcc.h"
#include "kvlog.h"
#include "kvmem.h"
#include "mxfafd.h"
#include "mxfinternal.h"

using namespace mxflib;
using namespace mxfplug;

namespace {

constexpr uint32_t kAVin = 0x4156696E;
constexpr uint32_t kXavc = 0x78617663;
constexpr uint32_t kM701 = 0x3130374D;
// Longest parameter set the probe decodes.
constexpr size_t kMaxSps = 256;

// Two start codes (bytes 0 and 6) around an access unit delimiter or
// filler, then the NAL type byte at 10.
bool AvcFrameShape(const uint8_t* b, size_t n)
{
  static const uint8_t sc[4] = {0, 0, 0, 1};
  if (n < 11 || std::memcmp(b, sc, 4) != 0 || std::memcmp(b + 6, sc, 4) != 0) return false;
  return (b[4] == 9 && b[5] == 16) || (b[4] == 12 && b[5] == 128);
}

uint32_t IntegerRate(const XJQVIDEO& v) { return v.scale ? v.rate / v.scale : 0; }

}  // namespace

void CMFMXF::ProbeFirstFrame()
{
  XJQVIDEO& v = m_video;
  m_avciHeader.clear();
  m_avciHeaderPresent = 0;
  // The first frame's place and size, as a file reference.
  std::unique_ptr<DFRAME> rec(new DFRAME());
  rec->version = kFrameVersion;
  if (Read(0, 1, 1, 0x8000001u, rec.get(), nullptr) != 0 || rec->refSize == 0) return;

  const uint32_t code = v.bmi.compression;
  const bool imx = fccIsIMX(code) != 0, j2k = fccIsJPEG2000(code) != 0;
  const bool avc = code == kXavc && !m_sony;
  const bool sized = fccIsDNxHD(code) || fccIsDNxHR(code) || fccIsDv100(code) || fccIsDv50(code) || fccIsDv25(code);
  if ((imx || j2k || avc || sized) && !NoVideoReader(m_essenceKind) && rec->refSize <= 0x10000000u) {
    bool have = true;
    try {
      m_probeBuffer.assign(size_t(rec->refSize) * 2, 0);
    } catch (const std::bad_alloc&) {
      Warn("No memory for the first-frame probe");
      have = false;
    }
    int32_t got = have ? ReadVideoFrame(m_probeBuffer.data(), static_cast<uint32_t>(m_probeBuffer.size()), 0, nullptr) : 0;
    if (got > 0) {
      const uint8_t* b = m_probeBuffer.data();
      size_t len = std::min(static_cast<size_t>(got), m_probeBuffer.size());
      if (imx) ProbeImx(b, len);
      else if (j2k) ProbeJpeg2000(b, len);
      else if (avc) ProbeAvc(b, len);
      ProbePictureSize(b, len);
    }
    m_probeBuffer = std::vector<uint8_t>();
  }
  if (rec->captionFlags & 0x20000u) ProbeActiveFormat(rec->caption, std::min(rec->captionLength, DFRAME_CAPTION_BYTES), rec->captionFlags);
}

void CMFMXF::ProbeImx(const uint8_t* b, size_t len)
{
  XJQVIDEO& v = m_video;
  // The first sequence header (00 00 01 B3, also behind a fourth zero).
  for (size_t i = 0; i + 7 <= len; ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
      int32_t w = (b[i + 4] << 4) | (b[i + 5] >> 4);
      int32_t h = ((b[i + 5] & 0x0F) << 8) | b[i + 6];
      v.bmi.width = w;
      if (h != std::abs(v.bmi.height)) v.bmi.compression = v.fccHandler = kM701;
      v.bmi.height = h;
      return;
    }
  }
}

void CMFMXF::ProbeJpeg2000(const uint8_t* b, size_t len)
{
  int markers = 0;
  for (size_t i = 0; i + 4 <= len; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0x4F && b[i + 2] == 0xFF && b[i + 3] == 0x51) ++markers;
  // One codestream per edit unit of an interlaced picture is one field;
  // more are both fields.
  if (m_video.pictureFlags & 0x100u) {
    if (markers == 1) m_fieldPerEditUnit = 1;
    else if (markers > 1) m_twoField = 1;
  }
}

// The picture the essence codes, where the descriptor says another size:
// DNxHR stored in whole macroblock rows (1088 lines for 1080), a JPEG 2000
// image stored in 16-line rows, DVCPRO HD stored narrower than it is shown.
// The decoder makes pictures of the coded size.
void CMFMXF::ProbePictureSize(const uint8_t* b, size_t len)
{
  XJQVIDEO& v = m_video;
  const uint32_t code = v.bmi.compression;
  int32_t w = 0, h = 0;
  if (fccIsDNxHD(code) || fccIsDNxHR(code)) {
    // Header prefix 00 00 02 80; lines and samples per line at 0x18 and
    // 0x1A. An interlaced picture's header counts one field.
    if (len >= 0x1C && b[0] == 0 && b[1] == 0 && b[2] == 2 && b[3] == 0x80 && !(b[5] & 2)) {
      h = (b[0x18] << 8) | b[0x19];
      w = (b[0x1A] << 8) | b[0x1B];
    }
  } else if (fccIsJPEG2000(code)) {
    // The image area of the first codestream's SIZ segment, for a picture
    // coded whole (not field by field).
    if (!(v.pictureFlags & 0x100u) && !m_fieldPerEditUnit) {
      for (size_t i = 0; i + 24 <= len; ++i) {
        if (b[i] != 0xFF || b[i + 1] != 0x4F || b[i + 2] != 0xFF || b[i + 3] != 0x51) continue;
        auto be32 = [&](size_t at) { return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]; };
        const uint32_t xs = be32(i + 8), ys = be32(i + 12), xo = be32(i + 16), yo = be32(i + 20);
        if (xs > xo && ys > yo && xs - xo <= 65536 && ys - yo <= 65536) {
          w = int32_t(xs - xo);
          h = int32_t(ys - yo);
        }
        break;
      }
    }
  } else if (len >= 452 && (b[0] >> 5) == 0 && (b[400] >> 5) == 2 && b[448] == 0x60) {
    // DV: the video source pack of the first frame's first audio-visual
    // block names DVCPRO HD (1080 lines: 1280 or, at 50 Hz, 1440 samples
    // a line; 720 lines: 960).
    const uint8_t stype = b[451] & 0x1F;
    const bool fifty = (b[3] & 0x80) != 0;
    if (stype == 0x14) {
      w = fifty ? 1440 : 1280;
      h = 1080;
    } else if (stype == 0x18) {
      w = 960;
      h = 720;
    }
  }
  if (w <= 0 || h <= 0 || (w == v.bmi.width && h == std::abs(v.bmi.height))) return;
  v.bmi.width = w;
  v.bmi.height = v.bmi.height < 0 ? -h : h;
  v.frame.right = v.frame.left + w;
  v.frame.bottom = v.frame.top + h;
}

void CMFMXF::ProbeAvc(const uint8_t* b, size_t len)
{
  XJQVIDEO& v = m_video;
  const bool shape = AvcFrameShape(b, len);
  if (!m_avcCoding) {
    if (!shape || b[10] != 103) return;
    v.bmi.compression = v.fccHandler = kAVin;
    ProbeParameterSets(b, len);
    return;
  }
  if (shape && b[10] == 6) {
    // AVC-Intra without parameter sets in the stream: the format from the
    // picture, and a header made for the decoder.
    const uint32_t fps = IntegerRate(v);
    uint32_t ai = MxfAvcIntraCode(v.bmi.width, fps, (v.pictureFlags & 0x100u) != 0, true);
    if (!ai) return;
    v.bmi.compression = v.fccHandler = ai;
    m_avciHeader.assign(AVCI_HEADER_BYTES, 0);
    if (avciGetHeader(ai, fps, static_cast<uint32_t>(std::abs(v.bmi.height)), static_cast<uint32_t>(v.bmi.width),
                      m_avciHeader.data()) == 0) {
      m_avciHeaderPresent = 1;
    } else {
      m_avciHeader.clear();
      m_avciHeaderPresent = 0;
      Caution("No AVC-Intra header for this picture size");
    }
    return;
  }
  ProbeParameterSets(b, len);
}

void CMFMXF::ProbeParameterSets(const uint8_t* b, size_t len)
{
  XJQVIDEO& v = m_video;
  size_t pos = 0;
  h264ps::Nal nal;
  while (h264ps::NextNal(b, len, &pos, &nal)) {
    if (nal.type != h264ps::kNalSps) continue;
    size_t n = nal.size;
    const bool cut = n > kMaxSps;
    if (cut) {
      ErrOut("MXF ERROR: h264 SPS overrun");
      n = kMaxSps;
    }
    h264ps::Sps sps;
    int32_t rc = h264ps::ParseSps(nal.data, n, &sps);
    if (rc != h264ps::kOk) {
      Warn("The first frame's sequence parameter set cannot be read");
      return;
    }
    // A parameter set whose syntax ends inside the first bytes of a longer
    // unit is not one: its values would be made up of other data.
    if (cut) {
      Warn("The first frame's sequence parameter set is too long to be read");
      return;
    }
    if (sps.widthInMbsMinus1 <= 4 && sps.heightInMapUnitsMinus1 <= 2) {
      v.bmi.width = 1280;
      v.bmi.height = 720;
    } else {
      // The displayed size: the coded macroblocks less the cropping.
      v.bmi.width = static_cast<int32_t>(sps.width);
      v.bmi.height = static_cast<int32_t>(sps.height == 1088 ? 1080 : sps.height);
    }
    bool interlaced = !sps.frameMbsOnly || (v.pictureFlags & 0x100u) != 0;
    if (uint32_t ai = MxfAvcIntraCode(v.bmi.width, IntegerRate(v), interlaced, false))
      v.bmi.compression = v.fccHandler = ai;
    return;
  }
}

void CMFMXF::ProbeActiveFormat(const uint8_t* anc, uint32_t length, uint32_t flags)
{
  if (!anc || length == 0) return;
  uint8_t* payload = nullptr;
  uint32_t n = ExtractData(anc, length, flags, 0x41, 0x05, &payload);
  if (n >= 4 && payload) {
    uint8_t word = payload[3];
    ErrOut("%s", MxfActiveFormatText(word));
    ErrOut("%s", MxfActiveFormatAspect(word));
  }
  if (payload) kvccFreeData(payload);
}
