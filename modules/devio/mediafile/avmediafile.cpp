// The media-file board: open and set-up, the current frame read through
// clipcore, and the worker that feeds the monitor paths.
#include "avmediafile.h"

#include <stdlib.h>
#include <string.h>

#include "framemem.h"
#include "kvaudiopairs.h"
#include "kvaudioremap.h"
#include "kvcfg.h"
#include "kvutil.h"
#include "vclock.h"
#include "xjqutil.h"

namespace {

const char* const kTag = "DevIOAvDS";
const char* const kClosing = "Unable to close thread, terminating (DevIO::AVLinux)";
constexpr int kStopPolls = 99;
constexpr uint32_t kFrameExtra = 9504;

} // namespace

CAVMediafile::CAVMediafile(uint32_t openFlags) : CCaptureBoard(openFlags, kTag)
{
  m_boardKind = DEVIO_KIND_MEDIAFILE;
  CaptureDefaultRecords(this);
  m_bits = 8;
  m_compressionSetting = 0x1000000u;
  m_signalFormat = vidGetSignalFormat(30000, 1001, 1920, 1080, 1);
  memcpy(&m_monitorVid, &m_vid, sizeof(m_monitorVid));
  memcpy(&m_frameFormat, &m_vid, sizeof(m_frameFormat));
  m_frameFormat.header.height = -m_frameFormat.header.height;
}

CAVMediafile::~CAVMediafile() { CloseAll(); }

int32_t CAVMediafile::SyncGetLocal(uint32_t* msOut, uint32_t, uint32_t)
{
  const uint32_t t = m_syncTime ? m_syncTime : vsyncGetCurMs();
  if (msOut) *msOut = t;
  return int32_t(t);
}

void CAVMediafile::OpenFile(const char* name)
{
  std::lock_guard<std::mutex> g(m_fileLock);
  if (m_file && strcmp(name, m_fileName) == 0) return;
  if (m_file) mfClose(&m_file);
  if (name != m_fileName) {
    const size_t n = strnlen(name, MEDIAFILE_NAME_BYTES - 1);
    memcpy(m_fileName, name, n);
    m_fileName[n] = 0;
  }
  m_file = mfOpen(m_fileName, 0x80000000u, 3, nullptr, 3, 0, 0);
  if (!m_file) return;
  uint32_t video = 0, audio = 0;
  mfChannels(&m_file, &video, &audio, nullptr);
  m_videoChannels = video;
  m_audioChannels = audio;
  if (video) {
    mfGetFileInfo(&m_file, video, &m_sys, &m_vid, nullptr, &m_info);
    m_vid.bmi.bitCount = 16;
    m_vid.bmi.compression = m_vid.fccHandler = 0x32767579u;
    mfSetSysInfo(&m_file, video, nullptr, &m_vid, nullptr, nullptr);
  }
  if (audio) {
    mfGetFileInfo(&m_file, audio, nullptr, nullptr, &m_aud, nullptr);
    m_aud.wfx.bitsPerSample = 16;
    m_aud.wfx.formatTag = 1;
    m_aud.fccHandler = 0;
    m_aud.wfx.blockAlign = uint16_t(m_aud.wfx.channels * 2);
    m_aud.wfx.avgBytesPerSec = m_aud.wfx.blockAlign * m_aud.wfx.samplesPerSec;
    mfSetSysInfo(&m_file, audio, nullptr, nullptr, &m_aud, nullptr);
  }
}

bool CAVMediafile::FileOpen()
{
  std::lock_guard<std::mutex> g(m_fileLock);
  return m_file != nullptr;
}

int32_t CAVMediafile::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name)
{
  const char* file = static_cast<const char*>(name);
  if (!file || !*file || strlen(file) >= MEDIAFILE_NAME_BYTES) {
    Log(0x80000000u, "Media file name missing or too long");
    return -1;
  }
  if (flags & 0x40000u) g_devioSettings.disableAudio = 1;
  CDevio::Open(channelMask, value, flags, nullptr);
  ReadBoardSettings("XJQ\\Internal0");
  OpenFile(file);
  m_openVideo = m_videoChannels;
  m_openAudio = m_audioChannels;
  // The meters are built once the sound is known and keep integrating; a
  // rebuild on every fed frame reset them and raced between feeding threads.
  InitLoudness();
  m_state.command = 3;
  CreateCodec(0);
  return 0;
}

void CAVMediafile::CloseAll()
{
  StopWorker(kStopPolls, kClosing);
  DeleteCodec();
  ClearRecQ();
  ClearPlayQ();
  std::lock_guard<std::mutex> g(m_fileLock);
  if (m_file) mfClose(&m_file);
  m_file = nullptr;
}

int32_t CAVMediafile::Close()
{
  CloseAll();
  CDevio::Close();
  return 0;
}

uint32_t CAVMediafile::OpenVideo(uint32_t mask)
{
  const auto hold = HoldState();
  if (BeginOpenVideo(mask) != 0) return uint32_t(-1);
  {
    std::lock_guard<std::mutex> g(m_fileLock);
    const uint32_t sf =
        vidGetSignalFormat(m_vid.rate, m_vid.scale, m_vid.bmi.width, abs(m_vid.bmi.height), 1);
    if (sf != XJQ_SIGNAL_NONE) m_signalFormat = sf;
  }
  const uint32_t length = m_vid.length;
  SetupVideoRecord();
  // The record keeps the file's length: the worker loops over it.
  m_vid.length = length;
  StartWorker("Devio::AvMediafileThread");
  return 0;
}

int32_t CAVMediafile::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask)
{
  if (!out) return -1;
  std::lock_guard<std::mutex> g(m_fileLock);
  if (!m_file) return -1;
  const uint32_t frame = m_currentFrame;
  const uint32_t type = kind & 1u;
  const uint32_t mask = type ? 1u : audioMask;
  // The host addresses sound by sample: the samples of the current frame.
  uint32_t at = frame, count = 1;
  if (!type) {
    uint32_t rate, scale;
    VideoRate(&rate, &scale);
    if (!rate || !scale) return -1;
    const uint64_t sr = m_aud.wfx.samplesPerSec;
    const uint64_t first = uint64_t(frame) * sr * scale / rate;
    const uint64_t next = uint64_t(frame + 1) * sr * scale / rate;
    at = uint32_t(first);
    count = uint32_t(next - first);
  }
  DFRAME* rec = *out;
  bool allocated = false;
  if (!rec) {
    if (DFrameMem(DFM_ALLOC, FrameBytes(type != 0), kFrameExtra, &rec) != 0 || !rec) return -1;
    allocated = true;
  }
  if (mfReadFrameUnc(&m_file, at, count, mask, type, rec, nullptr, 0xFFFFFFFFu) != 0) {
    if (allocated) DFrameMem(DFM_FREE, 0, 0, &rec);
    return -1;
  }
  if (type) m_lastVideoMs = vsyncGetCurMs();
  rec->position = int64_t(m_lastVideoMs.load());
  rec->ms = m_lastVideoMs.load();
  *out = rec;
  return 0;
}

uint32_t CAVMediafile::FrameBytes(bool video)
{
  if (video) {
    const uint32_t w = uint32_t(m_vid.bmi.width), h = uint32_t(abs(m_vid.bmi.height));
    return m_vid.bmi.sizeImage > w * h * 2 ? m_vid.bmi.sizeImage : w * h * 2;
  }
  // One pair of 16-bit samples for the longest frame of the cadence.
  uint32_t rate, scale;
  VideoRate(&rate, &scale);
  if (!rate || !scale) return 20112;
  const uint64_t samples = (uint64_t(m_aud.wfx.samplesPerSec) * scale + rate - 1) / rate + 16;
  return uint32_t(samples * 4);
}

void CAVMediafile::AdvanceFrame()
{
  // A file of no frames gives nothing to step through.
  const uint32_t length = m_vid.length;
  m_currentFrame = length ? (m_currentFrame + 1) % length : 0;
}

void CAVMediafile::FeedMonitors()
{
  const uint32_t w = uint32_t(m_vid.bmi.width), h = uint32_t(abs(m_vid.bmi.height));
  DFRAME* v = nullptr;
  if (DFrameMem(DFM_ALLOC, w * h * 4, kFrameExtra, &v) == 0 && v) {
    if (GetRecFrame(&v, 1, 1) == 0 && v->length) AddVidMon(v, 1);
    DFrameMem(DFM_FREE, 0, 0, &v);
  }
  const uint32_t channels = m_aud.wfx.channels;
  const uint32_t pairs = channels / 2 > DEVIO_AUDIO_PAIRS ? DEVIO_AUDIO_PAIRS : channels / 2;
  DFRAME* pair[DEVIO_AUDIO_PAIRS] = {};
  for (uint32_t i = 0; i < pairs; ++i) {
    if (DFrameMem(DFM_ALLOC, 20112, kFrameExtra, &pair[i]) != 0 || !pair[i]) {
      pair[i] = nullptr;
      continue;
    }
    pair[i]->length = 0;
    if (GetRecFrame(&pair[i], 0, 3u << (2 * i)) != 0) pair[i]->length = 0;
  }
  if (channels >= 2 && pair[0] && pair[0]->length && m_aud.wfx.blockAlign) {
    // Pairs shorter than the first are not read past their end: each pair
    // gives at most its own samples, the rest of the mix stays silent.
    const uint32_t frames = pair[0]->length / 4;
    DFRAME* mix = nullptr;
    if (DFrameMem(DFM_ALLOC, pairs * pair[0]->capacity, kFrameExtra, &mix) != 0 || !mix) {
      Log(0x80000000u, "Unable to allocate");
    } else {
      mix->length = pairs * 4 * frames;
      memset(mix->data, 0, mix->length);
      const uint8_t* src[16] = {};
      uint32_t used = 0;
      for (uint32_t i = 0; i < pairs && i < 16; ++i)
        if (pair[i] && pair[i]->length >= frames * 4) src[used++] = pair[i]->data;
      if (used) {
        AudioInterleave16to16_16(mix->data, src, frames, used * 2);
        AudioRemap16Bit(mix->data, used * 2, mix->length, frames, m_audioMapIn, m_pairLevelA, m_pairLevelB);
        MeasureLoudness(frames, used * 2, 16, mix->data);
      }
      DFrameMem(DFM_FREE, 0, 0, &mix);
    }
  }
  for (uint32_t i = 0; i < pairs; ++i) {
    if (!pair[i]) continue;
    if (pair[i]->length) AddAudMon(pair[i], int32_t(i));
    DFrameMem(DFM_FREE, 0, 0, &pair[i]);
  }
  AdvanceFrame();
}

void CAVMediafile::WorkerLoop()
{
  // Waits end early once the board is closing.
  auto nap = [this](uint32_t ms) {
    while (ms && m_run) {
      const uint32_t step = ms < 5 ? ms : 5;
      vsyncSleepExact(step);
      ms -= step;
    }
  };
  while (m_run) {
    if (!FileOpen()) {
      nap(500);
      if (!m_run) break;
      const auto hold = HoldState();
      OpenFile(m_fileName);
      if (FileOpen()) InitLoudness();  // the sound is known now
      continue;
    }
    // A pass over the current frame is one step under the lock; the naps
    // between passes are outside it.
    uint32_t pause = 10;
    {
      const auto hold = HoldState();
      switch (m_state.command) {
      case 0:
      case 1: pause = 30; break;
      case 2: pause = 5; break;
      case 3:
      case 4:
      case 20: {
        if (m_scope && m_videoMonitorHandle) FeedMonitors();
        uint32_t rate, scale;
        VideoRate(&rate, &scale);
        if (!rate) {
          rate = 30000;
          scale = 1001;
        }
        pause = uint32_t(uint64_t(scale) * 800 / rate);
        break;
      }
      default: break;
      }
    }
    nap(pause);
  }
}

namespace {
CDevio* makeMediafile(uint32_t flags) { return new CAVMediafile(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_MEDIAFILE, makeMediafile, nullptr); }
} g_registrar;
} // namespace
