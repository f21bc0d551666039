// The media clocks of a WebRTC channel: microsecond time counted in whole
// frames (video) or packets (audio), and the pair that starts and stops
// together. Time is derived from the count of steps and the exact rate, so
// 30000/1001 frames per second step by 33,366.7 µs on average and never
// drift; reads and writes come from the writing and the signalling threads,
// so the count is atomic.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

class StreamSource {
public:
  virtual ~StreamSource() = default;
  virtual void Start() = 0;
  // Back to 0.
  virtual void Stop() { m_steps.store(0); }
  virtual void Advance() = 0;
  // The clock's time in microseconds.
  virtual uint64_t TimeUs() const = 0;

protected:
  std::atomic<uint64_t> m_steps{0};
};

class CWebRTC_Stream : public StreamSource {
public:
  // A clock of `num`/`den` steps a second. Rates below one step a second
  // (and a zero denominator) are refused with std::invalid_argument.
  CWebRTC_Stream(uint32_t num, uint32_t den = 1);
  // Whether a rate is taken by the constructor.
  static bool RateAccepted(uint32_t num, uint32_t den);
  // A frame rate as an exact fraction: the NTSC rates (29.97, 23.976,
  // 59.94...) as n*1000/1001, whole rates as n/1, others in thousandths.
  // false for rates below 1 (and not finite ones).
  static bool RateOf(double framesPerSecond, uint32_t* num, uint32_t* den);

  // One step in.
  void Start() override { m_steps.store(1); }
  void Advance() override { m_steps.fetch_add(1); }
  uint64_t TimeUs() const override { return TimeOfStep(m_steps.load()); }
  // The time of step n, rounded to the nearest microsecond.
  uint64_t TimeOfStep(uint64_t n) const;
  // One step's duration, rounded.
  uint64_t PeriodUs() const { return TimeOfStep(1); }
  uint32_t RateNum() const { return m_num; }
  uint32_t RateDen() const { return m_den; }

private:
  uint32_t m_num;
  uint32_t m_den;
};

class H264_Stream : public CWebRTC_Stream {
public:
  using CWebRTC_Stream::CWebRTC_Stream;
};

// Opus packets of 20 ms: 50 a second.
class Opus_Stream : public CWebRTC_Stream {
public:
  Opus_Stream() : CWebRTC_Stream(50, 1) {}
};

// The video and audio clocks of a channel, started and stopped together.
class Stream {
public:
  Stream(std::shared_ptr<StreamSource> video, std::shared_ptr<StreamSource> audio);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Starts the audio clock, then the video clock; nothing when running.
  void Start();
  // Stops the audio clock, then the video clock; nothing when stopped.
  void Stop();
  bool Running() const;
  const std::shared_ptr<StreamSource>& Video() const { return m_video; }
  const std::shared_ptr<StreamSource>& Audio() const { return m_audio; }

private:
  mutable std::mutex m_lock;
  bool m_running = false;
  std::shared_ptr<StreamSource> m_video;
  std::shared_ptr<StreamSource> m_audio;
};
