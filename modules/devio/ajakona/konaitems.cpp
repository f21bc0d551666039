// The channel's table of get and set items: one row per item range, each
// with its handler. The transport's own switch answers the rest.
#include "ajakona.h"
#include "konaboard.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "vclock.h"

#include <limits.h>
#include <string.h>

#include <mutex>
#include <string>

namespace {

// A handler's answer for "no such item here": the block stays as it came.
constexpr int32_t kDecline = INT32_MIN;

const char* const kDevioKey = KVCFG_XJQ_ADVANCED_DEVIO;

// Analog-monitor conversion settings: one copy for the process, read once
// from the store. Items change them on the caller's thread while a board's
// direction switch reads them on its own: every access after the first read
// holds analogMonitorLock().
struct AnalogMonitor {
  uint32_t sdType = 1, hdType = 0x80000, method = 1, upMode = 1, downMode = 1;
};
AnalogMonitor& analogMonitor()
{
  static AnalogMonitor a;
  static std::once_flag once;
  std::call_once(once, [] {
    kvCFGValueDword(KV_CFG_SHARED, kDevioKey, "AnalogMonitorSDType", &a.sdType, 0);
    kvCFGValueDword(KV_CFG_SHARED, kDevioKey, "AnalogMonitorHDType", &a.hdType, 0);
    kvCFGValueDword(KV_CFG_SHARED, kDevioKey, "AnalogMonitorMethod", &a.method, 0);
    kvCFGValueDword(KV_CFG_SHARED, kDevioKey, "AnalogMonitorUpMode", &a.upMode, 0);
    kvCFGValueDword(KV_CFG_SHARED, kDevioKey, "AnalogMonitorDownMode", &a.downMode, 0);
  });
  return a;
}

std::mutex& analogMonitorLock()
{
  static std::mutex m;
  return m;
}

bool inSet(uint32_t v, std::initializer_list<uint32_t> set)
{
  for (uint32_t s : set)
    if (s == v) return true;
  return false;
}

// Items 307-311 by row: the setting, its key, what a set accepts and the
// choices a get offers.
struct MonitorRow {
  int32_t item;
  uint32_t AnalogMonitor::*field;
  const char* key;
  std::initializer_list<uint32_t> accepted;
  int32_t choices;
  uint32_t fallback;   // the up and down modes replace a stray value with it
};
const MonitorRow kMonitorRows[] = {
    {307, &AnalogMonitor::sdType, "AnalogMonitorSDType", {1, 16, 32, 64, 128}, 0x91, 0},
    {308, &AnalogMonitor::hdType, "AnalogMonitorHDType", {16, 32, 64, 128, 0x80000}, 0x80090, 0},
    {309, &AnalogMonitor::method, "AnalogMonitorMethod", {1, 2, 4, 8, 16, 32}, 15, 0},
    {310, &AnalogMonitor::upMode, "AnalogMonitorUpMode", {1, 2, 4, 8, 16}, 31, 2},
    {311, &AnalogMonitor::downMode, "AnalogMonitorDownMode", {1, 2, 4, 8}, 15, 1},
};

int32_t analogMonitorItem(CKonaBoard& b, MEDIACMD* cmd, bool set)
{
  const MonitorRow* row = nullptr;
  for (const MonitorRow& r : kMonitorRows)
    if (r.item == cmd->item) row = &r;
  if (!row) return kDecline;
  AnalogMonitor& a = analogMonitor();
  if (set) {
    if (inSet(uint32_t(cmd->value), row->accepted)) {
      {
        std::lock_guard<std::mutex> g(analogMonitorLock());
        uint32_t v = uint32_t(cmd->value);
        a.*(row->field) = v;
        kvCFGValueDword(KV_CFG_SHARED, kDevioKey, row->key, &v, 1);
      }
      b.SetupAnalogMonitor();
    }
    return cmd->value;
  }
  std::lock_guard<std::mutex> g(analogMonitorLock());
  uint32_t& setting = a.*(row->field);
  cmd->flags |= 0x140;
  if (row->item == 310 || row->item == 311) {
    const bool has = row->item == 310 ? NTV2DeviceCanDoUpConvert(b.m_deviceId) : NTV2DeviceCanDoDownConvert(b.m_deviceId);
    if (!has) {
      cmd->value = cmd->start = 0;
      return 0;
    }
    cmd->value = int32_t(setting);
    cmd->start = row->choices;
    // The answer carries a stray value once; the setting then takes the default.
    if (!inSet(setting, row->accepted)) {
      setting = row->fallback;
      kvCFGValueDword(KV_CFG_SHARED, kDevioKey, row->key, &setting, 1);
    }
    return cmd->value;
  }
  cmd->value = int32_t(setting);
  cmd->start = row->choices;
  return cmd->value;
}

// Item 200: the audio input source of the channel.
int32_t audioInputItem(CKonaBoard& b, MEDIACMD* cmd, bool set)
{
  if (!b.UsesEmbeddedAudio()) return kDecline;
  CAjaKona& o = *b.m_owner;
  ULWord source = 0, second = b.m_channel;
  b.GetAudioSystemInputSource(b.m_channel, source, second);
  if (!set) {
    static const int32_t kBySource[] = {0x400, 0x200, 0x20, 0x1000, 2};
    cmd->start = 0x1600;
    cmd->value = source < 5 ? kBySource[source] : 0x400;
    return cmd->value;
  }
  switch (uint32_t(cmd->value)) {
  case 0x100:
    source = 1;
    b.SetChannelControl(0, 1u << 26, 26, b.m_channel);
    o.AudioAesEbuBnc = 1;
    b.m_aesEbu = 1;
    break;
  case 0x200:
    source = 1;
    o.AudioAesEbuBnc = 0;
    b.m_aesEbu = 1;
    break;
  case 0x20:
    source = 2;
    b.SetChannelControl(1, 1u << 26, 26, b.m_channel);
    break;
  case 2:
    source = 2;
    b.SetChannelControl(0, 1u << 26, 26, b.m_channel);
    break;
  case 0x1000:
    source = 3;
    break;
  default:
    cmd->value = 0x400;
    source = 0;
    b.m_aesEbu = 0;
    break;
  }
  b.SetAudioSystemInputSource(b.m_channel, source, second);
  o.m_audioInputCurrent = uint32_t(cmd->value);
  kvCFGValueDword(KV_CFG_SHARED, o.m_cfgKey, "AESEBU", &b.m_aesEbu, 1);
  kvCFGValueDword(KV_CFG_SHARED, o.m_cfgKey, "AudioInputCurrent", &o.m_audioInputCurrent, 1);
  kvCFGValueDword(KV_CFG_SHARED, o.m_cfgKey, "AudioAesEbuBnc", &o.AudioAesEbuBnc, 1);
  return cmd->value;
}

// Item 201 (read-only): AES or embedded, and the kinds the device offers.
int32_t audioKindItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  if (!b.UsesEmbeddedAudio()) return kDecline;
  cmd->value = b.UsesAesAudio() ? 0x200 : 0x400;
  b.m_owner->m_audioInputSecond = uint32_t(cmd->value);
  cmd->start = 0x600 | (NTV2DeviceHasAudioBreakout(b.m_deviceId) ? 0x22 : 0);
  cmd->flags |= 0x140;
  return cmd->value;
}

// Item 312: two owner values, each set only with its valid flag.
int32_t ownerPairItem(CKonaBoard& b, MEDIACMD* cmd, bool set)
{
  CAjaKona& o = *b.m_owner;
  if (set) {
    if (cmd->flags & 0x100) o.m_item312[0] = cmd->start;
    if (cmd->flags & 0x400) o.m_item312[1] = cmd->end;
    return cmd->value;
  }
  cmd->flags = 0x500;
  cmd->start = o.m_item312[0];
  cmd->end = o.m_item312[1];
  cmd->value = 0;
  return cmd->value;
}

// Item 915: the raw transfer type, which marks the video as changed.
int32_t transferTypeItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  CAjaKona& o = *b.m_owner;
  o.m_transferType = uint32_t(cmd->value);
  o.m_videoChanged = 1;
  cmd->start = cmd->end = 0x30100533;
  cmd->flags |= 0x140;
  return cmd->value;
}

int32_t extraTimecodeItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  int32_t extra[2];
  b.m_owner->TcExtraSnapshot(extra);
  cmd->value = extra[0] ? 1 : 0;
  cmd->start = extra[0];
  cmd->end = extra[1];
  cmd->flags |= 0x540;
  return cmd->value;
}

// Item 1050: on devices with the extended SDI input status.
int32_t sdiStatusItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  static const std::initializer_list<uint32_t> kExtended = {
      DEVICE_ID_CORVID88,     0x10565400u, 0x10798401u, 0x10798402u, 0x10798420u, 0x10832400u,
      0x10832401u,            0x10832402u, 0x10832403u, 0x10958500u, 0x10958501u};
  bool present = false;
  ULWord first = 0, second = 0;
  if (!inSet(b.m_deviceId, kExtended) || !b.GetSDIInputStatus(b.m_channel, present, first, second)) {
    cmd->value = cmd->start = cmd->end = -1;
    cmd->videoMask = cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
    cmd->speed = 0;
    return cmd->value;
  }
  cmd->start = int32_t(first);
  cmd->videoMask = 0;
  cmd->audioMask = cmd->dataMask = second;
  cmd->value = present ? 1 : 0;
  return cmd->value;
}

// Item 1051 (read-only): the range of the offsets of items 608 and 609.
int32_t timingRangeItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  int32_t v[6];
  NTV2DeviceGetTimingOffsets(b.m_deviceId, v);
  cmd->value = v[0];
  cmd->start = v[1];
  cmd->end = v[2];
  cmd->audioMask = uint32_t(v[3]);
  cmd->videoMask = uint32_t(v[4]);
  cmd->dataMask = uint32_t(v[5]);
  cmd->flags |= 0x560;
  return cmd->value;
}

// Item 20003 (read-only): the play and record status copies and the last
// measured difference with its time.
int32_t statusCopyItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  cmd->start = int32_t(b.m_playStatusCopy);
  cmd->end = int32_t(b.m_recStatusCopy);
  cmd->value = b.m_lastDifference == -1 ? -2 : b.m_lastDifference;
  cmd->speed = int32_t(b.m_lastDifferenceMs);
  cmd->flags |= 0x550;
  return cmd->value;
}

// Item 65546: the owner's time base moved on by the whole frames since it.
int32_t frameTimeItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  const uint32_t base = b.m_owner->m_startTimeMs;
  const uint32_t e = vsyncGetCurMs() - base;
  const uint32_t p = b.m_framePeriodUs / 1000;
  cmd->flags = 0x40;
  // Whole frames are counted in whole milliseconds: a period under one
  // has no count (and no signal format has one).
  if (p == 0) {
    ErrOut("Kona-%ld: frame time asked with a frame period of %lu us\n", (long)b.m_boardNumber,
           (unsigned long)b.m_framePeriodUs);
    cmd->value = -1;
    return cmd->value;
  }
  uint32_t t = base;
  if (e > p) t = base + uint32_t(uint64_t(b.m_framePeriodUs) * (e / p) / 1000);
  cmd->value = int32_t(t);
  return cmd->value;
}

bool outputState(int32_t state) { return state == 1 || state == 2 || state == 20; }

// Items 800-802: the IP stream kind of the device; a set enables and sets
// up the IP streams of the channel's direction again.
int32_t ipStreamItem(CKonaBoard& b, MEDIACMD* cmd, bool set)
{
  if (set) {
    const uint32_t id = b.m_deviceId;
    if (id < DEVICE_ID_KONAIP_2022 || id > DEVICE_ID_KONAIP_2110) return cmd->value;
    const bool out = outputState(b.m_transportMode);
    // The channel of this board, as the circulation starts pass it.
    const uint32_t n = b.m_boardNumber, c = b.m_channel;
    uint32_t& mark = out ? b.m_txConfigured : b.m_rxConfigured;
    switch (id) {
    case DEVICE_ID_KONAIP_2022:
    case DEVICE_ID_KONAIP_4CH_2SFP:
    case DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K:
      out ? b.Set2022TxEnable(n, c) : b.Set2022RxEnable(n, c);
      [[fallthrough]];
    case DEVICE_ID_KONAIP_2TX_1SFP_J2K:
      mark = 0;
      (out ? b.m_2022TxConfigured : b.m_2022RxConfigured) = 0;
      out ? b.ConfigureJ2kTransmit(n, c) : b.ConfigureJ2kReceive(n, c);
      break;
    case DEVICE_ID_KONAIP_1RX_1TX_2110:
      out ? b.Set2110TxEnable(n, c) : b.Set2110RxEnable(n, c);
      [[fallthrough]];
    case DEVICE_ID_KONAIP_2110:
      mark = 0;
      (out ? b.m_2110TxConfigured : b.m_2110RxConfigured) = 0;
      out ? b.Configure2110Transmit(n, c) : b.Configure2110Receive(n, c);
      break;
    default: break;
    }
    return cmd->value;
  }
  switch (b.m_deviceId) {
  case DEVICE_ID_KONAIP_2022:
  case DEVICE_ID_KONAIP_4CH_2SFP: cmd->value = 2; break;
  case DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K:
  case DEVICE_ID_KONAIP_2TX_1SFP_J2K:
  case DEVICE_ID_KONAIP_1RX_1TX_2110:
  case DEVICE_ID_KONAIP_2110:
  case DEVICE_ID_KONAIP_25G: cmd->value = 1; break;
  default: cmd->value = 0; break;
  }
  return cmd->value;
}


// Item 20000: how full the channel's lists, circulation and frame memory are.
int32_t bufferStatusItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  CAjaKona& o = *b.m_owner;
  const int32_t state = b.m_transportMode;
  const bool playing = state == 1 || state == 2;
  cmd->start = cmd->end = 1;
  if (cmd->videoMask == 0) {
    cmd->start = int32_t(KonaListCount(playing ? o.m_audioPlayQ[0] : o.m_audioRecQ[0]));
  } else if (playing || (state == 20 && !b.m_simultaneousRecPlay)) {
    cmd->value = int32_t(b.GetCircBufferLevel());
    cmd->audioMask = b.m_playLast - b.m_playFirst + 1;
    const uint32_t a = b.BufsInPlayQ(0x80000001u, 1, 0);
    cmd->end = int32_t(a);
    cmd->start = int32_t(b.BufsInPlayQ(1, 1, 0) - a);
  } else {
    cmd->value = int32_t(b.GetCircState());
    cmd->audioMask = b.m_recLast - b.m_recFirst + 1;
    cmd->end = int32_t(KonaListCount(o.m_recQ));
    const uint32_t waiting = b.CodecRecBytesWaiting();
    if (waiting && b.m_pictureBytes) cmd->start = int32_t(waiting / b.m_pictureBytes);
  }
  if (b.IsCircRunning()) {
    cmd->value = int32_t(b.GetCircBufferLevel());
    cmd->dataMask = uint32_t(b.m_maxFramesQueue + 200);
  } else {
    cmd->value = int32_t(b.GetCircState());
    uint32_t all = 0, marked = 0;
    b.OpenChannelCounts(all, marked);
    const uint32_t sharing = all > marked ? all - marked : 1;
    const uint32_t frames = b.m_pictureBytes ? o.GetMemAvail() / b.m_pictureBytes / sharing : 0;
    cmd->dataMask = uint32_t(frames + (b.m_recLast - b.m_recFirst));
  }
  return cmd->value;
}

// Items 400 and 600: the video input and the analog monitor output.
bool isSdiKind(uint32_t v);
bool isHdmiKind(uint32_t v);
const NTV2DeviceID kKonaLhiDvi = 0x10266401u;
constexpr int kNoCode = -1;

bool isAnalogKind(uint32_t v) { return inSet(v, {1, 2, 16, 64, 128, 0x8000, 0x10000, 0x80000}); }
bool isThreeG(uint32_t v) { return v == 0x1000000u || v == 0x2000000u; }

// The analog input type code for input kind 1, 2, 16 or 64 under signal
// format f; kNoCode where the format has none.
int analogInputCode(uint32_t f, uint32_t kind)
{
  struct Row {
    std::initializer_list<uint32_t> formats;
    int codes[4];  // kinds 1, 2, 16, 64
  };
  static const Row kRows[] = {
      {{0x1100401d, 0x1120421d}, {3, 2, 0, 1}},
      {{0x11a04019, 0x11a04219}, {11, 10, 8, 9}},
      {{0x1310b21d, 0x1310b21e, 0x1380b21d, 0x1380b21e, 0x1380b23b, 0x1380b23c, 0x2380b23b, 0x2380b23c, 0x4380b21d,
        0x4380b21e},
       {13, 13, 13, 13}},
      {{0x2380b21d, 0x2380b21e}, {13, 13, 13, kNoCode}},
      {{0x1380b217, 0x1380b218, 0x2380b217, 0x2380b218, 0x2380b22f, 0x2380b230, 0x4380b217, 0x4380b218}, {16, 16, 16, 16}},
      {{0x1380b219, 0x1380b232, 0x2380b219, 0x2380b232, 0x4380b219}, {15, 15, 15, 15}},
      {{0x22109018, 0x2210901d, 0x2210901e, 0x2210903b, 0x2210903c}, {12, 12, 12, 12}},
      {{0x22109019, 0x22109032}, {14, 14, 14, 14}},
  };
  const int col = kind == 1 ? 0 : kind == 2 ? 1 : kind == 16 ? 2 : 3;
  for (const Row& r : kRows)
    if (inSet(f, r.formats)) return r.codes[col];
  return kNoCode;
}

// The analog output code for output kind 1, 2, 16, 64, 128 or 0x80000.
int analogOutputCode(uint32_t f, uint32_t kind)
{
  struct Row {
    std::initializer_list<uint32_t> formats;
    int codes[5];  // kinds 1 and 2, 16, 64, 128, 0x80000
  };
  static const Row kRows[] = {
      {{0x1100401d, 0x1120421d}, {4, 2, 1, 0, 0}},
      {{0x11a04019, 0x11a04219}, {8, 7, 7, 6, 6}},
      {{0x1310b21d, 0x1310b21e, 0x1380b219, 0x1380b21d, 0x1380b21e, 0x4380b219, 0x4380b21d, 0x4380b21e},
       {12, 12, 12, 9, 15}},
      {{0x1380b217, 0x1380b218, 0x1380b232, 0x1380b23b, 0x1380b23c, 0x4380b217, 0x4380b218, 0x2380b217, 0x2380b218,
        0x2380b219, 0x2380b21d, 0x2380b21e, 0x2380b22f, 0x2380b230, 0x2380b232, 0x2380b23b, 0x2380b23c},
       {13, 13, 13, 10, 16}},
      {{0x22109018, 0x22109019, 0x2210901d, 0x2210901e, 0x22109032, 0x2210903b, 0x2210903c}, {14, 14, 14, 11, 17}},
      {{0x2380c017, 0x2380c018, 0x2380c019, 0x4380c017, 0x4380c018, 0x4380c019}, {19, 19, 19, 18, 20}},
  };
  const int col = kind <= 2 ? 0 : kind == 16 ? 1 : kind == 64 ? 2 : kind == 128 ? 3 : 4;
  for (const Row& r : kRows)
    if (inSet(f, r.formats)) return r.codes[col];
  return kNoCode;
}

// A new input moves the reference when the channel follows its input (4).
void followInput(CKonaBoard& b, uint32_t input)
{
  uint32_t enable = b.m_genlockEnable, source = b.m_genlockSource;
  switch (source) {
  case 1: enable = 0; break;
  case 2: case 8: case 16: case 32: case 64: case 128: enable = 1; break;
  case 4:
    enable = 1;
    if (input == 1 || input == 0x8000) source = 8;
    else if (input == 2 || input == 0x10000) source = 16;
    else if (input == 16 || input == 64) source = 32;
    else if (isSdiKind(input) || input == 256) source = 64;
    else if (inSet(input, {0x100000, 0x200000, 0x400000})) source = 128;
    break;
  default: break;
  }
  b.m_genlockEnable = enable;
  b.m_genlockSource = source;
  b.SetSyncSource(enable, source, 0);
}

int32_t videoInputItem(CKonaBoard& b, MEDIACMD* cmd, bool set)
{
  CAjaKona& o = *b.m_owner;
  const NTV2DeviceID id = b.m_deviceId;
  cmd->flags |= 0x140;
  if (inSet(id, {DEVICE_ID_KONALHI, DEVICE_ID_IOEXPRESS, DEVICE_ID_KONALHEPLUS, DEVICE_ID_IOXT})) {
    uint32_t choices = (id == DEVICE_ID_IOXT || id == DEVICE_ID_IOEXPRESS) ? 256u : 0x18153u;
    if (id != DEVICE_ID_KONALHEPLUS) choices |= 0xf00000u;
    if (b.CanDo12G()) choices |= 0x40800u;
    cmd->start = int32_t(choices);
    if (set) {
      uint32_t v = uint32_t(cmd->value);
      const bool was3G = isThreeG(o.m_videoInputCurrent);
      if ((isThreeG(v) && !was3G && b.IsHighFrameRateFormat()) || (!isThreeG(v) && was3G && !b.IsHighFrameRateFormat()))
        o.m_videoChanged = 1;
      int code = kNoCode;
      if (inSet(v, {1, 2, 16, 64})) code = analogInputCode(o.m_signalFormat, v);
      else if (v == 0x8000) code = 7;
      else if (v == 0x10000) code = 6;
      else if (!(v == 256 || isSdiKind(v) || isHdmiKind(v))) v = 256;
      if (code != kNoCode) b.WriteRegister(kRegAnalogInputControl, ULWord(code), 0x1F, 0);
      o.m_videoInputCurrent = v;
      if (isAnalogKind(v)) o.m_videoInputAnalog = v;
      cmd->value = int32_t(v);
      if (b.m_recordState == 1) b.SetChannelDirection(1, true);
      followInput(b, v);
      return cmd->value;
    }
    cmd->value = int32_t(o.m_videoInputCurrent);
    return cmd->value;
  }
  if (b.CanDo3G()) {
    uint32_t choices = inSet(id, {DEVICE_ID_IO4K, DEVICE_ID_IO4KPLUS, DEVICE_ID_IO4KUFC}) ? 0x3f00100u : 0x3000100u;
    if (b.CanDo12G()) choices |= 0x40800u;
    if (inSet(id, {DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA4, DEVICE_ID_KONA4UFC,
                   DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID88, DEVICE_ID_CORVID24, DEVICE_ID_CORVID44, DEVICE_ID_KONA5,
                   DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K}) ||
        IsKonaIpDevice(id))
      choices |= 0x100000u;
    cmd->start = int32_t(choices);
    if (set) {
      const uint32_t v = uint32_t(cmd->value), top = v >> 28, k = v & 0x0FFFFFFFu;
      if (top == 1 || top == 2 || top == 4) o.m_videoLinkMethod = top;
      if (k == 2048 || k == 8192 || k == 0x1000000) o.m_sdiLinkCode = 1;
      else if (k == 0x40000 || k == 0x2000000) o.m_sdiLinkCode = 4;
      else if (!isHdmiKind(k)) cmd->value = 256;
      o.m_videoInputCurrent = uint32_t(cmd->value) & 0x0FFFFFFFu;
      return cmd->value;
    }
    cmd->value = int32_t((o.m_videoLinkMethod << 28) + o.m_videoInputCurrent);
    return cmd->value;
  }
  if (id == DEVICE_ID_KONAHDMI) {
    cmd->start = 0x700000;
    if (set) {
      const uint32_t k = uint32_t(cmd->value) & 0x0FFFFFFFu;
      o.m_videoInputCurrent = inSet(k, {0x100000, 0x200000, 0x400000}) ? k : 0x100000u;
      return cmd->value;
    }
    if (!inSet(o.m_videoInputCurrent, {0x100000, 0x200000, 0x400000})) {
      o.m_videoInputCurrent = 0x100000;
      o.m_videoLinkMethod = 1;
    }
    cmd->value = int32_t((o.m_videoLinkMethod << 28) + o.m_videoInputCurrent);
    return cmd->value;
  }
  cmd->value = cmd->start = 256;
  o.m_videoInputCurrent = 256;
  return cmd->value;
}

int32_t monitorOutputItem(CKonaBoard& b, MEDIACMD* cmd, bool set)
{
  CAjaKona& o = *b.m_owner;
  const NTV2DeviceID id = b.m_deviceId;
  cmd->flags |= 0x140;
  if (id != DEVICE_ID_KONALHI && id != DEVICE_ID_KONALHEPLUS) {
    cmd->value = cmd->start = 256;
    return cmd->value;
  }
  uint32_t choices = id == DEVICE_ID_KONALHI ? 0xf881d1u : 0x881d1u;
  if (b.CanDo3G()) choices |= 0x3000000u;
  if (b.CanDo12G()) choices |= 0x40800u;
  cmd->start = int32_t(choices);
  if (!set) {
    ULWord t = 0;
    b.ReadRegister(kRegAnalogOutControl, t, 0x1F, 0);
    int32_t kind = 256;
    if (inSet(t, {1, 7, 12, 13, 14, 19})) kind = 64;
    else if (t == 2) kind = 16;
    else if (t == 3 || t == 5) kind = 0x8000;
    else if (t == 4 || t == 8) kind = 1;
    else if (inSet(t, {15, 16, 17, 20})) kind = 0x80000;
    else if (inSet(t, {0, 6, 9, 10, 11, 18})) kind = 128;
    cmd->value = kind;
    return cmd->value;
  }
  uint32_t v = uint32_t(cmd->value);
  // The converter methods drive the monitor themselves: record the kind only.
  if (!inSet(KonaAnalogMonitorSetting(309), {2, 4, 8, 16, 32})) {
    int code = kNoCode;
    if (inSet(v, {1, 2, 16, 64, 128, 0x80000})) code = analogOutputCode(o.m_signalFormat, v);
    else if (v == 0x8000 || v == 0x10000) code = 5;
    else if (!(v == 256 || isSdiKind(v))) v = 256;
    if (code != kNoCode) {
      if (id == DEVICE_ID_KONALHI || id == kKonaLhiDvi) b.SetAnalogOutputStandard(ULWord(code));
      else b.WriteRegister(kRegAnalogOutControl, ULWord(code), 0x1F, 0);
    }
  }
  cmd->value = int32_t(v);
  o.m_videoOutputCurrent = v;
  if (!(v == 256 || isSdiKind(v))) o.m_videoOutputAnalog = v;
  return cmd->value;
}

// Item 25: the current frame's data, up to 1024 bytes (UTF-16 when it
// starts with a byte-order mark); longer or none answers an empty text.
int32_t currentDataItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  if (outputState(b.m_transportMode)) b.GetFrame();
  const std::vector<uint8_t>& d = b.m_owner->m_currentData;
  const size_t room = cmd->size > MEDIACMD_HEADER_SIZE ? cmd->size - MEDIACMD_HEADER_SIZE : 0;
  const size_t cap = room < sizeof cmd->data ? room : sizeof cmd->data;
  const size_t n = d.size();
  if (n >= 1 && n <= 1024 && n <= cap) {
    cmd->value = 2;
    if (n >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) cmd->value = 0x10003;
    cmd->end = int32_t(n);
    memcpy(cmd->data, d.data(), n);
    if (n < cap) cmd->data[n] = 0;
  } else {
    cmd->value = 0;
    cmd->end = 0;
    if (cap) cmd->data[0] = 0;
  }
  return cmd->value;
}

// Signal reports. The card names formats in its own numbering; the signal
// code is the first table row carrying that format, its label the text.
uint32_t signalOfKitFormat(uint32_t kitFormat)
{
  if (kitFormat == 0) return 0;
  // Our simulated inputs may carry the signal code itself, as the open
  // path reads it with "SignalFromInput".
  if (KonaFindSignalRow(kitFormat)) return kitFormat;
  size_t n = 0;
  const KonaSignalRow* rows = KonaSignalTable(&n);
  for (size_t i = 0; i < n; ++i)
    if (rows[i].format == kitFormat) return rows[i].code;
  return 0;
}

std::string signalText(uint32_t code)
{
  const KonaSignalRow* row = code ? KonaFindSignalRow(code) : nullptr;
  return row ? row->label : "";
}

// A text into +76, bounded by the caller's block.
void putText(MEDIACMD* cmd, const std::string& text)
{
  const size_t room = cmd->size > MEDIACMD_HEADER_SIZE ? cmd->size - MEDIACMD_HEADER_SIZE : 0;
  const size_t cap = room < sizeof cmd->data ? room : sizeof cmd->data;
  if (cap == 0) return;
  const size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
  memcpy(cmd->data, text.data(), n);
  cmd->data[n] = 0;
}

bool isSdiKind(uint32_t v) { return inSet(v, {256, 2048, 8192, 0x40000, 0x1000000, 0x2000000}); }
bool isHdmiKind(uint32_t v) { return inSet(v, {0x100000, 0x200000, 0x400000, 0x800000}); }

// Channel 0 of the cards whose first input is chosen by kind.
uint32_t formatByKind(const CKonaBoard& b, bool progressive)
{
  const uint32_t v = b.m_owner->m_videoInputCurrent;
  if (isSdiKind(v)) return b.GetInputVideoFormat(5, progressive);
  if (isHdmiKind(v)) return b.GetHdmiInputVideoFormat(0);
  return b.GetInputVideoFormat(0);
}

// The signal with twice the width and height of code at the same scan and
// rate (four links of code make one of it); 0 when the table has none.
uint32_t doubledSignal(uint32_t code, uint32_t height)
{
  const KonaSignalRow* r = code ? KonaFindSignalRow(code) : nullptr;
  if (!r || r->height != height) return 0;
  size_t n = 0;
  const KonaSignalRow* rows = KonaSignalTable(&n);
  for (size_t i = 0; i < n; ++i)
    if (rows[i].width == 2 * r->width && rows[i].height == 2 * r->height && rows[i].scale == r->scale &&
        rows[i].rate == r->rate && (rows[i].code >> 28) == (code >> 28))
      return rows[i].code;
  return 0;
}

// The signal a payload identifier names: the first table row whose own
// identifier has its standard, scan and rate (the transfer bits aside),
// with the card format that makes it; null when none.
const KonaSignalRow* vpidSignalRow(ULWord vpid, ULWord* kitFormat)
{
  // Picture rates of the identifier's rate code, in thousandths.
  static const uint32_t kMilliHz[16] = {0, 0, 23976, 24000, 47952, 25000, 29970, 30000,
                                        48000, 50000, 59940, 60000, 0, 0, 0, 0};
  const uint32_t want = kMilliHz[(vpid >> 16) & 0xFu];
  size_t n = 0;
  const KonaSignalRow* rows = KonaSignalTable(&n);
  // The lines the standard names (1035 and 1080 share an identifier here).
  const uint32_t standard = vpid >> 24;
  const uint32_t lines = standard == 0x84 || standard == 0x88 ? 720
                         : standard == 0x85 || standard == 0x87 || standard == 0x89 || standard == 0x8A || standard == 0x8C
                             ? 1080
                         : standard == 0x96 || standard == 0x97 || standard == 0x98 || standard == 0xC0 || standard == 0xCE ||
                                 standard == 0xD1
                             ? 2160
                         : standard == 0xD0 || standard == 0xD2 ? 4320
                                                                : 0;
  // At 2160 lines and more the 16:9 bit tells 3840 (7680) from 4096 (8192).
  const ULWord aspect = lines >= 2160 ? 0x8000u : 0u;
  const KonaSignalRow* first = nullptr;
  const KonaSignalRow* atRate = nullptr;
  ULWord firstFormat = 0, atRateFormat = 0;
  for (size_t i = 0; i < n; ++i) {
    for (ULWord f : {rows[i].format, rows[i].highFormat, rows[i].halfFormat}) {
      const ULWord own = f ? NTV2BuildVpid(f, false, false, false) : 0;
      if (!own || ((own >> 16) & 0xFFCFu) != ((vpid >> 16) & 0xFFCFu) || ((own ^ vpid) & aspect)) continue;
      // Rows carried at another rate on the link (720p29.97 sent at 59.94)
      // share the identifier: the row whose own rate it names wins.
      const uint32_t rate = rows[i].scale ? uint32_t(uint64_t(rows[i].rate) * 1000 / rows[i].scale) : 0;
      if (want && rate + 1 >= want && rate <= want + 1) {
        if (!lines || rows[i].height == lines) {
          if (kitFormat) *kitFormat = f;
          return &rows[i];
        }
        if (!atRate) atRate = &rows[i], atRateFormat = f;
      }
      if (!first) first = &rows[i], firstFormat = f;
    }
  }
  if (atRate) first = atRate, firstFormat = atRateFormat;
  if (first && kitFormat) *kitFormat = firstFormat;
  return first;
}

// Items 417 and 1028: the format on the channel's input.
int32_t inputFormatItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  const CAjaKona& o = *b.m_owner;
  const uint32_t id = b.m_deviceId;
  bool transmits = false;
  if (inSet(id, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4, DEVICE_ID_KONA5, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
                 DEVICE_ID_CORVID44, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID24, DEVICE_ID_IO4K,
                 DEVICE_ID_IO4KPLUS, DEVICE_ID_CORVID88, DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI}) ||
      IsKonaIpDevice(id)) {
    bool on = false;
    transmits = b.GetSDITransmitEnable(b.m_channel, on) && on;
  }
  const uint32_t scan = o.m_preferredScanType;
  const bool progressive = scan == 0 || scan == 512;
  ULWord a = 0, bb = 0;
  if (b.ReadSDIInVPID(b.m_channel, a, bb)) {
    cmd->flags |= 0x20;
    cmd->start = int32_t(a);
    cmd->end = int32_t(bb);
  } else {
    cmd->start = cmd->end = -1;
  }
  cmd->videoMask = uint32_t(cmd->start);
  cmd->audioMask = uint32_t(cmd->end);
  uint32_t f = 0;
  const KonaSignalRow* named = nullptr;
  if (id == DEVICE_ID_KONAHDMI) {
    f = b.GetHdmiInputVideoFormat(b.m_channel);
  } else if (b.m_channel >= 1 && b.m_channel <= 3) {
    f = b.m_channel == 1 && id == DEVICE_ID_KONALHI ? formatByKind(b, false) : b.GetInputVideoFormat(5 + b.m_channel, false);
  } else if (inSet(id, {DEVICE_ID_KONALHI, DEVICE_ID_IOEXPRESS, DEVICE_ID_KONALHEPLUS, DEVICE_ID_IOXT, DEVICE_ID_TTAP,
                        DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_IO4KPLUS})) {
    f = formatByKind(b, progressive);
  } else {
    // The input's payload identifier names its format; without one (or
    // one naming none) the input's own detection.
    if (cmd->start != -1 && cmd->start != 0) named = vpidSignalRow(ULWord(cmd->start), &f);
    if (!named) f = b.GetInputVideoFormat(5, progressive);
  }
  const bool any = cmd->item == 1028;
  uint32_t code = named ? named->code : f ? signalOfKitFormat(f) : 0;
  // Quad layout: the same format on inputs 2-4 is one picture of four
  // links, 1080 lines making 2160 and 2160 making 4320.
  if (f != 0 && o.m_videoLinkMethod == 4 && b.GetInputVideoFormat(6, progressive) == f &&
      b.GetInputVideoFormat(7, progressive) == f && b.GetInputVideoFormat(8, progressive) == f) {
    const uint32_t quad = doubledSignal(code, 1080);
    const uint32_t quadQuad = doubledSignal(code, 2160);
    if (quad) code = quad;
    else if (quadQuad) code = quadQuad;
  }
  if (f != 0 || transmits) {
    if (!f) code = b.m_signalFormat;
    cmd->value = cmd->start = int32_t(code);
    putText(cmd, signalText(code));
    if (any) cmd->value = 1;
  } else {
    cmd->value = cmd->start = 0;
    putText(cmd, "Not Connected");
  }
  cmd->flags |= 0x2040;
  return cmd->value;
}

// Item 419: the selected input's name and code.
int32_t selectedInputItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  const CAjaKona& o = *b.m_owner;
  const uint32_t v = o.m_videoInputCurrent;
  const std::string layout = o.m_videoLinkMethod == 1 ? "2SI " : "DSQ ";
  cmd->flags |= 0x2140;
  switch (v) {
  case 256: cmd->value = 1; putText(cmd, "SDI"); break;
  case 2048: cmd->value = 1025; putText(cmd, "SDI 6G/12Ga " + layout); break;
  case 0x40000: cmd->value = 2049; putText(cmd, "SDI 6G/12Gb " + layout); break;
  case 8192: cmd->value = 7; putText(cmd, "SDI 4K " + layout); break;
  case 0x1000000: cmd->value = 257; putText(cmd, "SDI 3Ga"); break;
  case 0x2000000: cmd->value = 513; putText(cmd, "SDI 3Gb"); break;
  default:
    if (isHdmiKind(v)) {
      // HDMI input 0's receiver: its status word and picture properties
      // (a failed status read counts as none), and the device's HDMI
      // generation in the high half.
      ULWord status = 0;
      if (!b.GetHDMIInputStatus(status, 0, false)) status = 0;
      uint32_t code = (status & 0x8000000u) ? 16 : 9;
      code |= b.GetHDMIInputIsRGB(0) ? 0x200000u : 0x100000u;
      code |= b.GetHDMIInputFullRange(0) ? 0x200000u : 0x100000u;
      code |= b.GetHDMIInputIsHdmiProtocol(0) ? 0x100000u : 0x200000u;
      cmd->value = int32_t(code);
      cmd->start = int32_t(((status & 8u) ? 10u : 8u) + ((status & 0x1000u) ? 0x200u : 0x800u) +
                           (b.GetDeviceHdmiVersion() << 16));
      putText(cmd, "HDMI");
    } else {
      cmd->value = 0x130001;
      cmd->start = int32_t(o.m_bits | 0x800u);
      putText(cmd, "Default Input");
    }
    break;
  }
  return cmd->value;
}

// Item 611: the reference, or the input when the channel locks to it.
int32_t referenceFormatItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  const uint32_t r = b.GetReferenceVideoFormat();
  uint32_t f = r;
  if (b.m_genlockSource == 64) {
    if (b.m_channel >= 1 && b.m_channel <= 3) f = b.GetInputVideoFormat(5 + b.m_channel, false);
    else if (b.m_deviceId == DEVICE_ID_KONALHI) f = formatByKind(b, false);
    else f = b.GetInputVideoFormat(5, false);
  }
  cmd->start = int32_t(b.m_genlockSource);
  if (f != 0) {
    cmd->value = int32_t(signalOfKitFormat(f));
    putText(cmd, signalText(uint32_t(cmd->value)));
  } else {
    cmd->value = 0;
    cmd->end = 0;
    putText(cmd, "Not Connected");
  }
  cmd->flags |= 0x2540;
  return cmd->value;
}

// Item 1029: the external reference, reported while the channel locks to it.
int32_t externalReferenceItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  cmd->start = int32_t(signalOfKitFormat(b.GetReferenceVideoFormat()));
  if (b.m_genlockEnable && b.m_genlockSource != 1) {
    cmd->value = 1;
    putText(cmd, signalText(uint32_t(cmd->start)));
  } else {
    cmd->value = 0;
    putText(cmd, "Ext Not Connected");
  }
  return cmd->value;
}

// Item 315: the status overlay on a frame of its own, shown from board
// frame 7. No free play frame: answers 0.
int32_t statusFrameItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  CAjaKona& o = *b.m_owner;
  if (b.m_frameBufferFormat != b.m_secondFrameBufferFormat) {
    b.m_secondFrameBufferFormat = b.m_frameBufferFormat;
    b.SetFrameBufferFormat(b.m_channel, b.m_frameBufferFormat, false, 0, 0, 0);
  }
  DFRAME* f = nullptr;
  b.GetPlayFrame(&f, b.m_frameBufferBytes, 0x101, 0xFFFFFFFFu);
  if (!f) {
    ErrOut("Kona-%ld: no free frame for the status frame\n", (long)b.m_boardNumber);
    return 0;
  }
  o.DoS2(f, true);
  b.SetOutputFrame(b.m_channel, 0);
  if (f->capacity >= b.m_frameBufferBytes) b.DMAWriteFrame(7, reinterpret_cast<const ULWord*>(f->data), b.m_frameBufferBytes);
  o.PutRecFrame(&f);
  return cmd->value;
}

// The label of the signal whose own payload identifier has this one's
// standard and rate; empty when none.
std::string vpidFormatText(ULWord vpid)
{
  const KonaSignalRow* row = vpidSignalRow(vpid, nullptr);
  return row ? row->label : "";
}

// Item 1049: the payload identifiers of the channel's SDI input, link A's
// as a text, and the input's SDI modes.
int32_t vpidReportItem(CKonaBoard& b, MEDIACMD* cmd, bool)
{
  static const char* const kRate[16] = {"None",  "Reserved1", "23.98", "24.00", "47.95",     "25.00",     "29.97",     "30.00",
                                        "48.00", "50.00",     "59.94", "60.00", "ReservedC", "ReservedD", "ReservedE", "ReservedF"};
  static const char* const kSampling[16] = {"YCbCr 4:2:2",    "YCbCr 4:4:4",    "GBR 4:4:4",      "YCbCr 4:2:0",
                                            "YCbCrA 4:2:2:4", "YCbCrA 4:4:4:4", "GBRA 4:4:4:4",   "Reserved7",
                                            "YCbCrD 4:2:2:4", "YCbCrD 4:4:4:4", "GBRD 4:4:4:4",   "ReservedB",
                                            "ReservedC",      "ReservedD",      "ReservedE",      "XYZ 4:4:4"};
  static const char* const kDepth[4] = {"8", "10", "12", "Reserved3"};
  static const char* const kTransfer[4] = {"SDR", "HLG", "PQ", "Unspecified"};
  static const char* const kColorimetry[4] = {"Rec709", "Reserved", "UHDTV", "Unknown"};
  static const char* const kLuminance[2] = {"YCbCr", "ICtCp"};
  ULWord a = 0, bb = 0;
  const bool read = b.ReadSDIInVPID(b.m_channel, a, bb);
  const bool validA = read && a != 0, validB = read && bb != 0;
  cmd->start = validA ? int32_t(a) : -1;
  cmd->end = validB ? int32_t(bb) : -1;
  if (!validA) {
    cmd->flags &= ~0x2000u;
  } else {
    const CNTV2VPID v(a);
    const ULWord version = v.GetVersion();
    std::string t = "Version: " + VpidVersionText(version) + "\n " + VpidStandardText(v.GetStandard()) + "\n " +
                    vpidFormatText(a) + "\n Rate=" + kRate[v.GetPictureRate()] + "\n Samp=" + kSampling[v.GetSampling()] +
                    "\n Channel=" + std::to_string(v.GetChannel() + 1) + "\n BitDepth=" + kDepth[v.GetBitDepth()] +
                    "\n 3Ga=" + (v.IsStandard3GLevelA() ? "Y" : "N") + "\n Tsi=" + (v.GetTwoSampleInterleave() ? "Y" : "N") +
                    "\n 16x9=" + (v.GetImageAspect16x9() ? "Y" : "N") + "\n XferChars=" +
                    kTransfer[v.GetTransferCharacteristics()] + "\n Colorimetry=" + kColorimetry[v.GetColorimetry()] +
                    "\n Luminance=" + kLuminance[v.GetLuminance()];
    putText(cmd, t);
    cmd->flags |= 0x2000;
  }
  bool g3 = false, g3b = false, g6 = false, g12 = false;
  b.GetSDIInputModes(b.m_channel, g3, g3b, g6, g12);
  cmd->speed = int32_t(1u | (g3 ? 2u : 0u) | (g3b ? 0x20000u : 0u) | (g6 ? 4u : 0u) | (g12 ? 8u : 0u));
  return cmd->value;
}

struct ItemRow {
  int32_t first, last;
  int32_t (*handler)(CKonaBoard&, MEDIACMD*, bool set);
};
const ItemRow kItems[] = {
    {200, 200, audioInputItem},     {201, 201, audioKindItem},     {307, 311, analogMonitorItem},
    {312, 312, ownerPairItem},      {800, 802, ipStreamItem},      {915, 915, transferTypeItem},
    {1045, 1045, extraTimecodeItem}, {1050, 1050, sdiStatusItem},  {1051, 1051, timingRangeItem},
    {20003, 20003, statusCopyItem}, {65546, 65546, frameTimeItem}, {417, 417, inputFormatItem},
    {1028, 1028, inputFormatItem},  {419, 419, selectedInputItem}, {611, 611, referenceFormatItem},
    {1029, 1029, externalReferenceItem}, {315, 315, statusFrameItem},
    {1049, 1049, vpidReportItem},   {25, 25, currentDataItem},
    {20000, 20000, bufferStatusItem}, {400, 400, videoInputItem}, {600, 600, monitorOutputItem},
};

} // namespace

bool CKonaBoard::tableItem(MEDIACMD* cmd, bool set, int32_t* result)
{
  for (const ItemRow& r : kItems) {
    if (cmd->item < r.first || cmd->item > r.last) continue;
    const int32_t answer = r.handler(*this, cmd, set);
    // The back-end takes -1 for "no handler" and drops the block; an item
    // answered with -1 in +64 still hands its block back.
    *result = answer == kDecline ? -1 : answer == -1 ? 0 : answer;
    return true;
  }
  return false;
}

void CKonaBoard::GetFrame() { m_hooks.push_back("GetFrame"); }
uint32_t CKonaBoard::CodecRecBytesWaiting() { return 0; }
void CKonaBoard::OpenChannelCounts(uint32_t& all, uint32_t& marked)
{
  all = m_owner ? m_owner->m_boardsOpened : 0;
  marked = 0;
}

void KonaReloadAnalogMonitor()
{
  AnalogMonitor& a = analogMonitor();
  std::lock_guard<std::mutex> g(analogMonitorLock());
  for (const MonitorRow& r : kMonitorRows) kvCFGValueDword(KV_CFG_SHARED, kDevioKey, r.key, &(a.*(r.field)), 0);
}

uint32_t KonaAnalogMonitorSetting(int32_t item)
{
  AnalogMonitor& a = analogMonitor();
  std::lock_guard<std::mutex> g(analogMonitorLock());
  for (const MonitorRow& r : kMonitorRows)
    if (r.item == item) return a.*(r.field);
  return 0;
}

void KonaSetAnalogMonitorSetting(int32_t item, uint32_t value)
{
  AnalogMonitor& a = analogMonitor();
  std::lock_guard<std::mutex> g(analogMonitorLock());
  for (const MonitorRow& r : kMonitorRows)
    if (r.item == item) a.*(r.field) = value;
}
