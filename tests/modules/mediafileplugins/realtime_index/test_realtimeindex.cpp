// The real-time index: where entries lie in the file, what the header
// says, and entries written and read back through the module.
#include "realtimeindex.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tcconv.h"

namespace {

// Scratch directory for one test. Each test declares it first and puts its files below path, and
// the destructor removes the directory with everything in it, also when an ASSERT leaves the test
// early.
struct Folder {
  std::string path;
  Folder()
  {
    // mkdtemp replaces the X's in place, so the template has to be a writable array. When it fails
    // path stays empty, and the destructor then runs no removal.
    char t[] = "/tmp/lumrix_rtin_XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~Folder()
  {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0) {
    }
  }
};

// An unreadable file gives an empty vector, the same as an empty file, so callers check the size
// before they use offsets into it.
std::vector<uint8_t> Slurp(const std::string& p)
{
  std::vector<uint8_t> out;
  FILE* f = fopen(p.c_str(), "rb");
  if (!f) return out;
  uint8_t b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
  fclose(f);
  return out;
}

// Puts the value together byte by byte, so it depends neither on the host's byte order nor on
// alignment; the test below reads at e + 50. The caller guarantees that at + 3 lies within d.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at)
{
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

XJQBITMAPHEADER Bitmap(int32_t w, int32_t h)
{
  XJQBITMAPHEADER b{};
  b.size = 40;
  b.width = w;
  b.height = h;
  b.planes = 1;
  b.bitCount = 24;
  b.compression = 0x34363268;
  return b;
}

// Written through the module but checked in the raw bytes, so a change made alike to writing and
// reading still fails here.
TEST(RealtimeIndex, WritesTheLayoutReadersRelyOn)
{
  Folder d;
  const std::string p = d.path + "/clip.rtin";
  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  RuZuvorFile* x = ruZuvorOpen(p.c_str(), RUZUVOR_WRITE, id);
  ASSERT_NE(x, nullptr);
  XJQBITMAPHEADER b = Bitmap(1920, 1088);
  ASSERT_EQ(ruZuvorAddVideoTrack(x, &b, 1, 25, "/media/clip.ts", 155), 0);
  // A second video track is refused and must leave no trace: the track count at offset 496 is
  // still expected to be 1.
  EXPECT_EQ(ruZuvorAddVideoTrack(x, &b, 1, 25, "/media/clip.ts", 155), RUZUVOR_VIDEO_NOT_FIRST);
  // With one track a 4096-byte block holds 64 entries of 64 bytes, so 130 frames cross two block
  // borders. The PTS starts above 2^33 to make it wrap.
  for (uint32_t f = 0; f < 130; ++f)
    ASSERT_EQ(ruZuvorAddFrame(x, 0, f, 1000 + f * 188, 188, 0xFFFFFFFFu, 0, 0x10000000u | 8, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, (1ull << 33) + 5 + f),
              0)
        << f;
  // Frame -1 is the track's next frame.
  ASSERT_EQ(ruZuvorAddFrame(x, 0, 0xFFFFFFFFu, 5, 6, 0xFFFFFFFFu, 0, 8, 0, 0, 0xFFFFFFFFu, 0, 0, 0), 0);
  ASSERT_EQ(ruZuvorClose(x), 0);
  const auto file = Slurp(p);
  // 131 entries need three blocks (64 + 64 + 3), after 512 bytes of header and 4096 for the track.
  // The ASSERT also keeps the fixed offsets below inside the vector.
  ASSERT_GE(file.size(), 512u + 4096u + 3 * 4096u);
  EXPECT_EQ(memcmp(file.data(), "RUZuvor-v3.6   \0", 16), 0);
  EXPECT_EQ(memcmp(file.data() + 472, id, 16), 0);
  EXPECT_EQ(Le32(file, 488), 0x03000600u);
  EXPECT_EQ(Le32(file, 492), 4096u);
  EXPECT_EQ(Le32(file, 496), 1u);
  EXPECT_EQ(Le32(file, 500), 0u);  // closed
  // The 130 numbered frames and the one appended as frame -1.
  EXPECT_EQ(Le32(file, 504), 131u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + 512), "RUZuvor-Video-00");
  EXPECT_EQ(Le32(file, 512 + 32 + 8), 1080u);  // 1088 is kept as 1080
  // Frame 100 of a one-track index: block 1, slot 36.
  const size_t e = 512 + 4096 + 4096 + 36 * 64;
  EXPECT_EQ(Le32(file, e), 1000u + 100 * 188);
  EXPECT_EQ(Le32(file, e + 16), 100u);             // no timecode: the frame number
  EXPECT_EQ(Le32(file, e + 44), 100u);             // the second timecode follows the first
  EXPECT_EQ(Le32(file, e + 50), 105u);             // PTS modulo 2^33
  // Frame 130 is block 2, slot 2 (130 - 2 x 64); the 5 is the file offset passed with frame -1.
  EXPECT_EQ(Le32(file, 512 + 4096 + 2 * 4096 + 2 * 64), 5u);  // frame 130 from frame -1
}

TEST(RealtimeIndex, ReadsBackWhatWasWritten)
{
  Folder d;
  const std::string p = d.path + "/two.rtin";
  RuZuvorFile* w = ruZuvorOpen(p.c_str(), RUZUVOR_WRITE | RUZUVOR_SMALL_BLOCKS, nullptr);
  ASSERT_NE(w, nullptr);
  XJQBITMAPHEADER b = Bitmap(1280, 720);
  XJQWAVEFORMAT wf{1, 2, 48000, 192000, 4, 16, 0};
  ASSERT_EQ(ruZuvorAddVideoTrack(w, &b, 1001, 30000, "/m/clip.ts", 155), 0);
  // Adding a track returns its index in the file, not a plain status: 0 for the video above, 1 for
  // this one.
  ASSERT_EQ(ruZuvorAddAudioTrack(w, &wf, 1, 48000, "/m/clip.ts", 155), 1);
  std::vector<uint8_t> priv(20, 0x33), big(257, 0);
  // The refused call stores nothing: the length read back further down is 20, from the second
  // call.
  EXPECT_EQ(ruZuvorSetPrivateData(w, 0, big.data(), 257), RUZUVOR_TOO_LONG);
  EXPECT_EQ(ruZuvorSetPrivateData(w, 0, priv.data(), 20), 0);
  for (uint32_t f = 0; f < 20; ++f) {
    // 0x1000: the timecode is a start count the frame number is added to.
    ASSERT_EQ(ruZuvorAddFrame(w, 0, f, f * 1000, 900, 3600, 7, 0x1000 | 2, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, f * 3003),
              0);
    ASSERT_EQ(ruZuvorAddFrame(w, 1, f, f * 1000 + 900, 100, 0xFFFFFFFFu, 0, 0, 0, 0, 0xFFFFFFFFu, 1601, 0, 0), 0);
  }
  ASSERT_EQ(ruZuvorClose(w), 0);

  RuZuvorFile* r = ruZuvorOpen(p.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(r, nullptr);
  // writing starts at 1, so the 0 expected below must come from the call.
  uint32_t version = 0, bs = 0, tracks = 0, writing = 1, frames = 0;
  ASSERT_EQ(ruZuvorRefreshHeader(r, &version, &bs, &tracks, &writing, &frames, nullptr), 0);
  EXPECT_EQ(bs, 512u);
  EXPECT_EQ(tracks, 2u);
  EXPECT_EQ(writing, 0u);
  EXPECT_EQ(frames, 20u);  // marker 19 x 2 + 1 = 39; 39 / 2 + 1
  uint32_t scale = 0, rate = 0, type = 0;
  char name[RUZUVOR_NAME_UNITS];
  EXPECT_EQ(ruZuvorGetVideoTrack(r, 0, nullptr, &scale, &rate, name, &type), 0);
  EXPECT_EQ(rate, 30000u);
  EXPECT_STREQ(name, "/m/clip.ts");
  EXPECT_EQ(type, 155u);
  // Tracks are asked for by kind but answered by file index: audio track 0 is file track 1. For
  // the same reason there is no video track 1 in the next check.
  EXPECT_EQ(ruZuvorGetAudioTrack(r, 0, nullptr, nullptr, &rate, nullptr, nullptr), 1);
  EXPECT_EQ(ruZuvorGetVideoTrack(r, 1, nullptr, nullptr, nullptr, nullptr, nullptr), RUZUVOR_NO_SUCH_TRACK);
  uint8_t small[16];
  uint32_t len = sizeof small;
  // A buffer that is too small still gets the needed length in len, so a caller can size its
  // buffer and ask again.
  EXPECT_EQ(ruZuvorGetPrivateData(r, 0, small, &len), RUZUVOR_BUFFER_SMALL);
  EXPECT_EQ(len, 20u);
  for (uint32_t f = 0; f < 20; ++f) {
    uint64_t off = 0, size = 0, pts = 0;
    uint32_t tc = 0, flags = 0, tc2 = 0;
    ASSERT_EQ(ruZuvorReadFrame(r, 0, f, &off, &size, &tc, nullptr, &flags, nullptr, nullptr, &tc2, nullptr, nullptr,
                               &pts),
              0);
    EXPECT_EQ(off, f * 1000u);
    EXPECT_EQ(size, 900u);
    // The start count was resolved on writing: frame 5 reads back as 3605 in BCD form. The flag
    // 0x1000 is therefore gone from the stored flags, or the frame number would count twice.
    EXPECT_EQ(tcconvBcdToFrames(tc, 2), 3600u + f);
    EXPECT_EQ(tc2, tc);
    EXPECT_EQ(flags & 0x1000u, 0u);
    EXPECT_EQ(pts, f * 3003u);
    uint32_t aw = 0;
    ASSERT_EQ(ruZuvorReadFrame(r, 1, f, &off, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &aw,
                               nullptr, nullptr),
              0);
    EXPECT_EQ(off, f * 1000u + 900);
    EXPECT_EQ(aw, 1601u);
  }
  EXPECT_EQ(ruZuvorReadFrame(r, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            RUZUVOR_NOTHING_ASKED);
  // type serves only as a non-null output, so that the track number is the one thing wrong with
  // this call.
  EXPECT_EQ(ruZuvorReadFrame(r, 2, 0, nullptr, nullptr, nullptr, nullptr, &type, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            RUZUVOR_BAD_TRACK);
  // A block not yet on disk is a read failure, not garbage.
  uint64_t off = 0;
  EXPECT_EQ(ruZuvorReadFrame(r, 0, 500, &off, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            RUZUVOR_IO_FAILED);
  EXPECT_EQ(ruZuvorClose(r), 0);
  EXPECT_EQ(ruZuvorClose(nullptr), RUZUVOR_NO_INDEX);
}

TEST(RealtimeIndex, RefusesWhatIsNoIndex)
{
  Folder d;
  EXPECT_EQ(ruZuvorOpen((d.path + "/missing.rtin").c_str(), RUZUVOR_READ, nullptr), nullptr);
  const std::string p = d.path + "/short.rtin";
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The right first seven characters, but less than the 16-byte signature, so a matching start
  // alone must not be enough.
  fwrite("RUZuvor", 1, 7, f);
  fclose(f);
  EXPECT_EQ(ruZuvorOpen(p.c_str(), RUZUVOR_READ, nullptr), nullptr);
  EXPECT_EQ(ruZuvorAddFrame(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), RUZUVOR_NO_INDEX);
  EXPECT_EQ(ruZuvorAddVideoTrack(nullptr, nullptr, 1, 25, "", 0), RUZUVOR_NO_INDEX);
}

// A track written blocks behind the other (the whole of one, then the
// whole of the next) keeps every entry of both.
TEST(RealtimeIndex, ATrackWrittenBehindTheOtherLosesNoEntry)
{
  Folder d;
  const std::string p = d.path + "/behind.rtin";
  RuZuvorFile* w = ruZuvorOpen(p.c_str(), RUZUVOR_WRITE | RUZUVOR_SMALL_BLOCKS, nullptr);
  ASSERT_NE(w, nullptr);
  XJQWAVEFORMAT wf{1, 2, 48000, 192000, 4, 16, 0};
  ASSERT_EQ(ruZuvorAddAudioTrack(w, &wf, 1, 48000, "/m/a.pcm", 0), 0);
  ASSERT_EQ(ruZuvorAddAudioTrack(w, &wf, 1, 48000, "/m/b.pcm", 0), 1);
  // A 512-byte block holds eight 64-byte entries, so the 140 entries of both tracks take at least
  // 18 blocks.
  constexpr uint32_t kEntries = 70;  // several blocks
  // Track 1 starts again at entry 0 after track 0 has reached entry 69, which sends the writer
  // back to blocks it left long before. Every entry has its own offset, so one that is lost or
  // swapped shows on reading.
  for (uint32_t t = 0; t < 2; ++t)
    for (uint32_t f = 0; f < kEntries; ++f)
      ASSERT_EQ(ruZuvorAddFrame(w, t, f, t * 100000 + f, 10, 0xFFFFFFFFu, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0), 0);
  ASSERT_EQ(ruZuvorClose(w), 0);
  RuZuvorFile* r = ruZuvorOpen(p.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(r, nullptr);
  for (uint32_t t = 0; t < 2; ++t)
    for (uint32_t f = 0; f < kEntries; ++f) {
      uint64_t off = 0, size = 0;
      ASSERT_EQ(ruZuvorReadFrame(r, t, f, &off, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
                0);
      EXPECT_EQ(off, t * 100000u + f) << "track " << t << " entry " << f;
      EXPECT_EQ(size, 10u);
    }
  EXPECT_EQ(ruZuvorClose(r), 0);
}

}  // namespace
