// CMFIHSS: IHSS stream files (FrameCycler): a header with the magic
// "IRSTREAM", a table of 64-bit frame offsets and uncompressed RGB frames,
// rows top first, each padded to the file's alignment.
#pragma once

#include "rawframe.h"

class CMFIHSS : public CMFRawFrame {
public:
  explicit CMFIHSS(uint32_t openArg);
  ~CMFIHSS() override;

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;

  static constexpr uint32_t kDefaultMaxFrames = 54000;
  static constexpr uint32_t kMinHeaderBytes = 52;

protected:
  uint32_t ReadHeader() override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t WriteHeader() override;
  uint32_t FinishWrite() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;

private:
  uint32_t buildAndWriteHeader(uint32_t frames);

  uint32_t m_tableFrames = 0;
  uint32_t m_framesWritten = 0; // one past the highest frame written   // frames the written header's table has room for
  bool m_bottomUpCaller = false; // the writer's caller hands bottom-up pictures
  std::vector<uint8_t> m_flip;
};
