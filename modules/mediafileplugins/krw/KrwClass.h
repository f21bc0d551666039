// CMFKrw: KRW camera raw clips: a little-endian TIFF/DNG header, then raw
// frames (a 1494-byte frame header and four Huffman-coded Bayer planes),
// normally ending with a frame table. Frames are handed out as 16-bit
// Bayer mosaics 'grbg' (G R / B G). Read only.
#pragma once

#include <vector>

#include "rawframe.h"

class CMFKrw : public CMFRawFrame {
public:
  explicit CMFKrw(uint32_t openArg);
  ~CMFKrw() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) override { return 0; }

  static constexpr uint32_t kHeaderBytes = 1952;
  static constexpr uint32_t kFrameHeaderBytes = 1494;
  static constexpr uint32_t kFccGrbg = 0x67627267u;  // "grbg", first character lowest
  static constexpr uint32_t kBadSignature = 0xFFFFFFFBu;
  static constexpr uint32_t kBadPlane = 0xFFFFFFFAu;

  struct Ifd {
    uint32_t bits = 16;
    int32_t compression = 1;
    int64_t base = 0;
    int64_t black = -1, white = -1;
    bool compressionOk = true;
  };
  static bool parseIfd(const uint8_t* h, size_t n, Ifd* ifd);
  static bool loadFrameTable(KVHANDLE file, int64_t base, std::vector<int64_t>* table);

private:
  static bool rebuildFrameTable(KVHANDLE file, int64_t base, std::vector<int64_t>* table);
  uint32_t readFrameHeader(uint32_t frame, uint8_t* h);
  uint32_t decodeFrame(uint32_t frame, const uint8_t* fh, DFRAME* rec);
  void takeTexts(const uint8_t* fh);

  std::vector<int64_t> m_table;  // frame headers, relative to m_base
  int64_t m_base = 0;            // first frame header
  uint32_t m_width = 0, m_height = 0;
  std::vector<uint8_t> m_coded;
  std::vector<uint16_t> m_planes[4];
};
