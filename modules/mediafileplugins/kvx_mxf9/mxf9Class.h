// CMFMXF9: writes HDCAM SR files: MPEG-4 Studio Profile pictures
// (compressed elsewhere) of 1920x1080 or 1280x720, 4:2:2 or 4:4:4, with
// twelve 24-bit sound channels, an ancillary-data track and a timecode
// track, in fixed content packages whose sizes the codec row and the
// first picture decide.
#pragma once

#include "kvMXF14Class.h"
#include "kvmxf9utils.h"

class CMFMXF9 : public CMFMXF14 {
public:
  explicit CMFMXF9(uint32_t openArg);

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetCodecs(uint32_t selector, uint32_t row, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;
  uint32_t SetCodecOption(uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t m_GetFileType() override { return 186; }

protected:
  bool firstPicture(uint32_t bytes, std::string* why) override;

private:
  mxf9::Shape m_shape;
  int64_t m_startTimecode = 0;
  int32_t m_hostTimecodeType = 0;
};
