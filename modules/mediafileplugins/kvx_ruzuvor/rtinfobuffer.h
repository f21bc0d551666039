// The real-time index entries of a movie being written, held until they
// can go to the index frame by frame. Video frames, sound chunks and caption
// samples reach the movie at different times (sound in chunks, AAC after
// the encoder's delay), but the index (".rtin") stores the entries of one
// frame position together. The buffer keeps a video row, 16 audio rows and
// a data row; Flush hands, for each position, the video entry and the
// audio entries to the index, and with them every data entry held (caption
// samples come only with some frames and carry their frame numbers).
//
// The buffer is bounded (kFullEntries): an entry that would pass the bound
// first flushes everything held to the index set with SetTarget, so no
// entry is lost; without a target the add is refused and logged. One
// buffer is used by one thread at a time.
#pragma once

#include <stdint.h>

#include "dframe.h"

struct RuZuvorFile;

struct RTInfoEntry {
  uint64_t offset;      // of the sample or chunk in the movie
  int32_t frame;        // -1 for sound chunks
  uint32_t flags;       // frame flags & 0xB0000000, the format word, the second timecode type
  uint32_t tcType3;     // third timecode type
  uint32_t size;        // bytes
  uint32_t timecode1, bits1;  // the record's first timecode (tc1) and its user bits
  uint32_t timecode2, bits2;  // the second (tc2); sound: bits2 holds the sample count
  uint64_t field;       // the record's field/position word (its low 16 bits are written)
  uint64_t time;        // the record's time
};

class RTInfoBuffer {
public:
  static constexpr uint32_t kAudioRows = 16;
  static constexpr uint32_t kFullEntries = 2550;
  static constexpr uint32_t kAll = 0xFFFFFFFFu;

  RTInfoBuffer();
  ~RTInfoBuffer();
  RTInfoBuffer(const RTInfoBuffer&) = delete;
  RTInfoBuffer& operator=(const RTInfoBuffer&) = delete;

  // Row 0 only; answers the new video count, 0 when nothing was added.
  uint32_t AddVideo(uint32_t row, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags, uint32_t tcType3,
                    const DFRAME* rec);
  // Rows 0 to 15; answers the row's new count, 0 when nothing was added.
  // samples, when given, goes to the entry's second user bits (the index's
  // sample-count word of sound entries) unless a record gives them.
  uint32_t AddAudio(uint32_t row, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags, uint32_t tcType3,
                    const DFRAME* rec, uint32_t samples = 0);
  // track -1 adds nothing and answers 0; else the new data count.
  uint32_t AddData(int32_t track, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags, uint32_t tcType3,
                   const DFRAME* rec);
  // Writes up to frames positions (kAll: every entry held). videoTrack kAll
  // writes nothing and answers 0xFFFFFFFF; lastAudioTrack and dataTrack kAll
  // mean no such track. Answers the last index result (ORed over the audio
  // entries), 0 when nothing was written.
  uint32_t Flush(RuZuvorFile* videoIndex, RuZuvorFile* audioIndex, uint32_t frames, uint32_t videoTrack,
                 uint32_t lastAudioTrack, uint32_t dataTrack);
  // Where a full buffer flushes to.
  void SetTarget(RuZuvorFile* videoIndex, RuZuvorFile* audioIndex, uint32_t videoTrack, uint32_t lastAudioTrack,
                 uint32_t dataTrack);

  uint32_t total() const { return m_total; }
  uint32_t videoCount() const { return m_video.count; }
  uint32_t audioCount(uint32_t row) const { return row < kAudioRows ? m_audio[row].count : 0; }
  uint32_t dataCount() const { return m_data.count; }

private:
  struct Row {
    RTInfoEntry* entries = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
  };
  bool makeRoom(Row* row, const char* what);
  uint32_t add(Row* row, const char* what, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags,
               uint32_t tcType3, const DFRAME* rec);
  static void drop(Row* row, uint32_t n);

  Row m_video, m_audio[kAudioRows], m_data;
  uint32_t m_total = 0;
  bool m_targetSet = false;
  RuZuvorFile* m_targetVideo = nullptr;
  RuZuvorFile* m_targetAudio = nullptr;
  uint32_t m_targetVideoTrack = kAll, m_targetAudioTrack = kAll, m_targetDataTrack = kAll;
};
