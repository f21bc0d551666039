// CKVAVNDI: one NDI source as a capture board. Open finds the source by
// name ("ndi://" optional), makes its receiver and probes its picture and
// sound; the receive thread turns every picture into the board's layout
// (UYVY kept, BGRA/BGRX as 32-bit RGB, NV12/I420/YV12/P216/PA16/UYVA to
// UYVY or v210, other widths fitted), every
// sound block of planar float into 16- or 32-bit pairs, carries the sender's
// timecode, and queues both while recording (monitors and preview
// otherwise). A source without sound gives silence; a source that stops
// gives no more frames.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "capturecommon.h"
#include "ndi.h"

class CKVAVNDI : public CCaptureBoard {
public:
  explicit CKVAVNDI(uint32_t openFlags);
  ~CKVAVNDI() override;

  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  // The status as the receive thread left it: its timecode, date and colour
  // words are the sender's, never replaced by the record position.
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;

  // One received picture or sound block into the board (the receive
  // thread; tests may call them).
  void TakeVideo(const NDIlib_video_frame_v2_t& v);
  void TakeAudio(const NDIlib_audio_frame_v2_t& a);

  std::string m_sourceName;
  bool m_noAudio = false;
  uint32_t m_availableAudio = 0;
  std::atomic<uint32_t> m_pictures{0};
  uint32_t m_sourceFourCC = 0;
  // The signal format of the pictures arriving (-1 before any).
  std::atomic<int32_t> m_detectedFormat{-1};
  // The frame data offset item -3 sets: a multiple of 8 below 0x8000, else 0.
  int32_t GetFrameTagWord() const { return m_frameTagWord.load(); }

protected:
  const char* BoardName() const override { return m_sourceName.c_str(); }
  uint32_t OfferedSignalFormats() const override { return 0x3453u; }
  void WorkerLoop() override;

private:
  void QueueAudio(uint32_t pair, DFRAME* f);
  int32_t LevelItem(MEDIACMD* cmd);
  // The board's own answers of items 417 to 60003; -2 for the common ones.
  int32_t OwnItem(MEDIACMD* cmd);
  // A pause from play: the newest frame status shown stays, the play queue goes.
  void FreezeForPause();
  void ArmRecord(const MEDIACMD* cmd);
  int32_t SourceListItem(MEDIACMD* cmd);
  NDIlib_recv_instance_t Connect(const std::string& name, const std::string& url);
  NDIlib_recv_instance_t m_recv = nullptr;
  // Peak of each channel of the last sound block (16-bit magnitude).
  std::atomic<int32_t> m_peak[32] = {};
  uint32_t m_tcType = 1;
  uint32_t m_refusedFourCC = 0;
  std::atomic<uint32_t> m_recordTarget{0xFFFFFFFFu}; // ms; none when all ones
  int32_t m_speedWord = 0;
  std::atomic<int32_t> m_frameTagWord{0};
};
