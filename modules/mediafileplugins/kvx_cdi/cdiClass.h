// CMFcdi: uncompressed live pictures (packed 10-bit or 8-bit 4:2:2) and
// stereo sound (24-bit) over CDI. A receiver queues the payloads the
// runtime's threads hand it and serves them to the host's reads; a
// transmitter sends every frame the host writes as one payload. Queues are
// capped (the oldest frame goes), payloads are bounded by the format, and
// the runtime's core is started once for all objects of the process.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "cdi.h"
#include "mediafile.h"

class CMFcdi : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 223;
  static constexpr size_t kVideoQueue = 30, kAudioQueue = 90;
  static constexpr uint32_t kAncBytes = 8188;  // behind the marker of the ancillary area

  explicit CMFcdi(uint32_t fileType);
  ~CMFcdi() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) override { return 1; }
  using CAMediaFile::GetOverlappedResult;
  uint32_t Length() override { return 0xFFFFFFFFu; }
  uint32_t GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;

  // Runtime callbacks (on its threads).
  void received(const CdiAvmRxCbData* d);
  void connected(int status);

private:
  struct Frame {
    std::vector<uint8_t> data;
    std::vector<uint8_t> anc;
  };

  bool parseName(const char* name);
  bool startCore();
  void stopCore();
  bool waitConnected();
  void presetReceiver();
  void takeVideoConfig(const CdiAvmConfig* c);
  void takeAudioConfig(const CdiAvmConfig* c);
  uint32_t send(std::vector<uint8_t>&& bytes, uint16_t stream, int unitBits, const CdiAvmConfig& config);
  uint32_t readVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);

  std::string m_host, m_remoteIp;
  uint32_t m_port = 0;
  bool m_socketAdapter = false;
  bool m_coreStarted = false;
  CdiAdapterHandle m_adapter = nullptr;
  CdiConnectionHandle m_connection = nullptr;
  uint32_t m_connectWaitMs = 10000;
  std::mutex m_lock;  // queues, formats the runtime's threads set, connection state
  std::condition_variable m_changed;
  int m_connectionState = 0;
  std::deque<Frame> m_videoQueue, m_audioQueue;
  uint64_t m_dropped = 0;
  int32_t m_videoStreamId = -2, m_audioStreamId = -2, m_ancStreamId = -2;
  CdiAvmConfig m_videoConfig{}, m_audioConfig{};
  bool m_videoKnown = false, m_audioKnown = false, m_formatChanged = false;
  uint32_t m_audioChannels = 0;
  uint32_t m_payloadBytes = 0;  // a video payload's bytes for the known format
  CdiPtpTimestamp m_ptpTime{};
  uint32_t m_framePeriodNs = 33366667;
  uint64_t m_sentPictures = 0, m_firstSendUs = 0;
  uint32_t m_errors = 0;
};
