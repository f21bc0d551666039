// CMFLoop: loop files, a ring of fixed-size records (picture, up to four
// audio pairs, captions and the frame's timecodes) that a recorder fills
// round and round while a player in another program follows it through the
// file's header.
#pragma once

#include <mutex>
#include <vector>

#include "loopformat.h"
#include "rawframe.h"
#include "tcrate.h"

class CMFLoop : public CMFRawFrame {
public:
  explicit CMFLoop(uint32_t openArg);
  ~CMFLoop() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);
  static bool MatchFile(const char* path, KVHANDLE file);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  using CMFRawFrame::GetOverlappedResult;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;

  // Answer of a read beyond the recorded part of a live loop.
  static constexpr uint32_t kNotYetRecorded = 35;

private:
  uint32_t openExisting(bool forWriting);
  uint32_t takeHeader(const loopfmt::Header& h);
  uint32_t allocAudioHolders(uint32_t pairs);
  void setAudioFields(XJQAUDIO* a) const;
  void computeLayout();
  void writeLoopHeader();
  void rereadHeader();
  bool writePending();
  bool readBlock(uint32_t record, uint32_t at, void* buffer, uint32_t bytes);
  uint32_t recordOfSample(uint64_t position, uint64_t* unwrapped) const;
  uint64_t firstSampleOf(uint64_t record) const;
  bool recordOnDisk(uint32_t record) const;
  const uint8_t* windowRecord(uint32_t record);
  uint32_t readVideo(uint32_t frame, uint32_t count, uint32_t type, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t writeVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t writeAudio(uint32_t frame, uint32_t channelMask, DFRAME* rec);
  uint32_t findTimecode(MEDIACMD* cmd);

  std::recursive_mutex m_loopLock;
  uint8_t m_loopHeader[loopfmt::kHeaderBytes];
  uint32_t m_loopLengthSec = 86400;
  uint32_t m_length = 0;       // L
  uint32_t m_recorded = 0;     // R: records on disk of a loop that has not come round
  uint32_t m_newest = 0;       // N
  uint32_t m_videoBytes = 0;   // V
  uint32_t m_recordSize = 0;   // S
  bool m_recording = false;    // the file's recording flag
  bool m_markers = false;
  int32_t m_vitcDelta = 0;
  uint32_t m_ltcDelta = 0;
  uint32_t m_pairs = 0;
  TcRate m_cadence{};
  std::vector<uint8_t> m_pendingRecord;  // the newest record, written with the next frame or at Close
  int64_t m_pendingIndex = -1;
  // Sound that came before its record's picture: kept until the picture
  // starts the record, so that writing the record does not clear it.
  std::vector<uint8_t> m_earlyAudio;     // the record's audio area from its offset 512
  int64_t m_earlyIndex = -1;
  uint32_t m_earlyCount = 0;
  bool writeEarlyAudio();
  std::vector<uint8_t> m_readWindow;
  int64_t m_windowFirst = -1;
  uint32_t m_windowRecords = 0;
  uint64_t m_windowValid = 0;
  uint32_t m_timecodeSelector = 4;
  bool m_avciNoted = false;
  bool m_open = false;
  std::vector<uint8_t> m_work;
};
