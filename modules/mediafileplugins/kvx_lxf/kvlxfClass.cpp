#include "kvlxfClass.h"
#include "lxfformat.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "clipcore.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoHolder = 0xE8021001u;
constexpr uint32_t kWrongVersion = 0xE8024018u;
constexpr uint32_t kReference = 0xE8024025u;
constexpr uint32_t kDoesNotFit = 0xFFFFFFFEu;

void error(const char* t) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_lxf): %s\n", t); }
void warn(const char* t) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_lxf): %s\n", t); }

struct Duration {
  uint32_t code, rate, scale;
  int32_t rateCode;
  int32_t sdHeight, hdWidth, hdHeight;
};
const Duration kDurations[] = {
    {1, 24, 1, 24, 480, 1920, 1080},          {30000, 24, 1, 24, 480, 1920, 1080},
    {2, 25, 1, 25, 576, 1920, 1080},          {28800, 25, 1, 25, 576, 1920, 1080},
    {12012, 60000, 1001, 59, 480, 1280, 720}, {14400, 50, 1, 50, 576, 1280, 720},
    {24024, 30000, 1001, 29, 480, 1920, 1080}, {30030, 24000, 1001, 23, 480, 1920, 1080},
};

} // namespace

uint32_t CMFLxf::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  if (flags & 0x40000000u) return MF_CHECK_REFUSE;
  return strstr(path, ".lxf") || strstr(path, ".LXF") || strstr(path, ".Lxf") ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

CMFLxf::CMFLxf(uint32_t openArg) : CPacketFileReader(openArg)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bytesPerLine = 2160;
  v.bmi.sizeImage = 1036800;
  v.suggestedBufferSize = 1296000;
  v.rate = 30000;
  v.scale = 1001;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.suggestedBufferSize = 96000;
  m_audInfo.sampleSize = 4;
  nameRecords("Leitch Harris Server", kFileType);
}

CMFLxf::~CMFLxf() { Close(); }


uint32_t CMFLxf::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) return kFail;
  for (int attempt = 0; attempt < 2 && (m_hFile == KV_INVALID_HANDLE_VALUE || !m_hFile); ++attempt)
    m_hFile = kvOSCreateFile(m_fileName, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                             KV_OPEN_EXISTING, 0, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE || !m_hFile) return kFail;
  if (kvOSGetFileSizeEx(m_hFile, &m_fileSize) < 0) m_fileSize = 0;
  if (const uint32_t r = walk()) return r;
  if (m_video.empty() && !m_channels) {
    warn("The file holds no video or audio packet");
    return kFail;
  }
  if (const uint32_t r = finish()) return r;
  announceOpened("kvx_lxf");
  return 0;
}

namespace {

// The open file as the walk's source of bytes.
class FileSource : public lxf::Source {
public:
  FileSource(KVHANDLE h, int64_t size) : m_h(h), m_size(size) {}
  int64_t size() const override { return m_size; }
  bool read(int64_t at, void* buf, uint32_t n, uint32_t* got) override
  {
    KV_OVERLAPPED ov{};
    ov.Offset = uint32_t(uint64_t(at));
    ov.OffsetHigh = uint32_t(uint64_t(at) >> 32);
    *got = 0;
    return kvOSReadFile(m_h, buf, n, got, &ov) != 0;
  }
  bool aborted() const override { return clipcoreLoadAborted() != 0; }
  void skipped(int64_t bytes) override { ErrOut("\nMissed packet by %d bytes ", int(bytes)); }

private:
  KVHANDLE m_h;
  int64_t m_size;
};

} // namespace

uint32_t CMFLxf::walk()
{
  FileSource src(m_hFile, m_fileSize);
  const lxf::WalkEnd end = lxf::walk(src, [&](const lxf::Packet& p) -> int64_t {
    if (!m_maskSet && !(m_vidInfo.rate && m_sizeSet))
      for (const Duration& d : kDurations)
        if (d.code == p.durationCode) {
          m_vidInfo.rate = d.rate;
          m_vidInfo.scale = d.scale;
          m_rateCode = d.rateCode;
        }
    switch (p.type) {
    case 0: return videoPacket(p);
    case 1: return audioPacket(p);
    case 2: return headerPacket(p);
    default: return p.payload;
    }
  });
  switch (end) {
  case lxf::WalkEnd::NoTag: error("LXF packet header incorrect"); return kFail;
  case lxf::WalkEnd::TooLarge: error("LXF packet to large, unable to read"); return kFail;
  case lxf::WalkEnd::HeaderCut: warn("LXF packet header cut short: the file is read up to it"); break;
  case lxf::WalkEnd::Done: break;
  }
  return 0;
}

int64_t CMFLxf::videoPacket(const lxf::Packet& p)
{
  // Every part must lie in the file before anything of it is read.
  const lxf::Video pv = lxf::parseVideo(p, m_fileSize);
  if (pv.end < 0) {
    warn("LXF video packet cut short: the file is read up to it");
    return -1;
  }
  const uint32_t codec = pv.codec;
  if (m_codec != 0xFFFFFFFFu && codec != m_codec) return pv.end;
  if (m_codec == 0xFFFFFFFFu) {
    m_codec = codec;
    const uint32_t c = pv.bitRateCode;
    uint32_t code = 0;
    bool hd = false;
    switch (codec) {
    case 0: code = 0x6A706567u; break;
    case 1: code = 0x3130374Du; break;
    case 2: code = 0x3130374Du, hd = true; break;
    case 3: code = 0x3130374Du, hd = !(c == 30 || c == 40); break;
    case 4: code = 0x64737664u; break;
    case 5: code = 0x35327664u; break;
    case 6: code = 0x64687664u; break;
    case 7:
    case 8: code = 3; break;
    case 9: code = 0x41566D70u; break;
    case 10:
    case 11: code = 0x61766331u; break;
    case 12:
    case 13: code = 0x61693136u, hd = true; break;
    default: break;
    }
    if (!m_maskSet) m_hd = hd;
    XJQVIDEO& v = m_vidInfo;
    const int32_t maskWidth = v.bmi.width, maskHeight = v.bmi.height;
    const Duration* d = nullptr;
    for (const Duration& x : kDurations)
      if (x.code == p.durationCode) d = &x;
    v.bmi.width = hd ? (d ? d->hdWidth : 1920) : 720;
    v.bmi.height = hd ? (d ? d->hdHeight : 1080) : (d ? d->sdHeight : 480);
    if (code == 0x41566D70u) v.bmi.height = v.bmi.height == 576 ? 608 : 512;
    if (code == 0x64687664u) {
      if (pv.rateValue < 90) {
        code = 0x30357664u;
        v.bmi.width = 720;
        v.bmi.height = m_rateCode == 25 ? 576 : 480;
      } else {
        v.bmi.width = 1920;
        v.bmi.height = 1080;
      }
    }
    if (m_maskSet) v.bmi.width = maskWidth, v.bmi.height = maskHeight;
    v.bmi.compression = v.fccHandler = code;
    m_sizeSet = true;
    m_videoMask = 1;
  }
  VideoItem it;
  it.offset = pv.frameAt;
  it.size = pv.size;
  it.flags = pv.pictureFlags;
  if (pv.ancSize) it.anc = pv.ancAt, it.ancSize = pv.ancSize;
  m_video.push_back(it);
  return pv.end;
}

int64_t CMFLxf::audioPacket(const lxf::Packet& p)
{
  const lxf::Audio pa = lxf::parseAudio(p, m_fileSize);
  if (pa.end < 0) {
    warn("LXF audio packet cut short: the file is read up to it");
    return -1;
  }
  if (!pa.channels) return pa.end;
  if (!m_channels) {
    m_channels = pa.channels;
    m_audioBits = pa.bits;
    m_audioBytes = pa.bits == 16 ? 2 : pa.bits == 32 ? 4 : 3;
    m_audioMask = pa.mask;
  }
  if (pa.channels != m_channels || pa.bits != m_audioBits) return pa.end; // a packet of another layout is passed over
  if (!pa.samples) return pa.end;
  // Each track's samples cut into one group a frame.
  bool uneven = false;
  const std::vector<uint32_t> groups =
      lxf::sampleGroups(pa.samples, p.v1, m_rateCode, m_audioBits == 20, m_audio[0].size(), &uneven);
  if (uneven && !m_unevenSaid) {
    warn("Un-even sample group");
    m_unevenSaid = true;
  }
  uint64_t before = 0; // samples of the earlier groups of this packet
  for (size_t g = 0; g < groups.size(); ++g) {
    const int64_t skip = m_audioBits == 20 ? int64_t(before / 2 * 5) : int64_t(before * m_audioBytes);
    const uint32_t bytes = m_audioBits == 20 ? uint32_t((uint64_t(groups[g]) * 20 + 7) / 8) : groups[g] * m_audioBytes;
    for (uint32_t t = 0; t < pa.channels; ++t) {
      AudioItem it;
      it.offset = p.payload + int64_t(t) * pa.perTrack + skip;
      it.bytes = std::min<uint32_t>(bytes, uint32_t(pa.perTrack - skip));
      it.start = m_audioTotal + before;
      it.samples = groups[g];
      it.flags = g == 0 ? 0x10000000u : 0x80000000u;
      m_audio[t].push_back(it);
    }
    before += groups[g];
  }
  m_audioTotal += pa.samples;
  return pa.end;
}

int64_t CMFLxf::headerPacket(const lxf::Packet& p)
{
  const int64_t end = lxf::headerPacketEnd(p, m_fileSize);
  uint8_t info[130] = {};
  uint32_t got = 0;
  readAt(p.payload, info, sizeof info, &got);
  int32_t kind = 0;
  uint32_t bcd = 0;
  if (p.v1 && end > 0) applyFormatMask(p);
  if (!lxf::parseHeaderInfo(info, got, p.v1, &kind, &bcd)) return end;
  m_tcType = m_ltcTcType = m_vitcTcType = kind;
  const uint32_t frames = tcconvBcdToFrames(bcd, uint32_t(kind));
  if (frames != TCCONV_ERROR) m_startTC = m_startTC2 = int32_t(frames);
  return end;
}

// The picture size and rate of a version-1 header's format mask, when it
// names exactly one format.
void CMFLxf::applyFormatMask(const lxf::Packet& p)
{
  const uint32_t start = lxf::le32(p.header + 44), bytes = lxf::le32(p.header + 48);
  std::vector<uint8_t> ext(std::min<uint32_t>(bytes, 20 * 256));
  uint32_t got = 0;
  if (ext.empty() || !readAt(p.payload + start, ext.data(), uint32_t(ext.size()), &got)) return;
  const lxf::Format f = lxf::parseFormatMask(ext.data(), got);
  if (!f.found) return;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = f.width;
  v.bmi.height = f.height;
  v.rate = f.rate;
  v.scale = f.scale;
  m_rateCode = f.rateCode;
  m_hd = f.hd;
  m_maskSet = true;
}

// The caption of a frame from the ancillary data before it: a caption
// distribution packet (0x96 0x69) where servers put it, else one searched
// for once and looked for there from then on; or an OP-47 subtitle packet.
void CMFLxf::putCaptions(const VideoItem& it, DFRAME* rec)
{
  rec->captionLength = 0;
  if (!it.anc) return;
  uint8_t b[256];
  uint32_t got = 0;
  if (!readAt(it.anc, b, std::min<uint32_t>(it.ancSize, sizeof b), &got) || got < 24) return;
  auto cdpAt = [&](uint32_t k) { return k >= 3 && k + 1 < got && b[k] == 0x96 && b[k + 1] == 0x69; };
  uint32_t k = 0;
  if (m_ccdpPos > 2 && cdpAt(m_ccdpPos)) k = m_ccdpPos;
  else if (cdpAt(14)) k = 14;
  else if (cdpAt(22)) k = 22;
  else if ((b[19] == 0x43 || b[19] == 0x53) && b[20] == 2) {
    memcpy(rec->caption, b, got);
    memset(rec->caption, 0x80, 4);
    rec->captionFlags = 0x2000;
    rec->captionLength = std::min<uint32_t>(88, got);
    return;
  } else if (!m_ccdpPos) {
    for (uint32_t i = 3; i + 16 <= got && !k; ++i)
      if (cdpAt(i)) k = i;
    if (!k) return;
    m_ccdpPos = k;
  } else {
    return;
  }
  // From the data identifier, as many bytes as its count says and were read.
  const uint32_t bytes = std::min<uint32_t>(uint32_t(b[k - 1]) + 3, got - (k - 3));
  if (!putCaption(rec, DFRAME_CC_DIGITAL, b + k - 3, bytes))
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_lxf): %s\n", "caption packet does not check; left out");
}

uint32_t CMFLxf::finish()
{
  XJQVIDEO& v = m_vidInfo;
  if (m_videoMask) {
    if (!m_streams[0]) m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) {
      ErrOut("Open(0x%lX)", 0xE8022007ul);
      return 0xE8022007u;
    }
    uint32_t largest = 0;
    for (const VideoItem& it : m_video) largest = std::max(largest, it.size);
    v.bytesPerLine = uint32_t(v.bmi.width) * 3;
    v.bmi.sizeImage = std::max(largest, uint32_t(v.bmi.width) * uint32_t(std::abs(v.bmi.height)) * 2);
    v.suggestedBufferSize = v.bmi.sizeImage;
    v.frame = {0, 0, v.bmi.width, v.bmi.height};
    v.length = uint32_t(m_video.size());
    v.fileType = kFileType;
    m_streams[0]->kind = MFSTREAM_VIDEO;
    m_streams[0]->format.video = v;
    m_streams[0]->nextFrame = -1;
  }
  if (m_channels) {
    const uint32_t out = m_audioBits == 16 ? 2 : 4;
    XJQAUDIO& a = m_audInfo;
    xjqAudioInitPcm(&a, 48000, uint16_t(m_channels), uint16_t(out == 2 ? 16 : 32));
    a.length = uint32_t(std::min<uint64_t>(m_audioTotal, 0xFFFFFFF0u));
    a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
    a.fileType = kFileType;
    snprintf(a.name, sizeof a.name, "Leitch Harris Server");
    for (uint32_t p = 0; p < m_channels / 2; ++p) {
      tagMFSTREAMHOLDER*& hd = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (!hd) hd = m_AllocAStream();
      if (!hd) return kFail;
      hd->kind = MFSTREAM_AUDIO;
      hd->user = p;
      hd->format.audio = a;
      XJQAUDIO& f = hd->format.audio;
      f.wfx.channels = 2;
      f.wfx.blockAlign = uint16_t(2 * out);
      f.wfx.avgBytesPerSec = f.wfx.blockAlign * 48000u;
      f.scale = f.sampleSize = f.wfx.blockAlign;
      f.rate = f.wfx.avgBytesPerSec;
      f.suggestedBufferSize = f.wfx.avgBytesPerSec / 2;
      hd->nextFrame = -1;
    }
    m_recalcAudio();
    m_clockNum = v.rate ? uint64_t(48000) * v.scale : 0;
    m_clockDen = v.rate;
  }
  XJQSYSTEM& s = m_sysInfo;
  s.ioAlignment = 2048;
  s.framePeriodUs = v.rate ? uint32_t(1000000.0 * v.scale / v.rate) : 0;
  s.dataRate = v.rate ? uint32_t(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) + m_audInfo.wfx.avgBytesPerSec : 0;
  s.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  s.width = v.bmi.width;
  s.height = std::abs(v.bmi.height);
  s.rate = v.rate;
  s.scale = v.scale;
  s.totalFrames = s.length = uint32_t(m_video.size());
  return 0;
}

uint32_t CMFLxf::Close()
{
  m_setClose();
  if (m_hFile != KV_INVALID_HANDLE_VALUE && m_hFile) kvOSCloseFile(m_hFile);
  m_hFile = KV_INVALID_HANDLE_VALUE;
  return 0;
}

uint32_t CMFLxf::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED*)
{
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO: return readVideo(frame, count, channelMask, type, rec);
  case MF_READ_AUDIO: return readAudio(frame, count, channelMask, type, rec);
  case MF_READ_SECONDARY_NAME: return secondaryName(frame, channelMask, type, rec, m_sysInfo.totalFrames);
  default: return 0;
  }
}

uint32_t CMFLxf::readVideo(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  const uint32_t index = findChannel(channelMask, nullptr, 0);
  tagMFSTREAMHOLDER* hd = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
  if (!rec) return hd ? m_vidInfo.bmi.sizeImage : 0;
  if (!hd) return kFail;
  rec->flags &= ~0x8000u;
  if (frame == MF_FRAME_CONTINUE || frame >= m_video.size()) return kFail;
  hd->nextFrame = frame;
  rec->positionFlags = frame == 0 ? 2u : frame + 1 == m_video.size() ? 4u : 0u;
  const VideoItem& it = m_video[frame];
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kWrongVersion;
    rec->framesLeft = int32_t(m_video.size() - frame);
    rec->flags = it.flags;
    rec->position = it.offset;
    rec->refSize = it.size;
    dframeSetRefName(rec, m_fileName);
    return kReference;
  }
  if (!rec->data || it.size > rec->capacity) {
    rec->length = 0;
    return kDoesNotFit;
  }
  if (!readAt(it.offset, rec->data, it.size)) {
    rec->length = 0;
    return kFail;
  }
  rec->length = it.size;
  putCaptions(it, rec);
  rec->frameNumber = int32_t(frame);
  rec->flags = (rec->flags & 0x4FFFFFFFu) | (it.flags & 0xB0000000u);
  const uint32_t tcType = uint32_t(m_tcType > 0 ? m_tcType : 4);
  rec->tc1 = tcconvWrapFrames(frame + uint32_t(std::max(m_startTC, 0)), tcType);
  rec->tc2 = frame + uint32_t(std::max(m_startTC2, 0));
  hd->nextFrame = int64_t(frame) + count;
  return 0;
}

uint32_t CMFLxf::trackSamples(uint32_t track, uint64_t position, uint32_t count, uint8_t* out, uint32_t step)
{
  const std::vector<AudioItem>& items = m_audio[track];
  auto it = std::upper_bound(items.begin(), items.end(), position,
                             [](uint64_t p, const AudioItem& a) { return p < a.start; });
  if (it == items.begin()) return 0;
  --it;
  uint32_t done = 0;
  while (done < count && it != items.end()) {
    const uint64_t in = position + done - it->start;
    if (in >= it->samples) {
      ++it;
      continue;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(count - done, it->samples - in));
    if (m_audioBits == 20) {
      // Two samples in each five bytes, the first in the low 20 bits. Only
      // the bytes of the samples asked for are read, so a last group cut
      // short by the packet is never read past.
      const uint64_t last = in + n - 1;
      const uint64_t first = in / 2 * 5, end = last / 2 * 5 + (last & 1 ? 5 : 3);
      m_track.resize(size_t(end - first));
      if (end > it->bytes || !readAt(it->offset + int64_t(first), m_track.data(), uint32_t(m_track.size())))
        return done;
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t k = in + i;
        const uint8_t* s = m_track.data() + size_t(k / 2 * 5 - first);
        const uint32_t v = k & 1 ? uint32_t(s[2] >> 4) | uint32_t(s[3]) << 4 | uint32_t(s[4]) << 12
                                 : uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2] & 0xF) << 16;
        // Widened as 32-bit sound: the top bits repeated below.
        const uint32_t w = v << 12 | v >> 8;
        memcpy(out + size_t(done + i) * step, &w, 4);
      }
    } else {
      m_track.resize(size_t(n) * m_audioBytes);
      if (!readAt(it->offset + int64_t(in) * m_audioBytes, m_track.data(), uint32_t(m_track.size()))) return done;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* s = m_track.data() + size_t(i) * m_audioBytes;
        uint8_t* d = out + size_t(done + i) * step;
        if (m_audioBytes == 2) memcpy(d, s, 2);
        else if (m_audioBytes == 3) d[0] = 0, d[1] = s[0], d[2] = s[1], d[3] = s[2];
        else memcpy(d, s, 4);
      }
    }
    done += n;
    ++it;
  }
  return done;
}

uint32_t CMFLxf::readAudio(uint32_t position, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  uint32_t pair = 0, ch = 0;
  tagMFSTREAMHOLDER* hd = pairHolder(channelMask, 8, &pair, &ch);
  if (!hd) return rec ? kNoHolder : 0;
  const uint32_t width = m_audioBits == 16 ? 2 : 4;
  if (!rec) return 2 * width * 2002;
  // A read that continues takes the next frame's group; one at a sample
  // position takes the samples asked for from there. Frames with pictures
  // after the last sound group sound silent.
  const std::vector<AudioItem>& groups = m_audio[2 * pair];
  const uint64_t G = groups.size();
  const uint64_t end = m_video.size() > G ? silentStart(m_video.size(), G) : m_audioTotal;
  const bool next = position == MF_FRAME_CONTINUE;
  uint32_t e = 0; // the frame's group
  if (next) {
    e = m_nextGroup[pair];
    if (e < G) {
      position = uint32_t(groups[e].start);
      count = groups[e].samples;
    } else if (e < m_video.size()) {
      position = uint32_t(std::min<uint64_t>(silentStart(e, G), 0xFFFFFFF0u));
      count = uint32_t(clockSample(e + 1) - clockSample(e));
    } else {
      position = uint32_t(std::min<uint64_t>(end, 0xFFFFFFF0u));
    }
  }
  rec->frameNumber = int32_t(position);
  if (type & MF_READ_REFERENCE) {
    // By group: the position is the frame's group number.
    if (rec->version != DFRAME_VERSION) return kWrongVersion;
    rec->framesLeft = int32_t(m_audioTotal > position ? m_audioTotal - position : 0);
    rec->flags = m_audioBits == 16 ? 0x100100u : 0x400100u;
    const uint32_t track = ch < 16 ? ch : 2 * pair;
    const bool have = position < m_audio[track].size();
    rec->position = have ? m_audio[track][position].offset : 0;
    rec->refSize = have ? m_audio[track][position].bytes : 0;
    dframeSetRefName(rec, m_fileName);
    return 0;
  }
  if (position >= end) {
    rec->length = 0;
    return kFail;
  }
  const uint32_t block = 2 * width;
  uint32_t n = rec->data ? std::min(count, rec->capacity / block) : 0;
  n = uint32_t(std::min<uint64_t>(n, end - position));
  uint32_t got = 0;
  if (position < m_audioTotal) {
    const uint32_t stored = uint32_t(std::min<uint64_t>(n, m_audioTotal - position));
    const uint32_t l = trackSamples(2 * pair, position, stored, rec->data, block);
    const uint32_t r = trackSamples(2 * pair + 1, position, stored, rec->data + width, block);
    got = std::min(l, r);
    if (got == stored) got = n;
  } else {
    got = n;
  }
  const uint64_t silentFrom = std::max<uint64_t>(position, m_audioTotal);
  if (uint64_t(position) + got > silentFrom)
    memset(rec->data + size_t(silentFrom - position) * block, 0, size_t(position + got - silentFrom) * block);
  rec->length = got * block;
  hd->nextFrame = int64_t(position) + got;
  // Where in the frames of the silence a sample lies.
  auto silentFrame = [&](uint64_t s) { return clockFrame(s - m_audioTotal + clockSample(G)); };
  // The sound of a frame carries its picture's key flag.
  if (!next && position < m_audioTotal) {
    e = uint32_t(std::upper_bound(groups.begin(), groups.end(), uint64_t(position),
                                  [](uint64_t v, const AudioItem& a) { return v < a.start; }) -
                 groups.begin());
    if (e) --e;
  } else if (!next) {
    e = uint32_t(silentFrame(position));
  }
  rec->flags = (rec->flags & ~0x10000000u) | (e < m_video.size() ? m_video[e].flags & 0x10000000u : 0u);
  // A read that continues goes on with the first frame after these samples.
  const uint64_t q = uint64_t(position) + got;
  if (q <= m_audioTotal) {
    m_nextGroup[pair] = uint32_t(std::lower_bound(groups.begin(), groups.end(), q,
                                                  [](const AudioItem& a, uint64_t v) { return a.start < v; }) -
                                 groups.begin());
  } else {
    uint64_t f = silentFrame(q);
    if (silentStart(f, G) < q) ++f;
    m_nextGroup[pair] = uint32_t(f);
  }
  return got ? 0 : kFail;
}

uint32_t CMFLxf::FindKeyFrame(uint32_t, uint32_t streamType, uint32_t frame, uint32_t mode)
{
  if (!(streamType & 1) || m_video.empty()) return frame;
  uint32_t f = std::min<uint32_t>(frame, uint32_t(m_video.size()) - 1);
  if (mode == 2) {
    for (uint32_t i = f + 1; i-- > 0;)
      if (m_video[i].flags & 0x10000000u) return i;
    return 0;
  }
  for (uint32_t i = f; i < m_video.size(); ++i)
    if (m_video[i].flags & 0x10000000u) return i;
  return uint32_t(m_video.size());
}

uint32_t CMFLxf::SetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return kFail; }
uint32_t CMFLxf::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) { return kFail; }
uint32_t CMFLxf::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }
uint32_t CMFLxf::Length() { return kFail; }
