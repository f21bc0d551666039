/*
 * Turns the host's picture and sound description into the layout of the file to write, and lists
 * the codec rows a host can pick. SetFileInfo matches the picture record to a row and, until
 * writing has started, keeps the result in m_shape and m_setup. firstPicture then settles the
 * sizes from the byte count it is given and adds the timecode, so it depends on the m_shape,
 * m_startTimecode and m_hostTimecodeType that SetFileInfo left behind.
 */
#include "mxf9Class.h"

#include <string.h>

#include <cstdlib>

#include "kvlog.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kUnsupported = 0xE8022007u;

std::string codeText(uint32_t code)
{
  // Table codes put their first letter in the top byte; record codes in
  // memory order.
  const uint32_t c = mxf9::tableCode(code) ? mxf9::tableCode(code) : code;
  const bool table = mxf9::tableCode(code) != 0;
  std::string t(4, ' ');
  for (int i = 0; i < 4; ++i) {
    // A record code is read lowest byte first: 0x7667706D gives "mpgv". Bytes outside printable
    // ASCII become '?', which keeps the log line readable.
    const char ch = char(table ? c >> (24 - 8 * i) : c >> (8 * i));
    t[size_t(i)] = ch >= 0x20 && ch < 0x7F ? ch : '?';
  }
  return t;
}

} // namespace

CMFMXF9::CMFMXF9(uint32_t openArg) : CMFMXF14(openArg, "kvx_MXF9", "\nkvx_mxf9(%s)  ", "MXF Sony SR") {}

uint32_t CMFMXF9::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  // The base gets the system record alone; the picture record has to match a codec row below
  // before it is stored.
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  uint32_t result = 0;
  if (vid && !started()) {
    // The record's codes, size, rate and fields choose the codec row.
    const bool fields = (vid->pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
    // The sign of the height is dropped, so -1080 selects the same row as 1080.
    const uint32_t height = uint32_t(std::abs(vid->bmi.height));
    const uint32_t code = mxf9::mapCode(vid->fccHandler, vid->bmi.compression, height, vid->rate, fields);
    // Whole frames a second, rounded down: 30000/1001 gives 29. A zero scale gives 0 instead of a
    // division by zero.
    const uint32_t fps = vid->scale ? vid->rate / vid->scale : 0;
    mxf9::Shape shape;
    std::string why;
    if (vid->bmi.width <= 0 || vid->bmi.width > 4096) {
      why = "UnsupportedWidth";
    } else if (mxf9::shapeOf(code, uint32_t(vid->bmi.width), height, fps, fields, &shape, &why)) {
      m_shape = shape;
      m_setup = shape.setup;
      m_shapeSet = true;
      m_vidInfo = *vid;
      m_vidInfo.fccHandler = m_vidInfo.bmi.compression = code;
      m_videoMask = 1;
      m_audioMask = 0xFFF; // twelve channels whatever the host describes
    }
    if (!why.empty()) {
      ErrOut("ERROR(kvx_MXF9): '%s': %s ('%s' %dx%u at %u/%u)\n", m_path.c_str(), why.c_str(), codeText(code).c_str(),
             vid->bmi.width, height, vid->rate, vid->scale);
      // Also withdraws a shape accepted by an earlier call, so a refused record does not leave the
      // previous one in force.
      m_shapeSet = false;
      result = kUnsupported;
    }
  }
  // Twelve 24-bit 48 kHz channels, the host's or silence; 16-bit samples
  // are widened.
  if (aud && aud->wfx.samplesPerSec && !started() && !mxfw::soundDepthCarried(aud->wfx.bitsPerSample)) {
    ErrOut("ERROR(kvx_MXF9): '%s': %u-bit sound is not carried (16, 20, 24 or 32 bits a sample, written as 24-bit)\n",
           m_path.c_str(), unsigned(aud->wfx.bitsPerSample));
    result = kUnsupported;
  }
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    const int32_t tc = xjqInfoNumber(&m_info, XJQID_TIMECODE);
    m_startTimecode = tc > 0 ? tc : 0;
    m_hostTimecodeType = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
  }
  return result;
}

bool CMFMXF9::firstPicture(uint32_t bytes, std::string* why)
{
  // Works on a copy: m_shape keeps the row's choice for a later call, and m_setup stays as it was
  // when chooseSizes fails.
  mxf9::Shape s = m_shape;
  if (!mxf9::chooseSizes(bytes, &s, why)) return false;
  m_setup = s.setup;
  // The row's timecode type (none of them drop-frame), else the host's.
  const int32_t type = s.timecodeType >= 0 ? s.timecodeType : m_hostTimecodeType;
  if (type > 0) m_setup.timecodeType = uint32_t(type);
  // Types 4 and 32 are the drop-frame ones. A type of 0 or less leaves the setup's own
  // timecodeType standing.
  m_setup.dropFrame = type == 4 || type == 32;
  m_setup.startTimecode = m_setup.startTimecodeSource = m_startTimecode;
  return true;
}

uint32_t CMFMXF9::GetCodecs(uint32_t selector, uint32_t row, char* name, char* description, uint32_t* flags,
                            uint32_t* extra)
{
  // A selector with its top bit set is refused like a row past the table.
  if (int32_t(selector) < 0 || row >= mxf9::kCodecRows) return kFail;
  const mxf9::CodecRow& r = mxf9::codecRow(row);
  if (name) strcpy(name, r.name);
  if (description) strcpy(description, r.description ? r.description : r.name);
  if (flags) *flags = 0x10000021u;
  if (extra) *extra = 0;
  return r.code;
}

uint32_t CMFMXF9::SetCodecOption(uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                                 CODEC_DESCRIPTION* desc)
{
  const uint32_t code = mxf9::tableCode(codec);
  // The comma expressions below store the size in m_vidInfo and return the same number as the
  // answer.
  if (code == mxf9::kHDS4) {
    // RGB pictures are 1920x1088 of 12-bit samples.
    if (option == 2) return m_vidInfo.bmi.height = 1088, 1088;
    if (option == 3) return m_vidInfo.bmi.width = 1920, 1920;
    if (option == 4) return 12;
    if (option == 11) return 24;
  } else if (code == mxf9::kHDSR) {
    if (option == 2) return m_vidInfo.bmi.height = int32_t(value), value;
    if (option == 3) return m_vidInfo.bmi.width = int32_t(value), value;
    if (option == 4 || option == 11) return 24;
  }
  return CAMediaFile::SetCodecOption(selector, code ? code : codec, option, value, desc);
}
