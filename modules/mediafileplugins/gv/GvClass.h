// CMFGv: Grass Valley raw file sets: a video essence file with its frame
// index, up to 16 mono sound files, a timecode file, optionally described by
// an XML clip description. Stored video frames are handed out as they are,
// sound as interleaved pairs, timecode and user bits per frame. Read only.
#pragma once

#include <string>
#include <vector>

#include "gvformat.h"
#include "rawframe.h"

class CMFGv : public CMFRawFrame {
public:
  explicit CMFGv(uint32_t openArg);
  ~CMFGv() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) override { return rawframe::kFail; }
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) override { return 0; }
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t type, uint32_t frame, uint32_t direction) override;
  uint32_t GetCodecs(uint32_t, uint32_t, char*, char*, uint32_t*, uint32_t*) override { return rawframe::kFail; }
  uint32_t SetCodecOption(uint32_t, uint32_t, uint32_t, uint32_t value, CODEC_DESCRIPTION*) override
  {
    return value;
  }

  static constexpr uint32_t kIndexHeader = 8192;
  static constexpr uint32_t kMaxAudio = 16;
  static constexpr uint32_t kNoIndex = 0xE8023007u;

private:
  using Entry = gvfmt::Entry;
  bool readDescription(const std::string& path, uint32_t* duration, bool* progressive);
  void setCodingFromExtension(char letter);
  void closeFiles();
  uint32_t readVideo(uint32_t frame, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);

  KVHANDLE m_videoFile = KV_INVALID_HANDLE_VALUE;
  KVHANDLE m_timecodeFile = KV_INVALID_HANDLE_VALUE;
  KVHANDLE m_audioFiles[kMaxAudio];
  std::vector<Entry> m_index;
  uint32_t m_frameStride = 0, m_fixedBytes = 0;  // fixed-size codings
  int64_t m_measuredSize = 0;
  uint32_t m_channels = 0, m_audioBits = 16, m_sampleRate = 48000;
  std::string m_folder;
  std::vector<std::string> m_audioPaths;
  bool m_secondaryListed = false;
  bool m_ancOpen = false;          // the ancillary-data side file is open
  void openAnc(const std::string& path);
  std::vector<uint8_t> m_work[2];
};
