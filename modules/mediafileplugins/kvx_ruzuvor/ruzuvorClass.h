// CMFruZuvor: plays what a real-time index (".rtin") describes as one clip:
// the pictures, sound pairs and captions that the index lists with their
// places in their source files, kept in step by the timecodes it stores,
// and followed while a recorder still adds to it. Read-only: it never
// writes an index or a source.
//
// Source files are opened only as regular files inside the index's folder
// tree (the index may have been moved together with its media); a name
// pointing elsewhere is refused and logged, so a hostile index cannot make
// the reader open another user's files.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kvdiskcache.h"
#include "clipcore.h"
#include "mediafile.h"

struct RuZuvorFile;
class KV_Audio_Decode;

class CMFruZuvor : public CAMediaFile {
public:
  explicit CMFruZuvor(uint32_t openArg);
  ~CMFruZuvor() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* code) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* type, uint32_t* minimum,
                           uint32_t* maximum, char* name, char* unit, uint32_t* supported) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;
  uint32_t SetItem(uint32_t item, uint32_t value) override;
  uint32_t m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size) override;

  static constexpr uint32_t kFileType = 173;
  static constexpr uint32_t kPastEnd = 0xE802400Du;
  static constexpr uint32_t kNotYet = 0x68024023u;
  static constexpr uint32_t kNoVideo = 0xE8024003u;
  static constexpr uint32_t kBadRecord = 0xE8024018u;
  static constexpr uint32_t kNoHolder = 0xE8022007u;

  // The folder-tree rule, for tests: `candidate` resolved to a regular file
  // below `root` (both made absolute), or "".
  static std::string confined(const std::string& root, const std::string& candidate);

private:
  // One sound track of the index with the sample where each entry begins.
  struct SoundTrack {
    RuZuvorFile* index = nullptr;
    int32_t track = -1;
    uint32_t channels = 0;
    uint32_t bytes = 0;        // a sample's bytes as stored
    bool bigEndian = false;    // entries with the big-endian flag
    uint32_t rate = 48000;
    std::string path;
    int file = -1;             // source number in m_sources
    std::vector<uint64_t> start;  // start[k]: first sample of entry k; one more: the samples listed
    // Compressed sound (AAC, AC-3, MPEG audio): its codec code, the samples
    // of one entry and the decoder that turns entries into 16-bit frames.
    uint32_t codec = 0;
    uint32_t perEntry = 0;
    uint32_t priming = 0;     // decoded samples before the recording's first (the encoder's delay)
    std::shared_ptr<XJQAUDIO> format;
    std::shared_ptr<KV_Audio_Decode> decoder;
    bool seated = false;      // the decoder's samples follow nextEntry
    uint32_t nextEntry = 0;   // entry decoded next
  };
  // A stereo pair as the host sees it: channels `first`, `first + 1` of a
  // track, or two mono tracks.
  struct Pair {
    int left = -1, right = -1;  // SoundTrack numbers; right -1: the left's next channel
    uint32_t first = 0;
    int32_t skew = 0;           // entries the timecode search moved the reads by
  };
  struct Source {
    std::string path;
    KVHANDLE handle = KV_INVALID_HANDLE_VALUE;
    CKVDiskCache cache;
    uint32_t cacheSize = 0x10000;
  };

  uint32_t setMode(MEDIACMD* cmd);
  uint32_t openPictures(uint32_t frames);
  std::string resolve(const std::string& stored, const char* what) const;
  int sourceFor(const std::string& path, uint32_t cacheSize);
  bool openSource(Source& s);
  uint32_t rtinRead(int file, int64_t position, void* buffer, uint32_t bytes, uint32_t* done);
  bool refreshHeader(uint32_t* frames, uint32_t* writing);
  void takeLength(uint32_t frames);
  bool extendSoundTable(SoundTrack& t);
  bool entry(uint32_t track, uint32_t n, uint64_t* offset, uint64_t* size, uint32_t* tc, uint32_t* flags,
             uint32_t* tc2 = nullptr, uint32_t* ub = nullptr);
  uint32_t entryFrames(uint32_t tc, uint32_t flags) const;
  uint32_t wrap(int64_t frames) const;
  uint32_t readVideo(uint32_t frame, uint32_t count, uint32_t type, DFRAME* rec);
  uint32_t readSound(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t readCaption(uint32_t frame, DFRAME* rec);
  bool compressedTrack(RuZuvorFile* index, int32_t track, const XJQWAVEFORMAT& w, SoundTrack& t);
  bool decodeInto(SoundTrack& t, uint64_t first, uint32_t samples, std::vector<uint8_t>& out);
  bool gather(SoundTrack& t, uint64_t first, uint32_t samples, std::vector<uint8_t>& out);
  bool syncTimecode(uint32_t frame, uint32_t* entryNumber, uint32_t timecodeFrames, bool haveRecord);
  uint32_t recordingType(uint32_t sourceType);
  bool soundInStep(Pair& pair, SoundTrack& t, uint32_t frame, bool following, uint64_t* first, uint32_t* expected);

  // A transport-stream source is read through the host (its reader
  // splits the stream); the index still gives the frames' places.
  MFHANDLE m_media = nullptr;
  RuZuvorFile* m_ruZuvor = nullptr;
  RuZuvorFile* m_ruZuvorAudio = nullptr;
  std::string m_indexPath, m_indexDir;
  int32_t m_videoTrack = -1, m_dataTrack = -1;
  int m_videoFile = -1, m_dataFile = -1;
  std::deque<Source> m_sources;  // caches stay where they are
  std::vector<SoundTrack> m_sound;
  std::vector<Pair> m_pairs;
  uint32_t m_version = 0;
  uint32_t m_knownLength = 0;
  uint32_t m_largestVideo = 0;
  int32_t m_growing = 0;
  uint32_t m_defaultWritingLength = 1040000;
  std::string m_site;  // "RelocationSiteFolder": the site folder below "extra" whose media lie in "media"
  bool m_syncViaTimecode = true;
  uint32_t m_hourOffset = 0;
  int32_t m_hourFrames = 0;
  uint32_t m_startTimecode = 0;
  int32_t m_timecodeOffset = 0;
  int32_t m_searchSkew = 0;
  int32_t m_lastTimecode = -1;
  uint32_t m_expected = 0;   // the timecode the last checked frame should have
  uint32_t m_stampType = 2;
  std::vector<uint8_t> m_work;
  std::vector<uint8_t> m_packet;  // one compressed entry behind its ADTS header
};
