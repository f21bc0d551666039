// The shared-memory board: mapping, the reader thread's picture and sound
// steps with their bounds checks, and the board's items.
#include "avshmem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devio.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvaudioremap.h"
#include "kvcc.h"
#include "kvutil.h"
#include "vclock.h"
#include "xjqutil.h"

namespace {

const char* const kTag = "DevIOShMem";
constexpr uint32_t kFrameExtra = 16960;
constexpr int kStopPolls = 99;

struct TagRow {
  const char* tag;
  const char* board;
};
constexpr TagRow kTags[] = {
    {"Devio", "Pantrel Internal"},     {"AdobeTransmitter", "Pantrel Adobe"},
    {"AvidHwSdk", "Pantrel Avid"},     {"OpenFX", "Pantrel OFX"},
    {"Assimilate", "Pantrel Assimilate"}, {"ArVr3D", "Pantrel Ar/Vr/3D"},
};

// A word of the section, read as the writer last left it.
uint32_t word(const uint8_t* view, uint32_t offset)
{
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(view + offset), __ATOMIC_ACQUIRE);
}

// Video header words.
enum : uint32_t {
  kVStamp = 2048, kVBytes = 2052, kVWidth = 2056, kVHeight = 2060, kVBits = 2064, kVRate = 2068, kVScale = 2072,
  kVFourcc = 2076, kVScan = 2080, kVFullRange = 3108, kVPrimaries = 3112, kVTransfer = 3116, kVFrameWords = 3124,
  kVCaptionFlags = 3160, kVCaptionBytes = 3164, kVCaption = 3168,
  kAStamp = 8192, kARate = 8200, kABits = 8204, kAChannels = 8208, kASamples = 8212,
};

void napWhileRunning(std::atomic<int32_t>& run, uint32_t ms)
{
  while (ms && run) {
    const uint32_t step = ms < 10 ? ms : 10;
    vsyncSleepExact(step);
    ms -= step;
  }
}

} // namespace

const char* ShMemSectionTag(uint32_t type) { return type < 6 ? kTags[type].tag : nullptr; }
const char* ShMemBoardName(uint32_t type) { return type < 6 ? kTags[type].board : nullptr; }

CAVShMem::CAVShMem(uint32_t openFlags) : CCaptureBoard(openFlags, kTag)
{
  m_boardKind = DEVIO_KIND_SHMEM;
  m_bits = 8;
  m_compressionSetting = 0x1000000u;
  CaptureDefaultRecords(this);
  m_signalFormat = vidGetSignalFormat(30000, 1001, 1920, 1080, 1);
  memcpy(&m_monitorVid, &m_vid, sizeof(m_monitorVid));
  memcpy(&m_frameFormat, &m_vid, sizeof(m_frameFormat));
  m_frameFormat.header.height = -m_frameFormat.header.height;
}

CAVShMem::~CAVShMem() { Close(); }

const char* CAVShMem::BoardName() const
{
  const char* n = ShMemBoardName(m_type);
  return n ? n : "";
}

int32_t CAVShMem::SyncGetLocal(uint32_t* msOut, uint32_t, uint32_t)
{
  const uint32_t s = m_lastVideoStamp;
  const uint32_t t = s ? s : vsyncGetCurMs();
  if (msOut) *msOut = t;
  return int32_t(t);
}

void CAVShMem::Map()
{
  // "/" + the name, read-only; a section smaller than the layout is one
  // whose writer has not sized it yet (or never will): not mapped.
  const int fd = shm_open(("/" + m_sectionName).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    m_mapStatus = 120;
    return;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) < SHMEM_SECTION_BYTES) {
    close(fd);
    m_mapStatus = 120;
    return;
  }
  void* v = mmap(nullptr, SHMEM_SECTION_BYTES, PROT_READ, MAP_SHARED, fd, 0);
  if (v == MAP_FAILED) {
    m_fd = fd;
    m_mapStatus = 110;
    return;
  }
  m_fd = fd;
  m_view = static_cast<const uint8_t*>(v);
  m_havePicture = false;
  m_mapStatus = 0;
}

void CAVShMem::Unmap()
{
  m_mapStatus = -1;
  if (m_view) munmap(const_cast<uint8_t*>(m_view), SHMEM_SECTION_BYTES);
  m_view = nullptr;
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_havePicture = false;
}

int32_t CAVShMem::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name)
{
  if (flags & 0x40000u) g_devioSettings.disableAudio = 1;
  m_type = flags & 0xFFu;
  const char* tag = ShMemSectionTag(m_type);
  if (!tag) return -1;
  m_sectionName = std::string(AV_SHMEM_IDENTIFIER) + tag;
  Map();
  CDevio::Open(channelMask, value, flags & ~0xFFu, name);
  ReadBoardSettings("XJQ\\Internal0");
  m_videoChannels = 1;
  m_audioChannels = 0xFF;
  m_openVideo = m_openAudio = 0;
  m_state.command = 0;
  CreateCodec(0);
  StartWorker("Devio::AvShMemThread");
  return 0;
}

int32_t CAVShMem::Close()
{
  m_run = 0;
  DevioStopWorker(&m_thread, &m_threadId, "Devio::AvShMemThread", kStopPolls, 10, kTag,
                  "Unable to close thread, waiting (DevIO::AVShMem)");
  DeleteCodec();
  ClearRecQ();
  ClearPlayQ();
  Unmap();
  return 0;
}

uint32_t CAVShMem::OpenVideo(uint32_t mask)
{
  const auto hold = HoldState();
  if (BeginOpenVideo(mask) != 0) return uint32_t(-1);
  SetupVideoRecord();
  return 0;
}

uint32_t CAVShMem::OpenAudio(uint32_t mask)
{
  const auto hold = HoldState();
  if (g_devioSettings.disableAudio) {
    Log(0x40000000u, "DevIO audio disabled");
    m_openAudio = 0;
    return 0;
  }
  const uint32_t channels = totalChannels(mask);
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.bitsPerSample = 32;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.channels = uint16_t(channels);
  m_aud.wfx.blockAlign = uint16_t(4 * channels);
  m_aud.wfx.avgBytesPerSec = m_aud.wfx.blockAlign * 48000u;
  m_audioChannels = m_openAudio = mask;
  if (m_scope && g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
  return m_openAudio;
}

void CAVShMem::Refuse(const char* what, uint32_t value)
{
  ++m_refused;
  char t[160];
  snprintf(t, sizeof(t), "Shared memory header refused: %s %u", what, value);
  Log(0x80000000u, t);
}

void CAVShMem::WorkerLoop()
{
  uint32_t lastVideo = 0;
  bool seenVideo = false;
  while (m_run) {
    const int32_t status = m_mapStatus;
    if (status != 0) {
      napWhileRunning(m_run, 100);
      if (m_run && status % 3 == 0) {
        const auto hold = HoldState();
        Map();
      }
      continue;
    }
    // A picture and its sound are taken under the lock, so a mode command
    // never lands halfway through them; the waits are outside it.
    bool stopped = false, idle = false;
    {
      const auto hold = HoldState();
      const int32_t mode = m_state.command;
      if (mode != 0 && mode != 3 && mode != 4 && mode != 20) {
        stopped = true;
      } else {
        const uint32_t stamp = word(m_view, kVStamp);
        if (seenVideo && stamp == lastVideo) {
          idle = true;
        } else if (stamp != 0 || seenVideo) {
          // A torn picture is read again at its new stamp.
          if (VideoStep(stamp)) {
            lastVideo = stamp;
            seenVideo = true;
          }
        } else {
          idle = true; // a fresh, zeroed section holds no picture yet
        }
        if (m_havePicture && word(m_view, kAStamp) != m_lastAudioStamp) AudioStep();
      }
    }
    if (stopped) napWhileRunning(m_run, 10);
    else if (idle) vsyncSleepExact(1);
  }
}

bool CAVShMem::VideoStep(uint32_t stamp)
{
  const uint8_t* v = m_view;
  const uint32_t bytes = word(v, kVBytes);
  const int32_t width = int32_t(word(v, kVWidth));
  const int32_t height = int32_t(word(v, kVHeight));
  const uint32_t absHeight = height < 0 ? uint32_t(-int64_t(height)) : uint32_t(height);
  if (bytes == 0 || bytes > SHMEM_PAYLOAD_BYTES) {
    Refuse("picture bytes", bytes);
    return true;
  }
  if (width <= 0 || width > 16384 || absHeight == 0 || absHeight > 16384) {
    Refuse("picture size", uint32_t(width));
    return true;
  }
  uint32_t captionBytes = word(v, kVCaptionBytes);
  if (captionBytes > SHMEM_CAPTION_BYTES) captionBytes = SHMEM_CAPTION_BYTES;

  const uint32_t interval = stamp - m_lastFrameMs;
  m_framePeriodMsA = interval;
  m_framePeriodMsB = (interval + m_framePeriodMsB) / 2;
  m_lastFrameMs = stamp;
  m_lastInterval = interval;

  const uint32_t rate = word(v, kVRate), scale = word(v, kVScale), fourcc = word(v, kVFourcc);
  const uint32_t bitCount = word(v, kVBits) & 0xFFFFu, scan = word(v, kVScan);
  const uint32_t fullRange = word(v, kVFullRange), primaries = word(v, kVPrimaries), transfer = word(v, kVTransfer);
  const bool same = m_vid.bmi.height == height && m_vid.bmi.width == width && m_vid.rate == rate &&
                    m_vid.scale == scale && m_vid.fccHandler == fourcc && m_vid.bmi.compression == fourcc &&
                    m_vid.bmi.bitCount == bitCount && m_vid.pictureFlags == scan && m_fullRange == fullRange &&
                    m_primaries == primaries && m_transfer == transfer && m_matrix == transfer;
  if (!same) {
    m_vid.bmi.height = height;
    m_vid.bmi.width = width;
    m_vid.rate = rate;
    m_vid.scale = scale;
    m_vid.bmi.bitCount = uint16_t(bitCount);
    m_vid.fccHandler = m_vid.bmi.compression = fourcc;
    m_vid.pictureFlags = scan;
    m_fullRange = fullRange;
    m_primaries = primaries;
    // No matrix word in the header: the transfer stands in for it.
    m_transfer = m_matrix = transfer;
    if (rate && scale) {
      const uint32_t sf = vidGetSignalFormat(rate, scale, width, int32_t(absHeight), (scan & 0x100u) ? 0 : 1);
      if (int32_t(sf) != m_detectedFormat) {
        char from[260] = {}, to[260] = {};
        DevioSignalFormatName(uint32_t(m_detectedFormat.load()), from, sizeof(from));
        DevioSignalFormatName(sf, to, sizeof(to));
        ErrOut("\nFormat Change From %s To %s", from, to);
        m_detectedFormat = int32_t(sf);
        m_reconfigure = 1;
      }
    }
    uint32_t comp = m_compressionSetting, bits = m_bits;
    if (fourcc == 0x32767579u) comp = 0x1000000u, bits = 8;
    else if (fourcc == 0x76323130u) comp = 0x2000u, bits = 10;
    else if (fourcc == 0) comp = bitCount == 24 ? 32u : 0x800000u, bits = bitCount == 24 ? 24u : 32u;
    if (comp != m_compressionSetting || bits != m_bits) {
      m_compressionSetting = comp;
      m_bits = bits;
      m_reconfigure = 1;
    }
    memcpy(&m_monitorVid, &m_vid, sizeof(m_monitorVid));
    memcpy(&m_frameFormat, &m_vid, sizeof(m_frameFormat));
  }
  if (m_detectedFormat == -1) m_detectedFormat = int32_t(m_signalFormat);

  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, kFrameExtra, &f) != 0 || !f) {
    m_audioAt = bytes;
    m_havePicture = true;
    return true;
  }
  memcpy(f->data, v + SHMEM_PAYLOAD, bytes);
  uint32_t frameWords[5];
  memcpy(frameWords, v + kVFrameWords, sizeof(frameWords));
  const uint32_t captionFlags = word(v, kVCaptionFlags);
  if (captionBytes) memcpy(f->caption, v + kVCaption, captionBytes);
  if (m_afterCopy) m_afterCopy();
  // The writer may have begun the next picture while this one was copied:
  // a changed stamp means the copy is torn.
  if (word(v, kVStamp) != stamp) {
    ++m_torn;
    DFrameMem(DFM_FREE, 0, 0, &f);
    return false;
  }
  f->length = bytes;
  f->ms = stamp; // the frame's own time
  f->frameNumber = int32_t(frameWords[0]);
  f->tc1 = frameWords[1];
  f->ub1 = frameWords[2];
  f->tc2 = frameWords[3];
  f->ub2 = frameWords[4];
  if (captionBytes) {
    f->captionFlags = captionFlags;
    f->captionLength = captionBytes;
    uint32_t len = captionBytes;
    kvccRestripe708(f->caption, sizeof(f->caption) < 8192 ? sizeof(f->caption) : 8192, &m_captionCounter, &len);
    if (len <= sizeof(f->caption)) f->captionLength = len;
  } else {
    f->captionFlags = 0;
    f->captionLength = 0;
  }
  memcpy(m_curStatus, reinterpret_cast<uint8_t*>(f) + AV_FRAME_STATUS_OFFSET, sizeof(AvFrameStatus));
  m_lastVideoStamp = stamp;
  m_lastVideoMs = stamp;
  ++m_pictures;
  AddVidMon(f, 1);
  if ((StateCommand() == 3) && m_recQ) {
    PreviewQueueAdd(&f, 0);
    f->frameNumber = m_recordStart + m_framesRecorded;
    d_ListAddHead(m_recQ, f);
    ++m_framesRecorded;
  } else {
    PreviewQueueAdd(&f, 1);
    if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  }
  m_audioAt = bytes;
  m_havePicture = true;
  return true;
}

void CAVShMem::AudioStep()
{
  const uint8_t* v = m_view;
  m_lastAudioStamp = word(v, kAStamp);
  const uint32_t rate = word(v, kARate), bits = word(v, kABits), channels = word(v, kAChannels);
  const uint32_t samples = word(v, kASamples);
  if (channels == 0 || channels > SHMEM_MAX_CHANNELS) return Refuse("channels", channels);
  if (bits != 16 && bits != 24 && bits != 32) return Refuse("sample bits", bits);
  const uint32_t width = bits == 16 ? 2 : 4;
  const uint64_t blockBytes = uint64_t(samples) * channels * width;
  if (uint64_t(m_audioAt) + blockBytes > SHMEM_PAYLOAD_BYTES) return Refuse("audio bytes", uint32_t(blockBytes));
  if (bits != m_aud.wfx.bitsPerSample || channels != m_aud.wfx.channels || rate != m_aud.wfx.samplesPerSec) {
    m_reconfigure = 1;
    m_aud.wfx.bitsPerSample = uint16_t(bits);
    m_aud.wfx.channels = uint16_t(channels);
    m_aud.wfx.samplesPerSec = rate;
    if (m_aud.wfx.formatTag == 1) {
      m_aud.wfx.blockAlign = uint16_t((bits + 7) / 8 * channels);
      m_aud.wfx.avgBytesPerSec = rate * m_aud.wfx.blockAlign;
      m_aud.scale = m_aud.sampleSize = m_aud.wfx.blockAlign;
      m_aud.rate = m_aud.wfx.avgBytesPerSec;
      m_aud.suggestedBufferSize = m_aud.wfx.avgBytesPerSec / 2;
    }
  }
  const uint8_t* block = v + SHMEM_PAYLOAD + m_audioAt;
  MeasureLoudness(samples, channels, int32_t(width == 2 ? 16 : 32), block);
  static const uint32_t kIdentity[32] = {1, 2};
  // An odd channel count keeps its last channel: it goes out as the left
  // of a last pair whose right is silent.
  for (uint32_t p = 0; 2 * p < channels; ++p) {
    DFRAME* f = nullptr;
    if (DFrameMem(DFM_ALLOC, samples ? samples * 8 : 8, kFrameExtra, &f) != 0 || !f) continue;
    const uint32_t stride = channels * width;
    const bool right = 2 * p + 1 < channels;
    for (uint32_t s = 0; s < samples; ++s) {
      const uint8_t* src = block + size_t(s) * stride + size_t(2 * p) * width;
      uint8_t* dst = f->data + size_t(s) * 2 * width;
      memcpy(dst, src, width);
      if (right) memcpy(dst + width, src + width, width);
      else memset(dst + width, 0, width);
    }
    f->length = samples * 2 * width;
    f->ms = m_lastFrameMs;
    f->frameNumber = int32_t(m_pictures) - 1;
    AddAudMon(f, int32_t(p));
    if (width == 2)
      AudioRemap16Bit(f->data, 2, f->length, samples, kIdentity, &m_pairLevelA[p], &m_pairLevelB[p]);
    else
      AudioRemap32Bit(f->data, 2, f->length, samples, kIdentity, &m_pairLevelA[p], &m_pairLevelB[p]);
    if (m_pairTap) m_pairTap(p, f);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
}

int32_t CAVShMem::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const auto hold = HoldState();
  if (cmd->command != 14 && cmd->command != 15 && cmd->command != 16) return CCaptureBoard::SetMode(cmd);
  const bool get = cmd->command != 15;
  char name[64];
  switch (cmd->item) {
  case 60002:
    if (ShMemBoardName(m_type)) DevioModeCopyText(cmd, 0, ShMemBoardName(m_type));
    cmd->flags |= 0x2040u;
    return 1;
  case 417:
  case 1028: {
    if (!get) return CDevio::SetMode(cmd);
    const int32_t d = m_detectedFormat;
    cmd->value = d == -1 ? int32_t(m_signalFormat) : d;
    cmd->start = cmd->end = -1;
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(uint32_t(cmd->value), name, sizeof(name)));
    return cmd->value;
  }
  case 611:
    cmd->value = int32_t(m_signalFormat);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, name, sizeof(name)));
    cmd->flags |= 0x2040u;
    return cmd->value;
  default: return CCaptureBoard::SetMode(cmd);
  }
}

namespace {
CDevio* makeShMem(uint32_t flags) { return new CAVShMem(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_SHMEM, makeShMem, nullptr); }
} g_registrar;
} // namespace
