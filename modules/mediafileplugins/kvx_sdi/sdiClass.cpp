#include "sdiClass.h"

#include "mflive.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "codecinfo.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
constexpr uint32_t kErrVersion = 0xE8024018u;
constexpr uint32_t kMediaMarker = 0xFA250200u;
// 8-bit 4:2:2 under the system's code (first character in the most
// significant byte; "yuv2" in memory).
constexpr uint32_t kFcc2vuy = 0x32767579u;
constexpr size_t kQueueKeep = 3;
// A worker caught in a board call is given this long to end before Close
// goes on without it (it then lets go of the board itself).
constexpr auto kWorkerGrace = std::chrono::milliseconds(400);

// Workers Close could not end, with what they use.
struct SetAside {
  std::thread worker;
  std::shared_ptr<CMFSdi::Shared> shared;
};
std::mutex g_setAsideLock;
std::vector<SetAside>& setAside()
{
  static std::vector<SetAside>* v = new std::vector<SetAside>;
  return *v;
}


void freeFrame(DFRAME* f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
}

void boardCommand(MEDIACMD* cmd, int32_t command)
{
  memset(cmd, 0, sizeof *cmd);
  cmd->marker = kMediaMarker;
  cmd->size = sizeof(MEDIACMD);
  cmd->command = command;
  cmd->speed = 0x7FFFFFFF;
  cmd->videoMask = cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
  cmd->value = cmd->start = cmd->end = -1;
}

void setDword(const char* key, const char* name, uint32_t value) { kvCFGValueDword(-1, key, name, &value, 1); }

// The frame's record fields from the timecodes up to the position word,
// except the caller's own auxiliary area.
void copyFrameInfo(DFRAME* to, const DFRAME* from)
{
  uint8_t* const aux = to->aux;
  const uint32_t auxSize = to->auxSize;
  memcpy(&to->tc1, &from->tc1, offsetof(DFRAME, position) - offsetof(DFRAME, tc1));
  to->aux = aux;
  to->auxSize = auxSize;
  to->flags = (from->flags & ~DFRAME_F_BLACK_PREFIX) | 0x10020000u;
  to->positionFlags = from->positionFlags;
  to->pictureFlags = from->pictureFlags;
  memcpy(to->reserved8464, from->reserved8464, sizeof to->reserved8464);
}

}  // namespace

SdiSource sdiParseSource(const char* name)
{
  SdiSource s;
  if (!name || strlen(name) < 6) return s;
  int w = s.width, h = s.height;
  char scan = s.scan, trailing = s.trailing;
  float rate = s.rate;
  s.fieldsRead = sscanf(name + 6, "%dx%d%c@%f-%c", &w, &h, &scan, &rate, &trailing);
  if (s.fieldsRead < 0) s.fieldsRead = 0;
  // Fields are taken in order; those not read keep their defaults.
  if (s.fieldsRead >= 1) s.width = w;
  if (s.fieldsRead >= 2) s.height = h;
  if (s.fieldsRead >= 3) s.scan = scan;
  if (s.fieldsRead >= 4) s.rate = rate;
  if (s.fieldsRead >= 5) s.trailing = trailing;
  return s;
}

void sdiRateScale(uint32_t whole, uint32_t* rate, uint32_t* scale)
{
  switch (whole) {
  case 14: case 23: case 29: case 47: case 59: case 119: case 239:
    *rate = (whole + 1) * 1000;
    *scale = 1001;
    break;
  default:
    *rate = whole;
    *scale = 1;
  }
}

CMFSdi::Shared::~Shared()
{
  for (DFRAME* f : video) freeFrame(f);
  for (auto& q : audio)
    for (DFRAME* f : q) freeFrame(f);
  if (board) avClose(&board);
}

CMFSdi::CMFSdi(uint32_t fileType) : CAMediaFile(fileType)
{
  m_SetFileType(kFileType);
  setDefaults();
}

CMFSdi::~CMFSdi() { Close(); }

void CMFSdi::setDefaults()
{
  mfLiveDefaultRecords(&m_vidInfo, &m_audInfo, &m_sysInfo, kFileType, "Sdi", 0);
  memset(&m_info, 0, sizeof m_info);
  m_tcType = m_ltcTcType = m_vitcTcType = -1;
  m_aspectCode = 0xFFFFFFFFu;
  m_sectorSize = 2048;
  deriveSystem();
}

void CMFSdi::deriveSystem() { mfLiveSystem(&m_sysInfo, m_vidInfo, m_audInfo, kFileType); }

void CMFSdi::setLengths(uint32_t length)
{
  m_vidInfo.length = length;
  if (m_streams[0]) m_streams[0]->format.video.length = length;
  m_sysInfo.totalFrames = length;
  m_sysInfo.length = length;
}

uint32_t CMFSdi::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_opened) Close();
  reapSetAside(std::chrono::milliseconds(0));
  if (!name || strlen(name) >= 4096) return kFail;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) return kFail;

  const SdiSource src = sdiParseSource(name);
  if (src.fieldsRead < 5) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_sdi): %s\n",
              "SDI String incorrect format.  Should be 1920x1080i@29.97-0, was ");
    ErrOut("%s", name);
  }
  const int width = src.width, height = abs(src.height);
  XJQVIDEO& v = m_vidInfo;
  sdiRateScale(uint32_t(src.rate > 0 ? src.rate : 0), &v.rate, &v.scale);
  const uint32_t signal = vidGetSignalFormat(v.rate, v.scale, width, height, 0);

  // The capture layout for 8-bit 4:2:2.
  uint32_t compression, bits, bytesPerLine;
  if (fccPrefersv210(kFcc2vuy)) {
    compression = 0x2000;
    bits = 10;
    bytesPerLine = uint32_t((width + 47) / 48 * 48) * 8 / 3;
  } else if (fccPrefersYCrCb(kFcc2vuy)) {
    compression = 0x1000000;
    bits = 8;
    bytesPerLine = 2 * uint32_t(width);
  } else {
    compression = 0x800000;
    bits = 32;
    bytesPerLine = 4 * uint32_t(width);
  }
  setDword("XJQ\\Config", "DefaultAudioBits", 24);
  setDword("XJQ\\Internal0", "AudioBits", 24);
  setDword("XJQ\\Config", "DefaultAudioFrequency", 48000);
  setDword("XJQ\\Advanced\\XJQUNC", "GenlockEnabled", 0);
  setDword("XJQ\\Advanced\\VGA", "GenlockEnabled", 0);
  setDword("XJQ\\Config", "DefaultSignalFormat", signal);
  setDword("XJQ\\Internal0", "SignalFormat", signal);
  setDword("XJQ\\Config", "DefaultHoriz", uint32_t(width));
  setDword("XJQ\\Config", "DefaultVert", uint32_t(height));
  setDword("XJQ\\Advanced\\XJQUNC", "VerticalBlankEnabled", 1);
  setDword("XJQ\\Internal0", "VerticalBlankEnabled", 1);
  setDword("XJQ\\Advanced\\XJQUNC", "VerticalBlankSaveRawData", 0);
  setDword("XJQ\\Internal0", "VerticalBlankSaveRawData", 0);
  setDword("XJQ\\Config", "DefaultCompression", compression);
  setDword("XJQ\\Internal0", "Compression", compression);
  setDword("XJQ\\Config", "DefaultBits", bits);
  setDword("XJQ\\Internal0", "Bits", bits);
  v.bmi.width = width;
  v.bmi.height = height;
  v.bmi.compression = kFcc2vuy;
  v.bytesPerLine = bytesPerLine;
  v.bmi.sizeImage = v.suggestedBufferSize = bytesPerLine * uint32_t(height);

  m_videoMask = 1;
  m_audioMask = 3;
  auto shared = std::make_shared<Shared>();
  shared->board = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  if (!shared->board) {
    // Nothing after this could reach a board.
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_sdi): %s\n", "No capture board could be opened");
    m_videoMask = m_audioMask = 0;
    m_setClose();
    return kFail;
  }
  m_shared = shared;
  uint32_t third = 0;
  avChannels(&shared->board, &m_videoMask, &m_audioMask, &third);
  avGetInfo(&shared->board, 1, AV_FLAG_VIDEO, &m_vidInfo);
  v.bmi.sizeImage = v.suggestedBufferSize = uint32_t(abs(v.bmi.height)) * (v.bytesPerLine ? v.bytesPerLine : bytesPerLine);
  avGetInfo(&shared->board, 3, 0, &m_audInfo);
  v.fileType = m_audInfo.fileType = kFileType;

  if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
  m_streams[0]->format.video = v;
  setLengths(tcconvDayLastFrame(132));

  xjqAudioPcmSizes(&m_audInfo);
  m_audInfo.wfx.channels = 2;
  MFSTREAMHOLDER* pair = m_streamHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO);
  if (!pair) return kErrNoHolder;
  shared->audioQueue[0] = true;
  XJQAUDIO a = m_audInfo;
  a.wfx.channels = 2;
  if (a.wfx.bitsPerSample > 16) a.wfx.bitsPerSample = 16;
  a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
  xjqAudioPcmSizes(&a);
  pair->format.audio = a;
  m_recalcAudio();
  m_audInfo.wfx.channels = 0;
  m_audioMask = 0;

  const int32_t tc = mfTimecodeTypeOfRate(v.rate, v.scale);
  m_tcType = m_ltcTcType = m_vitcTcType = tc;
  setLengths(tcconvDayLastFrame(uint32_t(tc)));

  int64_t num = int64_t(m_audInfo.wfx.samplesPerSec) * v.scale, den = v.rate;
  if (num % 100 == 0 && den % 100 == 0) {
    num /= 100;
    den /= 100;
  } else if (num % 10 == 0 && den % 10 == 0) {
    num /= 10;
    den /= 10;
  }
  m_audClkNum = num;
  m_audClkDen = den;
  m_audClkPosition = m_audClkRemainder = m_audClkLast = 0;

  XJQVIDEO copy = v;
  m_aspectCode = vidGetAspectRatio(&copy);
  if (m_videoMask) {
    const uint32_t before = v.pictureFlags;
    fccGetDrFlagsVideo(&v);
    if (v.pictureFlags && v.pictureFlags != before) m_streams[0]->format.video.pictureFlags = v.pictureFlags;
  }
  deriveSystem();

  if (m_videoMask || m_audioMask) {
    shared->running = true;
    m_worker = std::thread(workerLoop, shared.get());
    pthread_setname_np(m_worker.native_handle(), "Sdi::Worker");
  }
  MEDIACMD cmd;
  boardCommand(&cmd, MCMD_RECORD);
  avSetMode(&shared->board, &cmd);

  mfLiveAnnounce("\nkvx_sdi(%s)  ", name);
  m_opened = true;
  return 0;
}

void CMFSdi::reapSetAside(std::chrono::milliseconds grace)
{
  std::vector<SetAside> done;
  {
    std::lock_guard<std::mutex> g(g_setAsideLock);
    auto& v = setAside();
    for (auto it = v.begin(); it != v.end();) {
      Shared* s = it->shared.get();
      std::unique_lock<std::mutex> e(s->endLock);
      if (s->ended.wait_for(e, grace, [&] { return s->workerEnded; })) {
        e.unlock();
        done.push_back(std::move(*it));
        it = v.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (SetAside& a : done) {
    a.worker.join();
    a.shared.reset();  // closes the board here
  }
}

void CMFSdi::workerLoop(Shared* s)
{
  MEDIACMD cmd;
  while (s->running) {
    if (avBufsInRecQ(&s->board, 1, AV_FLAG_VIDEO) >= 2) {
      DFRAME* v = nullptr;
      DFRAME* a = nullptr;
      if (avGetRecFrame(&s->board, 1, AV_FLAG_VIDEO, &v) != 0) v = nullptr;
      if (avGetRecFrame(&s->board, 3, 0, &a) != 0) a = nullptr;
      std::lock_guard<std::mutex> g(s->lock);
      if (v) s->video.push_back(v);
      if (a) s->audio[0].push_back(a);
      s->changed.notify_all();
      continue;
    }
    boardCommand(&cmd, MCMD_STATUS);
    avSetMode(&s->board, &cmd);
    if (cmd.command != MCMD_RECORD) {
      boardCommand(&cmd, MCMD_RECORD);
      avSetMode(&s->board, &cmd);
    }
    std::unique_lock<std::mutex> g(s->lock);
    // A reader that fell behind loses the oldest frames, picture and sound
    // together, rather than lagging the live input.
    bool trimmed = false;
    while (s->video.size() > kQueueKeep || s->audio[0].size() > kQueueKeep) {
      const bool both = s->video.size() > kQueueKeep && s->audio[0].size() > kQueueKeep;
      if (s->video.size() > kQueueKeep) {
        freeFrame(s->video.front());
        s->video.pop_front();
      }
      if (s->audio[0].size() > kQueueKeep) {
        freeFrame(s->audio[0].front());
        s->audio[0].pop_front();
      }
      trimmed = true;
      if (!both) break;
    }
    if (!trimmed) s->changed.wait_for(g, std::chrono::milliseconds(16), [&] { return !s->running; });
  }
  std::lock_guard<std::mutex> g(s->endLock);
  s->workerEnded = true;
  s->ended.notify_all();
}

uint32_t CMFSdi::Close()
{
  std::shared_ptr<Shared> s = std::move(m_shared);
  m_shared.reset();
  if (s && m_worker.joinable()) {
    {
      std::lock_guard<std::mutex> g(s->lock);
      s->running = false;
      s->changed.notify_all();
    }
    std::unique_lock<std::mutex> g(s->endLock);
    if (s->ended.wait_for(g, kWorkerGrace, [&] { return s->workerEnded; })) {
      g.unlock();
      m_worker.join();
    } else {
      g.unlock();
      // Caught inside a board call: the board and the queues stay for it
      // until it ends, and are closed by a later open or close.
      ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_sdi): %s\n", "Unable to close thread, terminating (Sdi)");
      std::lock_guard<std::mutex> a(g_setAsideLock);
      setAside().push_back({std::move(m_worker), std::move(s)});
    }
  }
  s.reset();
  reapSetAside(std::chrono::milliseconds(0));
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) {
      m_FreeAStream(m_streams[i]);
      m_streams[i] = nullptr;
    }
  if (m_opened) {
    xjqInfoDelete(&m_info);
    if (m_isOpen) m_setClose();
  }
  m_opened = false;
  return 0;
}

uint32_t CMFSdi::readVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  Shared* s = m_shared.get();
  if (!s) return rec ? kFail : 0;
  MFSTREAMHOLDER* h = m_streams[0];
  if (!rec) {
    std::lock_guard<std::mutex> g(s->lock);
    return h && !s->video.empty() ? h->format.video.suggestedBufferSize : 0;
  }
  if (!h) return kFail;
  DFRAME* f = nullptr;
  {
    std::unique_lock<std::mutex> g(s->lock);
    // One frame or none: give the board a moment for the next.
    if (s->video.size() <= 1) s->changed.wait_for(g, std::chrono::milliseconds(50), [&] { return s->video.size() > 1; });
    if (s->video.empty()) return kFail;
    f = s->video.front();
    // A buffer too small for the picture gets nothing, and the picture
    // stays for a read that can take it.
    if (!rec->data || f->length > rec->capacity) {
      ErrOut("kvx_sdi: a picture of %u bytes does not fit a buffer of %u", f->length, rec->data ? rec->capacity : 0u);
      return kFail;
    }
    s->video.pop_front();
  }
  copyFrameInfo(rec, f);
  memcpy(rec->data, f->data, f->length);
  rec->length = f->length;
  freeFrame(f);
  h->nextFrame = int64_t(frame) + count;
  h->lastFrame = frame;
  h->lastSize = rec->length;
  rec->frameNumber = int32_t(m_frameCounter++);
  return 0;
}

uint32_t CMFSdi::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  Shared* s = m_shared.get();
  const uint32_t first = channelMask ? findChannel(channelMask, nullptr, 0) : XJQ_NO_CHANNEL;
  const uint32_t pair = first == XJQ_NO_CHANNEL ? uint32_t(kPairs) : first / 2;
  MFSTREAMHOLDER* h = pair < uint32_t(kPairs) ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  const bool queue = s && pair < uint32_t(kPairs) && s->audioQueue[pair];
  if (!rec) return h && queue ? h->format.audio.suggestedBufferSize : 0;
  if (!h || !queue) return kFail;
  DFRAME* f = nullptr;
  {
    std::lock_guard<std::mutex> g(s->lock);
    if (!s->audio[pair].empty()) {
      f = s->audio[pair].front();
      if (!rec->data || f->length > rec->capacity) {
        ErrOut("kvx_sdi: %u bytes of sound do not fit a buffer of %u", f->length, rec->data ? rec->capacity : 0u);
        return kFail;
      }
      s->audio[pair].pop_front();
    }
  }
  if (f) {
    copyFrameInfo(rec, f);
    memcpy(rec->data, f->data, f->length);
    rec->length = f->length;
    freeFrame(f);
  } else {
    // Silence of the requested samples, in the pair's own sample size.
    const uint32_t block = std::max<uint32_t>(h->format.audio.wfx.blockAlign, 4);
    const uint64_t bytes = uint64_t(count) * block;
    if (!rec->data || bytes > rec->capacity) return kFail;
    memset(rec->data, 0, size_t(bytes));
    rec->length = uint32_t(bytes);
  }
  h->nextFrame = int64_t(frame) + count;
  h->lastFrame = frame;
  h->lastSize = rec->length;
  rec->frameNumber = m_frameCounter ? int32_t(m_frameCounter - 1) : 0;
  return 0;
}

uint32_t CMFSdi::readReference(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  return mfLiveReadReference(frame, channelMask, type, rec, m_fileName, m_fileSize, m_vidInfo.length, m_audInfo.length,
                             m_audInfo.wfx.channels, m_audioMask, "kvx_sdi");
}

uint32_t CMFSdi::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED*)
{
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (what == MF_READ_SECONDARY_NAME) return kFail;
  if (type & MF_READ_REFERENCE) return readReference(frame, channelMask, type, rec);
  if (what == MF_READ_VIDEO) {
    if (rec) {
      rec->flags = (rec->flags & ~DFRAME_F_BLACK_PREFIX) | 0x10020000u;
      rec->positionFlags = 0;
    }
    return readVideo(frame, count, rec);
  }
  if (what == MF_READ_AUDIO) return readAudio(frame, count, channelMask, rec);
  return 0;
}

uint32_t CMFSdi::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  if (vid) {
    XJQVIDEO& v = m_vidInfo;
    v = *vid;
    if (v.bmi.size < 40) v.bmi.size = 40;
    v.bmi.height = abs(v.bmi.height);
    v.frame = XJQRECT{0, 0, v.bmi.width, v.bmi.height};
    if (v.length && !m_sysInfo.totalFrames) m_sysInfo.totalFrames = v.length;
    v.bmi.compression = 0;
    v.fccHandler = 0;
    v.bmi.bitCount = 32;
    v.bytesPerLine = 4 * uint32_t(v.bmi.width);
    v.bmi.sizeImage = uint32_t(v.bmi.width) * uint32_t(v.bmi.height) * 4;
    v.suggestedBufferSize = v.bmi.sizeImage;
    if (m_sectorSize && m_sectorSize <= 0x4000)
      v.suggestedBufferSize = (v.bmi.sizeImage + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
    if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
    m_streams[0]->format.video = v;
    m_streams[0]->format.video.length = 0;
    m_videoMask = 1;
  }
  if (aud) {
    m_audInfo = *aud;
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t bits = 3u << (2 * p);
      if ((channel & bits) != bits || (m_audioMask & bits) == bits) continue;
      MFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (!h) h = m_AllocAStream();
      if (!h) {
        // The pair cannot be offered.
        ErrMsgOut(kErrNoHolder, "Open");
        continue;
      }
      m_audioMask |= bits;
      h->kind = MFSTREAM_AUDIO;
      h->format.audio = *aud;
      m_fixXJQStruct(&h->format.audio);
      XJQAUDIO& a = h->format.audio;
      a.wfx.channels = 2;
      a.wfx.bitsPerSample = 24;
      a.wfx.samplesPerSec = 48000;
      a.wfx.blockAlign = 8;
      a.wfx.avgBytesPerSec = 384000;
    }
  }
  m_audInfo.wfx.channels = uint16_t(totalChannels(m_audioMask));
  return 0;
}

uint32_t CMFSdi::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (vid) m_vidInfo.bmi.sizeImage = uint32_t(abs(m_vidInfo.bmi.height)) * uint32_t(m_vidInfo.bmi.width) * 4;
  return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
}

namespace {

// At unload what has ended is closed; a worker still caught is let go with
// its board and queues (the list is never freed: freeing them under it would
// be worse).
struct UnloadReaper {
  ~UnloadReaper()
  {
    CMFSdi::reapSetAside(kWorkerGrace);
    std::lock_guard<std::mutex> g(g_setAsideLock);
    for (SetAside& a : setAside()) a.worker.detach();
  }
} g_unloadReaper;

}  // namespace
