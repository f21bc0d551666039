// CAudioWAVE: the board back-end for the computer's sound devices through
// the wave device layer (wavedev.h). It records from the input device into
// audio frames for record queue 0, plays the frames queued on the audio
// play queues, and keeps both directions in step with its master board by
// lengthening or shortening buffers, dropping or delaying frames, and
// waiting for the master's start.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "deviobase.h"
#include "devioinusefifo.h"
#include "deviopairmeasure.h"
#include "wavedev.h"

// Counting semaphore released by the device callback (at most 32767).
class WaveWakeSemaphore {
public:
  void Release(uint32_t n = 1);
  // True when a count was taken within ms.
  bool Wait(uint32_t ms);

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  uint32_t m_count = 0;
};

class CAudioWAVE : public CDevio {
public:
  CAudioWAVE();
  ~CAudioWAVE() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t type) override;
  int32_t SetWaveVector(CWaveVector* scope) override;
  uint32_t BufsInPlayQ(uint32_t kind, uint32_t x) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  int32_t GetAudioInfo(XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind) override;

  // Worker and synchronisation steps.
  void WorkerPass();
  int32_t ServiceRecord();
  int32_t SyncOffset();
  void AdjustLength(DFRAME* frame, int32_t n);
  int32_t FindInputDevice();
  // Capture: the device is looked for only here, not at the open.
  int32_t OpenInput();
  int32_t CloseInput();
  // Finds the capture device and, the first time after an open, reads its
  // mixer's mute (or volume); false when it is not ours to capture.
  bool ProbeInput();

  static void WaveCallbackFn(void* handle, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t p2);

  // A buffer handed to a device: the frame and the header that describes it.
  struct WaveBuf {
    DFRAME* frame;
    WAVEHDR hdr;
  };

  CInUseFifoWave m_fifo;
  std::deque<DFRAME*> m_recorded;     // newest at the front
  std::deque<WaveBuf*> m_recInFlight; // newest at the front
  std::deque<WaveBuf*> m_playInFlight;
  uint32_t m_inputId = WAVE_MAPPER;
  uint32_t m_outputId = WAVE_MAPPER;
  HWAVEOUT m_out = nullptr;
  HWAVEIN m_in = nullptr;
  int32_t m_muteFound = 0;
  uint32_t m_savedMute = 0;
  int32_t m_volumeFound = 0; // only looked for without a mute control
  uint32_t m_volume = 0;
  WAVECAPS m_outCaps{};
  WAVECAPS m_inCaps{};
  bool m_inputProbed = false;
  WaveWakeSemaphore m_wake;
  std::recursive_timed_mutex m_driver;
  std::atomic<int32_t> m_running{1};
  std::atomic<int32_t> m_workerDone{1};
  std::thread m_worker;
  bool m_workerEnded = false;
  // Set by play commands on the caller's thread, read by the worker.
  std::atomic<int32_t> m_startPending{0};
  std::atomic<uint32_t> m_playClock{0};
  uint32_t m_firstBufferTime = 0;
  int32_t m_recOffset = 0;
  uint32_t m_recFrameCounter = 0;
  uint32_t m_playStartTime = 0;
  uint32_t m_forcedDevice = 0;
  uint32_t m_inputDisabled = 0;
  uint32_t m_outputDisabled = 0;
  uint32_t m_skipCount = 0;
  int32_t m_syncTolerance = 90;
  uint32_t m_syncTime = 0;  // end time of the last completed buffer
  uint32_t m_noInput = 0;
  uint32_t m_noOutput = 0;
  uint32_t m_dirA = 0;
  uint32_t m_dirB = 0;
  uint32_t m_recordSamples = 0;
  XJQWAVEFORMAT m_format{}; // the format devices are opened with
  // Tests drive WorkerPass themselves when set before Open.
  bool m_noWorker = false;
  // Every source pair measured together, whatever the device plays (wave thread).
  DevioPairMeasure m_pairMeasure;
  // Counters for diagnostics and tests.
  uint32_t m_waitLogged = 0;
  uint32_t m_framesWritten = 0;

  static std::atomic<int32_t> s_boards;
  static std::atomic<int32_t> s_largeOffset;

private:
  void WaveThread();
  void StopWorker();
  void StopRecordBuffers();
  int32_t OpenOutput();
  int32_t CloseOutput();
  void StopPlayBuffers();
  void BuildFormat();
  void SaveBlock(const MEDIACMD* cmd);
  void SetStatusFrom(const DFRAME* f);
  bool LockDriver(uint32_t ms);
  bool CaptureStep();
  bool PlayStep();
  void FreeWaveBuf(WaveBuf* b);
};

void RegisterWaveBoard();
