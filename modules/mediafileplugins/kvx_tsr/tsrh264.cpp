// H.264 video: access units of one PES packet (or two, for a stream that
// sends each field on its own), picture types, parameter sets, the avcC
// record and picture timing.
#include <string.h>

#include <new>

#include "codecinfo.h"
#include "h264ps.h"
#include "kvlog.h"
#include "kvmem.h"
#include "tcconv.h"
#include "tsrestream.h"

namespace tsr {

namespace {

constexpr uint32_t kH264Buffer = 0x100000;
// Bounds the search in PictureFlags: a first slice starting beyond this many bytes is not seen,
// and the access unit delimiter or the default decides.
constexpr uint32_t kPictureScanBytes = 0x10000;

// nal_unit_type and, for slices, first_mb_in_slice: the NAL reader.
struct NalInfo {
  uint8_t type = 0;
  uint32_t firstMb = 0;
};

// An empty unit gives type 0. firstMb also stays 0 for units that are not slices, so it means
// something only together with a slice type.
NalInfo ReadNal(const uint8_t* nal, uint32_t size)
{
  NalInfo n;
  if (size < 1) return n;
  n.type = nal[0] & 0x1F;
  if ((n.type >= 1 && n.type <= 5) && size > 1) {
    h264ps::BitReader r(nal + 1, size - 1);
    n.firstMb = r.ue();
  }
  return n;
}

}  // namespace

CH264EStream::CH264EStream()
{
  m_width = 1280;
  m_height = 720;
  m_bitCount = 10;
  m_fourcc = m_compression = 0x34363268u;
  m_rate = 0;
  // Stands for "no rate yet"; ReadPictureTiming tests for this value before it divides.
  m_scale = 0xFFFFFFFFu;
  m_streamType = 0x20;
  m_stripPesHeader = true;
}

// The parameter set is allocated on first use in CollectParameterSets and belongs to this object.
CH264EStream::~CH264EStream() { delete m_spsInfo; }

bool CH264EStream::GetFormat(XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO*)
{
  if (!vid) return true;
  PutVideoFormat(vid);
  // The record follows the bitmap header inside the video record; the
  // header size counts the bytes that were copied.
  uint32_t copy = uint32_t(m_avccLen);
  if (copy > sizeof vid->palette) copy = 0;  // a partial record would mislead a decoder
  if (copy) memcpy(vid->palette, m_avcc, copy);
  // Without a usable record the size is the bare 40 bytes of the header; a 60-byte record makes it
  // 100.
  vid->bmi.size = 40 + copy;
  return true;
}

// Needs m_spsInfo to be allocated and filled, which the caller checks. The field flag is settled
// before the rate, because the rate is halved by it.
void CH264EStream::TakeFormat()
{
  const XJQ_SPS& s = *m_spsInfo;
  const uint32_t w = s.pic_width_in_mbs_minus1, h = s.pic_height_in_map_units_minus1, f = s.frame_mbs_only_flag;
  // Up to 5 macroblocks wide and 3 map units high is not believed, and the default size is used
  // instead.
  if (w > 4 || h > 2) {
    if (s.frame_cropping_flag) {
      // Crop units follow the chroma sampling, and count twice on the
      // vertical axis of field-coded streams.
      const uint32_t cx = s.chroma_format_idc == 1 || s.chroma_format_idc == 2 ? 2 : 1;
      // For 4:2:0 a crop step is 2 lines in frame coding and 4 in field coding. With 34 map units,
      // f = 0 and a bottom offset of 2, the height is 16 * 34 * 2 - 4 * 2 = 1080.
      const uint32_t cy = (s.chroma_format_idc == 1 ? 2 : 1) * (2 - f);
      m_width = 16 * (w + 1) - cx * (s.frame_crop_left_offset + s.frame_crop_right_offset);
      m_height = 16 * (h + 1) * (2 - f) - cy * (s.frame_crop_top_offset + s.frame_crop_bottom_offset);
    } else {
      m_width = 16 * (w + 1);
      m_height = 16 * (h + 1) * (2 - f);
    }
    if (f) m_fieldFlags &= ~0x300u;
    else m_fieldFlags = (m_fieldFlags & ~0x200u) | 0x100u;
    // Coded heights are multiples of 16, so uncropped 1080-line video arrives as 1088 and is
    // brought back here.
    if (m_height >= 1025 && m_height <= 1096) m_height = 1080;
  } else {
    m_width = 1280;
    m_height = 720;
  }
  // A zero tick count would make the division below meaningless. For a field-coded stream with
  // 60000 and 1001, the rate becomes 30000/1001 and a frame lasts 3003 ticks of the 90 kHz clock.
  if (s.vui_parameters_present_flag && s.fixed_frame_rate_flag && s.num_units_in_tick) {
    m_rate = s.time_scale;
    if (m_fieldFlags & 0x100) m_rate /= 2;
    m_scale = s.num_units_in_tick;
    if (m_rate) m_lastFrameTicks = 90000.0 / (double(m_rate) / double(m_scale));
  }
}

// Lays out a complete box: four bytes of size, the tag, then the record. A 20-byte sequence set
// and a 5-byte picture set give 16 + 20 + 1 + 2 + 5 = 44 bytes. Sets that are too short or too
// long leave the previous record and its length unchanged.
void CH264EStream::BuildAvcc()
{
  const uint32_t n = uint32_t(m_spsLen), m = uint32_t(m_ppsLen);
  if (n < 4 || n > kParamSetBytes || m > kParamSetBytes) return;
  uint8_t* a = m_avcc;
  uint32_t at = 8;
  memcpy(a + 4, "avcC", 4);
  a[at++] = 1;
  // Profile, compatibility and level follow the NAL header byte of the set, which is why at least
  // four bytes are required.
  a[at++] = m_spsBytes[1];
  a[at++] = m_spsBytes[2];
  a[at++] = m_spsBytes[3];
  a[at++] = 0xFF;
  a[at++] = 0xE1;
  a[at++] = uint8_t(n >> 8);
  a[at++] = uint8_t(n);
  memcpy(a + at, m_spsBytes, n);
  at += n;
  a[at++] = m ? 1 : 0;
  if (m) {
    a[at++] = uint8_t(m >> 8);
    a[at++] = uint8_t(m);
    memcpy(a + at, m_ppsBytes, m);
    at += m;
  }
  // The size is known only now; it is big-endian and includes these four bytes.
  a[0] = uint8_t(at >> 24);
  a[1] = uint8_t(at >> 16);
  a[2] = uint8_t(at >> 8);
  a[3] = uint8_t(at);
  m_avccLen = int32_t(at);
}

// Expects an unescaped SEI unit with its NAL header still in b[0], and looks at the first message
// alone. m_timecode keeps its earlier value unless a timestamp converts.
void CH264EStream::ReadPictureTiming(const uint8_t* b, uint32_t len)
{
  if (len < 4 || b[1] != 1) return;
  uint32_t size = b[2];
  // Never lets the reader run past the bytes that are present, whatever size the message claims.
  if (size > len - 3) size = len - 3;
  XJQBITREADER r;
  xjqBitReaderInit(&r, b + 3, size);
  const XJQ_SPS* s = m_spsInfo && m_spsInfo->valid ? m_spsInfo : nullptr;
  // The two delays come before pic_struct and have widths set by the stream, so they must be
  // consumed exactly or each later field is misread. The NAL parameters win when both kinds are
  // present.
  if (s && (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag)) {
    const bool nal = s->nal_hrd_parameters_present_flag != 0;
    ReadBits(&r, (nal ? s->nal_cpb_removal_delay_length_minus1 : s->vcl_cpb_removal_delay_length_minus1) + 1);
    ReadBits(&r, (nal ? s->nal_dpb_output_delay_length_minus1 : s->vcl_dpb_output_delay_length_minus1) + 1);
  }
  if (s && !s->pic_struct_present_flag) return;
  const uint32_t picStruct = ReadBits(&r, 4);
  // Number of clock timestamps for each pic_struct: 3, a top and bottom field pair, carries 2, and
  // the reserved values from 9 up carry none.
  static const uint32_t kClockTs[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t count = kClockTs[picStruct & 15];
  // Declared outside the loop so that a later timestamp without its own hours, minutes or seconds
  // inherits those of the one before it in the same message.
  int32_t hours = 0, minutes = 0, seconds = 0;
  const uint32_t offsetLength = s ? s->nal_time_offset_length : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadBit(&r)) continue;
    ReadBits(&r, 2);  // ct_type
    ReadBit(&r);      // nuit_field_based_flag
    const uint32_t countingType = ReadBits(&r, 5);
    const uint32_t full = ReadBit(&r);
    ReadBit(&r);  // discontinuity_flag
    const uint32_t dropped = ReadBit(&r);
    const int32_t frames = int32_t(ReadBits(&r, 8));
    if (full) {
      seconds = int32_t(ReadBits(&r, 6));
      minutes = int32_t(ReadBits(&r, 6));
      hours = int32_t(ReadBits(&r, 5));
    } else if (ReadBit(&r)) {
      seconds = int32_t(ReadBits(&r, 6));
      if (ReadBit(&r)) {
        minutes = int32_t(ReadBits(&r, 6));
        if (ReadBit(&r)) hours = int32_t(ReadBits(&r, 5));
      }
    }
    // Unused, but it must be read to bring the next timestamp into line.
    if (offsetLength) ReadBits(&r, offsetLength);
    if (hours == -1 && minutes == -1 && seconds == -1 && frames == -1) {
      m_timecode = 0;
      continue;
    }
    m_tcType = (m_rate && m_scale && m_scale != 0xFFFFFFFFu) ? vidGetTCType(double(m_rate) / double(m_scale)) : 0;
    // The dropped flag alone is not enough; the counting type must also lie in 2 to 6 before the
    // rate's own type is replaced.
    if (dropped && countingType >= 2 && countingType <= 6) m_tcType = 4;
    const char hmsf[4] = {char(hours), char(minutes), char(seconds), char(frames)};
    uint32_t out = 0;
    // These are plain binary values with hours first, unlike the BCD digits, frames first, of the
    // EVERTZ stream. When several timestamps convert, the last one stays.
    if (tcconvTextToFrames(hmsf, m_tcType | 0x400u, &out) != TCCONV_ERROR) m_timecode = int32_t(out);
  }
}

// Stops looking once both kinds of metadata are held, so later repeats are not read again.
void CH264EStream::ReadHdrMessages(const uint8_t* b, uint32_t len)
{
  constexpr uint32_t kBoth = XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL;
  if ((m_hdr.present & kBoth) == kBoth || len < 4) return;
  // Each message: its type and size (0xFF bytes adding 255 each), then its
  // payload; the unit's stop bit ends the walk.
  uint32_t p = 1;
  // A message needs at least a type and a size byte. Bytes 0x89 0x18 announce type 137 with 24
  // bytes of payload, and 0xFF 0x05 as a type means 260.
  while (p + 2 <= len) {
    uint32_t type = 0, size = 0;
    while (p < len && b[p] == 0xFF) type += 255, ++p;
    if (p >= len) return;
    type += b[p++];
    while (p < len && b[p] == 0xFF) size += 255, ++p;
    if (p >= len) return;
    size += b[p++];
    if (size > len - p) return;  // cut short
    // 137 is the mastering display colour volume and 144 the content light level.
    if (type == 137 || type == 144) TakeHdrPayload(type, b + p, size);
    p += size;
  }
}

void CH264EStream::TakeSpsColour(const uint8_t* nal, uint32_t size)
{
  // Encoders repeat the same set before every key picture: only a set that
  // differs from the last one is parsed again.
  if (m_colourSps.size() != size || memcmp(m_colourSps.data(), nal, size) != 0) {
    h264ps::Sps vui;
    // A set that fails to parse is not remembered, so the same bytes are tried again next time and
    // the current colour stays.
    if (h264ps::ParseSps(nal, size, &vui) < 0) return;
    m_colourSps.assign(nal, nal + size);
    m_spsColour = xjqColourOfCodes(vui.fullRange, vui.colourPrimaries, vui.transferCharacteristics,
                                   vui.matrixCoefficients);
  }
  TakeColour(m_spsColour);
}

// Walks the NAL units of an access unit. Size, rate and decoder record come from the first
// sequence set accepted, while the colour follows each set that parses. It must run before
// CloseUnit, which stamps the unit with the timecode found here.
void CH264EStream::CollectParameterSets(const uint8_t* data, uint32_t length)
{
  uint32_t pos = 0;
  while (pos < length) {
    uint32_t start, size, sc;
    if (!FindNal(data + pos, length - pos, &start, &size, &sc)) break;
    const uint8_t* nal = data + pos + start;
    if (size > 0 && length - pos > 3) {
      const NalInfo info = ReadNal(nal, size);
      if (info.type == 7) TakeSpsColour(nal, size);
      if (info.type == 7 && !m_spsSeen) {
        if (!m_spsInfo) m_spsInfo = new (std::nothrow) XJQ_SPS();
        m_spsLen = int32_t(size);
        // An oversized or unusable set leaves m_spsSeen false, so the next one in the stream gets
        // its turn.
        if (m_spsInfo && size <= kParamSetBytes) {
          memcpy(m_spsBytes, nal, size);
          XJQBITREADER r;
          xjqBitReaderInit(&r, m_spsBytes, size);
          xjqutilRead_SPS(&r, m_spsInfo);
          m_fourcc = m_compression = 0x34363268u;
          m_bitCount = 24;
          if (m_spsInfo->valid && m_spsInfo->pic_width_in_mbs_minus1 != 0) {
            TakeFormat();
            // The colour description of the VUI (2, unspecified, when absent).
            h264ps::Sps vui;
            if (h264ps::ParseSps(m_spsBytes, size, &vui) >= 0) {
              m_colourWords = xjqColourOfCodes(vui.fullRange, vui.colourPrimaries, vui.transferCharacteristics,
                                               vui.matrixCoefficients);
              // True only for full-range video that the decoder would narrow at this bit depth and
              // chroma format.
              m_decodesToVideoRange =
                  vui.fullRange && kvdecNarrowsFullRange(0x34363268u, int32_t(vui.bitDepthLuma),
                                                         int32_t(vui.chromaFormatIdc));
            }
            m_spsSeen = true;
          }
        }
      } else if (info.type == 8 && !m_ppsSeen) {
        m_ppsLen = int32_t(size);
        if (size <= kParamSetBytes) {
          memcpy(m_ppsBytes, nal, size);
          m_ppsSeen = true;
        }
      } else if (info.type == 6) {
        // One unescaped copy of the unit serves both readers (padded: the
        // bit reader may look a word ahead).
        if (m_seiBuf.size() < size + 5) m_seiBuf.resize(size + 5);
        // Payload sizes count bytes without emulation prevention, so both readers need the
        // unescaped form.
        const uint32_t len = Unescape(nal, size, m_seiBuf.data(), size);
        ReadPictureTiming(m_seiBuf.data(), len);
        ReadHdrMessages(m_seiBuf.data(), len);
      }
    }
    if (length - pos <= 3) break;
    // FindNal gives offsets relative to pos, so this lands just behind the unit.
    pos += start + size;
  }
  // Both sets may arrive in different access units; the record waits for the second and is then
  // attempted once.
  if (m_ppsSeen && m_spsSeen && m_avccPending) {
    BuildAvcc();
    m_avccPending = false;
  }
}

// Decides whether the payload about to arrive is the second field of the unit in hand. It first
// settles, from the step between decoding times, whether each field has its own packet, then uses
// that answer for every later pair.
bool CH264EStream::HoldForSecondField(EsFrame* unit, uint64_t newDts)
{
  if (m_rateCheckPending == 1 && newDts != kNoTime && unit->dts != kNoTime) {
    const uint64_t d = newDts - unit->dts;
    if (!(m_fieldFlags & 0x100)) {
      // At 25 frames a second a frame lasts 3600 ticks: a step of 1800 means separate fields, 3600
      // means whole frames. The comparison is exact after truncation, and a step matching no case
      // leaves the check open for the next unit.
      m_rateCheckPending = 0;
    } else if (m_fieldPairs == 0 && unit->pts != kNoTime && d == uint64_t(0.5 * m_lastFrameTicks)) {
      m_fieldPairs = 1;
      m_rateCheckPending = 0;
    } else if (d == uint64_t(2 * m_lastFrameTicks)) {
      if (m_spsInfo && m_rate >= 50 && m_spsInfo->num_units_in_tick) {
        m_rate = m_spsInfo->time_scale / 2;
        m_scale = m_spsInfo->num_units_in_tick;
        if (m_rate) m_lastFrameTicks = 90000.0 / (double(m_rate) / double(m_scale));
      }
      m_rateCheckPending = 0;
    } else if (d == uint64_t(m_lastFrameTicks)) {
      m_rateCheckPending = 0;
    }
  }
  // aux holds the length of the first field, with zero meaning that no second field has been
  // joined. The next call finds it set and lets the unit close.
  if (m_fieldPairs && unit->aux == 0 && unit->length != 0) {
    unit->aux = unit->length;
    return true;
  }
  return false;
}

// Classifies a picture by its access unit delimiter where that is decisive, else by its first
// slice. With neither in reach it reports kPicBi.
uint32_t CH264EStream::PictureFlags(const uint8_t* d, uint32_t n)
{
  bool audMet = false;
  uint32_t audResult = 0;
  enum { kNone, kIdr, kSlice } stop = kNone;
  uint32_t slicePos = 0;
  uint32_t i = 0;
  // The parameter sets and SEI messages before the first slice are passed
  // over whole: an encoder's first IDR picture often carries more than 255
  // bytes of them, and is an intra picture all the same.
  const uint32_t limit = n < kPictureScanBytes ? n : kPictureScanBytes;
  while (i + 3 < limit && stop == kNone) {
    uint32_t sc = 0;
    // The longer start code is tested first, so its leading zero is not stepped over as ordinary
    // data.
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && i + 4 < n && d[i + 3] == 1) sc = 4;
    else if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) sc = 3;
    if (!sc) {
      ++i;
      continue;
    }
    i += sc;
    if (i >= n) break;
    const uint8_t type = d[i] & 0x1F;
    if (type == 9) {
      if (i + 1 >= n) break;
      // The top three bits are primary_pic_type: 0x10 gives 0, intra slices only, and 0x30 gives
      // 1, intra and predicted.
      const uint32_t ppt = d[i + 1] >> 5;
      if (ppt == 0 || ppt == 3 || ppt == 5) return kPicIntra;
      if (ppt == 1 || ppt == 4 || ppt == 6) return kPicPredicted;
      if (ppt == 2) {
        // Provisional, since this delimiter merely permits B slices: an IDR slice found later
        // still makes the picture intra. Type 7 sets nothing and leaves the choice to the slice
        // header.
        audMet = true;
        audResult = kPicBi;
      }
    } else if (type == 5) {
      stop = kIdr;
    } else if (type == 1) {
      stop = kSlice;
      slicePos = i;
    }
  }
  if (stop == kNone) return audMet ? audResult : kPicBi;
  if (stop == kIdr) return kPicIntra;
  if (audMet) return audResult;
  XJQBITREADER r;
  xjqBitReaderInit(&r, d + slicePos + 1, n - slicePos - 1);
  ReadExponentialGolombCode(&r);  // first_mb_in_slice
  const uint32_t sliceType = ReadExponentialGolombCode(&r);
  // Values 5 to 9 repeat 0 to 4 with the promise that all slices of the picture share the type, so
  // 2 and 7 are both intra.
  switch (sliceType) {
  case 2: case 4: case 7: case 9: return kPicIntra;
  case 0: case 3: case 5: case 8: return kPicPredicted;
  default: return kPicBi;
  }
}

// Works inside the unit's buffer; bytes change place but the length stays the same.
void CH264EStream::CheckAudOrder(EsFrame* unit)
{
  uint8_t* d = unit->data;
  const uint32_t n = unit->length;
  if (n >= 5 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1 && (d[4] & 0x1F) == 9) return;
  bool aud = false;
  uint32_t pos = 0;
  uint32_t restarts = 0;
  while (pos < n) {
    uint32_t start, size, sc;
    if (n - pos <= 3 || !FindNal(d + pos, n - pos, &start, &size, &sc)) break;
    const NalInfo info = ReadNal(d + pos + start, size);
    const uint8_t t = info.type;
    bool move = false;
    if (t == 9) {
      aud = true;
    } else if (t >= 1 && t <= 5) {
      if (!aud && info.firstMb == 0) {
        ErrOut("\nSlice header found before AUD");
        move = true;
      }
    } else if (t == 6 || t == 7 || t == 8 || t == 13 || t == 19) {
      if (!aud) {
        ErrOut("\nData Found %08X before AUD", t);
        move = true;
      }
    } else if (t == 14 || t == 15 || t == 20 || t == 21) {
    } else {
      ErrOut("Data Found %08X", t);
    }
    if (move && restarts < 64) {
      // The unit with its start code goes to the end of the access unit.
      const uint32_t from = pos + sc, len = (start - sc) + size;
      // The bytes need a copy of their own, because closing the gap overwrites them.
      std::vector<uint8_t> tmp(d + from, d + from + len);
      memmove(d + from, d + from + len, n - from - len);
      memcpy(d + n - len, tmp.data(), len);
      aud = true;
      // The units behind the gap have shifted, so the old position no longer marks a boundary.
      pos = 0;
      ++restarts;
      continue;
    }
    pos += start + size;
  }
}

// The picture type is read before CheckAudOrder may rearrange the units it depends on, and
// queueing comes last, when all fields are set. A unit without timing of its own carries the last
// known timecode.
void CH264EStream::CloseUnit(EsFrame* unit)
{
  unit->tcValue = uint32_t(m_timecode);
  unit->tcType = m_tcType;
  unit->pictureFlags = PictureFlags(unit->data, unit->length);
  CheckAudOrder(unit);
  Enqueue(unit);
}

// Closes the unit in hand without waiting for another payload, and so without the test for a
// second field. False means there was none.
bool CH264EStream::FinishUnit()
{
  EsFrame* f = TakeUnitInHand();
  if (!f) return false;
  CollectParameterSets(f->data, f->length);
  CloseUnit(f);
  return true;
}

int32_t CH264EStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                 uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                 uint64_t packetIndex, uint32_t)
{
  // A zero duration keeps the last known one, which may come from the sequence parameter set.
  m_lastFrameTicks = frameTicks != 0 ? frameTicks : m_lastFrameTicks;
  int32_t taken = 0;
  if (TakeContinuation(unitStart, payload, length, &taken)) return taken;
  uint64_t pts, dts;
  StartTimes(payload, length, frameHint, frameTicks, &pts, &dts);
  if (!m_inUnit || !m_pCurUnit)
    return OpenCodedUnit(payload, uint32_t(length), pts, dts, frameHint, frameTicks, firstPts, pcr, packetIndex,
                         kH264Buffer, false);
  EsFrame* unit = m_pCurUnit;
  // Comes before the field test, which relies on the field flag and frame duration that a sequence
  // set may have just supplied.
  CollectParameterSets(unit->data, unit->length);
  if (HoldForSecondField(unit, dts == kNoTime ? 0 : dts)) {
    AppendPayload(unit, payload, uint32_t(length), true);
    return kAddAppended;
  }
  // The unit is let go before it is queued, so no later payload can be appended to it. The payload
  // that caused the close is neither appended nor opened as a unit in this call.
  m_pCurUnit = nullptr;
  m_inUnit = false;
  CloseUnit(unit);
  return kAddCompleted;
}

int32_t CH264EStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  // The duration is the latest known at the time of reading, not the one in force when the unit
  // was closed.
  return CopyCodedUnit(unit, rec, m_lastFrameTicks);
}

}  // namespace tsr
