// The channel's table of get and set items: one row per item range, each
// with its handler. The transport's own switch answers the rest.
#include "ajakona.h"
#include "konaboard.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "vclock.h"

#include <mutex>

namespace {

const char* const kDevioKey = KVCFG_XJQ_ADVANCED_DEVIO;

// Analog-monitor conversion settings: one copy for the process, read once
// from the store.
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
  if (!row) return -1;
  uint32_t& setting = analogMonitor().*(row->field);
  if (set) {
    if (inSet(uint32_t(cmd->value), row->accepted)) {
      setting = uint32_t(cmd->value);
      kvCFGValueDword(KV_CFG_SHARED, kDevioKey, row->key, &setting, 1);
      b.SetupAnalogMonitor();
    }
    return cmd->value;
  }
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
  if (!b.UsesEmbeddedAudio()) return -1;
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
  if (!b.UsesEmbeddedAudio()) return -1;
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
  const CAjaKona& o = *b.m_owner;
  cmd->value = o.m_tcExtra[0] ? 1 : 0;
  cmd->start = o.m_tcExtra[0];
  cmd->end = o.m_tcExtra[1];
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
    // The answer is in the block; -1 as the result would have the owner
    // drop it for its own.
    return 0;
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
  uint32_t t = base;
  if (p && e > p) t = base + uint32_t(uint64_t(b.m_framePeriodUs) * (e / p) / 1000);
  cmd->value = int32_t(t);
  cmd->flags = 0x40;
  return cmd->value;
}

// Items 800-802: the IP stream kind of the device (its streams are set up
// by the IP layer when the channel opens).
int32_t ipStreamItem(CKonaBoard& b, MEDIACMD* cmd, bool set)
{
  if (set) return cmd->value;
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

struct ItemRow {
  int32_t first, last;
  int32_t (*handler)(CKonaBoard&, MEDIACMD*, bool set);
};
const ItemRow kItems[] = {
    {200, 200, audioInputItem},     {201, 201, audioKindItem},     {307, 311, analogMonitorItem},
    {312, 312, ownerPairItem},      {800, 802, ipStreamItem},      {915, 915, transferTypeItem},
    {1045, 1045, extraTimecodeItem}, {1050, 1050, sdiStatusItem},  {1051, 1051, timingRangeItem},
    {20003, 20003, statusCopyItem}, {65546, 65546, frameTimeItem},
};

} // namespace

bool CKonaBoard::tableItem(MEDIACMD* cmd, bool set, int32_t* result)
{
  for (const ItemRow& r : kItems) {
    if (cmd->item < r.first || cmd->item > r.last) continue;
    *result = r.handler(*this, cmd, set);
    return true;
  }
  return false;
}

void CKonaBoard::SetupAnalogMonitor() { m_hooks.push_back("SetupAnalogMonitor"); }

uint32_t KonaAnalogMonitorSetting(int32_t item)
{
  for (const MonitorRow& r : kMonitorRows)
    if (r.item == item) return analogMonitor().*(r.field);
  return 0;
}
