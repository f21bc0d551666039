// Items of the Bluefish board that read the card's genlock, the sound
// levels and the compression choices, and the items it passes to its video
// monitor and scope engine.
#include <string.h>

#include "bluefish444.h"
#include "capturecommon.h"
#include "deviomode.h"
#include "hostprocess.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "mediacmd.h"

namespace {

// The pair item 214 reads by the first of the caller's pair bits it finds.
uint32_t levelPair(uint32_t mask)
{
  if (mask & 0x2u) return 0;
  if (mask & 0x4u) return 1;
  if (mask & 0x10u) return 2;
  return 3;
}

struct FileTypeCompressions {
  uint32_t fileType;
  uint32_t allowed;
  uint32_t reading;   // 0: the reading stays
  uint32_t keepBits;  // a reading with one of these bits stays
};

// The compressions each stream file type allows, and the reading a type
// forces (unless the reading already has one of keepBits).
constexpr FileTypeCompressions kFileTypes[] = {
    {4, 0x8080, 0x8000, 0x8080},     {8, 0x101A000, 0, 0},          {16, 128, 128, 0},
    {32, 64, 64, 0},                 {256, 0x21002000, 0, 0},       {512, 0x800020, 0, 0},
    {1024, 0x800020, 0, 0},          {2048, 0x800020, 0, 0},        {4096, 0x444000, 0, 0},
    {8192, 0x10000, 0x10000, 0},     {0x4000, 0x40242020, 0, 0},    {0x10000, 0x2000000, 0x2000000, 0},
    {0x20000, 128, 128, 0},          {0x4000000, 128, 128, 0},      {0x40000, 2816, 0, 0},
    {0x80000, 0x8080, 0x8000, 0x8000}, {0x100000, 2, 2, 0},         {0x400000, 0x1010B90, 0, 0},
    {0x800000, 8, 8, 0},             {0x2000000, 5, 0, 0},          {0x8000000, 0, 0, 0},
    {0x10000000, 136, 0, 0},
};

} // namespace

void CBlueFish444::SetGenlockSource(int32_t source)
{
  BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
  if (!h) return;
  switch (source) {
  case 1: bfcSetCardProperty32(h, BLUE_PROP_VIDEO_GENLOCK_SIGNAL, 0x80000); break;
  case 2: bfcSetCardProperty32(h, BLUE_PROP_VIDEO_GENLOCK_SIGNAL, 0); break;
  case 64:
    // A card without that reference input takes the next one.
    bfcSetCardProperty32(h, BLUE_PROP_VIDEO_GENLOCK_SIGNAL, 0x20000);
    if (!(GenlockWord() & 0x20000u)) bfcSetCardProperty32(h, BLUE_PROP_VIDEO_GENLOCK_SIGNAL, 0x10000);
    break;
  default: bfcSetCardProperty32(h, BLUE_PROP_VIDEO_GENLOCK_SIGNAL, 0x40000); break;
  }
}

void CBlueFish444::ProbeGenlock()
{
  if (m_genlockSetUp) return;
  m_genlockSetUp = true;
  if (!m_input[0]) return;
  // A source the user chose stands: one item 602 stored, or one already on
  // the card (the property is the card's, set by any of its channels).
  uint32_t stored = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "GenlockSource", &stored, 0) == 0) return;
  if (GenlockWord() & 0xFFFF0000u) return;
  // None chosen: the SDI input when a signal is on it, else the reference
  // input when a reference is on it (its mode in the low bits), else free
  // running.
  SetGenlockSource(64);
  uint32_t mode = BLUE_INVALID_VIDEO_MODE;
  QueryInputMode(&mode, 0);
  if (mode != BLUE_INVALID_VIDEO_MODE) return;
  SetGenlockSource(1);
  const uint32_t v = GenlockWord();
  if ((v & 0xFFFF0000u) == 0x80000u && (v & 0xFFFFu) != BLUE_INVALID_VIDEO_MODE) return;
  SetGenlockSource(2);
}

uint32_t CBlueFish444::GenlockWord()
{
  BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
  uint32_t v = BLUE_INVALID_VIDEO_MODE;
  if (!h || bfcQueryCardProperty32(h, BLUE_PROP_VIDEO_GENLOCK_SIGNAL, &v) != BLUE_OK) return BLUE_INVALID_VIDEO_MODE;
  return v;
}

int32_t CBlueFish444::AudioLevelItem(MEDIACMD* cmd)
{
  if (!(cmd->flags & 0x20u)) cmd->audioMask = 3;
  cmd->flags |= 0x540u;
  if (!(cmd->audioMask & m_audioChannels)) {
    cmd->start = cmd->end = 0;
    cmd->value = -1;
    return -1;
  }
  int32_t result = 0;
  if (m_transportMode.load() != 1) {
    const uint32_t p = levelPair(cmd->audioMask);
    result = m_pairLevelA[p] > m_pairLevelB[p] ? m_pairLevelA[p] : m_pairLevelB[p];
  }
  cmd->start = cmd->end = result;
  // No level measured yet: the value says so in both halves.
  if (result == -1) result = (int32_t)0xEFFFEFFFu;
  if (cmd->speed >= 0 && cmd->speed < DEVIO_LOUD_GROUPS) result = m_loudValue[cmd->speed];
  cmd->value = result;
  return result;
}

int32_t CBlueFish444::CompressionItem(MEDIACMD* cmd)
{
  if (cmd->command == 15) {
    m_compression = (uint32_t)cmd->value;
    m_codecFourCC = (uint32_t)cmd->end;
  }
  uint32_t& reading = m_compression;
  uint32_t value = reading;
  if (const uint32_t coded = DevioCodecCodeCompression(m_codecFourCC)) value = coded;
  cmd->end = (int32_t)m_codecFourCC;

  const uint32_t alt = m_allowAltCompression ? 0x80000000u : 0u;
  uint32_t allowed;
  if (m_streamFileType == 2) {
    allowed = 0x7127BBA5u | alt;
  } else if (m_streamFileType == 128) {
    allowed = IsScopeHostProcess() ? 0xFFFFFFFFu : 0x71A56B00u;
  } else {
    const FileTypeCompressions* row = nullptr;
    for (const FileTypeCompressions& r : kFileTypes)
      if (r.fileType == m_streamFileType) row = &r;
    if (row) {
      allowed = row->allowed;
      if (row->reading && !(reading & row->keepBits)) reading = row->reading;
    } else {
      allowed = 0x21803B20u | alt;
      m_streamFileType = 1;
    }
  }
  allowed &= abs(m_vid.bmi.height) < 608 ? 0xEFFE77FFu : 0xFFFFFC7Fu;
  cmd->start = (int32_t)allowed;
  // A reading the file type cannot carry: the highest compression it can.
  if (!(allowed & reading)) {
    reading = 0;
    for (int bit = 31; bit >= 0; --bit) {
      if (allowed & (1u << bit)) {
        reading = value = 1u << bit;
        break;
      }
    }
  }
  cmd->speed = m_bits == 10 ? 8192 : 0x1000000;
  cmd->value = (int32_t)value;
  return cmd->value;
}

bool CBlueFish444::MonitorItem(MEDIACMD* cmd, int32_t* answer)
{
  const int32_t c = cmd->command;
  if (c != 14 && c != 15 && c != 16) return false;
  const bool get = c != 15;
  const bool on = m_videoMonitorHandle != nullptr;
  auto toMonitor = [&]() -> int32_t {
    if (!on || !g_devioModeHooks.handleSetMode) return -1;
    return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
  };
  switch (cmd->item) {
  case 31: *answer = toMonitor(); return true;
  case 64000: *answer = DevioVideoMonitorItem(this, cmd, get, &m_monitorVid, "BF"); return true;
  case 64001:
  case 64018: {
    if (!on) {
      cmd->value = 1;
      *answer = 1;
      return true;
    }
    // A host program's own monitor takes no size from the board.
    char title[256] = {};
    DevioModeGetText(cmd, 0, title, sizeof title);
    if (IsKnownHostProcess(title) == 0) cmd->start = cmd->end = -1;
    *answer = toMonitor();
    return true;
  }
  case 64010:
    if (m_scope && g_devioModeHooks.scopeSetMode && g_devioModeHooks.scopeSetMode(m_scope, this, cmd) == 1) {
      *answer = 1;
      return true;
    }
    *answer = toMonitor();
    return true;
  case 64256:
    if (!get) {
      const uint32_t v = (uint32_t)cmd->value & 0xFFFFFFu;
      if (v && (v & (v - 1)) == 0 && v != 0x400000u && v <= 0x800000u) m_eye3DConfig = (uint32_t)cmd->value;
    }
    if (on) {
      *answer = toMonitor();
      return true;
    }
    cmd->flags |= 0x140u;
    cmd->value = (int32_t)m_eye3DConfig;
    cmd->start = 0x3DDFFF;
    *answer = cmd->value;
    return true;
  case 64257: case 64258: case 64259: case 64260: case 64261: case 64262: case 64263:
  case 64266:
    if (on) {
      *answer = toMonitor();
    } else {
      cmd->value = -1;
      *answer = -1;
    }
    return true;
  default: return false;
  }
}
