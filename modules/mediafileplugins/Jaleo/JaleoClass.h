// CMFJaleo: the uncompressed picture files of SGO Jaleo (.js): a 4096-byte
// big-endian header, then frames at a stride of whole blocks. A written clip
// also gets its text clip description (.nclp), from which a reader takes the
// start timecode; sound lives in a companion AIFF opened through the host.
#pragma once

#include <string>

#include "clipcore.h"
#include "rawframe.h"

class CMFJaleo : public CMFRawFrame {
public:
  explicit CMFJaleo(uint32_t openArg);
  ~CMFJaleo() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);
  static bool MatchFile(const char* path, KVHANDLE file);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;

  static constexpr uint32_t kHeaderBytes = 4096;
  static constexpr uint32_t kDefaultBlock = 16384;
  static constexpr uint32_t kDefaultRevision = 3;

protected:
  uint32_t ReadHeader() override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t WriteHeader() override;
  uint32_t FinishWrite() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;

private:
  void readSettings();
  void readStartTimecode();
  void writeClipFile();
  void openCompanion();
  std::string sibling(const char* extension) const;
  uint32_t tcType() const;

  // Settings, per object.
  uint32_t m_revision = kDefaultRevision;
  uint32_t m_blockSize = kDefaultBlock;
  std::string m_project;

  uint8_t m_format = 0xF0;        // pixel format byte of the file
  uint32_t m_rateBytes = 0;       // rate field of a written header
  uint32_t m_framesWritten = 0;
  bool m_bottomUpCaller = false;
  MFHANDLE m_companion = nullptr; // the AIFF beside the picture file
};
