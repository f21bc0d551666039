// EVERTZ timecode and metadata streams.
#include <ctype.h>
#include <string.h>

#include "kvmem.h"
#include "tcconv.h"
#include "tsrestream.h"

namespace tsr {

CEVERTZLTCEStream::CEVERTZLTCEStream()
{
  m_rate = 1;
  // A zero scale marks the video rate as not yet known: Frames then works with m_rate alone, 1
  // fps, which fits no band and gives type 2 unless the drop bit is set.
  m_scale = 0;
  m_fourcc = 1;
  m_streamType = 0x06;
}

// Reads eight bytes whose low nibbles hold BCD digits, units in even bytes and tens in odd ones,
// while the high nibbles hold user bits. With d[0] = 0x14 and d[1] = 0x52 the frames are 0x24 and
// the lowest user byte is 0x51. The caller must supply all eight bytes; -1 means the digits did
// not convert.
int32_t CEVERTZLTCEStream::Frames(const uint8_t* d, int32_t* type, uint32_t* userBits) const
{
  const uint8_t frames = uint8_t(((d[1] << 4) & 0x30) | (d[0] & 0x0F));
  const uint8_t seconds = uint8_t(((d[3] << 4) & 0x70) | (d[2] & 0x0F));
  const uint8_t minutes = uint8_t(((d[5] << 4) & 0x70) | (d[4] & 0x0F));
  const uint8_t hours = uint8_t(((d[7] << 4) & 0x30) | (d[6] & 0x0F));
  // The digits count at the file's own rate (the frame pairs of the high
  // rates): 25 and 50 Hz count as 25, 24 as 24, the others as 30.
  const double fps = m_scale ? double(m_rate) / m_scale : double(m_rate);
  // The drop bit shares a byte with the tens of frames; the 0x30 mask above keeps it out of the
  // digit. It outranks the rate when the type is chosen.
  const bool drop = (d[1] & 0x04) != 0;
  *type = drop ? 4 : (fps > 24.5 && fps < 25.5) || (fps > 49.5 && fps < 50.5) ? 8
                : fps > 23.5 && fps < 24.5                                  ? (m_scale == 1001 ? 128 : 1)
                                                                             : 2;
  *userBits = uint32_t((d[0] >> 4) | (d[1] & 0xF0)) | uint32_t((d[2] >> 4) | (d[3] & 0xF0)) << 8 |
              uint32_t((d[4] >> 4) | (d[5] & 0xF0)) << 16 | uint32_t((d[6] >> 4) | (d[7] & 0xF0)) << 24;
  const char bcd[4] = {char(frames), char(seconds), char(minutes), char(hours)};
  uint32_t count = 0;
  if (tcconvTextToFrames(bcd, uint32_t(*type) | 0x1200u, &count) == TCCONV_ERROR) return -1;
  int32_t n = int32_t(count);
  // At the high rates every timecode frame is two pictures.
  if (fps > 49.5) {
    // At 50 Hz, one second counts 25 and becomes 50, and type 8 becomes 16. The result is even, so
    // it does not tell the two pictures of a pair apart.
    n *= 2;
    *type = *type == 8 ? 16 : *type == 4 ? 32 : 64;
  }
  return n;
}

// Members and unit are written only after the conversion succeeds, so a short or bad unit leaves
// the last good timecode in place.
bool CEVERTZLTCEStream::CompleteUnit(EsFrame* f)
{
  if (f->length < 8) return false;
  int32_t type = 2;
  uint32_t ub = 0;
  const int32_t n = Frames(f->data, &type, &ub);
  if (n < 0) return false;
  m_lastFrames = n;
  m_tcType = type;
  m_userBits = ub;
  if (m_firstFrames == -1) m_firstFrames = n;
  f->tcValue = uint32_t(n);
  f->tcType = uint32_t(type);
  f->flags2 = ub;
  return true;
}

int32_t CEVERTZLTCEStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                      uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                      uint64_t packetIndex, uint32_t)
{
  return CommonAdd(unitStart, payload, length, frameHint, frameTicks, firstPts, pcr, packetIndex, 0xFFFF, false);
}

bool CEVERTZLTCEStream::GetFormat(XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO* info)
{
  if (vid && (vid->scale != m_scale || vid->rate != m_rate)) {
    // Counts made before the rate was known are made again.
    m_scale = vid->scale;
    m_rate = vid->rate;
    // Lets the next completed unit set the start again. Until then the start words below receive
    // -1.
    m_firstFrames = -1;
  }
  if (info) {
    for (int32_t* w : m_startWords)
      if (w) *w = m_firstFrames;
    for (uint32_t* w : m_userWords)
      if (w) *w = m_userBits;
    for (int32_t* w : m_typeWords)
      if (w) *w = m_tcType;
  }
  return true;
}

int32_t CEVERTZLTCEStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  if (!unit || !rec || unit->length == 0) return -1;
  rec->flags |= 0x4000u;
  // Halving lets a 33-bit stream timestamp fit 32 bits, at the cost of its lowest bit.
  rec->refSize = uint32_t(unit->pts >> 1);
  rec->tc1 = rec->tc2 = tcconvWrapFrames(unit->tcValue, unit->tcType);
  rec->ub1 = rec->ub2 = unit->flags2;
  return -1;
}

CEVERTZMDEStream::CEVERTZMDEStream()
{
  m_rate = 1;
  m_scale = 0;
  m_fourcc = 1;
  m_streamType = 0x06;
}

// Takes the text after the first "guid", in either case. A unit without one keeps the earlier text
// and still succeeds.
bool CEVERTZMDEStream::CompleteUnit(EsFrame* f)
{
  if (f->length == 0) return false;
  const char* d = reinterpret_cast<const char*>(f->data);
  const uint32_t n = f->length;
  // The bound leaves at least four bytes behind the keyword, and the skip below stops while four
  // remain, so take is never zero.
  for (uint32_t i = 0; i + 7 < n; ++i) {
    if (strncasecmp(d + i, "guid", 4) != 0) continue;
    uint32_t k = i + 4;
    while (k + 4 < n && (d[k] == ' ' || d[k] == '"' || d[k] == ':')) ++k;
    const uint32_t take = n - k < 64 ? n - k : 64;
    memcpy(m_text, d + k, take);
    m_text[take] = 0;
    break;
  }
  return true;
}

int32_t CEVERTZMDEStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                     uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                     uint64_t packetIndex, uint32_t)
{
  return CommonAdd(unitStart, payload, length, frameHint, frameTicks, firstPts, pcr, packetIndex, 0xFFFF, false);
}

// The copy passes to info, whose old entry is freed only once the new one exists; a failed
// allocation leaves that entry alone.
bool CEVERTZMDEStream::GetFormat(XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO* info)
{
  if (!info) return true;
  char* copy = static_cast<char*>(KVAlloc(65));
  if (!copy) return true;
  memcpy(copy, m_text, 64);
  copy[64] = 0;
  KVFree(info->text[XJQID_UMID]);
  info->text[XJQID_UMID] = copy;
  return true;
}

// Fills the record without delivering bytes, and returns -1 whether or not it was filled.
int32_t CEVERTZMDEStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  if (!unit || !rec || unit->length == 0) return -1;
  rec->flags |= 0x4000u;
  rec->refSize = uint32_t(unit->pts >> 1);
  return -1;
}

}  // namespace tsr
