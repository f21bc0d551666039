// Board format helpers: the video rate of a signal format, the stored record
// file format ("DefStreamExt"), the codec code of a recording, the scope's
// audio pairs.
#include <ctype.h>
#include <strings.h>

#include "deviobase.h"
#include "deviostate.h"
#include "kvconfigkeys.h"
#include "xjqutil.h"

// ---------------------------------------------------------------------------
// Signal formats: the codes of the structure library (xjqutil.h tells their
// layout); the low nine bits carry the frame rate.

int32_t DevioSignalRateScale(uint32_t signalFormat, uint32_t* rate, uint32_t* scale)
{
  return vidSignalFormatRateScale(signalFormat, rate, scale);
}

double DevioSignalMsPerFrame(uint32_t signalFormat)
{
  uint32_t rate = 0, scale = 0;
  if (DevioSignalRateScale(signalFormat, &rate, &scale) != 0 || rate == 0) return 0.0;
  return 1000.0 * scale / rate;
}

void DevioStoreState(MEDIACMD* state, const MEDIACMD* cmd, size_t n)
{
  if (!state || !cmd) return;
  if (n > sizeof(MEDIACMD)) n = sizeof(MEDIACMD);
  const uint8_t* from = reinterpret_cast<const uint8_t*>(cmd);
  uint8_t* to = reinterpret_cast<uint8_t*>(state);
  // The block may be the state itself: memmove, each word read before its store.
  auto bytes = [&](size_t at, size_t end) {
    if (end > n) end = n;
    if (end > at) memmove(to + at, from + at, end - at);
  };
  auto word = [&](int32_t* into, size_t at) {
    if (at + sizeof(int32_t) > n) return;
    int32_t v;
    memcpy(&v, from + at, sizeof v);
    __atomic_store_n(into, v, __ATOMIC_RELAXED);
  };
  bytes(0, offsetof(MEDIACMD, command));
  for (size_t at = offsetof(MEDIACMD, command); at < offsetof(MEDIACMD, data); at += sizeof(int32_t))
    word(reinterpret_cast<int32_t*>(to + at), at);
  bytes(offsetof(MEDIACMD, data), n);
}

void CDevio::SetVideoRate(uint32_t signalFormat)
{
  std::lock_guard<std::recursive_mutex> g(m_rateLock);
  if (signalFormat == 0 || signalFormat == 0xFFFFFFFFu) return;
  // Board threads read the format as they queue pictures.
  __atomic_store_n(&m_signalFormat, signalFormat, __ATOMIC_RELAXED);

  uint32_t rate = m_vid.rate, scale = m_vid.scale;
  double period;
  if (DevioSignalRateScale(signalFormat, &rate, &scale) == 0) {
    period = DevioSignalMsPerFrame(signalFormat);
  } else {
    if (signalFormat == 0xF0000000u) { // custom: rate and scale from the settings
      rate = 24;
      scale = 1;
      ReadDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VideoRate", &rate, 24, true);
      ReadDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VideoScale", &scale, 1, true);
    }
    period = (rate && scale) ? 1000.0 * scale / rate : 0.0;
  }
  m_vid.rate = rate;
  m_vid.scale = scale;
  m_framePeriodMs = m_framePeriodMsA = m_framePeriodMsB = period;
  if (m_vid.rate == 0 || m_vid.scale == 0) {
    m_vid.rate = 2997;
    m_vid.scale = 100;
    m_framePeriodMs = m_framePeriodMsA = m_framePeriodMsB = 33.3667;
  }
  SetAudioCadence(m_aud.wfx.samplesPerSec);
}

uint32_t CDevio::GetSignalFormat() { return m_signalFormat; }

// ---------------------------------------------------------------------------
// Record file formats.

namespace {

struct RecordFormatText {
  uint32_t format;
  const char* text;
};

// Text written for each format.
constexpr RecordFormatText kWritten[] = {
  {1, "avi"},           {2, "mov"},           {4, "mxf-amt"},        {8, "loop"},
  {16, "mxf-sonyhd"},   {32, "mxf-sr"},       {64, "mxf-dpp"},       {128, "khdr"},
  {256, "yuv"},         {512, "raw"},         {1024, "tga"},         {2048, "bmp"},
  {4096, "tiff"},       {8192, "mxf-avci"},   {0x4000, "dpx"},       {0x8000, "mpg"},
  {0x10000, "4224"},    {0x20000, "mxf-sony"}, {0x40000, "mxf-p2"},  {0x80000, "mxf-avid"},
  {0x100000, "ari"},    {0x200000, "jp2"},    {0x400000, "mxf"},     {0x800000, "mxf-dcp"},
  {0x1000000, "ts"},    {0x2000000, "mp4"},   {0x4000000, "mxf-hdf"}, {0x8000000, "dng"},
  {0x10000000, "mxf-as02"},
};

struct RecordFormatPrefix {
  const char* prefix;
  size_t length; // characters compared, without regard to case
  uint32_t format;
};

// Texts read, in the order they are tried; the first match wins.
constexpr RecordFormatPrefix kRead[] = {
  {"avi", 3, 1},            {"mov", 3, 2},          {"mxf-amt", 7, 4},       {"mxf-amtop1a", 11, 4},
  {"yuv", 3, 256},          {"loop", 3, 8},         {"cin", 3, 0x4000},      {"dpx", 3, 0x4000},
  {"mpg", 3, 0x8000},       {"raw", 3, 512},        {"tga", 3, 1024},        {"bmp", 3, 2048},
  {"tiff", 4, 4096},        {"tif", 3, 4096},       {"hdr", 3, 128},         {"khdr", 4, 128},
  {"422", 3, 0x10000},      {"mxf-sonyhd", 10, 16}, {"mxf-sony", 8, 0x20000}, {"mxf-p2", 6, 0x40000},
  {"mxf-sr", 6, 32},        {"mxf-avci", 8, 8192},  {"mxf-avid", 8, 0x80000}, {"mxf-dcp", 7, 0x800000},
  {"mxf-dpp", 7, 64},       {"mxf-hdf", 7, 0x4000000}, {"mxf-as02", 8, 0x10000000}, {"mxf", 3, 0x400000},
  {"ari", 3, 0x100000},     {"dng", 3, 0x8000000},  {"jp2", 3, 0x200000},    {"ts", 2, 0x1000000},
  {"mp4", 3, 0x2000000},
};

} // namespace

const char* DevioRecordFormatText(uint32_t format)
{
  for (const RecordFormatText& t : kWritten)
    if (t.format == format) return t.text;
  return nullptr;
}

uint32_t DevioRecordFormatFromText(const char* text)
{
  if (!text) return 1;
  for (const RecordFormatPrefix& p : kRead)
    if (strncasecmp(text, p.prefix, p.length) == 0) return p.format;
  return 1;
}

uint32_t CDevio::GetRecordFormat()
{
  char text[256] = "";
  uint32_t len = sizeof(text);
  if (kvCFGValueString(KV_CFG_SHARED, m_cfgKey, "DefStreamExt", text, &len, 0) != 0) return 1;
  return DevioRecordFormatFromText(text);
}

int32_t CDevio::SetRecordFormat(uint32_t format)
{
  if (format == 0xFFFFFFFFu) format = m_encodeFormat;
  const char* text = DevioRecordFormatText(format);
  if (!text) {
    m_encodeFormat = 1;
    text = "avi";
  }
  kvCFGValueString(KV_CFG_SHARED, m_cfgKey, "DefStreamExt", const_cast<char*>(text), nullptr, 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Codec of a recording (codes as 32-bit values, first character in the most
// significant byte).

uint32_t CDevio::SelectCodecFourCC(uint32_t /*width*/, uint32_t height, uint32_t bits, bool alternate,
                                   uint32_t current)
{
  const uint32_t AVd0 = 0x41566430, AVd2 = 0x41566432, AVd5 = 0x41566435, AVd9 = 0x41566439;
  const bool hdFamily = current == AVd0 || current == AVd2 || current == AVd5 || current == AVd9;
  switch (height) {
  case 480:
  case 486:
  case 576:
    m_effCompression = 512;
    return alternate ? 0x30357664u /* "dv50" in memory order */ : 0x4156646Eu /* AVdn */;
  case 720:
    if (bits == 10) return 0x41566437u; // AVd7
    return hdFamily ? AVd9 : 0x41566438u;
  case 1080:
    if (alternate) {
      if (bits == 10) return 0x41563130u; // AV10
      return hdFamily ? AVd2 : 0x41566433u;
    }
    if (bits == 10) return 0x41566434u; // AVd4
    if (current == AVd0) return AVd0;
    if (current == AVd2 || current == AVd5 || current == AVd9) return AVd5;
    return 0x41566436u; // AVd6
  default:
    return bits == 10 ? 0x646E7271u /* dnrq */ : 0x646E7268u /* dnrh */;
  }
}

// ---------------------------------------------------------------------------
// Audio pairs the scope shows: those whose first channel bit is in the mask.

int32_t CDevio::SetScopeAudioPairs(uint32_t audioMask)
{
  if (!m_scope || audioMask == 0xFFFFFFFFu) return -1;
  uint32_t pairs = 0;
  for (int i = 0; i < 16; ++i)
    if (audioMask & (1u << (2 * i))) ++pairs;
  if (g_devioServices.scopeSetAudioPairs) g_devioServices.scopeSetAudioPairs(m_scope, pairs);
  return -1;
}

// ---------------------------------------------------------------------------
// Worker threads.

bool DevioThreadEnded(KVHANDLE thread, const char* name, int polls, uint32_t pauseMs)
{
  if (!thread) return true;
  for (int n = 0; n < polls; ++n) {
    if (kvOSGetExitCodeThread(thread, nullptr, name) != KV_STILL_ACTIVE) return true;
    kvOSSleep(pauseMs);
  }
  return kvOSGetExitCodeThread(thread, nullptr, name) != KV_STILL_ACTIVE;
}

// ---------------------------------------------------------------------------
// Name lists of the settings (host programs, host windows): names separated
// by ';' or ',', spaces around them ignored, each compared without regard to
// case against the start of text. Empty entries never match.

namespace {
bool startsWithNoCase(const char* text, const char* prefix, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    if (!text[i]) return false;
    if (tolower((unsigned char)text[i]) != tolower((unsigned char)prefix[i])) return false;
  }
  return true;
}
} // namespace

bool DevioNameOnList(const char* list, const char* text)
{
  if (!list || !text || !*text) return false;
  const char* p = list;
  while (*p) {
    while (*p == ';' || *p == ',' || *p == ' ') ++p;
    const char* e = p;
    while (*e && *e != ';' && *e != ',') ++e;
    size_t n = (size_t)(e - p);
    while (n && p[n - 1] == ' ') --n;
    if (n && startsWithNoCase(text, p, n)) return true;
    p = e;
  }
  return false;
}
