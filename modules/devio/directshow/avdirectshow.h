// CAvDirectShow: a camera or USB capture device as a capture board. OpenVideo
// negotiates the device's format closest to the board's raster, rate and
// code (down to MJPG), and every sample the device delivers is turned into
// an 8-bit 4:2:2 frame (JPEG decode, 4:2:0 conversion, YUY2 byte swap, 480
// lines centred on 486) that goes to the record queue while recording, or
// to the monitors and the preview while stopped. Video only.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "capturecommon.h"
#include "dshow.h"

class CAvDirectShow;

// The grabber's callback object of a board.
class CSampleReceiver : public DsSampleGrabberCB {
public:
  int32_t SampleCB(double sampleTime, const uint8_t* data, uint32_t size) override;
  void DeviceLost(int error) override;
  std::atomic<uint32_t> m_samples{0};
  double m_lastTime = 0;
  int32_t m_deviceIndex = 0;
  CAvDirectShow* m_owner = nullptr;
};

// Capture preference flags.
enum : uint32_t {
  DS_PREF_YUY2 = 0x10000u,
  DS_PREF_FALLBACK_SWAP = 0x20000u,
  DS_PREF_YV12 = 0x40000u,
  DS_PREF_I420 = 0x80000u,
  DS_PREF_IYUV = 0x100000u,
  DS_PREF_I420_640 = 0x200000u,
};

class CAvDirectShow : public CCaptureBoard {
public:
  explicit CAvDirectShow(uint32_t openFlags);
  ~CAvDirectShow() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t GetStatus2() override;
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask) override;
  uint32_t GetTransportMode() const;

  // One sample of the device (the grabber's streaming thread).
  int32_t ProcessSample(const uint8_t* data, uint32_t size, double streamTime);
  void DeviceLost(int error);

  // The process's first DirectShow board number (-1 none yet); tests reset it.
  static int32_t s_baseBoard;

  int32_t m_deviceIndex = 0;
  std::atomic<uint32_t> m_sampleCount{0};
  std::atomic<uint32_t> m_lastSampleMs{0};
  uint32_t m_offered = 3;
  uint32_t m_availableCompression = 0x81000000u;
  // Item 731: the record compressions of the default record file type
  // (may set the record compression, as the table says).
  uint32_t RecordCompressionChoices();
  uint32_t m_pref = 0;
  uint32_t m_delivered = 0;
  bool m_graphRunning = false;
  std::atomic<bool> m_deviceGone{false};
  // A sample too short for its picture is logged once, not every frame.
  std::atomic<bool> m_shortSampleLogged{false};
  std::atomic<int32_t> m_mode{0};
  uint32_t m_openVideoMask = 1;
  struct {
    uint32_t forceYUY2, center480, forceMJPG, usingMJPG, debugFrameRate;
  } m_vfw{};
  std::string m_deviceName;

protected:
  const char* BoardName() const override { return m_deviceName.c_str(); }
  uint32_t OfferedSignalFormats() const override { return m_offered; }
  int32_t Item400Start() const override { return 0x100100; }
  void TransportAction(MEDIACMD* cmd) override;
  bool FrameStoresClock() const override { return false; }

private:
  int32_t Negotiate(bool forceMjpg, DsMediaType* final, int32_t* lastResult);
  int32_t Fail(const char* text, int32_t code);
  // What a transport command asks of the graph, done outside the state lock.
  enum : uint32_t { GRAPH_KEEP, GRAPH_STOP, GRAPH_RESTART, GRAPH_RUN };
  uint32_t m_graphStep = GRAPH_KEEP;
  void StepGraph();
  std::unique_ptr<DsCaptureGraph> m_graph;
  std::unique_ptr<DsCaptureSource> m_source;
  CSampleReceiver m_receiver;
};
