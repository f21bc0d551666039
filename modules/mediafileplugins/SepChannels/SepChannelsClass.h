// CMFSepChannels: clips stored as one file per picture plane (luma and the
// two colour-difference planes, or red, green, blue and an optional alpha),
// each file the same plane of every frame back to back, optionally behind a
// 256-byte header. 4:2:2 sets are handed out as packed 4:2:2 ('2vuy', bytes
// Cb Y Cr Y), 4:2:0 sets as 'I420' planes, RGB sets as top-down 32-bit BGRA.
#pragma once

#include <string>
#include <vector>

#include "rawframe.h"

class CMFSepChannels : public CMFRawFrame {
public:
  explicit CMFSepChannels(uint32_t openArg);
  ~CMFSepChannels() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t SetActive(int active, long value) override;

  static constexpr uint32_t kDefaultBlockFrames = 5;
  static constexpr uint32_t kMaxBlockFrames = 250;

  enum class Set { Lum, Yyy, Red };
  static constexpr uint32_t kHeaderBytes = 256;

protected:
  uint32_t ReadHeader() override;
  int64_t FrameOffset(uint32_t frame) override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  void FreeBuffers() override;
  uint32_t WriteHeader() override;

private:
  uint32_t parseHeader(const uint8_t* h, uint64_t detectedCount, bool planes420);
  uint32_t loadBlock(uint32_t frame);
  void closePlanes();
  uint32_t createChannelFiles();
  uint32_t writePlanes(uint32_t frame, const uint8_t* picture);

  Set m_set = Set::Red;
  KVHANDLE m_files[4] = {KV_INVALID_HANDLE_VALUE, KV_INVALID_HANDLE_VALUE, KV_INVALID_HANDLE_VALUE,
                         KV_INVALID_HANDLE_VALUE};   // first, second, third, alpha
  int64_t m_sizes[4] = {0, 0, 0, 0};
  std::vector<uint8_t> m_planes[4];                   // one block of each file
  uint32_t m_lumaPlaneBytes = 0;                      // one frame of the first and alpha files
  uint32_t m_chromaPlaneBytes = 0;                    // one frame of the second and third files
  uint32_t m_planeOffset = kHeaderBytes;              // bytes in front of frame 0 of each file
  bool m_bigEndianHeader = true;
  int64_t m_blockStart = -1;                          // first frame of the block held, -1 none
  uint32_t m_blockCount = 0;                          // frames of the block held
  uint32_t m_blockFrames = kDefaultBlockFrames;       // frames per block read ("DefaultFrameLoad")
  bool m_forward = true;                              // play runs forward: blocks start at the frame
  bool m_filesCreated = false;                        // a writer made its plane files
  uint32_t m_framesWritten = 0;                       // one past the last frame written
};
