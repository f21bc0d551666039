// The media-packet index, seeking and frame delivery of the GXF reader.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "clipcore.h"
#include "kvGXF360Class.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvos.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoStream = 0xE802300Eu;
constexpr uint32_t kNoHolder = 0xE8021001u;
constexpr uint32_t kWrongVersion = 0xE8024018u;
constexpr uint32_t kDoesNotFit = 0xFFFFFFFEu;
constexpr uint32_t kWindowBytes = 1u << 20;
// A look-up walks about two table entries: its reads need not be larger.
constexpr uint32_t kLocateWindowBytes = 256u << 10;
constexpr uint32_t kMMES = 0x53454D4Du;
constexpr uint32_t kM701 = 0x3130374Du;

void warn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_GXF360): %s\n", text); }
void error(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_GXF360): %s\n", text); }

bool isFixedCode(uint32_t c)
{
  static const uint32_t kCodes[] = {0x61693132u, 0x61693133u, 0x61693135u, 0x61693136u, 0x61693170u, 0x61693171u,
                                    0x61693532u, 0x61693533u, 0x61693535u, 0x61693536u, 0x61693570u, 0x61693571u,
                                    0x64687664u, 0x64737664u, 0x35327664u, 0x30357664u};
  return std::find(std::begin(kCodes), std::end(kCodes), c) != std::end(kCodes);
}

bool isMpegCode(uint32_t c) { return c == kMMES || c == kM701 || fccIsMpeg(c); }

} // namespace

bool CMFGxf::isFixedSize(uint32_t code) const { return isFixedCode(code); }

CMFGxf::Entry* CMFGxf::entry(uint32_t n, bool grow)
{
  if (n < m_index.size()) return &m_index[n];
  if (!grow) return nullptr;
  // Every packet takes at least a header and a preamble: no more entries
  // than that can be real.
  const uint64_t most = uint64_t(m_fileSize) / 32 + 1;
  if (n >= most) return nullptr;
  const size_t want = std::min<uint64_t>(most, std::max<uint64_t>(uint64_t(n) + 1, m_index.size() + 1800));
  try {
    m_index.resize(want);
  } catch (...) {
    error("Unable to realloc index frame array");
    return nullptr;
  }
  return &m_index[n];
}

int64_t CMFGxf::findPacketStart(int64_t offset)
{
  // Table offsets are rounded down to 1024 bytes: a small first read
  // nearly always holds the packet start.
  std::vector<uint8_t> w(4096);
  for (int64_t at = offset; at + 16 <= m_fileSize && !clipcoreLoadAborted(); w.resize(65536)) {
    uint32_t got = 0;
    if (!readAt(at, w.data(), uint32_t(w.size()), &got) || got < 16) return -1;
    for (uint32_t k = 0; k + 16 <= got; ++k) {
      const uint8_t* p = w.data() + k;
      if (!p[0] && !p[1] && !p[2] && !p[3] && p[4] == 1 && p[14] == 0xE1 && p[15] == 0xE2) return at + k;
    }
    if (got < w.size()) return -1;
    at += got - 15;
  }
  return -1;
}

void CMFGxf::noteTimecode(int64_t preamble, uint32_t frameIndex)
{
  if (m_tcRead) return;
  m_tcRead = true;
  uint8_t b[8];
  if (!readAt(preamble + gxf::kPreambleBytes, b, sizeof b)) {
    warn("error reading tc track...");
    return;
  }
  const gxf::Timecode t = gxf::parseTimecodePayload(b);
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", t.hours, t.minutes, t.seconds, t.frames);
  uint32_t frames = 0;
  if (tcconvTextToFrames(text, uint32_t(m_tcType > 0 ? m_tcType : 8) | 0x100u, &frames) == TCCONV_ERROR) return;
  // The packet met first need not be frame 0's.
  m_startTC = m_startTC2 = int32_t(frames >= frameIndex ? frames - frameIndex : 0);
  m_userBits = m_userBits2 = t.userBits;
}

// The caption and subtitle packets of an ancillary media packet: the first
// to the packet's own frame, each further one to the next frame. Subtitle
// packets of interlaced material come as a pair per frame, the second
// replacing the first. Frames are known by their field numbers even
// without a table, so a frame without captions moves no other.
void CMFGxf::noteAncillary(int64_t preamble, uint32_t length, uint32_t frameIndex)
{
  const uint32_t payload = length - gxf::kHeaderBytes - gxf::kPreambleBytes;
  std::vector<uint8_t> b(std::min<uint32_t>(payload, 65536));
  if (b.size() <= 76 || !readAt(preamble + gxf::kPreambleBytes, b.data(), uint32_t(b.size()))) return;
  uint32_t n = frameIndex;
  bool half = false;
  gxf::walkAncillary(b.data(), b.size(), [&](const gxf::Caption& c) {
    if (m_length && n >= m_length) return;
    m_captions[n] = c;
    m_ancPresent = true;
    if (c.kind == 0x2000 && m_fieldsPerFrame == 2 && !half) {
      half = true;
      return;
    }
    half = false;
    ++n;
  });
}

// The frame's caption, when the ancillary track has one for it. With a
// table the packets just after the picture are looked at first.
void CMFGxf::putCaptions(uint32_t frame, DFRAME* rec)
{
  if (!m_ancPresent) return;
  auto it = m_captions.find(frame);
  if (it == m_captions.end() && !m_flt.entries.empty() && !m_fltGivenUp) {
    Cursor c;
    walk(m_index[frame].video - gxf::kHeaderBytes, false, Numbering::Fields, &c,
         [&] { return m_captions.count(frame) || c.video > frame + 1; });
    it = m_captions.find(frame);
  }
  if (it == m_captions.end()) return;
  const gxf::Caption& c = it->second;
  const uint32_t bytes = c.kind == DFRAME_CC_DIGITAL ? uint32_t(c.length) + 3 : c.length;
  if (bytes > sizeof c.bytes || !putCaption(rec, c.kind, c.bytes, bytes))
    warn("caption packet of the ancillary track does not check; left out");
}

bool CMFGxf::walk(int64_t start, bool resync, Numbering numbering, Cursor* cursor, const std::function<bool()>& done,
                  uint32_t windowBytes)
{
  int64_t pos = start;
  if (resync) pos = findPacketStart(start);
  if (pos < 0) return true;
  if (m_window.size() != kWindowBytes) m_window.assign(kWindowBytes, 0);
  int64_t winStart = -1;
  uint32_t winBytes = 0;
  const uint32_t fpf = std::max<uint32_t>(m_fieldsPerFrame, 1);
  for (;;) {
    if (clipcoreLoadAborted()) {
      cursor->stoppedAt = pos;
      return true;
    }
    if (pos < 0 || pos + 32 > m_fileSize) return true;
    if (winStart < 0 || pos < winStart || pos + 32 > winStart + int64_t(winBytes)) {
      if (done()) {
        cursor->stoppedAt = pos;
        return true;
      }
      const uint32_t want = uint32_t(std::min<int64_t>(std::min(windowBytes, kWindowBytes), m_fileSize - pos));
      if (!readAt(pos, m_window.data(), want, &winBytes) || winBytes < 32) {
        warn("error reading GXF movie file...");
        return true;
      }
      winStart = pos;
    }
    const uint8_t* h = m_window.data() + (pos - winStart);
    uint8_t type = 0;
    uint32_t length = 0;
    if (!gxf::readPacketHeader(h, &type, &length)) return true;
    // A length below a header would not move on; one past the end is a cut
    // packet, whose data is not there.
    if (length < gxf::kHeaderBytes || pos + int64_t(length) > m_fileSize) return true;
    if (type == gxf::kEndOfStream) return true;
    if (type == gxf::kMedia && length >= 32) {
      const gxf::Preamble pre = gxf::parsePreamble(h + gxf::kHeaderBytes);
      const int64_t at = pos + gxf::kHeaderBytes;
      const bool fieldOk = pre.field >= m_map.firstField;
      const uint32_t frameIndex = fieldOk ? (pre.field - m_map.firstField) / fpf : 0;
      switch (gxf::kindOfMediaType(pre.mediaType)) {
      case gxf::MediaKind::Video: {
        if (numbering == Numbering::Fields && !fieldOk) break;
        const uint32_t n = numbering == Numbering::FileOrder ? cursor->video : frameIndex;
        Entry* e = entry(n, numbering == Numbering::FileOrder);
        if (!e) {
          if (numbering == Numbering::FileOrder) return false;
          break;
        }
        e->video = at;
        e->videoPacket = length;
        if (numbering == Numbering::Fields) {
          cursor->lastVideo = n;
          if (cursor->firstVideo < 0) cursor->firstVideo = n;
        }
        cursor->video = numbering == Numbering::FileOrder ? n + 1 : std::max(cursor->video, n + 1);
        break;
      }
      case gxf::MediaKind::Timecode:
        if (fieldOk)
          if (Entry* e = entry(frameIndex, false)) e->timecode = at;
        if (fieldOk) noteTimecode(at, frameIndex);
        break;
      case gxf::MediaKind::Audio: {
        if (!fieldOk) break;
        if (frameIndex == 0 && m_firstSampleOffset == 0xFFFF)
          m_firstSampleOffset = pre.mediaType == 17 ? 2u * pre.firstSample() : pre.firstSample();
        const uint32_t t = gxf::audioSlot(m_map.audioCompressed, pre.track);
        if (!t) break;
        uint32_t k;
        if (numbering == Numbering::FileOrder) {
          k = cursor->audio[t]++;
        } else {
          const double s = double(frameIndex) * m_samplesPerFrame +
                           (frameIndex ? double(m_firstSampleOffset == 0xFFFF ? 0 : m_firstSampleOffset) : 0.0);
          k = uint32_t(std::floor(s / gxf::kAudioPacketSamples + 0.5));
        }
        Entry* e = entry(k, numbering == Numbering::FileOrder);
        if (!e) {
          if (numbering == Numbering::FileOrder) return false;
          break;
        }
        e->audio[t] = at;
        e->audioPacket[t] = length;
        if (numbering == Numbering::Fields) {
          cursor->lastAudio = k;
          if (cursor->firstAudio < 0) cursor->firstAudio = k;
        }
        break;
      }
      case gxf::MediaKind::Ancillary:
        if (fieldOk) noteAncillary(at, length, frameIndex);
        break;
      }
    }
    pos += length;
  }
  return true;
}

void CMFGxf::fullScanByFields()
{
  Cursor c;
  walk(m_firstMediaPacket, false, Numbering::Fields, &c, [] { return false; });
  m_fltGivenUp = true;
}

// Where a walk for table entry e starts: where the last walk for it (or,
// when that reached near the target, for the entry before) stopped; else at
// the entry's own offset, which the table rounds down to 1024 bytes.
int64_t CMFGxf::entryStart(Want want, uint32_t e, uint32_t target, bool* atPacket) const
{
  auto reached = [&](const FltSlot& s) { return want == Want::Video ? s.video : s.audio; };
  const int64_t near = int64_t(target) - 1;
  *atPacket = true;
  if (m_fltSlots[e].resume >= 0) return m_fltSlots[e].resume;
  if (e > 0 && m_fltSlots[e - 1].resume >= 0 && reached(m_fltSlots[e - 1]) >= near) return m_fltSlots[e - 1].resume;
  if (m_flt.fieldsPerEntry == 1 && e > 1 && m_fltSlots[e - 2].resume >= 0 && reached(m_fltSlots[e - 2]) >= near)
    return m_fltSlots[e - 2].resume;
  const uint32_t count = uint32_t(m_flt.entries.size());
  // A table whose first entry is not 0 names where each entry ends.
  const uint32_t k = m_flt.entries[0] == 0 ? e : (e ? e - 1 : count);
  if (k >= count && m_flt.entries[0] != 0) return m_firstMediaPacket;
  const int64_t at = int64_t(m_flt.entries[std::min(k, count - 1)]) * 1024;
  if (at <= m_firstMediaPacket) return m_firstMediaPacket;
  *atPacket = false;
  return at;
}

bool CMFGxf::locateEntry(Want want, uint32_t target, uint32_t e, const std::function<bool()>& found)
{
  const uint32_t count = uint32_t(m_flt.entries.size());
  if (m_fltSlots.size() != size_t(count) + 1) m_fltSlots.assign(size_t(count) + 1, FltSlot());
  e = std::min(e, count);
  // Table entries a frame or a sound packet spans, for turning a distance
  // met into a step.
  const double fpe = std::max<uint32_t>(m_flt.fieldsPerEntry, 1);
  const double perUnit = want == Want::Video
                             ? m_fieldsPerFrame / fpe
                             : gxf::kAudioPacketSamples / std::max(m_samplesPerFrame, 1.f) * m_fieldsPerFrame / fpe;
  auto earliest = [](int64_t a, int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); };
  // A table can mislead both ways; going back and forth ends here.
  for (int tries = 0; tries < 64 && !clipcoreLoadAborted(); ++tries) {
    FltSlot& slot = m_fltSlots[e];
    if ((want == Want::Video ? slot.video : slot.audio) < int64_t(target)) {
      bool atPacket = true;
      const int64_t start = entryStart(want, e, target, &atPacket);
      Cursor c;
      c.lastVideo = slot.video;
      c.lastAudio = slot.audio;
      const int64_t before = want == Want::Video ? c.lastVideo : c.lastAudio;
      const int64_t& last = want == Want::Video ? c.lastVideo : c.lastAudio;
      auto stop = [&] { return found() || last > int64_t(target); };
      walk(start, !atPacket, Numbering::Fields, &c, stop, kLocateWindowBytes);
      // A resume point that no longer starts a packet: search from it.
      if (atPacket && c.stoppedAt < 0 && last == before && !found())
        walk(start, true, Numbering::Fields, &c, stop, kLocateWindowBytes);
      slot.video = std::max(slot.video, c.lastVideo);
      slot.audio = std::max(slot.audio, c.lastAudio);
      slot.firstVideo = earliest(slot.firstVideo, c.firstVideo);
      slot.firstAudio = earliest(slot.firstAudio, c.firstAudio);
      if (c.stoppedAt >= 0) slot.resume = c.stoppedAt;
    }
    if (found()) return true;
    // What the walks from this entry met, in units of the target. A walk
    // that met no sound packet (they lie before the pictures they go
    // with) still tells by its pictures which side the target is on.
    double first = double(want == Want::Video ? slot.firstVideo : slot.firstAudio);
    double last = double(want == Want::Video ? slot.video : slot.audio);
    if (want == Want::Audio && slot.audio < 0 && slot.video >= 0) {
      last = double(slot.video) * m_samplesPerFrame / gxf::kAudioPacketSamples;
      first = last < double(target) ? -1.0 : std::max(double(target) + 1.0 / perUnit,
                                                     double(slot.firstVideo) * m_samplesPerFrame /
                                                         gxf::kAudioPacketSamples);
    }
    auto stepOf = [&](double d) { return uint32_t(std::max(1.0, std::floor(d * perUnit))); };
    if (first >= 0 && first > double(target)) {
      // The entry starts after the target.
      if (e == 0) return false;
      e -= std::min(e, stepOf(first - double(target)));
    } else if (last < double(target)) {
      // Its walks ended before the target.
      if (e >= count) return false;
      e = uint32_t(std::min<uint64_t>(uint64_t(e) + stepOf(last < 0 ? 1 : double(target) - last), count));
    } else {
      return false; // met on both sides: the file does not have it
    }
  }
  return false;
}

bool CMFGxf::locateVideo(uint32_t n)
{
  if (n < m_index.size() && m_index[n].video) return true;
  if (m_flt.entries.empty() || m_fltGivenUp || n >= m_index.size()) return false;
  const uint32_t fpe = std::max<uint32_t>(m_flt.fieldsPerEntry, 1);
  const uint64_t e = uint64_t(n) * m_fieldsPerFrame / fpe;
  if (locateEntry(Want::Video, n, uint32_t(std::min<uint64_t>(e, m_flt.entries.size())),
                  [&] { return m_index[n].video != 0; }))
    return true;
  // A stopped load finds nothing now, but the table stays for later reads.
  if (clipcoreLoadAborted()) return false;
  warn("Couldn't find GXF video frame, FLT Entries failed. Fall back on search.\n");
  fullScanByFields();
  return m_index[n].video != 0;
}

bool CMFGxf::locateAudio(uint32_t p, uint32_t pair, int64_t sample, bool fallBack)
{
  const uint32_t l = 2 * pair + 1, r = 2 * pair + 2;
  const bool wantRight = r <= m_audioChannels;
  auto have = [&] {
    return p < m_index.size() && m_index[p].audio[l] && (!wantRight || m_index[p].audio[r]);
  };
  if (have()) return true;
  if (m_flt.entries.empty() || m_fltGivenUp) return false;
  const uint32_t fpe = std::max<uint32_t>(m_flt.fieldsPerEntry, 1);
  const double frame = m_samplesPerFrame > 0 ? double(sample) / m_samplesPerFrame : 0.0;
  const double e = std::min<double>(frame * m_fieldsPerFrame / fpe, double(m_flt.entries.size()));
  if (locateEntry(Want::Audio, p, uint32_t(e), have) || !fallBack || clipcoreLoadAborted()) return have();
  fullScanByFields();
  return have();
}

uint32_t CMFGxf::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED*)
{
  std::lock_guard<std::mutex> l(m_lock);
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO: return readVideo(frame, channelMask, type, rec);
  case MF_READ_AUDIO: return readAudio(frame, count, channelMask, type, rec);
  case MF_READ_SECONDARY_NAME:
    if (rec) rec->frameNumber = int32_t(frame);
    return secondaryName(frame, channelMask, type, rec, m_length);
  default:
    if (rec) rec->frameNumber = int32_t(frame);
    return 0;
  }
}

uint32_t CMFGxf::readVideo(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  const uint32_t ch = findChannel(channelMask, nullptr, 0);
  tagMFSTREAMHOLDER* hd = ch < MF_VIDEO_STREAMS ? m_streams[ch] : nullptr;
  if (!hd) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "GXF", 0, 0, 0, 0);
    return kFail;
  }
  if (!rec) return frame < m_length ? hd->format.video.suggestedBufferSize : 0;
  rec->flags &= ~0x8000u;
  if (frame == MF_FRAME_CONTINUE) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  if (frame >= m_length) {
    // The frame after the last is past the end too; it only says so.
    if (frame == m_length) rec->positionFlags |= DFRAME_POS_LAST;
    rec->length = 0;
    rec->frameNumber = int32_t(frame);
    return kFail;
  }
  if (!locateVideo(frame)) {
    ErrMsgOut(kNoStream, "GXF", 0, 0, 0, 0);
    return kFail;
  }
  const Entry& e = m_index[frame];
  uint8_t pre[gxf::kPreambleBytes];
  if (!readAt(e.video, pre, sizeof pre)) {
    warn("error reading GXF movie file...");
    return kFail;
  }
  const gxf::Preamble p = gxf::parsePreamble(pre);
  const uint32_t code = m_vidInfo.bmi.compression;
  const uint32_t payload = e.videoPacket - gxf::kHeaderBytes - gxf::kPreambleBytes;
  uint32_t bytes;
  uint64_t pictureWord = 0;
  rec->flags &= ~0x30000000u;
  if (isFixedSize(code)) {
    bytes = m_fixedFrameBytes;
    rec->flags = (rec->flags & ~0xB0000000u) | 0x10000000u;
  } else if (isMpegCode(code)) {
    bytes = p.mpegSize();
    pictureWord = 3;
    switch (p.pictureType()) {
    case 2: rec->flags |= 0x80000000u; break;
    case 3:
      rec->flags = (rec->flags & ~0xB0000000u) | 0x20000000u;
      pictureWord = 0;
      break;
    default: rec->flags = (rec->flags & ~0xB0000000u) | 0x10000000u; break;
    }
  } else {
    bytes = uint32_t(p.info[0]) * 4096u;
    rec->flags = (rec->flags & ~0xB0000000u) | 0x10000000u;
  }
  memcpy(rec->reserved8444, &pictureWord, sizeof pictureWord);
  if (bytes > payload) {
    // The packet cannot hold what its preamble claims.
    warn("error reading GXF movie file...");
    rec->length = 0;
    return kFail;
  }
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kWrongVersion;
    rec->framesLeft = int32_t(m_length - frame);
    rec->flags = DFRAME_F_VIDEO_REF;
    rec->position = e.video;
    rec->refSize = bytes;
    if (!dframeSetRefName(rec, m_fileName)) return kFail;
    return 0;
  }
  if (!rec->data || bytes > rec->capacity) {
    rec->length = 0;
    return kDoesNotFit;
  }
  if (!readAt(e.video + gxf::kPreambleBytes, rec->data, bytes)) {
    warn("error reading GXF movie file...");
    rec->length = 0;
    return kFail;
  }
  rec->length = bytes;
  rec->captionLength = 0;
  putCaptions(frame, rec);
  hd->nextFrame = int64_t(frame) + 1;
  rec->frameNumber = int32_t(frame);
  const uint32_t start = m_startTC > 0 ? uint32_t(m_startTC) : 0;
  const uint32_t start2 = m_startTC2 > 0 ? uint32_t(m_startTC2) : 0;
  rec->tc1 = tcconvWrapFrames(frame + start, uint32_t(m_tcType > 0 ? m_tcType : 8));
  rec->tc2 = tcconvWrapFrames(frame + start2, uint32_t(m_vitcTcType > 0 ? m_vitcTcType : 8));
  rec->ub1 = m_userBits;
  rec->ub2 = m_userBits2;
  return 0;
}

uint32_t CMFGxf::readAudio(uint32_t position, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  uint32_t pair = 0;
  tagMFSTREAMHOLDER* hd = pairHolder(channelMask, 8, &pair);
  if (!hd) {
    if (!rec) return 0;
    ErrOut("write(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  if (position == MF_FRAME_CONTINUE) position = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  hd->nextFrame = position;
  if (!rec) return m_audioReadSize;
  rec->frameNumber = int32_t(position);
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kWrongVersion;
    rec->framesLeft = int32_t(m_audioLength > position ? m_audioLength - position : 0);
    rec->flags = 0x10000081u;
    const uint32_t n = m_samplesPerFrame > 0 ? uint32_t(position / m_samplesPerFrame) : 0;
    rec->position = n < m_length && locateVideo(n) ? m_index[n].video : -1;
    rec->refSize = 1024;
    if (!dframeSetRefName(rec, m_fileName)) return kFail;
    return 0;
  }
  const uint32_t b = m_audioBits == 24 ? 3 : 2;
  const uint32_t out = b == 3 ? 8 : 4;
  uint32_t c = count;
  const uint32_t room = rec->data ? rec->capacity / out : 0;
  if (c > room) {
    error(b == 3 ? "Audio sample read to large for DFrame 32 buffer" : "Audio sample read to large for DFrame 16 buffer");
    m_audioReadSize = c * (b == 3 ? 16 : 8);
    c = room;
  }
  if (position >= m_audioLength) {
    rec->length = 0;
    return kFail;
  }
  c = std::min(c, m_audioLength - position);
  const uint32_t l = 2 * pair + 1, r = 2 * pair + 2;
  const bool right = r <= m_audioChannels;
  uint32_t done = 0;
  while (done < c) {
    const uint64_t s = uint64_t(position) + done + m_firstSampleOffset;
    const uint32_t p = uint32_t(s / gxf::kAudioPacketSamples), t = uint32_t(s % gxf::kAudioPacketSamples);
    uint32_t k = std::min(c - done, gxf::kAudioPacketSamples - t);
    if (!locateAudio(p, pair, int64_t(position) + done)) {
      error(done ? "Couldn't find GXF audio next frame\n" : "Couldn't find GXF audio frame\n");
      rec->length = 0;
      return kFail;
    }
    const Entry& e = m_index[p];
    auto fetch = [&](uint32_t track, std::vector<uint8_t>* buf) -> uint32_t {
      const uint32_t payload = e.audioPacket[track] - gxf::kHeaderBytes - gxf::kPreambleBytes;
      const uint32_t have = payload / b > t ? payload / b - t : 0;
      const uint32_t n = std::min(k, have);
      buf->resize(size_t(k) * b);
      uint32_t got = 0;
      if (n && !readAt(e.audio[track] + gxf::kPreambleBytes + int64_t(b) * t, buf->data(), n * b, &got)) return 0;
      return got / b;
    };
    const uint32_t gl = fetch(l, &m_left);
    uint32_t gr = k;
    if (right) gr = fetch(r, &m_right);
    else m_right.assign(size_t(k) * b, 0);
    k = std::min(gl, gr);
    if (k == 0) {
      warn("error reading GXF movie file...");
      if (!done) {
        rec->length = 0;
        return kFail;
      }
      break;
    }
    uint8_t* o = rec->data + size_t(done) * out;
    const uint8_t* L = m_left.data();
    const uint8_t* R = m_right.data();
    if (b == 2) {
      for (uint32_t i = 0; i < k; ++i) {
        o[4 * i] = L[2 * i];
        o[4 * i + 1] = L[2 * i + 1];
        o[4 * i + 2] = R[2 * i];
        o[4 * i + 3] = R[2 * i + 1];
      }
    } else {
      for (uint32_t i = 0; i < k; ++i) {
        uint8_t* d = o + 8 * i;
        d[0] = 0, d[1] = L[3 * i], d[2] = L[3 * i + 1], d[3] = L[3 * i + 2];
        d[4] = 0, d[5] = R[3 * i], d[6] = R[3 * i + 1], d[7] = R[3 * i + 2];
      }
    }
    done += k;
  }
  rec->length = done * out;
  hd->nextFrame = int64_t(position) + done;
  return 0;
}

uint32_t CMFGxf::FindKeyFrame(uint32_t, uint32_t streamType, uint32_t frame, uint32_t mode)
{
  std::lock_guard<std::mutex> l(m_lock);
  if (!isMpegCode(m_vidInfo.bmi.compression) || streamType != 1) return frame;
  for (uint32_t c = frame; c < m_length && !clipcoreLoadAborted();) {
    if (!locateVideo(c)) break;
    uint8_t pre[gxf::kPreambleBytes];
    if (!readAt(m_index[c].video, pre, sizeof pre)) {
      warn("error reading GXF movie file...");
      return frame;
    }
    if (gxf::parsePreamble(pre).pictureType() == 1) return c;
    if (mode == 1) ++c;
    else if (c == 0) break;
    else --c;
  }
  return frame;
}
