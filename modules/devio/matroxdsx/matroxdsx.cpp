#include "matroxdsx.h"

extern "C" {
#include <libswscale/swscale.h>
}

// libswscale opens on first use, so a board that never resamples never
// loads it.
#include "ffcalls.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "capturecommon.h"
#include "deviocodec.h"
#include "devioinusefifo.h"
#include "deviomode.h"
#include "kvlog.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "tcconv.h"
#include "vclock.h"
#include "xjqutil.h"
#include "deviostate.h"

using namespace dsx;

const char* const kMatroxPassthrough = "CorvaneQel-Passthrough";
const char* const kMatroxCapture = "CorvaneQel-Capture";
const char* const kMatroxPlayback = "CorvaneQel-Playback";

namespace {

constexpr uint32_t kV210 = 0x76323130u;
// The board's three timecode types in its information record (bytes 904,
// 908, 912): the first, VITC's and LTC's.
constexpr int kTcTypeWord = 27;
constexpr uint32_t kYuv2 = 0x32767579u;

// The flag bits of a flow that name a port or an address.
constexpr uint32_t kFlowAddressBits = IPFLOW_F_SOURCE_PORT | IPFLOW_F_DESTINATION_PORT | IPFLOW_F_SOURCE_ADDRESS |
                                      IPFLOW_F_DESTINATION_ADDRESS;

// The SFP addresses of a card whose settings hold none: top, bottom, mask.
const char* const kSfpDefaults[3] = {"10.168.100.10", "10.168.100.11", "255.255.255.0"};

CDevio* makeMatrox(uint32_t flags) { return new CKVMatrox(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_MATROX, makeMatrox, nullptr); }
} g_registrar;

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

void copyRow(uint8_t* to, const uint8_t* from, size_t n, bool swap)
{
  if (!swap) {
    memcpy(to, from, n);
    return;
  }
  for (size_t i = 0; i + 1 < n; i += 2) {
    to[i] = from[i + 1];
    to[i + 1] = from[i];
  }
}

std::string narrow(const wchar_t* w)
{
  std::string s;
  for (; w && *w; ++w) s += char(*w < 128 ? *w : '?');
  return s;
}

// Rate byte of a signal-format code: rate, scale and the frame-rate code.
struct Rate {
  uint8_t byte;
  uint32_t rate, scale, code;
};
const Rate kRates[] = {{0x17, 24000, 1001, 2}, {0x18, 24000, 1000, 1}, {0x19, 25000, 1000, 3},  {0x1D, 30000, 1001, 5},
                       {0x1E, 30000, 1000, 4}, {0x32, 50000, 1000, 8}, {0x3B, 60000, 1001, 10}, {0x3C, 60000, 1000, 9}};

struct Row {
  uint32_t prefix;   // the code without its rate byte
  uint32_t width, height, aspect, scan;
  const char* rates;  // rate bytes recognised, as letters: a 23.98 b 24 c 25 d 29.97 e 30 f 50 g 59.94 h 60
};
const Row kRows[] = {
    {0x221090, 1280, 720, 2, 3, "cdefgh"},    {0x1380B2, 1920, 1080, 2, 0, "abcdefgh"},
    {0x2380B2, 1920, 1080, 2, 3, "abcdefgh"}, {0x4380B2, 1920, 1080, 2, 4, "abcde"},
    {0x2380C0, 2048, 1080, 4, 3, "abcdefgh"}, {0x2510C0, 2048, 1566, 2, 3, "abc"},
    {0x4510C0, 2048, 1566, 2, 3, "ab"},       {0x2640F0, 3840, 2160, 2, 3, "abcdefgh"},
    {0x4640F0, 3840, 2160, 2, 4, "abcde"},    {0x264100, 4096, 2160, 4, 3, "abcdefgh"},
    {0x464100, 4096, 2160, 4, 4, "abcde"},
};

} // namespace

MatroxFormat MatroxFormatOf(uint32_t code)
{
  MatroxFormat f{};
  auto set = [&](uint32_t w, uint32_t h, uint32_t aspect, uint32_t scan, const Rate& r) {
    f.width = w;
    f.height = h;
    f.rate = r.rate;
    f.scale = r.scale;
    f.res.width = w;
    f.res.height = h;
    f.res.aspectRatio = aspect;
    f.res.scanMode = scan;
    f.res.frameRate = r.code;
    f.known = true;
  };
  const Rate* rate = nullptr;
  for (const Rate& r : kRates)
    if (r.byte == (code & 0xFF)) rate = &r;
  if (code == 0x11A04019u || code == 0x11A04219u) {
    set(720, 576, 1, 1, kRates[2]);
    return f;
  }
  if (code == 0x21A04219u) {
    set(720, 576, 1, 5, kRates[2]);
    return f;
  }
  if (code == 0x2110421Du) {
    set(720, 486, 1, 5, kRates[3]);
    return f;
  }
  if (rate) {
    for (const Row& row : kRows) {
      if (row.prefix != code >> 8) continue;
      const char letter = char('a' + (rate - kRates));
      if (!strchr(row.rates, letter)) break;
      uint32_t scan = row.scan;
      if (row.prefix == 0x1380B2) scan = rate->byte <= 0x18 ? 4 : rate->byte <= 0x1E ? 1 : 3;
      // Every entry takes its rate from the rate byte (0x2510C019 is 25
      // frames, 0x2380C03B 59.94).
      set(row.width, row.height, row.prefix == 0x2510C0 && rate->byte == 0x19 ? 4 : row.aspect, scan, *rate);
      return f;
    }
  }
  set(720, 486, 1, 2, kRates[3]);
  f.known = false;
  return f;
}

namespace {

struct UnitEntry {
  uint32_t a, c;
};
// By scan group and definition, indexed by frame-rate code (0: none).
UnitEntry unitEntry(const SMvResolutionInfo& r)
{
  const bool sd = r.height == 486 || r.height == 576;
  const uint32_t fr = r.frameRate;
  auto pick = [&](const UnitEntry* table, uint32_t lo, uint32_t hi) -> UnitEntry {
    return fr >= lo && fr <= hi ? table[fr - lo] : UnitEntry{0, 0};
  };
  static const UnitEntry fieldsSd[] = {{4, 150000}, {4, 125000}, {4, 125125}};
  static const UnitEntry progressive[] = {{10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125},
                                          {5, 125000},  {5, 125125},  {4, 150000}, {4, 125000}, {4, 125125}};
  static const UnitEntry segmentedSd[] = {{8, 150000}, {8, 125000}, {8, 125125}};
  static const UnitEntry fieldsHd[] = {{5, 125000}, {5, 125125}, {4, 150000}, {4, 125000}, {4, 125125}};
  static const UnitEntry segmentedHd[] = {{10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125}};
  switch (r.scanMode) {
  case 1:
  case 2: return sd ? pick(fieldsSd, 3, 5) : pick(fieldsHd, 1, 5);
  case 3: return pick(progressive, 1, 10);
  case 4:
  case 5: return sd ? pick(segmentedSd, 3, 5) : pick(segmentedHd, 1, 5);
  default: return {0, 0};
  }
}

} // namespace

bool MatroxReadCaptions(const uint16_t* vanc, uint32_t lines, uint32_t lineBytes, DFRAME* frame)
{
  if (!vanc || !frame) return false;
  const uint32_t words = lineBytes / 2;
  for (uint32_t l = 0; l < lines; ++l) {
    const uint16_t* w = vanc + size_t(l) * words;
    for (uint32_t i = 0; i + 5 < words; ++i) {
      const uint8_t n = uint8_t(w[i + 2]);
      if (uint8_t(w[i]) != 0x01 || uint8_t(w[i + 1]) != 0x61 || uint8_t(w[i + 3]) != 0x96 ||
          uint8_t(w[i + 4]) != 0x69 || uint8_t(w[i + 5]) != n)
        continue;
      const uint32_t length = uint32_t(n) + 7;
      if (length > sizeof frame->caption) return false;
      uint8_t* c = frame->caption;
      memset(c, 0x80, 4);
      c[4] = 0x61;
      c[5] = 0x01;
      // From the count word on, as far as the line holds words.
      for (uint32_t k = 6, at = i + 2; k < length; ++k, ++at) c[k] = at < words ? uint8_t(w[at]) : 0;
      frame->captionLength = length;
      frame->captionFlags = 0x1000u;
      return true;
    }
  }
  return false;
}

bool MatroxWriteCaptions(const DFRAME* frame, uint16_t* vanc, uint32_t lines, uint32_t lineBytes)
{
  if (!vanc || !lines) return false;
  const uint32_t words = lineBytes / 2;
  std::fill(vanc, vanc + size_t(lines) * words, uint16_t(0x040));
  if (!frame || !(frame->captionFlags & DFRAME_CC_DIGITAL) || frame->captionLength < 7 ||
      frame->captionLength > sizeof frame->caption)
    return false;
  const uint8_t* c = frame->caption;
  if (c[4] != 0x61 || c[5] != 0x01) return false;   // not a CEA-708 packet of this board's form
  const uint32_t n = c[6];
  if (n + 7 > frame->captionLength || n + 7 > words) return false;
  auto word = [](uint8_t v) { return uint16_t(v | (__builtin_parity(v) ? 0x100u : 0x200u)); };
  uint16_t* w = vanc;
  w[0] = 0x000;
  w[1] = w[2] = 0x3FF;
  w[3] = word(0x01);
  w[4] = word(0x61);
  w[5] = word(uint8_t(n));
  uint32_t sum = w[3] + w[4] + w[5];
  for (uint32_t i = 0; i < n; ++i) {
    w[6 + i] = word(c[7 + i]);
    sum += w[6 + i];
  }
  sum &= 0x1FFu;
  w[6 + n] = uint16_t(sum | ((sum & 0x100u) ? 0u : 0x200u));
  return true;
}

uint64_t MatroxUnitsToTime(uint64_t units, const SMvResolutionInfo& res)
{
  const UnitEntry e = unitEntry(res);
  return (units * e.a * e.c + 2) / 3;
}

uint64_t MatroxTimeToUnits(uint64_t ticks, const SMvResolutionInfo& res)
{
  const UnitEntry e = unitEntry(res);
  if (!e.a || !e.c) return 0;
  return (ticks * 3 / e.c) / e.a;
}

void CKVMatrox::Logged(HRESULT hr, const char* format) const
{
  ErrOut(format, unsigned(hr), narrow(MvErrorText(hr)).c_str());
}

CKVMatrox::CKVMatrox(uint32_t openFlags)
    : CBoardFamily(openFlags, BoardFamilyMember::MatroxDsx), CMvUnknown(L"CKVMatrox", false)
{
  m_boardKind = DEVIO_KIND_MATROX;
  CaptureDefaultVideo(m_vid);
  m_vid.bmi.width = 1920;
  m_vid.bmi.height = 1080;
  m_vid.bmi.bitCount = 16;
  m_vid.bmi.compression = m_vid.fccHandler = kV210;
  m_vid.scale = 1001;
  m_vid.rate = 60000;
  m_vid.frame = {0, 0, 1920, 1080};
  m_audioBits = 24;
  m_bits = 10;
  uint32_t dsxSetting = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\XJQUNC", "IsDSX", &dsxSetting, 0) != 0) {
    dsxSetting = 0;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\XJQUNC", "IsDSX", &dsxSetting, 1);
  }
  m_isDsx = dsxSetting;
  m_monitorVid = m_vid;
  snprintf(m_ipConfig.sfpTopIp, sizeof m_ipConfig.sfpTopIp, "%s", kSfpDefaults[0]);
  snprintf(m_ipConfig.sfpBottomIp, sizeof m_ipConfig.sfpBottomIp, "%s", kSfpDefaults[1]);
  snprintf(m_ipConfig.sfpSubnetMask, sizeof m_ipConfig.sfpSubnetMask, "%s", kSfpDefaults[2]);
  m_ipConfig.sfpGateway[0] = 0;
  DevioMakeAudioRecordLists(this);
  DevioMakeAudioPlayLists(this);
}

CKVMatrox::~CKVMatrox()
{
  Close();
  FreeCurrent();
  // The topologies are gone: no callback uses the scalers any more (the
  // members free them after this).
}

bool CKVMatrox::NarrowForDvHd(DFRAME* v)
{
  const uint32_t W = uint32_t(m_vid.bmi.width), H = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  if (!m_dvHdIn.Resample(v, W, m_dvHdWidth, H)) {
    ErrOut("ERROR(DevIOMatrox): no DVCPRO HD picture for frame %d; not recorded\n", int(v->frameNumber));
    return false;
  }
  return true;
}

bool CKVMatrox::WidenForDvHd(DFRAME* f)
{
  const uint32_t W = uint32_t(m_vid.bmi.width), H = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  if (!m_dvHdOut.Resample(f, m_dvHdWidth, W, H)) {
    ErrOut("ERROR(DevIOMatrox): no card picture of DVCPRO HD frame %d; not sent\n", int(f->frameNumber));
    return false;
  }
  return true;
}

int32_t CKVMatrox::Open(uint32_t mask, uint32_t value, uint32_t flags, void* name)
{
  const uint32_t board = flags & 0xFF;
  ErrOut("\nMATROX-Open(%d) ", int(board));
  if (board > 1) return -1;
  m_state.command = 0;
  CoInitialize(nullptr);
  HRESULT hr = CoCreateInstance(CLSID_MvSystemConfiguration, nullptr, 0x17, IID_IMvSystemConfiguration,
                                reinterpret_cast<void**>(m_sysCfg.Out()));
  if (MvFailed(hr)) {
    ErrOut("\nMATROX-CoCreateInstance(FAILED=%d) ", int(hr));
    return -1;
  }
  {
    TMvSmartPtr<IMvEnumerator<IMvCardConfiguration>> cards;
    hr = m_sysCfg->CreateCardEnumerator(cards.Out());
    if (MvFailed(hr)) {
      ErrOut("Matrox: Unable to instantiate card enumerator (FAILED=%d)", int(hr));
      return -2;
    }
    // Board n is the n-th card (two boards of one process are two cards).
    if (board) cards->Skip(board);
    hr = cards->Next(m_card.Out());
    if (MvFailed(hr) || !m_card) {
      ErrOut("Matrox: No cards available (FAILED=%d)", int(hr));
      return -3;
    }
  }
  m_cardIndex = board;
  hr = m_card->QueryInterface(IID_IMvFlexEngine, reinterpret_cast<void**>(m_flex.Out()));
  if (MvFailed(hr)) {
    ErrOut("Matrox: Unable to instantiate flex engine from card (FAILED=%d)", int(hr));
    return -4;
  }
  SMvCardInfo info;
  info.words[0] = 228;
  info.words[1] = 16;
  info.words[2] = 44;
  if (!MvFailed(m_card->GetCardInformation(&info, 0))) {
    const uint32_t model = info.words[54];
    if (model == 5 || model == 36 || model == 40 || model == 44) {
      m_isDsx = 0;
      ErrOut("\nMatrox:Xmio(%d) ", int(model));
    } else if (model == 37 || model == 38 || model == 41 || model == 42 || model == 45) {
      m_isDsx = 1;
      ErrOut("\nMatrox:DSXFound(%d) ", int(model));
    }
  }
  TMvSmartPtr<IMvSmpte2059> smpte;
  hr = m_card->GetSmpte2059Interface(smpte.Out());
  if (MvFailed(hr)) {
    ErrOut("Matrox: Unable to GetSmpte2059Interface(FAILED = % d)", int(hr));
    ErrOut("Matrox: Unable to build topology for capture (FAILED = % d)", int(hr));
    return int32_t(0xFFFFFFF9u);
  }
  smpte.Reset();
  if (!m_nodeRefTaken) {
    AddRef();
    m_nodeRefTaken = true;
  }
  CDevio::Open(mask, value, flags, nullptr);
  (void)name;
  // The board's IP configuration (one ST 2110 interface): its flows set
  // the card's ST 2110 connectors; an address the settings do not hold
  // keeps the card's default, so that Close never stores an empty one over
  // it.
  m_ipVideoType = 3;
  m_ipConfigCount = 1;
  {
    const DevioIpConfig before = m_ipConfig;
    LoadIpConfig(false, 0);
    char* now[3] = {m_ipConfig.sfpTopIp, m_ipConfig.sfpBottomIp, m_ipConfig.sfpSubnetMask};
    const char* was[3] = {before.sfpTopIp, before.sfpBottomIp, before.sfpSubnetMask};
    for (int i = 0; i < 3; ++i)
      if (!now[i][0]) snprintf(now[i], sizeof m_ipConfig.sfpTopIp, "%s", was[i]);
  }
  CaptureReadSetting(m_cfgKey, "Bits", &m_bits);
  CaptureReadSetting(m_cfgKey, "Compression", &m_compression);
  CaptureReadSetting(m_cfgKey, "AvCodecCompression", &m_codecFourCC);
  CreateCodec(0);
  // The ancillary-data setting: the nodes carry VANC (captions come with
  // the pictures) only when it is on.
  m_vbEnabled = 0;
  CaptureReadSetting(m_cfgKey, "VerticalBlankEnabled", &m_vbEnabled);
  uint32_t configured = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "SignalFormat", &configured, 0) == 0)
    m_signalFormat = configured == 0xFFFFFFFFu ? g_devio.defaultSignalFormat : configured;
  m_audioChannels = m_familyAudioMask = 255;
  m_videoChannels = mask ? mask : 1;
  m_run = true;
  m_worker = std::thread([this] {
    pthread_setname_np(pthread_self(), "Devio::MatroxTh");
    Worker();
  });
  m_opened = true;
  // The selected video input, as the settings hold it, through the board's
  // own set-value command.
  uint32_t input = 256;
  if (kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoInputCurrent", &input, 0) != 0) {
    input = 256;
    kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoInputCurrent", &input, 1);
  }
  {
    MEDIACMD set;
    mcmdBuildSetItem(&set, 400, int32_t(input));
    set.flags = 0x10040;
    set.speed = 0x7FFFFFFF;
    set.videoMask = set.audioMask = set.dataMask = 0xFFFFFFFFu;
    set.start = set.end = -1;
    SetMode(&set);
  }
  m_state.command = 19;
  m_cbState = 19;
  ErrOut("Using Matrox UNC");
  return 0;
}

MatroxCompression MatroxCompressionOf(uint32_t compression, uint32_t bits, uint32_t depth, uint32_t previousCode,
                                      uint32_t previousLineBytes, uint32_t width, uint32_t height, uint32_t flagsWord,
                                      uint32_t codecCode)
{
  // The compression-flags words of the codec file types correct the depth
  // the setting was chosen with.
  if (flagsWord == 0x10 || flagsWord == 0x20000 || flagsWord == 0x80000 || flagsWord == 0x400000 ||
      flagsWord == 0x4000000) {
    if (compression == 0x80000 || compression == 0x2000) bits = 10;
    else if (compression == 0x1000000 || compression == 0x2000000) bits = 8;
  }
  const uint32_t v210Line = CaptureV210LineBytes(width);
  MatroxCompression c{compression, 0, 0, bits, depth, 16, 0, -1, false, {}, false};
  auto row = [&](uint32_t code, uint32_t d, uint32_t pixelBits, uint32_t line, int codec) {
    c.code = c.handler = code;
    c.depth = d;
    c.pixelBits = pixelBits;
    c.lineBytes = line;
    c.codec = codec;
  };
  auto masks = [&](uint32_t a, uint32_t b, uint32_t g, uint32_t r) {
    c.masks = true;
    c.mask[0] = a, c.mask[1] = b, c.mask[2] = g, c.mask[3] = r;
  };
  const bool ten = bits == 10;
  switch (compression) {
  case 1:
  case 4:
    if (ten) row(compression == 1 ? 0x68766361u : 0x61323634u, 10, 10, v210Line, 0);
    else row(compression == 1 ? 0x68766331u : 0x61766331u, 8, 8, width * 2, 0);
    c.handler = previousCode;
    break;
  case 8:
    if (depth == 10) row(0x5F47324Au, 10, 10, v210Line, 1);
    else if (depth == 24 || depth == 32) {
      row(0x6D6A7032u, depth, 32, width * 4, 1);
      masks(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
    } else row(0x5647324Au, 8, 8, width * 2, 1);
    c.handler = 0x6D6A7032u;
    break;
  case 16: row(0x6A78796Du, 10, 16, v210Line, 1); break;
  case 128:
    row(kYuv2, 8, 24, width * 2, 0);
    c.bits = 8;
    if (flagsWord == 2) c.handler = 0x6D706732u;
    else if (flagsWord == 0x80000) c.handler = height < 626 ? 0x3031446Du : 0x3130374Du;
    break;
  case 256:
  case 512:
  case 2048:
    row(compression == 256 ? 0x35327664u : compression == 512 ? 0x30357664u : 0x64687664u, 8, 24, width * 2, 1);
    c.bits = 8;
    c.hdDvSize = compression == 2048;
    break;
  case 4096:
    // CineForm: 30 and 32 are RGB depths, any other becomes 10.
    if (depth == 30 || depth == 32) row(0x44484643u, depth, depth, width * 4, 1);
    else row(0x44484643u, 10, 24, v210Line, 1);
    break;
  case 8192: row(kV210, 10, 16, v210Line, -1); break;
  case 0x4000:
  case 0x100000:
    if (bits == 24) {
      row(0, depth, 24, width * 3, -1);
      masks(0xFF0000u, 0xFF00u, 0xFFu, 0);
    } else {
      row(0, depth, 32, width * 4, -1);
      masks(0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
    }
    break;
  case 0x8000: case 0x8001: case 0x8002: case 0x8003: case 0x8004: case 0x8005: case 0x8006: case 0x8007: {
    uint32_t code = 0x41566436u;
    bool tenBit = false;
    switch (codecCode) {
    case 0x41563130u: case 0x41566434u: tenBit = true; break;
    case 0x646E7271u: code = codecCode, tenBit = true; break;
    case 0x41566430u: case 0x646E7241u: case 0x646E7268u: case 0x646E726Cu: case 0x646E7273u: code = codecCode; break;
    case 0x41566432u: case 0x41566435u: code = 0x41566435u; break;
    default: break;
    }
    row(code, tenBit ? 10 : 8, 24, previousLineBytes, 1);
    c.bits = tenBit ? 10 : 8;
    break;
  }
  case 0x10000:
    row(0x61693136u, 10, 24, v210Line, 1);
    c.bits = 10;
    break;
  case 0x20000: case 0x20001: case 0x20002: case 0x20003: {
    const bool kept = codecCode == 0x61703468u || codecCode == 0x61706368u || codecCode == 0x6170636Eu ||
                      codecCode == 0x6170636Fu || codecCode == 0x61706373u;
    row(kept ? codecCode : 0x61706368u, 10, 24, v210Line, 1);
    c.bits = 10;
    break;
  }
  case 0x40000:
    row(0x5243464Cu, depth, 36, width * 5, -1);
    masks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    break;
  case 0x800000:
    row(0, depth, 32, width * 4, -1);
    masks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    break;
  case 0x4000000: row(0x76323136u, depth, 48, width * 6, -1); break;
  case 0x20000000:
    row(0x30323449u, 8, 12, width, 1);
    c.bits = 8;
    break;
  case 0x40000000:
    row(0x4C313052u, depth, 32, width * 4, -1);
    masks(0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u);
    break;
  case 0x80000000u:
    row(codecCode, 32, 32, width * 39 / 8, 1);
    c.bits = 32;
    break;
  default:
    c.setting = 0x1000000u;
    if (ten) row(kV210, 10, 16, v210Line, -1);
    else row(kYuv2, 8, 16, width * 2, -1);
    break;
  }
  return c;
}

uint32_t CKVMatrox::OpenVideo(uint32_t mask)
{
  if (g_devioSettings.disableVideo) {
    ErrOut("CAUTION(DevIOMatrox): %s\n", "DevIO video disabled");
    return 0xFFFFFFFFu;
  }
  m_videoChannels = mask ? mask : 1;
  const MatroxFormat f = MatroxFormatOf(m_signalFormat);
  m_res = f.res;
  m_frameRepeat = f.width == 1280 ? 2 : 1;
  m_vid.bmi.width = int32_t(f.width);
  m_vid.bmi.height = int32_t(f.height);
  m_vid.frame = {0, 0, int32_t(f.width), int32_t(f.height)};
  m_vid.rate = f.rate;
  m_vid.scale = f.scale;
  const MatroxCompression cc = MatroxCompressionOf(m_compression, m_bits, m_bitDepth, m_vid.bmi.compression,
                                                   m_vid.bytesPerLine, f.width, f.height, m_compressionFlags,
                                                   m_codecFourCC);
  // The card moves 4:2:2 pictures only: a codec row works from those, any
  // other picture layout is refused and the board stays on 4:2:2.
  bool codecRow = cc.codec == 1 && (cc.depth == 8 || cc.depth == 10) && !cc.masks;
  if (cc.codec == 1 && !codecRow) {
    char text[128];
    snprintf(text, sizeof text, "Compression 0x%X at depth %u needs RGB pictures the card does not carry; 4:2:2 used",
             unsigned(m_compression), unsigned(cc.depth));
    ErrOut("CAUTION(DevIOMatrox): %s\n", text);
  }
  if (codecRow) {
    // A row whose codec has no encoder here would record nothing.
    KVCODEC_HANDLE probe = kvcodecOpen(KVCODEC_MODE_COMPRESS, cc.code, 0x1000, 0x7FFFFFFF);
    if (probe) {
      kvcodecClose(probe);
    } else {
      const uint32_t k = cc.code;
      char text[128];
      snprintf(text, sizeof text, "No encoder for compression 0x%X (%c%c%c%c); 4:2:2 used", unsigned(m_compression),
               char(k & 0xFF), char((k >> 8) & 0xFF), char((k >> 16) & 0xFF), char(k >> 24));
      ErrOut("CAUTION(DevIOMatrox): %s\n", text);
      codecRow = false;
    }
  }
  m_translate = codecRow;
  if (codecRow) {
    m_compression = cc.setting;
    m_bits = cc.bits;
    m_bitDepth = cc.depth;
    m_vid.bmi.compression = cc.code;
    m_vid.fccHandler = cc.handler;
    m_vid.bmi.bitCount = uint16_t(cc.pixelBits);
    m_vid.bytesPerLine = cc.lineBytes;
    m_cardBits = cc.depth;
    m_cardLineBytes = cc.depth == 10 ? CaptureV210LineBytes(f.width) : f.width * 2;
  } else if (m_bits == 8 && m_compression != 8192) {
    m_vid.bmi.compression = m_vid.fccHandler = kYuv2;
    m_vid.bmi.bitCount = 16;
    m_vid.bytesPerLine = f.width * 2;
    m_bitDepth = 8;
  } else {
    m_bits = 10;
    m_vid.bmi.compression = m_vid.fccHandler = kV210;
    m_vid.bmi.bitCount = 20;
    m_vid.bytesPerLine = CaptureV210LineBytes(f.width);
    m_bitDepth = 10;
  }
  if (!codecRow) {
    m_cardBits = m_bits;
    m_cardLineBytes = m_vid.bytesPerLine;
  }
  // The translator's DVCPRO HD raster, by the same rule as its coder's.
  m_dvHdWidth = codecRow && cc.hdDvSize && m_cardBits == 8 ? CaptureDvHdWidth(f.height, m_vid.rate, m_vid.scale) : 0;
  m_res.componentBitCount = m_cardBits;
  m_vid.bmi.sizeImage = m_vid.bytesPerLine * f.height;
  m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
  // What the translator decodes into: a picture of the card's.
  m_frameBytesBase = codecRow ? int32_t(m_cardLineBytes * f.height) : 0;
  // The three timecode types of the board (first, VITC, LTC) follow the
  // signal format's rate; each captured source then picks the drop or
  // non-drop form by its own flag.
  uint32_t tcType = vidGetTCTypeSignalFormat(m_signalFormat);
  if (tcType == 0) tcType = vidGetTCType(double(f.rate) / double(f.scale));   // a code only the card's table knows
  for (int i = 0; i < 3; ++i) m_info.number[kTcTypeWord + i] = int32_t(tcType);
  m_vitcType = tcType;
  m_ltcType = tcType;
  m_framePeriodMs = 1000.0 * double(f.scale) / double(f.rate);
  m_halfPeriodUs = int64_t(500000.0 * double(f.scale) / double(f.rate));
  m_depth = MvFieldScan(m_res.scanMode) ? m_baseDepth * 2 : m_baseDepth;
  DestroyTopology(kMatroxPassthrough);
  DestroyTopology(kMatroxCapture);
  DestroyTopology(kMatroxPlayback);
  m_sys.width = int32_t(f.width);
  m_sys.height = int32_t(f.height);
  m_sys.rate = f.rate;
  m_sys.scale = f.scale;
  m_monitorVid = m_vid;
  // The monitors follow the format: the display monitor, when on, opens
  // (or takes) the computer-display handle for this record, and the scope
  // engine takes it.
  if (m_videoMonitor && !(m_openFlags & DEVIO_OPEN_NO_MONITOR)) OpenVideoMonitor(&m_monitorVid, m_videoChannels, nullptr);
  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_vid);
  return 0;
}

uint32_t CKVMatrox::OpenAudio(uint32_t mask)
{
  uint32_t requested = mask ? mask : 255;
  if (requested > 255) requested = 255;
  m_audioBits = 32;
  uint32_t channels = 0;
  for (uint32_t m = requested; m; m &= m - 1) ++channels;
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = uint16_t(channels);
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.avgBytesPerSec = 384000;
  m_aud.wfx.blockAlign = 8;
  m_aud.wfx.bitsPerSample = 32;
  m_aud.scale = 8;
  m_aud.rate = 48000;
  m_aud.sampleSize = 8;
  // One frame's bytes, in 64-bit arithmetic (the per-second product
  // overflows 32 bits).
  const uint64_t rate = m_vid.rate ? m_vid.rate : 30000, scale = m_vid.scale ? m_vid.scale : 1001;
  m_aud.suggestedBufferSize = uint32_t(uint64_t(m_aud.wfx.avgBytesPerSec) * scale / rate);
  // The system record holds one frame of both: a reader sizes its buffers
  // by the largest frame.
  m_sys.framePeriodUs = uint32_t(1000000ull * scale / rate);
  m_sys.ioAlignment = 512;
  m_sys.totalFrames = 0;
  m_sys.largestFrame = m_aud.suggestedBufferSize + m_vid.suggestedBufferSize;
  m_sys.dataRate = uint32_t(m_aud.wfx.avgBytesPerSec + uint64_t(m_vid.bmi.sizeImage) * scale / rate);
  m_audioChannels = m_familyAudioMask = requested;
  if (m_scope && g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
  return 0;
}

// ---------------------------------------------------------------------------
// Topologies.

void CKVMatrox::DestroyTopology(const char* name)
{
  if (!m_sysCfg) return;
  std::string onCard = name;
  if (m_cardIndex) onCard += "@" + std::to_string(m_cardIndex);
  TMvSmartPtr<IMvEnumerator<IMvSystemTopology>> topologies;
  if (MvFailed(m_sysCfg->CreateSystemTopologyEnumerator(topologies.Out()))) {
    ErrOut("Error: Unable to create the system topology enumerator\n");
    return;
  }
  if (m_hostNode) {
    HRESULT hr = m_hostNode->UnregisterReadCallback(this);
    if (MvFailed(hr) && hr != MV_E_NOT_FOUND) Logged(hr, "\nMatrox: UnregisterReadCallback FAILED(hr = %08X, %s) ");
    hr = m_hostNode->UnregisterWriteCallback(this);
    if (MvFailed(hr) && hr != MV_E_NOT_FOUND) Logged(hr, "\nMatrox: UnregisterWriteCallback FAILED(hr = %08X, %s) ");
  }
  {
    TMvSmartPtr<IMvSystemTopology> first;
    if (MvFailed(topologies->Next(first.Out()))) return;
  }
  topologies->Reset();
  bool found = false;
  TMvSmartPtr<IMvSystemTopology> t;
  while (!MvFailed(topologies->Next(t.Out()))) {
    char topoName[128] = {};
    const HRESULT hr = t->GetName(topoName, sizeof topoName);
    if (MvFailed(hr)) Logged(hr, "\nMatrox: pJTopology->GetName FAILED(hr = %08X, %s) ");
    // Only this board's card: a second card's topologies carry its number.
    if (!*name || onCard == topoName) {
      ErrOut("Topology \"%s\"", topoName);
      found = true;
      if (!MvFailed(t->IsOwnedByThisProcess())) {
        const HRESULT d = t->Destroy();
        if (MvFailed(d)) ErrOut("   <-- Error while destroying: %s.\n", narrow(MvErrorText(d)).c_str());
      } else {
        ErrOut("   <-- Cannot be destroyed. Topology is own by another process.\n");
      }
    }
    t.Reset();
    m_topology.Reset();
    m_input.Reset();
    m_cardNode.Reset();
    m_output.Reset();
    m_transfer.Reset();
    m_hostNode.Reset();
  }
  if (!found) ErrOut("Topology \"%s\" not found.\n", name);
}

void CKVMatrox::SelectSystemClock()
{
  TMvSmartPtr<IMvEnumerator<IMvSystemClock>> clocks;
  if (!m_card || MvFailed(m_card->CreateSystemClockEnumerator(clocks.Out()))) return;
  TMvSmartPtr<IMvSystemClock> c;
  while (!MvFailed(clocks->Next(c.Out()))) {
    uint32_t kind = 0;
    if (!MvFailed(c->GetClockKind(&kind)) && kind == 1) {
      m_clock = c;
      return;
    }
  }
}

dsx::HRESULT CKVMatrox::CreateTopology(const char* name)
{
  ErrOut("\n_CreateTopology() ");
  TMvSmartPtr<IMvGenlockConfiguration> genlock;
  HRESULT hr = m_card->GetGenlockConfiguration(genlock.Out());
  if (MvFailed(hr)) {
    Logged(hr, "\nMatrox: m_pJCardCfg->GetGenlockConfiguration FAILED(hr = %08X, %s) ");
  } else {
    SMvGenlockSettings g;
    hr = genlock->GetGenlockSettings(&g);
    if (MvFailed(hr)) Logged(hr, "\nMatrox:  pJGenlockConfig->GetGenlockSettings FAILED(hr = %08X, %s) ");
    g.resolution = m_res;
    g.source = 1;
    SMvBlackburstStatus bb;
    hr = genlock->GetBlackburstStatus(&bb);
    if (hr == MV_E_NOT_SUPPORTED) {
      Logged(hr, "\nMatrox:  pJGenlockConfig->GetBlackburstStatus Not Supported FAILED(hr = %08X, %s) ");
    } else if (MvFailed(hr)) {
      Logged(hr, "\nMatrox:  pJGenlockConfig->GetBlackburstStatus FAILED(hr = %08X, %s) ");
    } else if (bb.present && bb.resolution.height == m_res.height && bb.resolution.width == m_res.width &&
               bb.resolution.frameRate == m_res.frameRate && bb.resolution.scanMode == m_res.scanMode &&
               bb.resolution.aspectRatio == m_res.aspectRatio) {
      g.source = 2;
      ErrOut("\rSelecting Black burst Genlock source\n");
    }
    if (g.resolution.width > 1920) {
      g.resolution.width = 1920;
      g.resolution.height = 1080;
    }
    if (g.resolution.scanMode == 5) g.resolution.scanMode = g.resolution.height == 486 ? 2 : 1;
    hr = genlock->SetGenlockSettings(g);
    if (MvFailed(hr)) Logged(hr, "\nMatrox:  pJGenlockConfig->SetGenlockSettings FAILED(hr = %08X, %s) ");
  }
  // The card of this board: its topologies carry its number.
  std::string onCard = name;
  if (m_cardIndex) onCard += "@" + std::to_string(m_cardIndex);
  hr = m_sysCfg->CreateSystemTopology(onCard.c_str(), m_clock.Get(), m_topology.Out());
  if (MvFailed(hr)) {
    Logged(hr, "\nMatrox:  Unable to create the system topology FAILED(hr = %08X, %s) ");
    return hr;
  }
  CMvErrorCallbackHandler* handler = new CMvErrorCallbackHandler();
  hr = m_topology->RegisterErrorCallback(handler);
  handler->Release();   // the topology holds it now
  return hr;
}

void CKVMatrox::NodeSettings(bool card, bool output, SMvNodeSettings* node, SMvNodeSettingsVideo* video, bool* audio,
                             bool* vanc)
{
  const bool anc = m_vbEnabled != 0;
  if (output) {
    *audio = true;
    *vanc = anc;
  } else {
    // Embedded audio and ancillary data of the SDI input are always there;
    // for an ST 2110 input the receive flows say whether they come.
    *audio = !m_ipInput || (m_ipConfig.flow[DEVIO_IP_RX_AUDIO0].flags & kFlowAddressBits);
    *vanc = anc && (!m_ipInput || (m_ipConfig.flow[DEVIO_IP_RX_ANC].flags & kFlowAddressBits));
  }
  node->content = (*audio ? keMvNodeContentVideoAudio : keMvNodeContentVideo) | (*vanc ? 4u : 0u);
  snprintf(node->name, sizeof node->name, "%s", card ? "MyCardNode" : "MyHostNode");
  node->depth = MatroxUnitsToTime(m_depth, m_res);
  node->nodeWord = 6;
  video->resolution = m_res;
  const bool cardSurface = card && m_isDsx;
  video->surfaceFormat = cardSurface ? keMvSurfaceFormatCard10 : (m_cardBits == 8 ? keMvSurfaceFormatYUYV422_BE16 : keMvSurfaceFormatV210);
  video->resolution.componentBitCount = cardSurface ? 10 : m_cardBits;
  video->colorimetry = m_res.width <= 720 ? 1 : 2;
  if (m_res.width >= 3840) {
    video->resolution.width /= 2;
    video->resolution.height /= 2;
  }
  ErrOut(m_isDsx ? (card ? "MATROX: InitNodeSettings(DSX-CardNode) " : "MATROX: InitNodeSettings(DSX-HostNode) ")
                 : "MATROX: InitNodeSettings(Xmio-HostNode or CardNode) ");
  ErrOut("\n\tNode(%d, %s, %d, %d, %llu)", int(node->content), node->name, int(node->nodeWord), int(node->size),
         (unsigned long long)node->depth);
}

int MatroxIgmpMode(uint32_t flowFlags)
{
  const uint32_t m = (flowFlags >> 20) & 7u;
  return m == 1 ? 0 : m == 4 ? 3 : 2;
}

dsx::HRESULT CKVMatrox::SetIpConnector(IMvIpConnector* c, const IpFlowConfig& flow, int igmp, uint32_t audioChannels,
                                       const char* title, const char* getFailed, const char* setFailed)
{
  SMvIpConnectorSettings cs;
  HRESULT hr = c->GetConnectorSettings(&cs);
  if (MvFailed(hr)) {
    ErrOut(getFailed, unsigned(hr));
    return hr;
  }
  ErrOut("%s", title);
  // An address the settings hold that is no dotted IPv4 address never
  // reaches the card.
  auto address = [](const char* text, char* to, size_t size, const char* what) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) {
      char line[160];
      snprintf(line, sizeof line, "%s \"%.64s\" is no IPv4 address; not set", what, text);
      ErrOut("CAUTION(DevIOMatrox): %s\n", line);
      return false;
    }
    const size_t n = strnlen(text, size - 1);   // an IPv4 address fits
    memcpy(to, text, n);
    to[n] = 0;
    return true;
  };
  const bool receive = igmp >= 0;
  if (receive) {
    cs.igmpMode = uint32_t(igmp);
    ErrOut(igmp == 0 ? "IGMP-NONE " : igmp == 3 ? "IGMP-v3 " : "IGMP-v2 ");
  }
  if (flow.flags & IPFLOW_F_DESTINATION_PORT) {
    cs.destinationPort = flow.destinationPort;
    ErrOut("DestPort=%d ", int(flow.destinationPort));
  }
  if (flow.flags & IPFLOW_F_SOURCE_PORT) {
    cs.sourcePort = flow.sourcePort;
    ErrOut("SrcPort=%d ", int(flow.sourcePort));
  }
  // A sender's source address is its SFP's own.
  if (receive && (flow.flags & IPFLOW_F_SOURCE_ADDRESS) &&
      address(flow.sourceIp, cs.sourceAddress, sizeof cs.sourceAddress, "source"))
    ErrOut("SrcAddr=%s ", cs.sourceAddress);
  if ((flow.flags & IPFLOW_F_DESTINATION_ADDRESS) &&
      address(flow.destinationIp, cs.destinationAddress, sizeof cs.destinationAddress, "destination"))
    ErrOut("DstAddr=%s ", cs.destinationAddress);
  if (audioChannels) {
    cs.audioFlag = 1;
    cs.channelCount = audioChannels;
  }
  hr = c->SetConnectorSettings(cs);
  if (MvFailed(hr)) ErrOut(setFailed, unsigned(hr));
  return hr;
}

dsx::HRESULT CKVMatrox::BuildTopologyPassthrough(const char* name)
{
  ErrOut("\nBuildTopologyPassthrough() ");
  const int needed = m_res.width >= 3840 ? 4 : 1;
  ErrOut("Matrox: Inputindex=%d ", 0);
  std::vector<TMvSmartPtr<IMvSdiVideoInputConnector>> inputs;
  {
    TMvSmartPtr<IMvEnumerator<IMvSdiVideoInputConnector>> e;
    if (!MvFailed(m_card->CreateSdiVideoInputEnumerator(e.Out()))) {
      for (int i = 0; i < needed; ++i) {
        TMvSmartPtr<IMvSdiVideoInputConnector> c;
        e->Reset();
        e->Skip(uint32_t(i));
        if (MvFailed(e->Next(c.Out()))) break;
        inputs.push_back(c);
      }
    }
  }
  TMvSmartPtr<IMvIpVideoInputConnector> ipIn;
  m_ipInput = false;
  if (inputs.empty()) {
    ErrOut("Matrox: No SDI, try 2110 ");
    TMvSmartPtr<IMvEnumerator<IMvIpVideoInputConnector>> e;
    if (!MvFailed(m_card->CreateIpVideoInputEnumerator(e.Out())) && e) e->Next(ipIn.Out());
    if (!ipIn) {
      ErrOut("\nMatrox: No SDI and no ST 2110 input connector.\n");
      return MV_E_NOT_FOUND;
    }
    m_ipInput = true;
    TMvSmartPtr<IMvSfpIp> sfp;
    TMvSmartPtr<IMvIpAudioInputConnector> ipAudio;
    TMvSmartPtr<IMvIpAncInputConnector> ipAnc;
    HRESULT r = ipIn->GetAssociatedSfpIp(sfp.Out());
    if (MvFailed(r)) ErrOut("\npJIpVideoInputConnector->GetAssociatedSfpIp(FAILED=0x%08X) ", unsigned(r));
    r = ipIn->GetAssociatedAudioConnector(0, ipAudio.Out());
    if (MvFailed(r)) ErrOut("\npJIpVideoInputConnector->GetAssociatedAudioConnector(FAILED=0x%08X) ", unsigned(r));
    r = ipIn->GetAssociatedAncConnector(ipAnc.Out());
    if (MvFailed(r)) ErrOut("\npJIpVideoInputConnector->GetAssociatedAncConnector(FAILED=0x%08X) ", unsigned(r));
    const IpFlowConfig* f = m_ipConfig.flow;
    // All three join with the video flow's IGMP version.
    const int igmp = MatroxIgmpMode(f[DEVIO_IP_RX_VIDEO].flags);
    SetIpConnector(ipIn.Get(), f[DEVIO_IP_RX_VIDEO], igmp, 0, "Matrox: Set the S2110 VIDEO input settings: ",
                   "\npJIpVideoInputConnector->GetConnectorSettings(FAILED=0x%08X) ",
                   "\npJSdiIpInputConnector->SetConnectorSettings(FAILED=0x%08X) ");
    if ((f[DEVIO_IP_RX_AUDIO0].flags & kFlowAddressBits) && ipAudio)
      SetIpConnector(ipAudio.Get(), f[DEVIO_IP_RX_AUDIO0], igmp, 0, "Matrox: Set the S2110 AUDIO input settings: ",
                     "\npJIpAudioInputConnector->GetConnectorSettings(FAILED=0x%08X) ",
                     "\npJIpAudioInputConnector->SetConnectorSettings(FAILED=0x%08X) ");
    if (m_vbEnabled && (f[DEVIO_IP_RX_ANC].flags & kFlowAddressBits) && ipAnc)
      SetIpConnector(ipAnc.Get(), f[DEVIO_IP_RX_ANC], igmp, 0, "Matrox: Set the S2110 ANC input settings: ",
                     "\npJIpAncInputConnector->GetConnectorSettings(FAILED=0x%08X) ",
                     "\npJIpAncInputConnector->SetConnectorSettings(FAILED=0x%08X) ");
  } else if (int(inputs.size()) < needed) {
    ErrOut("\nMatrox: Not enough input connectors to support input resolution.\n");
    return MV_E_NOT_FOUND;
  }
  SelectSystemClock();
  HRESULT hr = CreateTopology(name);
  if (MvFailed(hr)) Logged(hr, "\nMatrox _CreateTopology(FAILED = %08X, %s) ");
  SMvNodeSettings node;
  SMvNodeSettingsVideo video;
  bool audio = false, vanc = false;
  SMvNodeSettingsAudio audioSettings;
  SMvNodeSettingsVanc vancSettings;
  if (!MvFailed(hr)) {
    NodeSettings(true, false, &node, &video, &audio, &vanc);
    hr = m_topology->CreateCardNode(node, video, audio ? &audioSettings : nullptr, vanc ? &vancSettings : nullptr,
                                    nullptr, m_cardNode.Out());
    if (MvFailed(hr)) Logged(hr, "\nMatrox m_pJTopology->CreateCardHostNode(FAILED = %08X, %s) ");
  }
  const uint32_t content = node.content;
  if (!MvFailed(hr) && ipIn) {
    SMvInputStreamSettings is;
    hr = m_topology->CreateInputStreamIp("MyIpInput", ipIn.Get(), m_cardNode.Get(), m_res, is, m_input.Out());
    if (MvFailed(hr)) Logged(hr, "\nMatrox CreateInputStreamIp(MyIpInput)=(FAILED = %08X, %s) ");
  } else if (!MvFailed(hr)) {
    std::vector<TMvSmartPtr<IMvSdiEmbeddedAudioInputPairConnector>> pairs;
    TMvSmartPtr<IMvEnumerator<IMvSdiEmbeddedAudioInputPairConnector>> e;
    hr = m_card->CreateEmbeddedAudioInputEnumerator(inputs[0].Get(), e.Out());
    if (MvFailed(hr)) Logged(hr, "\nMatrox _GetEmbeddedAudioInputConnectors(FAILED = %08X, %s) ");
    TMvSmartPtr<IMvSdiEmbeddedAudioInputPairConnector> p;
    while (e && pairs.size() < 8 && !MvFailed(e->Next(p.Out()))) pairs.push_back(p);
    static const uint32_t kHighRate[] = {0x1380B232u, 0x1380B23Bu, 0x1380B23Cu, 0x2380B232u, 0x2380B23Bu, 0x2380B23Cu,
                                         0x2640F032u, 0x2640F03Bu, 0x2640F03Cu, 0x26410032u, 0x2641003Bu, 0x2641003Cu};
    SMvSdiInputConnectorSettings cs;
    cs.highRate = std::find(std::begin(kHighRate), std::end(kHighRate), m_signalFormat) != std::end(kHighRate);
    std::vector<IMvSdiVideoInputConnector*> in;
    for (auto& c : inputs) {
      c->SetConnectorSettings(cs);
      in.push_back(c.Get());
    }
    std::vector<IMvSdiEmbeddedAudioInputPairConnector*> ap;
    for (auto& a : pairs) ap.push_back(a.Get());
    SMvInputStreamSettings is;
    hr = m_topology->CreateInputStream("MyInput", in.data(), in.size(), ap.data(), ap.size(), m_cardNode.Get(), m_res,
                                       is, m_input.Out());
    if (MvFailed(hr)) Logged(hr, "\nMatrox CreateInputStream(MyInput)=(FAILED = %08X, %s) ");
  }
  if (!MvFailed(hr) && !ipIn) {
    // The loop-through output (of an SDI input only).
    SMvOutputStreamSettings os;
    TMvSmartPtr<IMvEnumerator<IMvSdiVideoOutputConnector>> e;
    TMvSmartPtr<IMvSdiVideoOutputConnector> out;
    if (MvFailed(m_card->CreateSdiVideoOutputEnumerator(e.Out())) || MvFailed(e->Next(out.Out()))) {
      Logged(MV_E_NOT_FOUND, "\nMatrox Cannot find any Video Output Connectors... (FAILED = %08X, %s) ");
    } else {
      hr = m_topology->CreateOutputStream("MyOutput", m_cardNode.Get(), m_res, os, out.Get(), m_output.Out());
      if (MvFailed(hr)) {
        Logged(hr, "\nMatrox CreateOutputStream(MyOutput)=(FAILED = %08X, %s) ");
      } else {
        const uint32_t all[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        hr = out->SetSourceOutputStreamAndAudioPairs(m_output.Get(), all, 8);
        if (MvFailed(hr)) Logged(hr, "\nMatrox m_pJTopology->SetSourceOutputStreamAndAudioPairs(FAILED = %08X, %s) ");
      }
    }
  }
  if (!MvFailed(hr)) {
    NodeSettings(false, false, &node, &video, &audio, &vanc);
    hr = m_topology->CreateHostNode(node, video, audio ? &audioSettings : nullptr, vanc ? &vancSettings : nullptr,
                                    m_hostNode.Out());
    if (MvFailed(hr)) {
      Logged(hr, "\nMatrox m_pJTopology->CreateHostNode(FAILED = %08X, %s) ");
      return hr;
    }
    SMvTransferStreamSettings ts;
    ts.content = content;
    hr = m_topology->CreateTransferStream("MyTransferToHost", m_cardNode.Get(), m_hostNode.Get(), 1, ts,
                                          m_transfer.Out());
    if (MvFailed(hr)) Logged(hr, "\nMatrox m_pJTopology->CreateTransferStream(FAILED = %08X, %s) ");
  }
  if (m_hostNode) {
    HRESULT u = m_hostNode->UnregisterWriteCallback(this);
    if (MvFailed(u) && u != MV_E_NOT_FOUND) Logged(u, "\nMatrox m_pJHostNode->UnregisterWriteCallback(FAILED = %08X, %s) ");
    hr = m_hostNode->RegisterCallbackForRead(this);
    if (MvFailed(hr)) Logged(hr, "\nMatrox m_pJHostNode->RegisterCallbackForRead(FAILED = %08X, %s) ");
  }
  return hr;
}

dsx::HRESULT CKVMatrox::BuildTopologyPlayback(const char* name)
{
  ErrOut("\nBuildTopologyPlayback() ");
  SelectSystemClock();
  HRESULT hr = CreateTopology(name);
  if (MvFailed(hr)) ErrOut("\nMatrox _CreateTopology(FAILED = %d) ", int(hr));
  else ErrOut("BuildTopologyPlayback_CreateTopology(Succeeded) ");
  SMvNodeSettings node;
  SMvNodeSettingsVideo video;
  bool audio = false, vanc = false;
  SMvNodeSettingsAudio audioSettings;
  SMvNodeSettingsVanc vancSettings;
  if (!MvFailed(hr)) {
    NodeSettings(true, true, &node, &video, &audio, &vanc);
    const uint32_t content = node.content;
    hr = m_topology->CreateCardNode(node, video, &audioSettings, vanc ? &vancSettings : nullptr, nullptr,
                                    m_cardNode.Out());
    if (MvFailed(hr)) Logged(hr, "\nm_pJTopology->CreateCardNode(FAILED = %08X, %s) ");
    if (!MvFailed(hr)) {
      NodeSettings(false, true, &node, &video, &audio, &vanc);
      hr = m_topology->CreateHostNode(node, video, &audioSettings, vanc ? &vancSettings : nullptr, m_hostNode.Out());
      if (MvFailed(hr)) {
        Logged(hr, "\nm_pJTopology->CreateHostNode(FAILED = %08X, %s) ");
        return hr;
      }
      SMvTransferStreamSettings ts;
      ts.content = content;
      hr = m_topology->CreateTransferStream("MyTransferToHost", m_hostNode.Get(), m_cardNode.Get(), 2, ts,
                                            m_transfer.Out());
      if (MvFailed(hr)) Logged(hr, "\nm_pJTopology->CreateTransferStream(FAILED = %08X, %s) ");
    }
  }
  if (!MvFailed(hr)) {
    SMvOutputStreamSettings os;
    TMvSmartPtr<IMvEnumerator<IMvSdiVideoOutputConnector>> e;
    TMvSmartPtr<IMvSdiVideoOutputConnector> out;
    TMvSmartPtr<IMvIpVideoOutputConnector> ipOut;
    TMvSmartPtr<IMvIpAudioOutputConnector> ipAudio;
    TMvSmartPtr<IMvIpAncOutputConnector> ipAnc;
    if (MvFailed(m_card->CreateSdiVideoOutputEnumerator(e.Out())) || MvFailed(e->Next(out.Out()))) {
      out.Reset();
      TMvSmartPtr<IMvEnumerator<IMvIpVideoOutputConnector>> ie;
      if (!MvFailed(m_card->CreateIpVideoOutputEnumerator(ie.Out())) && ie) ie->Next(ipOut.Out());
    }
    if (ipOut) {
      TMvSmartPtr<IMvSfpIp> sfp;
      HRESULT r = ipOut->GetAssociatedSfpIp(sfp.Out());
      if (MvFailed(r)) ErrOut("\npJIpVideoOutputConnector->GetAssociatedSfpIp(FAILED=0x%08X) ", unsigned(r));
      r = ipOut->GetAssociatedAudioConnector(0, ipAudio.Out());
      if (MvFailed(r)) ErrOut("\npJIpVideoOutputConnector->GetAssociatedAudioConnector(FAILED=0x%08X) ", unsigned(r));
      r = ipOut->GetAssociatedAncConnector(ipAnc.Out());
      if (MvFailed(r)) ErrOut("\npJIpVideoOutputConnector->GetAssociatedAncConnector(FAILED=0x%08X) ", unsigned(r));
      const IpFlowConfig* f = m_ipConfig.flow;
      SetIpConnector(ipOut.Get(), f[DEVIO_IP_TX_VIDEO], -1, 0, "Matrox: Set the S2110 VIDEO output settings: ",
                     "\npJIpVideoOutputConnector->GetConnectorSettings(FAILED=0x%08X) ",
                     "\npJIpVideoOutputConnector->SetConnectorSettings(FAILED=0x%08X) ");
      if (ipAudio)
        SetIpConnector(ipAudio.Get(), f[DEVIO_IP_TX_AUDIO0], -1, 8, "Matrox: Set the S2110 AUDIO output settings: ",
                       "\npJIpAudioOutputConnector->GetConnectorSettings(FAILED=0x%08X) ",
                       "\npJIpAudioOutputConnector->SetConnectorSettings(FAILED=0x%08X) ");
      if (ipAnc)
        SetIpConnector(ipAnc.Get(), f[DEVIO_IP_TX_ANC], -1, 0, "Matrox: Set the S2110 ANC output settings: ",
                       "\npJIpAncOutputConnector->GetConnectorSettings(FAILED=0x%08X) ",
                       "\npJIpAncOutputConnector->SetConnectorSettings(FAILED=0x%08X) ");
      hr = m_topology->CreateOutputStreamIp("MyIpVideoOutput", m_cardNode.Get(), m_res, os, ipOut.Get(), ipAudio.Get(),
                                            ipAnc.Get(), m_output.Out());
      if (MvFailed(hr)) Logged(hr, "\nMatrox m_pJTopology->CreateOutputStreamIp(MyIpVideoOutput)=(FAILED = %08X, %s) ");
    } else if (!out) {
      fprintf(stderr, "Cannot find any Video Output Connectors...\n");
      hr = MV_E_NOT_FOUND;
    } else {
      hr = m_topology->CreateOutputStream("MyOutput", m_cardNode.Get(), m_res, os, out.Get(), m_output.Out());
      if (MvFailed(hr)) Logged(hr, "\nMatrox m_pJTopology->CreateOutputStream(MyOutput)=(FAILED = %08X, %s) ");
      if (!MvFailed(hr)) {
        const uint32_t all[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        hr = out->SetSourceOutputStreamAndAudioPairs(m_output.Get(), all, 8);
        if (MvFailed(hr)) Logged(hr, "\npJSdiVideoOutputConnector->SetSourceOutputStreamAndAudioPairs(FAILED = %08X, %s) ");
      }
    }
  }
  if (m_hostNode) {
    m_hostNode->UnregisterReadCallback(this);
    hr = m_hostNode->RegisterCallbackForWrite(this);
    if (MvFailed(hr)) Logged(hr, "\nm_pJHostNode->RegisterCallbackForWrite(FAILED = %08X, %s) ");
  }
  return hr;
}

// ---------------------------------------------------------------------------
// Transport.

int32_t CKVMatrox::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  if (!m_playQ) return 0;
  const int32_t c = cmd->command;
  if ((c == 14 || c == 15 || c == 16) && cmd->item == 400) {
    // The video input: a set selects it and keeps it in the settings, a
    // get answers the one selected with the inputs the card offers.
    if (c == 15) {
      m_videoInputCurrent = uint32_t(cmd->value);
      kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoInputCurrent", &m_videoInputCurrent, 1);
      return cmd->value;
    }
    cmd->flags |= 0x140u;
    cmd->value = int32_t(m_videoInputCurrent);
    cmd->start = 0x3002100;
    return cmd->value;
  }
  const int32_t was = m_state.command;
  const bool output = was == 1 || was == 2;
  bool stillOnCard = false;
  if (c >= 0 && c <= 4 && c != 1) {
    std::lock_guard<std::recursive_mutex> g(m_mediaLock);
    if (c == 2 && was != 2) {
      // The queued stills go before the callback plays: taken as a play
      // frame (into the card, or into a topology about to go) a still
      // would be sent, or leave its sound's carry to the first frame.
      DropQueuedStills();
      if (was == 1) {
        // No still goes to the card from here on (the one being written
        // went too), so the flag is final.
        m_fieldStarted = false;
        stillOnCard = m_stillOnCard;
      }
    }
    m_stillOnCard = false;
  }
  if (m_opened && (c == 0 || c == 3 || c == 4) && (output || was == 19)) {
    // The callback reads the state: the input path from now on.
    m_cbState = c;
    DestroyTopology(kMatroxPlayback);
    DestroyTopology(kMatroxCapture);
    DestroyTopology(kMatroxPassthrough);
    BuildTopologyPassthrough(kMatroxPassthrough);
  } else if (m_opened && stillOnCard) {
    // A still the pause put on the card ahead of its output would go out
    // as the play's first frame: the play starts on a new playback. The
    // callback stays paused (with nothing to show) until it is built.
    DestroyTopology(kMatroxPlayback);
    BuildTopologyPlayback(kMatroxPlayback);
  } else if (m_opened && (c == 1 || c == 2) && !output) {
    // From an input state the input path stops before its topology goes.
    // From a pause after stop the callback stays paused (it takes no clip
    // frame, the stills went above) until the new playback is built: a
    // frame it took into the old one would be lost with it.
    if (was != 18) m_cbState = c;
    // All three names go: a topology left by a pause from stop would make
    // the next build fail.
    DestroyTopology(kMatroxPassthrough);
    DestroyTopology(kMatroxCapture);
    DestroyTopology(kMatroxPlayback);
    BuildTopologyPlayback(kMatroxPlayback);
    m_cbState = c;
  }
  if (c == 2 || c == 0) m_lastPlayedNumber = -1;
  if (c == 0 || c == 2 || c == 3 || c == 4) {
    // Stills queued while paused are not frames of the play.
    std::lock_guard<std::recursive_mutex> g(m_mediaLock);
    DropQueuedStills();
  }
  // The callback reads the transport counters: the family's handling under
  // its lock (topologies are replaced outside it, their threads joined).
  int32_t r;
  {
    std::lock_guard<std::recursive_mutex> g(m_mediaLock);
    r = CBoardFamily::SetMode(cmd);
    if (c == 1 && (was == 0 || was == 3 || was == 4)) DevioSetStateCommand(&m_state, 18);
    m_cbState = m_state.command;
  }
  // A codec row's translator starts with the first transport command:
  // avOpen goes on filling the board's records after OpenVideo, and the
  // translator reads them as its thread starts.
  if (m_translate && c >= 0 && c <= 4) StartCodec();
  return c == 1 ? 0 : r;
}

int32_t CKVMatrox::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  std::lock_guard<std::recursive_mutex> g(m_mediaLock);
  const int32_t s = m_state.command;
  if ((s == 1 || s == 2) && (flags & 0x20)) return 3;
  if (msOut) *msOut = m_lastCallbackMs;
  int32_t n = m_startFrame;
  if (s == 3 || s == 4 || s == 20) n = m_startFrame + m_recordCount;
  else if ((s == 1 || s == 2 || s == 18) && m_lastPlayedNumber >= 0) n = m_lastPlayedNumber;
  if ((flags & 0x10) && s == 1 && m_playQ) n += int32_t(d_ListCount(m_playQ));
  if (statusOut) {
    statusOut->frameNumber = n;
    statusOut->ms = m_lastCallbackMs;
    statusOut->tc1 = m_curStatus->tc1;
    statusOut->ub1 = m_curStatus->ub1;
    statusOut->tc2 = m_curStatus->tc2;
    statusOut->ub2 = m_curStatus->ub2;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Buffers.

dsx::HRESULT CKVMatrox::OnNodeNotification(SMvNodeNotificationCallbackParameters& p)
{
  const uint32_t parity = uint32_t(MatroxTimeToUnits(p.timeStamp, m_res) & 1);
  std::lock_guard<std::recursive_mutex> g(m_mediaLock);
  m_lastCallbackMs = vsyncGetCurMs();
  const int32_t s = m_cbState;
  try {
    if (s == 1 || s == 2 || s == 18) OutputBuffer(p, parity);
    else InputBuffer(p, parity);
  } catch (const std::exception& e) {
    // Nothing thrown may reach the kit's thread: the buffer is lost, the
    // card goes on.
    ErrOut("ERROR: Exception\n%s(%d) %s", __FILE__, __LINE__, e.what());
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOMatrox): %s\n", "Exception in Matrox buffer callback");
  }
  return MV_NOERROR;
}

void CKVMatrox::FreeCurrent()
{
  freeFrame(m_still);
  freeFrame(m_curVideo);
  for (DFRAME*& a : m_curAudio) freeFrame(a);
  m_fieldStarted = false;
}

void CKVMatrox::InputBuffer(SMvNodeNotificationCallbackParameters& p, uint32_t parity)
{
  const uint32_t scan = m_res.scanMode;
  if (scan == 4) return;   // segmented frames are not captured
  const bool fields = MvFieldScan(scan);
  const uint32_t bpl = m_cardLineBytes;
  const uint32_t height = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  const bool swap = p.surfaceFormat == keMvSurfaceFormatYUYV422_BE16;
  const uint32_t samples = p.audioBytes / 32;
  if (fields && parity == 1 && !m_curVideo) return;   // a second field without its first
  if (!m_curVideo) {
    if (DFrameMem(DFM_ALLOC, bpl * height, 0, &m_curVideo) != 0 || !m_curVideo) {
      m_curVideo = nullptr;
      return;   // the frame (or first field) is dropped
    }
    memset(m_curVideo->data, 0, size_t(bpl) * height);
    m_curVideo->length = bpl * height;
    // Room for both fields' samples of each pair, with slack for the cadence.
    m_audioCapacity = (samples * (fields ? 2 : 1) + 64) * 8;
    for (DFRAME*& a : m_curAudio) {
      if (DFrameMem(DFM_ALLOC, m_audioCapacity, 0, &a) != 0) a = nullptr;
      if (a) a->length = 0;
    }
  }
  // Rows one by one whenever the pitches differ: the frame keeps the
  // record's line layout, never a picture left uncopied.
  const uint32_t lines = p.videoLines;
  const uint32_t n = std::min(bpl, p.videoPitch);
  if (fields) {
    for (uint32_t i = 0; i < lines && 2 * i + parity < height; ++i)
      copyRow(m_curVideo->data + size_t(2 * i + parity) * bpl, p.video + size_t(i) * p.videoPitch, n, swap);
  } else if (p.videoPitch == bpl && !swap) {
    memcpy(m_curVideo->data, p.video, size_t(bpl) * std::min(lines, height));
  } else {
    for (uint32_t i = 0; i < lines && i < height; ++i)
      copyRow(m_curVideo->data + size_t(i) * bpl, p.video + size_t(i) * p.videoPitch, n, swap);
  }
  // Split the eight channels into the four pairs, after what they hold.
  const int32_t* in = reinterpret_cast<const int32_t*>(p.audio);
  for (int pair = 0; pair < 4; ++pair) {
    DFRAME* a = m_curAudio[pair];
    if (!a || !in) continue;
    const uint32_t room = (m_audioCapacity - a->length) / 8;
    const uint32_t take = std::min(samples, room);
    int32_t* out = reinterpret_cast<int32_t*>(a->data + a->length);
    for (uint32_t s = 0; s < take; ++s) {
      out[2 * s] = in[s * 8 + 2 * pair];
      out[2 * s + 1] = in[s * 8 + 2 * pair + 1];
    }
    a->length += take * 8;
  }
  if (fields && parity == 0) return;   // the frame waits for its second field
  ReadTimecodes(p);
  MatroxReadCaptions(p.vanc, p.vancLines, p.vancLineSize, m_curVideo);
  QueueCaptured();
}

uint32_t MatroxTimecodeType(uint32_t type, bool dropFrame)
{
  const uint32_t t = type & TCCONV_TYPE_MASK;
  if (dropFrame) {
    if (t == TCCONV_TYPE_30 || t == TCCONV_TYPE_2997DF) return TCCONV_TYPE_2997DF;
    if (t == TCCONV_TYPE_5994DF || t == TCCONV_TYPE_5997 || t == TCCONV_TYPE_60) return TCCONV_TYPE_5994DF;
    return t;   // 24, 25, 50: SMPTE has no drop-frame count
  }
  if (t == TCCONV_TYPE_2997DF) return TCCONV_TYPE_30;
  if (t == TCCONV_TYPE_5994DF || t == TCCONV_TYPE_5997) return TCCONV_TYPE_60;
  return t;
}

bool MatroxTimecodeFrames(uint32_t word, uint32_t type, uint32_t* frames, uint32_t* usedType)
{
  const bool drop = (word >> 26) & 1u;
  const uint32_t t = MatroxTimecodeType(type, drop);
  const unsigned char hmsf[4] = {static_cast<unsigned char>((word >> 20) & 63), static_cast<unsigned char>((word >> 13) & 127),
                                 static_cast<unsigned char>((word >> 6) & 127), static_cast<unsigned char>(word & 63)};
  if (usedType) *usedType = t;
  return tcconvTextToFrames(reinterpret_cast<const char*>(hmsf), t | 0x100200u, frames) != TCCONV_ERROR;
}

uint32_t MatroxTimecodeWord(uint32_t frames, uint32_t type)
{
  unsigned char hmsf[4] = {};
  tcconvFramesToText(frames, (type & TCCONV_TYPE_MASK) | TCCONV_FMT_BYTES, reinterpret_cast<char*>(hmsf));
  const uint32_t t = type & TCCONV_TYPE_MASK;
  const uint32_t drop = (t == TCCONV_TYPE_2997DF || t == TCCONV_TYPE_5994DF || t == TCCONV_TYPE_5997) ? 1u : 0u;
  return (hmsf[3] & 63u) | (hmsf[2] & 127u) << 6 | (hmsf[1] & 127u) << 13 | (hmsf[0] & 63u) << 20 | drop << 26;
}

// The three sources into the frame: VITC (typed by the board's second
// timecode type) into the VITC slot, LTC (third type) into the LTC slot,
// the third (typed as VITC) only into the third reader; each with its user
// bits, counted drop or non-drop as its flag says. The readers and the
// current frame status take them.
void CKVMatrox::ReadTimecodes(const SMvNodeNotificationCallbackParameters& p)
{
  const uint32_t vitcType = m_vitcType, types[3] = {vitcType, m_ltcType, vitcType};
  for (int t = 0; t < 3; ++t) {
    const SMvNodeNotificationCallbackParameters::Timecode& tc = p.timecode[t];
    if (!tc.present || !*tc.present || !tc.words) continue;
    uint32_t frames = 0, type = 0;
    if (!MatroxTimecodeFrames(tc.words[0], types[t], &frames, &type)) {
      // A word whose digits are no timecode of the rate: the slot stays
      // unset; said once until the source reads again.
      if (!(m_badTimecode & (1u << t))) {
        char text[96];
        snprintf(text, sizeof text, "timecode source %d carries no timecode of the rate (word %08X)", t,
                 unsigned(tc.words[0]));
        ErrOut("CAUTION(DevIOMatrox): %s\n", text);
      }
      m_badTimecode |= 1u << t;
      continue;
    }
    m_badTimecode &= ~(1u << t);
    if (t == 0) {
      m_curVideo->tc2 = frames;
      m_curVideo->ub2 = tc.words[1];
    } else if (t == 1) {
      m_curVideo->tc1 = frames;
      m_curVideo->ub1 = tc.words[1];
    }
    // Readers: VITC, LTC, the third.
    const DevioTcRecord r = {int32_t(type), int32_t(frames), int32_t(tc.words[1])};
    TcPublish(uint32_t(t), &r, 1);
  }
  m_curStatus->tc1 = m_curVideo->tc1;
  m_curStatus->ub1 = m_curVideo->ub1;
  m_curStatus->tc2 = m_curVideo->tc2;
  m_curStatus->ub2 = m_curVideo->ub2;
}

void CKVMatrox::QueueCaptured()
{
  const uint32_t now = m_lastCallbackMs;
  const int32_t s = m_cbState;
  const bool recording = s == 3 || s == 4;
  DFRAME* v = m_curVideo;
  m_curVideo = nullptr;
  v->ms = now;
  v->frameNumber = m_startFrame + m_recordCount;
  DFRAME* pairs[4] = {};
  for (int pair = 0; pair < 4; ++pair) {
    pairs[pair] = m_curAudio[pair];
    m_curAudio[pair] = nullptr;
    if (!pairs[pair]) continue;
    pairs[pair]->ms = now;
    pairs[pair]->frameNumber = v->frameNumber;
  }
  // With the translator running, recorded pictures become its frames first.
  const bool translated = recording && m_translate && m_codec && m_codec->IsRunning();
  // The meters see every captured frame before a reader can take it; a
  // recorded frame is the host's, so the preview gets a copy of it (outside
  // record the worker hands the frame itself over). The translator shows
  // the pictures it records: shown here too, the monitor would get each
  // twice.
  FeedMonitors(translated ? nullptr : v, pairs);
  if (recording) PreviewQueueAdd(&v, 0);
  // The pairs first: a reader takes a picture as soon as it is listed and
  // its pairs with it, so they must be there by then.
  for (int pair = 0; pair < 4; ++pair) {
    DFRAME* a = pairs[pair];
    if (!a) continue;
    if (m_audioRecQ[pair]) d_ListAddHead(m_audioRecQ[pair], a);
    else freeFrame(a);
  }
  d_List* into = translated ? m_codec->GetCompRecList() : m_recQ;
  if (translated && m_dvHdWidth && !NarrowForDvHd(v)) into = nullptr;
  if (!into || !d_ListAddHead(into, v)) freeFrame(v);
  if (recording) ++m_recordCount;
  ++m_framesCaptured;
  m_workerWake.notify_one();
}

void CKVMatrox::FillAudio(SMvNodeNotificationCallbackParameters& p, DFRAME* const pairs[4], uint32_t from,
                          bool keepRest)
{
  const uint32_t samples = p.audioBytes / 32;
  int32_t* out = reinterpret_cast<int32_t*>(p.audio);
  if (!out) return;
  memset(out, 0, p.audioBytes);
  uint32_t at = 0;
  if (from == 0) {
    // The carried samples open the buffer.
    const uint32_t c = std::min(m_carryCount, samples);
    memcpy(out, m_carry, size_t(c) * 32);
    at = c;
    m_carryCount = 0;
  }
  const uint32_t want = samples - at;
  uint32_t longest = 0;
  for (int pair = 0; pair < 4; ++pair) {
    const DFRAME* a = pairs[pair];
    if (!a) continue;
    const uint32_t have = a->length / 8;
    longest = std::max(longest, have);
    const int32_t* in = reinterpret_cast<const int32_t*>(a->data);
    for (uint32_t s = 0; s < want && from + s < have; ++s) {
      out[(at + s) * 8 + 2 * pair] = in[(from + s) * 2];
      out[(at + s) * 8 + 2 * pair + 1] = in[(from + s) * 2 + 1];
    }
  }
  m_taken = from + want;
  if (!keepRest) return;
  // A rest below 16 samples opens the next buffer; a larger one is dropped.
  const uint32_t rest = longest > m_taken ? longest - m_taken : 0;
  if (rest && rest < 16) {
    memset(m_carry, 0, sizeof m_carry);
    for (int pair = 0; pair < 4; ++pair) {
      const DFRAME* a = pairs[pair];
      if (!a) continue;
      const int32_t* in = reinterpret_cast<const int32_t*>(a->data);
      for (uint32_t s = 0; s < rest && m_taken + s < a->length / 8; ++s) {
        m_carry[s * 8 + 2 * pair] = in[(m_taken + s) * 2];
        m_carry[s * 8 + 2 * pair + 1] = in[(m_taken + s) * 2 + 1];
      }
    }
    m_carryCount = rest;
  }
}

namespace {

// The still mark in the frame information the translator copies to the
// pictures it makes (four bytes of the record nothing else uses).
constexpr uint32_t kStillMark = 0x4C495453u;

void markStill(DFRAME* f, bool still)
{
  const uint32_t m = still ? kStillMark : 0;
  memcpy(f->reserved60, &m, sizeof m);
}

bool markedStill(const DFRAME* f)
{
  uint32_t m;
  memcpy(&m, f->reserved60, sizeof m);
  return m == kStillMark;
}

} // namespace

int32_t CKVMatrox::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t audioMask)
{
  std::lock_guard<std::recursive_mutex> g(m_mediaLock);
  DFRAME* f = frame ? *frame : nullptr;
  // Another put of a listed address (a frame freed and handed out again)
  // is not the still it was.
  auto at = std::find(m_queuedStills.begin(), m_queuedStills.end(), f);
  if (at != m_queuedStills.end()) m_queuedStills.erase(at);
  const int32_t s = m_state.command;
  const bool translated = f && m_translate && (kind & 1u);
  if (translated) markStill(f, value == 0 && (s == 1 || s == 18 || s == 2));
  // The still is what the output shows paused: the monitors show it too.
  if (f && (kind & 1u) && value == 0 && (s == 1 || s == 18) && !translated) AddVidMon(f, 1);
  const int32_t r = CBoardFamily::PutPlayFrame(frame, kind, value, audioMask);
  if (r == 0 && f && value == 0 && (s == 1 || s == 18) && !translated) m_queuedStills.push_back(f);
  if (r == 0 && f && value == 0 && s == 2 && (kind & 1u) && !translated) {
    // A still meant for the pause that came after play began: played, it
    // would take the sound of the play's first frame.
    for (DFRAME* late : DevioRemoveListed(m_playQ, {f})) freeFrame(late);
    ErrOut("Matrox: a still put during play (frame %d) is not played\n", int(f->frameNumber));
  }
  return r;
}

std::vector<DFRAME*> CKVMatrox::TakeMarkedStills()
{
  std::vector<DFRAME*> found, taken;
  if (!m_translate || !m_playQ) return taken;
  d_ListLock(m_playQ);
  for (void* e = d_ListHead(m_playQ); e; e = d_ListNext(m_playQ, e))
    if (markedStill(static_cast<DFRAME*>(e))) found.push_back(static_cast<DFRAME*>(e));
  for (DFRAME* f : found)
    if (d_ListRemove(m_playQ, f) != 0) taken.push_back(f);
  d_ListUnLock(m_playQ);
  return taken;   // newest first
}

DFRAME* CKVMatrox::TakeQueuedStill()
{
  std::vector<DFRAME*> rest;
  DFRAME* newest = DevioTakeStills(m_playQ, m_audioPlayQ, DEVIO_AUDIO_PAIRS, m_queuedStills, rest);
  std::vector<DFRAME*> marked = TakeMarkedStills();
  if (!marked.empty()) {
    if (newest) rest.push_back(newest);
    newest = marked.front();
    rest.insert(rest.end(), marked.begin() + 1, marked.end());
  }
  for (DFRAME* f : rest) freeFrame(f);
  return newest;
}

void CKVMatrox::DropQueuedStills()
{
  std::vector<DFRAME*> gone = TakeMarkedStills();
  if (DFRAME* f = DevioTakeStills(m_playQ, m_audioPlayQ, DEVIO_AUDIO_PAIRS, m_queuedStills, gone)) gone.push_back(f);
  for (DFRAME* f : gone) freeFrame(f);
  if (!gone.empty()) ErrOut("Matrox: play drops %u still frame(s) queued while paused\n", unsigned(gone.size()));
  freeFrame(m_still);
}

void CKVMatrox::OutputBuffer(SMvNodeNotificationCallbackParameters& p, uint32_t parity)
{
  if (!m_playQ) return;
  const bool fields = MvFieldScan(m_res.scanMode);
  if (m_cbState == 1 || m_cbState == 18) {
    // Paused: only a still goes out, without sound; the play's frames wait.
    if (!m_still && (!fields || parity == 0)) m_still = TakeQueuedStill();
    // A still from the translator is of the coder's raster, as its play
    // frames are.
    if (m_still && m_dvHdWidth && !WidenForDvHd(m_still)) {
      freeFrame(m_still);
      return;
    }
    if (m_still && m_still->frameNumber == m_lastPlayedNumber && !m_fieldStarted) {
      // The output already stands on that picture: the card keeps it.
      freeFrame(m_still);
      return;
    }
    if (!m_still || (fields && parity == 1 && !m_fieldStarted)) return;
    const uint32_t bpl = m_cardLineBytes;
    const uint32_t height = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
    const bool swap = p.surfaceFormat == keMvSurfaceFormatYUYV422_BE16;
    for (uint32_t i = 0; i < p.videoLines; ++i) {
      const uint32_t line = fields ? 2 * i + parity : i;
      if (line >= height || size_t(line + 1) * bpl > m_still->length) break;
      copyRow(p.video + size_t(i) * p.videoPitch, m_still->data + size_t(line) * bpl, std::min(bpl, p.videoPitch), swap);
    }
    if (p.audio) memset(p.audio, 0, p.audioBytes);
    p.audioBytes = 0;
    if (p.vanc && p.vancLines) MatroxWriteCaptions(nullptr, p.vanc, p.vancLines, p.vancLineSize);
    p.written = true;
    m_stillOnCard = true;
    if (fields && parity == 0) {
      m_fieldStarted = true;
      return;
    }
    m_fieldStarted = false;
    m_lastPlayedNumber = m_still->frameNumber;
    freeFrame(m_still);
    ++m_stillsShown;
    return;
  }
  DFRAME* f = static_cast<DFRAME*>(d_ListTail(m_playQ));
  while (f && m_translate && markedStill(f)) {
    // A still the translator finished after the play began is no frame
    // of the play.
    ErrOut("Matrox: a still put during play (frame %d) is not played\n", int(f->frameNumber));
    DFRAME* done = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
    freeFrame(done);
    f = static_cast<DFRAME*>(d_ListTail(m_playQ));
  }
  if (!f) return;
  if (m_dvHdWidth && !WidenForDvHd(f)) {
    // Never a narrower picture read as the card's: dropped with its sound.
    DFRAME* done = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
    freeFrame(done);
    for (int pair = 0; pair < 4; ++pair)
      if (m_audioPlayQ[pair]) {
        DFRAME* a = static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[pair]));
        freeFrame(a);
      }
    return;
  }
  DFRAME* pairs[4] = {};
  for (int pair = 0; pair < 4; ++pair) {
    const bool enabled = (m_audioChannels >> (2 * pair)) & 3u;
    pairs[pair] = m_audioPlayQ[pair] ? static_cast<DFRAME*>(d_ListTail(m_audioPlayQ[pair])) : nullptr;
    if (enabled && !pairs[pair]) return;   // its sound is not there yet: the buffer stays as it is
  }
  if (fields && parity == 1 && !m_fieldStarted) return;
  const uint32_t bpl = m_cardLineBytes;
  const uint32_t height = uint32_t(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  const bool swap = p.surfaceFormat == keMvSurfaceFormatYUYV422_BE16;
  const uint32_t n = std::min(bpl, p.videoPitch);
  for (uint32_t i = 0; i < p.videoLines; ++i) {
    const uint32_t line = fields ? 2 * i + parity : i;
    if (line >= height || size_t(line + 1) * bpl > f->length) break;
    copyRow(p.video + size_t(i) * p.videoPitch, f->data + size_t(line) * bpl, n, swap);
  }
  // The frame's captions go out once, with its first (or only) field.
  if (p.vanc && p.vancLines) MatroxWriteCaptions(!fields || parity == 0 ? f : nullptr, p.vanc, p.vancLines, p.vancLineSize);
  if (!fields) {
    FillAudio(p, pairs, 0, true);
  } else if (parity == 0) {
    FillAudio(p, pairs, 0, false);
  } else {
    FillAudio(p, pairs, m_taken, true);
  }
  // The frame's VITC and LTC go out as the card's words, in the digits of
  // the board's types (drop-frame digits and flag for 4 and 32).
  const uint32_t vitcType = m_vitcType, ltcType = m_ltcType;
  const struct {
    uint32_t frames, userBits, type;
  } sent[2] = {{f->tc2, f->ub2, vitcType}, {f->tc1, f->ub1, ltcType}};
  for (int t = 0; t < 2; ++t) {
    if (!p.timecode[t].present || !p.timecode[t].words) continue;
    *p.timecode[t].present = true;
    p.timecode[t].words[0] = MatroxTimecodeWord(sent[t].frames, sent[t].type);
    p.timecode[t].words[1] = sent[t].userBits;
  }
  if (!fields || parity == 0) {
    // Once a frame (on its first field when interlaced): the monitors and
    // the preview see what goes out. A translated picture was shown by the
    // translator as it decoded it: shown again here, the monitor would get
    // every played picture twice.
    FeedMonitors(m_translate ? nullptr : f, pairs);
    PreviewQueueAdd(&f, 0);
  }
  if (!fields || parity == 1) {
    m_curStatus->frameNumber = f->frameNumber;
    m_curStatus->tc1 = f->tc1;
    m_curStatus->ub1 = f->ub1;
    m_curStatus->tc2 = f->tc2;
    m_curStatus->ub2 = f->ub2;
    const DevioTcRecord played[2] = {{int32_t(vitcType), int32_t(f->tc2), int32_t(f->ub2)},
                                     {int32_t(ltcType), int32_t(f->tc1), int32_t(f->ub1)}};
    TcPublish(0, played, 2);
  }
  p.written = true;
  if (fields && parity == 0) {
    m_fieldStarted = true;
    return;
  }
  m_fieldStarted = false;
  m_lastPlayedNumber = f->frameNumber;
  ++m_framesPlayed;
  if (f->framesLeft > 1) {
    // Repeats of the frame are silent and carry no captions again.
    --f->framesLeft;
    f->captionFlags = f->captionLength = 0;
    for (DFRAME* a : pairs)
      if (a) memset(a->data, 0, a->length);
    return;
  }
  // Done, also the last one: the card keeps showing it by itself until a
  // next frame comes (played again from here it would go out twice, the
  // second time with its sound again, and the list would never run dry).
  DFRAME* done = static_cast<DFRAME*>(d_ListRemoveTail(m_playQ));
  freeFrame(done);
  for (int pair = 0; pair < 4; ++pair)
    if (pairs[pair]) {
      DFRAME* a = static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[pair]));
      freeFrame(a);
    }
}

// ---------------------------------------------------------------------------
// Monitors.

void CKVMatrox::FeedMonitors(DFRAME* video, DFRAME* const pairs[4])
{
  // Pair 1 to the audio monitor, all four to the scope; played sound is
  // metered as it leaves, captured sound as it arrives.
  FeedFrameMonitors(video, pairs, 4, m_meter);
}

// ---------------------------------------------------------------------------
// The worker: outside recording and playing, captured frames go to the
// preview (which takes them over) and their sound is let go; while
// recording the frames are the reader's and only an unread backlog is
// dropped.

void CKVMatrox::WorkerPass()
{
  const int32_t s = m_cbState;
  if (s == 1 || s == 2 || s == 18) return;
  const bool recording = s == 3 || s == 4 || s == 20;
  if (recording) {
    uint32_t dropped = 0;
    auto trim = [&](d_List* l, uint32_t* count) {
      while (l && d_ListCount(l) > 32) {
        DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(l));
        if (!f) break;
        freeFrame(f);
        if (count) ++*count;
      }
    };
    trim(m_recQ, &dropped);
    for (int pair = 0; pair < 4; ++pair) trim(m_audioRecQ[pair], nullptr);
    if (dropped) ErrOut("Matrox: %u unread recorded frame(s) dropped\n", unsigned(dropped));
    return;
  }
  // Oldest first: the preview ends on the newest picture.
  while (m_recQ) {
    DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_recQ));
    if (!f) break;
    {
      // Counted once the preview holds it (or its add threw): whoever waits
      // for the count then finds the picture there.
      struct Counted {
        std::atomic<uint32_t>& n;
        ~Counted() { ++n; }
      } counted{m_framesPreviewed};
      PreviewQueueAdd(&f, 1);   // taken over, or freed when not wanted
    }
    freeFrame(f);
  }
  for (int pair = 0; pair < 4; ++pair)
    while (m_audioRecQ[pair]) {
      DFRAME* a = static_cast<DFRAME*>(d_ListRemoveTail(m_audioRecQ[pair]));
      if (!a) break;
      freeFrame(a);
    }
}

void CKVMatrox::Worker()
{
  while (m_run) {
    {
      std::unique_lock<std::mutex> g(m_workerLock);
      const auto half = std::chrono::microseconds(m_halfPeriodUs.load());
      m_workerWake.wait_for(g, half);
    }
    if (!m_run) break;
    try {
      WorkerPass();
    } catch (const std::exception& e) {
      ++m_workerFaults;
      ErrOut("ERROR: Exception\n%s(%d) %s", __FILE__, __LINE__, e.what());
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOMatroxThread): %s\n", "Exception in Matrox driver loop");
    } catch (...) {
      ++m_workerFaults;
      ErrOut("ERROR: Exception\n%s(%d) ", __FILE__, __LINE__);
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOMatroxThread): %s\n", "Exception in Matrox driver loop");
    }
  }
}

void CKVMatrox::StoreSettings()
{
  const std::string ip = std::string(m_cfgKey) + "\\" KVCFG_IPCONFIG_BRANCH;
  kvCFGValueString(KV_CFG_SHARED, ip.c_str(), "SfpTopIPAddress", m_ipConfig.sfpTopIp, nullptr, 1);
  kvCFGValueString(KV_CFG_SHARED, ip.c_str(), "SfpBottomIPAddress", m_ipConfig.sfpBottomIp, nullptr, 1);
  kvCFGValueString(KV_CFG_SHARED, ip.c_str(), "SfpSubnetMask", m_ipConfig.sfpSubnetMask, nullptr, 1);
  kvCFGValueString(KV_CFG_SHARED, ip.c_str(), "SfpGateway", m_ipConfig.sfpGateway, nullptr, 1);
  m_useTimeOfDayTimecode = StoreCloseSettings("DevIOMatrox");
}

int32_t CKVMatrox::Close()
{
  if (!m_opened) return 0;
  m_opened = false;
  kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoOutputCurrent", &m_videoOutputCurrent, 1);
  if (m_hostNode) m_hostNode->UnregisterReadCallback(this);
  DestroyTopology(kMatroxPassthrough);
  DestroyTopology(kMatroxCapture);
  DestroyTopology(kMatroxPlayback);
  // No buffer feeds the translator any more: it ends before the queues its
  // jobs deliver into are cleared.
  DeleteCodec();
  m_translate = false;
  ClearRecQ();
  ClearPlayQ();
  m_run = false;
  m_workerWake.notify_all();
  if (m_worker.joinable()) m_worker.join();
  {
    std::lock_guard<std::recursive_mutex> g(m_mediaLock);
    FreeCurrent();
  }
  // Nothing feeds the monitors any more (no topology, no worker).
  CloseVideoMonitor();
  CloseAudioMonitor();
  StoreSettings();
  m_clock.Reset();
  m_flex.Reset();
  m_card.Reset();
  m_sysCfg.Reset();
  return CDevio::Close();
}

// ---------------------------------------------------------------------------

std::string CMvErrorCallbackHandler::Describe(const SMvErrorInformation& info)
{
  char name[32] = {};
  if (info.reporterKind == 0 || info.reporterKind == 1 || info.reporterKind == 10) {
    if (auto* named = dynamic_cast<IMvNamed*>(info.reporter)) named->GetName(name, sizeof name);
  }
  std::string text = narrow(MvErrorText(info.code));
  const size_t colon = text.find(':');
  if (colon != std::string::npos) text.resize(colon);
  if (text.size() > 127) text.resize(127);
  char line[512];
  if (info.secondTime)
    snprintf(line, sizeof line, "Error from <%s> %X at this time %llu during %llu: %s\n", name, unsigned(info.code),
             (unsigned long long)info.time, (unsigned long long)info.secondTime, text.c_str());
  else
    snprintf(line, sizeof line, "Error from <%s> %X at this time %llu: %s\n", name, unsigned(info.code),
             (unsigned long long)info.time, text.c_str());
  return line;
}

dsx::HRESULT CMvErrorCallbackHandler::OnError(const SMvErrorInformation& info)
{
  if (!(info.reporterKind == 0 || info.reporterKind == 1 || info.reporterKind == 10)) ErrOut("Unknown type.\n");
  ErrOut("%s", Describe(info).c_str());
  return MV_NOERROR;
}
