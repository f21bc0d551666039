// Decoded reads: frame n of ReadUnc is the n-th picture in display order,
// as 'yuv2'. Stored frames (numbered in decode order) are fed to the decoder
// one by one, each tagged with the display frame its presentation time
// names, so every picture comes out tagged with its display frame. A
// request that the decoder cannot reach by going on restarts it at the key
// frame before the earliest stored frame that can hold the picture; pictures
// that come out before they are asked for are kept for the reads that
// follow.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "codecinfo.h"
#include "kvresult.h"
#include "kvutil.h"
#include "tcconv.h"
#include "tsrClass.h"

namespace tsr {

namespace {
constexpr uint32_t kYuv2 = 0x32767579u;
// Pictures kept aside, and frames fed past the wanted one before its
// picture must have come out.
constexpr int64_t kMaxDelay = 64;
// How far a picture's stored place can lie before its display place.
constexpr uint32_t kReorder = 16;
// Largest stored picture taken.
constexpr size_t kMaxUnit = size_t(256) << 20;
}  // namespace

bool CMFTsr::Decodes() const
{
  if (!Stream(kSlotVideo)) return false;
  switch (m_videoStreamType) {
  case 0x24: {
    // Field pictures paired into one frame come out of the decoder as
    // two pictures of half the height: not a frame to hand out.
    const CH265EStream* h = dynamic_cast<const CH265EStream*>(Stream(kSlotVideo));
    return h && !h->FieldPairs();
  }
  case 0x21:
  case 0x90: {
    // Two field codestreams make no picture of the frame's height either.
    const CJ2KEStream* j = dynamic_cast<const CJ2KEStream*>(Stream(kSlotVideo));
    return j && !j->Interlaced();
  }
  case 0x02:
  case 0x1B:
  case 0x20: return true;
  default: return m_videoStreamType >= 0xB0 && m_videoStreamType <= 0xB5;
  }
}

uint32_t CMFTsr::DecodedBytes() const
{
  const uint64_t w = uint64_t(std::max(m_vidInfo.bmi.width, 0)), h = uint64_t(std::abs(m_vidInfo.bmi.height));
  const uint64_t b = w * h * 2;
  return b > 0xFFFFFFFFull ? 0 : uint32_t(b);
}

void CMFTsr::CloseDecoder()
{
  if (m_decoder) kvdecClose(m_decoder);
  m_decoder = nullptr;
  m_decoderFailed = false;
  m_nextFeed = -1;
  m_ahead.reset();
  m_feedColour.clear();
}

uint32_t CMFTsr::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  const uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  if (r == 0 && vid && m_isOpen && Decodes()) {
    const uint32_t w = uint32_t(std::max(vid->bmi.width, 0)), h = uint32_t(std::abs(vid->bmi.height));
    vid->bmi.compression = vid->fccHandler = kYuv2;
    vid->bmi.bitCount = 16;
    vid->bmi.sizeImage = w * h * 2;
    vid->bytesPerLine = w * 2;
    // The record of the pictures handed out: a full-range stream the scaler
    // brings into video range says so (the stored record keeps the stream's
    // own word).
    XJQCOLOUR c = xjqVideoColour(vid);
    if (c.range == 1 && Stream(kSlotVideo)->DecodesToVideoRange()) {
      c.range = 0;
      xjqSetVideoColour(vid, c);
    }
  }
  return r;
}

uint32_t CMFTsr::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov, uint32_t flags)
{
  if ((type & 0xFF) != MF_READ_VIDEO || (type & MF_READ_REFERENCE) || !Decodes())
    return CAMediaFile::ReadUnc(frame, count, channelMask, type, rec, ov, flags);
  EnterLeaveQueue();
  const uint32_t bytes = DecodedBytes();
  if (!rec) return frame < m_sysInfo.totalFrames ? bytes : 0;
  if (frame == MF_FRAME_CONTINUE) frame = m_ahead.lastOut() >= 0 ? uint32_t(m_ahead.lastOut() + 1) : 0;
  if (frame >= m_sysInfo.totalFrames) {
    // A growing source may reach the frame later.
    if (m_isLive == 1) UpdateGrowingFile();
    if (frame >= m_sysInfo.totalFrames) return m_isLive == 1 ? kPending : kFail;
  }
  if (!bytes || !rec->data || rec->capacity < bytes) {
    Logf(0xC0000000u, "Decoded read: buffer of %u bytes, a picture needs %u", rec->data ? rec->capacity : 0, bytes);
    return KVERR_MF_READ_FAILED;
  }
  const uint32_t r = DecodePicture(frame, rec);
  if (r != 0) {
    rec->length = 0;
    return r;
  }
  rec->length = bytes;
  rec->frameNumber = int32_t(frame);
  // The colour description of the stored picture the decoder made it from.
  const auto fed = m_feedColour.find(int64_t(frame));
  if (fed != m_feedColour.end()) {
    dframeSetColour(rec, fed->second[0], fed->second[1], fed->second[2]);
  } else {
    const XJQCOLOUR c = xjqVideoColour(&m_vidInfo);
    dframeSetColour(rec, c.primaries, c.transfer, c.matrix);
  }
  rec->tc1 = m_startTC == -1 ? frame : tcconvWrapFrames(frame + uint32_t(m_startTC), 1);
  rec->tc2 = m_startTC2 == -1 ? frame : tcconvWrapFrames(frame + uint32_t(m_startTC2), 1);
  return 0;
}

uint32_t CMFTsr::DecodePicture(uint32_t frame, DFRAME* rec)
{
  if (m_decoderFailed) return KVERR_MF_UNSUPPORTED_FORMAT;
  const uint32_t bytes = DecodedBytes();
  if (!m_decoder) {
    KVDEC_PARAMS p{};
    // The reader's own H.265 code is not one the decoders know.
    p.code = m_videoStreamType == 0x24 ? 0x63766568u /* 'hevc' */ : m_vidInfo.bmi.compression;
    p.width = m_vidInfo.bmi.width;
    p.height = std::abs(m_vidInfo.bmi.height);
    p.colorSpace = KVCODEC_CS_2VUY;
    int32_t why = 0;
    m_decoder = kvdecOpen(&p, &why);
    if (!m_decoder) {
      m_decoderFailed = true;
      Logf(0xC0000000u, "Decoded read: no decoder for the video stream (%s)", kvcodecResultText(why));
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    m_nextFeed = -1;
  }
  if (m_ahead.giveKept(frame, rec->data, bytes)) return 0;
  const uint32_t stored = m_vidInfo.length;
  // The earliest stored frame that can hold the picture, and how far past
  // it the decoder may be fed before the picture must have come out.
  const uint32_t earliest = frame > kReorder ? frame - kReorder : 0;
  const int64_t feedLimit = int64_t(frame) + kReorder + kMaxDelay;
  const bool reachable =
      m_nextFeed >= 0 && m_ahead.lastOut() < int64_t(frame) && m_nextFeed <= int64_t(frame) + kReorder;
  if (!reachable || m_nextFeed + kMaxDelay < int64_t(earliest)) {
    // Restart at the key frame before: a picture before it on screen that
    // is stored after it (an open GOP) refers to the pictures before it.
    const uint32_t start = earliest ? FindKeyFrame(1, MF_READ_VIDEO, earliest, 2) : 0;
    if (!reachable || int64_t(start) > m_nextFeed) {
      kvdecReset(m_decoder);
      m_ahead.reset();
      m_feedColour.clear();
      m_nextFeed = std::min(start, earliest);
    }
  }
  if (!m_feedRec) m_feedRec.reset(new DFRAME);
  if (m_feedBuf.empty()) m_feedBuf.resize(std::max<size_t>(size_t(1) << 20, m_vidInfo.bmi.sizeImage));
  uint8_t* const out = rec->data;
  auto take = [&](int64_t tag, uint32_t outBytes, const uint8_t* src) {
    return m_ahead.take(tag, outBytes, src, frame, bytes);
  };
  bool ended = false;
  while (m_nextFeed < int64_t(stored) && m_nextFeed <= feedLimit && m_ahead.lastOut() <= int64_t(frame)) {
    DFRAME& fr = *m_feedRec;
    memset(&fr, 0, sizeof fr);
    fr.version = DFRAME_VERSION;
    fr.data = m_feedBuf.data();
    fr.capacity = uint32_t(m_feedBuf.size());
    m_deliveredPts = ~0ull;
    const uint32_t r = ReadTsFrame(uint32_t(m_nextFeed), 1, 1, MF_READ_VIDEO, &fr);
    if (r == kTooSmall && m_feedBuf.size() < kMaxUnit) {
      m_feedBuf.resize(m_feedBuf.size() * 2);
      continue;
    }
    if (r == kPending) return kPending;
    const int64_t s = m_nextFeed++;
    if (r != 0 || !fr.length) {
      Logf(0xC0000000u, "Decoded read: stored frame %lld could not be read", (long long)s);
      if (s > int64_t(frame)) {
        // A cut end: the pictures the decoder holds still come out.
        ended = true;
        break;
      }
      m_nextFeed = -1;
      return KVERR_MF_READ_FAILED;
    }
    int64_t tag = s;
    if (m_deliveredPts != ~0ull && m_frameTicks > 0)
      tag = int64_t(floor(double(int64_t(m_deliveredPts - m_firstPts)) / m_frameTicks + 0.5));
    {
      std::array<uint32_t, 3> words;
      memcpy(words.data(), fr.reserved60, sizeof words);
      m_feedColour[tag] = words;
      // Pictures that far behind the one asked for are out already.
      while (!m_feedColour.empty() &&
             (m_feedColour.begin()->first + 2 * kMaxDelay < int64_t(earliest) || m_feedColour.size() > 1024))
        m_feedColour.erase(m_feedColour.begin());
    }
    uint32_t outBytes = 0;
    int64_t outTag = -1;
    const int32_t d = kvdecDecode(m_decoder, fr.data, fr.length, m_deliveredKey ? 1 : 0, tag, out, rec->capacity,
                                  &outBytes, &outTag);
    if (d == KVCODEC_PENDING) continue;
    if (d != KVCODEC_OK) {
      // The decoder goes on with the next frame; a picture lost here ends
      // the search below.
      Logf(0xC0000000u, "Decoded read: stored frame %lld does not decode (%s)", (long long)s, kvcodecResultText(d));
      continue;
    }
    if (take(outTag, outBytes, out)) return 0;
  }
  // The end of the stream: the pictures the decoder still holds.
  if ((ended || m_nextFeed >= int64_t(stored)) && m_ahead.drainTo(m_decoder, frame, out, rec->capacity, bytes, take)) {
    m_nextFeed = -1;
    return 0;
  }
  m_nextFeed = -1;
  m_ahead.reset();
  Logf(0xC0000000u, "Decoded read: no picture came out for frame %u", frame);
  return KVERR_MF_READ_FAILED;
}

}  // namespace tsr
