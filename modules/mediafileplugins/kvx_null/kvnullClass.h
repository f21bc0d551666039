// CMFNull: a media file without a file. Read, it delivers endless black
// 8-bit 4:2:2 pictures and silent stereo; written, it keeps nothing but the
// counts. Used for tests, and opened with an empty name to make the host
// load every plug-in.
#pragma once

#include "mccsink.h"
#include "rawframe.h"

class CMFNull : public CMFRawFrame {
public:
  explicit CMFNull(uint32_t openArg);
  ~CMFNull() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  // Written, the null file is a caption sink: N0 records (flag 0x80000) go
  // to the caption side file "<name>.N0", the others, CEA-708 caption
  // packets, to the MCC text "<name>.mcc"; each is made on its first record.
  uint32_t ccWriteFile(DFRAME* rec) override;
  // These stay the base's.
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;
  uint32_t SetItem(uint32_t item, uint32_t value) override;
  uint32_t SetGraphicItem(uint32_t item, uint32_t a, uint32_t b) override;
  uint32_t SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b) override;

private:
  // The video record of a picture size and rate, as Open and SetFileInfo
  // build it.
  void buildVideo(uint32_t width, uint32_t height, uint32_t scale, uint32_t rate, uint32_t length);
  uint32_t readSecondary(uint32_t frame, uint32_t channelMask, DFRAME* rec);

  MccSink m_mcc;
  uint32_t m_ccTimecodeType = 2;   // set by the caller's set-item 8
};
