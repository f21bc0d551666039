#include "AudioClass.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include <tinyxml2.h>

#include "kvlog.h"
#include "kvos.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoStream = 0xE802300Eu;
constexpr uint32_t kWrongVersion = 0xE8024018u;
constexpr uint32_t kLongClip = 10692000; // 99 hours at 30 frames a second

void warn(const std::string& t) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_audio): %s\n", t.c_str()); }

bool endsWithNoCase(const char* s, const char* tail)
{
  const size_t n = strlen(s), m = strlen(tail);
  return n >= m && strcasecmp(s + n - m, tail) == 0;
}

// A sample of `from` bytes (16-bit, or deeper in 32 bits) as `to` bytes.
inline void convertSample(const uint8_t* in, uint32_t from, uint8_t* out, uint32_t to)
{
  if (from == to) {
    memcpy(out, in, to);
  } else if (from == 2) { // 16 into the top of 32
    out[0] = 0, out[1] = 0, out[2] = in[0], out[3] = in[1];
  } else { // the top 16 of 32
    out[0] = in[2], out[1] = in[3];
  }
}

} // namespace

uint32_t CMFAudio::CheckFile(const char* path, uint32_t)
{
  // Only its own files: any other name belongs to another plug-in.
  if (!path || !*path) return MF_CHECK_TAKE;
  return endsWithNoCase(path, ".audio") ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

CMFAudio::CMFAudio(uint32_t openArg) : CAMediaFile(openArg)
{
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "Audio");
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "Audio");
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "Audio");
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = kFileType;
}

CMFAudio::~CMFAudio() { Close(); }

uint32_t CMFAudio::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) return kFail;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(m_fileName) != tinyxml2::XML_SUCCESS) {
    warn(std::string("The selection file does not load: ") + m_fileName);
    return kFail;
  }
  const tinyxml2::XMLElement* top = doc.FirstChildElement("audiochannels");
  if (!top) {
    warn(std::string("The selection file has no audiochannels: ") + m_fileName);
    return kFail;
  }
  std::string folder = m_fileName;
  folder = folder.rfind('/') == std::string::npos ? std::string() : folder.substr(0, folder.rfind('/') + 1);
  m_audioMask = 0;
  bool described = false;
  for (int n = 1; n <= kChannels; ++n) {
    const tinyxml2::XMLElement* ch = top->FirstChildElement(("channel" + std::to_string(n)).c_str());
    if (!ch) break;
    Route& r = m_routes[n - 1];
    const tinyxml2::XMLElement* src = ch->FirstChildElement("sourcefile");
    const char* text = src ? src->GetText() : nullptr;
    if (text && *text) {
      std::string p = std::string(text).substr(0, 4095);
      for (char& c : p)
        if (c == '\\') c = '/';
      // A name without a folder of its own lies beside the selection file.
      r.path = p[0] == '/' ? p : folder + p;
      r.source = mfOpen(r.path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                        KV_OPEN_EXISTING, 0, 0);
      if (!r.source) warn("A source does not open; its channel is silent: " + r.path);
      // Source channels count from 1.
      const int k = std::max(1, src->IntAttribute("sourcechannel", 1));
      r.mask = 1u << ((k - 1) % 32);
      if (r.source) {
        XJQAUDIO a{};
        uint32_t am = 0;
        mfChannels(&r.source, nullptr, &am, nullptr);
        if (!(am & r.mask)) {
          warn("The source has no channel " + std::to_string(k) + "; its channel is silent: " + r.path);
          mfClose(&r.source);
        } else if (mfGetFileInfo(&r.source, 3, nullptr, nullptr, &a, nullptr) == 0) {
          r.sourceBytes = a.wfx.bitsPerSample > 16 ? 4 : 2;
        }
      }
    }
    const uint32_t pair = uint32_t(n - 1) / 2;
    if (!m_streams[MF_AUDIO_STREAM_BASE + pair]) {
      m_audioMask |= 3u << (2 * pair);
      XJQAUDIO a = m_audInfo;
      XJQSYSTEM s = m_sysInfo;
      if (r.source && mfGetFileInfo(&r.source, 3, &s, nullptr, &a, nullptr) == 0 && !described) {
        // The clip's sound format is its first source's, as pairs.
        m_audInfo = a;
        m_outBytes = a.wfx.bitsPerSample > 16 ? 4 : 2;
        described = true;
      }
      tagMFSTREAMHOLDER* hd = m_AllocAStream();
      if (!hd) {
        ErrOut("Open(0x%lX)", 0xE8022007ul);
        return 0xE8022007u;
      }
      m_streams[MF_AUDIO_STREAM_BASE + pair] = hd;
      hd->kind = MFSTREAM_AUDIO;
      hd->nextFrame = -1;
    }
  }
  if (!m_streams[MF_AUDIO_STREAM_BASE]) {
    warn(std::string("The selection file routes no channel: ") + m_fileName);
    return kFail;
  }
  XJQAUDIO& a = m_audInfo;
  if (!a.wfx.samplesPerSec) a.wfx.samplesPerSec = 48000;
  const uint16_t bits = uint16_t(m_outBytes == 4 ? std::max<uint16_t>(a.wfx.bitsPerSample, 24) : 16);
  const uint32_t rate = a.wfx.samplesPerSec;
  uint32_t channels = 0;
  for (int i = 0; i < 16; ++i)
    if (m_audioMask & (1u << i)) channels = uint32_t(i) + 1;
  xjqAudioInitPcm(&a, rate, uint16_t(channels), bits);
  a.wfx.blockAlign = uint16_t(channels * m_outBytes);
  a.wfx.avgBytesPerSec = a.wfx.blockAlign * rate;
  a.scale = a.sampleSize = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
  a.length = 0xFFFFFFF0u;
  snprintf(a.name, sizeof a.name, "Audio:Audio");
  a.fileType = kFileType;
  for (int p = 0; p < 8; ++p)
    if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + p]) {
      hd->format.audio = a;
      XJQAUDIO& f = hd->format.audio;
      f.wfx.channels = 2;
      f.wfx.blockAlign = uint16_t(2 * m_outBytes);
      f.wfx.avgBytesPerSec = f.wfx.blockAlign * rate;
      f.scale = f.sampleSize = f.wfx.blockAlign;
      f.rate = f.wfx.avgBytesPerSec;
    }
  // The length of the longest source.
  uint32_t longest = 0;
  for (Route& r : m_routes)
    if (r.source) {
      XJQAUDIO s{};
      if (mfGetFileInfo(&r.source, 3, nullptr, nullptr, &s, nullptr) == 0) longest = std::max(longest, s.length);
    }
  if (longest) a.length = longest;
  for (int p = 0; p < 8; ++p)
    if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + p]) hd->format.audio.length = a.length;
  m_recalcAudio();
  XJQSYSTEM& s = m_sysInfo;
  const XJQVIDEO& v = m_vidInfo;
  s.ioAlignment = 512;
  s.totalFrames = s.length = kLongClip;
  if (!m_vidInfo.rate || !m_vidInfo.scale) m_vidInfo.rate = 30000, m_vidInfo.scale = 1001;
  s.framePeriodUs = uint32_t(1000000.0 / (double(v.rate) / v.scale));
  s.dataRate = uint32_t(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) + a.wfx.avgBytesPerSec;
  s.largestFrame = v.suggestedBufferSize + a.suggestedBufferSize;
  s.width = v.bmi.width;
  s.height = std::abs(v.bmi.height);
  s.scale = v.scale;
  s.rate = v.rate;
  snprintf(s.typeName, sizeof s.typeName, "Audio");
  s.fileType = kFileType;
  m_vidInfo.length = kLongClip;
  mfSetMediaInfo(m_fileName, this);
  return 0;
}

uint32_t CMFAudio::Close()
{
  for (Route& r : m_routes) {
    if (r.source) mfClose(&r.source);
    r = Route();
  }
  m_setClose();
  return 0;
}

bool CMFAudio::routeChannel(Route& r, uint32_t frame, uint32_t count, uint8_t* out, uint32_t outBytes, uint32_t step)
{
  if (!r.source) {
    for (uint32_t i = 0; i < count; ++i) memset(out + size_t(i) * step, 0, outBytes);
    return true;
  }
  const uint32_t channel = findChannel(r.mask, nullptr, 0);
  const uint32_t pairMask = 3u << (2 * (channel / 2));
  const uint32_t side = channel % 2;
  const uint32_t inStep = 2 * r.sourceBytes;
  m_scratch.resize(size_t(count) * inStep);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = m_scratch.data();
  rec.capacity = uint32_t(m_scratch.size());
  const uint32_t e = mfReadFrame(&r.source, frame, count, pairMask, MF_READ_AUDIO, &rec, nullptr);
  // Past its end a source is silent.
  const uint32_t got = e == 0 ? std::min(count, rec.length / inStep) : 0;
  for (uint32_t i = 0; i < got; ++i)
    convertSample(m_scratch.data() + size_t(i) * inStep + side * r.sourceBytes, r.sourceBytes, out + size_t(i) * step,
                  outBytes);
  for (uint32_t i = got; i < count; ++i) memset(out + size_t(i) * step, 0, outBytes);
  return true;
}

uint32_t CMFAudio::readSound(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (!rec) return 8000;
  const uint32_t ch = findChannel(channelMask, nullptr, 0);
  const uint32_t pair = ch == XJQ_NO_CHANNEL ? 0xFFFFu : ch / 2;
  tagMFSTREAMHOLDER* hd = pair < 8 ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  rec->frameNumber = int32_t(frame);
  if (!hd) {
    ErrMsgOut(kNoStream, "Audio", 0, 0, 0, 0);
    return kFail;
  }
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kWrongVersion;
    rec->flags = 0;
    rec->framesLeft = 0;
    rec->position = -1;
    rec->refSize = 0;
    dframeSetRefName(rec, m_fileName);
    return 0;
  }
  if (frame == MF_FRAME_CONTINUE) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  // The channels asked for, interleaved in mask order: a pair, or more.
  std::vector<uint32_t> wanted;
  for (uint32_t c = 0; c < kChannels; ++c)
    if (channelMask & m_audioMask & (1u << c)) wanted.push_back(c);
  if (wanted.size() < 2) wanted = {2 * pair, 2 * pair + 1};
  // Never more than the record holds; the length says what was written.
  const uint32_t block = uint32_t(wanted.size()) * m_outBytes;
  // The sound lasts as long as its longest source.
  if (frame >= m_audInfo.length) {
    rec->length = 0;
    return kFail;
  }
  uint32_t n = rec->data ? std::min(count, rec->capacity / block) : 0;
  n = std::min(n, m_audInfo.length - frame);
  for (size_t k = 0; k < wanted.size(); ++k)
    routeChannel(m_routes[wanted[k]], frame, n, rec->data + k * m_outBytes, m_outBytes, block);
  rec->length = n * block;
  hd->nextFrame = int64_t(frame) + n;
  return 0;
}

uint32_t CMFAudio::readPicture(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  const uint32_t index = findChannel(channelMask, nullptr, 0);
  tagMFSTREAMHOLDER* hd = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
  if (!hd) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "Audio", 0, 0, 0, 0);
    return kFail;
  }
  if (!rec)
    return frame >= m_sysInfo.totalFrames ? 0 : std::max(m_vidInfo.bmi.sizeImage, hd->format.video.suggestedBufferSize);
  rec->flags &= ~0x8000u;
  if (frame == MF_FRAME_CONTINUE) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kWrongVersion;
    rec->flags = DFRAME_F_VIDEO_REF;
    rec->framesLeft = 0;
    dframeSetRefName(rec, m_fileName);
    return 0;
  }
  const XJQVIDEO& v = hd->format.video;
  const uint32_t size = uint32_t(std::abs(v.bmi.height)) * uint32_t(v.bmi.width) * 2u;
  const uint32_t n = rec->data ? std::min(size, rec->capacity) & ~3u : 0;
  for (uint32_t i = 0; i < n; i += 4) {
    static const uint8_t kBlack[4] = {0x80, 0x10, 0x80, 0x10};
    memcpy(rec->data + i, kBlack, 4);
  }
  rec->length = n;
  rec->frameNumber = int32_t(frame);
  const int32_t tcType = m_tcType > 0 ? m_tcType : 2;
  rec->tc1 = rec->tc2 = tcconvWrapFrames(frame + uint32_t(std::max(m_startTC, 0)), uint32_t(tcType));
  hd->nextFrame = int64_t(frame) + count;
  return 0;
}

uint32_t CMFAudio::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED*)
{
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_AUDIO: return readSound(frame, count, channelMask, type, rec);
  case MF_READ_VIDEO: return readPicture(frame, count, channelMask, type, rec);
  case MF_READ_SECONDARY_NAME:
    if (!rec) return kFail;
    rec->frameNumber = int32_t(frame);
    if (!(type & MF_READ_REFERENCE) || channelMask == 0 || channelMask - 1 >= m_totalSecondaryFiles()) return kFail;
    if (!dframeSetRefName(rec, m_getSecondaryFile(channelMask - 1))) return kFail;
    rec->refSize = 24;
    rec->position = 0;
    rec->framesLeft = int32_t(m_sysInfo.totalFrames - frame);
    return 0;
  default:
    if (rec) rec->frameNumber = int32_t(frame);
    return 0;
  }
}

uint32_t CMFAudio::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED*)
{
  const uint32_t index = findChannel(channelMask, nullptr, 0);
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO) {
    tagMFSTREAMHOLDER* hd = index < 16 ? m_streams[MF_AUDIO_STREAM_BASE + index / 2] : nullptr;
    if (!hd) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "Audio", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return m_audioReadSize;
    if (frame == MF_FRAME_CONTINUE) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
    hd->nextFrame = int64_t(frame) + count;
    rec->frameNumber = int32_t(frame);
    return 0;
  }
  if ((type & MF_READ_TYPE_MASK) == MF_READ_VIDEO) {
    tagMFSTREAMHOLDER* hd = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
    if (!hd) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "kvAudio", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return hd->format.video.suggestedBufferSize;
    if (frame == MF_FRAME_CONTINUE) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
    if (rec->tc2 && rec->tc2 != uint32_t(rec->frameNumber) && (m_startTC == 0 || m_startTC == -1))
      m_startTC = int32_t(rec->tc2);
    rec->frameNumber = int32_t(frame);
    hd->format.video.length = std::max(hd->format.video.length, frame);
    m_vidInfo.length = std::max(m_vidInfo.length, hd->format.video.length);
    if (m_sysInfo.totalFrames < m_vidInfo.length) m_sysInfo.totalFrames = m_sysInfo.length = m_vidInfo.length;
    hd->nextFrame = int64_t(frame) + count;
  }
  return 0;
}

uint32_t CMFAudio::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (vid) {
    XJQVIDEO& v = m_vidInfo;
    const uint32_t was = vid->bmi.compression;
    const int32_t w = vid->bmi.width, h = std::abs(vid->bmi.height);
    const uint32_t scale = vid->scale, rate = vid->rate, length = vid->length;
    const int32_t top = v.frame.top;
    memset(&v, 0, sizeof v);
    v.bmi.size = 40;
    v.bmi.width = w;
    v.bmi.height = h;
    v.bmi.planes = 1;
    v.bmi.bitCount = 16;
    v.bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
    v.fccType = XJQ_FCC('v', 'i', 'd', 's');
    v.fccHandler = was;
    v.bytesPerLine = uint32_t(w * 16 + 7) / 8;
    v.bmi.sizeImage = uint32_t(h) * uint32_t(w) * 2;
    v.suggestedBufferSize = v.bytesPerLine * uint32_t(h + h / 4);
    v.scale = scale;
    v.rate = rate;
    v.length = length;
    v.frame = {0, top, w, h};
    v.quality = -1;
    v.fileType = kFileType;
    snprintf(v.name, sizeof v.name, "Audio:Video");
    if (!m_streams[0]) {
      m_streams[0] = m_AllocAStream();
      if (m_streams[0]) m_streams[0]->kind = MFSTREAM_VIDEO, m_streams[0]->nextFrame = -1;
      if (m_streams[0]) m_videoMask = 1;
    }
    if (m_streams[0]) m_streams[0]->format.video = v;
    vid = &v;
  }
  return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
}

uint32_t CMFAudio::SetMode(MEDIACMD* cmd)
{
  if (cmd && cmd->command == 15 && cmd->item == 150 && cmd->value == 4114) {
    const uint32_t len = uint32_t(cmd->start);
    m_sysInfo.totalFrames = m_sysInfo.length = m_vidInfo.length = len;
    if (m_streams[0]) m_streams[0]->format.video.length = len;
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFAudio::SetActive(int active, long value) { return CAMediaFile::SetActive(active, value); }
uint32_t CMFAudio::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }
uint32_t CMFAudio::Length() { return m_vidInfo.length; }
