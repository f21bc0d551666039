// CAudioASIO: an output-only board that plays the board's audio play
// queues through an ASIO driver. The driver's buffer-switch callback fills
// its output buffers straight from the queued frames; a worker thread
// meters the played frames and frees them.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asiodrv.h"
#include "deviobase.h"
#include "devioinusefifo.h"
#include "deviopairmeasure.h"

#define ASIO_MAX_BUFFERS 32

// The drivers the store lists whose class is registered.
struct AsioDriverEntry {
  int32_t index;
  std::string clsid;
  std::string name;
  IASIO* driver;
};

class AsioDriverCatalog {
public:
  AsioDriverCatalog();
  ~AsioDriverCatalog();
  // 0, -5002 when the entry already holds a driver, -5003 for no entry.
  int32_t Open(int32_t index);
  void Close(int32_t index);
  // Loads the next driver (name empty: any) by the skip and fallback rules.
  bool Load(const std::string& name);
  void CloseCurrent();
  IASIO* Current() const;

  std::vector<AsioDriverEntry> m_entries;
  int32_t m_current = -1;
};

class CAudioASIO : public CDevio {
public:
  CAudioASIO();
  ~CAudioASIO() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t type) override;
  int32_t ClearRecQ() override;
  int32_t ClearPlayQ() override;
  int32_t SetWaveVector(CWaveVector* scope) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  int32_t GetAudioInfo(XJQAUDIO* aud) override;
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;

  // Driver steps.
  int32_t FindAsioDriver();
  int32_t ReopenAsio();
  void CloseAsio();
  ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, int32_t index);
  int32_t Message(int32_t selector, int32_t value);
  // One pass of the metering worker: frames metered and freed.
  uint32_t MeterPass();

  CInUseFifoWave m_fifo;
  char m_driverName[32] = {};
  char m_driverError[124] = {};
  int32_t m_driverVersion = 0;
  ASIOTime m_timeInfo{};
  double m_systemTimeNs = 0;
  int64_t m_systemTimeMs = 0;
  double m_samplePosition = 0;
  double m_timeCodeSamples = 0;
  int32_t m_inputs = 0, m_outputs = 0;
  int32_t m_hasSurround = 0;
  int32_t m_inputLatency = 0, m_outputLatency = 0;
  int32_t m_bufMin = 0, m_bufMax = 0, m_bufPreferred = 0, m_bufGranularity = 0;
  int32_t m_bufferSize = 2400;
  double m_sampleRate = 48000.0;
  uint8_t m_postOutput = 0;
  int32_t m_outBuffers = 0;
  int32_t m_inBuffers = 0;
  ASIOBufferInfo m_bufferInfos[ASIO_MAX_BUFFERS] = {};
  ASIOChannelInfo m_channelInfos[ASIO_MAX_BUFFERS] = {};
  std::atomic<uint32_t> m_playUntilMs{0}; // set by SetMode, read by the buffer callback
  DFRAME* m_recFrames[16] = {};
  uint32_t m_recIndex = 0;
  DFRAME* m_playFrames[16] = {};
  uint32_t m_playIndex = 0;
  uint32_t m_pairIndex[16] = {}; // byte position of each pair in its own frame
  uint8_t* m_silence = nullptr;
  std::atomic<uint8_t> m_resetRequest{0};
  std::atomic<uint8_t> m_latencyChanged{0};
  int32_t m_lastError = 0;
  std::atomic<uint32_t> m_lastCallbackMs{0};
  d_List* m_inUse = nullptr;
  std::atomic<int32_t> m_threadActive{1};
  uint32_t m_lastFrameMs = 0;
  bool m_noWorker = false; // tests run MeterPass themselves
  // The played pairs of each frame measured together (worker thread).
  DevioPairMeasure m_pairMeasure;

  static std::atomic<CAudioASIO*> s_board;

private:
  bool TakeNextFrames();
  int32_t CopyFromFrames(int32_t g, int32_t e, int32_t index);
  void SilenceFill(int32_t b, int32_t c, int32_t index);
  void HandToInUse(DFRAME* f, int32_t pair);
  int32_t SetupBuffers();
  void StopWorker();
  std::thread m_worker;
  std::atomic<int32_t> m_workerDone{1};
  // Held by the callback while it fills and by the caller's thread while it
  // frees the pairs' frames; the callback never waits for it.
  std::mutex m_fillLock;
};
