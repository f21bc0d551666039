// Mode commands of the screen-capture board: transport commands, status and
// the items that concern screen capture; the rest is the base's.
#include <string.h>

#include "deviomode.h"
#include "hostprocess.h"
#include "kvcfg.h"
#include "kvutil.h"
#include "screencap.h"

#include "capturecommon.h"
#include "deviostate.h"

namespace {

void copyIntoState(CKVScreenCap* b, const MEDIACMD* cmd)
{
  std::lock_guard<std::recursive_mutex> g(b->m_transportLock);
  uint32_t n = cmd->size;
  if (n > MEDIACMD_STD_SIZE) n = MEDIACMD_STD_SIZE;
  if (n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_HEADER_SIZE;
  DevioStoreState(&b->m_state, cmd, n);
}

int32_t forwardToMonitor(CDevio* b, MEDIACMD* cmd, bool* done)
{
  *done = false;
  if (!b->m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return -1;
  *done = true;
  return g_devioModeHooks.handleSetMode(b->m_videoMonitorHandle, cmd);
}

// Items 722 and 731 by the encode format: +68 of item 722 (-1 = by the
// compression), the bits it sets (0 = unchanged), and +68 of item 731.
struct EncodeRow {
  uint32_t format;
  int32_t start722;
  uint32_t bits722;
  uint32_t start731;
};
const EncodeRow kEncode[] = {
    {1, -1, 0, 0x1801B00u},       {2, -1, 0, 0x1839B05u},      {4, 3, 0, 0x8080u},
    {8, 3, 0, 0x1018000u},        {16, 1, 8, 0x80u},           {32, 2, 10, 0},
    {64, 3, 0, 0x10080u},         {128, -1, 0, 0x1818B00u},    {0x100, 1, 8, 0x1000000u},
    {0x200, 16, 0, 0},            {0x400, 16, 0, 0x800000u},   {0x800, 16, 0, 0x800000u},
    {0x1000, 16, 0, 0},           {0x2000, 2, 10, 0x10000u},   {0x4000, 2, 10, 0x41001000u},
    {0x8000, 1, 8, 0},            {0x20000, 1, 8, 0x80u},      {0x40000, 1, 8, 0xB00u},
    {0x1000000, 1, 8, 0x80u},     {0x80000, -2, 0, 0x1008080u}, {0x100000, 32, 0, 0},
    {0x800000, 32, 0, 8},         {0x8000000, 32, 0, 0},       {0x200000, 2, 10, 8},
    {0x10000000, 2, 10, 0x88u},   {0x400000, 3, 0, 0x1010B10u}, {0x2000000, 3, 0, 5},
    {0x4000000, 1, 0, 0x80u},
};

const EncodeRow* encodeRow(uint32_t f)
{
  for (const EncodeRow& r : kEncode)
    if (r.format == f) return &r;
  return nullptr;
}

void dnxCheck(CDevio* b, MEDIACMD* cmd)
{
  const uint32_t f = b->m_codecFourCC;
  if (f == 0x41563130u || f == 0x41566433u || f == 0x41566434u || f == 0x41566436u || f == 0x646E7271u) {
    cmd->start = 3;
    if (b->m_effBits != 8 && b->m_effBits != 10) b->m_effBits = 8;
  } else {
    cmd->start = 1;
    b->m_effBits = 8;
  }
}

void item722(CDevio* b, MEDIACMD* cmd)
{
  const EncodeRow* r = encodeRow(b->m_encodeFormat);
  if (!r) {
    cmd->start = 3;
    return;
  }
  if (r->start722 >= 0) {
    cmd->start = r->start722;
    if (r->bits722) b->m_effBits = r->bits722;
    return;
  }
  const bool dnx = b->m_compression >= 0x8000u && b->m_compression <= 0x800Fu;
  if (r->start722 == -2) { // 0x80000
    if (dnx) dnxCheck(b, cmd);
    else {
      cmd->start = 1;
      b->m_effBits = 8;
    }
    return;
  }
  // 1, 2 and 128 follow the 128 rule.
  if (b->m_compression == 0x1000u) {
    cmd->start = 2;
    b->m_effBits = 10;
  } else if (dnx) {
    dnxCheck(b, cmd);
  }
}

uint32_t item731(CDevio* b)
{
  const EncodeRow* r = encodeRow(b->m_encodeFormat);
  if (!r) return 0;
  if (b->m_encodeFormat == 4 && !(b->m_compression & 0x8000u) && !(b->m_compression & 0x80u)) b->m_compression = 0x8000u;
  if (b->m_encodeFormat == 128 && IsScopeHostProcess()) return 0xFFFFFFFFu;
  return r->start731;
}

} // namespace

int32_t CKVScreenCap::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  if (!m_playQ) return 0;
  const int32_t command = cmd->command;
  const bool itemCmd = command == 14 || command == 15 || command == 16;
  const bool get = command == 14 || command == 16;
  const bool set = command == 15;

  // Item step.
  int32_t itemAnswer = -1;
  if (itemCmd) {
    const int32_t item = cmd->item;
    int32_t b = -1;
    if (item != 1000007 && item != 65546) b = CDevio::SetMode(cmd);
    int32_t a = b;
    bool keepValue = false; // the base's answer does not replace the value
    bool done = false;
    switch (item) {
    case 31: a = forwardToMonitor(this, cmd, &done); keepValue = true; break;
    case 200:
      if (set) {
        m_audioInputCurrent = uint32_t(cmd->value);
        kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent, 1);
      } else {
        if (m_audioInputCurrent == 0) m_audioInputCurrent = 32;
        cmd->start = 1024;
        cmd->flags = 0x140;
      }
      a = 0;
      break;
    case 201:
      if (set) {
        cmd->value = -1;
        a = -1;
      } else {
        cmd->start = 1584;
        cmd->flags = 0x140;
        a = 0;
      }
      break;
    case 214:
      if (!(cmd->flags & 0x20u)) cmd->audioMask = 3;
      if (m_audioChannels & cmd->audioMask) {
        if (m_state.command == 1) cmd->start = cmd->end = 0;
        cmd->value = (cmd->speed >= 0 && cmd->speed <= 31) ? m_loudValue[cmd->speed] : cmd->start;
        a = cmd->value;
      } else {
        cmd->value = -1;
        a = -1;
      }
      keepValue = true;
      break;
    case 225:
      cmd->flags = 0x560;
      cmd->audioMask = 3;
      cmd->start = 3;
      cmd->end = 3;
      cmd->value = int32_t(m_audioChannels);
      a = cmd->value;
      keepValue = true;
      break;
    case 226:
    case 227:
      if (set && cmd->audioMask < 32) (item == 226 ? m_audioMapIn : m_audioMapOut)[cmd->audioMask] = uint32_t(cmd->value);
      break;
    case 307: cmd->start = cmd->end = 1; a = 1; break;
    case 400:
      if (get) {
        cmd->flags = 0x140;
        cmd->start = 0x3002100;
        a = 256;
      }
      break;
    case 600: if (get) { cmd->flags = 0x140; cmd->start = 256; } break;
    case 601: if (get) { cmd->start = 1; a = 0; } break;
    case 602:
      if (get) {
        a = 2;
        cmd->start = 3;
        cmd->end = 0;
        DevioModeCopyText(cmd, 0, "Input");
      }
      break;
    case 722:
      cmd->flags = 0x560;
      m_effBits = uint32_t(cmd->value);
      item722(this, cmd);
      break;
    case 727: if (get) cmd->start = 0x24C21DF; break;
    case 730: cmd->flags = 0x140; cmd->start = 1; a = 1; break;
    case 731: {
      cmd->value = int32_t(m_effCompression);
      cmd->end = int32_t(m_codecFourCC);
      uint32_t s = item731(this);
      if (m_allowAltCompression) s |= 0x80000000u;
      s &= (abs(m_vid.bmi.height) < 720) ? 0xFFFE77FFu : 0xFFFFFCFFu;
      cmd->start = int32_t(s);
      cmd->speed = 0x1000000;
      a = cmd->value;
      keepValue = true;
      break;
    }
    case 738:
      if (get) {
        cmd->value = int32_t(m_audioBits);
        cmd->flags = 0x540;
        cmd->start = 16;
        cmd->end = 24;
        a = cmd->value;
        keepValue = true;
      }
      break;
    case 800: a = 0; break;
    case 801:
    case 802: a = -1; break;
    case 900:
      if (get) {
        cmd->start = 13395;
        cmd->value = int32_t(m_signalFormat);
        char name[64];
        DevioModeCopyText(cmd, 0, DevioSignalFormatName(m_signalFormat, name, sizeof(name)));
        a = int32_t(m_signalFormat);
        keepValue = true;
      } else {
        a = CDevio::SetMode(cmd);
      }
      break;
    case 306:
    case 60004: a = CDevio::SetMode(cmd); keepValue = true; break;
    case 1028:
    case 1029: if (get) { cmd->start = int32_t(m_signalFormat); a = 1; } break;
    case 1039: {
      std::lock_guard<std::recursive_mutex> g(m_transportLock);
      CaptureStatusTimecodes(cmd, m_curStatus, m_tcType);
      cmd->flags = 0x560;
      a = 0;
      keepValue = true;
      break;
    }
    case 1040:
    case 1041:
    case 1042:
    case 1043:
      cmd->flags &= ~0x570u;
      cmd->value = cmd->start = cmd->end = -1;
      cmd->videoMask = 0xFFFFFFFFu;
      if (item != 1043) {
        cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
        cmd->speed = -1;
      }
      a = 0;
      keepValue = true;
      break;
    case 20000: {
      const bool play = m_state.command == 1 || m_state.command == 2;
      uint32_t n;
      if (cmd->videoMask) n = play ? d_ListCount(m_playQ) + CodecPlayQueued() : (m_recQ ? d_ListCount(m_recQ) : 0);
      else n = play ? d_ListCount(m_audioPlayQ[0]) : (m_audioRecQ[0] ? d_ListCount(m_audioRecQ[0]) : 0);
      cmd->start = int32_t(n);
      a = 0;
      break;
    }
    case 60002:
      cmd->value = 1;
      DevioModeCopyText(cmd, 0, "ScreenCap Win");
      cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
      a = 1;
      keepValue = true;
      break;
    case 60003:
      cmd->value = 1;
      DevioModeCopyText(cmd, 0, "ScreenCap Win");
      a = 1;
      keepValue = true;
      break;
    case 64000:
      a = DevioVideoMonitorItem(this, cmd, !set, &m_publishedVideo, "ScreenCap");
      keepValue = true;
      break;
    case 64001:
    case 64018:
      if (!m_videoMonitorHandle) {
        DevioSetMonitorWindow((void*)(intptr_t)cmd->end);
      } else {
        char title[256] = {};
        DevioModeGetText(cmd, 0, title, sizeof(title));
        if (IsKnownHostProcess(title) == 0) cmd->start = cmd->end = -1;
        a = forwardToMonitor(this, cmd, &done);
      }
      keepValue = true;
      break;
    case 64006:
    case 64020:
      // The scope engine's own items.
      if (m_scope && g_devioModeHooks.scopeSetMode) a = g_devioModeHooks.scopeSetMode(m_scope, this, cmd);
      keepValue = true;
      break;
    case 64010:
      if (m_scope && g_devioModeHooks.scopeSetMode) a = g_devioModeHooks.scopeSetMode(m_scope, this, cmd);
      if (a != 1) a = forwardToMonitor(this, cmd, &done);
      keepValue = true;
      break;
    case 65546:
      cmd->value = int32_t(m_lastInputMs.load());
      a = cmd->value;
      keepValue = true;
      break;
    case 1000007: CDevio::SetMode(cmd); a = cmd->value; keepValue = true; break;
    case int32_t(0xFFFFFFFDu):
      if (cmd->value >= 0 && cmd->value < 0x8000 && (cmd->value % 8) == 0) {
        m_frameOffset = cmd->value;
        a = cmd->value;
      } else {
        m_frameOffset = 0;
        cmd->value = 0;
        a = 0;
      }
      keepValue = true;
      break;
    default: break;
    }
    if (!keepValue && b != -1) cmd->value = b;
    itemAnswer = a;
    if ((itemAnswer != -1 && command == 14) || ((itemAnswer == 0 || itemAnswer == 1) && command == 15))
      return cmd->value;
    if (item == 228 || (item >= 402 && item <= 416) || (item >= 500 && item <= 509) || item == 608 || item == 609 ||
        item == 915) {
      cmd->value = -1;
      return -1;
    }
    if (item == 65546) cmd->value = int32_t(m_lastInputMs.load());
    return cmd->value;
  }

  // Transport commands.
  int32_t r = CDevio::SetMode(cmd);
  const int32_t st = m_state.command;
  const uint32_t periodMs = m_sys.framePeriodUs / 1000u;
  switch (command) {
  case 0: {
    if (m_item1017Lo) return -1;
    ClearPlayQ();
    const int32_t pos = (cmd->flags & 0x40u) ? cmd->value : Frame(nullptr, nullptr, 1);
    std::lock_guard<std::recursive_mutex> g(m_transportLock);
    m_captureStartFrame = pos;
    m_curStatus->frameNumber = pos;
    m_commandMs = NowMs();
    copyIntoState(this, cmd);
    m_state.value = pos;
    break;
  }
  case 1:
    CDevio::SetMode(cmd);
    if (st == 0 || st == 3 || st == 4) {
      {
        std::lock_guard<std::recursive_mutex> g(m_transportLock);
        DevioSetStateCommand(&m_state, 18);
      }
      SleepMs(periodMs);
      ClearRecQ();
      copyIntoState(this, cmd);
      return 0;
    }
    if (st == 2 && Count() > 0) {
      AvFrameDescriptor* d = new AvFrameDescriptor;
      SkipAndPeek(d, int32_t(Count()));
      std::lock_guard<std::recursive_mutex> g(m_transportLock);
      uint8_t* text = m_curStatus->ancillary;
      memcpy(m_curStatus, &d->status, sizeof(AvFrameStatus));
      m_curStatus->ancillary = text;
      delete d;
    }
    d_ListLock(m_playQ);
    FlushPlayQ(0, true);
    d_ListUnLock(m_playQ);
    {
      AvFrameStatus* scratch = new AvFrameStatus;
      Frame(scratch, nullptr, 0);
      delete scratch;
    }
    copyIntoState(this, cmd);
    return 0;
  case 2:
    ClearRecQ();
    if (st == 2 && (cmd->flags & 1u)) return 0;
    if (cmd->flags & 0x140u) ClearPlayQ();
    cmd->flags |= 0x10006u;
    m_commandMs = NowMs();
    copyIntoState(this, cmd);
    SetModeMon(cmd);
    break;
  case 3:
  case 4: {
    if (m_item1017Lo) return -1;
    ClearPlayQ();
    int32_t start;
    if (m_clipIdle == 1) {
      start = 0;
      if (!(cmd->flags & 0x40u)) {
        cmd->value = 0;
        cmd->flags |= 0x40u;
      }
    } else {
      start = Frame(nullptr, nullptr, 1);
    }
    if (cmd->flags & 0x100u) start = cmd->start;
    if (cmd->flags & 0x40u) start = cmd->value;
    if (start >= 0x7FFFFFFF || start < 0) start = 0;
    {
      std::lock_guard<std::recursive_mutex> g(m_transportLock);
      m_curStatus->frameNumber = start;
    }
    if (st == 1 || st == 2) ClearPlayQ();
    ClearRecQ();
    const uint32_t now = NowMs();
    uint32_t armed = m_recordStartMs.load();
    if (command == 3) {
      const uint32_t delay = uint32_t(int64_t(m_sys.framePeriodUs) * m_playDelay / 1000);
      if ((cmd->flags & 0x10006u) == 0x10006u) {
        armed = uint32_t(cmd->item);
        ErrOut("\nScreenCap We have a target %d ", int32_t(armed));
      } else if ((cmd->flags & 0x10002u) == 0x10002u) {
        armed = delay + uint32_t(cmd->item);
        ErrOut("\nScreenCap We have a start %d", int32_t(armed));
      } else {
        armed = now + delay;
        ErrOut("\nScreenCap Setting start time manual %d", int32_t(armed));
      }
      ClearRecQ();
    }
    armed += m_sys.framePeriodUs / 2000u;
    m_recordStartMs = armed;
    std::lock_guard<std::recursive_mutex> g(m_transportLock);
    m_captureStartFrame = start;
    m_curStatus->frameNumber = m_captureStartFrame;
    m_outPoint = (cmd->flags & 0x400u) ? cmd->end : -1;
    m_commandMs = now;
    copyIntoState(this, cmd);
    break;
  }
  case 5: ErrOut("ctEject\n"); break;
  case 12: cmd->command = st; break;
  default: break;
  }
  CDevio::SetMode(cmd);
  if (command == 12) cmd->command = st;
  return r;
}
