// The channel's transport: stop, pause, play, record and record stop switch
// the channel's direction and its circulation; the task thread (konathread.cpp)
// then moves the frames. The answer is the block's value; the state the
// channel really reached (pause when a set-up fails) is its transport mode,
// which the owner stores as its transport state.
// Get and set items of the channel come through the same entry.
#include "ajakona.h"
#include "konaboard.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "kvutil.h"
#include "tcconv.h"
#include "vclock.h"

#include <string.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kClockCode = 65537;
constexpr uint32_t kNone = 0xFFFFFFFFu;

std::atomic<KonaClockCmdFn> g_clockCmd{nullptr};
std::atomic<uint32_t> g_clockType{2};

// Frames a second of a timecode type, as the timecode library counts them.
uint32_t typeFps(uint32_t type)
{
  switch (type & 0xFFu) {
  case 1: case 128: case 132: return 24;
  case 8: return 25;
  case 16: return 50;
  case 32: case 34: case 64: return 60;
  case 68: case 69: return 100;
  default: return 30;
  }
}

// The built-in house clock: the local time of day in the type it was told.
uint32_t localClockCmd(uint32_t code, MEDIACMD* cmd)
{
  if (code != kClockCode || !cmd) return 0xFFFFFFFFu;
  if (cmd->item == 8) {
    if (cmd->command == MCMD_SET_ITEM) g_clockType = uint32_t(cmd->value);
    cmd->value = int32_t(g_clockType.load());
    return 0;
  }
  // A status query answers the count with the clock's own millisecond time.
  const bool status = cmd->command == MCMD_STATUS;
  if (!status && (cmd->item != 1 || cmd->command == MCMD_SET_ITEM)) return 0xFFFFFFFFu;
  const uint32_t nowMs = vsyncGetCurMs();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  localtime_r(&ts.tv_sec, &t);
  const uint32_t type = g_clockType;
  char text[32];
  snprintf(text, sizeof text, "%02d:%02d:%02d:%02u", t.tm_hour, t.tm_min, t.tm_sec,
           unsigned(uint64_t(ts.tv_nsec) * typeFps(type) / 1000000000u));
  uint32_t frames = 0;
  if (tcconvTextToFrames(text, (type & 0xFFu) | TCCONV_FMT_TEXT, &frames) == TCCONV_ERROR) return 0xFFFFFFFFu;
  if (status) {
    cmd->value = int32_t(frames);
    cmd->item = int32_t(nowMs);
    return 0;
  }
  cmd->videoMask = frames;
  cmd->audioMask = 0;
  return 0;
}

// An empty get-item block as the house clock expects it.
void clockBlock(MEDIACMD& b, int32_t item, uint32_t flags, int32_t value)
{
  memset(&b, 0, sizeof b);
  b.marker = MEDIACMD_MARKER;
  b.size = MEDIACMD_STD_SIZE;
  b.channel = -1;
  b.speed = 0x7FFFFFFF;
  b.videoMask = b.audioMask = b.dataMask = kNone;
  b.start = b.end = -1;
  b.command = MCMD_GET_ITEM;
  b.flags = flags;
  b.item = item;
  b.value = value;
}

} // namespace

void KonaSetClockCmd(KonaClockCmdFn fn) { g_clockCmd = fn; }

uint32_t KonaClockCmd(uint32_t code, MEDIACMD* cmd)
{
  const KonaClockCmdFn fn = g_clockCmd.load();
  return fn ? fn(code, cmd) : localClockCmd(code, cmd);
}


int32_t CKonaBoard::fallBackToPause()
{
  m_setUpFailed = true;
  PlayPauseCirc();
  return 1;
}

// When capture is to start: at the time the command names (flags 0x10000 and
// 0x2, the time in the item word), less the offset and, for the 25-frame
// formats, half a frame (a whole one more with "ShiftPALOneFrame"); else
// three frames after the channel's current frame stamp.
void CKonaBoard::setRecordStartTime(const MEDIACMD& cmd)
{
  const uint32_t period = m_framePeriodUs;
  if ((cmd.flags & 0x10002u) == 0x10002u) {
    m_recStartRequestMs = uint32_t(cmd.item);
    m_recStartTargetMs = uint32_t(cmd.item) - uint32_t(m_recStartOffsetMs);
    if (m_signalFormat == 0x11A04019u || m_signalFormat == 0x11A04219u || m_signalFormat == 0x1380B219u) {
      m_recStartTargetMs -= period / 2000;
      if (g_devioSettings.shiftPALOneFrame) m_recStartTargetMs -= period / 1000;
    }
    return;
  }
  m_recStartTargetMs = GetFrameStampMs() + 3 * period / 1000 + uint32_t(m_recStartOffsetMs);
  m_recStartRequestMs = m_recStartTargetMs;
}

// Asks the house clock for its timecode type; one that differs from the
// owner's is passed on as a set to the state callback.
void CKonaBoard::askClockType(MEDIACMD& b)
{
  const uint32_t type = m_owner->tcType();
  clockBlock(b, 8, 0x10040, int32_t(type));
  KonaClockCmd(kClockCode, &b);
  if (uint32_t(b.value) != type) {
    b.command = MCMD_SET_ITEM;
    m_owner->NotifyState(&b);
  }
}

// The time of day as a frame count: the clock's +52, else its +48. A field
// the clock did not answer (0, or still all ones) is none.
bool CKonaBoard::askTimeOfDay(MEDIACMD& b, uint32_t* tod, bool* from52)
{
  clockBlock(b, 1, 0x10000, -1);
  KonaClockCmd(kClockCode, &b);
  if (b.audioMask != 0 && b.audioMask != kNone) {
    *tod = b.audioMask;
    *from52 = true;
    return true;
  }
  if (b.videoMask != 0 && b.videoMask != kNone) {
    *tod = b.videoMask;
    *from52 = false;
    return true;
  }
  return false;
}

// The type whose offset a time of day gets: the high-rate formats count in
// their own 50 or 60 fps type.
uint32_t CKonaBoard::todOffsetType(bool from52, bool lowBitsOnly) const
{
  const uint32_t type = m_owner->tcType();
  const uint32_t high = (type == 4 || type == 32) ? 32u : 64u;
  if (from52 && !lowBitsOnly) {
    switch (m_signalFormat) {
    case 0x2210903Bu: case 0x2210903Cu: case 0x2380B23Bu: case 0x2380B23Cu: return high;
    default: return type;
    }
  }
  const uint32_t rate = m_signalFormat & 0x1FFu;
  if (rate == 50) return 16;
  if (rate == 59 || rate == 60) return high;
  return type;
}

uint32_t CKonaBoard::offsetTimeOfDay(uint32_t tod, bool from52, bool lowBitsOnly) const
{
  const auto op5 = reinterpret_cast<TcconvDayLastFrameFn>(tcconvProc(5));
  return op5 ? tod + op5(todOffsetType(from52, lowBitsOnly)) : tod;
}

// The start timecode of a record command: the one it names (+44, or +68
// with 0x100), else the owner's current one; with -1, or when none is
// known, the house clock's time of day.
void CKonaBoard::takeStartTimecode(MEDIACMD* cmd)
{
  CAjaKona& o = *m_owner;
  AvFrameStatus none{};
  AvFrameStatus& rec = o.m_curStatus ? *o.m_curStatus : none;
  const uint32_t f = cmd->flags;
  const bool named = (f & 0x10) && cmd->speed != MEDIACMD_SPEED_UNIT;
  if (named) {
    const int32_t t = ((f & 0x100) && cmd->start != 0) ? cmd->start : cmd->speed;
    cmd->speed = t;
    rec.tc1 = rec.tc2 = uint32_t(t);
    o.m_startTc = o.m_startTcCopy = m_recStartTc = uint32_t(t);
    if ((f & 0x100) && cmd->start != -1 && o.m_compressionSetting == 128) m_recStartFrame = cmd->start;
    o.m_todFlag = t == -1 ? 1 : 0;
    if (t == -1 && (f & 0x4000000)) o.m_todOffsetFlag = 1;
  } else {
    o.m_startTc = o.m_startTcCopy = 0;
    if (f & 0x100) {
      cmd->speed = cmd->start;
      rec.tc1 = rec.tc2 = m_recStartTc = uint32_t(cmd->start);
      if (o.m_compressionSetting == 128) m_recStartFrame = cmd->start;
    } else {
      m_recStartTc = rec.tc1;
      cmd->speed = int32_t(rec.tc1);
    }
  }
  const bool query = (o.m_todFlag && (o.m_startTc == 0 || o.m_startTc == kNone || o.m_startTc == 0x7FFFFFFFu)) ||
                     ((f & 0x10) && cmd->speed != MEDIACMD_SPEED_UNIT && m_recStartTc == kNone);
  if (!query) {
    o.m_startTc = o.m_startTcCopy = 0;
    o.m_todMomentMs = 0;
    return;
  }
  MEDIACMD b;
  askClockType(b);
  uint32_t tod = 0;
  bool from52 = false;
  if (askTimeOfDay(b, &tod, &from52)) o.m_startTc = o.m_todOffsetFlag ? offsetTimeOfDay(tod, from52, false) : tod;
  o.m_startTcCopy = o.m_startTc;
  o.m_todMomentMs = vsyncGetCurMs();
  m_recStartTc = o.m_startTc;
  cmd->speed = int32_t(o.m_startTc);
}

// The record start's line: with a time-of-day start still ahead, the
// frames until it are added to the start timecode.
void CKonaBoard::logRecordStart()
{
  CAjaKona& o = *m_owner;
  const uint32_t now = vsyncGetCurMs();
  const uint32_t format = (o.tcType() & 0xFFu) | 0x30100u;
  char from[260] = "", to[260] = "";
  if (o.m_todMomentMs != 0 && m_recStartTargetMs != kNone) {
    const int32_t ahead = vsyncMsDiff(m_recStartTargetMs, now);
    const int32_t added = ahead > 0 && m_framePeriodUs ? int32_t(1000.0 * ahead / m_framePeriodUs) : 0;
    tcconvFramesToText(m_recStartTc, format, from);
    tcconvFramesToText(m_recStartTc + uint32_t(added), format, to);
    m_recStartTc += uint32_t(added);
    ErrOut("\n***Record Vitc %s at %s (added %d frames)Frame #%d [start %d now %d](Tod=%d)", from, to, added,
           int(m_recStartTc), int(m_recStartTargetMs), int(now), int(o.m_todFlag));
  } else if (m_recStartTc != 0) {
    tcconvFramesToText(m_recStartTc, format, from);
    ErrOut("\n***Record Vitc %s Frame #%d [start %d now %d](Tod=%d)(frames in compress queue %d)", from,
           int(m_recStartTc), int(m_recStartTargetMs), int(now), int(o.m_todFlag), 0);
  }
}

// The source at the top of the owner's VITC (33) or LTC (34) precedence
// decides where RP188 comes from and whether LTC is read on the reference
// connector.
void CKonaBoard::applyPrecedenceSource(uint32_t source)
{
  switch (source) {
  case 1:
  case 16:
  case 2:
    WriteRegister(kVRegRP188SourceSelect, source == 2 ? 0 : 1);
    SetLtcFromReference(0);
    break;
  case 4:
    WriteRegister(kVRegRP188SourceSelect, 254);
    SetLtcFromReference(1);
    break;
  case 8:
  case 32:
  case 64:
  case 0x10000000:
    SetLtcFromReference(0);
    break;
  default:
    break;
  }
}

void CKonaBoard::storeUnc(const char* key, uint32_t value)
{
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, key, &value, 1);
}

// Items 608 and 609: the picture offset around its centre C, at most M.
int32_t CKonaBoard::offsetItem(MEDIACMD* cmd, bool set, bool horizontal)
{
  const int32_t centre = horizontal ? 4096 : 2048, most = horizontal ? 8192 : 4096;
  uint32_t& mine = horizontal ? m_horizontalOffset : m_verticalOffset;
  int32_t& kit = horizontal ? m_kitHOffset : m_kitVOffset;
  if (!set) {
    cmd->start = 0;
    cmd->end = most;
    mine = uint32_t(kit + centre);
    cmd->value = kit + centre;
    return cmd->value;
  }
  if (cmd->value == -1) cmd->value = centre;
  if (uint32_t(cmd->value) > uint32_t(most)) return cmd->value;
  mine = uint32_t(cmd->value);
  kit = cmd->value - centre;
  if (horizontal) SetVideoHOffset(ULWord(kit), 0);
  else SetVideoVOffset(ULWord(kit), 0);
  storeUnc(horizontal ? "HorizontalOffset" : "VerticalOffset", mine);
  return cmd->value;
}

// Get and set items of the channel; an item the channel has no handler for
// answers -1 and leaves the block as it was.
int32_t CKonaBoard::setItem(MEDIACMD* cmd)
{
  CAjaKona& o = *m_owner;
  const bool set = cmd->command == MCMD_SET_ITEM;
  const int32_t item = cmd->item;
  if ((item >= 402 && item <= 416) || (item >= 500 && item <= 508)) {
    cmd->value = -1;
    return -1;
  }
  switch (item) {
  case 509:
  case 1006:
  case 1047:
  case 1052:
    return cmd->value;
  case 8:
    if (set) {
      // 0 means the default type, as the board base reads it.
      __atomic_store_n(&o.m_tcType, cmd->value ? uint32_t(cmd->value) : 2u, __ATOMIC_RELAXED);
      SetAudioCadence(uint16_t(o.m_aud.wfx.samplesPerSec), uint8_t(o.m_aud.wfx.bitsPerSample), o.tcType());
    } else {
      cmd->value = int32_t(o.tcType());
    }
    return cmd->value;
  case 30:
    if (set) {
      m_forceVtrTc = uint32_t(cmd->value);
      storeUnc("ForceVTRTC", m_forceVtrTc);
    } else {
      cmd->value = int32_t(m_forceVtrTc);
    }
    return cmd->value;
  case 32:
    if (set) o.m_item32 = cmd->value;
    else cmd->value = o.m_item32;
    return cmd->value;
  case 33:
  case 34:
    if (set) {
      const uint32_t* order = item == 33 ? o.m_vitcPrecedence : o.m_ltcPrecedence;
      applyPrecedenceSource(order[0]);
    }
    return cmd->value;
  case 209:
  case 210:
    if (set) SetAudioCadence(uint16_t(o.m_aud.wfx.samplesPerSec), uint8_t(o.m_aud.wfx.bitsPerSample), o.tcType());
    return cmd->value;
  case 225: {
    // The device's channels, or the channel's own mask when larger; the
    // output pair's mask in +72.
    cmd->flags |= 0x560;
    const ULWord n = NTV2DeviceGetMaxAudioChannels(m_deviceId);
    uint32_t mask = n > 8 ? 0xFFFFu : n >= 8 ? 0xFFu : n >= 6 ? 0x3Fu : n >= 2 ? 3u : 0u;
    if (m_audioMask > mask) mask = m_audioMask;
    cmd->audioMask = mask;
    cmd->start = int32_t(mask);
    const uint32_t p = o.m_audioOutputPair;
    cmd->end = p >= 1 && p <= 7 ? int32_t(3u << (2 * p)) : 3;
    cmd->value = int32_t(o.m_audioChannels);
    return cmd->value;
  }
  case 228: {
    const bool sixteen = CanDo16ChAudio();
    if (set) {
      o.m_audioOutputPair = uint32_t(cmd->value);
      SetChannelControl(o.m_audioOutputPair & 3u, 3u << 24, 24, m_channel);
      // Eight pairs on the sixteen-channel devices: the channel's field of
      // the output source map.
      if (sixteen) WriteRegister(kRegAudioOutputSourceMap, o.m_audioOutputPair & 0xFu, 0xFu << (4 * (m_channel & 3)), 4 * (m_channel & 3));
    }
    cmd->value = int32_t(o.m_audioOutputPair);
    cmd->start = sixteen ? 0xFFFF : 0xFF;
    cmd->end = sixteen ? 7 : 3;
    return cmd->value;
  }
  case 236:
    if (set) {
      m_audioSyncTolerance = uint32_t(cmd->value);
      WriteRegister(kVRegAudioSyncTolerance, m_audioSyncTolerance);
    } else {
      ULWord v = m_audioSyncTolerance;
      if (ReadRegister(kVRegAudioSyncTolerance, v)) m_audioSyncTolerance = v;
      cmd->value = int32_t(m_audioSyncTolerance);
      cmd->start = 1;
      cmd->flags |= 0x140;
    }
    return cmd->value;
  case 300:
    if (set) {
      m_item300 = cmd->value;
    } else {
      cmd->value = m_item300;
      cmd->flags |= 0x40;
    }
    return cmd->value;
  case 318:
    cmd->value = int32_t(o.m_frameOffsetBytes);
    cmd->start = int32_t(m_bufferLines);
    cmd->end = o.m_vid.bmi.height < 0 ? -o.m_vid.bmi.height : o.m_vid.bmi.height;
    cmd->flags |= 0x540;
    return cmd->value;
  case 601:
    if (set) {
      m_genlockEnable = cmd->value != 0;
      SetSyncSource(m_genlockEnable, m_genlockSource, 0);
      storeUnc("GenlockEnable", m_genlockEnable);
    } else {
      cmd->value = int32_t(m_genlockEnable);
      cmd->flags |= 0x40;
    }
    return cmd->value;
  case 602:
    if (set) {
      const uint32_t v = uint32_t(cmd->value);
      if (v == 1) {
        m_genlockEnable = 0;
        m_genlockSource = 1;
      } else if (v == 2 || v == 4 || v == 8 || v == 16 || v == 32 || v == 64 || v == 256 || v == 512) {
        m_genlockEnable = 1;
        m_genlockSource = v;
      }
      SetSyncSource(m_genlockEnable, m_genlockSource, 0);
      storeUnc("GenlockSource", m_genlockSource);
      storeUnc("GenlockEnable", m_genlockEnable);
    } else {
      cmd->value = int32_t(m_genlockSource);
      switch (o.m_videoInputCurrent) {
      case 0: cmd->start = 7; break;
      case 1: case 4: case 0x8000: cmd->start = 0xB; break;
      case 2: case 0x1000: case 0x10000: cmd->start = 0x13; break;
      case 16: case 32: case 64: case 128: cmd->start = 0x23; break;
      case 256: case 2048: case 8192: case 0x4000: case 0x40000: case 0x1000000: case 0x2000000:
        cmd->start = 0x43;
        break;
      case 0x80000: case 0x100000: case 0x200000: case 0x400000: cmd->start = 0x83; break;
      default: break;
      }
      if (IsKonaIpDevice(m_deviceId)) cmd->start += 0x300;
      cmd->flags |= 0x140;
    }
    return cmd->value;
  case 604:
    cmd->value = 0;
    cmd->start = -1024;
    cmd->end = 1024;
    cmd->flags |= 0x540;
    return cmd->value;
  case 608:
  case 609:
    return offsetItem(cmd, set, item == 608);
  case 612:
    if (set) {
      switch (m_signalFormat) {
      case 0x2500C00Eu: case 0x2500C00Fu: case 0x2510C00Eu: case 0x2510C00Fu:
        m_disableDualLinkOut = 0;
        break;
      default: {
        m_disableDualLinkOut = cmd->value == 1;
        const int32_t state = m_transportMode;
        SetChannelDirection(state == 1 || state == 2 ? 0 : 1, true);
        break;
      }
      }
      storeUnc("DisableDualLinkOut", m_disableDualLinkOut);
    } else {
      cmd->value = int32_t(m_disableDualLinkOut);
      cmd->start = 1;
      cmd->flags |= 0x140;
    }
    return cmd->value;
  case 735:
    cmd->value = cmd->start = int32_t((o.m_vbEnabled ? 1u : 0u) | (o.m_vbSaveRaw ? 2u : 0u));
    cmd->flags |= 0x40;
    return cmd->value;
  case 614:
    if (set) {
      m_freeRunRef = cmd->value == 1;
      SetSyncSource(m_genlockEnable, m_genlockSource, 0);
    } else {
      cmd->start = int32_t(m_freeRunRef);
    }
    return cmd->value;
  case 60004: {
    const int32_t h = o.m_vid.bmi.height < 0 ? -o.m_vid.bmi.height : o.m_vid.bmi.height;
    if (h == 480 || h == 486 || h == 576 || h == 720 || h == 1080) return cmd->value;
    // The text stays within the block the caller gave.
    const size_t room = cmd->size > MEDIACMD_HEADER_SIZE ? cmd->size - MEDIACMD_HEADER_SIZE : 0;
    const size_t cap = room < sizeof cmd->data ? room : sizeof cmd->data;
    if (cap == 0) return cmd->value;
    // A text that fills the area gives up its end to the height.
    const std::string suffix = " (" + std::to_string(h) + ")";
    const char* text = reinterpret_cast<const char*>(cmd->data);
    std::string named(text, strnlen(text, cap - 1));
    if (suffix.size() > cap - 1) return cmd->value;
    if (named.size() + suffix.size() > cap - 1) named.resize(cap - 1 - suffix.size());
    named += suffix;
    memcpy(cmd->data, named.data(), named.size());
    cmd->data[named.size()] = 0;
    return cmd->value;
  }
  case -3:
    if (uint32_t(cmd->value) < 0x8000u && (cmd->value & 7) == 0) {
      m_frameDataOffset = uint32_t(cmd->value);
    } else {
      m_frameDataOffset = 0;
      cmd->value = 0;
    }
    o.m_frameOffset = int32_t(m_frameDataOffset);
    return cmd->value;
  default: {
    int32_t result = -1;
    return tableItem(cmd, set, &result) ? result : -1;
  }
  }
}

int32_t CKonaBoard::bumpPlay(MEDIACMD* cmd)
{
  CAjaKona& o = *m_owner;
  ErrOut("BUMPK\n");
  const int64_t asked = cmd->value;
  if (asked > 0) {
    // The frame due next (and its sound) shows that many frames longer. A
    // count of 0 is one showing, a negative one its size: the frames are
    // added to the showings the play step makes of it.
    const int64_t n = asked;
    d_ListLock(o.m_playQ);
    auto hold = [n](d_List* l) {
      if (!l || d_ListCount(l) == 0) return;
      if (DFRAME* f = static_cast<DFRAME*>(d_ListTail(l))) {
        const int64_t shown = f->framesLeft == 0 ? 1 : std::llabs(int64_t(f->framesLeft));
        const int64_t left = shown + n;
        f->framesLeft = left > INT32_MAX ? INT32_MAX : int32_t(left);
      }
    };
    hold(o.m_playQ);
    for (int p = 0; p < 8; ++p) hold(o.m_audioPlayQ[p]);
    d_ListUnLock(o.m_playQ);
    return 0;
  }
  // The newest frames go, never the two due next.
  int64_t n = -asked;
  const int64_t queued = d_ListCount(o.m_playQ);
  if (n + 2 > queued) {
    if (queued <= 2) {
      cmd->value = 0;
      return 0;
    }
    n = queued - 2;
  }
  if (n > 0) {
    const int64_t now = d_ListCount(o.m_playQ);
    FlushPlayQ(uint32_t(now > n ? now - n : 0), true);
  }
  cmd->value = int32_t(-n);
  return 0;
}

void CKonaBoard::reconcileCrosspoint()
{
  if (m_recCrosspoint2 == m_recCrosspoint) return;
  RecStopCirc();
  m_recCrosspoint = m_recCrosspoint2;
}

int32_t CKonaBoard::SetMode(MEDIACMD* cmd)
{
  if (!cmd || !m_owner) return -1;
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_SET_ITEM || cmd->command == MCMD_GET_ITEM2)
    return setItem(cmd);
  CAjaKona& o = *m_owner;
  const int32_t was = m_transportMode;
  // Status is answered, not kept: the masks of the command before it stay
  // the ones a record while playing sets up from.
  if (cmd->command == MCMD_STATUS) {
    cmd->command = was;
    return cmd->value;
  }
  int32_t to = was;
  const int32_t code = cmd->command;
  // A record that finds the channel on its own input (a record while
  // playing always does, once reconciled) but displaying takes it off
  // playout itself (below).
  const bool ownInput = code == 20 || m_recCrosspoint2 == m_recCrosspoint;
  // Every transport command but the state's get and set first goes back to
  // the channel's own input.
  switch (code) {
  case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 11: case 19: case 20:
    reconcileCrosspoint();
    break;
  default:
    break;
  }
  // Play relative to a running playout moves it by whole frames and
  // changes nothing else.
  if (code == 2 && (cmd->flags & 0x80) && was == 2 && IsCircRunning() && o.m_playQ) return bumpPlay(cmd);
  // A play that names its speed plays from the queue at that speed.
  m_playSpeedNamed = (code == 2 || code == 20) && (cmd->flags & 0x10) != 0;
  // A picture's extra showings belong to the play they were part of.
  if (code == 0 || code == 1 || code == 3 || code == 4 || code == 19 || code == 20 ||
      (code == 2 && was != 2 && was != 20)) {
    m_repeatLeft = 0;
    dropPendingField();
  }
  m_setUpFailed = false;
  switch (code) {
  case 0:   // stop: back to monitoring the input
  case 4:   // record stop
    PlayStopCirc();
    if (was != 3 && was != 20) o.ClearRecQ();
    m_recFrames = 0;
    if (SetChannelDirection(1, false) != 0) {
      to = fallBackToPause();
      break;
    }
    SetOutputSelect(0);
    RecStartCirc();
    to = code;
    break;
  case 1:   // pause: the card holds the frame on its output
    // From stop or play the frames queued for what came before are not
    // shown: the lists and the card's ring are emptied.
    // A cue (the owner's pause before a start) keeps the lists: they hold
    // the frames of the play it opens.
    if (was == 0 || was == 2) PauseFlush((cmd->flags & 0x80000000u) ? 0 : 1);
    if (IsCaptureActive()) RecStopCirc();
    SetChannelDirection(0, false);
    SetOutputSelect(1);
    if (!IsCircRunning() && !IsPlayPaused()) PlayStartCirc(-1);
    PlayPauseCirc();
    to = 1;
    break;
  case 2:   // play
    if (was != 1 && was != 2 && was != 20) {
      RecStopCirc();
      PlayStopCirc();
    } else if (was == 20) {
      RecStopCirc();
    }
    // Stills queued while paused are not frames of the play: played, the
    // first frame would go out twice, the first time with its sound.
    if (was != 2 && was != 20) o.DropQueuedStills();
    SetChannelDirection(0, false);
    o.ClearRecQ();
    SetOutputSelect(1);
    if (!IsCircRunning() || IsPlayPaused()) PlayStartCirc(-1);
    to = 2;
    break;
  case 20:
    if (!m_simultaneousRecPlay) cmd->command = 3;
    [[fallthrough]];
  case 3: {
    // The record start runs at a raised priority, the caller's given back.
    const KVHANDLE self = kvOSGetCurrentThread();
    const int priority = kvOSGetThreadPriority(self);
    kvOSSetThreadPriority(self, 15);
    ULWord mode = 1;   // a failed query counts as capture
    GetMode(m_channel, mode);
    const bool notCapture = mode != 1;
    // A displaying channel stops its playout and captures. A record while
    // playing keeps its playout: only a record that runs as a plain one.
    if (ownInput && cmd->command == 3 && mode == NTV2_MODE_DISPLAY) {
      PlayStopCirc();
      RecStartCirc();
    }
    m_recFrames = 0;
    m_recStartFrame = (cmd->flags & 0x40) ? cmd->value : 0;
    o.m_todOffsetFlag = 0;
    if (o.m_curStatus) o.m_curStatus->frameNumber = m_recStartFrame;
    takeStartTimecode(cmd);
    o.m_inPointMark = (cmd->flags & 0x200) ? cmd->start : 0;
    o.m_inPointMark2 = 0;
    m_recLength = (cmd->flags & 0x400) && !(cmd->flags & 0x400000) ? cmd->end - m_recStartFrame : -1;
    setRecordStartTime(*cmd);
    m_recWaitMs = (cmd->flags & 0x10002u) == 0x10002u ? m_recStartTargetMs : 0xFFFFFFFFu;
    o.ClearRecQ();
    // Record while playing sets the channel up from the masks of the
    // command before it.
    const int32_t setUp = cmd->command == 20 ? SimultaneousSetup(m_lastVideoMask, m_lastAudioMask)
                                             : SetChannelDirection(1, notCapture);
    if (setUp != 0) {
      to = fallBackToPause();
    } else {
      if (cmd->command == 3) {
        SetOutputSelect(0);
        o.ClearPlayQ();
      }
      m_transportMode = cmd->command;   // record during play keeps the playout
      RecStartCirc();
      AUTOCIRCULATE_STATUS st;
      if (AutoCirculateGetStatus(m_channel, st)) m_droppedBase = m_inputDropRef = st.acFramesDropped;
      to = cmd->command;
    }
    // A time-of-day start reads the clock again once the channel is set up.
    if (o.m_todFlag == 1) {
      MEDIACMD b;
      uint32_t tod = 0;
      bool from52 = false;
      const bool got = askTimeOfDay(b, &tod, &from52);
      askClockType(b);
      if (got) m_recStartTc = o.m_todOffsetFlag ? offsetTimeOfDay(tod, from52, true) : tod;
    }
    logRecordStart();
    kvOSSetThreadPriority(self, priority);
    break;
  }
  case 5:
    // The owner shows the queues; a channel only says it saw the key.
    ErrOut("Kona-%ld: ctEject\n", (long)m_boardNumber);
    break;
  case 13:
    ErrOut("Kona-%ld: ctSetState, m_dwBoard\n", (long)m_boardNumber);
    break;
  case 19:
    if (was == 1 || was == 2) {
      to = SetChannelDirection(0, false) == 0 ? 1 : 0;
    } else {
      to = SetChannelDirection(1, false) == 0 ? 0 : fallBackToPause();
    }
    break;
  default:
    break;
  }
  m_transportMode = to;
  // The periodic checks wait a full period after a command.
  switch (code) {
  case 0: case 1: case 2: case 3: case 4: case 6: case 11: case 19: case 20: {
    const XJQVIDEO& v = o.m_vid;
    m_configuredFps = (v.rate && v.scale) ? double(v.rate) / double(v.scale) : 0.0;
    m_taskPasses = 0;
    break;
  }
  default:
    break;
  }
  // A command whose set-up failed is not kept.
  if (!m_setUpFailed) {
    m_lastVideoMask = cmd->videoMask;
    m_lastAudioMask = cmd->audioMask;
  }
  // The answer is the block's value; the state reached is m_transportMode.
  return cmd->value;
}
