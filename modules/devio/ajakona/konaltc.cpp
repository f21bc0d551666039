#include "konaltc.h"

#include <math.h>
#include <string.h>

#include <atomic>

namespace {

// The last timecode decoded by any reader, and the word cleared with it.
std::atomic<int32_t> g_lastTimecode{-1};
std::atomic<int32_t> g_lastCompanion{0};

int32_t roundNear(double v) { return int32_t(lround(v)); }

} // namespace

int32_t LtcAudioReader::LastTimecode() { return g_lastTimecode.load(); }

LtcAudioReader::LtcAudioReader()
{
  m_z16.Reset();
  m_active = &m_z16;
  m_rate = 47999;
  SetSampleRate(48000);
  ClearBitState();
  m_active = &m_z16l;
}

const CCrossDetector* LtcAudioReader::Detector(int type) const
{
  switch (type) {
  case 0: return &m_z8;
  case 1: return &m_z8l;
  case 2: return &m_z8r;
  case 3: return &m_z16;
  case 4: return &m_z16l;
  case 5: return &m_z16r;
  default: return nullptr;
  }
}

bool LtcAudioReader::SelectSampleType(int type)
{
  if (!Detector(type)) return false;
  m_active = const_cast<CCrossDetector*>(Detector(type));
  m_active->Reset();
  return true;
}

int LtcAudioReader::SetSampleRate(uint32_t rate)
{
  if (rate == m_rate) return -1;
  m_rate = rate;
  const double x = double(rate) / 2160.0;
  m_period = roundNear(x);
  m_long = int32_t(1.25 * x);
  m_short = roundNear(0.75 * x);
  m_glitch = roundNear(0.25 * x);
  // The period ring starts full of the new estimate, so the first
  // intervals move it only by a ninth each.
  m_sqSum = 0;
  for (double& s : m_sq) {
    s = double(m_period) * m_period;
    m_sqSum += s;
  }
  m_mean = m_sqSum / 9;
  m_rms = m_period;
  return 0;
}

void LtcAudioReader::ClearBitState()
{
  m_work.Reset();
  m_lastGood.Reset();
  m_lastSync = 0;
  m_interval = 0;
  m_pending = 0;
  m_bits = 0;
  memset(m_bitLen, 0, sizeof(m_bitLen));
  m_bitLenPos = 0;
  m_bitLenSum = 0;
  m_frameComplete = false;
  m_consumed = 0;
}

void LtcAudioReader::Feed(const void* samples, int count) { m_active->SetData(samples, count); }

void LtcAudioReader::Estimate(int32_t e)
{
  const int32_t p = m_period;
  double v;
  if (e > p) v = e;
  else if (2 * e >= p) return;
  else v = 2.0 * e;
  const double sq = v < 0 ? -v * v : v * v;
  m_sqSum += sq - m_sq[m_sqPos];
  m_sq[m_sqPos] = sq;
  m_sqPos = (m_sqPos + 1) % 9;
  m_mean = m_sqSum / 9;
  m_rms = sqrt(m_mean > 0 ? m_mean : 0);
  m_period = roundNear(m_rms);
  if (m_period > 2) {
    const int32_t h = 3 * roundNear(m_rms);
    m_short = h / 4;
    m_long = 2 * (h / 4);
    m_glitch = h / 12;
  } else {
    m_glitch = 0;
    m_short = m_period / 2;
    m_long = 2 * m_period + 2;
  }
}

void LtcAudioReader::AddBitLength(int32_t len)
{
  m_bitLenSum += len - m_bitLen[m_bitLenPos];
  m_bitLen[m_bitLenPos] = len;
  m_bitLenPos = (m_bitLenPos + 1) % 80;
}

// A frame read backwards carries its sync word, bit-reversed, in its first
// word; it is taken once reversed. Checked after 1 bits as well as 0 bits:
// a backwards frame ends on its bit 0, which is 1 in every odd frame unit.
bool LtcAudioReader::CheckFrame(int32_t type)
{
  if (m_bits < 70) return false;
  SMPTE_FRAME f = m_work;
  if (f.words[0] == SMPTE_FRAME::kSyncBackward) f.ReverseBits();
  if (!f.IsValid(type)) return false;
  memcpy(m_lastGood.words, f.words, sizeof(f.words));
  m_lastSync = f.words[4];
  m_work.Reset();
  m_frameComplete = true;
  m_bits = 0;
  return true;
}

bool LtcAudioReader::TakeInterval(int32_t e, int32_t type)
{
  Estimate(e);
  if (e > m_short) {
    if (e > m_long || m_pending) {
      m_pending = 0;
      return false;
    }
    m_work.InsertZero();
    AddBitLength(e);
    ++m_bits;
    return CheckFrame(type);
  }
  if (e < m_glitch) {
    m_pending = 0;
    return false;
  }
  if (!m_pending) {
    m_pending = e;
    return false;
  }
  m_work.InsertZero();
  m_work.SetTopBit();
  AddBitLength(e + m_pending);
  m_pending = 0;
  ++m_bits;
  return CheckFrame(type);
}

int LtcAudioReader::Decode(int32_t& frames, int32_t& userBits, int32_t& type)
{
  const bool wantLast = frames == -1;
  // The last good frame as the answer; false when the type cannot count it.
  auto answerLastGood = [&] {
    int32_t f = 0, ub = 0, t = type;
    if (m_lastGood.DecodeFrame(f, ub, t) != 0) return false;
    frames = f;
    userBits = ub;
    type = t;
    g_lastTimecode = f;
    g_lastCompanion = 0;
    m_consumed = 0;
    return true;
  };
  int rc;
  for (;;) {
    int consumed = 0;
    rc = m_active->FindCrossing(m_interval, consumed);
    m_consumed += consumed;
    if (rc != 0) break;
    if (!TakeInterval(m_interval, type)) continue;
    // A frame whose digits the type cannot count (a drop-frame number that
    // does not exist) is passed over.
    if (answerLastGood()) return 0;
  }
  // The data ran out without a new frame. The last good one is answered
  // only when asked for: answering it on every call would never let a
  // caller that reads until 100 stop.
  if (wantLast && m_lastGood.IsValid(-1) && answerLastGood()) return 0;
  return rc;
}

// ---------------------------------------------------------------------------
// Generator.

// About -6 dBFS, and the same in 8-bit unsigned samples.
const int16_t LtcAudioGenerator::kLevel16[2] = {16384, -16384};
const uint8_t LtcAudioGenerator::kLevel8[2] = {192, 64};

LtcAudioGenerator::LtcAudioGenerator()
{
  m_cadence.sampleRate = 48000;
  m_cadence.SetRate();
}

void LtcAudioGenerator::SetSampleRate(uint32_t rate)
{
  if (!rate || rate == m_cadence.sampleRate) return;
  m_cadence.sampleRate = rate;
  m_cadence.SetRate();
  m_lastType = int32_t(m_cadence.typeCode);
}

void LtcAudioGenerator::StartBit(Channel& c, int clock)
{
  const uint32_t h = m_cadence.NextBit(clock);
  if (c.frame.Bit(c.bit)) {
    c.state = 1;
    c.first = h / 2;
    c.second = h - h / 2;
  } else {
    c.state = 2;
    c.first = 0;
    c.second = h;
  }
}

uint32_t LtcAudioGenerator::SetFrame(int32_t frames, int32_t userBits, int32_t type)
{
  // A new type sets the cadence again; the same type keeps its carried
  // fractions so frames and bits never drift.
  if (type != m_lastType) {
    // Codes that name no timecode type keep their value: they run at 30.
    m_cadence.typeCode = uint8_t(uint32_t(type) & 0xFFu);
    SetTypeCode(m_cadence, uint32_t(type) & 0xFFu);
    m_cadence.SetRate();
    m_lastType = type;
  }
  m_frameSamples = m_cadence.NextFrame();
  m_cadence.lastTimecode = frames;
  m_cadence.lastType = type;
  Channel& c = m_ch[m_wide ? 0 : 1];
  if (c.frame.SetFrame(frames, userBits, int32_t(uint32_t(type) & 0xA000FFu)) != 0) {
    // Nothing the type can hold: the frame renders as silence.
    c.bit = 80;
    return m_frameSamples;
  }
  c.bit = 0;
  StartBit(c, m_wide ? 0 : 1);
  return m_frameSamples;
}

template <class S>
uint32_t LtcAudioGenerator::Render(Channel& c, int clock, const S* levels, S* out, uint32_t n)
{
  if (c.bit >= 80 || n == 0) return 0;
  uint32_t written = 0;
  while (written < n) {
    if (c.state == 1) {
      const uint32_t k = c.first < n - written ? c.first : n - written;
      for (uint32_t i = 0; i < k; ++i) out[written + i] = levels[c.level];
      written += k;
      c.first -= k;
      if (c.first == 0) {
        c.state = 2;
        c.level ^= 1;
      }
    } else if (c.state == 2) {
      const uint32_t k = c.second < n - written ? c.second : n - written;
      for (uint32_t i = 0; i < k; ++i) out[written + i] = levels[c.level];
      written += k;
      c.second -= k;
      if (c.second == 0) {
        c.state = 0;
        c.level ^= 1;
      }
    } else {
      if (++c.bit >= 80) break;
      StartBit(c, clock);
    }
  }
  if (n - written == 1 && written > 0) {
    out[written] = out[written - 1];
    return n;
  }
  return written;
}

uint32_t LtcAudioGenerator::Render16(int16_t* out, uint32_t n)
{
  if (!out) return 0;
  return Render(m_ch[0], 0, kLevel16, out, n);
}

uint32_t LtcAudioGenerator::Render8(uint8_t* out, uint32_t n)
{
  if (!out) return 0;
  return Render(m_ch[1], 1, kLevel8, out, n);
}
