// CAudioWASAPI: the board that records what the computer itself plays
// (loopback capture of the default render endpoint) and cuts it into audio
// frames, one per video frame, for audio record queue 0. It has no output
// path of its own.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "deviobase.h"
#include "devioinusefifo.h"
#include "deviopairmeasure.h"
#include "loopback.h"

#define WASAPI_STAGING_BYTES 32768u

class CAudioWASAPI : public CDevio {
public:
  CAudioWASAPI();
  ~CAudioWASAPI() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t type) override;
  int32_t SetWaveVector(CWaveVector* scope) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  int32_t GetAudioInfo(XJQAUDIO* aud) override;
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  // Whether a video rate is set yet (the threads wait for one).
  bool HasVideoRate();
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;
  int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind) override;
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask) override;

  int32_t OpenDevice();
  // One pass of each worker (the threads loop over them).
  void ReaderPass();
  // Answers false when it should pause before the next pass.
  bool FramePass();
  void FrameThreadStart();
  // The time-of-day frame number at the video rate.
  uint32_t TimeOfDayFrame() const;
  bool ThreadsRunning() const { return m_reader.joinable() || m_framer.joinable(); }

  CInUseFifoWave m_fifo;
  uint8_t* m_staging = nullptr;
  uint32_t m_staged = 0;
  ILoopbackClient* m_client = nullptr;
  bool m_hasDevice = false;
  std::atomic<int32_t> m_running{1};
  KV_CRITICAL_SECTION m_stagingLock;
  // Tests drive the passes themselves when set before Open.
  bool m_noThreads = false;

  // Reader state.
  int32_t m_lastResult = 0;
  bool m_haveBase = false;
  uint64_t m_baseQpc = 0;
  uint64_t m_basePosition = 0;
  uint64_t m_received = 0;
  uint32_t m_packets = 0;
  uint32_t m_lastPacketMs = 0;
  int32_t m_lastDiff = 0;
  // Frame thread state.
  uint32_t m_startNumber = 0;
  uint32_t m_produced = 0;
  uint32_t m_sequence = 0;
  uint32_t m_timeBase = 0;
  uint32_t m_lastFrameTime = 0;
  uint32_t m_fillers = 0;
  uint32_t m_framePeriodUs = 0;
  uint32_t m_syncTime = 0; // end time of the last recorded frame
  // The pairs of each played frame measured together for the loudness
  // groups (the engine may hand pairs on from more than one thread).
  std::mutex m_measureLock;
  DevioPairMeasure m_pairMeasure;

private:
  void StopThread(std::thread& t, std::atomic<int32_t>& done);
  DFRAME* NewFrame(uint32_t bytes, uint32_t now);
  void Deliver(DFRAME* f, uint32_t now);
  std::thread m_reader;
  std::thread m_framer;
  std::atomic<int32_t> m_readerDone{1};
  std::atomic<int32_t> m_framerDone{1};
};
