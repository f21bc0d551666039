// H.265 video: access units, picture types from the first slice of each
// picture, the parameter sets, the format and the hvcC record.
#include <string.h>

#include <new>

#include "hevcps.h"
#include "kvlog.h"
#include "tsrestream.h"

namespace tsr {

namespace {
constexpr uint32_t kH265Buffer = 0x100000;
// Bytes of a unit searched for its first slice.
constexpr uint32_t kPictureScanBytes = 0x20000;

inline uint32_t NalType(const uint8_t* nal) { return (nal[0] >> 1) & 0x3F; }
}  // namespace

struct CH265EStream::Sets {
  hevcps::HEVC_VPS vps;
  hevcps::HEVC_SPS sps;
  hevcps::HEVC_PPS pps;
};

CH265EStream::CH265EStream()
{
  m_scale = 1001;
  m_rate = 60000;
  m_width = 3840;
  m_height = 2160;
  m_bitCount = 10;
  m_fourcc = m_compression = 0x68766372u;
  m_streamType = 0x24;
  m_stripPesHeader = true;
  m_formatKnown = 0;
}

CH265EStream::~CH265EStream() { delete m_sets; }

bool CH265EStream::GetFormat(XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO*)
{
  if (!vid) return true;
  vid->scale = m_scale;
  vid->rate = m_rate;
  vid->bmi.width = int32_t(m_width);
  vid->bmi.height = int32_t(m_height);
  vid->bmi.bitCount = uint16_t(m_bitCount);
  vid->bmi.compression = m_compression;
  vid->fccHandler = m_fourcc;
  // The record follows the bitmap header; one that does not fit is left
  // out whole (a part of one would mislead a decoder).
  uint32_t copy = m_hvccLen;
  if (copy > sizeof vid->palette) copy = 0;
  if (copy) memcpy(vid->palette, m_hvcc, copy);
  vid->bmi.size = 40 + copy;
  vid->pictureFlags = (vid->pictureFlags & ~0x300u) | (m_fieldFlags & 0x300u);
  return true;
}

void CH265EStream::TakeFormat()
{
  if (!m_sets) m_sets = new (std::nothrow) Sets();
  if (!m_sets) return;
  hevcps::HEVC_BitReader rv(m_vpsBytes, m_vpsLen);
  hevcps::ParseVps(m_sets->vps, rv);
  hevcps::HEVC_BitReader rp(m_ppsBytes, m_ppsLen);
  hevcps::ParsePps(m_sets->pps, rp);
  hevcps::HEVC_SPS sps;
  hevcps::HEVC_BitReader rs(m_spsBytes, m_spsLen);
  const int32_t r = hevcps::ParseSps(sps, rs);
  m_parsed = true;
  if (r == hevcps::kInvalid || sps.pic_width_in_luma_samples == 0 || sps.pic_height_in_luma_samples == 0) {
    // No size: the next sets of the stream are kept instead.
    ErrOut("\nHEVC sequence parameter set without a picture size or with counts out of range: skipped");
    m_formatKnown = 0;
    m_vpsSeen = m_spsSeen = m_ppsSeen = false;
    m_parsed = false;
    return;
  }
  m_sets->sps = sps;
  m_width = sps.pic_width_in_luma_samples;
  m_height = sps.pic_height_in_luma_samples;
  m_formatKnown = 1;
  const hevcps::HEVC_VuiParameters& v = sps.vui_parameters;
  if (sps.vui_parameters_present_flag && v.vui_timing_info_present_flag && v.vui_num_units_in_tick && v.vui_time_scale) {
    m_rate = v.vui_time_scale;
    m_scale = v.vui_num_units_in_tick;
    if (!v.field_seq_flag) {
      switch (v.vui_time_scale / v.vui_num_units_in_tick) {
      case 23: case 24: m_tcType = 1; break;
      case 25: m_tcType = 8; break;
      case 30: m_tcType = 2; break;
      case 50: m_tcType = 16; break;
      case 59: m_tcType = 32; break;
      case 60: m_tcType = 64; break;
      default: m_tcType = 4; break;
      }
    }
  } else {
    m_scale = 1001;
    m_rate = 30000;
  }
  if (sps.vui_parameters_present_flag) {
    if (!v.field_seq_flag) {
      m_fieldFlags &= ~0x300u;
    } else {
      m_fieldFlags = (m_fieldFlags & ~0x200u) | 0x100u;
      if (m_height < 608) {
        m_rate /= 2;
        m_height *= 2;
        m_fieldPairs = 1;
      }
    }
  }
  m_bitCount = sps.bit_depth_luma_minus8 + 8;
  m_fourcc = m_compression = 0x68766372u;
  BuildHvcc();
}

void CH265EStream::BuildHvcc()
{
  uint8_t* a = m_hvcc;
  uint32_t at = 8;
  memcpy(a + 4, "hvcC", 4);
  a[at++] = 1;
  // general_profile_space .. general_level_idc: the 12 bytes after the
  // SPS's header and its first byte.
  if (m_spsLen >= 15) memcpy(a + at, m_spsBytes + 3, 12);
  else memset(a + at, 0, 12);
  at += 12;
  static const uint8_t fixed[10] = {0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03};
  memcpy(a + at, fixed, sizeof fixed);
  at += sizeof fixed;
  const struct {
    uint8_t type;
    bool kept;
    uint32_t len;
    const uint8_t* bytes;
  } arrays[3] = {{0xA0, m_vpsSeen, m_vpsLen, m_vpsBytes},
                 {0xA1, m_spsSeen, m_spsLen, m_spsBytes},
                 {0xA2, m_ppsSeen, m_ppsLen, m_ppsBytes}};
  for (const auto& x : arrays) {
    const bool kept = x.kept && x.len < kParamSetBytes;
    a[at++] = x.type;
    a[at++] = 0;
    a[at++] = kept ? 1 : 0;
    if (kept) {
      a[at++] = uint8_t(x.len >> 8);
      a[at++] = uint8_t(x.len);
      memcpy(a + at, x.bytes, x.len);
      at += x.len;
    }
  }
  a[0] = uint8_t(at >> 24);
  a[1] = uint8_t(at >> 16);
  a[2] = uint8_t(at >> 8);
  a[3] = uint8_t(at);
  m_hvccLen = at;
}

void CH265EStream::CollectParameterSets(const uint8_t* data, uint32_t length)
{
  if (length == 4) return;
  bool changed = false;
  uint32_t pos = 0;
  while (pos < length && length - pos > 3) {
    uint32_t start, size, sc;
    if (!FindNal(data + pos, length - pos, &start, &size, &sc)) break;
    const uint8_t* nal = data + pos + start;
    if (size >= 2) {
      const uint32_t t = NalType(nal);
      auto keep = [&](bool& seen, uint32_t& len, uint8_t* bytes) {
        if (seen || size >= kParamSetBytes) return;
        if (len != size || memcmp(bytes, nal, size) != 0) changed = true;
        len = size;
        memcpy(bytes, nal, size);
        seen = true;
      };
      if (t == 32) keep(m_vpsSeen, m_vpsLen, m_vpsBytes);
      else if (t == 33) keep(m_spsSeen, m_spsLen, m_spsBytes);
      else if (t == 34) keep(m_ppsSeen, m_ppsLen, m_ppsBytes);
      else if (t <= 21 && t != 10 && t != 11 && t != 12 && t != 13 && t != 14 && t != 15)
        break;  // the picture's slices: no more sets before them
    }
    pos += start + size;
  }
  if (m_vpsSeen && m_spsSeen && m_ppsSeen && (changed || !m_parsed)) TakeFormat();
}

uint64_t CH265EStream::PictureFlags(const uint8_t* d, uint32_t n, uint32_t aux) const
{
  if (n == 4) return 0;
  auto scan = [&](const uint8_t* p, uint32_t len, bool* vps) -> uint32_t {
    uint32_t aud = 0;
    uint32_t pos = 0;
    const uint32_t limit = len < kPictureScanBytes ? len : kPictureScanBytes;
    while (pos < limit && limit - pos > 3) {
      uint32_t start, size, sc;
      if (!FindNal(p + pos, limit - pos, &start, &size, &sc)) break;
      const uint8_t* nal = p + pos + start;
      if (size >= 3) {
        const uint32_t t = NalType(nal);
        if (t == 32) *vps = true;
        if (t == 35 && !aud) {
          const uint32_t pt = nal[2] >> 5;
          aud = pt == 0 ? kPicIntra : pt == 1 ? kPicPredicted : pt == 2 ? kPicBi : 0;
        }
        if (t <= 21) {
          // The first slice decides: intra at a random-access point or
          // with an I slice, else the slice's own type.
          if (t >= 16 && t <= 21) return kPicIntra;
          const int32_t st = m_sets ? hevcps::FirstSliceType(nal, size, m_sets->pps) : -1;
          if (st == 2) return kPicIntra;
          if (st == 1) return kPicPredicted;
          if (st == 0) return kPicBi;
          break;
        }
      }
      pos += start + size;
    }
    if (aud) return aud;
    return *vps ? kPicIntra : 0;
  };
  bool vps = false;
  const uint32_t first = aux ? aux : n;
  const uint64_t lo = scan(d, first, &vps);
  uint64_t hi = 0;
  if (aux && aux < n) {
    bool vps2 = false;
    hi = uint64_t(scan(d + aux, n - aux, &vps2)) << 32;
  }
  return lo | hi;
}

void CH265EStream::CloseUnit(EsFrame* unit)
{
  const uint64_t w = PictureFlags(unit->data, unit->length, unit->aux);
  unit->pictureFlags = uint32_t(w);
  unit->flags2 = uint32_t(w >> 32);
  unit->tcValue = uint32_t(m_timecode);
  unit->tcType = m_tcType;
  Enqueue(unit);
}

bool CH265EStream::FinishUnit()
{
  if (!m_inUnit || !m_pCurUnit) return false;
  EsFrame* f = m_pCurUnit;
  m_pCurUnit = nullptr;
  m_inUnit = false;
  if (f->length == 0) {
    FreeUnit(f);
    return false;
  }
  CollectParameterSets(f->data, f->length);
  CloseUnit(f);
  return true;
}

int32_t CH265EStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                 uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                 uint64_t packetIndex, uint32_t)
{
  m_lastFrameTicks = frameTicks != 0 ? frameTicks : m_lastFrameTicks;
  if (length < 0) return kAddIgnored;
  if (!unitStart) {
    if (!m_inUnit || !m_pCurUnit) return kAddIgnored;
    AppendPayload(m_pCurUnit, payload, uint32_t(length), false);
    return kAddAppended;
  }
  uint64_t pts, dts;
  PesTimes(payload, uint32_t(length), &pts, &dts);
  pts = Unwrap(pts, frameHint, frameTicks);
  dts = Unwrap(dts, frameHint, frameTicks);
  if (!m_inUnit || !m_pCurUnit) {
    if (m_pCurUnit) {
      Enqueue(m_pCurUnit);
      m_pCurUnit = nullptr;
    }
    EsFrame* f = AllocUnit(kH265Buffer);
    if (!f) return kAddNoMemory;
    m_pCurUnit = f;
    m_inUnit = true;
    f->startPacket = packetIndex;
    if (pts != kNoTime) f->pts = pts;
    else if (dts != kNoTime) f->pts = dts;
    else if (pcr) f->pts = pcr / 300;
    else if (frameTicks != 0) f->pts = uint64_t(double(frameHint) * frameTicks) + firstPts;
    f->dts = dts != kNoTime ? dts : f->pts;
    AppendPayload(f, payload, uint32_t(length), true);
    return kAddOpened;
  }
  EsFrame* unit = m_pCurUnit;
  if (unit->length == 0) {
    AppendPayload(unit, payload, uint32_t(length), true);
    return kAddAppended;
  }
  if (pts != kNoTime && unit->t1 == 0) unit->t1 = pts;
  if (dts != kNoTime && unit->t2 == 0) unit->t2 = dts;
  CollectParameterSets(unit->data, unit->length);
  if (m_fieldPairs && unit->aux == 0) {
    // The first field is complete; the second joins it.
    unit->aux = unit->length;
    AppendPayload(unit, payload, uint32_t(length), true);
    return kAddAppended;
  }
  m_pCurUnit = nullptr;
  m_inUnit = false;
  CloseUnit(unit);
  return kAddCompleted;
}

int32_t CH265EStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  memcpy(rec->data, unit->data, unit->length);
  rec->length = unit->length;
  rec->flags = unit->pictureFlags | 0x4000u;
  if (unit->aux) {
    rec->pictureFlags |= unit->t1 != unit->t2 ? 0xE0000u : 0x60000u;
  }
  unit->t1 = DelayFrames(unit->pts, unit->dts, m_lastFrameTicks);  // reorder delay
  rec->refSize = uint32_t(unit->pts >> 1);
  return 0;
}

}  // namespace tsr
