// CMFomt: live pictures and sound over Open Media Transport. An omt://source
// name opened for reading finds the discovered source whose address holds
// `source` and serves its video frames, its sound as PCM pairs and the
// ancillary XML of each picture as the record's ancillary block; opened for
// writing it publishes what the host writes under the program's name. Every
// runtime call is made on the host's thread; the runtime's own threads carry
// the frames.
#pragma once

#include <string>
#include <vector>

#include "mediafile.h"
#include "omt.h"

class CMFomt : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 229;

  explicit CMFomt(uint32_t fileType);
  ~CMFomt() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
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

  // Samples kept per received channel at most: a pair the host does not read
  // keeps only what the read pairs still hold.
  static constexpr uint32_t kMaxChannels = 16;

private:
  struct ChannelBuffer {
    std::vector<float> samples;
    size_t fill = 0;
  };

  void readSettings();
  uint32_t openReceiver();
  void connect();
  // Takes the format of a received audio frame (channels, rate).
  void takeAudioFormat(const OMTMediaFrame* f);
  void appendAudio(const OMTMediaFrame* f);
  void noteVideo(const OMTMediaFrame* f);
  void takeVideoFormat(const OMTMediaFrame* f);
  uint32_t copyVideo(const OMTMediaFrame* f, DFRAME* rec);
  uint32_t readVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  uint32_t reference(uint32_t frame, uint32_t type, DFRAME* rec, bool audio);
  uint32_t writeVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  bool createSender();

  std::string m_sourceName, m_sendAddress, m_resolvedSource, m_discoveryServer;
  omt_receive_t m_receiver = nullptr;
  omt_send_t m_sender = nullptr;
  uint32_t m_lastCodec = 0xFFFFFFFFu, m_lastWidth = 0, m_lastHeight = 0, m_lastRate = 0, m_lastScale = 0;
  bool m_videoInfoSet = false, m_audioInfoSet = false, m_omtReady = false, m_opened = false,
       m_formatChanged = false;
  uint32_t m_lastConnectMs = 0;
  bool m_connectTried = false;
  std::vector<float> m_sendAudio;       // planar, channels x samples
  uint32_t m_sendAudioSamples = 0;      // samples per plane this frame
  ChannelBuffer m_recvAudio[kMaxChannels];
  uint32_t m_recvChannels = 0, m_recvRate = 0;
  uint32_t m_framePeriodNs = 33366666;
  uint32_t m_lastVideoMs = 0;
  // The picture the open's format probe took: served by the first read.
  std::vector<uint8_t> m_heldPicture;
  std::string m_heldMetadata;
  bool m_havePicture = false;
  std::vector<uint8_t> m_uyvy;           // sender: pictures converted for sending
};
