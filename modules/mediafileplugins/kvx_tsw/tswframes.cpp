// The transport-stream writer's frame path: pictures into PES packets with
// their time stamps and the PCR, sound queued per pair and written behind
// the pictures as AAC or SMPTE 302M, the timecode and identity streams.
#include <string.h>

#include <algorithm>
#include <cmath>

#include "kvaudio302m.h"
#include "kvfcc.h"
#include "kvguidtext.h"
#include "kvjp2k.h"
#include "kvlog.h"
#include "kvos.h"
#include "tcconv.h"
#include "tswClass.h"
#include "xjqutil.h"

namespace {

constexpr uint64_t kTimeMask = (uint64_t(1) << 33) - 1;
constexpr uint16_t kVideoPid = 2001;
constexpr uint16_t kAudioPid = 3001;
constexpr uint16_t kLtcPid = 7001;
constexpr uint16_t kMetadataPid = 6001;
constexpr uint16_t kAncPid = 4001;
constexpr uint32_t kTableInterval = 13;
constexpr uint32_t kPcrLead = 27000;  // the PCR runs 300 ms behind the DTS
constexpr uint32_t kMaxPes = 65535 - 14;
constexpr int64_t kDisplayDelay = 2;  // frames between decoding and display of pictures timed by the source

const uint8_t kSyncWord[2] = {0xFC, 0xBF};

uint32_t tcTypeOf(double fps)
{
  if (fps < 23.99) return TCCONV_TYPE_23976;
  if (fps < 24.5) return TCCONV_TYPE_24;
  if (fps < 26) return TCCONV_TYPE_25;
  if (fps < 29.99) return TCCONV_TYPE_2997DF;
  if (fps < 31) return TCCONV_TYPE_30;
  if (fps < 51) return TCCONV_TYPE_50;
  if (fps < 59.99) return TCCONV_TYPE_5994DF;
  return TCCONV_TYPE_60;
}

}  // namespace

uint32_t CMFTsw::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }

uint32_t CMFTsw::Length() { return m_vidInfo.length; }

uint32_t CMFTsw::Read(uint32_t frame, uint32_t count, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  // Nothing can be read back: sizes are answered and frame numbers stamped.
  tagMFSTREAMHOLDER* holder = m_streams[0];
  if ((type & 0xFF) == MF_READ_VIDEO) {
    if (!rec) return holder ? holder->format.video.suggestedBufferSize : 0;
    if (!holder) return 0xFFFFFFFFu;
    holder->nextFrame = int64_t(frame) + count;
    holder->lastFrame = frame;
    holder->lastSize = rec->length;
    rec->frameNumber = int32_t(m_frameCounter++);
    return 0;
  }
  if ((type & 0xFF) == MF_READ_AUDIO) return rec ? 0xFFFFFFFFu : 0;
  return 0;
}

uint32_t CMFTsw::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  if (!outputOpen()) return 0xFFFFFFFFu;
  if ((type & 0xFF) == MF_READ_VIDEO) {
    if (!m_haveVideo) {
      if (!rec) return 0;
      ErrMsgOut(kNoVideoStream, "tsw Video Write failure - No vid struct");
      return 0xFFFFFFFFu;
    }
    if (!rec) return m_streams[0] ? m_streams[0]->format.video.suggestedBufferSize : 0;
    const uint32_t r = writeVideo(frame, rec);
    return r ? r : m_outputStatus;
  }
  if ((type & 0xFF) == MF_READ_AUDIO) {
    const uint32_t r = queueAudio(channelMask, count, rec);
    return r ? r : m_outputStatus;
  }
  return 0;
}

namespace {

// A byte as a 10-bit ANC word: bit 8 its even parity, bit 9 the inverse.
uint16_t ancWord(uint8_t b)
{
  const uint16_t p = uint16_t(__builtin_parity(b));
  return uint16_t(b | p << 8 | (p ^ 1) << 9);
}

}  // namespace

uint32_t CMFTsw::CaptionPacketBytes(const DFRAME* rec)
{
  const uint32_t length = std::min<uint32_t>(rec->captionLength, uint32_t(sizeof rec->caption));
  if (length < 9 || rec->caption[7] != 0x96 || rec->caption[8] != 0x69) return 0;
  return std::min<uint32_t>(length - 7, 255);
}

size_t CMFTsw::PackSt2038(const uint8_t* udw, uint32_t count, uint8_t* out, size_t capacity)
{
  // SMPTE ST 2038: line 9, offset 50, DID 0x61 / SDID 0x01 (a CEA-708
  // caption distribution packet), the words with their parity, the
  // checksum word (the 9-bit sum of DID to the last data word, bit 9 its
  // bit 8 inverted), then '1' bits to the byte's end.
  if (count > 255) return 0;
  const size_t bits = 6 + 1 + 11 + 12 + 10 * (3 + size_t(count) + 1);
  const size_t bytes = (bits + 7) / 8;
  if (bytes > capacity) return 0;
  memset(out, 0, bytes);
  size_t at = 0;
  const auto put = [&](uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0; ++at)
      if (value >> i & 1) out[at / 8] |= uint8_t(0x80u >> (at % 8));
  };
  put(0, 6);
  put(0, 1);
  put(9, 11);
  put(50, 12);
  uint32_t sum = 0;
  const auto word = [&](uint16_t w) {
    put(w, 10);
    sum += w & 0x1FF;
  };
  word(ancWord(0x61));
  word(ancWord(0x01));
  word(ancWord(uint8_t(count)));
  for (uint32_t i = 0; i < count; ++i) word(ancWord(udw[i]));
  sum &= 0x1FF;
  put(sum | ((~sum >> 8) & 1) << 9, 10);
  while (at % 8) put(1, 1);
  return bytes;
}

uint32_t CMFTsw::writeTables()
{
  if (!m_extraStreams && !m_disableExtraStreams) {
    m_extraStreams = true;
    Stream ltc;
    ltc.pid = kLtcPid;
    ltc.type = 0x06;
    static const uint8_t kLtc[] = {0xEF, 0x07, 'E', 'V', 'T', 'Z', 'L', 'T', 'C'};
    ltc.descriptors.assign(kLtc, kLtc + sizeof kLtc);
    m_program.push_back(ltc);
    Stream meta;
    meta.pid = kMetadataPid;
    meta.type = 0x06;
    static const uint8_t kMeta[] = {0xEF, 0x08, 'E', 'V', 'T', 'Z', 'M', 'T', 'D', 'T'};
    meta.descriptors.assign(kMeta, kMeta + sizeof kMeta);
    m_program.push_back(meta);
  }
  if (m_tablesWritten && m_program.size() != m_tableStreamCount) m_tableVersion = uint8_t((m_tableVersion + 1) & 0x1F);
  tstools::StreamEntry entries[21];
  const uint32_t n = uint32_t(std::min<size_t>(m_program.size(), 21));
  for (uint32_t i = 0; i < n; ++i) {
    entries[i].pid = m_program[i].pid;
    entries[i].streamType = m_program[i].type;
    entries[i].descriptors = m_program[i].descriptors.empty() ? nullptr : m_program[i].descriptors.data();
    entries[i].descriptorLength = uint16_t(m_program[i].descriptors.size());
  }
  note(uint32_t(m_packets.WriteProgramTables(1, 1, m_tableVersion, 5001, kVideoPid, entries, n)));
  m_tablesWritten = true;
  m_tableStreamCount = m_program.size();
  return m_outputStatus;
}

uint32_t CMFTsw::pictureTimecodeBcd(const DFRAME* rec) const
{
  const uint32_t type = m_tcType > 0 ? uint32_t(m_tcType) : tcTypeOf(m_fps);
  const uint32_t bcd = tcconvFramesToBcd(rec->tc1, type);
  return bcd == TCCONV_ERROR ? 0 : bcd;
}

namespace {

// Hours, minutes, seconds, frames of a BCD time code, without the flag
// bits packed beside the tens digits.
void bcdDigits(uint32_t bcd, uint32_t out[4])
{
  static const uint32_t kTens[4] = {3, 7, 7, 3};
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned shift = 24 - 8 * i;
    out[i] = ((bcd >> (shift + 4)) & kTens[i]) * 10 + ((bcd >> shift) & 0xF);
  }
}

}  // namespace

void CMFTsw::addCaptions(const DFRAME* rec, int kind)
{
  // The record's caption packet, as the picture's own caption unit.
  if (!(rec->captionFlags & DFRAME_CC_DIGITAL) || m_picture.empty()) return;
  uint8_t triples[31 * 3];
  const uint32_t count = xjqutilCaptionTriples(
      rec->caption, std::min<uint32_t>(rec->captionLength, uint32_t(sizeof rec->caption)), triples, sizeof triples);
  if (!count) return;
  const size_t length = m_picture.size();
  m_picture.resize(length + 256);
  const uint32_t added = xjqutilInsertCaptions(m_picture.data(), uint32_t(length), uint32_t(m_picture.size()),
                                               triples, count, kind);
  m_picture.resize(length + added);
}

const std::vector<uint8_t>& CMFTsw::packPicture(const DFRAME* rec)
{
  m_picture.clear();
  m_tail.clear();
  const uint8_t* d = rec->data;
  const uint32_t length = rec->data ? rec->length : 0;
  const bool hevc = VideoStreamType(m_videoCode) == 0x24;
  const bool avc = VideoStreamType(m_videoCode) == 0x1B;
  m_pictureKey = false;
  if (VideoStreamType(m_videoCode) == 0x21 || VideoStreamType(m_videoCode) == 0x32) {
    // JPEG 2000 behind its TR-01 header, JPEG XS behind its jxes header;
    // both carry the picture's time code; every picture is a key one.
    m_pictureKey = true;
    const uint32_t bcd = pictureTimecodeBcd(rec);
    uint32_t hmsf[4];
    bcdDigits(bcd, hmsf);
    if (VideoStreamType(m_videoCode) == 0x32) {
      m_picture.resize(30 + size_t(length));
      JxesHeader(JpegXsFields(m_vidInfo, m_videoCode, m_dataRate), bcd & 0x3F7F7F3Fu, m_picture.data());
      if (length) memcpy(m_picture.data() + 30, d, length);
      return m_picture;
    }
    const uint32_t timecode = hmsf[0] << 24 | hmsf[1] << 16 | hmsf[2] << 8 | hmsf[3];
    // A JP2 file (as QuickTime and MP4 store JPEG 2000) gives its code
    // stream box's contents: the stream carries bare code streams.
    uint32_t codestreamAt = 0, codestreamBytes = length;
    if (length >= 12 && memcmp(d, "\0\0\0\x0CjP  ", 8) == 0) {
      for (uint32_t at = 0; at + 8 <= length;) {
        uint64_t size = uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
        uint32_t head = 8;
        if (size == 1 && at + 16 <= length) {
          size = 0;
          for (int i = 0; i < 8; ++i) size = size << 8 | d[at + 8 + i];
          head = 16;
        }
        if (size == 0) size = length - at;  // the last box runs to the end
        if (size < head || size > length - at) break;
        if (memcmp(d + at + 4, "jp2c", 4) == 0) {
          codestreamAt = at + head;
          codestreamBytes = uint32_t(size) - head;
          break;
        }
        at += uint32_t(size);
      }
    }
    m_picture.resize(size_t(length) + 64);
    const bool interlaced = (m_vidInfo.pictureFlags & XJQVID_FRAMETYPE_FIELDS) != 0;
    const uint32_t first = FirstFieldBytes(rec);
    const uint32_t n = AddHeaderJp2kTR01(m_picture.data(), uint32_t(m_picture.size()), d + codestreamAt,
                                         codestreamBytes, first > codestreamAt ? first - codestreamAt : 0, m_vidInfo.bmi.height, m_vidInfo.rate,
                                         m_vidInfo.scale, m_dataRate, timecode, interlaced,
                                         (m_vidInfo.pictureFlags & XJQVID_UPPER_FIELD_FIRST) != 0);
    if (!n && length) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "Unable to write jp2k");
      ErrOut("kvx_tsw: frame %d: an interlaced JPEG 2000 picture without its second field's code stream\n",
             rec->frameNumber);
    }
    m_picture.resize(n);
    return m_picture;
  }
  if (!avc && !hevc && VideoStreamType(m_videoCode) != 0x02) {
    // Intra-only frames (ProRes) go as they are.
    m_pictureKey = true;
    m_picture.assign(d, d + length);
    return m_picture;
  }
  if (!avc && !hevc) {
    // MPEG-2: an I picture (picture_coding_type 1).
    for (uint32_t i = 0; i + 5 < length; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0) {
        m_pictureKey = ((d[i + 5] >> 3) & 0x7) == 1;
        break;
      }
    m_picture.assign(d, d + length);
    addCaptions(rec, XJQ_CAPTION_MPEG2);
    return m_picture;
  }
  // The NAL units: start-code form as it is, else length-prefixed.
  std::vector<Unit>& units = m_units;
  units.clear();
  // Length-prefixed when the lengths walk the picture to its very end (a
  // picture of 256-511 bytes begins 00 00 01 as a start code does).
  bool prefixed = false;
  {
    uint32_t at = 0;
    const uint32_t ls = m_nalLengthSize;
    while (at + ls <= length) {
      uint32_t n = 0;
      for (uint32_t i = 0; i < ls; ++i) n = n << 8 | d[at + i];
      if (n == 0 || n > length - at - ls) break;
      units.push_back({d + at + ls, n});
      at += ls + n;
    }
    prefixed = at == length && !units.empty();
  }
  const bool annexB = !prefixed && length >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1));
  if (annexB) {
    units.clear();
    uint32_t at = 0;
    uint32_t start = 0;
    bool open = false;
    while (at + 3 <= length) {
      if (d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1) {
        if (open) {
          uint32_t end = at;
          while (end > start && d[end - 1] == 0) --end;
          units.push_back({d + start, end - start});
        }
        at += 3;
        start = at;
        open = true;
      } else {
        ++at;
      }
    }
    if (open && start < length) units.push_back({d + start, length - start});
  } else if (!prefixed && !units.empty()) {
    // A length past the picture ends the walk: the rest goes as it is.
    const Unit& last = units.back();
    const uint32_t end = uint32_t(last.p + last.n - d);
    m_tail.assign(d + end, d + length);
  }
  const auto typeOf = [&](const Unit& u) { return hevc ? (u.p[0] >> 1) & 0x3F : u.p[0] & 0x1F; };
  bool key = false, haveParameters = false, haveDelimiter = false;
  for (const Unit& u : units) {
    const uint32_t t = typeOf(u);
    if (hevc ? (t >= 16 && t <= 21) : t == 5) key = true;
    if (hevc ? (t >= 32 && t <= 34) : (t == 7 || t == 8)) haveParameters = true;
    if (hevc ? t == 35 : t == 9) haveDelimiter = true;
  }
  m_pictureKey = key;
  static const uint8_t kStart[] = {0, 0, 0, 1};
  static const uint8_t kAvcDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};
  static const uint8_t kHevcDelimiter[] = {0, 0, 0, 1, 0x46, 0x01, 0x50};
  if (!haveDelimiter) {
    if (hevc) m_picture.insert(m_picture.end(), kHevcDelimiter, kHevcDelimiter + sizeof kHevcDelimiter);
    else m_picture.insert(m_picture.end(), kAvcDelimiter, kAvcDelimiter + sizeof kAvcDelimiter);
  }
  bool parametersPut = !(key || !m_videoWritten) || haveParameters || m_parameterSets.empty();
  for (const Unit& u : units) {
    const uint32_t t = typeOf(u);
    const bool vcl = hevc ? t < 32 : (t >= 1 && t <= 5);
    if (!parametersPut && vcl) {
      m_picture.insert(m_picture.end(), m_parameterSets.begin(), m_parameterSets.end());
      parametersPut = true;
    }
    m_picture.insert(m_picture.end(), kStart, kStart + 4);
    m_picture.insert(m_picture.end(), u.p, u.p + u.n);
  }
  m_picture.insert(m_picture.end(), m_tail.begin(), m_tail.end());
  addCaptions(rec, hevc ? XJQ_CAPTION_HEVC : XJQ_CAPTION_H264);
  if (m_hdr.present && key) {
    // The stream's HDR values lead every key picture, where a receiver
    // joining the stream starts.
    const size_t length = m_picture.size();
    m_picture.resize(length + 128);
    const uint32_t added = xjqutilWrite_HDR_WCG_SEI_Packet(m_picture.data(), uint32_t(length),
                                                           uint32_t(m_picture.size()), &m_hdr,
                                                           hevc ? XJQ_CAPTION_HEVC : XJQ_CAPTION_H264);
    m_picture.resize(length + added);
  }
  if (hevc && !m_disableTcOutput) {
    // The picture's time code (the LTC's) as a time code SEI.
    const uint32_t type = m_tcType > 0 ? uint32_t(m_tcType) : tcTypeOf(m_fps);
    if (tcconvFramesToBcd(rec->tc1, type) != TCCONV_ERROR) {
      uint32_t hmsf[4];
      bcdDigits(pictureTimecodeBcd(rec), hmsf);
      const size_t length = m_picture.size();
      m_picture.resize(length + 64);
      const uint32_t added = xjqutilInsertHevcTimeCode(m_picture.data(), uint32_t(length), uint32_t(m_picture.size()),
                                                       hmsf[0], hmsf[1], hmsf[2], hmsf[3],
                                                       (type & 0xFF) == TCCONV_TYPE_2997DF);
      m_picture.resize(length + added);
    }
  }
  return m_picture;
}

uint32_t CMFTsw::FirstFieldBytes(const DFRAME* rec)
{
  if ((rec->pictureFlags & DFRAME_TWO_FIELDS) != DFRAME_TWO_FIELDS || !rec->data) return 0;
  uint32_t n = 0;
  memcpy(&n, rec->reserved8464, sizeof n);
  return n < rec->length ? n : 0;
}

void CMFTsw::packFields(const DFRAME* rec, uint32_t first)
{
  memcpy(&m_fieldRec, rec, sizeof m_fieldRec);
  m_fieldRec.length = first;
  packPicture(&m_fieldRec);
  const bool key = m_pictureKey;
  m_firstField.assign(m_picture.begin(), m_picture.end());
  // The second field: no captions of its own, parameter sets only once.
  m_fieldRec.data = rec->data + first;
  m_fieldRec.length = rec->length - first;
  m_fieldRec.captionFlags = 0;
  const bool written = m_videoWritten;
  m_videoWritten = true;
  packPicture(&m_fieldRec);
  m_videoWritten = written;
  m_pictureKey = key;
}

uint32_t CMFTsw::writeVideo(uint32_t frame, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = m_streams[0];
  if (frame == MF_FRAME_CONTINUE) frame = uint32_t(m_nextFrame);
  const uint64_t n = frame;
  // Two fields in one record go as two PES packets, half a frame apart.
  // (JPEG 2000 carries both fields' code streams in one access unit.)
  const uint32_t firstField = VideoStreamType(m_videoCode) == 0x21 ? 0 : FirstFieldBytes(rec);
  const bool fields = firstField > 0;
  if (fields) packFields(rec, firstField);
  const std::vector<uint8_t>& payload = fields ? m_firstField : packPicture(rec);
  // A picture that came with data and packs to nothing (a JPEG 2000 frame
  // without its second field) is refused, not passed over as written.
  if (payload.empty() && rec->data && rec->length) return kBadPicture;
  if (m_hls) {
    // A key picture past the segment's length starts the next segment; the
    // sound due before it stays in the segment it belongs to.
    const uint32_t kind = rec->flags & 0xB0000000u;
    const bool key = kind ? kind == 0x10000000u : m_pictureKey;
    const int64_t length = int64_t(m_hlsSeconds) * int64_t(m_fps + 0.5);
    if (key && int64_t(n) > m_segmentStart && int64_t(n) >= m_segmentStart + length) {
      writeDueAudio(uint64_t(double(n) * m_ticksPerFrame + double(m_videoBase)) & kTimeMask, false);
      const uint32_t r = finishSegment(double(int64_t(n) - m_segmentStart) / m_fps);
      const uint32_t started = r ? r : startSegment();
      if (started) {
        note(started);
        return m_outputStatus;
      }
      m_segmentStart = int64_t(n);
    }
  }
  bool mark = false;
  if (!m_hls && m_writeM3u8 && m_file) {
    // A range a segment long ends at a key picture; the next one starts
    // there with the program tables.
    const uint32_t kind = rec->flags & 0xB0000000u;
    const bool key = kind ? kind == 0x10000000u : m_pictureKey;
    if (!m_rangeList && !m_videoWritten) startRangeList(rec);
    const int64_t length = int64_t(m_secondsPerSegment) * int64_t(m_fps + 0.5);
    if (m_rangeList && key && int64_t(n) > m_rangeFrame && int64_t(n) >= m_rangeFrame + length) {
      writeDueAudio(uint64_t(double(n) * m_ticksPerFrame + double(m_videoBase)) & kTimeMask, false);
      addRange(int64_t(n), uint64_t(ftello(m_file)));
      m_tablesWritten = false;
      mark = true;
    }
  }
  if (!m_hls && m_file && m_loopSeconds) {
    // Loop recording: at a key picture (at a range's end when there is a
    // playlist) past the loop length the next numbered file begins.
    const uint32_t kind = rec->flags & 0xB0000000u;
    const bool key = kind ? kind == 0x10000000u : m_pictureKey;
    const int64_t loopFrames = int64_t(m_loopSeconds) * int64_t(m_fps + 0.5);
    if (key && (mark || !m_rangeList) && int64_t(n) > m_loopStart && int64_t(n) > m_loopStart + loopFrames - 4) {
      writeDueAudio(uint64_t(double(n) * m_ticksPerFrame + double(m_videoBase)) & kTimeMask, false);
      const uint32_t r = rollLoopFile(int64_t(n));
      if (r) {
        note(r);
        return m_outputStatus;
      }
    }
  }
  if (!m_disableExtraStreams && !m_ancStream && CaptionPacketBytes(rec)) {
    // The first picture with a caption packet adds the ANC stream; the
    // tables then change.
    m_ancStream = true;
    Stream anc;
    anc.pid = kAncPid;
    anc.type = 0x06;
    static const uint8_t kAnc[] = {0x05, 0x05, 'V', 'A', 'N', 'C', 0x00, 0xC4, 0x09,
                                   'S', 'M', 'P', 'T', 'E', '2', '0', '3', '8'};
    anc.descriptors.assign(kAnc, kAnc + sizeof kAnc);
    m_program.push_back(anc);
  }
  if (!m_tablesWritten || m_program.size() != m_tableStreamCount) writeTables();
  else if (n % kTableInterval == 0) writeTables();
  // The reorder delay in frames (the word after the data length).
  int64_t reorder = 0;
  if (rec->flags & 0x02000000u) memcpy(&reorder, rec->reserved8444, sizeof reorder);
  if (reorder < 0 || reorder > 64) reorder = 0;
  const uint8_t streamType = VideoStreamType(m_videoCode);
  const bool reordered = streamType == 0x1B || streamType == 0x24 || streamType == 0x02;
  if (!reordered) reorder = 0;
  if (reordered && !(rec->flags & 0x02000000u) && (rec->flags & DFRAME_F_PTS45K) && streamType != 0x02) {
    // A reader that hands the source's presentation time (1/45000 s)
    // instead of a composition offset: the picture's place in display order
    // from it, presented two frames after its decoding at the earliest.
    const uint64_t sourcePts = uint64_t(rec->refSize) * 2;
    if (!m_sourcePtsKnown) {
      m_sourcePtsKnown = true;
      m_sourcePts0 = sourcePts;
    }
    const int64_t place = llround(double(tstools::TimeDiff(sourcePts, m_sourcePts0)) / m_ticksPerFrame);
    reorder = place + kDisplayDelay - int64_t(n);
    if (reorder < 0) reorder = 0;
  }
  const bool mpeg = VideoStreamType(m_videoCode) == 0x02;
  const double tpf = m_ticksPerFrame;
  const uint64_t dts = uint64_t(double(n) * tpf + double(m_videoBase)) & kTimeMask;
  if (mpeg && !(rec->flags & 0x02000000u)) {
    // Without the reader's composition offset, the picture's own
    // temporal_reference places it in its group: the group's pictures take
    // the display places from the decode place of its first one.
    int32_t gop = -1, tr = -1;
    for (uint32_t i = 0; rec->data && i + 5 < rec->length && tr < 0; ++i) {
      if (rec->data[i] != 0 || rec->data[i + 1] != 0 || rec->data[i + 2] != 1) continue;
      if (rec->data[i + 3] == 0xB8) gop = 1;
      if (rec->data[i + 3] == 0x00) tr = int32_t(rec->data[i + 4]) << 2 | rec->data[i + 5] >> 6;
    }
    if (gop > 0 || m_gopStart < 0) m_gopStart = int64_t(n);
    if (tr >= 0) reorder = m_gopStart + tr - int64_t(n);
    if (reorder < -1) reorder = -1;
  }
  // A two-field record counts its reorder delay in fields.
  const uint64_t shift = uint64_t(double(mpeg ? reorder + 1 : reorder) * (fields ? tpf / 2 : tpf));
  const uint64_t pts = (dts + shift) & kTimeMask;
  const uint64_t pcr = (dts - kPcrLead) & kTimeMask;
  // Where the picture's first packet lands: buffered bytes count too.
  const int64_t offset = m_file ? int64_t(ftello(m_file)) : 0;
  note(uint32_t(m_packets.WritePesPacket(kVideoPid, 0xE0, payload.data(), uint32_t(payload.size()), true, pts, true,
                                         dts, true, pcr)));
  uint32_t stored = uint32_t(payload.size());
  if (fields) {
    const double half = tpf / 2;
    const uint64_t dts2 = (dts + uint64_t(half + 0.5)) & kTimeMask;
    int32_t offset2 = 0;
    memcpy(&offset2, rec->reserved8464 + 4, sizeof offset2);
    const uint64_t pts2 = (rec->pictureFlags & DFRAME_FIELD2_PTS)
                              ? (dts2 + uint64_t(int64_t(double(offset2) * half))) & kTimeMask
                              : (pts + uint64_t(half + 0.5)) & kTimeMask;
    const uint64_t pcr2 = (pcr + uint64_t(half + 0.5)) & kTimeMask;
    note(uint32_t(m_packets.WritePesPacket(kVideoPid, 0xE0, m_picture.data(), uint32_t(m_picture.size()), true, pts2,
                                           true, dts2, true, pcr2)));
    stored += uint32_t(m_picture.size());
  }
  if (!m_videoWritten) {
    m_videoWritten = true;
    m_firstPts = pts;
    ErrOut("\nFirst Written VPTS=%llu (diff=%llu (%f) PCR (%f)", (unsigned long long)pts,
           (unsigned long long)(pts - dts), tpf, double(pcr));
  }
  if (m_ruZuvor) indexPicture(rec, uint64_t(offset < 0 ? 0 : offset), stored, pts, reorder);
  if (!m_disableExtraStreams) writeExtraStreams(frame, rec, dts, pts);
  // Sound due before the next picture's decoding time follows the picture.
  writeDueAudio((dts + uint64_t(tpf)) & kTimeMask, false);
  if (m_forceCbr && m_file && !m_hls && m_dataRate && m_fps > 0) {
    // Constant rate: null packets until the file holds the data rate's
    // bytes for the pictures so far (only padding: a picture above the
    // rate is followed by less).
    ++m_cbrFrames;
    const double due = double(m_cbrFrames) * double(m_dataRate) * 1000.0 / 8.0 / m_fps;
    const off_t at = ftello(m_file);
    if (at >= 0)
      for (double held = double(at) + double(m_cbrStart); held + tstools::kPacketSize <= due;
           held += tstools::kPacketSize)
        note(uint32_t(m_packets.WriteNull()));
  }
  m_nextFrame = int64_t(frame) + 1;
  if (holder) holder->nextFrame = m_nextFrame;
  m_vidInfo.length = std::max<uint32_t>(m_vidInfo.length, uint32_t(m_nextFrame));
  rec->frameNumber = int32_t(frame);
  return m_outputStatus;
}

void CMFTsw::indexPicture(const DFRAME* rec, uint64_t offset, uint32_t size, uint64_t pts, int64_t reorder)
{
  if (m_ruZuvorTrack < 0) {
    m_ruZuvorTrack = ruZuvorAddVideoTrack(m_ruZuvor, &m_vidInfo.bmi, m_vidInfo.scale, m_vidInfo.rate,
                                          m_outputName.c_str(), 155);
    if (m_ruZuvorTrack < 0) {
      ErrOut("WARNING(kvx_tsw): the index '%s' takes no video track; it is left off\n", m_ruZuvorPath.c_str());
      ruZuvorClose(m_ruZuvor);
      m_ruZuvor = nullptr;
      return;
    }
    if (m_vidInfo.bmi.size > 40 && m_vidInfo.bmi.size - 40 <= sizeof m_vidInfo.palette)
      ruZuvorSetTrackData(m_ruZuvor, uint32_t(m_ruZuvorTrack), reinterpret_cast<const uint8_t*>(m_vidInfo.palette),
                          m_vidInfo.bmi.size - 40);
  }
  const uint32_t type = m_tcType > 0 ? uint32_t(m_tcType) : tcTypeOf(m_fps);
  const uint32_t flags = (rec->captionFlags & 0x800000u) | (rec->flags & 0xB0000000u) | (type & 0xFF);
  const int32_t r = ruZuvorAddEntry(m_ruZuvor, uint32_t(m_ruZuvorTrack), 0xFFFFFFFFu, offset, size,
                                    tcconvFramesToBcd(rec->tc1, type), rec->ub1, flags, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                    tcconvFramesToBcd(rec->tc2, type), rec->ub2, uint16_t(reorder & 0xFFFF), pts);
  if (r < 0) ErrOut("WARNING(kvx_tsw): index entry not written (%d)\n", r);
}

void CMFTsw::writeExtraStreams(uint32_t frameIndex, const DFRAME* rec, uint64_t dts, uint64_t pts)
{
  // LTC: the picture's timecode as an SMPTE 12 code word, transmission order.
  const uint32_t type = m_tcType > 0 ? uint32_t(m_tcType) : tcTypeOf(m_fps);
  const uint32_t bcd = tcconvFramesToBcd(rec->tc1, type);
  uint8_t ltc[10] = {};
  if (bcd != TCCONV_ERROR) {
    ltc[0] = uint8_t(bcd & 0x0F);
    ltc[1] = uint8_t(((bcd >> 4) & 0x03) | ((type & 0xFF) == TCCONV_TYPE_2997DF ? 0x04 : 0));
    ltc[2] = uint8_t((bcd >> 8) & 0x0F);
    ltc[3] = uint8_t((bcd >> 12) & 0x07);
    ltc[4] = uint8_t((bcd >> 16) & 0x0F);
    ltc[5] = uint8_t((bcd >> 20) & 0x07);
    ltc[6] = uint8_t((bcd >> 24) & 0x0F);
    ltc[7] = uint8_t((bcd >> 28) & 0x03);
  }
  ltc[8] = kSyncWord[0];
  ltc[9] = kSyncWord[1];
  const uint64_t ltcPts = (dts + uint64_t(m_ticksPerFrame)) & kTimeMask;
  note(uint32_t(m_packets.WritePesPacket(kLtcPid, 0xBD, ltc, sizeof ltc, true, ltcPts, false, 0, false, 0)));
  // The picture's caption packet as ST 2038 ANC, at the LTC's time.
  if (const uint32_t count = m_ancStream ? CaptionPacketBytes(rec) : 0) {
    const size_t n = PackSt2038(rec->caption + 7, count, m_anc, sizeof m_anc);
    if (n) note(uint32_t(m_packets.WritePesPacket(kAncPid, 0xBD, m_anc, uint32_t(n), true, ltcPts, false, 0, false, 0)));
  }
  // Identity, every 50 frames: one identifier for the whole file.
  if (frameIndex % 50 == 0) {
    if (m_identity.empty()) {
      uint8_t guid[16] = {};
      char text[KV_GUID_TEXT_CHARS + 1] = {};
      if (kvOSMakeGUID(guid) == 0 && strSetGUID(guid, text, sizeof text) == 0) m_identity = text;
    }
    char message[76] = {};
    snprintf(message, sizeof message, "{\"metadataSource\":\"identity\",\"guid\":\"%s\"}", m_identity.c_str());
    note(uint32_t(m_packets.WritePesPacket(kMetadataPid, 0xBD, reinterpret_cast<const uint8_t*>(message), 75, true,
                                           pts, false, 0, false, 0)));
  }
}

uint8_t CMFTsw::PassStreamType(uint32_t code)
{
  switch (code) {
  case 0x61632D33u: case 0x65616333u: return 0x81;                       // ac-3, eac3
  case 0x61616320u: case 0x6D703461u: return 0x0F;                       // aac, mp4a
  case 0x2E6D7031u: case 0x2E6D7032u: case 0x2E6D7033u: case 85: return 0x04;  // MPEG audio
  default: return 0;
  }
}

void CMFTsw::passThrough(Audio& a, Stream& s)
{
  a.pass = true;
  a.encode = false;
  a.pcm = false;
  a.encoder.reset();
  a.code = a.source;
  s.type = PassStreamType(a.source);
  s.descriptors.clear();
  if (a.source == 0x61632D33u) {
    static const uint8_t kAc3[] = {0x05, 0x04, 'A', 'C', '-', '3'};
    s.descriptors.assign(kAc3, kAc3 + sizeof kAc3);
  }
  // Samples of one frame, when the host does not count them.
  a.frameSamples = s.type == 0x81 ? 1536 : s.type == 0x0F ? 1024 : 1152;
}

uint32_t CMFTsw::setAudio(uint32_t channel, const XJQAUDIO* aud)
{
  uint32_t wanted = channel & ~m_audioPairsMask;
  const uint32_t code = aud->fccHandler ? aud->fccHandler : aud->wfx.formatTag;
  for (uint32_t pair = 0; pair < 16 && wanted; ++pair) {
    const uint32_t bits = 3u << (2 * pair);
    if (!(wanted & bits)) continue;
    wanted &= ~bits;
    if (m_audio.size() >= 16) break;
    std::unique_ptr<Audio> a(new Audio);
    uint32_t target = code;
    const bool force = (m_forceAacH264 && fccIsh264(m_videoCode)) || (m_forceAacHevc && fccIsHEVC(m_videoCode)) ||
                       (m_forceAacMpeg && fccIsMpeg(m_videoCode));
    // The samples handed in are PCM (the host decodes compressed sound):
    // AAC when forced, else SMPTE 302M.
    target = force ? 0x61616320u : 1;
    Stream s;
    s.pid = uint16_t(kAudioPid + m_audio.size());
    if (target == 0x61616320u) {
      s.type = 0x0F;
      a->encode = true;
      a->encoder.reset(new KV_Audio_Encode);
      a->encoder->SetBitRate(m_audioBitRate);
      XJQAUDIO r = *aud;
      r.wfx.channels = 2;
      r.wfx.samplesPerSec = 48000;
      r.wfx.bitsPerSample = 16;
      r.fccHandler = 0x61616320u;
      if (a->encoder->Init(&r) != 0) {
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "AAC encoder does not open");
        return 0xFFFFFFFFu;
      }
      a->encoder->m_inputChannels = 2;
      a->encoder->m_inputFrameBytes = 4;
      a->encoded.resize(65535);
    } else {
      s.type = 0x06;
      a->pcm = true;
      static const uint8_t k302[] = {0x0A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06,
                                     0x42, 0x53, 0x53, 0x44, 0x00, 0x20};
      s.descriptors.assign(k302, k302 + sizeof k302);
    }
    a->code = target;
    a->bits = aud->wfx.bitsPerSample > 16 ? 32 : 16;
    a->rate = 48000;
    a->pair = pair;
    a->source = code;
    // Compressed frames from the host pass as they are.
    if (m_audioInputCompressed && PassStreamType(code)) passThrough(*a, s);
    m_program.push_back(s);
    m_audio.push_back(std::move(a));
    m_audioPairsMask |= bits;
    m_audioMask |= bits;
  }
  return 0;
}

uint32_t CMFTsw::queueAudio(uint32_t channelMask, uint32_t count, DFRAME* rec)
{
  Audio* a = nullptr;
  for (auto& s : m_audio)
    if (channelMask & (3u << (2 * s->pair))) {
      a = s.get();
      break;
    }
  if (!rec) return 0;
  if (!a) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s 0x%X\n", "Sound for channels not set up", channelMask);
    return 0xFFFFFFFFu;
  }
  if (m_audioInputCompressed && !a->pass) {
    // Compressed frames for a stream set up for samples would be packed as
    // noise.
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "Compressed sound for a stream of samples refused");
    return 0xFFFFFFFFu;
  }
  AudioFrame f;
  if (a->pass) {
    // One compressed frame: its bytes, its samples counted by the host.
    if (!rec->data || !rec->length) return 0;
    f.samples = count ? count : a->frameSamples;
    f.data.assign(rec->data, rec->data + rec->length);
    a->queue.push_back(std::move(f));
    return 0;
  }
  const uint32_t frameBytes = 2 * (a->bits / 8);
  if (!rec->data || rec->length < frameBytes) return 0;
  f.samples = rec->length / frameBytes;
  if (count && count < f.samples) f.samples = count;
  f.data.assign(rec->data, rec->data + size_t(f.samples) * frameBytes);
  // Queued until the pictures around its time are out.
  a->queue.push_back(std::move(f));
  return 0;
}

uint64_t CMFTsw::audioTime(const Audio& a, uint64_t samples) const
{
  return (m_firstPts + samples * 90000 / a.rate) & kTimeMask;
}

void CMFTsw::encodeDue(Audio& a)
{
  a.unitCount = 0;
  a.encodeStatus = 0;
  for (AudioFrame& f : a.due) {
    // The encoder takes 16-bit samples.
    const uint8_t* pcm = f.data.data();
    uint32_t bytes = uint32_t(f.data.size());
    if (a.bits == 32) {
      a.pcm16.resize(size_t(f.samples) * 4);
      for (uint32_t k = 0; k < f.samples * 2; ++k) {
        int32_t v;
        memcpy(&v, &f.data[size_t(k) * 4], 4);
        const int16_t s = int16_t(v >> 16);
        memcpy(&a.pcm16[size_t(k) * 2], &s, 2);
      }
      pcm = a.pcm16.data();
      bytes = uint32_t(a.pcm16.size());
    }
    bool first = true;
    for (int guard = 0; guard < 64; ++guard) {
      uint32_t length = uint32_t(a.encoded.size());
      uint64_t queued = 0;
      if (a.encoder->EncodeFrameAudio(a.encoded.data(), &length, first ? pcm : nullptr, first ? bytes : 0, &queued) !=
          0)
        break;
      first = false;
      if (!length) break;
      if (a.units.size() <= a.unitCount) a.units.emplace_back();
      a.units[a.unitCount++].assign(a.encoded.data(), a.encoded.data() + length);
    }
    a.samplesWritten += f.samples;
  }
  a.due.clear();
}

void CMFTsw::writeDueAudio(uint64_t until, bool all)
{
  // Nothing goes out before the first picture fixes the time base.
  if (!m_videoWritten) return;
  // AAC pairs: the due frames of every pair are encoded first, side by side.
  std::vector<std::function<void()>> jobs;
  for (uint32_t i = 0; i < m_audio.size(); ++i) {
    Audio& a = *m_audio[i];
    if (!a.encode) continue;
    uint64_t samples = a.samplesWritten;
    while (!a.queue.empty()) {
      if (!all && tstools::TimeDiff(audioTime(a, samples), until) >= 0) break;
      samples += a.queue.front().samples;
      a.due.push_back(std::move(a.queue.front()));
      a.queue.pop_front();
    }
    if (!a.due.empty()) jobs.push_back([this, &a] { encodeDue(a); });
  }
  if (jobs.size() == 1) {
    jobs[0]();
  } else if (jobs.size() > 1) {
    if (!m_encodePool) m_encodePool.reset(new TswEncodePool(std::min<size_t>(m_audio.size(), 8) - 1));
    m_encodePool->Run(jobs);
  }
  for (uint32_t i = 0; i < m_audio.size(); ++i) {
    Audio& a = *m_audio[i];
    if (a.encode) {
      for (size_t u = 0; u < a.unitCount; ++u)
        note(writeAccessUnit(i, a.units[u].data(), uint32_t(a.units[u].size())));
      a.unitCount = 0;
      continue;
    }
    while (!a.queue.empty()) {
      if (!all && tstools::TimeDiff(audioTime(a, a.samplesWritten), until) >= 0) break;
      AudioFrame f = std::move(a.queue.front());
      a.queue.pop_front();
      note(writeAudioFrame(i, f));
    }
  }
}

uint32_t CMFTsw::writeAccessUnit(uint32_t index, const uint8_t* data, uint32_t length)
{
  Audio& a = *m_audio[index];
  const uint64_t t = audioTime(a, a.samplesEncoded);
  a.samplesEncoded += 1024;
  if (length < 2 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0)
    ErrOut("\nNo ADTS header channel %u %s %d", index, __FILE__, __LINE__);
  return uint32_t(m_packets.WritePesPacket(uint32_t(kAudioPid + index), uint8_t(0xC0 + index), data, length, true, t,
                                           false, 0, false, 0));
}

uint32_t CMFTsw::writeAudioFrame(uint32_t index, AudioFrame& f)
{
  Audio& a = *m_audio[index];
  const uint32_t frameBytes = 2 * (a.bits / 8);
  uint32_t status = 0;
  if (a.pass) {
    // The host's compressed frame, byte for byte, at its place in the
    // stream's sample count.
    const uint8_t* bytes = f.data.data();
    uint32_t size = uint32_t(f.data.size());
    const bool aac = a.code == 0x61616320u || a.code == 0x6D703461u;
    if (aac && (size < 2 || bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0)) {
      // A raw AAC frame (as MP4 stores them): the transport stream carries
      // AAC in ADTS form, so it gets an ADTS header (LC, the pair's rate,
      // two channels).
      static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
      uint32_t rateIndex = 3;
      for (uint32_t r = 0; r < 12; ++r)
        if (kRates[r] == a.rate) rateIndex = r;
      const uint32_t length = size + 7;
      if (length >= 1u << 13) {
        ErrOut("\nNo ADTS header channel %u %s %d", index, __FILE__, __LINE__);
      } else {
        m_audioOut.resize(length);
        m_audioOut[0] = 0xFF;
        m_audioOut[1] = 0xF1;
        m_audioOut[2] = uint8_t(1u << 6 | rateIndex << 2);
        m_audioOut[3] = uint8_t(2u << 6 | length >> 11);
        m_audioOut[4] = uint8_t(length >> 3);
        m_audioOut[5] = uint8_t((length & 7) << 5 | 0x1F);
        m_audioOut[6] = 0xFC;
        memcpy(&m_audioOut[7], bytes, size);
        bytes = m_audioOut.data();
        size = length;
      }
    }
    const uint64_t t = audioTime(a, a.samplesWritten);
    a.samplesWritten += f.samples;
    return uint32_t(m_packets.WritePesPacket(uint32_t(kAudioPid + index), uint8_t(0xC0 + index), bytes, size, true, t,
                                             false, 0, false, 0));
  }
  if (a.encode) {
    // The encoder takes 16-bit samples.
    const uint8_t* pcm = f.data.data();
    uint32_t bytes = uint32_t(f.data.size());
    if (a.bits == 32) {
      m_audioOut.resize(size_t(f.samples) * 4);
      for (uint32_t k = 0; k < f.samples * 2; ++k) {
        int32_t v;
        memcpy(&v, &f.data[size_t(k) * 4], 4);
        const int16_t s = int16_t(v >> 16);
        memcpy(&m_audioOut[size_t(k) * 2], &s, 2);
      }
      pcm = m_audioOut.data();
      bytes = uint32_t(m_audioOut.size());
    }
    bool first = true;
    for (int guard = 0; guard < 64; ++guard) {
      uint32_t length = uint32_t(a.encoded.size());
      uint64_t queued = 0;
      if (a.encoder->EncodeFrameAudio(a.encoded.data(), &length, first ? pcm : nullptr, first ? bytes : 0, &queued) !=
          0)
        break;
      first = false;
      if (!length) break;
      status |= writeAccessUnit(index, a.encoded.data(), length);
    }
    a.samplesWritten += f.samples;
    return status;
  }
  // SMPTE 302M, 20 bits: a PES of at most 65521 bytes, so long frames are
  // split.
  uint32_t done = 0;
  while (done < f.samples) {
    const uint32_t n = std::min<uint32_t>(f.samples - done, (kMaxPes - 4) / 6);
    m_audioOut.resize(4 + size_t(n) * 6);
    const uint8_t* src = f.data.data() + size_t(done) * frameBytes;
    const uint32_t r = a.bits == 16 ? KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(m_audioOut.data(), src, 2, 0, 0, n)
                                    : KVAudioInterleaveStereo32bitStereo_toAES_302_20bit(m_audioOut.data(), src, 2, 0, 0, n);
    if (r) return r;
    // AES3 data header: packet size, 2 channels, channel identification,
    // 20 bits, alignment.
    const uint32_t header = (6 * n) << 16 | 0u << 14 | ((2 * index) & 0xFF) << 6 | 1u << 4;
    m_audioOut[0] = uint8_t(header >> 24);
    m_audioOut[1] = uint8_t(header >> 16);
    m_audioOut[2] = uint8_t(header >> 8);
    m_audioOut[3] = uint8_t(header);
    const uint64_t t = audioTime(a, a.samplesWritten);
    status |= uint32_t(m_packets.WritePesPacket(uint32_t(kAudioPid + index), uint8_t(0xC0 + index), m_audioOut.data(),
                                                uint32_t(m_audioOut.size()), true, t, false, 0, false, 0));
    a.samplesWritten += n;
    done += n;
  }
  return status;
}
