// Routing of the playlist plug-in: every request goes to the member that
// holds the timeline frame or sample, in the member's own numbering.
#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "XmlClass.h"
#include "kvlog.h"
#include "kvos.h"
#include "tsrtams.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kOutside = 0xE8024005u;
constexpr uint32_t kPending = 997;

} // namespace

CMFXml::Member* CMFXml::findClip(uint32_t position, bool video)
{
  if (video ? !m_videoMask : !m_audioMask) return nullptr;
  std::lock_guard<std::mutex> l(m_lock);
  if (m_segmentFlow) return findSegment(position, video);
  size_t& current = video ? m_currentVideo : m_currentAudio;
  size_t at = current;
  if (at >= m_clips.size() || !m_clips[at].holds(position, video) || !m_clips[at].handle) {
    at = m_clips.size();
    for (size_t i = 0; i < m_clips.size(); ++i)
      if (m_clips[i].holds(position, video) && m_clips[i].handle) {
        at = i;
        break;
      }
    if (at == m_clips.size()) return nullptr;
  }
  if (at != current && current < m_clips.size() && m_clips[current].handle != m_clips[at].handle) {
    // The member left is switched off only when the other stream does not
    // read from it still (pictures of one member, sound of another near a
    // member end).
    const size_t other = video ? m_currentAudio : m_currentVideo;
    const bool stillUsed = other < m_clips.size() && m_clips[other].handle == m_clips[current].handle;
    if (!stillUsed) mfSetActive(&m_clips[current].handle, 0, 65520);
    mfSetActive(&m_clips[at].handle, 1, 65520);
  }
  current = at;
  return &m_clips[at];
}

CMFXml::Member* CMFXml::findSegment(uint32_t position, bool video)
{
  size_t& current = video ? m_currentVideo : m_currentAudio;
  size_t at = current;
  if (at >= m_clips.size() || !m_clips[at].holds(position, video)) {
    at = m_clips.size();
    for (size_t i = 0; i < m_clips.size(); ++i)
      if (m_clips[i].holds(position, video)) {
        at = i;
        break;
      }
    if (at == m_clips.size()) return nullptr;
  }
  Member& found = m_clips[at];
  MFHANDLE* h = handleFor(found, video);
  if (!*h) {
    // Reading on hands over the previous segment's handle; a jump hands
    // over the first one open.
    const tagMFSTREAMHOLDER* hd = m_streams[video ? 0 : MF_AUDIO_STREAM_BASE];
    const bool seek = !hd || hd->nextFrame != int64_t(position);
    Member* donor = nullptr;
    if (!seek && at > 0 && *handleFor(m_clips[at - 1], video)) donor = &m_clips[at - 1];
    for (size_t i = 0; !donor && i < m_clips.size(); ++i)
      if (*handleFor(m_clips[i], video)) donor = &m_clips[i];
    if (!donor || !switchMedia(found, *donor, video)) {
      ErrOut("TAMS: Switch stream failed, doing full open");
      *h = mfOpen(found.path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                  m_memberType | tsr::kSegmentTypeBits);
      if (!*h) {
        warn("The segment does not open: " + found.path);
        return nullptr;
      }
      if (video && m_layoutAsked) {
        XJQVIDEO asked = m_layout;
        mfSetSysInfo(h, m_videoMask, nullptr, &asked, nullptr, nullptr);
      }
    }
    updateClipLengths(found, h);
    // Its true range may end before the position asked for.
    if (!found.holds(position, video)) return findSegment(position, video);
  }
  current = at;
  return &found;
}

bool CMFXml::switchMedia(Member& target, Member& donor, bool video)
{
  const uint32_t began = kvOSGetMs();
  ErrOut("SwitchMedia ");
  MEDIACMD cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.channel = -1;
  cmd.command = 21;
  cmd.speed = 0x7FFFFFFF;
  cmd.dataMask = 0xFFFFFFFFu;
  cmd.start = cmd.end = -1;
  cmd.value = -1;
  const size_t n = std::min(target.path.size(), sizeof cmd.data - 1);
  memcpy(cmd.data, target.path.data(), n);
  MFHANDLE* to = handleFor(target, video);
  MFHANDLE* from = handleFor(donor, video);
  *to = *from;
  *from = nullptr;
  const uint32_t r = n == target.path.size() ? mfSetMode(to, &cmd) : kFail;
  ErrOut("SwitchMedia(%dms)\n", int(kvOSGetMs() - began));
  if (r == 0) return true;
  // The handle no longer holds a segment; the caller opens the target anew.
  mfClose(to);
  *to = nullptr;
  return false;
}

void CMFXml::updateClipLengths(Member& m, MFHANDLE* h)
{
  if (m_videoMask) {
    XJQVIDEO vid{};
    if (mfGetFileInfo(h, m_videoMask, nullptr, &vid, nullptr, nullptr) == 0) m.frameCount = vid.length;
  }
  // A flow's separate audio flow holds the whole sound: the segments'
  // lengths leave it alone.
  const bool ownSound = !m_audioFlow;
  if (m_audioMask && ownSound) {
    XJQAUDIO aud{};
    if (mfGetFileInfo(h, m_audioMask, nullptr, nullptr, &aud, nullptr) == 0) m.audioLength = aud.length;
  }
  uint32_t frames = 0, samples = 0;
  for (Member& c : m_clips) {
    c.startFrame = frames;
    c.audioStart = samples;
    frames += c.frameCount;
    samples += c.audioLength;
  }
  m_vidInfo.length = m_sysInfo.length = m_sysInfo.totalFrames = frames;
  if (m_streams[0]) m_streams[0]->format.video.length = frames;
  if (!ownSound) return;
  m_audInfo.length = samples;
  for (uint32_t p = 0; p < 16; ++p)
    if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + p]) hd->format.audio.length = samples;
}

uint32_t CMFXml::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED* ov)
{
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO: return readVideo(frame, count, channelMask, type, rec, ov);
  case MF_READ_AUDIO: return readAudio(frame, count, channelMask, type, rec, ov);
  case MF_READ_SECONDARY_NAME:
    if (!rec) return 0;
    ErrOut("XML Read(0x%lX)", (unsigned long)kOutside);
    return kOutside;
  default: return 0;
  }
}

uint32_t CMFXml::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov, uint32_t flags)
{
  if ((type & MF_READ_TYPE_MASK) == MF_READ_VIDEO && !(type & MF_READ_REFERENCE) && m_layoutAsked)
    return readVideo(frame, count, channelMask, type, rec, ov, true);
  return CAMediaFile::ReadUnc(frame, count, channelMask, type, rec, ov, flags);
}

uint32_t CMFXml::readVideo(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                           KV_OVERLAPPED* ov, bool decoded)
{
  const auto memberRead = [&](MFHANDLE* h, uint32_t at, DFRAME* into) {
    return decoded ? mfReadFrameUnc(h, at, count, channelMask, type, into, ov, 0)
                   : mfReadFrame(h, at, count, channelMask, type, into, ov);
  };
  const uint32_t index = findChannel(channelMask, nullptr, 0);
  tagMFSTREAMHOLDER* hd = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
  if (frame == MF_FRAME_CONTINUE && hd) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  if (!rec) {
    if (!hd) return 0;
    uint32_t size = decoded ? 0 : std::max(m_vidInfo.bmi.sizeImage, hd->format.video.suggestedBufferSize);
    // A member may keep larger frames than the first one.
    if (Member* m = findClip(frame, true)) {
      const uint32_t own = memberRead(&m->handle, frame - m->startFrame, nullptr);
      if (own != kFail) size = std::max(size, own);
    }
    return size;
  }
  if (!hd) return kFail;
  rec->flags &= ~0x8000u;
  Member* m = findClip(frame, true);
  if (!m) {
    ErrOut("XML Read(0x%lX)", (unsigned long)kOutside);
    return kOutside;
  }
  uint32_t r = memberRead(&m->handle, frame - m->startFrame, rec);
  if (r != 0 && r != kPending) {
    ErrOut("Error at frame: %d\n", int(frame));
    // Near a member end the neighbour gets one more try; its failure is the
    // read's.
    const size_t i = size_t(m - m_clips.data());
    if (i + 1 < m_clips.size() && (m_clips[i + 1].startFrame > frame ? m_clips[i + 1].startFrame - frame
                                                                      : frame - m_clips[i + 1].startFrame) <= 10) {
      if (Member* n = findClip(frame + 1, true))
        if (frame - n->startFrame < n->frameCount)
          r = memberRead(&n->handle, frame - n->startFrame, rec);
    }
    if (r != 0 && r != kPending) return r;
  }
  if (!(type & MF_READ_REFERENCE)) rec->positionFlags = 0;
  rec->frameNumber = int32_t(frame);
  rec->tc1 = frame + uint32_t(std::max(m_startTC, 0));
  rec->tc2 = frame + uint32_t(std::max(m_startTC2, 0));
  hd->nextFrame = int64_t(frame) + 1;
  return r;
}

uint32_t CMFXml::audioBlock(const tagMFSTREAMHOLDER& hd, uint32_t channelMask) const
{
  // A read hands out every channel its mask selects, each in the pair's
  // sample width.
  const XJQAUDIO& f = hd.format.audio;
  const uint32_t width = f.wfx.channels ? f.wfx.blockAlign / f.wfx.channels : f.wfx.blockAlign;
  uint32_t channels = uint32_t(__builtin_popcount(channelMask & m_audioMask));
  if (!channels) channels = f.wfx.channels;
  return std::max<uint32_t>(channels * width, 1u);
}

uint32_t CMFXml::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                           KV_OVERLAPPED* ov)
{
  const uint32_t ch = findChannel(channelMask, nullptr, 0);
  const uint32_t pair = ch == XJQ_NO_CHANNEL ? 0xFFFFu : ch / 2;
  tagMFSTREAMHOLDER* hd = pair < 16 ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  if (!rec) return hd ? hd->format.audio.suggestedBufferSize : 0;
  if (!hd) return kFail;
  if (frame == MF_FRAME_CONTINUE) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  if (m_audioFlow) {
    // One flow holds the whole sound, in the timeline's numbering.
    const uint32_t r = mfReadFrame(&m_audioFlow, frame, count, channelMask, type, rec, ov);
    if (r == 0) {
      const uint32_t block = audioBlock(*hd, channelMask);
      hd->nextFrame = int64_t(frame) + ((type & MF_READ_REFERENCE) ? count : rec->length / block);
    }
    return r;
  }
  Member* m = findClip(frame, false);
  if (!m) {
    ErrOut("XML Read(0x%lX)", (unsigned long)kOutside);
    return kOutside;
  }
  const uint32_t block = audioBlock(*hd, channelMask);
  // Each member gives only its own samples; the rest comes from the next.
  uint32_t want = std::min(count, m->audioStart + m->audioLength - frame);
  uint32_t r = mfReadFrame(handleFor(*m, false), frame - m->audioStart, want, channelMask, type, rec, ov);
  if (r != 0) return r;
  if (type & MF_READ_REFERENCE) {
    // The member answers for its own samples only: a continuing read takes
    // the rest from the next member's first sample, and the running audio
    // clock gives back what this answer did not cover.
    uint32_t obtained = want;
    if (rec->framesLeft >= 0) obtained = std::min(obtained, uint32_t(rec->framesLeft));
    m_audClkPosition -= int64_t(count - obtained);
    hd->nextFrame = int64_t(frame) + obtained;
    return 0;
  }
  uint32_t obtained = rec->length / block;
  while (obtained < count) {
    Member* next = findClip(frame + obtained, false);
    if (!next || next == m) break; // the end of the timeline
    m = next;
    uint8_t* data = rec->data;
    const uint32_t capacity = rec->capacity, before = rec->length;
    rec->data = data + size_t(obtained) * block;
    rec->capacity = capacity > obtained * block ? capacity - obtained * block : 0;
    want = std::min(count - obtained, m->audioStart + m->audioLength - (frame + obtained));
    r = mfReadFrame(handleFor(*m, false), frame + obtained - m->audioStart, want, channelMask, type, rec, ov);
    const uint32_t got = r == 0 ? rec->length / block : 0;
    rec->data = data;
    rec->capacity = capacity;
    rec->length = before + got * block;
    if (r != 0) return r;
    if (!got) break;
    obtained += got;
  }
  hd->nextFrame = int64_t(frame) + obtained;
  return 0;
}

uint32_t CMFXml::FindKeyFrame(uint32_t channelMask, uint32_t, uint32_t frame, uint32_t mode)
{
  Member* m = findClip(frame, true);
  if (!m) return kFail;
  // Between members every start is a key frame.
  if (m_clips.size() > 1) return m->startFrame;
  return m->startFrame + mfFindKeyFrame(&m->handle, channelMask, 1, frame - m->startFrame, mode);
}

uint32_t CMFXml::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  uint32_t r = 0;
  for (Member& m : m_clips)
    if (m.handle) r = mfSetFileInfo(&m.handle, channel, sys, vid, aud, info);
  return r;
}

uint32_t CMFXml::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // A member that cannot give the pictures asked for makes the request fail.
  uint32_t refused = 0;
  const bool layout = vid && m_videoMask && (vid->bmi.compression || vid->bmi.bitCount);
  for (Member& m : m_clips) {
    if (!m.handle) continue;
    const uint32_t r = mfSetSysInfo(&m.handle, channel, sys, vid, aud, info);
    if (layout && r != 0 && !refused) refused = r;
  }
  if (vid) {
    // Refused by a member: the host decodes the stored frames instead.
    m_layoutAsked = layout && !refused;
    if (m_layoutAsked) m_layout = *vid;
  }
  if (vid) m_vidInfo.bmi.sizeImage = uint32_t(std::abs(vid->bmi.height)) * uint32_t(vid->bmi.width) * 4u;
  const uint32_t r = CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
  return refused ? refused : r;
}

uint32_t CMFXml::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  const uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  if (!vid || r != 0 || !m_layoutAsked) return r;
  // The pictures come as the members give them.
  for (Member& m : m_clips) {
    if (!m.handle) continue;
    XJQVIDEO dv{};
    if (mfGetSysInfo(&m.handle, channel, nullptr, &dv, nullptr, nullptr) != 0) break;
    vid->bmi.compression = dv.bmi.compression;
    vid->bmi.bitCount = dv.bmi.bitCount;
    vid->bmi.height = dv.bmi.height;
    vid->bmi.sizeImage = dv.bmi.sizeImage;
    vid->bytesPerLine = dv.bytesPerLine;
    vid->suggestedBufferSize = dv.suggestedBufferSize;
    vid->fccHandler = dv.fccHandler;
    break;
  }
  return r;
}

uint32_t CMFXml::SetActive(int active, long value)
{
  uint32_t result = kFail;
  for (Member& m : m_clips) {
    if (!m.handle) continue;
    const uint32_t r = mfSetActive(&m.handle, active, value);
    if (result == kFail) result = r;
  }
  return result;
}

uint32_t CMFXml::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) { return 0; }
uint32_t CMFXml::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }
uint32_t CMFXml::Length() { return m_vidInfo.length; }
