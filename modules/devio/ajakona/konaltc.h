// Linear timecode carried in an audio channel of an AJA board: zero-crossing
// detectors over the sample layouts the board records, the reader that
// turns crossing intervals into bi-phase-mark bits and 80-bit frames, and
// the generator that renders a frame as samples for playout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kvaudioltc.h"
#include "tcrate.h"

// Measures the samples between zero crossings, with hysteresis.
class CCrossDetector {
public:
  virtual int Reset() = 0;
  virtual void SetData(const void* data, int samples) = 0;
  // interval in: the previous interval (a crossing is never taken on the
  // first sample after a one-sample interval); out: the samples since the
  // last crossing. consumed: samples used by this call. Answers 0 on a
  // crossing, 100 when the data ran out first (the count carries over).
  virtual int FindCrossing(int& interval, int& consumed) = 0;
  virtual ~CCrossDetector() = default;
};

// Sample layouts: where a sample lies, how far apart samples are and the
// levels the signal must pass to count as crossing.
struct CSample8 {
  static const int kStep = 1, kHigh = 132, kLow = 124;
  static int Get(const uint8_t* p) { return p[0]; }
};
struct CSample8L : CSample8 { static const int kStep = 2; };
struct CSample8R : CSample8 {
  static const int kStep = 2;
  static int Get(const uint8_t* p) { return p[1]; }
};
struct CSample16 {
  static const int kStep = 2, kHigh = 400, kLow = -400;
  static int Get(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
};
struct CSample16L : CSample16 { static const int kStep = 4; };
struct CSample16R : CSample16 {
  static const int kStep = 4;
  static int Get(const uint8_t* p) { return CSample16::Get(p + 2); }
};

template <class T>
class ZXDetect final : public CCrossDetector {
public:
  ZXDetect() { Reset(); }
  int Reset() override
  {
    m_count = 0;
    m_data = nullptr;
    m_left = 0;
    m_side = 0;
    return 0;
  }
  void SetData(const void* data, int samples) override
  {
    m_data = static_cast<const uint8_t*>(data);
    m_left = data && samples > 0 ? samples : 0;
  }
  int FindCrossing(int& interval, int& consumed) override
  {
    consumed = 0;
    if (m_left <= 0) return 100;
    int i = 0;
    bool found = false;
    const uint8_t* p = m_data;
    for (; i < m_left; ++i, p += T::kStep) {
      if (i + interval <= 1) continue;
      const int s = T::Get(p);
      if (m_side == 0 ? s > T::kHigh : s < T::kLow) {
        found = true;
        break;
      }
    }
    consumed = found ? i + 1 : m_left;
    m_count += consumed;
    m_data += ptrdiff_t(consumed) * T::kStep;
    m_left -= consumed;
    if (!found) return 100;
    m_side ^= 1;
    interval = m_count;
    m_count = 0;
    return 0;
  }
  int Side() const { return m_side; }
  int Count() const { return m_count; }
  int Left() const { return m_left; }

private:
  int32_t m_count = 0;
  const uint8_t* m_data = nullptr;
  int32_t m_left = 0;
  int m_side = 0;
};

class LtcAudioReader {
public:
  LtcAudioReader();
  LtcAudioReader(const LtcAudioReader&) = delete;
  LtcAudioReader& operator=(const LtcAudioReader&) = delete;

  // 0 8-bit mono, 1 8-bit left, 2 8-bit right, 3 16-bit mono, 4 16-bit
  // left, 5 16-bit right; false (nothing changed) for any other type.
  bool SelectSampleType(int type);
  // 0, or -1 when the rate is the one already set. Sets the bit-period
  // estimate and thresholds from the bit length at 27 frames a second.
  int SetSampleRate(uint32_t rate);
  // The next samples (of the selected layout) to decode.
  void Feed(const void* samples, int count);
  // Reads intervals until a frame completes (0, outputs set) or the data
  // runs out (100). frames == -1 on entry asks for the last good frame when
  // no new one completes (0 when there is one). type in: the timecode type
  // to check and count in.
  int Decode(int32_t& frames, int32_t& userBits, int32_t& type);

  int32_t Period() const { return m_period; }
  int32_t Short() const { return m_short; }
  int32_t Long() const { return m_long; }
  int32_t Glitch() const { return m_glitch; }
  uint32_t SampleRate() const { return m_rate; }
  const CCrossDetector* Active() const { return m_active; }
  const CCrossDetector* Detector(int type) const;
  int64_t ConsumedTotal() const { return m_consumed; }
  int BitsCollected() const { return m_bits; }
  int32_t PendingHalf() const { return m_pending; }
  // The last timecode any reader of the process decoded (-1: none yet).
  static int32_t LastTimecode();

private:
  void ClearBitState();
  void Estimate(int32_t e);
  // One interval through the bit decoder; true when it completed a frame.
  bool TakeInterval(int32_t e, int32_t type);
  bool CheckFrame(int32_t type);
  void AddBitLength(int32_t len);

  ZXDetect<CSample8> m_z8;
  ZXDetect<CSample8L> m_z8l;
  ZXDetect<CSample8R> m_z8r;
  ZXDetect<CSample16> m_z16;
  ZXDetect<CSample16L> m_z16l;
  ZXDetect<CSample16R> m_z16r;
  CCrossDetector* m_active = nullptr;
  uint32_t m_rate = 47999;

  SMPTE_FRAME m_work, m_lastGood;
  uint16_t m_lastSync = 0;
  int32_t m_period = 0, m_short = 0, m_glitch = 0, m_long = 0;
  int m_interval = 0;
  int32_t m_pending = 0;
  int m_bits = 0;
  int32_t m_bitLen[80] = {};
  int m_bitLenPos = 0;
  int64_t m_bitLenSum = 0;
  double m_sq[9] = {};
  int m_sqPos = 0;
  double m_sqSum = 0, m_mean = 0, m_rms = 0;
  bool m_frameComplete = false;
  int64_t m_consumed = 0;
};

class LtcAudioGenerator {
public:
  LtcAudioGenerator();
  // The rate the cadence of frames and bits follows (48000 by default).
  void SetSampleRate(uint32_t rate);
  // 16-bit output (Render16) when set, else 8-bit (Render8).
  void SetWide(bool wide) { m_wide = wide; }
  // Loads the next frame; answers the samples it occupies.
  uint32_t SetFrame(int32_t frames, int32_t userBits, int32_t type);
  // Up to n samples of the loaded frame; the number written (n when only
  // one sample was left over: it repeats the one before).
  uint32_t Render16(int16_t* out, uint32_t n);
  uint32_t Render8(uint8_t* out, uint32_t n);

  static const int16_t kLevel16[2];
  static const uint8_t kLevel8[2];

private:
  struct Channel {
    int level = 0;
    int state = 0;          // 1 first half of a 1 bit, 2 the rest of a bit, 0 bit done
    uint32_t first = 0, second = 0;
    SMPTE_FRAME frame;
    int bit = 80;           // 80: no frame to render
  };
  void StartBit(Channel& c, int clock);
  template <class S>
  uint32_t Render(Channel& c, int clock, const S* levels, S* out, uint32_t n);

  Channel m_ch[2];          // 0: 16-bit, 1: 8-bit
  AudioCadence m_cadence;
  uint32_t m_frameSamples = 0;
  bool m_wide = true;
  int32_t m_lastType = -1;
};
