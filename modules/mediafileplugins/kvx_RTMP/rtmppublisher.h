// One publishing connection to an RTMP server: FFmpeg's FLV muxer over its
// RTMP protocol. The stream header (with onMetaData and the AVC and AAC
// sequence headers) goes out with the first key picture, whose parameter
// sets it needs; sound written before it is refused.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;

class RtmpPublisher {
public:
  struct Format {
    int width = 0, height = 0;
    uint32_t rate = 0, scale = 0;     // pictures per second = rate / scale
    uint32_t sampleRate = 48000, channels = 2;
    uint32_t audioBitRate = 0;
  };
  enum Result { kOk = 0, kNotReady = 1, kSocket = 1009, kFailed = 2 };

  RtmpPublisher() = default;
  ~RtmpPublisher() { close(); }
  RtmpPublisher(const RtmpPublisher&) = delete;
  RtmpPublisher& operator=(const RtmpPublisher&) = delete;

  // Connects and publishes; false with `error` set when the server is not
  // there or refuses. Network waits end after timeoutMs.
  bool open(const std::string& url, const Format& format, int timeoutMs, std::string* error);
  bool isOpen() const { return m_ctx != nullptr; }
  // An Annex-B access unit with times in ms.
  int writeVideo(const uint8_t* data, uint32_t size, int64_t dtsMs, int64_t ptsMs);
  // One ADTS-framed AAC frame at timeMs.
  int writeAudio(const uint8_t* data, uint32_t size, int64_t timeMs);
  bool headerSent() const { return m_headerSent; }
  void close();

  static bool startsWithAnnexB(const uint8_t* data, uint32_t size);
  static bool isAdts(const uint8_t* data, uint32_t size);
  // The two-byte AudioSpecificConfig of AAC LC at a rate and channel count.
  static void audioSpecificConfig(uint32_t sampleRate, uint32_t channels, uint8_t out[2]);
  // Whether an Annex-B unit holds an IDR slice; its SPS and PPS (with their
  // start codes) into `sets`.
  static bool scanAccessUnit(const uint8_t* data, uint32_t size, std::vector<uint8_t>* sets);

private:
  int sendHeader(const std::vector<uint8_t>& sets);
  AVFormatContext* m_ctx = nullptr;
  AVStream* m_video = nullptr;
  AVStream* m_audio = nullptr;
  Format m_format;
  bool m_headerSent = false;
  std::string m_shownUrl;
};

// The URL as it may appear in logs: the stream name (the key) and query
// tokens masked.
std::string RtmpMaskedUrl(const std::string& url);
