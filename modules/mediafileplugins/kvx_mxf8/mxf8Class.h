// CMFmxf8: writes OP1a MXF files. The pictures of the video record go into
// frame-wrapped content packages with the sound of every channel as 24-bit
// PCM; the start timecode of the information record becomes the packages'
// timecode track. Reading is the MXF reader plug-in's: an open for reading
// is refused.
#pragma once

#include <memory>
#include <string>

#include "mediafile.h"
#include "mxfop1a.h"

class CMFmxf8 : public CAMediaFile {
public:
  explicit CMFmxf8(uint32_t openArg);
  ~CMFmxf8() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;

private:
  uint32_t failWrite(const char* what, const std::string& why);
  bool openWriter();

  std::unique_ptr<mxfw::Op1aWriter> m_writer;
  std::string m_path;
  bool m_creating = false;
  bool m_writeFailed = false;   // a failed write takes no more frames
  uint32_t m_nextFrame = 0;
  mxfw::Op1aSetup m_setup;
  bool m_waitingForPicture = false; // the layout waits for the first picture's coding
};
