// Decoded reads: frame n of ReadUnc is the n-th picture in display order.
// Stored frames go to the decoder in file order, each tagged with the
// display frame it codes (decode time plus composition offset gives the
// order), so pictures come out tagged with their display frame. A seek
// restarts the decoder one key frame before the wanted frame's own, so
// pictures shown before an open GOP's key frame have their references;
// pictures out before they are asked for are kept for the sequential reads
// that follow.
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "kvfcc.h"
#include "kvlog.h"
#include "kvresult.h"
#include "mov2Class.h"

namespace {
constexpr uint32_t kYuv2 = 0x32767579u;
constexpr uint32_t kV210 = 0x76323130u;
// Frames fed past the wanted one before its picture must have come out.
constexpr int64_t kMaxDelay = 64;
constexpr uint32_t kReferenceRead = 0x08000000u;
// Compressed RGB codes (as the records keep them, first byte lowest): their
// pictures are decoded into top-down B G R A, so RGB outputs get the
// source's own samples and nobody takes the stored bytes for pixels.
constexpr uint32_t kRgbCodecs[] = {
    0x20676E70u, // 'png '
};
bool isRgbCodec(uint32_t c)
{
  for (uint32_t k : kRgbCodecs)
    if (c == k || __builtin_bswap32(c) == k) return true;
  return false;
}
} // namespace

bool CMFmov2::decodesPictures() const
{
  if (m_writing || !m_movie || !m_streams[0]) return false;
  const uint32_t c = m_vidInfo.bmi.compression;
  return fccIsh264(c) || fccIsAVCi(c) || fccIsHEVC(c) || fccIsProRes(c) || fccIsDNxHD(c) || fccIsDNxHR(c) ||
         fccIsMpeg(c) || fccIsDv25(c) || fccIsDv50(c) || fccIsDv100(c) || fccIsJpeg(c) || fccIsJPEG2000(c) ||
         isRgbCodec(c);
}

bool CMFmov2::decodesRgb() const { return isRgbCodec(m_vidInfo.bmi.compression); }

bool CMFmov2::decodesV210() const
{
  // Ten-bit pictures keep their low bits only when decoded straight into
  // v210; otherwise they go out as 'yuv2' and the host converts.
  if (decodesRgb()) return false;
  const uint32_t asked = m_uncFormat ? m_uncFormat->bmi.compression : 0;
  return asked == kV210 || asked == 0x30313276u;
}

uint32_t CMFmov2::decodedBytes() const
{
  const int32_t w = m_vidInfo.bmi.width, h = std::abs(m_vidInfo.bmi.height);
  if (decodesV210()) return kvdecPitch(KVCODEC_CS_V210, w) * uint32_t(h);
  if (decodesRgb()) return kvdecPitch(KVCODEC_CS_RGB32, w) * uint32_t(h);
  return uint32_t(w) * uint32_t(h) * 2u;
}

void CMFmov2::closeDecoder()
{
  if (m_decoder) kvdecClose(m_decoder);
  m_decoder = nullptr;
  m_decoderFailed = false;
  m_nextFeed = -1;
  m_ahead.reset();
  m_displayOf.clear();
  m_storedOf.clear();
}

void CMFmov2::buildDisplayOrder()
{
  const int64_t n = kvquicktime_video_length(m_movie, 0);
  m_displayOf.assign(size_t(n), 0);
  m_storedOf.assign(size_t(n), 0);
  std::vector<int64_t> pts(size_t(n), 0);
  kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0);
  if (trak) {
    const kvquicktime_stbl_t& stbl = trak->mdia.minf.stbl;
    // Decode times from the sample durations, then the composition offsets.
    int64_t t = 0, f = 0;
    for (int32_t e = 0; e < stbl.stts.total_entries && stbl.stts.table && f < n; ++e)
      for (int64_t k = 0; k < stbl.stts.table[e].sample_count && f < n; ++k, ++f) {
        pts[size_t(f)] = t;
        t += stbl.stts.table[e].sample_duration;
      }
    for (; f < n; ++f) pts[size_t(f)] = t++;
    f = 0;
    if (stbl.has_ctts && stbl.ctts.table)
      for (int32_t e = 0; e < stbl.ctts.total_entries && f < n; ++e)
        for (int64_t k = 0; k < stbl.ctts.table[e].sample_count && f < n; ++k, ++f)
          pts[size_t(f)] += stbl.ctts.table[e].sample_offset;
  }
  std::vector<uint32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return pts[a] < pts[b]; });
  for (size_t d = 0; d < order.size(); ++d) {
    m_storedOf[d] = order[d];
    m_displayOf[order[d]] = uint32_t(d);
  }
}

uint32_t CMFmov2::keyBefore(uint32_t stored) const
{
  if (!kvquicktime_has_stss(m_movie, 0)) return stored;
  const int64_t k = kvquicktime_prev_keyframe(m_movie, stored, 0);
  return k >= 0 && k <= int64_t(stored) ? uint32_t(k) : 0;
}

uint32_t CMFmov2::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  const uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  std::lock_guard<std::mutex> lock(m_readLock);
  if (r == 0 && vid && decodesPictures()) {
    const uint32_t w = uint32_t(vid->bmi.width), h = uint32_t(std::abs(vid->bmi.height));
    if (decodesRgb()) {
      // Uncompressed RGB, rows top first (negative height).
      vid->bmi.compression = vid->fccHandler = 0;
      vid->bmi.bitCount = 32;
      vid->bmi.height = -int32_t(h);
      vid->bytesPerLine = kvdecPitch(KVCODEC_CS_RGB32, int32_t(w));
    } else if (decodesV210()) {
      vid->bmi.compression = vid->fccHandler = kV210;
      vid->bmi.bitCount = 20;
      vid->bytesPerLine = kvdecPitch(KVCODEC_CS_V210, int32_t(w));
    } else {
      vid->bmi.compression = vid->fccHandler = kYuv2;
      vid->bmi.bitCount = 16;
      vid->bytesPerLine = w * 2;
    }
    vid->bmi.size = 40;
    vid->bmi.sizeImage = vid->bytesPerLine * h;
    // The record of the pictures handed out: a full-range stream the
    // packer brings into video range says so.
    XJQCOLOUR c = xjqVideoColour(vid);
    if (c.range == 1 && m_decodesToVideoRange && !decodesRgb()) {
      c.range = 0;
      xjqSetVideoColour(vid, c);
    }
  }
  return r;
}

uint32_t CMFmov2::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED* ov, uint32_t flags)
{
  {
    std::lock_guard<std::mutex> lock(m_readLock);
    if ((type & 0xFF) == MF_READ_VIDEO && !(type & kReferenceRead) && decodesPictures()) {
      const uint32_t bytes = decodedBytes();
      if (!rec) return bytes;
      const int64_t length = kvquicktime_video_length(m_movie, 0);
      rec->length = 0;
      rec->frameNumber = int32_t(frame);
      if (int64_t(frame) >= length) return 0xE8024029u;
      if (!rec->data || rec->capacity < bytes) {
        ErrOut("WARNING(kvx_mov2): decoded read: buffer of %u bytes, a picture needs %u\n", rec->capacity, bytes);
        return 0xFFFFFFFEu;
      }
      const uint32_t d = decodePicture(frame, rec);
      if (d != 0) return d;
      rec->length = bytes;
      rec->framesLeft = int32_t(length - frame);
      setTimecodes(rec, frame);
      readCaptions(rec, frame);
      return 0;
    }
  }
  return CAMediaFile::ReadUnc(frame, count, channelMask, type, rec, ov, flags);
}

uint32_t CMFmov2::decodePicture(uint32_t frame, DFRAME* rec)
{
  const uint32_t space = decodesRgb() ? KVCODEC_CS_RGB32 : decodesV210() ? KVCODEC_CS_V210 : KVCODEC_CS_2VUY;
  // The caller asked for the other layout since the decoder was made.
  if (m_decoder && m_decoderSpace != space) closeDecoder();
  if (m_decoderFailed) return KVERR_MF_UNSUPPORTED_FORMAT;
  const uint32_t frames = uint32_t(kvquicktime_video_length(m_movie, 0));
  if (!m_decoder) {
    KVDEC_PARAMS p{};
    p.code = m_vidInfo.bmi.compression;
    p.width = m_vidInfo.bmi.width;
    p.height = std::abs(m_vidInfo.bmi.height);
    p.colorSpace = space;
    m_decoderSpace = space;
    // The decoder configuration of the sample description, without its
    // box header.
    kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0);
    uint32_t size = 0;
    const uint8_t* box = nullptr;
    for (const char* name : {"avcC", "hvcC"})
      if (!box && trak) box = kvquicktime_get_stsd_user_atom(trak, name, &size, 0);
    if (box && size > 8) {
      p.extraData = box + 8;
      p.extraSize = size - 8;
    }
    int32_t why = 0;
    m_decoder = kvdecOpen(&p, &why);
    if (!m_decoder) {
      m_decoderFailed = true;
      ErrOut("WARNING(kvx_mov2): decoded read: no decoder for the video (%s)\n", kvcodecResultText(why));
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
  }
  const uint32_t bytes = decodedBytes();
  if (m_displayOf.size() != frames) buildDisplayOrder();
  // The stored frame that holds display frame `frame`.
  const int64_t stored = m_storedOf[frame];
  if (m_ahead.giveKept(frame, rec->data, bytes)) return 0;
  uint32_t start = keyBefore(uint32_t(stored));
  if (start > 0 && kvquicktime_has_stss(m_movie, 0)) start = keyBefore(start - 1);
  // Go on from where the decoder is when the picture can still come out
  // of it; restart from the key frame otherwise.
  if (m_nextFeed < 0 || m_nextFeed < int64_t(start) || m_nextFeed > stored + kMaxDelay ||
      m_ahead.lastOut() >= int64_t(frame)) {
    kvdecReset(m_decoder);
    m_ahead.reset();
    m_nextFeed = start;
  }
  uint8_t* const out = rec->data;
  auto take = [&](int64_t tag, uint32_t outBytes, const uint8_t* src) -> bool {
    return m_ahead.take(tag, outBytes, src, frame, bytes);
  };
  const bool keys = kvquicktime_has_stss(m_movie, 0) != 0;
  while (m_nextFeed < int64_t(frames) && m_nextFeed <= stored + kMaxDelay && m_ahead.lastOut() <= int64_t(frame)) {
    const int64_t s = m_nextFeed++;
    const int64_t size = kvquicktime_frame_size(m_movie, s, 0);
    if (size <= 0 || size > 0x7FFFFFF0ll) {
      ErrOut("WARNING(kvx_mov2): decoded read: stored frame %lld has no size\n", (long long)s);
      m_nextFeed = -1;
      return KVERR_MF_READ_FAILED;
    }
    if (m_packet.size() < size_t(size)) m_packet.resize(size_t(size));
    if (!readStoredFrame(s, m_packet.data(), size)) {
      ErrOut("WARNING(kvx_mov2): decoded read: stored frame %lld could not be read\n", (long long)s);
      // A frame after the wanted one missing (a cut file): what the
      // decoder holds still comes out.
      if (s > stored) {
        m_nextFeed = int64_t(frames);
        break;
      }
      m_nextFeed = -1;
      m_ahead.reset();
      return KVERR_MF_READ_FAILED;
    }
    // A track without a sync-sample table has only key frames; PNG pictures
    // not marked as such are taken for differences to the one before.
    const int32_t isKey = keys ? (kvquicktime_is_keyframe(m_movie, s, 0) ? 1 : 0) : decodesRgb() ? 1 : -1;
    uint32_t outBytes = 0;
    int64_t outTag = -1;
    const int32_t d = kvdecDecode(m_decoder, m_packet.data(), uint32_t(size), isKey, m_displayOf[size_t(s)], out,
                                  rec->capacity, &outBytes, &outTag);
    if (d == KVCODEC_PENDING) continue;
    if (d != KVCODEC_OK) {
      // The decoder goes on with the next frame; the damaged one gives no
      // picture, which ends the search below.
      ErrOut("WARNING(kvx_mov2): decoded read: stored frame %lld does not decode (%s)\n", (long long)s,
             kvcodecResultText(d));
      continue;
    }
    if (take(outTag, outBytes, out)) return 0;
  }
  // End of the stream: the pictures the decoder still holds.
  if (m_nextFeed >= int64_t(frames) && m_ahead.drainTo(m_decoder, frame, out, rec->capacity, bytes, take)) {
    m_nextFeed = -1;
    return 0;
  }
  m_nextFeed = -1;
  m_ahead.reset();
  ErrOut("WARNING(kvx_mov2): decoded read: no picture came out for frame %u\n", frame);
  return KVERR_MF_READ_FAILED;
}
