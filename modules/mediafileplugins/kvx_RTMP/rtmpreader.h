// The reading side of an RTMP URL: plays the stream over librtmp and
// decodes its H.264 pictures (libavcodec) into 8-bit 4:2:2 UYVY. One
// picture at a time, in stream order; every network wait has a limit.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct RTMP;

// The URL as it may appear in logs: the stream name (the key) and query
// tokens masked.
std::string RtmpMaskedUrl(const std::string& url);

class RtmpReader {
public:
  RtmpReader() = default;
  ~RtmpReader() { close(); }
  RtmpReader(const RtmpReader&) = delete;
  RtmpReader& operator=(const RtmpReader&) = delete;

  // Connects and plays; waits (to timeoutSeconds) for the first picture,
  // which fixes the format.
  bool open(const std::string& url, int timeoutSeconds, std::string* error);
  void close();
  bool isOpen() const { return m_rtmp != nullptr; }
  // The next picture as UYVY into out (width x 2 bytes a line); false at the
  // end of the stream or on an error (said in *error).
  bool next(uint8_t* out, size_t capacity, int64_t* ms, std::string* error);
  int width() const { return m_width; }
  int height() const { return m_height; }
  // Pictures per second: the stream's own timing (SPS) as a fraction when
  // it has one, else onMetaData's rate over 1000 (servers may round that
  // one); 0/0 when neither says.
  void frameRate(uint32_t* rate, uint32_t* scale) const;

private:
  // Reads FLV tags until the decoder gives a picture into m_frame.
  bool decodeOne(std::string* error);
  bool handleTag(uint8_t type, uint32_t time, const uint8_t* body, size_t size, std::string* error);
  void toUyvy(uint8_t* out) const;

  RTMP* m_rtmp = nullptr;
  std::vector<char> m_url;  // librtmp keeps pointers into it
  std::vector<uint8_t> m_in;
  size_t m_inPos = 0;
  bool m_headerSkipped = false;
  bool m_ended = false;
  AVCodecContext* m_decoder = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  bool m_havePicture = false;  // m_frame holds a picture not handed out yet
  int m_width = 0, m_height = 0;
  double m_frameRate = 0;
};
