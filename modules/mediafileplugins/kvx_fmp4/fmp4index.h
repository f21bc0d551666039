// The fragment index of a fragmented MP4 file: one entry per movie fragment
// with the samples (or duration) it holds per track kind, and one cursor per
// kind that holds a fragment's run records and, when asked, its sample
// bytes. Frames are found by prefix sums and a binary search; only the one
// fragment's sample bytes are read from the file.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "fmp4box.h"

namespace fmp4 {

constexpr uint32_t kNoTrack = 0xFFFFFFFFu;
constexpr uint32_t kKeyFrameFlag = 0x10000000u;
constexpr uint32_t kNonKeyFrameFlag = 0x80000000u;

enum TrackKind { kVideo = 0, kAudio = 1, kCc608 = 2, kCc708 = 3, kKinds = 4 };

struct MoofEntry {
  BoxNode* moof = nullptr;
  uint64_t followingPosition = 0; // the box after the moof (its mdat)
  uint64_t followingSize = 0;
  uint32_t videoSamples = 0;
  uint32_t frames608 = 0;
  uint32_t frames708 = 0;
  uint32_t audioDuration = 0;
};

struct FragmentCursor {
  std::string path;
  BoxNode* moof = nullptr;
  uint32_t moofIndex = 0;
  const TfhdRecord* tfhd = nullptr;
  std::vector<uint8_t> samples;       // the loaded run's sample bytes
  TrexRecord trex;
  const TfdtRecord* tfdt = nullptr;
  uint64_t chunkPosition = 0;
  std::vector<const TrunRecord*> runs;
  uint32_t trackId = kNoTrack;
  uint32_t runIndex = 0;
  uint32_t sampleIndex = 0;
  double timeScale = 0;
  TrackKind kind = kVideo;
  bool hasData = false;               // samples holds the run's bytes

  const TrunRecord* run() const { return runIndex < runs.size() ? runs[runIndex] : nullptr; }
  bool positioned() const { return moof && tfhd && !runs.empty(); }
  uint32_t size(uint32_t k) const;
  uint32_t duration(uint32_t k) const;
  uint32_t flags(uint32_t k) const;
  int32_t compositionOffset(uint32_t k) const;
  // Offset of sample k in the loaded bytes; false when it lies outside them.
  bool offset(uint32_t k, uint32_t* at) const;
};

// 0x80000000 for a non-sync sample (flag bit 0x00010000), else 0x10000000.
inline uint32_t SampleFlagsToFrameFlag(uint32_t flags)
{
  return (flags & 0x00010000u) ? kNonKeyFrameFlag : kKeyFrameFlag;
}

class FragmentIndex {
public:
  FragmentIndex() = default;
  FragmentIndex(const FragmentIndex&) = delete;
  FragmentIndex& operator=(const FragmentIndex&) = delete;

  // The tree and file the index reads; noReading as for GetBox.
  void attach(BoxIo* io, BoxNode* root, bool noReading)
  {
    m_io = io;
    m_root = root;
    m_noReading = noReading;
  }
  FragmentCursor& cursor(TrackKind k) { return m_cursors[k]; }
  double frameRate = 29.97002997002997;
  // Samples every sound packet decodes to (1024 for AAC), or 0 to count
  // the runs' durations. A muxer may stretch a packet's duration (the first
  // one, to cover the video's delay) while the decoder still gives its
  // frame: positions are counted as the decoded sound is.
  uint32_t audioFrameSamples = 0;
  uint32_t audioDuration(const FragmentCursor& c, uint32_t k) const
  {
    return audioFrameSamples ? audioFrameSamples : c.duration(k);
  }

  // 0 added (or skipped), 1 not added: its media data is not whole yet, or
  // it is damaged; -1 failure.
  int AddMoofEntry(BoxNode* moof);
  int ReadSegmentIndexAt(uint64_t offset);
  int ReadSegmentIndexFragments(const BoxNode* sidx);
  // Every top-level fragment of the tree after the ones indexed already.
  int AddTopLevelFragments();
  BoxNode* FindTrackFragment(BoxNode* moof, uint32_t trackId) const;
  int LoadTrackFragment(uint32_t m, uint32_t t, uint32_t trackId, bool withData, FragmentCursor& c);
  static void ResetFragmentCursor(FragmentCursor& c);
  int LocateVideoFrame(uint32_t f, bool withData, FragmentCursor& c);
  int LocateAudioSample(uint64_t p, bool withData, FragmentCursor& c, uint64_t* sampleStart);
  uint32_t FindKeyFrameBackward(uint32_t f, FragmentCursor& c);
  uint32_t FindKeyFrameForward(uint32_t f, FragmentCursor& c);
  // Moves the cursor to its next sample, loading the next run or fragment
  // (with data when asked); -1 when there is none.
  int Advance(FragmentCursor& c, bool withData);

  uint32_t count() const { return uint32_t(m_table.size()); }
  const MoofEntry& entry(uint32_t i) const { return m_table[i]; }
  uint64_t totalVideoSamples() const;
  uint64_t totalAudioDuration() const;
  // Bytes of the file that whole indexed fragments cover.
  int64_t indexedEnd() const { return m_indexedEnd; }

private:
  void rebuildSums();
  // Loads run t of entry m anew (with data when asked); logs a failure.
  int reloadRun(uint32_t m, uint32_t t, bool withData, FragmentCursor& c);
  BoxIo* m_io = nullptr;
  BoxNode* m_root = nullptr;
  bool m_noReading = true;
  std::vector<MoofEntry> m_table;
  std::vector<std::unique_ptr<BoxNode>> m_ownedBoxes; // fragments read through a segment index
  std::vector<uint64_t> m_videoSums;  // samples before entry i
  std::vector<uint64_t> m_audioSums;
  bool m_sumsValid = false;
  size_t m_topLevelSeen = 0;          // top-level children already looked at
  int64_t m_indexedEnd = 0;
  uint32_t m_lastSequence = 0;
  bool m_damaged = false;             // a damaged fragment ended the index
  FragmentCursor m_cursors[kKinds];
};

} // namespace fmp4
