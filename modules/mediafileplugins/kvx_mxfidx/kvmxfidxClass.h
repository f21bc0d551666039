// CMFMxfIdx: an MXF index (a KLV index holding the media file's header
// partition and the keys and lengths of its body, or a fixed-size frame
// table) presented as the clip of MPEG-2 pictures and PCM pairs that the
// media file holds. Frames answer as data, read from the media file (also
// a partial copy that begins at a known byte of the complete file), or as
// byte ranges of the complete file to restore. Read-only.
//
// The media file is "<index name>.mxf" beside the index, or the file a
// caller names (item 233): only a regular file inside the index's folder
// tree is taken, so a hostile caller or index cannot make the reader open
// another user's files.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "clipcore.h"
#include "kvmxfidxmeta.h"
#include "kvmxfidxutils.h"
#include "kvos.h"
#include "mediafile.h"

class CMFMxfIdx : public CAMediaFile {
public:
  explicit CMFMxfIdx(uint32_t openArg);
  ~CMFMxfIdx() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                   KV_OVERLAPPED* ov, uint32_t flags) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;
  uint32_t m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size) override;

  static constexpr uint32_t kFileType = 38;
  static constexpr uint32_t kReportedType = 172;
  static constexpr uint32_t kNoVideo = 0xE8024003u;
  static constexpr uint32_t kBadRecord = 0xE8024018u;
  static constexpr uint32_t kNoHolder = 0xE8022007u;

private:
  uint32_t openFrameTable();
  uint32_t openKlv(const uint8_t* body, size_t size);
  void readMediaHeader();
  void applyHeader(const mxfidx::HeaderInfo& info);
  void setTimecodes();
  bool openMedia();
  void closeMedia();
  bool mediaForData(const char* what, uint32_t where);
  bool readMedia(int64_t position, uint8_t* dst, uint32_t bytes, uint32_t* done);
  bool elementThere(int64_t valueAt, int64_t size, bool picture, const char* what, uint32_t n);
  const mxfidx::FrameEntry* findEntry(uint32_t n);
  uint32_t readVideo(uint32_t frame, uint32_t count, uint32_t channel, uint32_t type, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channel, uint32_t type, DFRAME* rec);
  uint32_t readAes3(uint32_t n, int64_t offset, int64_t size, uint32_t c, uint32_t s, DFRAME* rec,
                    tagMFSTREAMHOLDER* h);
  bool soundElement(uint32_t n, uint32_t c, int64_t* offset, int64_t* size);
  tagMFSTREAMHOLDER* holder(uint32_t slot, bool video);
  std::string inTree(const std::string& path) const;
  MFHANDLE decodingReader();

  std::vector<uint8_t> m_indexTable;     // the whole frame-table index
  mxfidx::FrameTable m_table;
  std::string m_indexDir;
  std::string m_mxfPath;
  KVHANDLE m_mxfHandle = KV_INVALID_HANDLE_VALUE;
  int64_t m_restoreOffset = 0;
  bool m_openOnFirstRead = true;
  bool m_generalLayout = true;
  bool m_frameTableForm = false;
  bool m_misplacedLogged = false;  // a media file whose elements are not where the index says
  std::unique_ptr<mxfidx::Header> m_header;
  mxfidx::HeaderInfo m_info;
  std::vector<mxfidx::FrameEntry> m_frameTable;
  const mxfidx::FrameEntry* m_currentEntry = nullptr;
  uint32_t m_currentFrame = 0;
  std::vector<uint8_t> m_work[2];
  // Decoded pictures (for display) come from the MXF reader of the whole
  // media file, opened through the host on first use.
  MFHANDLE m_decoding = nullptr;
  bool m_decodingTried = false;
};
