// CMFFilmStrip: Adobe Photoshop film strips (.flm): frames of 32-bit RGBA
// pixels, rows top first, each followed by empty "leading" rows, and a
// 36-byte big-endian trailer ("Rand") at the end of the file. Pictures are
// handed out as top-down 32-bit BGRA.
#pragma once

#include "rawframe.h"

class CMFFilmStrip : public CMFRawFrame {
public:
  explicit CMFFilmStrip(uint32_t openArg);
  ~CMFFilmStrip() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);
  static bool MatchFile(const char* path, KVHANDLE file);

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;

  static constexpr uint32_t kTrailerBytes = 36;
  static constexpr uint32_t kWrittenLeading = 16;

protected:
  uint32_t ReadHeader() override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t FinishWrite() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;

private:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_callerBytes = 0;     // bytes of a picture the writer's caller hands over
  uint32_t m_callerBits = 32;
  bool m_bottomUpCaller = false;
  uint32_t m_framesWritten = 0;   // one past the highest frame written
};
