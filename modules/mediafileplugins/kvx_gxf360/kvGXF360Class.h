// CMFGxf: GXF (SMPTE 360) files from playout servers, read only. The video
// track is handed out as stored frames (MPEG-2, DV, DVCPRO HD, AVC-Intra,
// Motion JPEG), the mono PCM tracks as stereo pairs, with the clip's start
// timecode. With a field locator table only the packets near a wanted frame
// are walked; without one the media packets are indexed once at open.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "gxfformat.h"
#include "kvpacketfile.h"

class CMFGxf : public CPacketFileReader, public CCacheBuffer {
public:
  explicit CMFGxf(uint32_t openArg);
  ~CMFGxf() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetActive(int active, long value) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;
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

  // The read cache of the host is not used.
  uint32_t cbufFill(tagMFSTREAMHOLDER*, uint64_t, uint32_t, void*) override { return 0; }
  uint32_t cbufFill2(tagMFSTREAMHOLDER*, uint64_t, uint32_t bytes, void*) override { return bytes; }

  static constexpr uint32_t kFileType = 72;

private:
  struct Entry {
    int64_t video = 0;          // media preamble of the frame's video packet, 0 = not known
    uint32_t videoPacket = 0;   // bytes of that packet
    int64_t audio[17] = {};     // preamble of audio packet of track 1-16 with this number
    uint32_t audioPacket[17] = {};
    int64_t timecode = 0;
  };
  enum class Numbering { FileOrder, Fields };
  struct Cursor {               // where a walk got to
    uint32_t video = 0;         // next video frame in file order
    uint32_t audio[17] = {};    // next packet number of each audio track in file order
    int64_t lastVideo = -1;     // by field numbers: the last frame met, -1 none
    int64_t lastAudio = -1;     // and the last sound packet number met
    int64_t firstVideo = -1;    // the first of each met
    int64_t firstAudio = -1;
    int64_t stoppedAt = -1;     // packet the walk stopped before when `done` ended it
  };
  // What the walks that started for one table entry reached: later look-ups
  // near the entry go on from there instead of reading the entry again.
  struct FltSlot {
    int64_t resume = -1;
    int64_t video = -1;         // the last frame and sound packet met
    int64_t audio = -1;
    int64_t firstVideo = -1;    // and the first
    int64_t firstAudio = -1;
  };
  enum class Want { Video, Audio };

  void setDefaults();
  uint32_t openRead();
  void headerScan();
  bool handleMap(int64_t pos, uint32_t length);
  bool handleFlt(int64_t pos, uint32_t length);
  int handleUmf(int64_t pos, uint32_t length);
  void deriveFormats();
  void applyLinesCode();
  void setupAudio();
  void setupVideo();
  // Walks media packets from `start` (at a packet header unless `resync`)
  // and indexes them; stops when `done` says so, at the end of the file or
  // at a packet that cannot be a packet. `done` is asked when the packets
  // already read run out, so what was read is indexed whole. Answers false
  // on an index that cannot grow.
  bool walk(int64_t start, bool resync, Numbering numbering, Cursor* cursor, const std::function<bool()>& done,
            uint32_t windowBytes = ~0u);
  int64_t findPacketStart(int64_t offset);
  Entry* entry(uint32_t n, bool grow);
  bool locateVideo(uint32_t frame);
  // The table-guided search: walks from the entry that should hold the
  // target (or where an earlier walk for it stopped) and, when the frames
  // met lie on the wrong side, steps to the entry their distance points to.
  bool locateEntry(Want want, uint32_t target, uint32_t e, const std::function<bool()>& found);
  int64_t entryStart(Want want, uint32_t e, uint32_t target, bool* atPacket) const;
  // Without `fallBack` a packet not near its table entry is not searched
  // for through the whole file.
  bool locateAudio(uint32_t packet, uint32_t pair, int64_t sample, bool fallBack = true);
  void fullScanByFields();
  void noteTimecode(int64_t preamble, uint32_t frameIndex);
  void noteAncillary(int64_t preamble, uint32_t length, uint32_t frameIndex);
  void putCaptions(uint32_t frame, DFRAME* rec);
  void startFromTrackValue();
  uint32_t readVideo(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t readAudio(uint32_t position, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  bool isFixedSize(uint32_t code) const;
  void setLength(uint32_t frames);
  uint64_t samplesOfFrames(uint32_t frames) const;

  std::mutex m_lock;
  gxf::MapInfo m_map;
  bool m_haveMap = false;
  gxf::Flt m_flt;
  bool m_haveUmf = false;
  gxf::Umf m_umf;
  uint32_t m_umfCount = 0;          // frames the UMF announces
  int64_t m_firstMediaPacket = 0;
  uint32_t m_fieldsPerFrame = 1;
  uint32_t m_fixedFrameBytes = 144000;
  uint32_t m_firstSampleOffset = 0xFFFF;
  float m_samplesPerFrame = 1920.f;
  uint32_t m_audioChannels = 0;
  uint32_t m_audioBits = 16;
  uint32_t m_length = 0;
  uint32_t m_audioLength = 0;
  uint32_t m_audioPackets = 0xFFFFFFFFu; // sound packets of each track, when known
  bool m_tcRead = false;
  bool m_fltGivenUp = false;
  std::vector<FltSlot> m_fltSlots;  // one per table entry and one past the last
  std::vector<Entry> m_index;       // by frame; audio by packet number
  std::map<uint32_t, gxf::Caption> m_captions; // by frame, from the ancillary track
  bool m_ancPresent = false;
  std::vector<uint8_t> m_window;    // scan buffer
  std::vector<uint8_t> m_left, m_right;
};
