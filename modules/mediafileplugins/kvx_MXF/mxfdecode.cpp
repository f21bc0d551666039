// Decoded reads: frame n of ReadUnc is the n-th picture in display order.
// Frames are fed to the decoder in stored order, each tagged with the
// display frame it codes (the index's temporal offsets give the order), so
// pictures come out tagged with their display frame. A seek restarts the decoder one key frame before the
// wanted frame's own, so leading B-frames of an open GOP have their
// references; pictures that come out before they are asked for are kept for
// the sequential reads that follow.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264ps.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvresult.h"
#include "mxfinternal.h"
#include "mxfvideokinds.h"

using mxfplug::kPastEnd;

namespace {
constexpr uint32_t kYuv2 = 0x32767579u;
constexpr uint32_t kV210 = 0x76323130u;
// Frames fed past the wanted one before its picture must have come out.
constexpr int64_t kMaxDelay = 64;
// How far back a key frame is looked for when the index cannot say.
constexpr uint32_t kKeyWalk = 4096;
// Frames fed in one read before the host's load-abort word is heeded.
constexpr int kAbortAfterFeeds = 4;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Pictures looked at before a key frame in a file without an index.
constexpr uint32_t kWalkedKeySearch = 1024;
// Essence kinds without a picture reader.
bool NotDecoded(uint32_t kind)
{
  return kind == 8 || kind == 9 || kind == 14 || kind == 23 || kind == 29;
}

// 8-bit UYVY essence is already the picture layout decoded reads give.
bool StoredAsDecoded(const XJQVIDEO& v)
{
  return v.bmi.compression == kYuv2 && v.bmi.bitCount == 16 && v.bytesPerLine == uint32_t(std::abs(v.bmi.width)) * 2u;
}
}  // namespace

int16_t CMFMXF::WalkedFlags(uint32_t n) const
{
  if (n >= m_walkedUnits.size() || !m_mxfFile) return -1;
  const WalkedUnit& u = m_walkedUnits[n];
  if (u.flags == -1) {
    // Learned once from the picture's header: -2 when it tells nothing.
    u.flags = -2;
    uint8_t head[16384];
    mxflib::UL key;
    if (m_mxfFile->Seek(u.picture) == 0 && m_mxfFile->ReadKey(key) && m_mxfFile->ReadBER() >= 0) {
      const size_t got = m_mxfFile->Read(head, std::min<size_t>(sizeof head, u.pictureLength));
      const int16_t f = MxfPictureIndexFlags(head, got);
      if (f >= 0) u.flags = f;
    }
  }
  return u.flags;
}

bool CMFMXF::EntryOf(uint32_t n, uint8_t* flags, int8_t* keyOffset, int8_t* temporalOffset) const
{
  if (!m_walkedUnits.empty()) {
    // No index: the picture's own header tells its kind; the decoder's
    // output order gives the display order.
    const int16_t f = WalkedFlags(n);
    if (f < 0) return false;
    *flags = uint8_t(f);
    *keyOffset = *temporalOffset = 0;
    return true;
  }
  // Kind 19 without a constant unit size stores a frame as two edit units
  // (fields), every one after the first moved past the leading fields; its
  // offsets count fields.
  const int fields = m_essenceKind == 19 && !m_editUnitBytes ? 2 : 1;
  const int64_t unit = fields * int64_t(n) + (fields == 2 && n != 0 ? m_editUnitShift : 0);
  MxfOwnIndexEntry e{};
  if (m_ownIndex.segmentCount > 0 && MxfLookupOwnIndex(m_ownIndex, unit, &e)) {
    *flags = e.flags;
    *keyOffset = int8_t(e.keyFrameOffset / fields);
    *temporalOffset = int8_t(e.temporalOffset / fields);
    return true;
  }
  if (m_indexTable) {
    if (auto pos = m_indexTable->Lookup(unit, 0, false)) {
      *flags = pos->Flags;
      *keyOffset = int8_t(pos->KeyFrameOffset / fields);
      *temporalOffset = int8_t(pos->TemporalOffset / fields);
      return true;
    }
  }
  return false;
}

void CMFMXF::BuildDisplayOrder()
{
  const uint32_t n = m_videoFrames;
  m_displayOf.assign(n, kNone);
  m_storedOf.assign(n, kNone);
  bool offsets = false, bidirectional = false;
  // Without an index every stored frame is its own display frame until the
  // decoder's output order numbers them.
  for (uint32_t d = 0; d < n && !m_walkedUnits.empty(); ++d) m_displayOf[d] = m_storedOf[d] = d;
  for (uint32_t d = 0; d < n && m_walkedUnits.empty(); ++d) {
    uint8_t ef = 0;
    int8_t ek = 0, et = 0;
    int64_t s = d;
    if (EntryOf(d, &ef, &ek, &et)) {
      s = int64_t(d) + et;
      offsets = offsets || et != 0;
      bidirectional = bidirectional || (ef & 0x30) == 0x30;
    }
    if (s >= 0 && s < int64_t(n) && m_displayOf[size_t(s)] == kNone) {
      m_displayOf[size_t(s)] = d;
      m_storedOf[d] = uint32_t(s);
    }
  }
  // Entries that point past the essence (ffmpeg lists the pictures of a
  // GOP it did not write): the stored frames no entry reaches show as the
  // display frames left over, in order.
  uint32_t d = 0;
  for (uint32_t s = 0; s < n; ++s) {
    if (m_displayOf[s] != kNone) continue;
    while (d < n && m_storedOf[d] != kNone) ++d;
    if (d == n) break;
    m_displayOf[s] = d;
    m_storedOf[d] = s;
  }
  // Without an index (a cut file) the decoder's output order is the only
  // display order there is.
  m_orderByOutput = (bidirectional && !offsets) || !m_walkedUnits.empty();
}

uint32_t CMFMXF::LeadingPictures(uint32_t key) const
{
  // The B-pictures stored right after a key frame precede it on screen: a
  // closed GOP stores its next anchor there.
  uint32_t n = 0;
  uint8_t f = 0;
  int8_t k = 0, t = 0;
  while (n < uint32_t(kMaxDelay) && key + n + 1 < m_videoFrames && EntryOf(key + n + 1, &f, &k, &t) &&
         (f & 0x30) == 0x30)
    ++n;
  return n;
}

uint32_t CMFMXF::KeyBefore(uint32_t s) const
{
  uint8_t f = 0;
  if (!m_walkedUnits.empty()) {
    // No index: the nearest picture whose header makes it a key frame;
    // decoding starts at the first frame when a header tells nothing.
    for (uint32_t back = 0; back <= s && back < kWalkedKeySearch; ++back) {
      const int16_t w = WalkedFlags(s - back);
      if (w < 0) return 0;
      if (w & 0x80) return s - back;
    }
    return 0;
  }
  int8_t key = 0, to = 0;
  if (!EntryOf(s, &f, &key, &to)) return s;
  uint32_t answer = s;
  if (key < 0 && uint32_t(-key) <= s) {
    // The offset is one signed byte: in a GOP longer than 128 frames
    // writers wrap or clip it. It holds when it lands on a random-access
    // entry; else the nearest such entry before the frame is the key frame.
    uint8_t cf = 0;
    int8_t ck = 0, ct = 0;
    answer = s + key;
    if (!EntryOf(answer, &cf, &ck, &ct) || (cf & 0x80)) return answer;
  }
  if (key != 0 && !(f & 0x80)) {
    for (uint32_t back = 1; back <= kKeyWalk && back <= s; ++back)
      if (EntryOf(s - back, &f, &key, &to) && (f & 0x80)) return s - back;
    return answer;  // an index that flags no random access: its offset as given
  }
  if (key == 0 && !(f & 0x80)) {
    // No offset given: walk back to the nearest random-access entry.
    for (uint32_t back = 1; back <= uint32_t(kMaxDelay) && back <= s; ++back)
      if (EntryOf(s - back, &f, &key, &to) && (f & 0x80)) return s - back;
  }
  return s;
}

void CMFMXF::CloseDecoder()
{
  if (m_decoder) kvdecClose(m_decoder);
  m_decoder = nullptr;
  m_decoderFailed = false;
  m_nextFeed = -1;
  m_nextPacketFrame = -1;
  m_lastDecoded = -1;
  m_ahead.reset();
  m_displayOf.clear();
  m_storedOf.clear();
  m_orderByOutput = false;
}

bool CMFMXF::DecodesV210() const
{
  // Eight-bit essence goes out as 'yuv2' and the host widens it; ten-bit
  // essence keeps its low bits only when decoded straight into v210.
  const uint32_t asked = m_uncFormat ? m_uncFormat->bmi.compression : 0;
  return (asked == kV210 || asked == 0x30313276u) && m_componentDepth > 8;
}

uint32_t CMFMXF::DecodedBytes() const
{
  const int32_t w = m_vidInfo.bmi.width, h = std::abs(m_vidInfo.bmi.height);
  if (DecodesV210()) return kvdecPitch(KVCODEC_CS_V210, w) * uint32_t(h);
  return uint32_t(w) * uint32_t(h) * 2u;
}

// A full-range H.264 stream whose pictures the decoder hands out in video
// range: its first frame's sequence parameter set says, once per file.
bool CMFMXF::DecodesToVideoRange()
{
  if (m_decodesToVideoRange >= 0) return m_decodesToVideoRange != 0;
  m_decodesToVideoRange = 0;
  const uint32_t code = m_vidInfo.bmi.compression;
  if (!kvdecNarrowsFullRange(code, 8, 1)) return false;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  DFRAME ref{};
  ref.version = mxfplug::kFrameVersion;
  if (Read(0, 1, 1, 0x8000001u, &ref, nullptr) != 0 || ref.refSize == 0 || ref.refSize > 0x10000000u) return false;
  std::vector<uint8_t> frame(size_t(ref.refSize) + KVDEC_INPUT_PADDING);
  const int32_t got = ReadVideoFrame(frame.data(), uint32_t(frame.size()), 0, nullptr);
  size_t pos = 0;
  h264ps::Nal nal;
  while (got > 0 && h264ps::NextNal(frame.data(), size_t(got), &pos, &nal)) {
    if (nal.type != h264ps::kNalSps) continue;
    h264ps::Sps sps;
    if (h264ps::ParseSps(nal.data, nal.size, &sps) == h264ps::kOk)
      m_decodesToVideoRange = sps.fullRange && kvdecNarrowsFullRange(code, int32_t(sps.bitDepthLuma),
                                                                     int32_t(sps.chromaFormatIdc));
    break;
  }
  return m_decodesToVideoRange != 0;
}

uint32_t CMFMXF::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (m_segmented) return SegmentSysInfo(channel, sys, vid, aud, info);
  uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  if (r == 0 && vid && !NotDecoded(m_essenceKind) && !StoredAsDecoded(m_vidInfo)) {
    const uint32_t w = uint32_t(vid->bmi.width), h = uint32_t(std::abs(vid->bmi.height));
    if (DecodesV210()) {
      vid->bmi.compression = vid->fccHandler = kV210;
      vid->bmi.bitCount = 20;
      vid->bytesPerLine = kvdecPitch(KVCODEC_CS_V210, int32_t(w));
      vid->bmi.sizeImage = vid->bytesPerLine * h;
    } else {
      vid->bmi.compression = vid->fccHandler = kYuv2;
      vid->bmi.bitCount = 16;
      vid->bmi.sizeImage = w * h * 2;
      vid->bytesPerLine = w * 2;
    }
    // The record of the pictures handed out: a full-range stream the
    // packer brings into video range says so.
    XJQCOLOUR c = xjqVideoColour(vid);
    if (c.range == 1 && DecodesToVideoRange()) {
      c.range = 0;
      xjqSetVideoColour(vid, c);
    }
  }
  return r;
}

uint32_t CMFMXF::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov, uint32_t flags)
{
  if (m_segmented) return ReadSegmentedUnc(frame, count, channelMask, type, rec, ov, flags);
  if (!(type & MF_READ_VIDEO) || (type & 0x08000000u) || NotDecoded(m_essenceKind) || StoredAsDecoded(m_vidInfo))
    return CAMediaFile::ReadUnc(frame, count, channelMask, type, rec, ov, flags);
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const uint32_t bytes = DecodedBytes();
  if (!rec) return bytes;
  if (frame >= m_videoFrames) return kPastEnd;
  if (!rec->data || rec->capacity < bytes) {
    ErrOut("MXF decoded read: buffer of %u bytes, a picture needs %u", rec->capacity, bytes);
    return KVERR_MF_READ_FAILED;
  }
  uint32_t r = DecodePicture(frame, rec);
  if (r != 0) {
    rec->length = 0;
    return r;
  }
  rec->length = bytes;
  ReadFrameAnc(frame, rec);
  rec->frameNumber = int32_t(frame);
  // A decoded picture carries the file's timecode as the stored one does.
  SetTimecodes(rec, frame);
  return 0;
}

// On the decoder's helper thread while the caller's thread decodes (it
// touches nothing else of the object meanwhile); a frame that does not fit
// or cannot be read is read again in its turn.
void CMFMXF::ReadNextPacket()
{
  if (m_nextPacket.size() < m_packet.size()) m_nextPacket.resize(m_packet.size());
  if (m_nextPacket.size() <= KVDEC_INPUT_PADDING) return;
  const int32_t got = ReadVideoFrame(m_nextPacket.data(), uint32_t(m_nextPacket.size() - KVDEC_INPUT_PADDING),
                                     m_nextPacketWanted, nullptr);
  if (got <= 0) return;
  m_nextPacketBytes = got;
  m_nextPacketFrame = m_nextPacketWanted;
}

uint32_t CMFMXF::DecodePicture(uint32_t frame, DFRAME* rec)
{
  const uint32_t space = DecodesV210() ? KVCODEC_CS_V210 : KVCODEC_CS_2VUY;
  // The caller asked for the other layout since the decoder was made.
  if (m_decoder && m_decoderSpace != space) CloseDecoder();
  if (m_decoderFailed) return KVERR_MF_UNSUPPORTED_FORMAT;
  if (!m_decoder) {
    KVDEC_PARAMS p{};
    p.code = m_vidInfo.bmi.compression;
    p.width = m_vidInfo.bmi.width;
    p.height = std::abs(m_vidInfo.bmi.height);
    p.colorSpace = space;
    if (DecodesFieldPairs()) {
      // Fields come out as they go in (no frame threads holding them back).
      p.height /= 2;
      p.threads = 1;
    }
    m_decoderSpace = space;
    // AVC-Intra without parameter sets of its own: the header made at open.
    if (const uint8_t* header = AvcIntraHeader()) {
      p.extraData = header;
      p.extraSize = static_cast<uint32_t>(m_avciHeader.size());
    }
    int32_t why = 0;
    m_decoder = kvdecOpen(&p, &why);
    if (!m_decoder) {
      m_decoderFailed = true;
      ErrOut("MXF decoded read: no decoder for the essence (%s)", kvcodecResultText(why));
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    kvdecInPlace(m_decoder, 1);
  }
  if (DecodesFieldPairs()) return DecodeFieldPair(frame, rec);
  const uint32_t bytes = DecodedBytes();
  if (m_displayOf.size() != m_videoFrames) BuildDisplayOrder();
  // The stored frame that holds display frame `frame`.
  const int64_t stored = m_storedOf[frame];
  // Sequential reads let the decoder run one frame ahead, so each picture
  // is packed while the next frame decodes. Pictures counted in output
  // order stay in step with the frames fed (no look-ahead there).
  const bool sequential = int64_t(frame) == m_lastDecoded + 1;
  m_lastDecoded = frame;
  kvdecLookAhead(m_decoder, sequential && !m_orderByOutput);
  if (m_ahead.giveKept(frame, rec->data, bytes)) return 0;
  uint32_t start = KeyBefore(uint32_t(stored));
  if (start > 0) start = KeyBefore(start - 1);
  // Go on from where the decoder is when the picture can still come out
  // of it; restart from the key frame otherwise.
  if (m_nextFeed < 0 || m_nextFeed < int64_t(start) || m_nextFeed > stored + kMaxDelay ||
      m_ahead.lastOut() >= int64_t(frame)) {
    kvdecReset(m_decoder);
    m_nextPacketFrame = -1;
    m_ahead.reset();
    m_nextFeed = start;
    m_nextOut = start;
    m_restartAt = start;
  }
  // Each frame is followed by the zeros the decoder reads past its end, so
  // it decodes where it was read.
  if (m_packet.empty())
    m_packet.resize(size_t(m_vidInfo.bmi.sizeImage ? m_vidInfo.bmi.sizeImage : bytes) + KVDEC_INPUT_PADDING);
  // Pictures come out straight into the caller's record; only one out
  // before it is asked for is kept aside (a copy).
  uint8_t* const out = static_cast<uint8_t*>(rec->data);
  auto take = [&](int64_t tag, uint32_t outBytes, const uint8_t* src) -> bool {
    if (m_orderByOutput) {
      // An open GOP's key frame out first: the decoder dropped the
      // B-pictures stored after it that are shown before it (they refer to
      // the GOP before), and the key frame is shown that many frames on.
      if (m_restartAt >= 0 && m_restartAt < int64_t(m_displayOf.size()) && tag == m_displayOf[size_t(m_restartAt)])
        m_nextOut += LeadingPictures(uint32_t(m_restartAt));
      m_restartAt = -1;
      tag = m_nextOut++;
    }
    return m_ahead.take(tag, outBytes, src, frame, bytes);
  };
  // A picture later than the wanted one out first means the wanted one was
  // lost (a damaged frame).
  bool ended = false;
  int fed = 0;
  while (m_nextFeed < int64_t(m_videoFrames) && m_nextFeed <= stored + kMaxDelay && m_ahead.lastOut() <= int64_t(frame)) {
    // A seek through a long GOP decodes hundreds of pictures: a host that
    // gives up its loads is not kept waiting for them. A player's next
    // frame (a few fed) is never given up.
    if (++fed > kAbortAfterFeeds && Aborted()) {
      ErrOut("MXF decoded read: frame %u given up (loads aborted)", frame);
      m_nextFeed = -1;
      m_ahead.reset();
      return KVERR_MF_READ_FAILED;
    }
    const uint32_t s = uint32_t(m_nextFeed);
    int32_t got;
    if (m_nextPacketFrame == int64_t(s)) {
      m_packet.swap(m_nextPacket);
      got = m_nextPacketBytes;
    } else {
      got = ReadVideoFrame(m_packet.data(), uint32_t(m_packet.size() - KVDEC_INPUT_PADDING), s, nullptr);
    }
    m_nextPacketFrame = -1;
    if (got < 0) {
      size_t grow = m_packet.size() * 2;
      m_packet.resize(grow);
      continue;
    }
    ++m_nextFeed;
    if (got == 0) {
      ErrOut("MXF decoded read: stored frame %u could not be read", s);
      // A frame after the wanted one that is not there (a cut file): the
      // pictures the decoder holds still come out.
      if (int64_t(s) > stored) {
        ended = true;
        break;
      }
      m_nextFeed = -1;
      return KVERR_MF_READ_FAILED;
    }
    uint8_t fl = 0;
    int8_t ko = 0, t = 0;
    // Random-access entries are key frames, predicted ones are not; an
    // entry with neither mark (intra-only essence) leaves it to the decoder.
    int32_t isKey = -1;
    if (EntryOf(s, &fl, &ko, &t)) isKey = (fl & 0x80) ? 1 : (fl & 0x33) ? 0 : -1;
    uint32_t outBytes = 0;
    int64_t outTag = -1;
    // The next stored frame is read while this one decodes.
    if (s + 1 < m_videoFrames) {
      m_nextPacketWanted = s + 1;
      kvdecBeside(m_decoder, [](void* self) { static_cast<CMFMXF*>(self)->ReadNextPacket(); }, this);
    }
    memset(m_packet.data() + got, 0, KVDEC_INPUT_PADDING);
    int32_t d = kvdecDecode(m_decoder, m_packet.data(), uint32_t(got), isKey, m_displayOf[s], out, rec->capacity,
                            &outBytes, &outTag);
    if (d == KVCODEC_PENDING) continue;
    if (d != KVCODEC_OK) {
      // The decoder goes on with the next frame; the damaged one gives no
      // picture, which ends the search below.
      ErrOut("MXF decoded read: stored frame %u does not decode (%s)", s, kvcodecResultText(d));
      if (m_orderByOutput) {
        // Counted pictures would be one off from here on: no picture
        // rather than the wrong one.
        m_nextFeed = -1;
        m_ahead.reset();
        return KVERR_MF_READ_FAILED;
      }
      continue;
    }
    if (take(outTag, outBytes, out)) return 0;
  }
  // End of the stream: the pictures the decoder still holds.
  if ((ended || m_nextFeed >= int64_t(m_videoFrames)) &&
      m_ahead.drainTo(m_decoder, frame, out, rec->capacity, bytes, take)) {
    m_nextFeed = -1;
    return 0;
  }
  m_nextFeed = -1;
  m_ahead.reset();
  ErrOut("MXF decoded read: no picture came out for frame %u", frame);
  return KVERR_MF_READ_FAILED;
}

bool CMFMXF::DecodesFieldPairs() const
{
  return m_fieldPerEditUnit && (m_essenceKind == 12 || m_essenceKind == 17) &&
         fccIsJPEG2000(m_vidInfo.bmi.compression) && std::abs(m_vidInfo.bmi.height) % 2 == 0;
}

uint32_t CMFMXF::DecodeFieldPair(uint32_t frame, DFRAME* rec)
{
  MxfVideoPlan plan;
  if (PlanVideo(frame, &plan) != 0 || plan.parts < 1) {
    ErrOut("MXF decoded read: stored frame %u could not be read", frame);
    return KVERR_MF_READ_FAILED;
  }
  const uint64_t total = plan.Total();
  if (total == 0 || total > 0x7FFFFFFFu - KVDEC_INPUT_PADDING) return KVERR_MF_READ_FAILED;
  if (m_packet.size() < total + KVDEC_INPUT_PADDING) m_packet.resize(size_t(total) + KVDEC_INPUT_PADDING);
  const int32_t got = ReadVideoFrame(m_packet.data(), uint32_t(m_packet.size() - KVDEC_INPUT_PADDING), frame, nullptr);
  if (got <= 0) {
    ErrOut("MXF decoded read: stored frame %u could not be read", frame);
    return KVERR_MF_READ_FAILED;
  }
  // The first part is the first field (repeated for a frame whose first
  // field is missing); the rest of the frame is the second.
  const uint32_t first = std::min<uint32_t>(plan.part[0].size, uint32_t(got));
  const uint32_t second = uint32_t(got) - first;
  if (first == 0 || second == 0) {
    ErrOut("MXF decoded read: stored frame %u holds one field only", frame);
    return KVERR_MF_READ_FAILED;
  }
  const int32_t h = std::abs(m_vidInfo.bmi.height);
  const size_t pitch = DecodedBytes() / uint32_t(h), fieldBytes = pitch * size_t(h / 2);
  if (m_fieldPicture.size() < fieldBytes) m_fieldPicture.resize(fieldBytes);
  uint8_t* const out = static_cast<uint8_t*>(rec->data);
  const uint32_t at[2] = {0, first}, len[2] = {first, second};
  for (int f = 0; f < 2; ++f) {
    // Each field decodes alone (the decoder takes a padded copy).
    uint32_t outBytes = 0;
    int64_t tag = -1;
    int32_t d = kvdecDecode(m_decoder, m_packet.data() + at[f], len[f], 1, int64_t(frame) * 2 + f,
                            m_fieldPicture.data(), uint32_t(m_fieldPicture.size()), &outBytes, &tag);
    if (d == KVCODEC_PENDING) d = kvdecDrain(m_decoder, m_fieldPicture.data(), uint32_t(m_fieldPicture.size()), &outBytes, &tag);
    if (d != KVCODEC_OK || outBytes != fieldBytes) {
      ErrOut("MXF decoded read: field %d of stored frame %u does not decode (%s)", f + 1, frame,
             kvcodecResultText(d == KVCODEC_OK ? KVCODEC_ERR_SIZE : d));
      kvdecReset(m_decoder);
      return KVERR_MF_READ_FAILED;
    }
    // The first field stored is the top one: it goes into the even lines.
    for (int32_t y = 0; y < h / 2; ++y)
      std::memcpy(out + (size_t(2 * y) + size_t(f)) * pitch, m_fieldPicture.data() + size_t(y) * pitch, pitch);
  }
  return 0;
}
