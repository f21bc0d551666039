// CMFAdvAudio: multi-channel WAV, Broadcast Wave and headerless PCM files,
// read and written sample-exact, and raw ADTS AAC streams decoded through
// KV_Audio_Decode. Sound is handed out either as all channels interleaved
// or as one stereo pair per stream (16-bit samples as they are; 20-, 24-
// and 32-bit integer and 32-bit float samples as 32-bit integers, value in
// the top bits), or as a file reference to the stored bytes.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kv_audio_decode.h"
#include "kvutil.h"
#include "mediafile.h"
#include "wavfile.h"

class CMFAdvAudio : public CAMediaFile {
public:
  explicit CMFAdvAudio(uint32_t openArg);
  ~CMFAdvAudio() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetActive(int active, long value) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Length() override;
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* code) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t option, uint32_t index, uint32_t* value, uint32_t* minimum,
                           uint32_t* maximum, char* name, char* units, uint32_t* flags) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t option, uint32_t index, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;
  uint32_t SetItem(uint32_t item, uint32_t value) override;
  uint32_t SetGraphicItem(uint32_t item, uint32_t a, uint32_t b) override;
  uint32_t SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b) override;

private:
  // One window of stored sample frames.
  struct Cache {
    std::vector<uint8_t> bytes;
    int64_t first = -1;     // first sample held, -1 empty
    int64_t end = -1;       // sample after the last held
    uint64_t used = 0;      // last use, for replacement
  };
  // A window of a file being written pair by pair.
  struct WriteWindow {
    std::vector<uint8_t> bytes;
    int64_t first = 0;
  };

  uint32_t openCreate(const char* name, uint32_t access, uint32_t creation);
  uint32_t openWave();
  uint32_t openRawPcm();
  uint32_t openAac();
  bool sourceRead(int64_t offset, uint8_t* out, uint32_t bytes, uint32_t* got);
  int64_t sourceSize();
  void finishRecords();
  uint32_t makeHolders();
  void applyBext(const advaudio::WaveLayout& layout);
  uint32_t readReference(uint32_t position, uint32_t count, DFRAME* rec);
  uint32_t readPcm(int64_t position, uint32_t count, uint32_t pair, bool all, uint8_t* out);
  uint32_t readAac(int64_t position, uint32_t count, uint32_t pair, bool all, uint8_t* out);
  bool decodeAacFrame(size_t index);
  Cache* cacheFor(int64_t position, bool pairRead);
  uint32_t fillCache(Cache* c, int64_t first);
  void followGrowth();
  uint32_t writeStored(int64_t position, const uint8_t* stored, uint32_t samples);
  uint32_t writePair(int64_t position, uint32_t count, uint32_t pair, const uint8_t* in);
  void retireWindows(bool all);
  uint32_t writeHeader();
  void closeHandles();
  uint32_t switchReadFile(const char* path);
  uint32_t relocate(const char* target);
  uint32_t reopen(const std::string& name);
  void openShared(const char* name);
  void patchSharedSizes();
  bool m_shared = false;       // shared record mode: the file read is written at once
  bool m_sharedDirty = false;  // written since the read caches were filled
  uint32_t openWriteSegment(uint32_t frame);
  uint32_t openReadSegment(uint32_t& frame);
  std::string segmentPath(uint32_t frame) const;
  uint32_t m_segmentFrames = 0;   // frames per segment file; 0 = one file
  uint32_t m_segmentSamples = 0;  // samples of the first segment
  uint32_t m_segmentIndex = 0;    // number of the segment being written
  uint32_t outBytesPerSample() const { return m_storedBytes == 2 ? 2u : 4u; }

  std::recursive_mutex m_ioLock;  // Read, Write, SetActive
  KVHANDLE m_hRead = KV_INVALID_HANDLE_VALUE;
  std::string m_readPath;         // the file reads come from when switched away from the object's own
  bool m_rawPcm = false, m_aac = false, m_opened = false, m_createdHere = false;
  bool m_segmented = false;  // m_hRead is a playlist of ADTS segments
  uint32_t m_floatBits = 0;
  uint32_t m_channels = 0;
  uint32_t m_storedBytes = 2;     // bytes of one stored sample of one channel
  uint32_t m_fileFrameBytes = 4;  // bytes of one stored sample frame
  int64_t m_dataOffset = 0;
  uint64_t m_dataSize = 0;
  int64_t m_fileSizeAtOpen = 0;
  uint64_t m_length = 0;          // sample frames
  uint32_t m_audioBufferSize = 262144;
  uint32_t m_rawRate = 48000, m_rawBits = 16, m_rawChannels = 2;
  bool m_writeBext = true;
  std::string m_createdDate, m_createdTime;
  uint64_t m_createdSeconds = 0;  // of the day, local time
  Cache m_cache[2];
  uint64_t m_useClock = 0;
  // Writing.
  uint64_t m_samplesWritten = 0;  // sample frames in the file
  std::map<int64_t, WriteWindow> m_windows;
  uint32_t m_windowSamples = 24000;
  bool m_wroteSamples = false;
  // AAC.
  std::vector<int64_t> m_aacFrames; // offset of every ADTS frame
  std::vector<uint32_t> m_aacSizes;
  KV_Audio_Decode m_decoder;
  size_t m_aacNextFrame = 0;        // next frame to decode
  int64_t m_aacNextSample = -1;     // sample the next sequential read starts at
  uint32_t m_aacDecodedChannels = 2;
};
