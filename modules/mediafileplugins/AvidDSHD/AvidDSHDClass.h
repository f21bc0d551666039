// CMFAvidDSHD: the uncompressed ".gen" picture files of Avid DS and DS-HD: a
// 4096-byte little-endian header, a fill to the end of the first sector,
// then frames in equal slots of whole sectors, each slot holding its fill in
// front of the picture. Video only.
#pragma once

#include "rawframe.h"

class CMFAvidDSHD : public CMFRawFrame {
public:
  explicit CMFAvidDSHD(uint32_t openArg);
  ~CMFAvidDSHD() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);
  static bool MatchFile(const char* path, KVHANDLE file);

  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* valueType,
                           uint32_t* minimum, uint32_t* maximum, char* name, char* unit,
                           uint32_t* adjustable) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;

  static constexpr uint32_t kHeaderBytes = 4096;
  static constexpr uint32_t kFrameFlagProgressive = 0x100000u;

protected:
  uint32_t ReadHeader() override;
  int64_t FrameOffset(uint32_t frame) override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t WriteHeader() override;
  uint32_t FinishWrite() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;

private:
  uint32_t vidType() const;
  uint32_t m_sectorBytes = 4096;  // the file's SectorSize
  uint32_t m_imageFill = 0;       // fill in front of each picture
  uint32_t m_slot = 0;            // bytes from one picture to the next
  uint32_t m_framesWritten = 0;
  bool m_fieldFlag = false;       // frames read carry 0x100000
  bool m_progressive = false;     // a progressive frame was written
  bool m_readRgb = false;
};
