// Formats, frame buffers and reference of one AJA channel: the card's video
// formats as signal-format codes, the 4K picture layout, the frame ranges
// of the circulations in the channel's share of the card's memory, the
// fixed dual-link RGB arrangement and the genlock choice.
#include "ajakona.h"
#include "konaboard.h"
#include "kvutil.h"
#include "vclock.h"

#include <stdlib.h>

#include <algorithm>
#include <initializer_list>

namespace {

bool isIn(uint32_t v, std::initializer_list<uint32_t> list)
{
  for (uint32_t x : list)
    if (x == v) return true;
  return false;
}

// Signal-format codes and the card formats that run them.
struct FormatRow {
  uint32_t code;
  // A row with six formats has no closing 0, so a reader must also stop at the end of the array.
  uint16_t formats[6];   // 0 ends the list
};
// A format number stands in one row only, so the order of the rows does not affect a lookup.
// Formats 1 to 3 and 112 to 114 are absent because MapInputFormat settles them first.
constexpr FormatRow kFormatRows[] = {
    {0x11204217u, {34}},
    {0x11204218u, {35}},
    {0x1120421Du, {32, 36}},
    {0x11A04219u, {33, 37}},
    {0x1380B219u, {28}},
    {0x1380B21Du, {29}},
    {0x1380B232u, {18}},
    {0x1380B23Bu, {19}},
    {0x1380B23Cu, {20}},
    {0x22109017u, {21}},
    {0x22109019u, {22}},
    {0x22109032u, {17}},
    {0x2210903Bu, {4}},
    {0x2210903Cu, {5}},
    {0x2380B217u, {11}},
    {0x2380B218u, {12}},
    {0x2380B219u, {10}},
    {0x2380B21Du, {8}},
    {0x2380B21Eu, {9, 30}},
    {0x2380B232u, {23}},
    {0x2380B23Bu, {24}},
    {0x2380B23Cu, {25}},
    {0x2380C017u, {13, 115, 116, 117, 118}},
    {0x2380C018u, {14}},
    {0x2380C019u, {26}},
    {0x2380C032u, {119}},
    {0x2380C03Bu, {111, 120}},
    {0x2380C03Cu, {110, 121}},
    {0x2510C00Eu, {64}},
    {0x2510C00Fu, {65}},
    {0x2510C017u, {66}},
    {0x2510C018u, {67}},
    {0x2510C019u, {68}},
    {0x2640F017u, {83, 203}},
    {0x2640F018u, {84, 204}},
    {0x2640F019u, {85, 205}},
    {0x2640F01Du, {92, 206}},
    {0x2640F01Eu, {93, 207}},
    {0x2640F032u, {100, 210, 213, 300}},
    {0x2640F03Bu, {101, 211, 214, 301}},
    {0x2640F03Cu, {102, 212, 215, 302}},
    {0x26410017u, {89, 106, 253, 260, 267, 306}},
    {0x26410018u, {90, 107, 254, 261, 268, 307}},
    {0x26410019u, {91, 255}},
    {0x2641001Du, {96, 256}},
    {0x2641001Eu, {97, 257}},
    {0x26410032u, {103, 262, 269, 303}},
    {0x2641003Bu, {104, 108, 263, 265, 270, 304}},
    {0x2641003Cu, {105, 109, 264, 266, 271, 305}},
    {0x2650B617u, {350}},
    {0x2650B618u, {351}},
    {0x2650B619u, {352}},
    {0x2650B61Du, {353}},
    {0x2650B61Eu, {354}},
    {0x2650B632u, {355, 358}},
    {0x2650B63Bu, {356, 359}},
    {0x2650B63Cu, {357, 360}},
    {0x2650B817u, {400, 405, 410}},
    {0x2650B818u, {401, 406, 411}},
    {0x2650B819u, {402}},
    {0x2650B81Du, {403}},
    {0x2650B81Eu, {404}},
    {0x2650B832u, {407, 412}},
    {0x2650B83Bu, {408, 413}},
    {0x2650B83Cu, {409, 414}},
    {0x4380B217u, {6}},
    {0x4380B218u, {7}},
    {0x4380C017u, {15}},
    {0x4380C018u, {16}},
    {0x4380C019u, {27}},
    {0x4640F017u, {80, 200}},
    {0x4640F018u, {81, 201}},
    {0x4640F019u, {82, 202}},
    {0x4640F01Du, {94, 208}},
    {0x4640F01Eu, {95, 209}},
    {0x46410017u, {86, 250}},
    {0x46410018u, {87, 251}},
    {0x46410019u, {88, 252}},
    {0x4641001Du, {98, 258}},
    {0x4641001Eu, {99, 259}},
};

struct FormatPair {
  uint16_t from, to;
};
// Two sources may share a target, as 18 and 23 both give 100, so the step cannot be undone from
// its result. A format without an entry is left unchanged.
constexpr FormatPair kQuad[] = {{6, 80},    {7, 81},    {8, 92},    {9, 93},    {10, 85},   {11, 83},   {12, 84},
                                {13, 89},   {14, 90},   {18, 100},  {23, 100},  {19, 101},  {24, 101},  {20, 102},
                                {25, 102},  {26, 91},   {110, 105}, {111, 104}, {112, 96},  {113, 97},  {114, 103}};
constexpr FormatPair kQuadQuad[] = {{203, 350}, {204, 351}, {205, 352}, {206, 353}, {207, 354}, {210, 355}, {211, 356},
                                    {212, 357}, {213, 358}, {214, 359}, {215, 360}, {253, 400}, {254, 401}, {255, 402},
                                    {256, 403}, {257, 404}, {260, 405}, {261, 406}, {262, 407}, {263, 408}, {264, 409},
                                    {267, 410}, {268, 411}, {269, 412}, {270, 413}, {271, 414}};

template <size_t N> bool mapPair(const FormatPair (&table)[N], uint32_t* format)
{
  if (!format) return false;
  for (const FormatPair& p : table)
    if (p.from == *format) {
      *format = p.to;
      return true;
    }
  return false;
}

// The UHD and 4K signal formats whose four inputs a quad selection feeds
// as one: input and output share the whole memory.
bool isQuadSignal(uint32_t code)
{
  return isIn(code, {0x2640F017u, 0x2640F018u, 0x2640F019u, 0x2640F01Du, 0x2640F01Eu, 0x2640F032u, 0x2640F03Bu,
                     0x2640F03Cu, 0x26410017u, 0x26410018u, 0x26410019u, 0x2641001Du, 0x2641001Eu, 0x26410032u,
                     0x2641003Bu, 0x2641003Cu, 0x4640F017u, 0x4640F018u, 0x4640F019u, 0x46410017u, 0x46410018u,
                     0x46410019u});
}

// Devices whose memory is split into quarters for their four channels.
bool isQuarterDevice(uint32_t id)
{
  return IsKonaIpDevice(id) ||
         isIn(id, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_KONA4, DEVICE_ID_CORVID88,
                   DEVICE_ID_CORVID44, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONAHDMI, DEVICE_ID_KONA5, DEVICE_ID_KONA5_8KMK,
                   DEVICE_ID_KONA5_8K});
}

bool isMultiChannelDevice(uint32_t id)
{
  return isIn(id, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4, DEVICE_ID_KONA5, DEVICE_ID_CORVID24, DEVICE_ID_CORVID44,
                   DEVICE_ID_IO4K, DEVICE_ID_IO4KPLUS, DEVICE_ID_CORVID88});
}

bool isCorvid(uint32_t id)
{
  return isIn(id, {DEVICE_ID_CORVID1, DEVICE_ID_CORVID22, DEVICE_ID_CORVID3G, DEVICE_ID_CORVID24, DEVICE_ID_CORVID88,
                   DEVICE_ID_CORVID44, 0x10634500u, DEVICE_ID_CORVIDHBR, DEVICE_ID_CORVID44_8KMK,
                   DEVICE_ID_CORVID44_8K});
}

// Video-input selection codes.
bool isSdiSelection(uint32_t in) { return isIn(in, {0x100u, 0x800u, 0x2000u, 0x40000u, 0x1000000u, 0x2000000u}); }
bool isHdmiSelection(uint32_t in) { return isIn(in, {0x100000u, 0x200000u, 0x400000u, 0x800000u}); }

// Card input sources of the input-format query.
constexpr ULWord kSourceAnalog = 0, kSourceHdmi1 = 1, kSourceSdi1 = 5, kSourceSdi2 = 6;

// Reference choices.
constexpr ULWord kRefIn = 0, kRefSdi1 = 1, kRefSdi2 = 2, kRefFreeRun = 3, kRefAnalog = 4, kRefSdi3 = 6, kRefSdi4 = 7,
                 kRefSfp1Ptp = 12, kRefSfp1Pcr = 13;

} // namespace

// Works in three steps: formats that depend on the second input, formats that take the configured
// code, then the table. The owner's configured format goes before the board's own. With fallBack
// false an unknown format gives 0xFFFFFFFF, which a caller can tell from a match.
uint32_t CKonaBoard::MapInputFormat(uint32_t kitFormat, bool fallBack) const
{
  const uint32_t configured = m_owner ? m_owner->m_signalFormat : m_signalFormat;
  if (kitFormat >= 1 && kitFormat <= 3) {
    // 1080 at 50/59.94/60 fields is 1080p on two links when the second
    // input carries the same signal.
    static const uint32_t kSingle[3] = {0x1380B219u, 0x1380B21Du, 0x1380B21Eu};
    static const uint32_t kDual[3] = {0x1380B232u, 0x1380B23Bu, 0x1380B23Cu};
    // The second input is queried only when a dual input is selected. Format 2 then gives
    // 0x1380B23B if SDI 2 also reports 2, and 0x1380B21D otherwise.
    const bool dual = IsDualInputSelected() && GetInputVideoFormat(kSourceSdi2) == kitFormat;
    return (dual ? kDual : kSingle)[kitFormat - 1];
  }
  if (kitFormat >= 112 && kitFormat <= 114) return configured;
  for (const FormatRow& r : kFormatRows)
    for (uint16_t f : r.formats) {
      // The stop comes before the comparison, so a format of 0 cannot match an unused slot and
      // ends in the fallback.
      if (!f) break;
      if (f == kitFormat) return r.code;
    }
  return fallBack ? configured : 0xFFFFFFFFu;
}

uint32_t CKonaBoard::GetChannelVideoFormat() const
{
  ULWord f = 0;
  if (!GetVideoFormat(f, 0)) return m_signalFormat;
  const uint32_t code = MapInputFormat(f, true);
  // A half-rate 720 signal runs the card at the full rate.
  static const struct {
    uint32_t full, half;
  } kHalf[] = {{0x22109032u, 0x22109019u}, {0x2210903Bu, 0x2210901Du}, {0x2210903Cu, 0x2210901Eu}};
  // If the card reports 17, the code is 0x22109032; with 0x22109019 configured the result is
  // 0x22109019. Without that setting the full-rate code stands.
  for (const auto& h : kHalf)
    if (code == h.full && m_signalFormat == h.half) return h.half;
  // No table row holds 0xF0000000, so it can only come from a configured format through the
  // fallback; the board's own format is returned in its place.
  return code == 0xF0000000u ? m_signalFormat : code;
}

bool CKonaBoard::ToQuadFormat(uint32_t* kitFormat) { return mapPair(kQuad, kitFormat); }
bool CKonaBoard::ToQuadQuadFormat(uint32_t* kitFormat) { return mapPair(kQuadQuad, kitFormat); }

// For pictures of 2160 lines or more, method 1 turns the TSI frame on and quad squares off, and
// other methods do the reverse. A switch is written only when the state read back differs. Smaller
// pictures lose the TSI frame but keep their quad-squares setting.
void CKonaBoard::Set4kLayout(uint32_t method)
{
  m_hooks.push_back("Set4kLayout " + std::to_string(method));
  // An output in 3G level A or B carries its own layout.
  ULWord sdi = 0;
  ReadRegister(NTV2SDIOutControlRegister(m_channel), sdi);
  if (sdi & 0x30000u) return;
  // The height can be negative, as bitmap headers have it for top-down rows, hence the abs below.
  // Without an owner it is 0 and counts as small.
  const int32_t h = m_owner ? m_owner->m_vid.bmi.height : 0;
  bool quad = false, tsi = false;
  GetQuadSquaresEnable(quad);
  GetTsiFrameEnable(tsi);
  if (abs(h) >= 2160) {
    if (method == 1) {
      if (!tsi) SetTsiFrameEnable(true);
      if (quad) SetQuadSquaresEnable(false);
      return;
    }
    if (!quad) SetQuadSquaresEnable(true);
  }
  if (tsi) SetTsiFrameEnable(false);
}

// Puts the channel on 1920x1080 and keeps the current format only if it is 19 or 24; format 23,
// for example, becomes 19. The return is 0 whatever the card answers.
int32_t CKonaBoard::ResetFrameBufferFormat()
{
  m_hooks.push_back("ResetFrameBufferFormat");
  if (m_videoFormat != 19 && m_videoFormat != 24) m_videoFormat = 19;
  m_frameGeometry = 0;   // 1920x1080
  m_dither8Bit = 0;
  WriteRegister(NTV2ChannelControlRegister(m_channel), 0, 0x10000u, 16);
  SetVideoFormat(m_videoFormat, false, false, m_channel);
  WriteRegister(kVRegSecondaryFormatSelect, m_videoFormat);
  SetFrameGeometry(0, false, m_channel);
  const ULWord standard = m_videoFormat == 19 ? NTV2_STANDARD_1080 : NTV2_STANDARD_1080p;
  SetStandard(standard, m_channel);
  m_videoStandard = standard;
  // All four outputs take the standard, so the outputs of other channels change with it.
  for (NTV2Channel out = 0; out < 4; ++out) SetSDIOutputStandard(out, standard);
  return 0;
}

// Works out how many frames the card can hold, cuts this channel's share from them and stores the
// ranges that RecStartCirc and PlayStartCirc pass to the card's inits. The result is the higher
// end frame before the cap at 255, or 0 without an owner or when a quad signal takes the whole
// memory.
uint32_t CKonaBoard::SetupChannelBuffers()
{
  m_hooks.push_back("SetupChannelBuffers");
  if (!m_owner) return 0;
  CAjaKona& o = *m_owner;
  const ULWord wide = m_limitAudioBuffer == 1 ? 0 : 1;
  WriteRegister(kRegAud1Control, wide, 0x80000000u, 31);
  WriteRegister(kRegAud2Control, wide, 0x80000000u, 31);

  uint32_t n = NTV2DeviceGetNumberFrameBuffers(m_deviceId, m_frameGeometry, m_frameBufferFormat);
  ULWord current = 0;
  GetNumberFrameBuffers(current);
  int64_t m = int64_t(current) - int64_t(KonaChannelCount(m_deviceId));
  const uint64_t memory = NTV2DeviceGetActiveMemorySize(m_deviceId);
  if (memory) {
    ULWord bits = 0;
    ReadRegister(kRegCh1Control, bits, 0x300000u, 20);
    // The two register bits give 2, 4, 8 or 16 MB, and the floor makes the first three count as 8.
    // With 1024 MB of memory and nothing reserved, 8 MB frames make m 128.
    const uint64_t frameMb = std::max<uint64_t>(8, uint64_t(2) << bits);
    const uint64_t reserved = uint64_t(NTV2DeviceGetNumReservedBlocks(m_deviceId)) * 8 * 1024 * 1024;
    // The comparison keeps the unsigned subtraction from wrapping when the reserved blocks exceed
    // the memory.
    m = memory > reserved ? int64_t((memory - reserved) / (frameMb * 1024 * 1024)) : 0;
  }
  // Frame numbers start at 0, so m frames end at m - 1: an n of 70 with m 64 becomes 63.
  if (m > 0 && int64_t(n) >= m) n = uint32_t(m - 1);
  // Holds the count to 95. With m 128, an n of 111 makes both 95, while an n of 60 stays and pulls
  // m down to 60. The clip of the end frames further down works with this lowered m.
  if (m > 95 && n < 96) m = n;
  else if (n > 95) n = 95, m = 95;
  m_usableFrames = n;
  m_storeFrames = m > 0 ? uint32_t(m) : 0;

  uint32_t highest = 0;
  // A share too small for one frame still names a valid (one-frame) range.
  auto both = [&](int64_t start, int64_t end) {
    if (start < 0) start = 0;
    if (end < start) end = start;
    m_inStartFrame = m_outStartFrame = uint32_t(start);
    m_inEndFrame = m_outEndFrame = uint32_t(end);
  };
  const uint32_t limit = m_maxFrameBuffers;
  auto limited = [&](int64_t start, int64_t end) {
    if (end < start) end = start;
    // The limit is added to the start, and the end is inclusive: 24 to 47 with a limit of 10
    // becomes 24 to 34. A limit of 0 leaves the range whole.
    if (limit > 0) end = start + std::min<int64_t>(end - start, limit);
    both(start, end);
  };
  // With n 95, q is 23 and half is 47. A quarter device then gives channel 1 frames 1 to 22,
  // channel 2 frames 23 to 45, channel 3 frames 47 to 69 and channel 4 frames 70 to 92.
  const int64_t q = n / 4, half = n / 2;
  const bool quarter = isQuarterDevice(m_deviceId);
  if (isQuadSignal(m_signalFormat) && isIn(o.m_videoInputCurrent, {0x1000000u, 0x2000000u})) {
    both(0, n);
  } else {
    if (IsDualLinkMode() && g_ajaShared.UseBothBoardChannels)
      ErrOut("WARNING(DcvIOKonaB): %s\n", "Dual Buffer IO Should not use both board Channels");
    switch (m_channelNumber) {
      case 1:
        m_useDvcProHwScale = 0;
        limited(1, (quarter ? q : half) - 1);
        break;
      case 2:
        m_useDvcProHwScale = 0;
        if (quarter) {
          limited(q, 2 * q - 1);
        } else {
          limited(half, n);
          if (!isIn(m_deviceId, {DEVICE_ID_KONA3G, DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
                                 DEVICE_ID_CORVID44, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID22,
                                 DEVICE_ID_CORVID24}))
            m_secondPartition = 1;
        }
        break;
      case 3:
        m_useDvcProHwScale = 0;
        limited(half, half + q - 1);
        break;
      case 4:
        m_useDvcProHwScale = 0;
        limited(half + q, half + 2 * q - 1);
        break;
      default: {
        if (limit > 0) n = std::min(n, limit);
        // Input and output get separate halves only above 30 frames: n 95 gives 1 to 48 for input
        // and 49 to 95 for output. Otherwise both directions share frames 1 to n.
        if (n > 30 && (m_simultaneousRecPlay || m_enablePreRead || IsDualLinkMode())) {
          m_inStartFrame = 1;
          m_inEndFrame = (n + 1) / 2;
          m_outStartFrame = (n + 1) / 2 + 1;
          m_outEndFrame = n;
        } else {
          both(1, n);
        }
        break;
      }
    }
    // An end equal to m lies one past the last frame. With m at 95, an output range of 49 to 95
    // ends at 94.
    if (memory && m > 0) {
      if (m_inEndFrame >= uint32_t(m)) m_inEndFrame = uint32_t(m - 1);
      if (m_outEndFrame >= uint32_t(m)) m_outEndFrame = uint32_t(m - 1);
    }
    highest = std::max(m_inEndFrame, m_outEndFrame);
  }
  m_inStartCopy = m_inStartFrame;
  m_outStartCopy = m_outStartFrame;
  // The card takes frame numbers as bytes.
  m_inEndFrame = std::min<uint32_t>(m_inEndFrame, 255);
  m_outEndFrame = std::min<uint32_t>(m_outEndFrame, 255);
  // The circulations' next inits run on these ranges.
  m_recFirst = m_inStartFrame;
  // The clips above lower only the ends, so the larger value is taken to keep the last frame from
  // falling below the first.
  m_recLast = std::max(m_inStartFrame, m_inEndFrame);
  m_playFirst = m_outStartFrame;
  m_playLast = std::max(m_outStartFrame, m_outEndFrame);
  return highest;
}

// Chooses the reference from the requested source, the channel's direction and the signals found.
// The lock covers the whole sequence because the reference is read first and written later on the
// strength of that reading.
void CKonaBoard::SetSyncSource(uint32_t enable, uint32_t source, uint32_t)
{
  m_hooks.push_back("SetSyncSource " + std::to_string(enable) + " " + std::to_string(source));
  if (!m_owner) return;
  CAjaKona& o = *m_owner;
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  const uint32_t id = m_deviceId;
  const bool ip = IsKonaIpDevice(id) != 0;
  const bool nmos = o.m_nmosOverride != 0;
  ULWord ref = kRefFreeRun;
  if (!GetReference(ref)) ref = kRefFreeRun;
  ULWord mode = NTV2_MODE_CAPTURE;
  GetMode(m_channel, mode);
  const bool capture = mode == NTV2_MODE_CAPTURE;

  auto corvidStep = [&] {
    if (isCorvid(id)) WriteRegister(95, 1, 0x30u, 4);
  };
  auto setIfOther = [&](ULWord want) {
    if (ref != want) {
      SetReference(want);
      ref = want;
    }
  };
  const bool kona1Hdmi = id == DEVICE_ID_KONA1 || id == DEVICE_ID_KONAHDMI;
  // The SDI reference of the channel's input; false when that connector
  // transmits (its output cannot also be the reference).
  auto inputChoice = [&](ULWord* choice) {
    const uint32_t spec = m_recCrosspoint;
    *choice = spec == 3 ? kRefSdi2 : spec == 8 ? kRefSdi3 : spec == 9 ? kRefSdi4 : kRefSdi1;
    const NTV2Channel connector = *choice == kRefSdi1 ? 0 : *choice == kRefSdi2 ? 1 : *choice == kRefSdi3 ? 2 : 3;
    if (isMultiChannelDevice(id) || ip || (*choice == kRefSdi1 && kona1Hdmi)) {
      bool transmits = false;
      if (GetSDITransmitEnable(connector, transmits) && transmits) return false;
    }
    return true;
  };

  // An IP device keeps its reference unless the NMOS override is on, so from here on an IP device
  // implies the override.
  if (ip && !nmos) return;
  if (enable == 0) {
    // Turning sync off puts only a playing channel on free run; a capturing one keeps its
    // reference.
    if (!capture) setIfOther(kRefFreeRun);
    corvidStep();
    return;
  }
  if (source == 256 || (source == 512 && ip)) {
    // Without the override, source 256 on any other device ends here with the reference unchanged.
    if (nmos) SetReference(source == 256 ? kRefSfp1Ptp : kRefSfp1Pcr);
    corvidStep();
    return;
  }
  // A capturing channel on a device that is neither multi-channel nor IP follows its own input
  // whichever source was asked for, 256 aside. KONA1 and KONAHDMI do so in playback too.
  const bool toInput = (capture && !isMultiChannelDevice(id) && !ip) || kona1Hdmi;
  bool signalCheck = toInput;
  if (toInput) {
    ULWord choice = 0;
    if (!inputChoice(&choice)) return;
  } else if (source == 2) {
    if (GetReferenceVideoFormat() != 0) {
      // The wait runs under the board lock, so other methods that need the lock are held up for
      // its length.
      vsyncSleepExact(m_referenceSettleMs);
      const ULWord before = ref;
      SetReference(kRefIn);
      if (before != kRefIn) SetReference(kRefIn);
      ref = kRefIn;
    } else {
      GetInputVideoFormat(kSourceSdi1);
      SetReference(kRefSdi1);
      ref = kRefSdi1;
    }
    corvidStep();
    return;
  } else if (isIn(source, {4, 8, 16, 32, 64, 128})) {
    // 128 is the HDMI input the reference item names: a video input too.
    signalCheck = true;
  } else if (source == 512) {
    if (nmos) SetReference(kRefSdi1);
    corvidStep();
    return;
  } else {
    if (source != 1 && source == m_genlockSource) m_genlockSource = 1;
    setIfOther(kRefFreeRun);
    corvidStep();
    return;
  }

  if (signalCheck) {
    const uint32_t in = o.m_videoInputCurrent;
    const bool sdi = isSdiSelection(in) || in == 0x4000u;
    bool signal;
    if (isSdiSelection(in)) signal = GetInputVideoFormat(kSourceSdi1) != 0 || GetInputVideoFormat(kSourceSdi2) != 0;
    else if (isHdmiSelection(in)) signal = GetInputVideoFormat(kSourceHdmi1) != 0;
    else signal = GetInputVideoFormat(kSourceAnalog) != 0;
    // This gives one more chance to find a signal, whatever input is selected: SDI 1 if
    // m_genlockSource is 64, otherwise SDI 2.
    if (!signal) signal = GetInputVideoFormat(m_genlockSource == 64 ? kSourceSdi1 : kSourceSdi2) != 0;
    if (signal && sdi) {
      ULWord choice = 0;
      if (!inputChoice(&choice)) return;
      // Only board 0 with genlock enabled moves the reference; any other board keeps its own
      // although a signal was found.
      if (m_boardNumber == 0 && m_genlockEnable) {
        SetReference(choice);
        if (GetReferenceVideoFormat() == 0) {
          GetInputVideoFormat(kSourceSdi1);
          SetReference(choice);
        }
        ref = choice;
      }
    } else if (signal) {
      const bool toSdi2 = isIn(id, {DEVICE_ID_KONA3G, DEVICE_ID_KONA4, DEVICE_ID_KONA5}) || ip || kona1Hdmi;
      setIfOther(toSdi2 ? kRefSdi2 : kRefAnalog);
    } else if (GetReferenceVideoFormat() != 0 && ref != kRefIn) {
      // With no input signal, the reference input is used if it carries a format; if not, the
      // reference stays as it was.
      SetReference(kRefIn);
      ref = kRefIn;
    }
  }
  corvidStep();
}
