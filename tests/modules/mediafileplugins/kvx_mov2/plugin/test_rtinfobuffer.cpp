// The index entry buffer of a movie being written, against a real index
// file read back: entries of a frame position go out together, sound takes
// the picture's timecode, rows out of range are refused, and a buffer that
// fills up flushes to its index instead of dropping what it holds.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "plugin_test_util.h"
#include "realtimeindex.h"
#include "rtinfobuffer.h"
#include "tcconv.h"

namespace {

struct Entry {
  uint64_t offset = 0, size = 0, pts = 0;
  uint32_t tc1 = 0, a = 0, flags = 0, b = 0, c = 0, tc2 = 0, d = 0;
  uint16_t e = 0;
};

bool readEntry(RuZuvorFile* index, uint32_t track, uint32_t n, Entry* out)
{
  return ruZuvorReadEntry(index, track, n, &out->offset, &out->size, &out->tc1, &out->a, &out->flags, &out->b, &out->c,
                          &out->tc2, &out->d, &out->e, &out->pts) == 0;
}

// An index with a video track (0), two sound tracks (1, 2) and a data track (3).
RuZuvorFile* makeIndex(const std::string& path)
{
  const uint8_t id[16] = {1, 2, 3};
  RuZuvorFile* index = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE, id);
  if (!index) return nullptr;
  XJQBITMAPHEADER bmi{};
  bmi.size = 40;
  bmi.width = 64;
  bmi.height = 32;
  memcpy(&bmi.compression, "2vuy", 4);
  XJQWAVEFORMAT wfx{};
  wfx.formatTag = 1;
  wfx.channels = 2;
  wfx.samplesPerSec = 48000;
  wfx.bitsPerSample = 24;
  wfx.blockAlign = 6;
  const uint32_t flags = 0x1000;
  if (ruZuvorAddVideoTrack(index, &bmi, 1, 25, "movie.mov", 164) != 0 ||
      ruZuvorAddAudioTrack(index, &wfx, 1, 48000, "movie.mov", 164) != 1 ||
      ruZuvorAddAudioTrack(index, &wfx, 1, 48000, "movie.mov", 164) != 2 ||
      ruZuvorAddDataTrack(index, &flags, 1, 25, "movie.mov", 164) != 3) {
    ruZuvorClose(index);
    return nullptr;
  }
  return index;
}

DFRAME record(uint32_t tc)
{
  DFRAME r;
  memset(&r, 0, sizeof r);
  r.tc1 = tc;
  r.tc2 = tc;
  r.ub1 = 0x11;
  r.ub2 = 0x22;
  r.ms = 40 * tc;
  return r;
}

TEST(RTInfoBuffer, RowsOutOfRangeAddNothing)
{
  RTInfoBuffer b;
  EXPECT_EQ(b.AddVideo(1, 0, 0, 10, 0, 0, nullptr), 0u);
  EXPECT_EQ(b.AddAudio(16, -1, 0, 10, 0, 0, nullptr), 0u);
  EXPECT_EQ(b.AddData(-1, 0, 0, 10, 0, 0, nullptr), 0u);
  EXPECT_EQ(b.total(), 0u);
  EXPECT_EQ(b.AddAudio(15, -1, 0, 10, 0, 0, nullptr), 1u);
  EXPECT_EQ(b.AddVideo(0, 0, 0, 10, 0, 0, nullptr), 1u);
  EXPECT_EQ(b.total(), 2u);
  // No video track: nothing is written, everything stays.
  EXPECT_EQ(b.Flush(nullptr, nullptr, RTInfoBuffer::kAll, RTInfoBuffer::kAll, 1, RTInfoBuffer::kAll), 0xFFFFFFFFu);
  EXPECT_EQ(b.total(), 2u);
}

TEST(RTInfoBuffer, PositionsGoOutWhenEveryRowHasThem)
{
  pt::TempDir dir;
  const std::string path = dir.file("m.rtin");
  RuZuvorFile* index = makeIndex(path);
  ASSERT_NE(index, nullptr);
  {
    RTInfoBuffer b;
    for (uint32_t f = 0; f < 3; ++f) {
      const DFRAME r = record(100 + f);
      b.AddVideo(0, int32_t(f), 1000 * f, 500, 0x10000000u | 8, 8, &r);
    }
    // Sound of two frames on track 1, one on track 2: one position is ready.
    b.AddAudio(0, -1, 5000, 60, 8, 8, nullptr, 10);
    b.AddAudio(0, -1, 5060, 60, 8, 8, nullptr, 10);
    b.AddAudio(1, -1, 6000, 66, 8, 8, nullptr, 11);
    b.AddData(3, 1, 7000, 20, 8, 8, nullptr);
    EXPECT_EQ(b.Flush(index, index, 3, 0, 2, 3), 0u);
    EXPECT_EQ(b.videoCount(), 2u);
    EXPECT_EQ(b.audioCount(0), 1u);
    EXPECT_EQ(b.audioCount(1), 0u);
    EXPECT_EQ(b.dataCount(), 0u);  // caption entries carry their frames and go at once
    // The rest at the end.
    EXPECT_EQ(b.Flush(index, index, RTInfoBuffer::kAll, 0, 2, 3), 0u);
    EXPECT_EQ(b.total(), 0u);
  }
  ASSERT_EQ(ruZuvorClose(index), 0);
  index = ruZuvorOpen(path.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr);
  Entry e;
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_TRUE(readEntry(index, 0, f, &e)) << f;
    EXPECT_EQ(e.offset, 1000u * f);
    EXPECT_EQ(e.size, 500u);
    EXPECT_EQ(e.tc1, tcconvFramesToBcd(100 + f, 8));  // stored packed
    EXPECT_EQ(e.a, 0x11u);
    EXPECT_EQ(e.d, 0x22u);
    EXPECT_EQ(e.pts, 40u * (100 + f));
  }
  // Sound entries take the picture's timecode at their position, and keep
  // their sample count.
  ASSERT_TRUE(readEntry(index, 1, 1, &e));
  EXPECT_EQ(e.offset, 5060u);
  EXPECT_EQ(e.size, 60u);
  EXPECT_EQ(e.tc1, tcconvFramesToBcd(101, 8));
  EXPECT_EQ(e.d, 10u);
  ASSERT_TRUE(readEntry(index, 2, 0, &e));
  EXPECT_EQ(e.offset, 6000u);
  EXPECT_EQ(e.tc1, tcconvFramesToBcd(100, 8));
  EXPECT_EQ(e.d, 11u);
  ASSERT_TRUE(readEntry(index, 3, 1, &e));
  EXPECT_EQ(e.offset, 7000u);
  EXPECT_EQ(e.size, 20u);
  ruZuvorClose(index);
}

// Far more entries than the buffer holds, never flushed by the caller:
// each one reaches the index.
TEST(RTInfoBuffer, AFullBufferFlushesInsteadOfDropping)
{
  pt::TempDir dir;
  const std::string path = dir.file("full.rtin");
  RuZuvorFile* index = makeIndex(path);
  ASSERT_NE(index, nullptr);
  const uint32_t frames = 1000;  // 3000 entries with two sound rows
  {
    RTInfoBuffer b;
    b.SetTarget(index, index, 0, 2, RTInfoBuffer::kAll);
    for (uint32_t f = 0; f < frames; ++f) {
      ASSERT_EQ(b.AddVideo(0, int32_t(f), 100ull * f, 90, 8, 8, nullptr) > 0, true) << f;
      ASSERT_GT(b.AddAudio(0, -1, 200000ull + 7 * f, 7, 8, 8, nullptr, 1), 0u) << f;
      ASSERT_GT(b.AddAudio(1, -1, 400000ull + 9 * f, 9, 8, 8, nullptr, 1), 0u) << f;
      ASSERT_LE(b.total(), RTInfoBuffer::kFullEntries);
    }
    EXPECT_EQ(b.Flush(index, index, RTInfoBuffer::kAll, 0, 2, RTInfoBuffer::kAll), 0u);
  }
  ASSERT_EQ(ruZuvorClose(index), 0);
  index = ruZuvorOpen(path.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr);
  for (uint32_t f = 0; f < frames; ++f) {
    Entry v, a, c;
    ASSERT_TRUE(readEntry(index, 0, f, &v)) << f;
    ASSERT_TRUE(readEntry(index, 1, f, &a)) << f;
    ASSERT_TRUE(readEntry(index, 2, f, &c)) << f;
    EXPECT_EQ(v.offset, 100ull * f);
    EXPECT_EQ(a.offset, 200000ull + 7 * f);
    EXPECT_EQ(c.offset, 400000ull + 9 * f);
  }
  ruZuvorClose(index);
}

} // namespace
