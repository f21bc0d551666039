// ST 2022-6 of our own making, for the receive tests over loopback (ffmpeg
// sends no ST 2022-6).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace st2110test {

// ST 2022-6 of our own making: ffmpeg's pictures in an HD-SDI raster
// (1,125 lines of 5,280 words at 25 frames, 5,500 at 24 and 23.98: EAV,
// line number, CRC, blanking, SAV, then Cb Y Cr Y of the active lines),
// 1,376 bytes a packet behind RTP and the 8-byte media header (frame code,
// frame-rate code, clock-frequency code; by default 25 frames and 27 MHz,
// the RTP time stepping a frame's ticks of that clock).
class Sdi2022Sender {
 public:
  Sdi2022Sender(uint16_t port, bool interlaced, uint32_t frameRateCode = 0x18, uint32_t clockCode = 1,
                uint32_t ticksPerFrame = 1080000)
      : interlaced_(interlaced),
        frameRateCode_(frameRateCode),
        clockCode_(clockCode),
        ticksPerFrame_(ticksPerFrame),
        wpl_(wordsPerLine(frameRateCode)),
        fd_(socket(AF_INET, SOCK_DGRAM, 0))
  {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sdi2022Sender() { close(fd_); }
  // The raster of the pictures sent from now on, the RTP sequence running
  // on: as a gateway whose SDI input changed its signal.
  void setFormat(bool interlaced, uint32_t frameRateCode, uint32_t ticksPerFrame)
  {
    interlaced_ = interlaced;
    frameRateCode_ = frameRateCode;
    ticksPerFrame_ = ticksPerFrame;
    wpl_ = wordsPerLine(frameRateCode);
  }
  static constexpr uint32_t kWpl = 5280, kLines = 1125, kPayload = 1376;
  // Packets of a 25-frame raster.
  static constexpr size_t kPackets = ((size_t)kLines * kWpl * 10 / 8 + kPayload - 1) / kPayload;
  static constexpr uint32_t wordsPerLine(uint32_t frameRateCode)
  {
    return frameRateCode == 0x14 || frameRateCode == 0x15 || frameRateCode == 0x1A || frameRateCode == 0x1B ? 5500
                                                                                                          : kWpl;
  }
  size_t packets() const { return ((size_t)kLines * wpl_ * 10 / 8 + kPayload - 1) / kPayload; }
  // One yuv422p10le picture of 1920 x 1080. `lose`: none of its packets
  // leave, but their sequence numbers go by, as a picture lost on the way.
  void send(const uint16_t* planar, uint32_t frameNumber, bool lose = false)
  {
    if (lose) {
      seq_ = (uint16_t)(seq_ + packets());
      return;
    }
    const uint16_t* y = planar;
    const uint16_t* cb = planar + 1920 * 1080;
    const uint16_t* cr = cb + 960 * 1080;
    std::vector<uint8_t> raster((size_t)kLines * wpl_ * 10 / 8 + kPayload, 0);
    size_t bit = 0;
    auto put = [&](uint32_t w) {
      for (int i = 9; i >= 0; i--, bit++)
        if ((w >> i) & 1) raster[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
    };
    for (uint32_t line = 0; line < kLines; line++) {
      int row = -1;  // the picture's row this line carries
      if (!interlaced_ && line >= 41 && line < 1121) row = (int)line - 41;
      if (interlaced_ && line >= 20 && line < 560) row = 2 * ((int)line - 20);
      if (interlaced_ && line >= 583 && line < 1123) row = 2 * ((int)line - 583) + 1;
      // Timing words of a blanking or an active line (the receiver finds the
      // lines by their count, not by these).
      const uint32_t xyz = row < 0 ? 0x2D8 : 0x274;
      for (uint32_t w : {0x3FFu, 0x3FFu, 0u, 0u, 0u, 0u, xyz, xyz}) put(w);
      for (int k = 0; k < 8; k++) put(k < 4 ? 0x200 | ((line + 1) & 0x7F) << 2 : 0x200);  // LN, CRC
      for (uint32_t k = 16; k < wpl_ - 3840 - 8; k++) put(k % 2 ? 0x040 : 0x200);
      for (uint32_t w : {0x3FFu, 0x3FFu, 0u, 0u, 0u, 0u, xyz - 0x10, xyz - 0x10}) put(w);
      for (uint32_t x = 0; x < 1920; x += 2) {
        if (row < 0) {
          put(0x200), put(0x040), put(0x200), put(0x040);
          continue;
        }
        put(cb[(size_t)row * 960 + x / 2]), put(y[(size_t)row * 1920 + x]);
        put(cr[(size_t)row * 960 + x / 2]), put(y[(size_t)row * 1920 + x + 1]);
      }
    }
    const size_t packets = this->packets();
    const uint32_t ts = ticksPerFrame_ * frameNumber;
    for (size_t k = 0; k < packets; k++) {
      std::vector<uint8_t> p(12 + 8 + kPayload, 0);
      p[0] = 0x80;
      p[1] = (uint8_t)((k + 1 == packets ? 0x80 : 0) | 98);
      p[2] = (uint8_t)(seq_ >> 8), p[3] = (uint8_t)seq_;
      seq_++;
      for (int i = 0; i < 4; i++) p[4 + i] = (uint8_t)(ts >> (24 - 8 * i));
      p[12] = 0x08;  // F: video
      p[13] = (uint8_t)frameNumber;
      p[14] = (uint8_t)(clockCode_ << 5 >> 8), p[15] = (uint8_t)(clockCode_ << 5);  // CF
      const uint32_t format = (uint32_t)(interlaced_ ? 0x20 : 0x21) << 20 | frameRateCode_ << 12 | 1u << 8;
      for (int i = 0; i < 4; i++) p[16 + i] = (uint8_t)(format >> (24 - 8 * i));
      memcpy(p.data() + 20, raster.data() + k * kPayload, kPayload);
      sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      // 5,396 packets a frame: in slices, as a paced sender leaves them,
      // not in one burst past the socket's buffer.
      if (k % 512 == 511) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  bool interlaced_;
  uint32_t frameRateCode_, clockCode_, ticksPerFrame_, wpl_;
  int fd_;
  sockaddr_in to_{};
  uint16_t seq_ = 0;
};

}  // namespace st2110test
