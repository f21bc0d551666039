// CMFMXF14: writes AS-11 X1 files: D-10 (IMX) standard-definition
// pictures at 25 or 29.97 frames a second in constant-size edit units
// with a system item and one AES3 element of eight channels, and AS-11 X2
// files: AVC-Intra 100 1080i50 with sixteen mono wave tracks in
// constant-size edit units of KAG 1. As type 198 (the XAVC plug-in):
// XAVC 4:2:2 at 59.94 in fixed content packages of 494,592 bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kvmxf10utils.h"
#include "mxfcaptions.h"
#include "mediafile.h"
#include "mxfrtin.h"
#include "xdcamsession.h"

class CMFMXF14 : public CAMediaFile {
public:
  explicit CMFMXF14(uint32_t openArg);
  ~CMFMXF14() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t GetCodecs(uint32_t selector, uint32_t row, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;
  uint32_t SetCodecOption(uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t m_GetFileType() override { return 207; }

protected:
  // A profile of the same content packages with a plug-in of its own
  // (HDCAM SR): its log names, type name and file type.
  CMFMXF14(uint32_t openArg, const char* tag, const char* openLog, const char* typeName);
  // The first picture's size, before the file is made: a profile whose
  // layout depends on it sets the layout here; false with `why` refuses
  // the picture (nothing is written).
  virtual bool firstPicture(uint32_t bytes, std::string* why)
  {
    (void)bytes, (void)why;
    return true;
  }
  uint32_t failWrite(const char* what, const std::string& why);
  bool started() const { return m_session.writer != nullptr; } // the first picture is written

  mxfw::XdcamSetup m_setup;
  bool m_shapeSet = false;
  std::string m_path;
  bool m_creating = false;
  const char* m_tag = "kvx_MXF14";      // in error messages
  const char* m_openLog = "\nkvx_mxf14(%s)  ";
  const char* m_typeName = "MXF AS11";

private:
  bool m_xavc = false; // type 198 (the XAVC plug-in): XAVC 4:2:2 59.94
  bool m_writeRuZuvor = false; // a real-time index (.rtin) beside the file
  // Captions go into each package's ancillary element (HDCAM SR: always a
  // track; the others when the first picture carries captions).
  mxfw::XdcamSession m_session;
};
