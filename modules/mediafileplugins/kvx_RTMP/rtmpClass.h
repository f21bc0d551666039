// CMFRTMP: publishes what the host writes to an RTMP server. Pictures come
// from the host as H.264 Annex-B units (the host compresses for the
// plug-in), sound as 16-bit stereo PCM that becomes AAC here. The
// connection is made at the first write; a failed socket write starts a
// new connection at the next one.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "kv_audio_encode.h"
#include "mediafile.h"
#include "rtmp.h"
#include "rtmpreader.h"

struct SwrContext;

class CMFRTMP : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 208;

  explicit CMFRTMP(uint32_t fileType);
  ~CMFRTMP() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) override { return 1; }
  using CAMediaFile::GetOverlappedResult;
  uint32_t Length() override { return 0xFFFFFFFFu; }
  uint32_t GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  // The options of the stream sent (the option in the third word): the
  // host's encoder takes the picture ones (data rate, key-frame interval,
  // B pictures, flags, profile), the sound's bit rate is the plug-in's.
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* type, uint32_t* minimum,
                           uint32_t* maximum, char* name, char* units, uint32_t* supported) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  // The reading side: the stream's pictures, decoded to UYVY.
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Channels(uint32_t* video, uint32_t* audio, uint32_t* info) override;
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;

private:
  void readSettings();
  uint32_t openReader(const char* name);
  void announce(const char* name);
  // A fresh client context for the URL, all connection steps pending.
  bool createContext();
  // The connection steps still pending (handshake, connect, publish,
  // onMetaData): false (logged) when one fails; all are tried again at the
  // next write.
  bool connect();
  void reconnect();
  void destroyContext();
  bool thin(uint32_t* counter);
  uint32_t writeVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t writeAudio(uint32_t frame, DFRAME* rec);

  std::string m_url;
  srs_rtmp_t m_publisher = nullptr;
  bool m_metadataSent = false;
  bool m_handshakePending = true, m_connectPending = true, m_publishPending = true;
  uint32_t m_enhanced = 0;
  uint32_t m_force44k = 0;
  uint32_t m_connectTimeoutMs = 0;
  std::string m_force44kDomain;  // names holding it are sent at 44.1 kHz
  std::string m_caFile;          // rtmps: trusted CA file instead of the system's
  KV_Audio_Encode m_encoder;
  std::deque<std::vector<uint8_t>> m_audioQueue;  // sound written before the first picture
  std::vector<uint8_t> m_aacBuffer;
  uint64_t m_audioSamples = 0;  // AAC samples sent; the sound's clock
  bool m_videoStarted = false;
  uint32_t m_videoErrors = 0, m_audioErrors = 0;
  uint32_t m_connectFailures = 0;
  uint32_t m_inputRate = 48000;   // the host's sound rate
  SwrContext* m_resampler = nullptr;  // the host's rate to the one sent
  std::vector<uint8_t> m_resampled;
  RtmpReader m_player;
  bool m_playing = false;
  uint32_t m_readFrames = 0, m_readErrors = 0;
};
