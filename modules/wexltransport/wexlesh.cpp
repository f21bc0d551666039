#include "wexlesh.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "h264ps.h"
#include "hevcps.h"
#include "kvaudiopairs.h"
#include "kvlog.h"
#include "tcconv.h"
#include "tstools.h"
#include "wexltime.h"
#include "xjqutil.h"

namespace wexl {

namespace {

uint64_t MonotonicMs()
{
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// A type the timecode library counts in; an unknown one follows the video.
uint32_t KnownType(TimecodeState& tc)
{
  if (tc.type <= 0) tc.type = tc.videoRate ? int32_t(TimecodeTypeOfRate(tc.videoRate, tc.videoScale)) : 4;
  return uint32_t(tc.type) & 0xFFu;
}

uint32_t HmsfToFrames(uint32_t h, uint32_t m, uint32_t s, uint32_t f, uint32_t type)
{
  const uint8_t hmsf[4] = {uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(f)};
  return tcconvTextToFrames(reinterpret_cast<const char*>(hmsf), (type & 0xFFu) | TCCONV_FMT_HMSF, nullptr);
}

// The clock time stamp shared by H.264 picture timing and HEVC time code
// (from counting_type on; HEVC's n_frames has 9 bits, H.264's 8): the
// frame count, or -1 when it is cut short or no timecode of the type.
template <typename Bits>
int32_t ClockTimestamp(TimecodeState& tc, Bits& r, int frameBits)
{
  r.bits(5);                                     // counting_type
  const bool full = r.bits(1);
  r.bits(1);                                     // discontinuity_flag
  r.bits(1);                                     // cnt_dropped_flag
  const uint32_t n = r.bits(frameBits);
  uint32_t s = 0, m = 0, h = 0;
  if (full) {
    s = r.bits(6);
    m = r.bits(6);
    h = r.bits(5);
  } else if (r.bits(1)) {
    s = r.bits(6);
    if (r.bits(1)) {
      m = r.bits(6);
      if (r.bits(1)) h = r.bits(5);
    }
  }
  if (r.over) return -1;
  if (tc.requested >= kTcDetect) tc.source = kTcSourceSei;
  tc.timecodePid = 1;
  if (tc.type == 0) tc.type = 4;
  const uint32_t type = KnownType(tc);
  uint32_t frames = HmsfToFrames(h, m, s, n, type);
  if (frames == TCCONV_ERROR) return -1;
  // Evertz encoders stamp the last two seconds of a minute one frame late.
  if (tc.fixEvertzSei && s > 57 && frames > 0) --frames;
  if (tc.utcToLocal) {
    // The encoder stamps UTC: less the zone's bias (UTC minus local time).
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    const int64_t bias = -int64_t(lt.tm_gmtoff) * int64_t(TimecodeTypeFps(type) * 1000.0 + 0.5) / 1000;
    const int64_t day = int64_t(tcconvDayLastFrame(type)) + 1;
    int64_t v = (int64_t(frames) - bias) % day;
    if (v < 0) v += day;
    frames = uint32_t(v);
  }
  return int32_t(frames);
}

// Bits of a byte range, most significant first; reads past the end give 0
// and mark the reader.
struct Bits {
  const uint8_t* d;
  size_t n;
  size_t pos = 0;
  bool over = false;
  Bits(const uint8_t* data, size_t size) : d(data), n(size) {}
  uint32_t bits(int count)
  {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t b = 0;
      if (pos < n * 8) b = (d[pos >> 3] >> (7 - (pos & 7))) & 1u;
      else over = true;
      ++pos;
      v = v << 1 | b;
    }
    return v;
  }
};

void PutBe32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

std::vector<uint8_t> NalPayload(const uint8_t* data, size_t size)
{
  std::vector<uint8_t> out;
  out.reserve(size);
  uint32_t zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

std::vector<SeiMessage> SeiMessages(const uint8_t* rbsp, size_t size)
{
  std::vector<SeiMessage> out;
  size_t at = 0;
  // Messages until the trailing bits (0x80) or the end.
  while (at < size && !(rbsp[at] == 0x80 && at + 1 == size)) {
    SeiMessage m;
    while (at < size && rbsp[at] == 0xFF) m.type += 255, ++at;
    if (at >= size) break;
    m.type += rbsp[at++];
    while (at < size && rbsp[at] == 0xFF) m.size += 255, ++at;
    if (at >= size) break;
    m.sizeByte = at;
    m.size += rbsp[at++];
    m.offset = at;
    if (m.size > size - at) break;
    out.push_back(m);
    at += m.size;
  }
  return out;
}

int32_t TimecodeFromSei(TimecodeState& tc, const uint8_t* payload, size_t length)
{
  if (!payload || length < 2) return -1;
  Bits r(payload + 1, length - 1);
  r.bits(2);                 // num_clock_ts: the first stamp counts
  if (!r.bits(1)) return -1; // clock_timestamp_flag
  r.bits(1);                 // units_field_based_flag
  return ClockTimestamp(tc, r, 9);
}

int32_t TimecodeFromH264PicTiming(TimecodeState& tc, const uint8_t* spsNal, size_t spsLength, const uint8_t* payload,
                                  size_t length)
{
  if (!spsNal || !spsLength || !payload || !length) return -1;
  XJQBITREADER br;
  xjqBitReaderInit(&br, spsNal, uint32_t(spsLength));
  XJQ_SPS sps;
  if (xjqutilRead_SPS(&br, &sps) != 0 || !sps.pic_struct_present_flag) return -1;
  Bits r(payload, length);
  if (sps.nal_hrd_parameters_present_flag || sps.vcl_hrd_parameters_present_flag) {
    const bool nal = sps.nal_hrd_parameters_present_flag != 0;
    r.bits(int(1 + (nal ? sps.nal_cpb_removal_delay_length_minus1 : sps.vcl_cpb_removal_delay_length_minus1)));
    r.bits(int(1 + (nal ? sps.nal_dpb_output_delay_length_minus1 : sps.vcl_dpb_output_delay_length_minus1)));
  }
  static const uint8_t kClockTs[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t picStruct = r.bits(4);
  for (uint32_t i = 0; i < kClockTs[picStruct]; ++i) {
    if (!r.bits(1)) continue;  // clock_timestamp_flag
    r.bits(2);                 // ct_type
    r.bits(1);                 // nuit_field_based_flag
    return ClockTimestamp(tc, r, 8);
  }
  return -1;
}

int32_t HevcFieldOrder(const hevcps::HEVC_SPS* sps, const uint8_t* payload, size_t length)
{
  if (!sps || !payload || !length) return 0;
  if (!sps->vui_parameters_present_flag || !sps->vui_parameters.frame_field_info_present_flag) return 0;
  const uint32_t picStruct = payload[0] >> 4;
  if (picStruct == 1 || picStruct == 11 || picStruct == 12) return 1;
  if (picStruct == 2 || picStruct == 9 || picStruct == 10) return 2;
  return 0;
}

int32_t TimecodeFromLtcPacket(TimecodeState& tc, const uint8_t* pes, size_t length)
{
  if (!tc.streamOpen) return -1;
  tstools::PesHeader h;
  const bool parsed = pes && length >= 9 &&
                      tstools::ParsePesHeader(pes, uint32_t(length), &h) == tstools::kPesOk &&
                      length >= size_t(h.headerLength) + 8;
  const uint32_t rate = tc.videoRate, scale = std::max(1u, tc.videoScale);
  const bool high = rate == 50 || rate == 60 || rate == 60000;
  if (parsed && (tc.source == 0 || tc.source == 1 || tc.source == 2 || tc.source == kTcSourceLtc)) {
    const uint8_t* d = pes + h.headerLength;
    ++tc.ltcPackets;
    if (h.hasPts) tc.ltcPts = h.pts;
    tc.source = tc.requested >= kTcDetect ? kTcSourceSei : kTcSourceLtc;
    // The LTC frame pair rate, its drop-frame bit in the frames tens.
    uint32_t type = rate == 23 || rate == 24000 ? 128u : rate == 24 ? 1u : rate == 25 || rate == 50 ? 8u : 2u;
    if (d[1] & 0x04) type = 4;
    const uint32_t bcd = uint32_t(d[0] & 0x0F) | uint32_t(d[1] & 0x03) << 4 | uint32_t(d[2] & 0x0F) << 8 |
                         uint32_t(d[3] & 0x07) << 12 | uint32_t(d[4] & 0x0F) << 16 | uint32_t(d[5] & 0x07) << 20 |
                         uint32_t(d[6] & 0x0F) << 24 | uint32_t(d[7] & 0x03) << 28;
    uint32_t frames = tcconvBcdToFrames(bcd, type);
    if (frames == TCCONV_ERROR) {
      ErrOut("WARNING(wexlcodeSink): LTC %08X is no timecode: ignored", unsigned(bcd));
      return -1;
    }
    for (int i = 0; i < 4; ++i) tc.userBytes[i] = uint8_t((d[2 * i] & 0xF0) | d[2 * i + 1] >> 4);  // groups 1 to 8, first the highest
    tc.userBits = uint32_t(tc.userBytes[0]) << 24 | uint32_t(tc.userBytes[1]) << 16 | uint32_t(tc.userBytes[2]) << 8 |
                  tc.userBytes[3];
    if (tc.startUserBits == 0 || tc.startUserBits == 0xFFFFFFFFu) tc.startUserBits = tc.userBits;
    if (high) {
      frames *= 2;
      type = rate == 50 ? 16u : rate == 60 ? 64u : 32u;
    }
    tc.type = int32_t(type);
    tc.current = tcconvWrapFrames(uint32_t(int64_t(frames) + tc.offsetFrames), type);
    tc.updatedMs = MonotonicMs();
    return 0;
  }
  if (tc.startValue == 0 || tc.startValue == kNoTimecode) {
    if (high) tc.type = rate == 50 ? 16 : rate == 60 ? 64 : 32;
    else if (rate) tc.type = int32_t(TimecodeTypeOfRate(rate, scale));
  }
  return -1;
}

uint32_t TimeOfDayTimecode(uint32_t* ms, int32_t type)
{
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm lt;
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &lt);
  const uint32_t milli = uint32_t(tv.tv_usec / 1000);
  if (ms) *ms = uint32_t(MonotonicMs());
  const uint32_t t = uint32_t(type) & 0xFFu;
  // The frames of this second at the type's own rate (25 frames a second
  // count 40 ms each, the 30 fps family 33.37 ms).
  const double fps = TimecodeTypeFps(t);
  uint32_t f = uint32_t(milli * fps / 1000.0);
  const uint32_t whole = uint32_t(fps + 0.5);
  if (f >= whole) f = whole - 1;
  const uint32_t frames = HmsfToFrames(uint32_t(lt.tm_hour), uint32_t(lt.tm_min), uint32_t(std::min(lt.tm_sec, 59)), f,
                                       t ? t : 2u);
  return frames == TCCONV_ERROR ? 0 : frames;
}

uint32_t BuildAvcC(XJQVIDEO* vid, const uint8_t* sps, size_t spsLength, const uint8_t* pps, size_t ppsLength)
{
  if (!vid || !sps || spsLength < 4 || spsLength > 0xFFFF || (pps && ppsLength > 0xFFFF)) return 0;
  // The high profiles' records end with their chroma format and bit depths.
  h264ps::Sps parsed;
  const bool known = h264ps::ParseSps(sps, spsLength, &parsed) == h264ps::kOk;
  const uint8_t profile = sps[1];
  const bool high = known && profile != 66 && profile != 77 && profile != 88;
  const size_t box = 8 + 6 + 2 + spsLength + 1 + (pps && ppsLength ? 2 + ppsLength : 0) + (high ? 4 : 0);
  if (box > sizeof vid->palette) return 0;
  if (known) vid->pictureFlags = (vid->pictureFlags & ~0x100u) | (parsed.frameMbsOnly ? 0u : 0x100u);
  uint8_t* p = reinterpret_cast<uint8_t*>(vid->palette);
  PutBe32(p, uint32_t(box));
  memcpy(p + 4, "avcC", 4);
  size_t at = 8;
  p[at++] = 1;
  p[at++] = sps[1];  // profile
  p[at++] = sps[2];  // compatibility
  p[at++] = sps[3];  // level
  p[at++] = 0xFF;    // 4-byte NAL lengths
  p[at++] = 0xE1;
  p[at++] = uint8_t(spsLength >> 8);
  p[at++] = uint8_t(spsLength);
  memcpy(p + at, sps, spsLength);
  at += spsLength;
  const bool havePps = pps && ppsLength;
  p[at++] = havePps ? 1 : 0;
  if (havePps) {
    p[at++] = uint8_t(ppsLength >> 8);
    p[at++] = uint8_t(ppsLength);
    memcpy(p + at, pps, ppsLength);
    at += ppsLength;
  }
  if (high) {
    p[at++] = uint8_t(0xFC | (parsed.chromaFormatIdc & 3));
    p[at++] = uint8_t(0xF8 | ((parsed.bitDepthLuma - 8) & 7));
    p[at++] = uint8_t(0xF8 | ((parsed.bitDepthChroma - 8) & 7));
    p[at++] = 0;  // no SPS extensions
  }
  vid->bmi.size = uint32_t(40 + at);
  return uint32_t(at);
}

uint32_t BuildHvcC(XJQVIDEO* vid, const uint8_t* vps, size_t vpsLength, const uint8_t* sps, size_t spsLength,
                   const uint8_t* pps, size_t ppsLength)
{
  if (!vid || !vps || !sps || !pps || vpsLength < 3 || spsLength < 3 || ppsLength < 3) return 0;
  if (vpsLength > 0xFFFF || spsLength > 0xFFFF || ppsLength > 0xFFFF) return 0;
  // The box within the record's room behind the bitmap header, never the
  // writer's larger payload capacity.
  const size_t box = 8 + 23 + 3 * 5 + vpsLength + spsLength + ppsLength;
  if (box > sizeof vid->palette) return 0;
  hevcps::HEVC_SPS s;
  hevcps::HEVC_BitReader rs(sps, spsLength);
  if (hevcps::ParseSps(s, rs) == hevcps::kInvalid) return 0;
  hevcps::HEVC_PPS q;
  hevcps::HEVC_BitReader rp(pps, ppsLength);
  hevcps::ParsePps(q, rp);
  const hevcps::HEVC_ProfileTierLevel& ptl = s.profile_tier_level;
  const hevcps::HEVC_VuiParameters& vui = s.vui_parameters;
  uint32_t frameRate = 0;
  if (s.vui_parameters_present_flag && vui.vui_timing_info_present_flag && vui.vui_num_units_in_tick)
    frameRate = uint32_t(uint64_t(vui.vui_time_scale) * 100 / vui.vui_num_units_in_tick);
  (void)frameRate;  // the record's average rate stays "unspecified", as muxers write it
  uint8_t* p = reinterpret_cast<uint8_t*>(vid->palette);
  memcpy(p + 4, "hvcC", 4);
  size_t at = 8;
  p[at++] = 1;
  p[at++] = uint8_t(ptl.general_profile_space << 6 | ptl.general_tier_flag << 5 | (ptl.general_profile_idc & 0x1F));
  uint32_t compat = 0;
  for (int i = 0; i < 32; ++i) compat |= uint32_t(ptl.general_profile_compatibility_flag[i] & 1) << (31 - i);
  PutBe32(p + at, compat);
  at += 4;
  // progressive, interlaced, non-packed, frame-only, then 44 reserved bits.
  p[at++] = uint8_t(ptl.general_progressive_source_flag << 7 | ptl.general_interlaced_source_flag << 6 |
                    ptl.general_non_packed_constraint_flag << 5 | ptl.general_frame_only_constraint_flag << 4);
  memset(p + at, 0, 5);
  at += 5;
  p[at++] = ptl.general_level_idc;
  const uint32_t seg = s.vui_parameters_present_flag && vui.bitstream_restriction_flag
                           ? std::min<uint32_t>(vui.min_spatial_segmentation_idc, 4095)
                           : 0;
  p[at++] = uint8_t(0xF0 | seg >> 8);
  p[at++] = uint8_t(seg);
  uint32_t parallelism = 0;
  if (seg) {
    if (q.entropy_coding_sync_enabled_flag && q.tiles_enabled_flag) parallelism = 0;
    else if (q.entropy_coding_sync_enabled_flag) parallelism = 3;
    else if (q.tiles_enabled_flag) parallelism = 2;
    else parallelism = 1;
  }
  p[at++] = uint8_t(0xFC | parallelism);
  p[at++] = uint8_t(0xFC | (s.chroma_format_idc & 3));
  p[at++] = uint8_t(0xF8 | (s.bit_depth_luma_minus8 & 7));
  p[at++] = uint8_t(0xF8 | (s.bit_depth_chroma_minus8 & 7));
  p[at++] = 0;  // average frame rate: unspecified
  p[at++] = 0;
  p[at++] = uint8_t(((s.sps_max_sub_layers_minus1 + 1) & 7) << 3 | (s.sps_temporal_id_nesting_flag & 1) << 2 | 3);
  p[at++] = 3;
  const struct {
    uint8_t type;
    const uint8_t* bytes;
    size_t len;
  } arrays[3] = {{32, vps, vpsLength}, {33, sps, spsLength}, {34, pps, ppsLength}};
  for (const auto& a : arrays) {
    p[at++] = a.type;
    p[at++] = 0;
    p[at++] = 1;
    p[at++] = uint8_t(a.len >> 8);
    p[at++] = uint8_t(a.len);
    memcpy(p + at, a.bytes, a.len);
    at += a.len;
  }
  PutBe32(p, uint32_t(at));
  vid->pictureFlags = (vid->pictureFlags & ~0x0D000000u) | 0x02000000u;
  vid->bmi.size = uint32_t(40 + at);
  return uint32_t(at);
}

const uint8_t* FindStartCode(const uint8_t* data, size_t length, uint8_t* nalHeader, size_t* position)
{
  if (!data || length <= 3) return nullptr;
  for (size_t i = 0; i + 4 < length; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no code can start at i, i + 1 or i + 2
      continue;
    }
    if (data[i] || data[i + 1] || data[i + 2] || data[i + 3] != 1) continue;
    if (nalHeader) *nalHeader = data[i + 4];
    if (position) *position = i;
    return data + i;
  }
  return nullptr;
}

namespace {

// Where the start code of a NAL unit begins: the zero in front of its
// 00 00 01 belongs to it.
size_t StartCodeOf(const uint8_t* data, const h264ps::Nal& nal)
{
  return nal.offset >= 4 && data[nal.offset - 4] == 0 ? nal.offset - 4 : nal.offset - 3;
}

}  // namespace

const uint8_t* FindStartCodeAfterAud(bool hevc, const uint8_t* data, size_t length)
{
  // Three-byte codes count too: encoders put them in front of the slices
  // behind a delimiter.
  const uint8_t* last = nullptr;
  size_t pos = 0;
  h264ps::Nal nal;
  while (data && h264ps::NextNal(data, length, &pos, &nal)) {
    last = data + StartCodeOf(data, nal);
    const uint32_t type = hevc ? (nal.data[0] >> 1) & 0x3F : nal.data[0] & 0x1F;
    if (type != (hevc ? 35u : 9u)) return last;
  }
  return last;
}

namespace {

// The slice type of an H.264 slice header (first_mb_in_slice first) as
// picture flags; P when it cannot be read.
uint32_t H264SliceHeaderType(const uint8_t* header, size_t length)
{
  if (!length) return kPicP;
  h264ps::BitReader r(header, length);
  r.ue();  // first_mb_in_slice
  const uint32_t t = r.ue();
  if (!r.ok() || t > 9) return kPicP;
  return t % 5 == 2 || t % 5 == 4 ? kPicI : t % 5 == 1 ? kPicB : kPicP;
}

}  // namespace

uint32_t H264PictureType(const uint8_t* nal, size_t length)
{
  if (!nal || !length) return kPicP;
  const uint32_t type = nal[0] & 0x1F;
  if (type == 5) return kPicI;
  if (type == 1) return H264SliceHeaderType(nal + 1, length - 1);
  if ((type == 28 || type == 29) && length > 1 && (nal[1] & 0x80)) {
    const uint32_t inner = nal[1] & 0x1F;
    if (inner == 5) return kPicI;
    const size_t skip = type == 29 ? 4 : 2;  // FU-B carries a decoding order number
    if (inner == 1 && length > skip) return H264SliceHeaderType(nal + skip, length - skip);
  }
  return kPicP;
}

bool PtsNearby(uint64_t reference, uint64_t value)
{
  if (value <= 900000) return true;
  const uint64_t d = (value - reference) & 0x1FFFFFFFFull;
  return d <= 900000 || d >= 0x200000000ull - 900000;
}

size_t FirstIPictureOffset(bool hevc, const uint8_t* data, size_t length)
{
  size_t pos = 0;
  h264ps::Nal nal;
  while (data && h264ps::NextNal(data, length, &pos, &nal)) {
    if (hevc) {
      if (nal.size >= 3 && ((nal.data[0] >> 1) & 0x3F) == 35 && (nal.data[2] >> 5) == 0)
        return StartCodeOf(data, nal);
    } else if (nal.size >= 2 && nal.type == 9 && (nal.data[1] >> 5) == 0) {
      return StartCodeOf(data, nal);
    }
  }
  return 0;
}

void ScanHevcAccessUnit(HevcScanState& st, TimecodeState& tc, HevcAccessUnit& au, const uint8_t* data,
                        size_t length)
{
  const uint32_t auIn = au.auType;
  au = HevcAccessUnit();
  au.auType = auIn;
  size_t pos = 0;
  h264ps::Nal nal;
  bool bySlice = false;
  while (data && h264ps::NextNal(data, length, &pos, &nal)) {
    if (nal.size < 2) continue;
    const uint32_t t = (nal.data[0] >> 1) & 0x3F;
    if (t <= 9 || (t >= 16 && t <= 21)) {
      // A slice's own header is exact (a referenced B picture is not P);
      // the picture's further segments do not carry it.
      if (bySlice) continue;
      const int32_t sliceType = st.pps ? hevcps::FirstSliceType(nal.data, nal.size, *st.pps) : -1;
      if (sliceType >= 0) {
        bySlice = true;
        au.pictureFlags = sliceType == 2 ? kPicI : sliceType == 1 ? kPicP : kPicB;
        if (sliceType == 0) st.bFramesSeen = true;
        au.pictureFound = true;
        continue;
      }
    }
    if (t <= 8 && t % 2 == 0) {
      au.pictureFlags = kPicB;
      st.bFramesSeen = true;
      au.pictureFound = true;
    } else if (t == 1 || t == 5 || t == 7 || t == 9) {
      au.pictureFlags = kPicP;
      au.pictureFound = true;
    } else if (t == 3) {
      au.pictureFlags = kPicP;
    } else if (t >= 16 && t <= 21) {
      // Random access pictures (BLA, IDR, CRA) hold I slices only, whatever
      // a delimiter allows.
      au.pictureFlags = kPicI;
      au.pictureFound = true;
    } else if (t >= 32 && t <= 34) {
      if (!au.pictureFlags) au.pictureFlags = kPicI;
      au.pictureFound = true;
      au.parameterSetsSeen = true;
    } else if (t == 35 && nal.size >= 3) {
      const uint32_t pic = nal.data[2] >> 5;
      au.auType = pic == 0 ? kPicI : pic == 1 ? kPicP : pic == 2 ? kPicB : 0;
      if (pic == 2) st.bFramesSeen = true;
    } else if (t == 39 && nal.size > 2) {
      const std::vector<uint8_t> rbsp = NalPayload(nal.data + 2, nal.size - 2);
      for (const SeiMessage& m : SeiMessages(rbsp.data(), rbsp.size())) {
        const uint8_t* payload = rbsp.data() + m.offset;
        if (m.type == 1) {
          if (st.fieldOrderKnown) continue;
          const uint32_t first = m.size ? payload[0] : 0;
          if (st.bFramesSeen && st.seiValue && st.seiValue == first) st.seiRepeat = 0;
          st.seiValue = first >> 4;
          if (m.size) au.fieldOrder = HevcFieldOrder(st.sps, payload, m.size);
          au.seiTimingSeen = true;
        } else if (m.type == 136) {
          if (au.timecode < 0) au.timecode = TimecodeFromSei(tc, rbsp.data() + m.sizeByte, m.size + 1);
        } else if (m.type != 4 && m.type != 6 && m.type != 88 && m.type != 137 && m.type != 141 && m.type != 142 &&
                   m.type != 144 && st.frameNumber == 1) {
          std::string bytes;
          char hex[4];
          for (uint32_t i = 0; i < m.size && i < 32; ++i) {
            snprintf(hex, sizeof hex, "%02X", payload[i]);
            bytes += hex;
          }
          const size_t at = m.offset;
          ErrOut("\nUnknownSEI=%u 0x%02X 0x%02X 0x%02X %s", m.type, m.type, at < rbsp.size() ? rbsp[at] : 0,
                     at + 1 < rbsp.size() ? rbsp[at + 1] : 0, bytes.c_str());
        }
      }
    }
  }
}

void RecordFrameSize(FrameSizeHistory& h, uint32_t length, uint32_t rate, uint32_t scale, bool iPicture)
{
  const uint64_t fps = scale ? (2ull * rate / scale + 1) / 2 : 0;  // rounded half up
  const size_t entries = size_t(std::min<uint64_t>(std::max<uint64_t>(fps, 1), 60));
  std::vector<int64_t>& sizes = iPicture ? h.iSizes : h.otherSizes;
  bool& full = iPicture ? h.iFull : h.otherFull;
  if (sizes.size() != entries) {
    sizes.assign(entries, -1);
    full = false;
  }
  const auto freeEntry = std::find(sizes.begin(), sizes.end(), -1);
  if (freeEntry != sizes.end()) {
    *freeEntry = length;
    return;
  }
  sizes.erase(sizes.begin());
  sizes.push_back(length);
  full = true;
}

bool ReadMpegAudioHeader(const uint8_t* p, size_t n, MpegAudioHeader* out)
{
  if (n < 4 || p[0] != 0xFF || p[1] <= 0xDF) return false;
  const uint32_t version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;  // version 3 = MPEG-1; layer 3 = I
  const uint32_t bi = p[2] >> 4, si = (p[2] >> 2) & 3;
  if (version == 1 || layer == 0 || bi == 0 || bi == 15 || si == 3) return false;
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  static const uint16_t kKbps[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  out->mpeg1 = version == 3;
  out->layer = 4 - layer;
  out->rate = kRates[si] / (out->mpeg1 ? 1 : version == 2 ? 2 : 4);
  out->kbps = kKbps[out->mpeg1 ? 0 : 1][3 - layer][bi];
  out->padding = (p[2] >> 1) & 1;
  return true;
}

uint32_t Ac3FrameBytes(const uint8_t* p, size_t n)
{
  if (n < 5 || p[0] != 0x0B || p[1] != 0x77) return 0;
  // Frame sizes by code pair (32 to 640 kb/s) at 48, 44.1 and 32 kHz, in words.
  static const uint16_t kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
  const uint32_t fscod = p[4] >> 6, code = p[4] & 0x3F;
  if (fscod == 3 || code >= 38) return 0;
  const uint32_t kbps = kKbps[code / 2];
  const uint32_t words = fscod == 0 ? 2 * kbps : fscod == 1 ? 320 * kbps / 147 + (code & 1) : 3 * kbps;
  return words * 2;
}

uint32_t Ac3Channels(const uint8_t* p, size_t n)
{
  if (n < 8 || !Ac3FrameBytes(p, n) || (p[5] >> 3) > 10) return 0;
  static const uint8_t kFront[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  const uint32_t acmod = p[6] >> 5;
  // The LFE bit follows the mix levels that the coding mode calls for.
  uint32_t bit = 3;
  if ((acmod & 1) && acmod != 1) bit += 2;
  if (acmod & 4) bit += 2;
  if (acmod == 2) bit += 2;
  return kFront[acmod] + ((p[6 + bit / 8] >> (7 - bit % 8)) & 1u);
}

float CountAudioFrames(AudioCountContext& cx, const uint8_t* payload, size_t length, uint32_t format,
                       size_t* next)
{
  float result = 1.0f;
  if (!payload || !length) return result;
  const uint32_t mp1 = XJQ_FCC('.', 'm', 'p', '1'), mp2 = XJQ_FCC('.', 'm', 'p', '2'), mp3 = XJQ_FCC('.', 'm', 'p', '3');
  const auto warn = [&](const char* fmt, auto... args) {
    const uint64_t now = MonotonicMs();
    if (cx.warned && now - cx.lastWarnMs < cx.debugMs) return;
    cx.warned = true;
    cx.lastWarnMs = now;
    ErrOut(fmt, args...);
  };
  if (format == mp1 || format == mp2 || format == mp3) {
    for (size_t i = 0; i + 3 < length; ++i) {
      if (payload[i] != 0xFF || payload[i + 1] <= 0xDF) continue;
      MpegAudioHeader h;
      if (!ReadMpegAudioHeader(payload + i, length - i, &h)) continue;
      const uint32_t bitrate = h.kbps * 1000;
      const uint32_t frame = format == mp1 ? 12 * bitrate / h.rate * 4 : 144 * bitrate / h.rate;
      if (!frame) break;
      result = float(double(length) / frame);
      if (next) *next = i + frame;
      break;
    }
  } else if (format == XJQ_FCC('a', 'a', 'c', ' ')) {
    uint32_t frames = 0;
    size_t i = 0;
    while (i + 6 <= length) {
      if (payload[i] == 0xFF && payload[i + 1] >= 0xF0) {
        const uint32_t len = (uint32_t(payload[i + 3] & 3) << 11) | (uint32_t(payload[i + 4]) << 3) | (payload[i + 5] >> 5);
        if (len == 0) {
          warn("Zero Size AAC frame 0x%02X%02X 0x%02X%02X%02X%02X", payload[i], payload[i + 1], payload[i + 2],
               payload[i + 3], payload[i + 4], payload[i + 5]);
          ++i;
          continue;
        }
        ++frames;
        i += len;
      } else {
        ++i;
      }
    }
    if (frames) result = float(frames);
  } else if (format == XJQ_FCC('a', 'c', '-', '3')) {
    uint32_t frames = 0;
    size_t i = 0;
    while (i + 5 <= length) {
      const uint32_t bytes = Ac3FrameBytes(payload + i, length - i);
      if (bytes) {
        ++frames;
        i += bytes;
      } else {
        warn("Wrong Size AC3 frame 0x%02X%02X Framesize(%ld,%ld)", payload[i], payload[i + 1],
             long(payload[i + 4] & 0x3F), long(payload[i + 4] >> 6));
        ++i;
      }
    }
    if (frames) result = float(frames);
  } else if (format == XJQ_FCC('a', 'e', 's', '3')) {
    if (cx.blockSize && cx.samplesPerFrame > 1 && length >= 4) {
      const double samples = double((length - 4) / cx.blockSize);
      result = float(samples / (cx.samplesPerFrame - 1));
      if (result == 0.0f)
        ErrOut("Zero Size AES frame %d %d %.4f %.4f", int(length), int(cx.blockSize), cx.samplesPerFrame,
               samples / cx.samplesPerFrame);
    }
  }
  if (result < 0.0001f) ErrOut("No Audio Packets Detected");
  return result;
}

void AlarmTable::Add(int32_t kind, const char* text)
{
  Alarm a;
  a.kind = kind;
  a.text = text ? std::string(text).substr(0, kTextBytes - 1) : std::string();
  std::lock_guard<std::mutex> l(m_lock);
  if (m_alarms.size() >= kEntries) m_alarms.erase(m_alarms.begin());
  m_alarms.push_back(std::move(a));
}

std::vector<Alarm> AlarmTable::List() const
{
  std::lock_guard<std::mutex> l(m_lock);
  return m_alarms;
}

bool CheckAudioLevels(AlarmTable& alarms, AudioLevels* levels, const int16_t* pcm, uint32_t frames,
                      uint32_t channels, uint32_t mask)
{
  if (!pcm || !frames || !channels || channels > 16) return false;
  uint32_t bits[16] = {};
  for (uint32_t c = 0; c < channels; ++c) bits[c] = (mask >> c) & 1u;
  AudioLevels got;
  AudioChannelPeaks16(reinterpret_cast<const uint8_t*>(pcm), channels, frames * channels * 2, frames, bits, got.peak);
  uint16_t highest = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    if (!bits[c]) continue;
    double sum = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      const double v = pcm[size_t(i) * channels + c];
      sum += v * v;
    }
    got.rms[c] = uint16_t(std::min(65535.0, 2.0 * sqrt(sum / frames)));
    highest = std::max(highest, got.peak[c]);
  }
  if (levels) *levels = got;
  if (highest > 0xC000) alarms.Add(1, "Audio Level Spike");
  return true;
}

}  // namespace wexl
