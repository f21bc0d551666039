// Timecode of an AJA channel's record and play steps.
//
// Capture: the card's timecode list (embedded LTC, VITC of either field,
// analog LTC) is read into RP-188 holders and the owner's LTC/VITC status;
// a recorded frame's timecode block (frame number, timecode and user bits
// twice) then comes from the source the owner's mode names: the stored
// start timecode, the house clock's time of day or IRIG reply, the RP-188
// words in a fixed precedence, or LTC decoded from a sound channel.
// Playout: a frame's timecode goes out as RP-188 words (LTC and VITC of the
// channel) and, when the settings name a channel, as LTC in its pair.
#include "ajakona.h"
#include "devio_rp188.h"
#include "dframe.h"
#include "konaaudio.h"
#include "konaboard.h"
#include "kvutil.h"
#include "kvvitc.h"
#include "tcconv.h"
#include "vclock.h"
#include "xjqutil.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kClockCode = 65537;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kPairs = 8;   // stereo pairs a frame's sound is handed on in
constexpr size_t kLtcScratch = 32772 / 2;   // 16-bit samples

bool storedValid(uint32_t t) { return t != 0 && t != kNone && t != 0x7FFFFFFFu; }

bool isHighType(int32_t t) { return t == 16 || t == 32 || t == 64; }

// The base (25/30/24 fps) type of a timecode type; 2 and 4 by the
// holder's drop-frame flag.
int32_t baseType(const CKVRP188& r)
{
  switch (r.m_type) {
  case 16: return 8;
  case 32: return 4;
  case 64: return 2;
  case 132: return 128;
  case 2: case 4: return (r.m_low & 0x400u) ? 4 : 2;
  default: return r.m_type;
  }
}

// Type codes as the owner's type sets a holder: the high-rate and second
// codes of a family keep their own number.
int32_t holderType(uint32_t ownerType)
{
  switch (ownerType) {
  case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: case 132: return int32_t(ownerType);
  default: return 2;
  }
}

void setWords(CKVRP188& r, const NTV2_RP188& e) { r.Set(e.fDBB, e.fHi, e.fLo); }

void statusOf(DevioTcRecord& s, CKVRP188& r)
{
  s.type = r.GetTcType();
  s.value = r.ToFrames();
  s.userBits = int32_t(r.GetUserBits());
}

// A house-clock block as the clock takes it; the answers it leaves -1
// where it did not reply.
void clockBlock(MEDIACMD& b, int32_t command, int32_t item, uint32_t flags, int32_t value)
{
  initMediaCmd(&b, command);
  b.flags = flags;
  b.item = item;
  b.value = value;
  b.speed = 0x7FFFFFFF;
  b.videoMask = b.audioMask = b.dataMask = kNone;
}

int32_t frameRateCode(uint32_t signalFormat) { return int32_t(signalFormat & 0xFFu); }

// BCD packing of the house clock's date word into the user bits.
uint32_t dateUserBits(uint32_t d)
{
  const uint32_t b2 = (d >> 16) & 0xFFu, b3 = (d >> 24) & 0xFFu, y = (d & 0xFFFFu) % 100;
  uint32_t high = ((y / 10) << 8) | (y % 10);
  high = (high << 6) | (b2 / 10);
  high = (high << 2) | (b3 / 10);
  return ((b2 % 10) << 8) | ((b3 % 10) << 4) | (high << 12);
}

// VITC goes into the vertical interval of frame buffers in these layouts.
uint32_t vitcFormat(uint32_t frameBufferFormat)
{
  if (frameBufferFormat == NTV2_FBF_10BIT_YCBCR) return KVVITC_FMT_V210;
  if (frameBufferFormat == NTV2_FBF_8BIT_YCBCR) return KVVITC_FMT_2VUY;
  return 0;
}

} // namespace

// The channel's timecode holders and what the steps carry between frames.
struct KonaTimecodeState {
  CKVRP188 rp188;     // the board's record, kept across frames
  CKVRP188 r2, r3, rl;
  bool haveList = false;
  uint32_t transferLo = 0, transferHi = 0;
  // Time of day: the clock's count minus the frames recorded, and when the
  // clock was last asked (ms; 0: never).
  uint32_t todDelta = 0, todStampMs = 0;
  bool todValid = false, todSilent = false;
  uint32_t prevTc1 = kNone, prevTc2 = kNone;
  uint32_t storedUb1 = 0, storedUb2 = 0;
  int32_t ltcFrames = 0, ltcUserBits = 0;
  bool ltcSeen = false;   // an LTC reading (analog or in sound) has been made
  // Pictures counted on since the last sound LTC frame (above 30 frames a
  // second); -1: none read yet.
  int ltcCarried = -1;
  std::vector<int16_t> ltcSamples;
  std::vector<int16_t> ltcQueue;   // rendered LTC the play blocks have not taken
  // The play path's LTC read from a played pair: the last timecode it gave
  // a frame, its user bits, and frames counted on since (-1: none read).
  uint32_t playLtcPrev = kNone, playLtcUb = 0;
  int playLtcCarried = -1;
};

KonaTimecodeState& CKonaBoard::timecodeState()
{
  if (!m_timecode) m_timecode = std::make_shared<KonaTimecodeState>();
  return *m_timecode;
}

void CKonaBoard::RecordTimecodeRead(const AUTOCIRCULATE_TRANSFER& x)
{
  if (!m_owner) return;
  CAjaKona& o = *m_owner;
  KonaTimecodeState& s = timecodeState();
  const uint32_t source = o.m_tcSource;
  // The records are read by callers and the translator while this thread
  // records: they are filled here and published whole at the end.
  DevioTcRecord tc[DEVIO_TC_RECORDS];
  o.TcSnapshot(tc);
  int32_t extra[2] = {};
  uint32_t extraSet = 0;
  auto validType = [&](uint32_t i, int32_t type) {
    extra[i] = type;
    extraSet |= 1u << i;
  };
  DevioTcRecord& ltc = tc[0];
  DevioTcRecord& vitc1 = tc[1];
  DevioTcRecord& vitc2 = tc[2];
  // The holder counts in the owner's type (a 25-frame source read as 30
  // would count every second wrong).
  const uint32_t typeSeen = o.tcType();
  s.rp188.m_type = holderType(typeSeen);
  s.r2 = CKVRP188();
  s.r3 = CKVRP188();
  s.rl = CKVRP188();
  s.r2.m_type = s.rl.m_type = baseType(s.rp188);
  s.r3.m_type = s.rp188.m_type;
  s.transferLo = x.acFrameStamp.acRP188[0];
  s.transferHi = x.acFrameStamp.acRP188[1];
  s.haveList = x.acFrameStamp.acTimeCodesRead;
  if (s.haveList) {
    const NTV2_RP188* list = x.acFrameStamp.acTimeCodes;
    const ULWord iL = NTV2ChannelToTimecodeIndex(m_channel, true);
    const ULWord iV = NTV2ChannelToTimecodeIndex(m_channel, false, source == 1 || source == 16);
    const bool haveL = iL < kNTV2TimecodeIndexes && list[iL].IsValid();
    const bool haveV = iV < kNTV2TimecodeIndexes && list[iV].IsValid();
    if (haveL) setWords(s.rp188, list[iL]);
    else if (haveV) setWords(s.rp188, list[iV]);
    if (haveV) setWords(s.r3, list[iV]);
    else if (haveL) setWords(s.r3, list[iL]);
    if (list[NTV2_TCINDEX_LTC1].IsValid()) s.rl.Set(kNone, list[NTV2_TCINDEX_LTC1].fHi, list[NTV2_TCINDEX_LTC1].fLo);
    else s.rl.Set(0, 0, 0);
    statusOf(ltc, s.rl);
    switch (source) {
    case 1: case 16:
      statusOf(vitc1, s.r3);
      statusOf(vitc2, s.rp188);
      if (s.rp188.HasTimecode()) validType(0, vitc1.type);
      if (s.r3.HasTimecode()) validType(1, vitc2.type);
      break;
    case 2: case 32: case 64:
      statusOf(vitc1, s.rp188);
      statusOf(vitc2, s.r3);
      if (s.rp188.HasTimecode()) validType(1, vitc2.type);
      if (s.r3.HasTimecode()) validType(0, vitc1.type);
      break;
    case 4:
      statusOf(vitc1, s.rp188);
      statusOf(vitc2, s.r3);
      statusOf(ltc, s.rl);
      if (s.rp188.HasTimecode()) validType(0, vitc1.type);
      if (s.r3.HasTimecode()) validType(1, vitc2.type);
      break;
    default:
      statusOf(vitc1, s.r3);
      statusOf(vitc2, s.r3);
      statusOf(ltc, s.rp188);
      break;
    }
  } else {
    s.rl.m_type = s.r2.m_type = s.rp188.m_type = holderType(typeSeen);
    s.rp188.Set(kNone, s.transferHi, s.transferLo);
    NTV2_RP188 w;
    auto readField = [&](ULWord field) {
      w = NTV2_RP188();
      w.fDBB = 0;
      SetRP188SourceFilter(m_channel, field);
      GetRP188Data(m_channel, w);
      setWords(s.r2, w);
    };
    switch (source) {
    case 1: case 16:
      statusOf(vitc2, s.rp188);
      readField(0);
      statusOf(vitc1, s.r2);
      break;
    case 2: case 32: case 64:
      statusOf(vitc1, s.rp188);
      readField(1);
      statusOf(vitc2, s.r2);
      break;
    default:
      statusOf(ltc, s.rp188);
      readField(0);
      statusOf(vitc1, s.r2);
      readField(1);
      statusOf(vitc2, s.r2);
      break;
    }
    w = NTV2_RP188();
    w.fDBB = 0;
    ReadAnalogLTCInput(0, w);
    setWords(s.rl, w);
    statusOf(ltc, s.rl);
  }
  o.TcPublishSince(0, tc, 3, typeSeen);
  if (extraSet) o.TcExtraPublish(extra, extraSet);

  // Counts brought to the rate family of the owner's type.
  const uint32_t ownerType = o.tcType();
  const bool ownerHigh = isHighType(int32_t(ownerType));
  auto vitcFrames = [&](CKVRP188& r) { return r.IsVitc() ? vitc2.value : vitc1.value; };
  for (CKVRP188* r : {&s.rp188, &s.r2}) {
    if (!ownerHigh && isHighType(r->m_type)) {
      if (r->HasTimecode()) r->SetFrames(r->ToFrames() / 2);
      else {
        r->SetFrames(vitcFrames(*r) / 2 + 1);
        r->SetDerived();
      }
    } else if (ownerHigh && !isHighType(r->m_type)) {
      if (r->HasTimecode()) r->SetFrames(2 * r->ToFrames());
      else {
        const bool had = r->ToFrames() != 0;
        r->SetFrames(2 * vitcFrames(*r) + 1);
        if (had) r->SetDerived();
      }
    }
  }
  if (!ownerHigh && isHighType(s.rl.m_type)) s.rl.SetFrames(s.rl.ToFrames() / 2);
  else if (ownerHigh && !isHighType(s.rl.m_type)) s.rl.SetFrames(2 * s.rl.ToFrames());
}

void CKonaBoard::RecordTimecodeBlock(DFRAME* v, DFRAME* const* pairs)
{
  if (!m_owner || !v) return;
  CAjaKona& o = *m_owner;
  KonaTimecodeState& s = timecodeState();
  const uint32_t source = o.m_tcSource;
  const int32_t command = m_transportMode;
  const uint32_t recFrames = uint32_t(m_recFrames);
  const uint32_t stored = o.m_startTc;
  const int32_t rate = frameRateCode(m_signalFormat);
  v->frameNumber = m_recStartFrame + m_recFrames;
  v->tc1 = v->tc2 = m_recStartTc + recFrames;
  v->ub1 = s.storedUb1;
  v->ub2 = s.storedUb2;
  bool irigMarker = false;
  // This frame's changes to the records, published whole at the end (bit i:
  // record i changed).
  DevioTcRecord tc[DEVIO_TC_RECORDS];
  o.TcSnapshot(tc);
  uint32_t changed = 0;

  auto fromStored = [&]() {
    v->tc1 = v->tc2 = stored + recFrames;
    v->ub1 = s.storedUb1;
    v->ub2 = s.storedUb2;
  };

  // Time of day: false when the house clock gave no answer (the frame then
  // takes the next source rather than a count built on the -1 it left).
  auto timeOfDay = [&]() -> bool {
    const uint32_t began = vsyncGetCurMs();
    const uint32_t t = v->ms;
    const double period = m_framePeriodUs / 1000.0;
    const bool ask = recFrames == 0 || !s.todValid || vsyncMsDiff(began, s.todStampMs) > 5000;
    uint32_t tc1 = 0, ub = 0;
    char text[32] = "";
    const uint32_t textForm = (o.tcType() & 0xFFu) | 0x30100u;
    if (ask) {
      MEDIACMD b;
      const uint32_t type = o.tcType();
      clockBlock(b, MCMD_GET_ITEM, 8, 0x10040, int32_t(type));
      KonaClockCmd(kClockCode, &b);
      if (b.value != -1 && uint32_t(b.value) != type) {
        b.command = MCMD_SET_ITEM;
        o.NotifyState(&b);
      }
      clockBlock(b, 12, -1, 0x10040, -1);
      KonaClockCmd(kClockCode, &b);
      if (b.value == -1 || b.item == -1) {
        // Logged once until the clock answers again, not at every frame.
        if (!s.todSilent)
          ErrOut("[%u]AJA-Time of day: the house clock does not answer; the frames take the next source\n",
                 (unsigned)m_boardNumber);
        s.todSilent = true;
        s.todValid = false;   // no count of an earlier reading goes on
        return false;
      }
      s.todSilent = false;
      uint32_t f = uint32_t(b.value);
      const uint32_t m = uint32_t(b.item);
      if (type < 9 && (rate == 50 || rate == 59 || rate == 60)) f *= 2;
      if (o.m_todOffsetFlag) {
        const uint32_t offsetType = rate == 50 ? 16u : (rate == 59 || rate == 60) ? ((type == 4 || type == 32) ? 32u : 64u) : type;
        const uint32_t last = tcconvDayLastFrame(offsetType);
        f = tcconvWrapFrames(f + last, offsetType);
      }
      tc1 = f;
      // Times more than a second apart are not on one clock (a card whose
      // frame times count from its own start): no correction then, rather
      // than one of thousands of frames.
      const int32_t apart = vsyncMsDiff(m, t);
      const bool oneClock = apart <= 1000 && apart >= -1000;
      if (oneClock && apart < 0) {
        if (vsyncMsDiff(began, m) <= 100)
          tc1 = uint32_t(int64_t(f) + int64_t((double(vsyncMsDiff(t, m)) - period / 4) / period) - 1);
      } else if (oneClock) {
        const int32_t k = int32_t((period / 4 + double(vsyncMsDiff(m, t))) / period) - 1;
        if (k != 0) tc1 = uint32_t(int64_t(f) - k);
      }
      clockBlock(b, MCMD_GET_ITEM, 2, 0x10040, -1);
      KonaClockCmd(kClockCode, &b);
      const uint32_t d = b.start == -1 ? 0 : uint32_t(b.start);
      if (command == 3) {
        tcconvFramesToText(tc1, textForm, text);
        if (recFrames == 0) {
          m_recStartTc = tc1;
          ErrOut("\nRecord 1st Frame %s %d @ %d [aja buffer level %d] (offset = %d %d)", text, int(m_recStartTc),
                 int(began), int(GetRecCircBufferLevel()), int(m_recStartOffsetMs), int(m_audioCaptureOffset));
        } else {
          ErrOut("\nTime Of Day record %s %d @ %d (%d %d)", text, int(tc1), int(began), int(t), int(m));
        }
      }
      s.todDelta = tc1 - recFrames;
      s.todValid = true;
      ub = dateUserBits(d);
    } else {
      tc1 = s.todDelta + recFrames;
      // Counted on from the clock's reading, the time of day passes
      // midnight into the next day's first frames, counted in the signal's
      // own rate.
      if (source == 8) {
        const uint32_t rateType = vidGetFPSTCTypeSignalFormat(m_signalFormat);
        tc1 = tcconvWrapFrames(tc1, rateType ? rateType : o.tcType());
      }
      ub = v->ub2;
      if (recFrames == 1 && command == 3) {
        tcconvFramesToText(tc1, textForm, text);
        ErrOut("\nRecord 2nd Frame %s %d @ %d [aja buffer level %d]", text, int(tc1), int(began),
               int(GetRecCircBufferLevel()));
      }
    }
    v->tc1 = v->tc2 = tc1;
    v->ub1 = v->ub2 = ub;
    s.todStampMs = ask ? began : s.todStampMs;
    return true;
  };

  auto irig = [&]() -> bool {
    MEDIACMD b;
    clockBlock(b, MCMD_GET_ITEM, 1, 0x10040, -1);
    KonaClockCmd(kClockCode, &b);
    if (b.audioMask == kNone && b.videoMask == kNone) return false;
    v->tc1 = b.audioMask;
    v->ub1 = uint32_t(b.end);
    v->tc2 = b.videoMask;
    v->ub2 = uint32_t(b.start);
    irigMarker = true;
    return true;
  };

  auto rp188Rules = [&]() {
    if (m_forceVtrTc && storedValid(stored)) {
      fromStored();
      return;
    }
    const DevioTcRecord& ltc = tc[0];
    const DevioTcRecord& vitc1 = tc[1];
    const DevioTcRecord& vitc2 = tc[2];
    if (source != 4 && ((!s.rp188.HasTimecode() && !m_allowBadRp188) || m_disableRp188 ||
                        (s.rp188.m_low == 0 && s.rp188.m_high == 0))) {
      if (!IsVancEnabled() && o.m_smpteEnabled == 0 && storedValid(stored)) {
        fromStored();
        return;
      }
      bool fromLtc = false;
      if (s.rp188.HasTimecode()) v->tc1 = v->tc2 = uint32_t(s.rp188.ToFrames());
      else if (s.r2.HasTimecode()) v->tc1 = v->tc2 = uint32_t(s.r2.ToFrames());
      else if (s.rl.HasTimecode()) {
        // The analog LTC gives timecode 1 and the LTC status; the stored
        // (jam) timecode stays the operator's, or every later frame would
        // count on from this one reading.
        v->tc1 = uint32_t(s.rl.ToFrames());
        tc[0].value = int32_t(v->tc1);
        changed |= 1u;
        v->ub1 = v->ub2 = uint32_t(ltc.userBits);
        fromLtc = true;
      } else {
        // Nothing read a timecode: the frames keep counting on from the
        // record's start (the VITC status would stand still at its last
        // reading, or at the 0 of none).
        return;
      }
      if (!fromLtc) {
        v->ub1 = uint32_t(vitc1.userBits);
        v->ub2 = uint32_t(vitc2.userBits);
      }
      return;
    }
    if (source == 4) {
      if (s.rl.HasTimecode()) {
        s.ltcSeen = true;
        v->tc1 = uint32_t(s.rl.ToFrames());
        tc[0].value = int32_t(v->tc1);
        changed |= 1u;
        if (o.m_curStatus) o.m_curStatus->tc1 = v->tc1;
        v->ub1 = v->ub2 = uint32_t(ltc.userBits);
      } else if (s.ltcSeen) {
        v->tc1 = v->tc2 = uint32_t(ltc.value);
        v->ub1 = v->ub2 = uint32_t(ltc.userBits);
      }
      // (No LTC read yet: the frames keep counting from the record's start.)
    } else {
      const uint32_t off = o.RP188OffsetIn;
      const uint32_t frames = uint32_t(s.rp188.ToFrames()) + off;
      if (!s.rp188.IsVitc()) {
        v->tc1 = v->tc2 = frames;
      } else {
        const uint32_t cur1 = o.m_curStatus ? o.m_curStatus->tc1 : 0, cur2 = o.m_curStatus ? o.m_curStatus->tc2 : 0;
        v->tc2 = frames;
        v->tc1 = v->tc2 - cur2 + cur1;
      }
      v->ub1 = v->ub2 = s.rp188.GetUserBits();
      // The VITC of the frame, when the card read one beside its LTC,
      // is the frame's second timecode.
      if (s.r3.HasTimecode() && s.r3.IsVitc() && !s.rp188.IsVitc()) {
        v->tc2 = uint32_t(s.r3.ToFrames()) + off;
        v->ub2 = s.r3.GetUserBits();
      }
    }
    if (rate > 30) {
      v->tc1 *= 2;
      if (v->tc1 == s.prevTc1) v->tc1 += 1;
      if (!irigMarker) {
        v->tc2 *= 2;
        if (v->tc2 == s.prevTc2) v->tc2 += 1;
      }
    }
  };

  // A record command sets the selection while this thread records.
  const uint32_t activeData = __atomic_load_n(&o.m_activeData, __ATOMIC_RELAXED);
  if ((activeData & 1u) || command == 0) {
    if (storedValid(stored)) fromStored();
    bool done = false;
    if (o.UseTimeOfDayTimeCode || source == 8) done = timeOfDay();
    if (!done && m_disableTc) {
      v->tc1 = v->tc2 = uint32_t(v->frameNumber);
      v->ub1 = v->ub2 = kNone;
      done = true;
    }
    if (!done && m_useIrigLtc) done = irig();
    if (!done) rp188Rules();
  }

  // VITC in the frame's vertical interval (the "VITCLine0" line, or a
  // search when allowed): the frame's second timecode, and its first when
  // the source gave none.
  const KonaSignalRow* row = KonaFindSignalRow(m_signalFormat);
  const uint32_t vitcFmt = vitcFormat(m_frameBufferFormat);
  if ((activeData & 1u) && IsVancEnabled() && m_vancLines && v->data && vitcFmt && row && m_bytesPerLine &&
      (m_vitcLine || o.VITCAllowSearch)) {
    const uint32_t lines = std::min(m_vancLines, v->length / m_bytesPerLine);
    uint32_t f = 0, ub = 0, type = o.tcType();
    auto readLine = [&](uint32_t line) {
      type = o.tcType();
      return line < lines && vitcDecode(v->data + size_t(line) * m_bytesPerLine, vitcFmt, row->width, &f, &ub, &type) == 1;
    };
    bool found = m_vitcLine && (readLine(m_vitcLine) || readLine(m_vitcLine + 4));
    if (!found && o.VITCAllowSearch) {
      uint32_t ff = 0, fu = 0, ft = 0;
      for (uint32_t line = 0; line < std::min<uint32_t>(lines, 42); ++line) {
        if (!readLine(line)) continue;
        found = true;
        m_vitcLine = line;
        ff = f;
        fu = ub;
        ft = type;
      }
      if (found) {
        f = ff;
        ub = fu;
        type = ft;
      }
    }
    if (found) {
      tc[1] = {int32_t(type), int32_t(f), int32_t(ub)};
      changed |= 2u;
      v->tc2 = f;
      v->ub2 = ub;
      if (v->tc1 == 0 || v->tc1 == uint32_t(v->frameNumber) || v->tc1 == kNone) {
        v->tc1 = v->tc2;
        v->ub1 = v->ub2;
      }
    }
  }

  if (m_forceVtrTc == 1 && storedValid(stored)) {
    v->tc1 = v->tc2 = stored + recFrames;
    v->ub1 = s.storedUb1;
    v->ub2 = s.storedUb2;
  }

  // LTC in a sound channel: the channel's high 16 bits of each sample
  // through the board's reader; the last frame the audio completes gives
  // timecode 1 (a frame completes in the audio after its own, hence the
  // one added while recording).
  const uint32_t channel = o.m_smpteDecodeChannel;
  if (source == 4 && (o.m_smpteEnabled & 2u) && pairs && channel >= 1 && channel <= 8) {
    DFRAME* a = pairs[(channel - 1) / 2];
    if (a && a->data && a->length > 0 && a->length <= a->capacity && a->length < 0x8000u) {
      // The pair's samples are 16- or 32-bit by the owner's depth.
      const bool wide = kona::widePairs(o.m_audioBits);
      const size_t n = std::min<size_t>(a->length / kona::pairSampleBytes(o.m_audioBits), kLtcScratch);
      if (s.ltcSamples.size() < kLtcScratch) s.ltcSamples.assign(kLtcScratch, 0);
      const size_t side = (channel & 1u) ? 0 : 1;
      if (wide) {
        const int32_t* in = reinterpret_cast<const int32_t*>(a->data);
        for (size_t i = 0; i < n; ++i) s.ltcSamples[i] = int16_t(in[2 * i + side] >> 16);
      } else {
        const int16_t* in = reinterpret_cast<const int16_t*>(a->data);
        for (size_t i = 0; i < n; ++i) s.ltcSamples[i] = in[2 * i + side];
      }
      // The card's sound is always 48 kHz; the reader takes 16-bit mono.
      if (m_ltcReader.SampleRate() != 48000) m_ltcReader.SetSampleRate(48000);
      // (A selection resets the detector: only a change of layout does.)
      if (m_ltcReader.Active() != m_ltcReader.Detector(3)) m_ltcReader.SelectSampleType(3);
      m_ltcReader.Feed(s.ltcSamples.data(), int(n));
      int32_t frames = int32_t(rate > 30 ? v->tc1 / 2 : v->tc1), userBits = int32_t(v->ub1);
      int32_t type = int32_t(o.tcType());
      bool got = false;
      int32_t lastFrames = 0, lastUb = 0;
      for (int guard = 0; guard < 64; ++guard) {
        int32_t f = frames, u = userBits, t = type;
        if (m_ltcReader.Decode(f, u, t) == 100) break;
        got = true;
        lastFrames = f;
        lastUb = u;
      }
      const bool recording = command != 0 && command != 4;
      if (got && rate > 30) {
        // An LTC frame spans two pictures (an even and an odd frame number)
        // and completes in the second, or with the first sound after it:
        // the picture is then the odd one of the LTC's pair, or the even
        // one of the next.
        v->tc1 = 2 * uint32_t(lastFrames) + ((uint32_t(v->frameNumber) & 1u) ? 1u : 2u);
        v->ub1 = uint32_t(lastUb);
      } else if (got) {
        v->tc1 = uint32_t(lastFrames);
        v->ub1 = uint32_t(lastUb);
        if (recording) v->tc1 += 1;
      } else if (rate > 30 && s.ltcCarried >= 0 && s.ltcCarried < 2 && s.prevTc1 != kNone) {
        // A picture that completes no LTC frame counts on from the one
        // before: one does in each pair, two when the completion moves from
        // the second picture of a pair to the first of the next.
        v->tc1 = s.prevTc1 + 1;
        v->ub1 = uint32_t(s.ltcUserBits);
        ++s.ltcCarried;
      }
      if (got) s.ltcCarried = 0;
      if (got) {
        s.ltcFrames = lastFrames;
        s.ltcUserBits = lastUb;
        s.ltcSeen = true;
        tc[0].value = int32_t(v->tc1);
        tc[0].userBits = lastUb;
        changed |= 1u;
      }
    }
  }
  // The LTC record changes its count only: a type a command set while the
  // frame was read stands.
  if (changed & 1u) o.TcPublishCount(0, tc[0].value, tc[0].userBits);
  if (changed & 2u) o.TcPublish(1, &tc[1], 1);
  s.prevTc1 = v->tc1;
  s.prevTc2 = v->tc2;
  for (int p = 0; pairs && p < kPairs; ++p) {
    if (!pairs[p]) continue;
    pairs[p]->tc1 = v->tc1;
    pairs[p]->tc2 = v->tc2;
  }
}

void CKonaBoard::PlayTimecode(DFRAME* v, AUTOCIRCULATE_TRANSFER& x, int32_t* mix, size_t samples)
{
  if (!m_owner || !v) return;
  CAjaKona& o = *m_owner;
  KonaTimecodeState& s = timecodeState();
  if (m_disableTc) {
    v->tc1 = v->tc2 = uint32_t(v->frameNumber);
    v->ub1 = v->ub2 = kNone;
  }
  const int32_t rate = frameRateCode(m_signalFormat);
  const uint32_t type = o.tcType();
  const uint32_t off = o.RP188OffsetOut;
  // The pair carries LTC while its frames are read (above 30 frames a
  // second every other picture's sound completes one).
  const bool ltcRead = PlayLtcRead(v, mix, samples) || s.playLtcCarried > 0;
  if (ltcRead) {
    x.acFrameStamp.acRP188[0] = v->tc1;
    x.acFrameStamp.acRP188[1] = v->ub1;
  }
  auto count = [&](uint32_t t) { return (rate > 30 ? t / 2 : t) + off; };
  uint32_t frames = 0, ub = 0;
  if (v->tc1) {
    frames = count(v->tc1);
    ub = v->ub1;
  } else if (v->tc2) {
    frames = count(v->tc2);
    ub = v->ub2;
  } else {
    frames = count(uint32_t(v->frameNumber));
    ub = v->ub2 ? v->ub2 : v->ub1;
  }
  CKVRP188 r;
  r.m_type = holderType(type);
  r.SetUserBits(ub);
  const bool written = r.SetFrames(int32_t(frames), r.m_type);
  const uint32_t dbb = (m_rp188OverrideDbb != 0 && m_rp188OverrideDbb != kNone) ? m_rp188OverrideDbb : 0xC0FFu;
  if (written) {
    NTV2_RP188 e;
    e.fDBB = dbb;
    e.fLo = r.m_low;
    e.fHi = r.m_high;
    const ULWord iL = NTV2ChannelToTimecodeIndex(m_channel, true), iV = NTV2ChannelToTimecodeIndex(m_channel, false);
    if (iL < kNTV2TimecodeIndexes) x.acOutputTimeCodes[iL] = e;
    // VITC carries the second timecode when the frame has its own.
    CKVRP188 vt;
    vt.m_type = r.m_type;
    vt.SetUserBits(v->tc2 ? v->ub2 : ub);
    if (vt.SetFrames(int32_t(v->tc2 ? count(v->tc2) : frames), vt.m_type) && iV < kNTV2TimecodeIndexes) {
      e.fLo = vt.m_low;
      e.fHi = vt.m_high;
      x.acOutputTimeCodes[iV] = e;
    }
  }
  // VITC into the card's vertical interval, on the "VITCLine0" line: in the
  // room ahead of the picture where the frame has one, else the frame's
  // own top lines.
  const KonaSignalRow* row = KonaFindSignalRow(m_signalFormat);
  const uint32_t vitcFmt = vitcFormat(m_frameBufferFormat);
  const uint32_t room = v->data ? playRoomOf(v) : 0;
  if (written && m_vitcGenerate && m_vitcLine && IsVancEnabled() && m_vitcLine < m_vancLines && v->data && vitcFmt &&
      row && m_bytesPerLine && uint64_t(m_vitcLine + 1) * m_bytesPerLine <= uint64_t(v->length) + room) {
    const uint32_t vitcFrames = v->tc2 ? count(v->tc2) : frames;
    vitcEncode(v->data - room + size_t(m_vitcLine) * m_bytesPerLine, vitcFmt, row->width, row->width / 96,
               vitcFrames, v->tc2 ? v->ub2 : ub, type, 0);
  }

  // LTC into the encode channel's side of its pair: the frame's own count,
  // in the high 16 bits of the card's words. Every LTC frame is rendered
  // whole into a queue the blocks take their samples from: the sound's
  // cadence and the LTC's need not split the frames alike, and a frame cut
  // short would leave its last bit without its closing transition. Above
  // 30 frames a second an LTC frame (the halved count) spans two pictures:
  // a block the queue still covers takes the rest of the one before.
  const uint32_t channel = o.m_smpteEncodeChannel;
  const size_t channels = kona::blockChannels(m_boardAudioChannels);
  // A channel the card's block does not carry gets no LTC.
  if (!mix || !samples || !(o.m_smpteEnabled & 1u) || channel < 1 || channel > channels || !written) return;
  // Regenerate 1 renders the LTC read anew; other values leave a pair's
  // LTC as it came (it is rendered only where none was read).
  if (ltcRead && o.m_smpteRegenerate != 1) return;
  const bool twice = rate > 30;
  std::vector<int16_t>& q = s.ltcQueue;
  if (!twice || q.size() < samples) {
    if (s.ltcSamples.size() < kLtcScratch) s.ltcSamples.assign(kLtcScratch, 0);
    m_ltcGenerator.SetSampleRate(48000);
    m_ltcGenerator.SetWide(true);
    const uint32_t frameSamples = m_ltcGenerator.SetFrame(int32_t(frames), int32_t(ub), int32_t(type));
    const uint32_t got = m_ltcGenerator.Render16(s.ltcSamples.data(), std::min<uint32_t>(frameSamples, kLtcScratch));
    if (got == 0) return;
    // Two samples of lead, so a block a sample longer than its LTC frame
    // never runs the queue dry.
    if (q.empty()) q.assign(2, s.ltcSamples[0]);
    q.insert(q.end(), s.ltcSamples.begin(), s.ltcSamples.begin() + got);
  }
  const size_t n = std::min(samples, q.size());
  const size_t c = channel - 1;
  for (size_t i = 0; i < samples; ++i) {
    const int16_t v16 = q[std::min(i, n - 1)];
    mix[i * channels + c] = int32_t(uint32_t(uint16_t(v16)) << 16);
  }
  q.erase(q.begin(), q.begin() + ptrdiff_t(n));
  // Blocks of another rate than the LTC's: the queue restarts rather than
  // grow or lag (above 30 frames it holds the second half for the next).
  if (q.size() > (twice ? samples + 64 : 64)) q.clear();
}

// The LTC a played pair carries (the "SmpteAudioDecodeChannel" channel, its
// high 16 bits), with "SmpteAudioRegenerate" on: the last frame the block
// completes becomes the frame's timecode and user bits. An LTC frame
// completes with the first sound after it, so the block's own frame is the
// one after the frame read (above 30 frames a second, the picture of its
// pair the block is); a block that completes none counts on from the one
// before, for two frames. True when this block gave a frame.
bool CKonaBoard::PlayLtcRead(DFRAME* v, const int32_t* mix, size_t samples)
{
  CAjaKona& o = *m_owner;
  KonaTimecodeState& s = timecodeState();
  const uint32_t channel = o.m_smpteDecodeChannel;
  if (!mix || !samples || !(o.m_smpteEnabled & 1u) || !o.m_smpteEncodeChannel || !o.m_smpteRegenerate ||
      channel < 1 || channel > 8 || channel > kona::blockChannels(m_boardAudioChannels)) {
    s.playLtcCarried = -1;
    return false;
  }
  // A block of 1 to 32767 bytes of its pair.
  if (samples * 8 > 32767) {
    s.playLtcCarried = -1;
    return false;
  }
  if (s.ltcSamples.size() < kLtcScratch) s.ltcSamples.assign(kLtcScratch, 0);
  const size_t n = std::min(samples, kLtcScratch);
  const size_t c = channel - 1;
  const size_t channels = kona::blockChannels(m_boardAudioChannels);
  for (size_t i = 0; i < n; ++i) s.ltcSamples[i] = int16_t(mix[i * channels + c] >> 16);
  if (m_playLtcReader.SampleRate() != 48000) m_playLtcReader.SetSampleRate(48000);
  if (m_playLtcReader.Active() != m_playLtcReader.Detector(3)) m_playLtcReader.SelectSampleType(3);
  m_playLtcReader.Feed(s.ltcSamples.data(), int(n));
  bool got = false;
  int32_t frames = 0, userBits = 0;
  for (int guard = 0; guard < 64; ++guard) {
    int32_t f = 0, u = 0, t = int32_t(o.tcType());
    if (m_playLtcReader.Decode(f, u, t) == 100) break;
    if (f == -1 || u == -1) continue;
    got = true;
    frames = f;
    userBits = u;
  }
  const int32_t rate = frameRateCode(m_signalFormat);
  if (got) {
    v->tc1 = rate > 30 ? 2 * uint32_t(frames) + ((uint32_t(v->frameNumber) & 1u) ? 1u : 2u) : uint32_t(frames) + 1;
    v->ub1 = uint32_t(userBits);
    s.playLtcCarried = 0;
  } else if (s.playLtcCarried >= 0 && s.playLtcCarried < 2 && s.playLtcPrev != kNone) {
    v->tc1 = s.playLtcPrev + 1;
    v->ub1 = s.playLtcUb;
    ++s.playLtcCarried;
  } else {
    s.playLtcCarried = -1;
    return false;
  }
  s.playLtcPrev = v->tc1;
  s.playLtcUb = v->ub1;
  return got;
}

const CKVRP188& CKonaBoard::recordRp188() { return timecodeState().rp188; }
