// CMFFmp4: fragmented MP4 files (an initialisation part, then movie
// fragments with their media data), read through the box tree and the
// fragment index. Video samples are handed out as stored (H.264 or HEVC
// with the codec configuration behind the picture header of the video
// record); AAC and AC-3 sound is decoded to 16-bit pairs. A file that grows
// while it is open is indexed further as its fragments complete.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmp4box.h"
#include "fmp4index.h"
#include "fmp4live.h"
#include "fmp4write.h"
#include "kv_audio_decode.h"
#include "kv_audio_encode.h"
#include "mediafile.h"

namespace fmp4 {

constexpr uint32_t kFileType = 147;
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kPastEnd = 0xE8024029u;
constexpr uint32_t kWrongRecord = 0xE8024018u;
constexpr uint32_t kNoAudio = 0xE8021001u;
constexpr uint32_t kNoOutput = 0xE802500Cu;
constexpr uint32_t kNoHolder = 0xE8022007u;
// File-type bit of the sound part of a clip, opened by a companion object.
constexpr uint32_t kAudioPart = 0x01000000u;
// Frame-record flag: a composition offset in frames (64-bit) follows the
// data length, as the host's readers of reordered pictures hand it.
constexpr uint32_t kCompositionStored = 0x02000000u;

// The frame rate a file's sample durations give, as the plug-in keeps it:
// outside (23, 60] it is 29.97; otherwise rate and scale by band.
void RateAndScale(double fps, uint32_t* rate, uint32_t* scale, double* kept);

uint32_t ProbeFile(const char* path, uint32_t flags);
// The timecode type of a video rate (1 for rates it does not know).
uint32_t TimecodeTypeOfRate(uint32_t rate);
// "PT%luH%luM%.2fS" of a frame count at rate/scale.
std::string DurationText(uint64_t frames, uint32_t rate, uint32_t scale);

class CMFFmp4 : public CAMediaFile {
public:
  explicit CMFFmp4(uint32_t openArg);
  ~CMFFmp4() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* code) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t option, uint32_t index, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;

  // Whether the watcher of a growing file runs (for tests and SetMode).
  bool growing() const { return m_growing.load(std::memory_order_acquire); }

private:
  // Writing: one output file and what its playlist and manifest will list.
  struct Segment {
    uint64_t start = 0, size = 0, indexSize = 0;
    double seconds = 0;
  };
  struct SegmentReference {
    uint32_t size = 0, duration = 0;
    bool key = false;
  };
  struct WriterState {
    KVHANDLE file = KV_INVALID_HANDLE_VALUE;
    std::string path, manifest, playlist, codecs;
    bool started = false, failed = false, finished = false;
    uint32_t result = 0;            // of the finish
    // The sound part of a clip written as two files: its fragments hold
    // sound only, about a second each.
    bool audioOnly = false;
    uint32_t unitsPerFragment = 0;  // AAC units a fragment (sound only)
    uint32_t framesPerFragment = 30, duration = 1000, timeScale = 25000, sequence = 1;
    uint64_t decodeTime = 0;
    std::vector<RunEntry> entries; // the fragment under construction
    std::vector<uint8_t> bytes;
    int64_t initEnd = 0, segmentStart = 0;
    uint32_t fragmentsInSegment = 0;
    int64_t indexAt = -1;           // the segment's index box, filled in at its end
    uint64_t segmentTime = 0;       // decode time of the segment's first fragment
    std::vector<SegmentReference> references;
    std::vector<Segment> segments;
    // Sound: a track of AAC access units a pair of channels, in the same
    // fragments; the samples come in 16 or 32 bits, or the units come as
    // a source stores them (no encoder then).
    struct Sound {
      std::unique_ptr<KV_Audio_Encode> encoder;
      std::vector<RunEntry> entries;
      std::vector<uint8_t> bytes;
      uint64_t decodeTime = 0;      // samples of the units written
      uint64_t samplesIn = 0;       // samples delivered
    };
    std::vector<Sound> sound;       // by pair
    // 608 captions: a pair a frame (0x80 0x80 without one), one sample a
    // fragment.
    bool cc608 = false;
    std::vector<uint8_t> cdat;
    uint64_t captionTime = 0;
    // 708 captions: a 'ccdp' box a frame (empty without a packet).
    bool cc708 = false;
    std::vector<RunEntry> ccdpEntries;
    std::vector<uint8_t> ccdp;
    uint32_t audioRate = 48000, sampleBytes = 2;
    // Stored units: the source's AudioSpecificConfig, the samples before
    // its presentation starts, its channels (1 or 2 a track).
    bool storedUnits = false;
    std::vector<uint8_t> soundConfig;
    uint32_t soundPriming = 0;
    uint16_t soundChannels = 2;
    std::vector<uint8_t> unit;
    std::vector<int16_t> pairPcm;   // one pair's samples of a record, as the encoder takes them
    // Live output ("tva:/", "tvas:"): the file is a memory file, emptied
    // after each chunk, which goes to the browsers instead; no segments,
    // playlist or manifest.
    bool live = false;
    std::unique_ptr<LiveOutput> server; // null when the name gave no port
    std::vector<uint8_t> chunk;
  };
  uint32_t writeAudio(const DFRAME* rec, uint32_t channelMask, uint32_t type);
  // A unit as the source stored it, into the pair's track.
  uint32_t writeStoredUnit(const DFRAME* rec, uint32_t channelMask);
  // Encodes `bytes` of 16-bit pairs (none: drains after the end) into units.
  bool encodeAudio(WriterState::Sound& s, const uint8_t* pcm, uint32_t bytes);
  uint32_t openWrite();
  // Live: the memory file's bytes (one whole chunk) taken out and the file
  // emptied; false when they cannot be read back.
  bool takeLiveChunk();
  bool startWriting(const DFRAME* first);
  uint32_t writeVideo(DFRAME* rec);
  bool writeFragment();
  void endSegment();
  uint32_t finishWrite();
  std::string playlistText(bool ended) const;
  std::string manifestText() const;
  // The manifest's adaptation set of this (sound part) writer.
  std::string soundAdaptationText() const;
  bool saveLists(bool ended);

  uint32_t openRead();
  bool readTracks();
  void setRecords();
  // An audio holder for every pair of the mask, with the audio record.
  void publishAudio();
  uint32_t readVideo(uint32_t frame, uint32_t type, DFRAME* rec);
  // The frame's 608 pair from its fragment's caption sample, when there is one.
  void readCaption608(const FragmentCursor& video, DFRAME* rec);
  // The frame's 708 packet from its fragment's 'ccdp' sample.
  void readCaption708(const FragmentCursor& video, DFRAME* rec);
  // A sound track being read: its own fragment index (the first track's is
  // the file's), decoder and decoded samples. Its channels are the pairs
  // from firstPair on, after the tracks before it.
  struct SoundTrack {
    FragmentIndex* index = nullptr;
    std::unique_ptr<FragmentIndex> ownIndex;
    uint32_t code = 0, channels = 2, rate = 48000;
    std::vector<uint8_t> config;
    uint64_t length = 0;              // samples
    uint32_t firstPair = 0, pairs = 1;
    KV_Audio_Decode decoder;
    XJQAUDIO decoderRecord{};
    std::vector<int16_t> pcm;         // decoded interleaved samples from pcmStart
    uint64_t pcmStart = 0;
    bool pcmValid = false;
  };
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  bool decodeFrom(SoundTrack& s, uint64_t position);
  bool decodeNext(SoundTrack& s);
  // The fragments of the sound tracks past the first into their indexes,
  // and every track's length.
  void indexSoundTracks();
  // Indexes fragments that completed since the last look; under m_lock.
  void catchUp();
  void watch();
  void stopWatcher();

  BoxIo m_io;
  std::string m_dataFile;           // the file the tree reads
  std::vector<uint64_t> m_indexStarts; // segment index offsets a manifest names
  bool m_fromSegmentIndex = false;
  std::unique_ptr<CMFFmp4> m_companion; // the clip's sound in a file of its own
  std::unique_ptr<BoxNode> m_root;
  FragmentIndex m_index;
  bool m_wholeTree = true;
  uint32_t m_length = 0;            // video frames indexed
  uint32_t m_largestSample = 0;
  // Sound.
  uint32_t m_audioCode = 0;         // 'mp4a' or 'ac-3', 0 without sound
  uint32_t m_audioChannels = 0;
  uint32_t m_audioRate = 0;
  std::vector<uint8_t> m_aacConfig;
  uint64_t m_audioLength = 0;       // samples
  std::vector<std::unique_ptr<SoundTrack>> m_sounds; // the first track's, then those past it
  uint64_t m_nextAudio = 0;         // where the last audio read ended
  std::vector<uint8_t> m_scratch;
  // Growing file.
  std::mutex m_lock;                // lengths and the index against the watcher's notes
  std::atomic<bool> m_growing{false};
  std::atomic<int64_t> m_seenSize{0};
  int64_t m_indexedSize = 0;
  std::thread m_watcher;
  std::mutex m_watchLock;
  std::condition_variable m_watchWake;
  bool m_watchStop = false;
  double m_fps = 29.97002997002997;
  bool m_useSingleFile = true;      // video and sound in one written file
  uint32_t m_keyInterval = 1;       // frames a fragment, from the codec options (1: 30)
  uint32_t m_audioBitRate = 0;      // AAC bit/s a pair, codec option 35 (0: the store's)
  std::unique_ptr<WriterState> m_writer;
};

} // namespace fmp4
