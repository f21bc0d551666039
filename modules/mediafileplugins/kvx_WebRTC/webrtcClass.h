// CMFWebRTC: publishes what the host writes to WebRTC viewers. Pictures
// come as H.264 access units (the host compresses for the plug-in), sound
// as 16-bit stereo PCM at 48 kHz that becomes 20 ms Opus packets here. The
// channel is made from the URL at the first picture; a channel that cannot
// be made fails that write and is tried again after a growing number of
// pictures, without holding up the writing thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kv_audio_encode.h"
#include "mediafile.h"
#include "sioclient/sioclient.h"
#include "webrtc_chat.h"
#include "webrtc_simple.h"
#include "webrtc_whip.h"
#include "webrtc_wschannel.h"

class CMFWebRTC : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 222;
  enum Kind { kNone = 0, kWebSocket = 1, kChatRoom = 2, kWhip = 3, kHttpServer = 4 };

  explicit CMFWebRTC(uint32_t fileType);
  ~CMFWebRTC() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  // Nothing is read from a live output: reference answers, secondary names
  // and picture descriptors without pixels, so a reader can probe it.
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) override { return 1; }
  // Logs the H.264 profile of an avcC box; the format text comes from SetFileInfo.
  uint32_t m_SetCodecPrivateData(XJQVIDEO* record, uint32_t* size) override;
  using CAMediaFile::GetOverlappedResult;
  uint32_t Length() override { return 0xFFFFFFFFu; }
  uint32_t GetCodecs(uint32_t index, uint32_t kindFlag, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;

  // The channel a URL selects, and the HTTP server's port of the
  // 0.0.0.0 form (-1 when it holds no valid port).
  // chatHosts: the chat-room service's host names (setting ChatRoomHosts).
  static Kind KindOf(const std::string& url, const std::vector<std::string>& chatHosts = {});
  // The WebSocket URL of a webrtc://, ws:// or bare URL.
  static std::string WebSocketUrlOf(const std::string& url);
  // A chat-room URL's room server (wss://), meeting id and source
  // application ("" without sourceapp=); false without a meeting id.
  struct ChatFields {
    std::string roomServer, meetingId, sourceApp;
  };
  static bool ChatFieldsOf(const std::string& url, ChatFields* out);
  static int HttpPortOf(const std::string& url);
  CKV_ChannelBase* Channel() const { return m_channel.get(); }

private:
  bool openChannel();
  bool openChatRoom(double rate, int32_t audioRate);
  uint32_t writeVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t writeAudio(uint32_t frame, uint32_t count, DFRAME* rec);
  // The frame's time in ms: the record's own (90 kHz, 45 kHz or ms), else
  // frame x period after the first picture's time.
  uint32_t frameTimeMs(uint32_t frame, const DFRAME* rec) const;
  uint32_t sinceBase(uint32_t ms) const { return ms >= m_baseMs ? ms - m_baseMs : 0; }

  std::string m_url;
  std::string m_fmtpText = CKV_ChannelBase::kDefaultVideoFmtp;
  std::unique_ptr<CKV_ChannelBase> m_channel;
  Kind m_kind = kNone;
  // The chat room's connection; outlives its channel.
  std::unique_ptr<sio::Client> m_chatClient;
  bool m_started = false;
  // Pictures to let pass before the next attempt, doubling to 64.
  uint32_t m_retryIn = 0, m_retryStep = 1;
  KV_Audio_Encode m_encoder;
  std::vector<uint8_t> m_packet;
  // Time of the first picture sent; every time handed on is relative to it.
  uint32_t m_baseMs = 0;
  bool m_haveBase = false;
  // The last audio packet's time + 20 ms.
  uint32_t m_lastAudioMs = 0;
};
