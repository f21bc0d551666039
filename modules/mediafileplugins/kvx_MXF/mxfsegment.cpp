// Segment mode: a clip recorded as several MXF files (a spanned clip or a
// P2 card clip) is read through one host media handle per file. The object
// keeps the segments in playing order with the frame and sample range each
// covers in the whole clip, and forwards every request to the segment that
// holds the position, made relative to that segment.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "kvresult.h"
#include "mxfsoundelements.h"
#include "mxfclippath.h"
#include "mxfinternal.h"
#include "tcconv.h"
#include "xjqutil.h"

using namespace mxfplug;

namespace {

constexpr uint32_t kSegmentNotFound = 0xE8024005u;
constexpr uint32_t kWriteRefused = 0xE8025025u;
constexpr uint32_t kSegmentPastEnd = 0xE8023029u;
constexpr uint32_t kChildFileType = 0x50000u;  // tells the segment's object to open it as a plain MXF file
constexpr long kFullSpeed = 65520;
constexpr size_t kMaxSegments = 512;       // a longer chain is taken as damaged
constexpr size_t kMaxFolderEntries = 65536;

}  // namespace

std::string CMFMXF::FindEntryNoCase(const std::string& folder, const std::string& name)
{
  if (name.empty()) return std::string();
  struct stat st {};
  if (stat((folder + "/" + name).c_str(), &st) == 0) return name;
  // Card folders come from systems that ignore case.
  DIR* d = opendir(folder.c_str());
  if (!d) return std::string();
  std::string found;
  size_t seen = 0;
  while (dirent* e = readdir(d)) {
    if (++seen > kMaxFolderEntries) break;
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

bool CMFMXF::ResolveSegmentPath(const std::string& folder, const std::string& name, std::string* out)
{
  std::string entry = FindEntryNoCase(folder, name);
  if (entry.empty()) entry = name;  // still refused and logged when it leads outside
  return MxfResolveClipPath(folder, entry, out) == kMxfPathInside;
}

MFFILE* CMFMXF::OpenSegmentFile(const std::string& path)
{
  // Never one file twice in a clip: a clip that names itself or a chain
  // that comes back would read for ever.
  if (std::find(m_segPaths.begin(), m_segPaths.end(), path) != m_segPaths.end()) {
    std::string t = "Clip names " + path + " twice: the clip ends before it";
    Warn(t.c_str());
    return nullptr;
  }
  if (m_segPaths.size() >= kMaxSegments) {
    Warn("Clip has too many segment files: the clip ends here");
    return nullptr;
  }
  m_segPaths.push_back(path);
  const SideOpenArgs& a = m_segArgs;
  const uint32_t type = (a.fileType & ~0x20000u) | kChildFileType;
  return mfOpen(path.c_str(), a.access, a.shareMode, a.security, a.creation, a.flagsAndAttributes, type);
}

void CMFMXF::TakeSegmentRecords(MFFILE* h)
{
  uint32_t video = 0, audio = 0, info = 0;
  mfChannels(&h, &video, &audio, &info);
  m_videoMask = video;
  m_audioMask = audio;
  m_infoMask = info;
  XJQSYSTEM sys{};
  XJQINFO inf{};
  if (mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, &inf) == 0) {
    m_sysInfo = sys;
    // The base keeps its own copies of the texts; ours are freed.
    CAMediaFile::SetFileInfo(1, nullptr, nullptr, nullptr, &inf);
  }
  xjqInfoDelete(&inf);
  if (video) {
    XJQVIDEO vid{};
    if (mfGetFileInfo(&h, video, nullptr, &vid, nullptr, nullptr) == 0) m_vidInfo = vid;
  }
  if (audio) {
    XJQAUDIO aud{};
    if (mfGetFileInfo(&h, audio, nullptr, nullptr, &aud, nullptr) == 0) m_audInfo = aud;
  }
}

int32_t CMFMXF::P2FindSegment(uint32_t position, uint32_t kind)
{
  if (kind > 1 || m_segments.empty()) return -1;
  if (kind == 1 && !m_videoMask) return -1;
  if (kind == 0 && !m_audioMask) return -1;
  auto holds = [&](const Segment& s) {
    const uint32_t first = kind ? s.firstFrame : s.firstSample;
    const uint32_t n = kind ? s.frameCount : s.sampleCount;
    return position >= first && position - first < n;
  };
  if (m_currentSegment < 0 || m_currentSegment >= int32_t(m_segments.size())) m_currentSegment = 0;
  if (holds(m_segments[size_t(m_currentSegment)])) return m_currentSegment;
  mfSetActive(&m_segments[size_t(m_currentSegment)].handle, 0, kFullSpeed);
  for (size_t i = 0; i < m_segments.size(); ++i) {
    if (!holds(m_segments[i])) continue;
    m_currentSegment = int32_t(i);
    mfSetActive(&m_segments[i].handle, 1, kFullSpeed);
    return m_currentSegment;
  }
  // No segment holds it: the one in use stays the active one.
  mfSetActive(&m_segments[size_t(m_currentSegment)].handle, 1, kFullSpeed);
  return -1;
}

uint32_t CMFMXF::P2CloseFiles()
{
  // Last first, as they were opened.
  while (!m_segments.empty()) {
    MFFILE* h = m_segments.back().handle;
    m_segments.pop_back();
    if (h) mfClose(&h);
  }
  m_segments.shrink_to_fit();
  m_segPaths.clear();
  m_currentSegment = -1;
  return 0;
}

uint32_t CMFMXF::P2SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  uint32_t result = kOpenFailed;
  for (size_t i = 0; i < m_segments.size(); ++i) {
    uint32_t r = mfSetFileInfo(&m_segments[i].handle, channel, sys, vid, aud, info);
    if (i == 0) result = r;
  }
  return result;
}

uint32_t CMFMXF::P2SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  uint32_t result = kOpenFailed;
  for (size_t i = 0; i < m_segments.size(); ++i) {
    uint32_t r = mfSetSysInfo(&m_segments[i].handle, channel, sys, vid, aud, info);
    if (i == 0) result = r;
  }
  return result;
}

uint32_t CMFMXF::P2SetActive(int active, long value)
{
  uint32_t result = kOpenFailed;
  for (size_t i = 0; i < m_segments.size(); ++i) {
    uint32_t r = mfSetActive(&m_segments[i].handle, active, value);
    if (i == 0) result = r;
  }
  return result;
}

uint32_t CMFMXF::P2Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*)
{
  return Fail(kWriteRefused, "P2Write");
}

uint32_t CMFMXF::P2GetLength() { return m_sysInfo.totalFrames; }

uint32_t CMFMXF::P2FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t position, uint32_t mode)
{
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  int32_t i = P2FindSegment(position, streamType & 0xFF);
  if (i < 0) return position;
  Segment& s = m_segments[size_t(i)];
  if (position < s.firstFrame) return position;
  const uint32_t key = mfFindKeyFrame(&s.handle, channelMask, streamType, position - s.firstFrame, mode);
  return key == 0xFFFFFFFFu ? position : s.firstFrame + key;
}

uint32_t CMFMXF::P2Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED* ov)
{
  const uint32_t kind = type & 0xFF;
  int32_t i = P2FindSegment(frame, kind);
  if (i < 0) return rec ? Fail(kSegmentNotFound, "P2Read") : 0;
  Segment* s = &m_segments[size_t(i)];
  const uint32_t shift = s->firstFrame;
  uint32_t r;
  if (kind == 1) {
    const uint32_t at = frame - s->firstFrame;
    r = m_segUncFlags >= 0 ? mfReadFrameUnc(&s->handle, at, count, channelMask, type, rec, ov, uint32_t(m_segUncFlags))
                           : mfReadFrame(&s->handle, at, count, channelMask, type, rec, ov);
    if (!rec) return r;
  } else {
    r = mfReadFrame(&s->handle, frame - s->firstSample, count, channelMask, type, rec, ov);
    if (!rec) return r;
    const tagMFSTREAMHOLDER* holder = m_streams[MF_AUDIO_STREAM_BASE];
    const uint32_t align = holder ? holder->format.audio.wfx.blockAlign : 0;
    if (r == 0 && align) {
      uint32_t got = rec->length / align;
      if (got < count && (type & kReferenceBit)) {
        m_audClkPosition -= int64_t(count - got);
      } else if (got < count) {
        // The rest lies in the following segments: read it behind what is
        // there, within the record's capacity.
        uint8_t* data = rec->data;
        const uint32_t capacity = rec->capacity;
        uint32_t total = rec->length;
        for (size_t step = 0; got < count && step < m_segments.size(); ++step) {
          int32_t j = P2FindSegment(frame + got, 0);
          if (j < 0) {
            r = 0;
            break;
          }
          s = &m_segments[size_t(j)];
          if (!data || total >= capacity) break;
          rec->data = data + total;
          rec->capacity = capacity - total;
          rec->length = 0;
          uint32_t more = mfReadFrame(&s->handle, frame + got - s->firstSample, count - got, channelMask, type, rec, ov);
          const uint32_t added = more == 0 ? std::min(rec->length, capacity - total) : 0;
          rec->data = data;
          rec->capacity = capacity;
          r = more;
          if (more != 0 || added < align) break;
          total += added;
          got += added / align;
        }
        rec->data = data;
        rec->capacity = capacity;
        rec->length = total;
      }
    }
  }
  rec->frameNumber += int32_t(shift);
  rec->tc1 += shift;
  rec->tc2 += shift;
  return r;
}

uint32_t CMFMXF::ReadSegmented(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                               KV_OVERLAPPED* ov)
{
  const uint32_t c = LowestChannel(channelMask);
  const uint32_t kind = type & 0xFF;
  tagMFSTREAMHOLDER* video = kind == 1 && c < MF_VIDEO_STREAMS ? m_streams[c] : nullptr;
  tagMFSTREAMHOLDER* audio = kind == 0 && c / 2 < MF_AUDIO_STREAMS ? m_streams[MF_AUDIO_STREAM_BASE + c / 2] : nullptr;
  // Continue where the stream's cursor stands.
  if (frame == MF_FRAME_CONTINUE) {
    const tagMFSTREAMHOLDER* h = video ? video : audio;
    frame = h && h->nextFrame > 0 ? uint32_t(h->nextFrame) : 0;
  }
  if (type == 1 && uint64_t(frame) >= uint64_t(m_sysInfo.totalFrames) + uint32_t(std::max(m_framesBeyondTrack, 0))) {
    ErrOut("MXF Video Read failed Frame is past file end(0x%lX)", static_cast<unsigned long>(kSegmentPastEnd));
    return kSegmentPastEnd;
  }
  uint32_t r = P2Read(frame, count, channelMask, type, rec, ov);
  if (!rec) return r;
  rec->frameNumber = int32_t(frame);
  if (m_segTimecode) {
    SetTimecodes(rec, frame);
    rec->ub1 = rec->ub2 = m_segUserBits;
  }
  if (r != 0) return r;
  if (video) {
    video->nextFrame = int64_t(frame) + count;
    video->lastFrame = frame;
    video->lastSize = m_vidInfo.bmi.sizeImage;
  } else if (audio && audio->format.audio.wfx.blockAlign) {
    audio->lastSize = rec->length / audio->format.audio.wfx.blockAlign;
    audio->nextFrame = int64_t(frame) + audio->lastSize;
    audio->lastFrame = audio->nextFrame;
  }
  return r;
}

uint32_t CMFMXF::SetUpSegmentStreams()
{
  if (m_sysInfo.totalFrames < 2) {
    // Lengths not known yet (a clip still being written).
    m_audInfo.length = m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = 0xFFFF;
  }
  if (m_vidInfo.scale && m_vidInfo.rate / m_vidInfo.scale > 30) m_tcMultiplier[0] = m_tcMultiplier[1] = 2;
  if (m_videoMask && !m_streams[0]) {
    m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) return Fail(KVERR_MF_NO_STREAM_HOLDER, "Open");
    m_streams[0]->format.video = m_vidInfo;
    m_streams[0]->kind = MFSTREAM_VIDEO;
  }
  if (m_audioMask) {
    const uint32_t channels = m_audInfo.wfx.channels;
    for (uint32_t p = 0; p < (channels + 1) / 2 && p < MF_AUDIO_STREAMS; ++p) {
      tagMFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (h) continue;
      h = m_AllocAStream();
      if (!h) return Fail(KVERR_MF_NO_STREAM_HOLDER, "Open");
      h->format.audio = m_audInfo;
      h->kind = MFSTREAM_AUDIO;
      // A holder serves one pair, as the segments deliver it.
      h->format.audio.wfx.channels = 2;
      h->format.audio.wfx.blockAlign =
          uint16_t(MxfSoundOutFrameBytes(m_audInfo.wfx.bitsPerSample ? m_audInfo.wfx.bitsPerSample : 16));
    }
  }
  // The system record as for a plain file, from the clip's records.
  m_sys = m_sysInfo;
  const uint32_t frames = m_sysInfo.totalFrames;
  m_vidInfo.length = frames;
  FillSystemRecord();
  if (m_streams[0]) m_streams[0]->format.video.length = frames;
  return 0;
}

uint32_t CMFMXF::ReadSegmentedUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                                  KV_OVERLAPPED* ov, uint32_t flags)
{
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Pictures in the form the segment's own reader decodes them to; sound
  // and references as Read gives them.
  if ((type & 0xFF) != 1 || (type & kReferenceBit)) return ReadSegmented(frame, count, channelMask, type, rec, ov);
  m_segUncFlags = flags;
  uint32_t r = ReadSegmented(frame, count, channelMask, type, rec, ov);
  m_segUncFlags = -1;
  return r;
}

uint32_t CMFMXF::SegmentSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  if (r != 0 || !vid || m_segments.empty()) return r;
  XJQVIDEO v{};
  if (mfGetSysInfo(&m_segments[0].handle, channel, nullptr, &v, nullptr, nullptr) != 0) return r;
  vid->bmi.compression = v.bmi.compression;
  vid->fccHandler = v.fccHandler;
  vid->bmi.bitCount = v.bmi.bitCount;
  vid->bmi.sizeImage = v.bmi.sizeImage;
  vid->bytesPerLine = v.bytesPerLine;
  return r;
}
