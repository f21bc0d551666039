// CMFSGIMov: SGI movie files ("MOVI" version 3): a header of named text
// values, an index per track, then the audio chunks and the frames. Reads
// RGBA, MVC1, MVC2 and JPEG frames and big-endian PCM; writes RGBA frames
// and 16-bit PCM through work files that Close assembles into the movie.
// All file state belongs to the object, so movies may be open side by side.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "clipcore.h"
#include "rawframe.h"
#include "sgimovformat.h"


class CMFSGIMov : public CMFRawFrame {
public:
  explicit CMFSGIMov(uint32_t openArg);
  ~CMFSGIMov() override;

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
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* valueType,
                           uint32_t* minimum, uint32_t* maximum, char* name, char* unit,
                           uint32_t* adjustable) override;

private:
  uint32_t openRead();
  bool readIndex(int64_t offset, int32_t count, std::vector<sgimov::IndexEntry>* table);
  uint32_t readVideo(uint32_t frame, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, DFRAME* rec);
  bool openWorkFiles();
  void removeWorkFiles();
  uint32_t assemble();

  sgimov::MovieHeader m_movie;
  std::vector<sgimov::IndexEntry> m_videoIndex, m_audioIndex;
  std::vector<uint64_t> m_audioStart;  // byte position of each audio chunk in the track
  uint64_t m_audioBytes = 0;

  // Writer: work files in a private folder beside the movie.
  std::string m_workDir;
  FILE* m_workVideo = nullptr;
  FILE* m_workAudio = nullptr;
  uint64_t m_workVideoBytes = 0, m_workAudioBytes = 0;
  bool m_headerPending = false;
  bool m_bottomUpCaller = false;
  bool m_writeFailed = false;
};
