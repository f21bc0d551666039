// CMFMXF10: writes XDCAM HD422 (MPEG-2 4:2:2 50 Mb/s) and XDCAM EX
// (MPEG-2 4:2:0 35 Mb/s) long-GOP MXF files with eight mono AES3 channels
// (type 192) or sixteen (type 214); as type 204 (the HDF plug-in) the HDF
// profile: XDCAM HD422 in four shapes behind a 2 MB header area. Frames come picture first, then the
// sound of that picture pair by pair; sound that comes earlier is held.
#pragma once

#include <memory>
#include <string>

#include "kvmxf10utils.h"
#include "mxfcaptions.h"
#include "mediafile.h"
#include "mxfop1a.h"
#include "mxfrtin.h"
#include "xdcamsession.h"

class CMFMXF10 : public CAMediaFile {
public:
  explicit CMFMXF10(uint32_t openArg);
  ~CMFMXF10() override;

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
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t m_GetFileType() override { return 127; }

  struct Settings {
    uint32_t timecodeInvert = 0;
    uint32_t limitMaxAudio = 0;
    uint32_t updateLiveDurations = 0;
    uint32_t doNotAllowSeeks = 0;
    bool writeRuZuvor = false; // a real-time index (.rtin) beside the file
  };
  const Settings& settings() const { return m_settings; }
  uint32_t maxAudioChannels() const { return m_maxAudioChannels; }
  uint64_t headerEnd() const { return m_headerEnd; }

private:
  uint32_t failWrite(const char* what, const std::string& why);

  Settings m_settings;
  bool m_hdf = false;          // type 204: the HDF profile
  uint32_t m_maxAudioChannels = 8;
  uint64_t m_headerEnd = 0x4000;
  std::string m_path;
  bool m_creating = false;
  bool m_haveVideo = false;
  uint32_t m_dataRate = 0;
  int64_t m_startTimecode = 0;
  bool m_infoTimecode = false; // the information record gave a start
  // SetMode items 11 and 13: the source package's origin (and a second
  // offset kept for the host), and whether the frames' timecodes count it.
  int32_t m_startOffset = 0, m_secondOffset = -1;
  bool m_offsetInTimecode = false;
  uint32_t m_timecodeType = 8;
  bool m_dropFrame = false;
  mxfRational m_aspect = {16, 9};
  mxfw::XdcamSession m_session;
};
