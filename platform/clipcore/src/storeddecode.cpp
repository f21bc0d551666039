// Pictures of an object that hands out only stored compressed frames,
// decoded by the host for a caller that asked for an uncompressed layout.
// Frame n is the n-th picture in display order. Frames go to the decoder
// in stored order, each tagged with its stored number; MPEG-2 frames also
// say their display number themselves (the frames stored before their GOP
// header plus their temporal reference), other long-GOP streams show their
// pictures in the decoder's output order from the key frame decoding began
// at. A seek starts one key frame before the wanted frame's own, so the
// leading B pictures of an open GOP have their references.
#include <string.h>

#include <algorithm>

#include "internal.h"
#include "kvfcc.h"

namespace clipcore {

namespace {

// Pictures kept decoded ahead of (or behind) the one asked for.
constexpr size_t kKeptPictures = 24;
// Frames fed past the wanted one before its picture must have come out.
constexpr int64_t kMaxDelay = 64;
// A frame this far ahead of the next one fed is reached by a seek.
constexpr int64_t kSeekAhead = 48;
// How far back a key frame is looked for.
constexpr uint32_t kKeyWalk = 1024;

// Codes every frame of which decodes alone.
bool intraOnly(uint32_t code)
{
  return fccIsDv25(code) || fccIsDv50(code) || fccIsDv100(code) || fccIsJpeg(code) || fccIsAVCi(code) ||
         fccIsIMX(code) || fccIsProRes(code) || fccIsDNxHD(code) || fccIsDNxHR(code) || fccIsJPEG2000(code);
}

} // namespace

MpegPictureInfo mpegPictureInfo(const uint8_t* p, size_t n)
{
  MpegPictureInfo info;
  for (size_t i = 0; i + 6 <= n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t code = p[i + 3];
    if (code == 0xB3) info.sequenceHeader = true;
    else if (code == 0xB8) info.gopHeader = true;
    else if (code == 0x00) {
      info.picture = true;
      info.temporalReference = (uint32_t(p[i + 4]) << 2) | (p[i + 5] >> 6);
      info.codingType = (p[i + 5] >> 3) & 7;
      return info;
    }
    i += 3;
  }
  return info;
}

StoredDecoder::~StoredDecoder() { close(); }

void StoredDecoder::close()
{
  if (m_decoder) kvdecClose(m_decoder);
  m_decoder = nullptr;
  forget();
}

void StoredDecoder::forget()
{
  m_nextFeed = -1;
  m_outCounter = 0;
  m_gopBase = -1;
  m_validFrom = 0;
  m_seekStart = -1;
  m_pictures.clear();
  m_headers.clear();
  m_display.clear();
}

bool StoredDecoder::open(const XJQVIDEO& stored, uint32_t colorSpace, const char* shownName)
{
  close();
  m_code = stored.bmi.compression;
  m_width = stored.bmi.width;
  m_height = stored.bmi.height < 0 ? -stored.bmi.height : stored.bmi.height;
  m_colorSpace = colorSpace;
  m_mpeg = fccIsMpeg(m_code) && !fccIsIMX(m_code);
  m_intra = intraOnly(m_code);
  m_name = shownName ? shownName : "";
  KVDEC_PARAMS p{};
  p.code = m_code;
  p.width = m_width;
  p.height = m_height;
  p.colorSpace = colorSpace;
  // One thread for frames that decode alone: a picture then comes out of
  // the call its frame went into, and a random read feeds one frame.
  p.threads = m_intra ? 1 : 4;
  int32_t result = 0;
  m_decoder = kvdecOpen(&p, &result);
  if (!m_decoder) return false;
  m_pictureBytes = uint32_t(uint64_t(kvdecPitch(colorSpace, m_width)) * uint32_t(m_height));
  return m_pictureBytes != 0;
}

// The stored frame `n` into m_frame, its record in `rec`; false after
// logging why.
bool StoredDecoder::readStored(CAMediaFile* o, uint32_t n, uint32_t mask, DFRAME* rec)
{
  uint32_t size = o->Read(n, 1, mask, MF_READ_VIDEO, nullptr, nullptr);
  if (size == 0 || size >= 0x80000000u) size = 0;
  if (m_frame.size() < size_t(size) + KVDEC_INPUT_PADDING) m_frame.resize(size_t(size) + KVDEC_INPUT_PADDING);
  if (m_frame.size() < (1u << 20)) m_frame.resize(1u << 20);
  memset(rec, 0, sizeof *rec);
  rec->version = DFRAME_VERSION;
  rec->data = m_frame.data();
  rec->capacity = uint32_t(m_frame.size() - KVDEC_INPUT_PADDING);
  const uint32_t r = o->Read(n, 1, mask, MF_READ_VIDEO, rec, nullptr);
  if (r != 0 || !rec->data || rec->length == 0 || rec->length > rec->capacity) {
    logError("mfReadFrameUnc %s: stored frame %u cannot be read (0x%08X)", m_name.c_str(), n, r);
    return false;
  }
  return true;
}

// Key frame at or before stored frame `s`: every frame of an intra-only
// code; an MPEG-2 I picture behind a GOP or sequence header; for other
// codes what the object says.
uint32_t StoredDecoder::keyAtOrBefore(CAMediaFile* o, uint32_t s, uint32_t mask)
{
  if (m_intra) return s;
  if (!m_mpeg) {
    const uint32_t k = o->FindKeyFrame(mask, 1, s, 2);
    return k <= s ? k : 0;
  }
  DFRAME rec;
  for (uint32_t back = 0; back <= s && back < kKeyWalk; ++back) {
    const uint32_t at = s - back;
    if (m_keys.count(at)) return at;
    if (!readStored(o, at, mask, &rec)) return at;
    const MpegPictureInfo info = mpegPictureInfo(rec.data, rec.length);
    if (info.picture && info.codingType == 1 && (info.gopHeader || info.sequenceHeader)) {
      m_keys.insert(at);
      return at;
    }
  }
  return s < kKeyWalk ? 0 : s;
}

void StoredDecoder::keep(int64_t display, const uint8_t* picture)
{
  // Pictures before the first one decoding began at lack their references.
  if (display < 0 || display < m_validFrom) return;
  m_pictures[display].assign(picture, picture + m_pictureBytes);
  while (m_pictures.size() > kKeptPictures) m_pictures.erase(m_pictures.begin());
}

// A picture that came out of the decoder for stored frame `tag`.
void StoredDecoder::cameOut(int64_t tag, const uint8_t* picture)
{
  auto d = m_display.find(tag);
  const int64_t display = d != m_display.end() ? d->second : m_outCounter;
  m_outCounter = display + 1;
  keep(display, picture);
}

uint32_t StoredDecoder::read(CAMediaFile* o, uint32_t frame, uint32_t mask, uint32_t length, uint8_t* out,
                             DFRAME* info)
{
  if (!m_decoder) return KVERR_MF_UNSUPPORTED_FORMAT;
  const int64_t want = frame;
  auto kept = m_pictures.find(want);
  if (kept == m_pictures.end()) {
    const bool behind = m_nextFeed < 0 || (!m_pictures.empty() && want < m_pictures.begin()->first) ||
                        (m_pictures.empty() && want < m_outCounter) || want >= m_nextFeed + kSeekAhead ||
                        (m_intra && want != m_nextFeed);
    if (behind) {
      // Decoding starts again one key frame before the wanted frame's own.
      kvdecReset(m_decoder);
      forget();
      const uint32_t last = length ? length - 1 : 0;
      uint32_t start = keyAtOrBefore(o, std::min<uint32_t>(frame, last), mask);
      if (!m_intra && start > 0) start = keyAtOrBefore(o, start - 1, mask);
      m_nextFeed = start;
      m_outCounter = m_validFrom = start;
      m_seekStart = start;
    }
    std::vector<uint8_t> picture(m_pictureBytes);
    DFRAME rec;
    int64_t fedPast = 0;
    bool drained = false;
    while (m_pictures.find(want) == m_pictures.end()) {
      if (clipcoreLoadAborted()) return KVERR_MF_READ_FAILED;
      // A picture shown after the wanted one came out and it did not.
      if (!m_pictures.empty() && std::prev(m_pictures.end())->first > want + kMaxDelay) break;
      if (fedPast > kMaxDelay || drained) break;
      uint32_t bytes = 0;
      int64_t tag = -1;
      int32_t r;
      if (length && m_nextFeed >= int64_t(length)) {
        r = kvdecDrain(m_decoder, picture.data(), m_pictureBytes, &bytes, &tag);
        if (r != KVCODEC_OK) {
          drained = true;
          continue;
        }
      } else {
        const uint32_t s = uint32_t(m_nextFeed);
        if (!readStored(o, s, mask, &rec)) return KVERR_MF_READ_FAILED;
        int32_t key = m_intra ? 1 : -1;
        if (m_mpeg) {
          const MpegPictureInfo pi = mpegPictureInfo(rec.data, rec.length);
          if (pi.gopHeader) m_gopBase = s;
          key = pi.codingType == 1 && (pi.gopHeader || pi.sequenceHeader) ? 1 : 0;
          if (key) m_keys.insert(s);
          if (pi.picture && m_gopBase >= 0) m_display[s] = m_gopBase + pi.temporalReference;
          if (int64_t(s) == m_seekStart && m_display.count(s)) m_validFrom = m_display[s];
        } else if (m_intra) {
          m_display[s] = s;
        }
        DFRAME& h = m_headers[s];
        h = rec;
        h.data = nullptr;
        h.capacity = h.length = 0;
        while (m_headers.size() > size_t(kMaxDelay)) m_headers.erase(m_headers.begin());
        while (m_display.size() > size_t(2 * kMaxDelay)) m_display.erase(m_display.begin());
        ++m_nextFeed;
        if (int64_t(s) > want) ++fedPast;
        r = kvdecDecode(m_decoder, rec.data, rec.length, key, s, picture.data(), m_pictureBytes, &bytes, &tag);
        if (r != KVCODEC_OK && r != KVCODEC_PENDING)
          logWarning("mfReadFrameUnc %s: stored frame %u does not decode: %s", m_name.c_str(), s, kvcodecResultText(r));
      }
      if (r == KVCODEC_OK && bytes >= m_pictureBytes) cameOut(tag, picture.data());
    }
    kept = m_pictures.find(want);
    if (kept == m_pictures.end()) {
      logError("mfReadFrameUnc %s: picture %u did not come out of the decoder", m_name.c_str(), frame);
      return KVERR_MF_READ_FAILED;
    }
  }
  memcpy(out, kept->second.data(), m_pictureBytes);
  if (info) {
    // The frame's own information (timecodes, captions) is the stored
    // frame's of the same number, when it was read on the way.
    auto h = m_headers.find(want);
    if (h != m_headers.end()) {
      const DFRAME& from = h->second;
      info->tc1 = from.tc1;
      info->ub1 = from.ub1;
      info->tc2 = from.tc2;
      info->ub2 = from.ub2;
      info->ms = from.ms;
      memcpy(info->reserved60, from.reserved60, sizeof info->reserved60);
      dframeSetCaptions(info, from.captionFlags, from.caption, from.captionLength);
      info->positionFlags = from.positionFlags;
    }
    info->frameNumber = int32_t(frame);
    info->length = m_pictureBytes;
  }
  return 0;
}

} // namespace clipcore
