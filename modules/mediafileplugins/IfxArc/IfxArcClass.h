// CMFIfxArc: IFX archive frame files (.arc): a 4096-byte big-endian header
// with the signature "NIRV", then uncompressed RGB frames from byte 65536,
// each padded to a multiple of 64 KiB. Half-float frames (code 103) are
// handed out as 8-bit BGRX; a written file is 24-bit (code 3) or 32-bit
// (code 104) RGB whose header its reader accepts.
#pragma once

#include "rawframe.h"

class CMFIfxArc : public CMFRawFrame {
public:
  explicit CMFIfxArc(uint32_t openArg);
  ~CMFIfxArc() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);
  static bool MatchFile(const char* path, KVHANDLE file);

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;

  static constexpr uint32_t kHeaderBytes = 4096;
  static constexpr uint32_t kFirstFrame = 65536;
  static constexpr uint32_t kFrameUnit = 65536;

protected:
  uint32_t ReadHeader() override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t WriteHeader() override;
  uint32_t FinishWrite() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;

private:
  uint32_t m_format = 0;          // pixel format code of the file
  uint32_t m_fileFrameBytes = 0;  // bytes of one frame in the file, before padding
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_rateCode = 0;        // a writer's frame-rate code
  bool m_bottomUpCaller = false;
  std::vector<uint8_t> m_work;
};
