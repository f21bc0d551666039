// H.264 NAL units and parameter sets, read with every access bounded.
#include "h264ps.h"

#include <string.h>

#include <algorithm>

namespace h264ps {

namespace {

// Sample aspect ratios of aspect_ratio_idc 1..16.
const uint16_t kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
                              {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Profiles whose SPS carries chroma format, bit depths and scaling lists.
bool HighProfile(uint8_t p)
{
  switch (p) {
  case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
  case 134: case 135:
    return true;
  default:
    return false;
  }
}

// One scaling list into `out` (may be null); false for a delta outside its
// range (a damaged list).
bool ReadScalingList(BitReader& r, int size, uint8_t* out, bool* useDefault)
{
  // Each delta moves the previous value modulo 256; adding 256 keeps the operand of % positive.
  // From the starting 8, a first delta of -8 gives next = 0, which flags the default list. A zero
  // at a later position ends the deltas, and the remaining entries repeat the last value.
  int last = 8, next = 8;
  for (int j = 0; j < size && r.ok(); ++j) {
    if (next != 0) {
      int32_t delta = r.se();
      if (delta < -128 || delta > 127) return false;
      next = (last + delta + 256) % 256;
      if (j == 0 && next == 0 && useDefault) *useDefault = true;
    }
    last = next == 0 ? last : next;
    if (out) out[j] = static_cast<uint8_t>(last);
  }
  // Running out of bits also ends here with true, so the caller has to test r.ok() after its loop.
  return true;
}

bool SkipHrd(BitReader& r, Sps::Hrd* hrd)
{
  // ue() returns at most 2^32 - 2, so adding 1 cannot wrap to 0 and slip past the limit of 32.
  uint32_t cpbCnt = r.ue() + 1;
  if (!r.ok() || cpbCnt > 32) return false;
  r.u(4);
  r.u(4);
  for (uint32_t i = 0; i < cpbCnt && r.ok(); ++i) {
    r.ue();
    r.ue();
    r.u(1);
  }
  r.u(5);  // initial_cpb_removal_delay_length_minus1
  // These lengths are kept because they give the field widths of timing SEI messages. The first
  // two are stored minus 1, the third as it is.
  hrd->cpbRemovalDelayLengthMinus1 = static_cast<uint8_t>(r.u(5));
  hrd->dpbOutputDelayLengthMinus1 = static_cast<uint8_t>(r.u(5));
  hrd->timeOffsetLength = static_cast<uint8_t>(r.u(5));
  return r.ok();
}

// Fills *s as it reads, so a failure leaves it half written. ParseSps passes its local copy and
// publishes it only on kOk.
int32_t ParseVui(BitReader& r, Sps* s)
{
  s->aspectRatioPresent = r.flag();
  if (s->aspectRatioPresent) {
    s->aspectRatioIdc = static_cast<uint8_t>(r.u(8));
    // 255 means that an explicit width and height follow. Values 17 to 254 have no table entry and
    // leave the ratio fields untouched.
    if (s->aspectRatioIdc == 255) {
      s->sarWidth = static_cast<uint16_t>(r.u(16));
      s->sarHeight = static_cast<uint16_t>(r.u(16));
    } else if (s->aspectRatioIdc <= 16) {
      s->sarWidth = kSar[s->aspectRatioIdc][0];
      s->sarHeight = kSar[s->aspectRatioIdc][1];
    }
  }
  if (r.flag()) r.u(1);  // overscan
  s->videoSignalTypePresent = r.flag();
  if (s->videoSignalTypePresent) {
    s->videoFormat = static_cast<uint8_t>(r.u(3));
    s->fullRange = r.flag();
    if (r.flag()) {
      s->colourPrimaries = static_cast<uint8_t>(r.u(8));
      s->transferCharacteristics = static_cast<uint8_t>(r.u(8));
      s->matrixCoefficients = static_cast<uint8_t>(r.u(8));
    }
  }
  if (r.flag()) {  // chroma sample locations
    // A read past the end gives 0 and passes this test; the r.ok() checks further down then report
    // it as truncation.
    if (r.ue() > 5 || r.ue() > 5) return kInvalid;
  }
  s->timingInfoPresent = r.flag();
  if (s->timingInfoPresent) {
    s->numUnitsInTick = r.u(32);
    s->timeScale = r.u(32);
    s->fixedFrameRate = r.flag();
  }
  bool nalHrd = r.flag();
  s->nalHrdPresent = nalHrd;
  // SkipHrd returns false for a bad count as well as for missing bits; r.ok() tells the two apart.
  if (nalHrd && !SkipHrd(r, &s->nalHrd)) return r.ok() ? kInvalid : kTruncated;
  bool vclHrd = r.flag();
  s->vclHrdPresent = vclHrd;
  if (vclHrd && !SkipHrd(r, &s->vclHrd)) return r.ok() ? kInvalid : kTruncated;
  // The low delay flag occurs once, however many of the two HRD blocks are present, and not at all
  // without one.
  if (nalHrd || vclHrd) r.u(1);  // low delay
  s->picStructPresent = r.flag();
  if (r.flag()) {  // bitstream restriction
    r.u(1);
    for (int i = 0; i < 6; ++i) r.ue();
  }
  return r.ok() ? kOk : kTruncated;
}

// Header byte of a NAL unit: type and forbidden bit.
int32_t CheckHeader(const uint8_t* nal, size_t size, uint8_t type)
{
  // The size test also protects the callers, which go on to use nal + 1 and size - 1.
  if (!nal || size < 1) return kTruncated;
  if ((nal[0] & 0x80) || (nal[0] & 0x1F) != type) return kWrongType;
  return kOk;
}

}  // namespace

const char* ResultText(int32_t result)
{
  switch (result) {
  case kOk: return "ok";
  case kTruncated: return "NAL unit truncated";
  case kInvalid: return "value out of range";
  case kWrongType: return "not a NAL unit of that type";
  default: return "unknown result";
  }
}

// Null data is treated as an empty buffer. m_stopByte equal to m_size means that no stop bit was
// found, as in a payload of zeros.
BitReader::BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0)
{
  // The stop bit: the last set bit of the payload, ignoring trailing zero
  // bytes and a trailing emulation prevention byte.
  m_stopByte = m_size;
  size_t end = m_size;
  while (end > 0 && m_data[end - 1] == 0) --end;
  if (end >= 3 && m_data[end - 1] == 3 && m_data[end - 2] == 0 && m_data[end - 3] == 0) {
    end -= 3;
    while (end > 0 && m_data[end - 1] == 0) --end;
  }
  if (end > 0) {
    m_stopByte = end - 1;
    uint8_t b = m_data[m_stopByte];
    // Searches from the lowest bit upwards; b is not zero, so the loop ends. Bits are numbered
    // from the top as in m_bit: 0x90 has its lowest set bit at value 0x10, giving m_stopBit = 3.
    int bit = 7;
    while (!(b & (1u << (7 - bit)))) --bit;
    m_stopBit = bit;
  }
}

void BitReader::nextByte()
{
  // Counts zeros among the raw bytes so that the 03 in 00 00 03 is stepped over: 00 00 03 01 reads
  // as 00 00 01. m_byte stays a raw index, which lets moreRbspData compare it with m_stopByte.
  m_zeros = m_data[m_byte] == 0 ? m_zeros + 1 : 0;
  ++m_byte;
  m_bit = 0;
  if (m_byte < m_size && m_zeros >= 2 && m_data[m_byte] == 3) {
    ++m_byte;
    m_zeros = 0;
  }
}

uint32_t BitReader::u(int bits)
{
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) {
    // A field cut off by the end gives 0, not the bits gathered so far. The error flag stays set,
    // so callers can read several fields and check once.
    if (m_byte >= m_size) {
      m_error = true;
      return 0;
    }
    v = (v << 1) | ((m_data[m_byte] >> (7 - m_bit)) & 1u);
    ++m_bitsRead;
    if (++m_bit == 8) nextByte();
  }
  return v;
}

uint32_t BitReader::ue()
{
  int zeros = 0;
  while (true) {
    if (m_byte >= m_size) {
      m_error = true;
      return 0;
    }
    if (u(1)) break;
    // At most 31 leading zeros are accepted, which keeps the result within 32 bits.
    if (++zeros > 31) {
      m_error = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  uint32_t rest = u(zeros);
  if (m_error) return 0;
  // For the bits 00101, zeros is 2 and rest is 1, so the value is 4 - 1 + 1 = 4.
  return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + rest);
}

int32_t BitReader::se()
{
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2. The largest code, 2^32 - 2, gives -(2^31 - 1), so the
  // result fits.
  uint32_t k = ue();
  if (k & 1u) return static_cast<int32_t>((k >> 1) + 1);
  return -static_cast<int32_t>(k >> 1);
}

bool BitReader::moreRbspData() const
{
  // True only while the position lies before the stop bit, so the stop bit itself is not taken for
  // data.
  if (m_error || m_byte >= m_size || m_stopByte >= m_size) return false;
  if (m_byte < m_stopByte) return true;
  return m_byte == m_stopByte && m_bit < m_stopBit;
}

double Sps::FrameRate() const
{
  // A clock tick lasts one field, hence the factor 2: a time scale of 50 with 1 unit per tick
  // gives 25 frames per second. 0 stands for an unknown rate.
  if (!timingInfoPresent || numUnitsInTick == 0 || timeScale == 0) return 0;
  return static_cast<double>(timeScale) / (2.0 * numUnitsInTick);
}

namespace {

// The first i >= from with i + 3 <= size where the bytes are 00 00 and a
// third byte no larger than `third` (and at least `low`); size when none.
// Zero bytes are rare in coded slices, so memchr skips most of a picture.
size_t FindZeroZero(const uint8_t* s, size_t from, size_t size, uint8_t low, uint8_t third)
{
  size_t i = from;
  while (i + 3 <= size) {
    // The length leaves out the last two bytes, so a hit has two more bytes after it to inspect.
    const void* z = memchr(s + i, 0, size - 2 - i);
    if (!z) return size;
    i = size_t(static_cast<const uint8_t*>(z) - s);
    if (s[i + 1] != 0) {
      i += 2;  // no pair can start at i + 1 either
      continue;
    }
    if (s[i + 2] >= low && s[i + 2] <= third) return i;
    // Advances by one only, because in 00 00 00 01 the start code begins at the second zero.
    ++i;
  }
  return size;
}

// NextNal, with slices cut to `head` bytes (0: never).
bool NextNalUpTo(const uint8_t* stream, size_t size, size_t* pos, Nal* nal, size_t head)
{
  if (!stream || !pos || !nal) return false;
  // Start code 00 00 01.
  const size_t i = FindZeroZero(stream, *pos, size, 1, 1);
  if (i + 3 > size) {
    *pos = size;
    return false;
  }
  size_t start = i + 3;
  const uint8_t type = start < size ? stream[start] & 0x1F : 0;
  // Only slice types 1 to 5 are cut; parameter sets and other units are returned whole.
  if (head && type >= 1 && type <= 5 && size - start > head) {
    // Its end is looked for only within the head (and the start code that
    // may follow it).
    const size_t within = std::min(size, start + head + 3);
    const size_t j = FindZeroZero(stream, start, within, 0, 1);
    if (j + 3 > within) {
      *pos = start + head;
      nal->data = stream + start;
      nal->size = head;
      nal->offset = start;
      nal->type = type;
      nal->refIdc = (stream[start] >> 5) & 3;
      return true;
    }
  }
  // Either 00 00 00 or 00 00 01 ends the unit, since neither can occur inside one. Zeros before
  // the end are padding and are trimmed.
  const size_t j = FindZeroZero(stream, start, size, 0, 1);
  size_t end = j + 3 <= size ? j : size;
  *pos = end;
  while (end > start && stream[end - 1] == 0) --end;
  // *pos has already moved past this start code, so the repeated search makes progress.
  if (end == start) return NextNalUpTo(stream, size, pos, nal, head);  // empty unit: look on
  // The record points into the stream without copying, so it is valid only as long as that buffer.
  nal->data = stream + start;
  nal->size = end - start;
  nal->offset = start;
  nal->type = stream[start] & 0x1F;
  nal->refIdc = (stream[start] >> 5) & 3;
  return true;
}

}  // namespace

bool NextNal(const uint8_t* stream, size_t size, size_t* pos, Nal* nal) { return NextNalUpTo(stream, size, pos, nal, 0); }

bool NextNalHead(const uint8_t* stream, size_t size, size_t* pos, Nal* nal, size_t head)
{
  return NextNalUpTo(stream, size, pos, nal, head);
}

// Parses into a local record and copies it out at the end, so *out is unchanged on failure.
int32_t ParseSps(const uint8_t* nal, size_t size, Sps* out)
{
  if (!out) return kInvalid;
  int32_t rc = CheckHeader(nal, size, kNalSps);
  if (rc != kOk) return rc;
  Sps s;
  BitReader r(nal + 1, size - 1);
  s.profileIdc = static_cast<uint8_t>(r.u(8));
  s.constraintFlags = static_cast<uint8_t>(r.u(8) & 0xFC);
  s.levelIdc = static_cast<uint8_t>(r.u(8));
  s.id = r.ue();
  if (!r.ok()) return kTruncated;
  if (s.id > 31) return kInvalid;
  if (HighProfile(s.profileIdc)) {
    s.chromaFormatIdc = r.ue();
    if (!r.ok()) return kTruncated;
    if (s.chromaFormatIdc > 3) return kInvalid;
    if (s.chromaFormatIdc == 3) s.separateColourPlane = r.flag();
    // The two declarators are evaluated left to right, so luma is read before chroma.
    uint32_t dl = r.ue(), dc = r.ue();
    if (!r.ok()) return kTruncated;
    if (dl > 6 || dc > 6) return kInvalid;
    s.bitDepthLuma = 8 + dl;
    s.bitDepthChroma = 8 + dc;
    r.u(1);  // transform bypass
    s.scalingMatrixPresent = r.flag();
    if (s.scalingMatrixPresent) {
      // Six 4x4 lists come first, then two 8x8 lists, or six for 4:4:4. An absent list stays
      // marked in scalingListPresent, so its array holds no values from the stream.
      int lists = s.chromaFormatIdc != 3 ? 8 : 12;
      for (int i = 0; i < lists && r.ok(); ++i) {
        s.scalingListPresent[i] = r.flag();
        if (!s.scalingListPresent[i]) continue;
        uint8_t* out = i < 6 ? s.scaling4x4[i] : s.scaling8x8[i - 6];
        if (!ReadScalingList(r, i < 6 ? 16 : 64, out, &s.scalingListUseDefault[i])) return r.ok() ? kInvalid : kTruncated;
      }
    }
  }
  uint32_t frameNum = r.ue();
  // Also catches a stream that ended inside the scaling lists.
  if (!r.ok()) return kTruncated;
  if (frameNum > 12) return kInvalid;
  s.log2MaxFrameNum = frameNum + 4;
  s.picOrderCntType = r.ue();
  if (!r.ok()) return kTruncated;
  if (s.picOrderCntType > 2) return kInvalid;
  if (s.picOrderCntType == 0) {
    uint32_t lsb = r.ue();
    if (!r.ok()) return kTruncated;
    if (lsb > 12) return kInvalid;
    s.log2MaxPocLsb = lsb + 4;
  } else if (s.picOrderCntType == 1) {
    r.u(1);
    r.se();
    r.se();
    uint32_t cycle = r.ue();
    if (!r.ok()) return kTruncated;
    if (cycle > 255) return kInvalid;
    for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();
  }
  s.maxNumRefFrames = r.ue();
  r.u(1);  // gaps in frame_num allowed
  s.widthInMbsMinus1 = r.ue();
  s.heightInMapUnitsMinus1 = r.ue();
  s.frameMbsOnly = r.flag();
  if (!s.frameMbsOnly) s.mbAdaptiveFrameField = r.flag();
  s.direct8x8Inference = r.flag();
  s.frameCropping = r.flag();
  if (s.frameCropping) {
    s.cropLeft = r.ue();
    s.cropRight = r.ue();
    s.cropTop = r.ue();
    s.cropBottom = r.ue();
  }
  if (!r.ok()) return kTruncated;
  // 16384 x 16384 is beyond every level; larger values are damage.
  if (s.maxNumRefFrames > 16 || s.widthInMbsMinus1 >= 1024 || s.heightInMapUnitsMinus1 >= 1024) return kInvalid;
  // With field coding allowed, a map unit spans two macroblock rows, which doubles both the height
  // and the vertical crop step.
  const uint32_t fieldFactor = s.frameMbsOnly ? 1 : 2;
  s.codedWidth = 16 * (s.widthInMbsMinus1 + 1);
  s.codedHeight = 16 * fieldFactor * (s.heightInMapUnitsMinus1 + 1);
  uint32_t cropX = 1, cropY = fieldFactor;
  // Crop offsets count chroma samples. In 4:2:0 frame coding, 68 map units give 1088 lines, and
  // cropBottom = 4 removes 2 * 4 = 8, leaving 1080.
  if (s.chromaFormatIdc != 0 && !s.separateColourPlane) {
    cropX = s.chromaFormatIdc == 3 ? 1 : 2;
    cropY = (s.chromaFormatIdc == 1 ? 2 : 1) * fieldFactor;
  }
  // The sums need 64 bits because the offsets are still unbounded 32-bit values.
  uint64_t cx = uint64_t(cropX) * (uint64_t(s.cropLeft) + s.cropRight);
  uint64_t cy = uint64_t(cropY) * (uint64_t(s.cropTop) + s.cropBottom);
  // Refusing equality as well keeps at least one row and column, and the subtractions below cannot
  // wrap.
  if (cx >= s.codedWidth || cy >= s.codedHeight) return kInvalid;
  s.width = s.codedWidth - static_cast<uint32_t>(cx);
  s.height = s.codedHeight - static_cast<uint32_t>(cy);
  s.vuiPresent = r.flag();
  if (!r.ok()) return kTruncated;
  if (s.vuiPresent) {
    rc = ParseVui(r, &s);
    if (rc != kOk) return rc;
  }
  *out = s;
  return kOk;
}

// sps may be null and serves only to give the chroma format; p.spsId is not compared with it.
int32_t ParsePps(const uint8_t* nal, size_t size, Pps* out, const Sps* sps)
{
  if (!out) return kInvalid;
  int32_t rc = CheckHeader(nal, size, kNalPps);
  if (rc != kOk) return rc;
  Pps p;
  BitReader r(nal + 1, size - 1);
  p.id = r.ue();
  p.spsId = r.ue();
  if (!r.ok()) return kTruncated;
  if (p.id > 255 || p.spsId > 31) return kInvalid;
  p.entropyCodingCabac = r.flag();
  p.bottomFieldPicOrderPresent = r.flag();
  uint32_t groups = r.ue();
  if (!r.ok()) return kTruncated;
  if (groups > 7) return kInvalid;
  p.numSliceGroups = groups + 1;
  // The slice group map is read only to reach the fields behind it. Type 1 has no data of its own.
  if (groups > 0) {
    uint32_t mapType = r.ue();
    if (!r.ok()) return kTruncated;
    if (mapType > 6) return kInvalid;
    if (mapType == 0) {
      // One run length for each of the groups + 1 groups, whereas type 2 below has rectangles for
      // all but the last.
      for (uint32_t i = 0; i <= groups; ++i) r.ue();
    } else if (mapType == 2) {
      for (uint32_t i = 0; i < groups; ++i) r.ue(), r.ue();
    } else if (mapType >= 3 && mapType <= 5) {
      r.u(1);
      r.ue();
    } else if (mapType == 6) {
      uint32_t units = r.ue() + 1;
      if (!r.ok()) return kTruncated;
      // Finds the bits needed for a group number: 5 groups need 3, since 1 << 2 is only 4.
      int bits = 0;
      while ((1u << bits) < groups + 1) ++bits;
      // More units than bits left is a damaged count.
      if (units > 1024 * 1024 || uint64_t(units) * bits > uint64_t(size) * 8) return kInvalid;
      for (uint32_t i = 0; i < units && r.ok(); ++i) r.u(bits);
    }
  }
  uint32_t l0 = r.ue(), l1 = r.ue();
  if (!r.ok()) return kTruncated;
  if (l0 > 31 || l1 > 31) return kInvalid;
  p.numRefIdxL0Active = l0 + 1;
  p.numRefIdxL1Active = l1 + 1;
  p.weightedPred = r.flag();
  p.weightedBipredIdc = r.u(2);
  p.picInitQp = 26 + r.se();
  p.picInitQs = 26 + r.se();
  p.chromaQpIndexOffset = r.se();
  p.deblockingFilterControlPresent = r.flag();
  p.constrainedIntraPred = r.flag();
  p.redundantPicCntPresent = r.flag();
  if (!r.ok()) return kTruncated;
  if (p.weightedBipredIdc > 2 || p.chromaQpIndexOffset < -12 || p.chromaQpIndexOffset > 12) return kInvalid;
  // The tail that carries the second offset is optional; without it, both chroma planes use the
  // first.
  p.secondChromaQpIndexOffset = p.chromaQpIndexOffset;
  if (r.moreRbspData()) {
    p.transform8x8Mode = r.flag();
    p.scalingMatrixPresent = r.flag();
    if (p.scalingMatrixPresent) {
      // Without an SPS, a format other than 4:4:4 is assumed. The 8x8 lists exist only with the
      // 8x8 transform, so the count is 6, 8 or 12; a wrong count would misplace the offset read
      // after them.
      uint32_t chroma = sps ? sps->chromaFormatIdc : 1;
      int lists = 6 + ((chroma != 3) ? 2 : 6) * (p.transform8x8Mode ? 1 : 0);
      for (int i = 0; i < lists && r.ok(); ++i)
        if (r.flag() && !ReadScalingList(r, i < 6 ? 16 : 64, nullptr, nullptr)) return r.ok() ? kInvalid : kTruncated;
    }
    p.secondChromaQpIndexOffset = r.se();
    if (!r.ok()) return kTruncated;
    if (p.secondChromaQpIndexOffset < -12 || p.secondChromaQpIndexOffset > 12) return kInvalid;
  }
  *out = p;
  return kOk;
}

}  // namespace h264ps
