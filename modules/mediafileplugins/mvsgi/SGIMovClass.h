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

namespace sgimov {

struct IndexEntry {
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct MovieHeader {
  int32_t imageTracks = 0, audioTracks = 0, loopMode = 0, loops = 0, optimized = 0;
  int64_t dataOffset = 0;
  int32_t imageEntries = 0, width = 0, height = 0, compression = 0, interlacing = 0, packing = 0,
          orientation = 0, pixelAspect = 0, fps = 0, qSpatial = 0, qTemporal = 0;
  int32_t audioEntries = 0, sampleWidth = 0, channels = 0, audioFormat = 0, sampleRate = 0, audioCompression = 0;
};

// Parses the header text; false with a reason when it is not a movie
// header this reader understands.
bool parseHeader(const uint8_t* data, size_t size, MovieHeader* h, std::string* why);
// The compression code of a value text.
int32_t compressionCode(const char* text);
// The header as written: global table, then audio and image tables for
// tracks that exist.
std::vector<uint8_t> buildHeader(const MovieHeader& h);
// Block decoders into a zeroed picture of width x height 32-bit pixels.
void decodeMvc1(uint8_t* picture, const uint8_t* data, size_t bytes, uint32_t width, uint32_t height);
void decodeMvc2(uint8_t* picture, const uint8_t* data, size_t bytes, uint32_t width, uint32_t height);
uint32_t rgb555ToPixel(uint32_t c);

} // namespace sgimov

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
