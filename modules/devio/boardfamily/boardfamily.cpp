#include "boardfamily.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "capturecommon.h"
#include "deviocodec.h"
#include "devioinusefifo.h"
#include "deviomode.h"
#include "hostprocess.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"
#include "deviostate.h"

namespace {

const BoardFamilyTexts kTexts[] = {
    {"IPVideo ", "IPVideo", " IPVideo", true},
    {" DekTec", "DekTek", " DekTec", true},
    {" DeltaCast", "DeltaCast", " DeltaCast", true},
    {"Magewell", "AvNDI", " Magewell", false},
    {"Matrox Fabric", "AvNDI", " Matrox Fabric", true},
    {"Matrox DSX", "Matrox", " Matrox DSX", true},
};

// Milliseconds since midnight of the wall clock: the time-of-day frame
// count of a record start.
uint32_t msSinceMidnight()
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint32_t((uint64_t(ts.tv_sec) % 86400u) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

bool stopLike(int32_t state) { return state == 0 || state == 3 || state == 4; }

} // namespace

const BoardFamilyTexts& BoardFamilyTextsOf(BoardFamilyMember member)
{
  const size_t i = size_t(member);
  return kTexts[i < sizeof(kTexts) / sizeof(kTexts[0]) ? i : 0];
}

CBoardFamily::CBoardFamily(uint32_t openFlags, BoardFamilyMember member) : CDevio(openFlags), m_member(member) {}

bool BoardRasterOf(uint32_t code, const uint32_t* rasters, size_t count, BoardRaster* r)
{
  struct Size {
    uint32_t raster;
    int32_t width, height;
  };
  static constexpr Size kSizes[] = {
      {0x380B2, 1920, 1080}, {0x380C0, 2048, 1080}, {0x640F0, 3840, 2160}, {0x64100, 4096, 2160},
      {0x21090, 1280, 720},  {0x1A040, 720, 576},   {0x1A042, 720, 576},   {0x10040, 720, 486},
      {0x12042, 720, 486},
  };
  const uint32_t raster = (code >> 8) & 0xFFFFFu;
  bool carried = false;
  for (size_t i = 0; i < count; ++i) carried = carried || rasters[i] == raster;
  const Size* size = nullptr;
  for (const Size& s : kSizes)
    if (s.raster == raster) size = &s;
  if (!carried || !size) return false;
  struct Rate {
    uint32_t code, rate, scale;
  };
  static constexpr Rate kRates[] = {
      {0x17, 24000, 1001}, {0x18, 24, 1}, {0x19, 25, 1}, {0x1D, 30000, 1001},
      {0x1E, 30, 1},       {0x32, 50, 1}, {0x3B, 60000, 1001}, {0x3C, 60, 1},
  };
  for (const Rate& f : kRates)
    if (f.code == (code & 0xFFu)) {
      r->width = size->width;
      r->height = size->height;
      r->rate = f.rate;
      r->scale = f.scale;
      return true;
    }
  return false;
}

double CBoardFamily::FramePeriodMs() const
{
  if (m_vid.rate && m_vid.scale) return 1000.0 * double(m_vid.scale) / double(m_vid.rate);
  if (m_framePeriodMs > 0) return m_framePeriodMs;
  return 1001.0 / 30.0;
}

uint32_t CBoardFamily::StoreCloseSettings(const char* who)
{
  auto dword = [](const char* key, const char* name, uint32_t v) { kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1); };
  dword(m_cfgKey, "VideoInputCurrent", m_videoInputCurrent);
  dword(m_cfgKey, "VideoOutputCurrent", m_videoOutputCurrent);
  dword(m_cfgKey, "AudioInputCurrent", m_audioInputCurrent);
  dword(m_cfgKey, "AudioOutputCurrent", m_audioOutputCurrent);
  dword(m_cfgKey, "VideoInputAnalog", m_videoInputAnalog);
  dword(m_cfgKey, "VideoOutputAnalog", m_videoOutputAnalog);
  dword(m_cfgKey, "AvCodecCompression", m_codecFourCC);
  dword(m_cfgKey, "AllowAltCompression", m_allowAltCompression);
  dword(KVCFG_XJQ_ADVANCED_XJQUNC, "HDSDITransferType", m_transferType);
  uint32_t timeOfDay = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", &timeOfDay, 0) != 0) {
    timeOfDay = 0;
    dword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", 0);
  }
  if (kvCFGSave(KV_CFG_SHARED, nullptr, 0) != 0) ErrOut("CAUTION(%s): %s\n", who, "settings not saved");
  return timeOfDay;
}

void CBoardFamily::InputMap(uint32_t (&map)[DEVIO_AUDIO_MAP_ENTRIES])
{
  std::lock_guard<std::mutex> g(m_routingLock);
  memcpy(map, m_audioMapIn, sizeof map);
}

void CBoardFamily::FeedFrameMonitors(DFRAME* video, DFRAME* const* pairs, int count, DevioPairMeasure& meter,
                                     int32_t bits)
{
  if (video) AddVidMon(video, 1);
  if (count > DEVIO_AUDIO_PAIRS) count = DEVIO_AUDIO_PAIRS;
  const DFRAME* measured[DEVIO_AUDIO_PAIRS] = {};
  for (int pair = 0; pair < count; ++pair) {
    DFRAME* a = pairs[pair];
    if (!a || !a->data) continue;
    measured[pair] = a;
    PcAudioPeakRms(a->data, a->length, uint32_t(bits), &m_pairLevelA[pair], &m_pairLevelB[pair]);
    AddAudMon(a, pair);
  }
  // The loudness groups may span pairs (5.1, 7.1).
  if (measured[0]) meter.Measure(this, measured, count, bits);
}

void CBoardFamily::KeepCommand(const MEDIACMD* cmd)
{
  uint32_t n = cmd->size;
  if (n > sizeof(MEDIACMD)) n = sizeof(MEDIACMD);
  if (n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_HEADER_SIZE;
  DevioStoreState(&m_state, cmd, n);
}

int32_t CBoardFamily::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  if (!m_playQ) return 0;
  const int32_t c = cmd->command;
  if (c == 14 || c == 15 || c == 16) {
    const int32_t a = SetModeItem(cmd);
    if (a != -1 && (c == 14 || (c == 15 && a < 2))) return cmd->value;
    if (a != -1) return a;
  }
  return Transport(cmd);
}

int32_t CBoardFamily::Transport(MEDIACMD* cmd)
{
  switch (cmd->command) {
  case 0: return Stop(cmd);
  case 1: return Pause(cmd);
  case 2: return Play(cmd);
  case 3:
  case 4: return Record(cmd);
  case 5:
    ErrOut("ctEject\n");
    return CDevio::SetMode(cmd);
  case 12:
    return AnswerStateQuery(cmd, m_state.command);
  case 14:
  case 15:
  case 16: {
    const int32_t i = cmd->item;
    if ((i >= 402 && i <= 416) || (i >= 500 && i <= 509) || i == 608 || i == 609 || i == 915) {
      cmd->value = -1;
      return -1;
    }
    if (i >= 902 && i <= 904) return cmd->value;
    if (i == 65546) {
      cmd->value = int32_t(vsyncGetCurMs());
      cmd->flags = 0x40;
    }
    return CDevio::SetMode(cmd);
  }
  default: return CDevio::SetMode(cmd);
  }
}

int32_t CBoardFamily::Stop(MEDIACMD* cmd)
{
  if (m_item1017Hi) return -1;
  ClearPlayQ();
  const int32_t at = (cmd->flags & 0x40u) ? cmd->value : Frame(nullptr, nullptr, 0);
  m_startFrame = at;
  m_curStatus->frameNumber = at;
  m_recordCount = 0;
  m_commandMs = vsyncGetCurMs();
  KeepCommand(cmd);
  return CDevio::SetMode(cmd);
}

int32_t CBoardFamily::Pause(MEDIACMD* cmd)
{
  const int32_t state = m_state.command;
  const int32_t r = CDevio::SetMode(cmd);
  (void)r;
  if (stopLike(state)) {
    // Parked: the transfer threads see 18 and let go of the record side
    // before its queues are emptied.
    m_state.command = 18;
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(FramePeriodMs() * 1000.0)));
    ClearRecQ();
    KeepCommand(cmd);
    m_state.command = 18;
    return 0;
  }
  d_ListLock(m_playQ);
  bool kept = false;
  if ((cmd->flags & 0x40u) && state == 2 && m_state.speed != 0) {
    const DFRAME* newest = static_cast<const DFRAME*>(d_ListHead(m_playQ));
    if (newest && newest->frameNumber == cmd->value) {
      FlushPlayQ(1, true);
      kept = true;
    }
  }
  if (!kept) FlushPlayQ(0, true);
  d_ListUnLock(m_playQ);
  Frame(nullptr, nullptr, 0);
  KeepCommand(cmd);
  return 0;
}

int32_t CBoardFamily::Play(MEDIACMD* cmd)
{
  ClearRecQ();
  if (m_state.command == 2 && (cmd->flags & 0x01u)) return 0;
  if (cmd->flags & 0x140u) ClearPlayQ();
  uint32_t start;
  if ((cmd->flags & 0x10006u) == 0x10006u && texts().startTargetTimes) {
    start = uint32_t(cmd->item);
  } else {
    const double periodUs = FramePeriodMs() * 1000.0;
    const uint32_t delay = uint32_t(double(m_playDelay) * periodUs * double(m_frameRepeat) / 1000.0);
    const uint32_t from = ((cmd->flags & 0x10002u) == 0x10002u && texts().startTargetTimes)
                              ? m_curFrameRecord.timeMs
                              : vsyncGetCurMs();
    start = from + delay;
  }
  m_playStartMs = m_playTargetMs = start;
  cmd->flags |= 0x10006u;
  cmd->item = int32_t(start);
  m_commandMs = vsyncGetCurMs();
  KeepCommand(cmd);
  SetModeMon(cmd);
  return CDevio::SetMode(cmd);
}

int32_t CBoardFamily::Record(MEDIACMD* cmd)
{
  if (m_item1017Lo) return -1;
  const int32_t state = m_state.command;
  ClearPlayQ();
  m_recordCount = 0;
  int32_t start;
  if (m_recordFromZero == 1) {
    start = 0;
    if (!(cmd->flags & 0x40u)) {
      cmd->value = 0;
      cmd->flags |= 0x40u;
    }
  } else {
    start = Frame(nullptr, nullptr, 0);
  }
  if (cmd->flags & 0x100u) start = cmd->start;
  else if (cmd->flags & 0x40u) start = cmd->value;
  if (uint32_t(start) >= 0x7FFFFFFFu) start = 0;
  m_curStatus->frameNumber = start;
  if (state == 1 || state == 2) ClearPlayQ();
  ClearRecQ();

  const double period = FramePeriodMs();
  if (cmd->command == 3) {
    if (texts().startTargetTimes && (cmd->flags & 0x10006u) == 0x10006u) {
      m_recordStartMs = uint32_t(cmd->item);
      ErrOut("\nWe have a target %d ", cmd->item);
    } else if (texts().startTargetTimes && (cmd->flags & 0x10002u) == 0x10002u) {
      m_recordStartMs = uint32_t(cmd->item) + uint32_t(4.0 * period);
      ErrOut("\nWe have a start %d", int32_t(m_recordStartMs));
    } else {
      m_recordStartMs = vsyncGetCurMs() + uint32_t(4.0 * period);
      ErrOut("\nSetting start time manual %d", int32_t(m_recordStartMs));
    }
    cmd->flags |= 0x10006u;
    if (m_codec) {
      if (m_vid.bmi.compression == 0x44484643u) m_codec->SetNewGuid();
      m_codec->SetMetaData(&m_info);
    }
  }
  m_recordStartMs += uint32_t(period / 2.0);
  m_startFrame = start;
  if (cmd->flags & 0x100u) m_startFrame = cmd->start;
  else if (cmd->flags & 0x40u) m_startFrame = cmd->value;
  if (uint32_t(m_startFrame) >= 0x7FFFFFFFu) m_startFrame = 0;
  if ((cmd->flags & 0x10u) && cmd->speed != 0x7FFFFFFF) {
    m_todFrame = cmd->speed;
  } else {
    const double fps = (m_vid.rate && m_vid.scale) ? double(m_vid.rate) / double(m_vid.scale) : 1000.0 / period;
    m_todFrame = int32_t(fps * double(msSinceMidnight()) * 0.001);
  }
  m_curStatus->frameNumber = m_startFrame;
  m_recordCount = 0;
  m_endFrame = (cmd->flags & 0x400u) ? cmd->end : -1;
  m_commandMs = vsyncGetCurMs();
  KeepCommand(cmd);
  return CDevio::SetMode(cmd);
}

int32_t CBoardFamily::Monitor(MEDIACMD* cmd, bool get)
{
  return DevioVideoMonitorItem(this, cmd, get, &m_monitorVid, texts().closeMonitor);
}

int32_t CBoardFamily::SetModeItem(MEDIACMD* cmd)
{
  const int32_t c = cmd->command;
  if (c != 14 && c != 15 && c != 16) return -1;
  const bool get = c == 14;
  const bool set = c == 15;
  auto base = [&]() { return CDevio::SetMode(cmd); };
  char text[64];
  switch (cmd->item) {
  case 31: {
    base();
    if (!m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return cmd->value;
    return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
  }
  case 200:
    if (set) {
      m_audioInputCurrent = uint32_t(cmd->value);
      kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent, 1);
      return cmd->value;
    }
    cmd->flags |= 0x140u;
    cmd->start = 1024;
    cmd->value = int32_t(m_audioInputCurrent);
    return cmd->value;
  case 201:
    if (set) {
      cmd->value = -1;
      return -1;
    }
    cmd->flags |= 0x140u;
    cmd->value = 1024;
    cmd->start = 1584;
    return cmd->value;
  case 214: {
    cmd->flags |= 0x560u;
    cmd->value = 0;
    if (m_familyAudioMask) {
      int pair = __builtin_ctz(m_familyAudioMask) / 2;
      if (pair > 31) pair = 0;
      cmd->start = cmd->end = m_pairLevelA[pair];
      cmd->value = (cmd->speed >= 0 && cmd->speed <= 31) ? m_loudValue[cmd->speed] : cmd->start;
    }
    return cmd->value;
  }
  case 225: {
    base();
    cmd->flags |= 0x560u;
    cmd->audioMask = m_familyAudioMask;
    cmd->start = m_familyAudioMask == 0xFFFFFFFFu ? 0xFFFF : (m_familyAudioMask >= 255 ? 255 : 3);
    cmd->end = int32_t(m_familyAudioMask & 3u);
    cmd->value = int32_t(m_audioChannels);
    return cmd->value;
  }
  case 226:
  case 227: {
    // The base's channel maps: its get answers them, and the receive remap
    // (226) and the play side (227) read them. A larger index goes to the
    // base, which refuses it.
    if (get || cmd->audioMask > 32) return -1;
    const uint32_t v = uint32_t(cmd->value);
    std::lock_guard<std::mutex> g(m_routingLock);
    if (cmd->audioMask == 32) m_routingLast[cmd->item - 226] = v;
    else (cmd->item == 226 ? m_audioMapIn : m_audioMapOut)[cmd->audioMask] = v;
    return cmd->value;
  }
  case 307:
    base();
    cmd->value = cmd->start = cmd->end = 1;
    return 1;
  case 400:
    if (!get) return -1;
    base();
    cmd->flags |= 0x140u;
    cmd->value = cmd->start = 256;
    return 256;
  case 417:
    if (!get) return -1;
    cmd->start = 12371;
    cmd->value = int32_t(m_detectedFormat);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_detectedFormat, text, 21));
    return cmd->value;
  case 600:
    if (!get) return -1;
    base();
    cmd->flags |= 0x140u;
    cmd->start = 256;
    return cmd->value;
  case 601:
    if (!get) return -1;
    base();
    cmd->start = 1;
    cmd->value = 0;
    return 0;
  case 602:
    if (!get) return -1;
    base();
    cmd->value = 2;
    cmd->start = 3;
    cmd->end = 0;
    DevioModeCopyText(cmd, 0, "PTP");
    return 2;
  case 727:
    if (!get) return -1;
    base();
    cmd->start = 0x24C21DF;
    return cmd->value;
  case 730:
    base();
    cmd->flags |= 0x140u;
    cmd->value = cmd->start = 1;
    return 1;
  case 731:
    if (!get) return -1;
    return BoardFamilyCompressionChoice(this, cmd);
  case 738:
    if (!get) return -1;
    base();
    cmd->flags |= 0x540u;
    cmd->value = int32_t(m_audioBits);
    cmd->start = 16;
    cmd->end = 24;
    return cmd->value;
  case 800:
    base();
    if (cmd->value == 0) {
      m_videoType = 1;
      cmd->value = 1;
    }
    return cmd->value;
  case 900:
    if (!get) return -1;
    base();
    cmd->flags |= 0x140u;
    cmd->start = 12371;
    cmd->value = int32_t(m_signalFormat);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, text, 21));
    return cmd->value;
  case 1028:
  case 1029:
    if (!get) return -1;
    base();
    cmd->value = 1;
    cmd->start = int32_t(m_detectedFormat);
    return 1;
  case 1043:
    base();
    cmd->flags &= ~0x570u;
    cmd->value = cmd->start = cmd->end = -1;
    cmd->videoMask = 0xFFFFFFFFu;
    return 0;
  case 20000: {
    base();
    const bool playing = m_state.command == 1 || m_state.command == 2;
    if (cmd->videoMask == 0) {
      d_List* l = playing ? m_audioPlayQ[0] : m_audioRecQ[0];
      cmd->start = l ? int32_t(d_ListCount(l)) : 0;
    } else {
      d_List* l = playing ? m_playQ : m_recQ;
      cmd->start = l ? int32_t(d_ListCount(l)) : 0;
      // Frames the translator holds are the queue's too.
      if (m_codec) cmd->start += int32_t(playing ? m_codec->CountPlayFrames() : m_codec->CountRecFrames());
    }
    cmd->value = 0;
    cmd->dataMask += 1;
    return 0;
  }
  case 60002:
    cmd->value = 1;
    DevioModeCopyText(cmd, 0, texts().boardName);
    cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
    return 1;
  case 60003: {
    cmd->value = 1;
    std::string d = DevioSignalFormatName(m_signalFormat, text, sizeof(text));
    d += texts().description;
    DevioModeCopyText(cmd, 0, d.c_str());
    cmd->flags |= 0x2040u;
    return 1;
  }
  case 60005:
    if (cmd->value != 1) return -1;
    cmd->value = -1;
    cmd->start = 0;
    return -1;
  case 64000: return Monitor(cmd, get);
  // The caller's video surface takes the monitor's pictures.
  case 64010:
    if (!m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return base();
    return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
  case 64001:
  case 64018: {
    if (!m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) {
      DevioSetMonitorWindow(reinterpret_cast<void*>(intptr_t(cmd->end)));
      return base();
    }
    char name[256] = {};
    if (DevioModeGetText(cmd, 0, name, sizeof(name)) > 0 && IsKnownHostProcess(name) != 0) cmd->start = cmd->end = -1;
    return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
  }
  case 65546:
    cmd->value = int32_t(m_curFrameRecord.timeMs);
    cmd->flags = 0x40u;
    return cmd->value;
  case -3:
    base();
    if (cmd->value < 0 || cmd->value > 0x7FFF || (cmd->value % 8) != 0) {
      m_frameOffset = 0;
      cmd->value = 0;
    } else {
      m_frameOffset = cmd->value;
    }
    return cmd->value;
  default: return -1;
  }
}
