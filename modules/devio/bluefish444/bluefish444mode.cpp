// Mode commands of the Bluefish board: the transport (stop, pause, play,
// record, record while playing) sets the play and record targets and the
// transport word and starts or stops the card engines; the worker threads
// follow them on their next pass. The numbered items the board answers
// itself are here too.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>

#include "bluefish444.h"
#include "capturecommon.h"
#include "deviocodec.h"
#include "deviomode.h"
#include "kvcfg.h"
#include "kvlist.h"
#include "kvconfigkeys.h"
#include "kvlog.h"
#include "kvos.h"
#include "mediacmd.h"
#include "vclock.h"
#include "deviostate.h"

#define BF_MODE_SOURCE "modules/devio/bluefish444/bluefish444mode.cpp"

void BlueDebugPrint(const char* format, ...);

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

constexpr uint32_t kFlagSpeed = 0x10, kFlagMasks = 0x20, kFlagValue = 0x40, kFlagStart = 0x100, kFlagEnd = 0x400,
                   kFlagFieldOrder = 0x2000, kFlagItem = 0x10000;

bool isPal576(uint32_t sf) { return sf == 0x11A04019u || sf == 0x11A04219u || sf == 0x21A04219u; }

// A number of milliseconds from a frame count and the frame duration,
// computed in floating point and truncated.
uint32_t framesMs(double frames, double durationMs) { return (uint32_t)(frames * durationMs); }

void writeDword(const char* key, const char* name, uint32_t v) { kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1); }

// Whether the block's data area (as far as its size word and the standard
// block reach) holds text.
bool DataHasText(const MEDIACMD* cmd, const char* text)
{
  const size_t cap = DevioModeDataCapacity(cmd), n = strlen(text);
  if (cap < n) return false;
  return memmem(cmd->data, cap, text, n) != nullptr;
}

} // namespace

void CBlueFish444::CopyState(const MEDIACMD* cmd)
{
  uint32_t n = cmd->size;
  if (n > MEDIACMD_STD_SIZE || n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_STD_SIZE;
  DevioStoreState(&m_state, cmd, n);
}

uint32_t CBlueFish444::PeriodWholeMs() const { return (uint32_t)lround(m_framePeriodMs * 1000.0) / 1000; }

void CBlueFish444::SleepOneFrame()
{
  const uint32_t ms = PeriodWholeMs();
  if (ms) kvOSSleep(ms);
}

void CBlueFish444::RecordSetup(MEDIACMD* cmd, bool emptyQueues)
{
  m_recordStartPos = m_lastFrameAnswered.load();
  if (emptyQueues) {
    ClearPlayQ();
    ClearRecQ();
  }
  const uint32_t f = cmd->flags;
  m_recordSpeed = (f & kFlagSpeed) && cmd->speed != MEDIACMD_SPEED_UNSET ? cmd->speed : 0;
  if ((f & kFlagStart) && cmd->start != -1) {
    m_recordStartPos = cmd->start;
    if (cmd->start != 0 && (f & kFlagSpeed)) m_recordSpeed = cmd->start;
  }
  if ((f & kFlagValue) && cmd->value != -1) m_recordStartPos = cmd->value;
  if (m_recordPositionMode == 1 && (f & kFlagValue)) {
    if (cmd->value == -1) cmd->value = cmd->start;
    m_framesToRecord = (uint32_t)(cmd->end - cmd->start);
    if (!DataHasText(cmd, "::Edit")) m_recordStartPos = 0;
  } else {
    // A start of -1 is none given: the position stays.
    if (cmd->start != -1) m_recordStartPos = cmd->start;
    m_framesToRecord = (f & kFlagEnd) ? (uint32_t)(cmd->end + cmd->start) : 0xFFFFFFFFu;
    if (m_recordPositionMode == 1) {
      m_framesToRecord -= (uint32_t)cmd->start;
      m_recordStartPos = 0;
    }
  }
  m_framesRecorded = 0;
  if (m_codec) {
    if (m_vid.bmi.compression == 0x44484643u) m_codec->SetNewGuid();
    m_codec->SetMetaData(&m_info);
  }
}

void CBlueFish444::RecordTargetRule(const MEDIACMD* cmd)
{
  int32_t target;
  if ((cmd->flags & 0x10006u) == 0x10006u) {
    const uint32_t at = (uint32_t)cmd->item;
    if (vsyncMsDiff(at, vsyncGetCurMs()) < 0) {
      target = -1;
      BlueDebugPrint("\nRecord target Missed [%08X] Blank [%d]", 0xFFFFFFFFu, (int)CurrentBlankMs());
    } else {
      uint32_t t = at;
      uint32_t shift = 0;
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "ShiftPALOneFrame", &shift, 0);
      if (shift && (isPal576(m_signalFormat) || m_signalFormat == 0x1380B219u)) t -= PeriodWholeMs();
      target = (int32_t)t;
      const uint32_t blank = CurrentBlankMs();
      BlueDebugPrint("\nRecord target [%d] Blank [%d] Dif (%d)", (int)t, (int)blank, (int)(t - blank));
    }
  } else {
    const uint32_t blank = CurrentBlankMs();
    target = (int32_t)(blank + 500);
    BlueDebugPrint("\nSetting start time manual [%d] Blank [%d]", (int)target, (int)blank);
  }
  m_recordTarget = target;
  m_recordTargetAudio = target;
  if (m_audioOffsetMs != -1) m_recordTargetAudio = target - m_audioOffsetMs;
}

int32_t CBlueFish444::PlayTargetRule(MEDIACMD* cmd)
{
  const uint32_t now = CurrentBlankMs();
  if (cmd->speed != MEDIACMD_SPEED_UNIT) {
    for (int q = 0; q < 4 && m_output[q]; ++q) bfcVideoPlaybackStart(m_output[q], 0, 0);
    return -1;
  }
  const double delay = (double)m_playDelay * (double)m_frameStep * m_framePeriodMs;
  uint32_t target;
  const uint32_t f = cmd->flags;
  if ((f & 0x2u) && (f & kFlagItem) && !(f & 0x8u)) {
    const uint32_t at = (uint32_t)cmd->item;
    target = (f & 0x4u) ? at + PeriodWholeMs() : at + framesMs(1, delay);
  } else {
    target = now + framesMs(1, delay);
  }
  if (isPal576(m_signalFormat)) target -= PeriodWholeMs();
  const int32_t diff = vsyncMsDiff(target, now);
  if (diff < 0 || diff > 10000) {
    ErrOut("Illegal Target [%d] now [%d] diff %s%d", (int)target, (int)now, diff < 0 ? " Ms Too Early " : " Ms Too Late ",
           diff < 0 ? -diff : diff);
    return -1;
  }
  ClearPlayQ();
  return (int32_t)target;
}

int32_t CBlueFish444::SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t)
{
  const int32_t n = Frame(nullptr, msOut, 1);
  if (!fields) return n;
  const uint32_t half = (uint32_t)(m_framePeriodMs * 0.5);
  if (vsyncGetCurMs() - m_lastBlankMs.load() >= half) return 2 * n;
  if (msOut) *msOut += half;
  return 2 * n + 1;
}

int32_t CBlueFish444::Frame(AvFrameStatus* out, uint32_t* msOut, uint32_t flags)
{
  BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
  uint32_t counter = 0;
  if (h) bfcQueryCardProperty32(h, BLUE_PROP_PLAYBACK_CURRENT_UNIQUEID, &counter);
  if (m_output[0]) {
    uint32_t level = 0;
    bfcQueryCardProperty32(m_output[0], BLUE_PROP_PLAYBACK_FIFO_STATUS, &level);
    m_cardBuffered = level;
  }
  const uint32_t ringIndex = counter % 30;
  m_ringIndex = ringIndex;
  // Copies taken under the status lock: the worker's play and record steps
  // write both while this runs on the caller's thread.
  AvFrameStatus ring = {}, cur = {};
  {
    std::lock_guard<std::mutex> lock(m_statusLock);
    // A frame the card shows before the play step wrote its slot (the step
    // presents, then writes): the slot still holds a frame of 30 before, so
    // the frame answered last stands until then. So does it on a stopped
    // output, whose id 0 names no frame (an unwritten slot's id is 0 too).
    const bool noneShown = m_output[0] && counter == 0 && m_playRingUsed;
    if (!noneShown && (!m_playRingUsed || m_playRingId[ringIndex] == counter)) m_playShown = m_playRing[ringIndex];
    ring = m_playShown;
    if (m_curStatus) cur = *m_curStatus;
  }
  const int32_t mode = m_transportMode.load();
  if (mode == 1 || mode == 2 || mode == 20) {
    if ((flags & 0x10u) && mode == 1) {
      const uint32_t n = m_playQ ? d_ListCount(m_playQ) : 0;
      return ring.frameNumber + (int32_t)(n ? (n + 1) / 2 : 0);
    }
    if (flags & 0x20u) {
      if (!m_interlaced || !m_useFieldDup) return 3;
      return m_fieldOrder == m_interlaced ? 1 : 0;
    }
  }
  const uint32_t source = (flags & 0x200u) ? 4 : m_tcSource;
  // The block's first (frame number), second (first timecode) or fourth
  // (second timecode) word.
  auto word = [](const AvFrameStatus& s, int w) -> int32_t {
    return w == 2 ? (int32_t)s.tc1 : w == 4 ? (int32_t)s.tc2 : s.frameNumber;
  };
  auto copyOut = [&](const AvFrameStatus& from) {
    if (!out) return;
    memcpy(out, &from, sizeof *out);
    out->ancillary = nullptr;
  };
  int32_t n;
  switch (mode) {
  case 0:
  case 1:
    n = word(cur, source == 1 ? 4 : source == 2 ? 2 : 1);
    copyOut(cur);
    break;
  case 2:
    n = word(ring, source == 1 ? 2 : source == 2 ? 4 : 1);
    copyOut(ring);
    break;
  case 3:
  case 20:
    n = word(cur, source == 1 ? 4 : 2);
    copyOut(cur);
    if (out && m_streamFileType == 8 && m_loopLength) out->frameNumber = (int32_t)((uint32_t)cur.frameNumber % m_loopLength);
    break;
  default:
    n = m_recordStartPos;
    {
      std::lock_guard<std::mutex> lock(m_statusLock);
      m_frameStatus.frameNumber = n;
      if (m_curStatus) m_curStatus->frameNumber = n;
    }
    cur.frameNumber = n;
    copyOut(cur);
    break;
  }
  if (msOut) *msOut = CurrentBlankMs();
  m_lastFrameAnswered = n;
  return n;
}

int32_t CBlueFish444::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  StartThreads();
  const int32_t c = cmd->command;
  const int32_t was = m_transportMode.load();
  // The lock checks come before the base's handling: a board without the
  // direction takes no part of the command.
  const bool playLocked = m_playFlags == 1, recordLocked = m_recordFlags == 1;
  if (c == 0 && recordLocked) return -1;
  if ((c == 1 || c == 2) && playLocked) return -1;
  if ((c == 3 || c == 4 || c == 20) && recordLocked) return -1;
  int32_t monitorAnswer = 0;
  if (MonitorItem(cmd, &monitorAnswer)) return monitorAnswer;
  // Answered before the base sees the block: the base marks the level
  // item's masks as given (the caller's own flag decides which pair), and
  // its reading of the compression choices would change the "Compression"
  // reading by its own file types.
  if ((c == 14 || c == 15 || c == 16) && cmd->item == 214) return AudioLevelItem(cmd);
  if ((c == 14 || c == 16) && cmd->item == 731) return CompressionItem(cmd);
  CDevio::SetMode(cmd);
  if (c == 12) cmd->command = 12;
  switch (c) {
  case 0: {
    m_recordStartPos = m_lastFrameAnswered.load();
    if (cmd->flags & kFlagValue) {
      m_recordStartPos = cmd->value;
      std::lock_guard<std::mutex> lock(m_statusLock);
      if (m_curStatus) m_curStatus->frameNumber = cmd->value;
    }
    ClearPlayQ();
    m_playTarget = -1;
    if (was == 3) HwStopRecord();
    if (HwStartRecord() != 0) {
      cmd->command = 1;
      return 0;
    }
    m_currentSpeed = 0;
    CopyState(cmd);
    m_transportMode = 0;
    return 0;
  }
  case 1: {
    // From play, a frame the worker took before the pause goes out (and is
    // noted) first: the paused status, and the frame the monitor is told,
    // is then the last word on where the output stands.
    std::unique_lock<std::mutex> pass(m_playPassLock, std::defer_lock);
    if (was == 2 || was == 20) pass.lock();
    if (cmd->flags & kFlagFieldOrder) m_fieldOrder = m_interlaced == 1 ? 1 : 0;
    if (was == 0 || was == 3 || was == 4) {
      SleepOneFrame();
      m_playTarget = -1;
      ClearPlayQ();
      ClearRecQ();
      HwStopRecord();
      HwStartPlay();
    } else if (was != 1) {
      if (was == 2 || was == 20) {
        // The output stands on the frame it shows, not on the newest sent:
        // the paused status names that one.
        Frame(nullptr, nullptr, 0);
        std::lock_guard<std::mutex> lock(m_statusLock);
        if (m_curStatus && m_playRingUsed) memcpy(m_curStatus, &m_playShown, AV_FRAME_STATUS_BYTES);
      }
      m_transportMode = 1;
      HwStopPlay();
    }
    ClearPlayQ();
    m_currentSpeed = 0;
    CopyState(cmd);
    m_transportMode = 1;
    return 0;
  }
  case 2: {
    // A play without a speed is play at normal speed (unset, it would go
    // out as a shuttle: pictures without sound).
    if (!(cmd->flags & kFlagSpeed) || cmd->speed == MEDIACMD_SPEED_UNSET) {
      cmd->flags |= kFlagSpeed;
      cmd->speed = MEDIACMD_SPEED_UNIT;
    }
    if (cmd->flags & kFlagFieldOrder) m_fieldOrder = m_interlaced == 1 ? 1 : 0;
    // Capture stops before playback starts, so the hardware state ends as
    // playback started (stopping capture afterwards would leave it at
    // "capture stopped" and the next record-while-play would set the
    // outputs up again under the running FIFO).
    if (m_playTarget == -1 && (was == 0 || was == 3 || was == 4)) HwStopRecord();
    // Stills the pause left queued are not part of the play: played, the
    // first one would put every later picture a frame behind its sound
    // (the target rule's emptying of the queue does not run for a pending
    // or illegal target, nor without a change of speed).
    if (was != 2) {
      DropStills();
      HwStartPlay();
    }
    if (m_playTarget == -1) {
      if (cmd->speed != m_currentSpeed) {
        // The target first: the worker reads it before the new mode.
        const int32_t target = PlayTargetRule(cmd);
        m_playTarget = target;
        cmd->flags |= kFlagItem;
        cmd->item = target;
        SetModeMon(cmd);
      }
    }
    m_currentSpeed = cmd->speed;
    CopyState(cmd);
    m_transportMode = 2;
    return 0;
  }
  case 3:
  case 4: {
    RecordSetup(cmd, true);
    if (c == 3) BlueDebugPrint("\nRecord from %d to %d", (int)m_recordStartPos, (int)m_framesToRecord);
    m_playTarget = -1;
    if (HwStartRecord() != 0) {
      cmd->command = 1;
      if (c == 3) SleepOneFrame();
      return 0;
    }
    if (c == 3) RecordTargetRule(cmd);
    else m_recordTarget = m_recordTargetAudio = -1;
    m_currentSpeed = MEDIACMD_SPEED_UNIT;
    CopyState(cmd);
    m_transportMode = c;
    return 0;
  }
  case 20: {
    if (cmd->flags & kFlagMasks) {
      if (m_hwTransport != 1) HwStartPlay();
      m_hwTransport = 2;
      for (int q = 0; q < 4; ++q) {
        if (m_input[q]) bfcSetCardProperty32(m_input[q], 57, 4);
        if (m_output[q]) bfcVideoPlaybackStart(m_output[q], 0, 0);
      }
      cmd->flags |= kFlagSpeed;
      cmd->speed = MEDIACMD_SPEED_UNIT;
    }
    RecordSetup(cmd, false);
    RecordTargetRule(cmd);
    m_currentSpeed = MEDIACMD_SPEED_UNIT;
    CopyState(cmd);
    m_transportMode = 20;
    return 0;
  }
  case 12: {
    const uint32_t size = cmd->size;
    copyMediaCmd(cmd, &m_state, 0);
    cmd->size = size;
    cmd->command = 12;
    return 0;
  }
  case 19:
    ClearPlayQ();
    ClearRecQ();
    return 0;
  case 14:
  case 15:
  case 16: return ModeItem(cmd);
  default: return 0;
  }
}

int32_t CBlueFish444::ModeItem(MEDIACMD* cmd)
{
  const bool set = cmd->command == 15;
  switch (cmd->item) {
  case 8:
    if (set) m_tcType = (uint32_t)cmd->value;
    else cmd->value = (int32_t)tcType();
    return cmd->value;
  case 727: return SetModeValue(cmd);
  case 20000: {
    uint32_t level = 0;
    if (m_output[0]) bfcQueryCardProperty32(m_output[0], BLUE_PROP_PLAYBACK_FIFO_STATUS, &level);
    cmd->value = (int32_t)level;
    cmd->dataMask += (uint32_t)m_maxPlayBuffers;
    return cmd->value;
  }
  case 60004: {
    // The status line within the block the caller gave, never past the
    // standard data area.
    uint32_t mask0 = 0;
    memcpy(&mask0, m_vid.palette, sizeof mask0);
    const std::string line = CaptureStatusLine(GetBoardIndex(), m_signalFormat, m_vid.bmi.compression,
                                               m_vid.bmi.bitCount, mask0);
    const int32_t n = DevioModeCopyText(cmd, 0, line.c_str());
    cmd->value = n < 0 ? 0 : n;
    cmd->flags |= 0x2040u;
    return cmd->value;
  }
  case 65546:
    cmd->flags = kFlagValue;
    cmd->value = (int32_t)m_lastVideoMs;
    return cmd->value;
  case 1000007:
  case 1000008: return cmd->value;
  default: {
    const int32_t r = SetModeValue(cmd);
    return r == -1 ? -1 : cmd->value;
  }
  }
}

int32_t CBlueFish444::SetModeValue(MEDIACMD* cmd)
{
  if (cmd->channel == -1) cmd->channel = 0;
  const int32_t c = cmd->command;
  if (c != 14 && c != 15 && c != 16) return cmd->value;
  const bool set = c == 15;
  char name[64] = {};
  switch (cmd->item) {
  case -3: {
    const int32_t v = cmd->value;
    if (v >= 0 && v < 0x8000 && (v % 8) == 0) {
      m_frameOffset = (v + 0x3FFF) & ~0x3FFF;
    } else {
      m_frameOffset = 0;
      cmd->value = 0;
    }
    return cmd->value;
  }
  case 30:
    if (set) {
      m_forceVTRTC = (uint32_t)cmd->value;
      writeDword(kUnc, "ForceVTRTC", m_forceVTRTC);
    } else {
      cmd->value = (int32_t)m_forceVTRTC;
    }
    return cmd->value;
  case 200:
    if (set) {
      m_audioInputCurrent = (uint32_t)cmd->value;
      writeDword(m_cfgKey, "AudioInputCurrent", m_audioInputCurrent);
      return cmd->value;
    }
    if (m_openAudio && !m_audioDisabled) {
      cmd->value = (int32_t)m_audioInputCurrent;
      cmd->start = 1536;
    } else {
      cmd->value = cmd->start = -1;
    }
    cmd->flags |= 0x140u;
    return cmd->value;
  case 201:
    if (set) {
      cmd->value = -1;
      return -1;
    }
    cmd->flags |= 0x140u;
    if (m_openAudio && !m_audioDisabled) {
      cmd->value = 1536;
      return 1536;
    }
    cmd->value = cmd->start = -1;
    return -1;
  case 307:
    cmd->start = cmd->value = 256;
    return 256;
  case 309: case 310: case 311:
  case 402: case 403: case 404: case 405: case 406: case 407: case 408: case 409: case 410: case 411: case 412:
  case 413: case 414: case 415: case 416:
  case 500: case 501: case 502: case 503: case 504: case 505: case 506: case 507: case 508:
  case 604: case 605:
    cmd->value = -1;
    return -1;
  case 318:
    cmd->value = (int32_t)m_baseVancBytes;
    cmd->start = (int32_t)(m_videoLines + m_vancLines);
    cmd->end = abs(m_vid.bmi.height);
    cmd->flags |= 0x540u;
    return cmd->value;
  case 400: {
    BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
    if (set) {
      const uint32_t v = (uint32_t)cmd->value;
      const uint32_t ch = (v == 256 || (v & 0x0FF00000u)) ? 2 : v == 0x4000 ? 3 : 0;
      if (h) bfcSetCardProperty32(h, BLUE_PROP_INPUT_CHANNEL, ch);
      return cmd->value;
    }
    uint32_t ch = 0, product = 0;
    if (h) bfcQueryCardProperty32(h, BLUE_PROP_INPUT_CHANNEL, &ch);
    if (ch == 2) cmd->value = cmd->start = 256;
    else if (ch == 3) cmd->value = cmd->start = 0x4000;
    if (h) bfcQueryCardProperty32(h, BLUE_PROP_PRODUCT_ID, &product);
    if (product >= 1 && product <= 29 && product != 7 && product != 15 && product != 18 && product != 25)
      cmd->start |= 0x2000;
    cmd->flags |= 0x140u;
    return cmd->value;
  }
  case 417:
  case 611: {
    if (set) return -1;
    uint32_t mode = BLUE_INVALID_VIDEO_MODE;
    // The lock format: with no genlock source the card locks to mode 0.
    if (cmd->item == 611 && GenlockWord() < 0x10000u) mode = 0;
    else if (m_input[0]) bfcQueryCardProperty32(m_input[0], BLUE_PROP_INPUT_VIDEO_MODE, &mode);
    else mode = 0;
    uint32_t format = ModeToSignalFormat(mode);
    if (format == 0xFFFFFFFFu || format == 0) {
      if (cmd->item == 611) {
        cmd->value = 0;
        DevioModeCopyText(cmd, 0, "Not Connected");
        cmd->flags |= 0x2040u;
        return 0;
      }
      uint32_t out = m_outputMode;
      if (m_output[0]) bfcQueryCardProperty32(m_output[0], BLUE_PROP_VIDEO_MODE, &out);
      format = ModeToSignalFormat(out);
    }
    cmd->value = (int32_t)format;
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(format, name, 21));
    cmd->flags |= 0x2040u;
    return cmd->value;
  }
  case 225:
    cmd->flags |= 0x560u;
    cmd->videoMask = 0xFFFF;
    cmd->start = cmd->value = (int32_t)m_audioChannels;
    cmd->end = 3;
    return cmd->value;
  case 601: {
    if (set) {
      m_genlockProbed = cmd->value;
      return cmd->value;
    }
    const uint32_t v = GenlockWord(), w = v & 0xFFFF0000u;
    const int32_t locked = w > 0x40000u ? (w == 0x100000u || w == 0x110000u) : (w == 0x40000u || v < 0x30000u);
    m_genlockProbed = cmd->value = locked;
    cmd->flags |= 0x40u;
    return locked;
  }
  case 602: {
    BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
    if (set) {
      if (!h) return cmd->value;
      SetGenlockSource(cmd->value);
      // The user's choice: a later open does not look for another source.
      writeDword(kUnc, "GenlockSource", (uint32_t)cmd->value);
      return cmd->value;
    }
    cmd->start = 67;
    const uint32_t v = GenlockWord(), w = v & 0xFFFF0000u;
    if (v < 0x10000u) cmd->value = 2;
    else cmd->value = (w - 0x10000u > 0x30000u || w == 0x30000u) ? 1 : 64;
    uint32_t in = BLUE_INVALID_VIDEO_MODE;
    QueryInputMode(&in, 0);
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(ModeToSignalFormat(in), name, 21));
    cmd->flags |= 0x140u;
    return cmd->value;
  }
  case 612:
    if (set) {
      switch (m_signalFormat) {
      // The film rasters always go out on both links.
      case 0x2500C00Eu: case 0x2500C00Fu: case 0x2510C00Eu: case 0x2510C00Fu: m_disableDualLinkOut = 0; break;
      default: m_disableDualLinkOut = cmd->value == 1 ? 1 : 0; break;
      }
      writeDword(kUnc, "DisableDualLinkOut", (uint32_t)m_disableDualLinkOut);
      ApplyDualLinkSetup(m_alphaChromaSource);
      return cmd->value;
    }
    cmd->value = m_disableDualLinkOut;
    cmd->start = 1;
    cmd->flags |= 0x140u;
    return cmd->value;
  case 731: return CompressionItem(cmd);
  case 735:
    if (set) {
      m_vbWord = (uint32_t)cmd->value;
      return cmd->value;
    }
    cmd->value = cmd->start = (int32_t)m_vbWord;
    cmd->flags |= 0x40u;
    return cmd->value;
  case 1029: {
    const uint32_t mode = GenlockWord() & 0xFFFFu;
    cmd->value = mode != BLUE_INVALID_VIDEO_MODE ? 1 : 0;
    uint32_t format = ModeToSignalFormat(mode);
    // An HD reference of a 4K board: the quadrants may carry that mode.
    if (format != m_signalFormat) format = DetectQuadInputFormat(mode);
    cmd->start = (int32_t)format;
    cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
    return cmd->value;
  }
  case 600:
    if (set) return cmd->value;
    cmd->start = cmd->value = 256;
    cmd->flags |= 0x140u;
    return cmd->value;
  case 700:
    cmd->value = abs(m_vid.bmi.height);
    return 1;
  case 727:
    if (set) {
      m_streamFileType = (uint32_t)cmd->value;
      return cmd->value;
    }
    cmd->start = (int32_t)((abs(m_vid.bmi.height) <= 608 ? 0x2000103u & 0xF7EFDFFFu : 0x2000103u & 0xFBFDFFFFu));
    cmd->value = (int32_t)m_streamFileType;
    return cmd->value;
  case 800:
    cmd->value = 0;
    return 0;
  case 900: {
    // A set is the base handler's (the format the next open takes).
    if (set) return cmd->value;
    uint32_t start = m_cardClass == 2 ? 1616u : 3u;
    if (m_enableStandardDef) start += 3;
    if (m_cardType == 9) start += 0x20000040u;
    else if (m_cardType >= 33 && m_cardType <= 39) start += 0x20003040u;
    uint32_t mode = m_outputMode;
    if (m_output[0]) bfcQueryCardProperty32(m_output[0], BLUE_PROP_VIDEO_MODE, &mode);
    // The format on the output now; a mode the table does not name (or
    // none) answers the one the host asked for.
    uint32_t format = ModeToSignalFormat(mode);
    if (format == 0 || format == 0xFFFFFFFFu) format = m_pendingSignalFormat;
    if (m_output[3] || m_input[3])
      if (const uint32_t quad = QuadModeFormat(mode)) format = quad;
    cmd->value = (int32_t)format;
    cmd->start = (int32_t)start;
    cmd->flags |= 0x2540u;
    DevioModeCopyText(cmd, 0, DevioSignalFormatName(format, name, sizeof name));
    return cmd->value;
  }
  case 901:
    cmd->start = 0x4D246000;
    cmd->value = 0x1000000;
    cmd->flags |= 0x140u;
    return cmd->value;
  case 915:
    if (set) {
      m_hdsdiTransferType = (uint32_t)cmd->value;
      return cmd->value;
    }
    cmd->value = (int32_t)m_hdsdiTransferType;
    cmd->start = cmd->end = 0x30100533;
    cmd->flags |= 0x140u;
    return cmd->value;
  case 1028: {
    if (!m_output[0] && !m_input[0]) return cmd->value;
    uint32_t in = BLUE_INVALID_VIDEO_MODE, out = BLUE_INVALID_VIDEO_MODE;
    if (m_input[0]) QueryInputMode(&in, 0);
    if (m_output[0]) bfcQueryCardProperty32(m_output[0], BLUE_PROP_VIDEO_MODE, &out);
    if (!m_input[0]) in = out;
    if (!m_output[0]) out = in;
    cmd->value = ModeToSignalFormat(in) == ModeToSignalFormat(out) ? 1 : 0;
    cmd->start = (int32_t)ModeToSignalFormat(in);
    cmd->flags |= 0x140u;
    return cmd->value;
  }
  case 60002: {
    try {
      char cardName[64] = {};
      CardNameOf(cardName);
      // The driver's text within the caller's block: the copy is bounded
      // by the block's size and the standard data area.
      if (cmd->size > 85) {
        char text[256];
        snprintf(text, sizeof text, "%s #%u Verison (%d.%d.%d.%d SDK %d.%d.%d.%d)", cardName, m_boardId, 6, 0, 0, 0,
                 6, 0, 0, 0);
        DevioModeCopyText(cmd, 0, text);
      }
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception CBlueFish444::SetModeValue\n%s(%d) %s", BF_MODE_SOURCE, __LINE__, e.what());
    }
    cmd->value = 1;
    cmd->start = -1;
    cmd->flags |= 0x140u;
    return 1;
  }
  case 60003: {
    std::string text = DevioSignalFormatName(m_signalFormat, name, 21);
    text += " 1 of 1";
    DevioModeCopyText(cmd, 0, text.c_str());
    cmd->value = 1;
    return 1;
  }
  default:
    // Items the board does not answer itself: the base handler, which ran
    // first in SetMode, has answered them (running it again would apply a
    // set twice).
    return cmd->value;
  }
}
