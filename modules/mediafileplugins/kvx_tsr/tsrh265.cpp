// H.265 video: access units, picture types from the first slice of each
// picture, the parameter sets, the format and the hvcC record.
#include <string.h>

#include <new>

#include "codecinfo.h"
#include "hevcps.h"
#include "kvlog.h"
#include "tcconv.h"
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
  PutVideoFormat(vid);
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
  if (sps.conformance_window_flag) {
    // The picture shown (and decoded) is the coded one less its window
    // (640x360 is coded as 640x368).
    const uint32_t sw = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
    const uint32_t sh = sps.chroma_format_idc == 1 ? 2 : 1;
    const uint64_t cw = uint64_t(sw) * (uint64_t(sps.conf_win_left_offset) + sps.conf_win_right_offset);
    const uint64_t ch = uint64_t(sh) * (uint64_t(sps.conf_win_top_offset) + sps.conf_win_bottom_offset);
    if (cw < m_width && ch < m_height) {
      m_width -= uint32_t(cw);
      m_height -= uint32_t(ch);
    }
  }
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
  // Without a VUI the values stay H.265's inferred ones (2, unspecified).
  m_colourWords = xjqColourOfCodes(v.video_full_range_flag != 0, v.colour_primaries, v.transfer_characteristics,
                                   v.matrix_coeffs);
  m_decodesToVideoRange =
      v.video_full_range_flag && kvdecNarrowsFullRange(0x63766568u /* 'hevc' */, int32_t(sps.bit_depth_luma_minus8 + 8),
                                                       int32_t(sps.chroma_format_idc));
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

void CH265EStream::TakeHdrSei(uint32_t type, const uint8_t* data, uint32_t avail, uint32_t payloadSize)
{
  // Small luminance values hold runs of zeros: emulation prevention bytes.
  uint8_t payload[32];
  const uint32_t n = Unescape(data, avail, payload, payloadSize < sizeof payload ? payloadSize : sizeof payload);
  TakeHdrPayload(type, payload, n);
}

int32_t CH265EStream::TimeCodeSei(const uint8_t* sei, uint32_t size, uint32_t* frames)
{
  // The first clock timestamp of a time_code SEI (payload type 136).
  hevcps::HEVC_BitReader r(sei, size);
  r.GetBits(2);  // num_clock_ts: only the first counts
  if (!r.GetBit()) return -1;  // clock_timestamp_flag
  r.GetBit();                  // units_field_based_flag
  r.GetBits(5);                // counting_type
  const bool full = r.GetBit();
  r.GetBit();                  // discontinuity_flag
  r.GetBit();                  // cnt_dropped_flag
  const uint32_t n = r.GetBits(9);
  uint32_t sec = 0, min = 0, hours = 0;
  if (full) {
    sec = r.GetBits(6);
    min = r.GetBits(6);
    hours = r.GetBits(5);
  } else if (r.GetBit()) {
    sec = r.GetBits(6);
    if (r.GetBit()) {
      min = r.GetBits(6);
      if (r.GetBit()) hours = r.GetBits(5);
    }
  }
  if (r.BitsLeft() == 0 && r.BytePosition() >= size) return -1;  // cut short
  if (m_tcType == 0) m_tcType = (m_rate / (m_scale ? m_scale : 1) == 23 || m_rate / (m_scale ? m_scale : 1) == 24) ? 1
                                : (m_rate / (m_scale ? m_scale : 1) == 25 || m_rate / (m_scale ? m_scale : 1) == 50) ? 8
                                                                                                                      : 4;
  const uint8_t hmsf[4] = {uint8_t(hours), uint8_t(min), uint8_t(sec), uint8_t(n)};
  uint32_t out = 0;
  if (tcconvTextToFrames(reinterpret_cast<const char*>(hmsf), m_tcType | 0x400u, &out) == TCCONV_ERROR) return -1;
  *frames = out;
  return 0;
}

void CH265EStream::TakeSpsColour(const uint8_t* nal, uint32_t size)
{
  // Encoders repeat the same set before every key picture: only a set that
  // differs from the last one is parsed again.
  if (m_colourSps.size() != size || memcmp(m_colourSps.data(), nal, size) != 0) {
    hevcps::HEVC_SPS sps;
    hevcps::HEVC_BitReader r(nal, size);
    if (hevcps::ParseSps(sps, r) == hevcps::kInvalid) return;
    m_colourSps.assign(nal, nal + size);
    // Without a VUI the values stay H.265's inferred ones (2, unspecified).
    const hevcps::HEVC_VuiParameters& v = sps.vui_parameters;
    m_spsColour = xjqColourOfCodes(v.video_full_range_flag != 0, v.colour_primaries, v.transfer_characteristics,
                                   v.matrix_coeffs);
  }
  TakeColour(m_spsColour);
}

int32_t CH265EStream::CollectParameterSets(const uint8_t* data, uint32_t length, uint32_t aux, uint64_t pts)
{
  if (length == 4) return 0;
  bool changed = false;
  uint32_t pos = 0;
  // The pic_struct of each field (-1: none), and whether the first field
  // gave a time code.
  int32_t ps1 = -1, ps2 = -1;
  bool firstTimecode = false;
  while (pos < length && length - pos > 3) {
    uint32_t start, size, sc;
    if (!FindNal(data + pos, length - pos, &start, &size, &sc)) break;
    const uint8_t* nal = data + pos + start;
    const bool second = aux && pos + start >= aux;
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
      else if (t == 33) {
        TakeSpsColour(nal, size);
        keep(m_spsSeen, m_spsLen, m_spsBytes);
      }
      else if (t == 34) keep(m_ppsSeen, m_ppsLen, m_ppsBytes);
      else if (t == 39 && size >= 5) {
        // Only the first SEI message of each SEI unit is looked at.
        const uint32_t payloadType = nal[2], payloadSize = nal[3];
        if (payloadType == 1) {
          (second ? ps2 : ps1) = nal[4] >> 4;
        } else if ((payloadType == 137 && !(m_hdr.present & XJQ_HDR_MASTERING)) ||
                   (payloadType == 144 && !(m_hdr.present & XJQ_HDR_LIGHT_LEVEL))) {
          TakeHdrSei(payloadType, nal + 4, size - 4, payloadSize);
        } else if (payloadType == 136) {
          uint32_t frames = 0;
          const uint32_t avail = size - 4;
          if (TimeCodeSei(nal + 4, payloadSize < avail ? payloadSize : avail, &frames) == 0) {
            if (!second) {
              m_timecode = int32_t(frames);
              firstTimecode = frames != 0;
            } else if (!firstTimecode) {
              m_timecode = int32_t(frames);
            }
          }
        }
      } else if (t <= 21) {
        // A slice: no more sets or SEI in this field; the second field's
        // own follow where it begins.
        if (aux && pos + start < aux) {
          pos = aux;
          continue;
        }
        break;
      }
    }
    pos += start + size;
  }
  if (ps1 >= 0 || ps2 >= 0) {
    // A pair must start on its first field: a unit whose first field is a
    // bottom one (or whose second is a top one) goes when it is intra or
    // lies before the stream's first picture. The picture types are the
    // slices' (muxers write AUDs that say B for every picture).
    const bool firstWrong = m_fieldPairs && (ps1 == 2 || ps1 == 10 || (ps1 == 9 && !m_sawBPictures));
    const bool secondWrong = aux && (ps2 == 1 || ps2 == 12 || (ps2 == 11 && !m_sawBPictures));
    if (firstWrong || secondWrong) {
      const uint64_t w = PictureFlags(data, length, aux);
      const bool early = pts != kNoTime && m_ptsBase && pts < m_ptsBase;
      if (firstWrong && ((w & 0xFFFFFFFFull) == kPicIntra || early)) return -1;
      if (secondWrong && ((w >> 32) == kPicIntra || early)) return -1;
    }
    if (ps1 >= 0) m_picStruct1 = uint8_t(ps1);
    if (ps2 >= 0) m_picStruct2 = uint8_t(ps2);
  }
  if (m_vpsSeen && m_spsSeen && m_ppsSeen && (changed || !m_parsed)) TakeFormat();
  return 0;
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
  if ((w & 0xB0000000ull) == kPicBi || (w >> 32 & 0xB0000000ull) == kPicBi) m_sawBPictures = true;
  // A unit carries the time code of its own SEI, none otherwise.
  unit->tcValue = uint32_t(m_timecode);
  unit->tcType = m_tcType;
  unit->fieldInfo = m_picStruct1;
  unit->fieldInfo2 = m_picStruct2;
  m_timecode = -1;
  m_picStruct1 = m_picStruct2 = 0;
  Enqueue(unit);
}

bool CH265EStream::FinishUnit()
{
  EsFrame* f = TakeUnitInHand();
  if (!f) return false;
  if (CollectParameterSets(f->data, f->length, f->aux, f->pts) < 0) {
    FreeUnit(f);
    m_timecode = -1;
    m_picStruct1 = m_picStruct2 = 0;
    return false;
  }
  CloseUnit(f);
  return true;
}

int32_t CH265EStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                 uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                 uint64_t packetIndex, uint32_t)
{
  m_lastFrameTicks = frameTicks != 0 ? frameTicks : m_lastFrameTicks;
  int32_t taken = 0;
  if (TakeContinuation(unitStart, payload, length, &taken)) return taken;
  uint64_t pts, dts;
  StartTimes(payload, length, frameHint, frameTicks, &pts, &dts);
  if (!m_inUnit || !m_pCurUnit)
    return OpenCodedUnit(payload, uint32_t(length), pts, dts, frameHint, frameTicks, firstPts, pcr, packetIndex,
                         kH265Buffer, true);
  EsFrame* unit = m_pCurUnit;
  if (unit->length == 0) {
    AppendPayload(unit, payload, uint32_t(length), true);
    return kAddAppended;
  }
  if (pts != kNoTime && unit->t1 == 0) unit->t1 = pts;
  if (dts != kNoTime && unit->t2 == 0) unit->t2 = dts;
  if (CollectParameterSets(unit->data, unit->length, unit->aux, unit->pts) < 0) {
    // Condemned by its picture timing: the unit goes, this PES starts the
    // next one.
    FreeUnit(unit);
    m_pCurUnit = nullptr;
    m_inUnit = false;
    m_timecode = -1;
    m_picStruct1 = m_picStruct2 = 0;
    return OpenCodedUnit(payload, uint32_t(length), pts, dts, frameHint, frameTicks, firstPts, pcr, packetIndex,
                         kH265Buffer, true);
  }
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
  if (unit->tcValue != 0xFFFFFFFFu) rec->tc1 = rec->tc2 = unit->tcValue;
  // A field pair: its first two further times are its two fields'.
  if (unit->aux) rec->pictureFlags |= unit->t1 != unit->t2 ? 0xE0000u : 0x60000u;
  return CopyCodedUnit(unit, rec, m_lastFrameTicks);
}

}  // namespace tsr
