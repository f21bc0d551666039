// Board format items: layout codes, encode formats and their bits and
// compression, the commit and reload of the video settings, quality and the
// description text.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "deviomode.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"
#include "toolrun.h"

namespace {

using FormatTest = DevioStoreTest;

// Builds a command for SetMode, which serves gets and sets alike. A set has its flags replaced by
// 0x40; a get keeps what initMediaCmd left.
static MEDIACMD block(int command, int32_t item, int32_t value = -1)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = item;
  c.value = value;
  if (command == MCMD_SET_ITEM) c.flags = 0x40;
  return c;
}

// The first four fields are the state put on the board, the other four what item 722 must answer.
struct LayoutCase {
  uint32_t encode;
  uint32_t compression;
  uint32_t bits;
  bool uncompressedOnly;
  int32_t code;       // +68 after the item
  // What SetMode returns; in the table it equals bits, while word48 follows bits only for 8 and 10
  // and is 8 for depths 30 and 32.
  int32_t value;
  uint32_t word48;
  uint32_t word52;
};

class Layouts : public DevioStoreTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layouts, CodeAndWords)
{
  const LayoutCase& c = GetParam();
  FakeBoard b(0);
  // A process-wide switch, cleared again at the end so that it does not reach other tests. The
  // first two table rows differ in it alone: code 58 with it, 3 without.
  g_devio.uncompressedOnly = c.uncompressedOnly;
  b.m_encodeFormat = c.encode;
  b.m_compression = c.compression;
  b.m_bits = c.bits;
  MEDIACMD cmd = block(MCMD_GET_ITEM, 722);
  EXPECT_EQ(b.SetMode(&cmd), c.value);
  EXPECT_EQ(cmd.start, c.code);
  EXPECT_EQ(cmd.videoMask, c.word48);
  EXPECT_EQ(cmd.audioMask, c.word52);
  EXPECT_EQ(cmd.flags & 0x560u, 0x560u);
  g_devio.uncompressedOnly = 0;
}

INSTANTIATE_TEST_SUITE_P(
  Table, Layouts,
  ::testing::Values(LayoutCase{1, 0x1000000, 8, true, 58, 8, 8, 2},       // forced to 4096: "any other" words
                    LayoutCase{1, 0x1000000, 8, false, 3, 8, 8, 2},
                    LayoutCase{1, 128, 8, false, 1, 8, 8, 1},
                    LayoutCase{2, 0x8000, 10, false, 2, 10, 10, 1},
                    LayoutCase{8192, 0x10000, 10, false, 2, 10, 10, 1},
                    LayoutCase{0x8000, 0x1000000, 8, false, 36, 8, 8, 2},
                    LayoutCase{0x400000, 0x400000, 32, false, 7, 32, 8, 3},
                    LayoutCase{0x4000, 0x40000000, 30, false, 8, 30, 8, 2}));

struct EncodeCase {
  uint32_t format;
  uint32_t bits;
  uint32_t compression;
};

class EncodeFormats : public DevioStoreTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeFormats, SetBitsAndCompression)
{
  const EncodeCase& c = GetParam();
  FakeBoard b(0);
  // Format 1 is not in the table, so each row is a real change. The 99 and 0x12345 below are
  // equally foreign to it, so a value left untouched shows up.
  b.m_encodeFormat = 1;
  b.m_bits = 99;
  b.m_compression = 0x12345;
  MEDIACMD cmd = block(MCMD_SET_ITEM, 727, (int32_t)c.format);
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_encodeFormat, c.format);
  EXPECT_EQ(b.m_bits, c.bits);
  EXPECT_EQ(b.m_compression, c.compression);
  EXPECT_EQ(b.m_reconfigure, 1);
  EXPECT_EQ(b.GetRecordFormat(), c.format);
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeFormats,
                         ::testing::Values(EncodeCase{2, 8, 0x1000000}, EncodeCase{8, 10, 0x10000},
                                           EncodeCase{16, 8, 128}, EncodeCase{32, 10, 64},
                                           EncodeCase{4096, 32, 0x400000}, EncodeCase{0x4000, 30, 0x40000000},
                                           EncodeCase{0x80000, 8, 0x8000}, EncodeCase{0x8000000, 10, 8192}));

// Both the record format and m_encodeFormat must already be 2. A real change to 2 would set 8
// bits, so the surviving 12 shows that the item did nothing.
TEST_F(FormatTest, EncodeFormatAlreadyInForceChangesNothing)
{
  FakeBoard b(0);
  b.SetRecordFormat(2);
  b.m_encodeFormat = 2;
  b.m_bits = 12;
  b.m_reconfigure = 0;
  MEDIACMD cmd = block(MCMD_SET_ITEM, 727, 2);
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_bits, 12u);
  EXPECT_EQ(b.m_reconfigure, 0);
}

TEST_F(FormatTest, VideoSettingsCommitOnlyWhenChangedOrForced)
{
  FakeBoard b(0);
  b.m_reconfigure = 0;
  b.m_bits = 10;
  // With value 0 the item stores the settings only if they changed, hence no DefaultBits yet.
  // 0xA5A5A5A5 forces the commit, which also updates the global default and the board's m_effBits.
  MEDIACMD cmd = block(MCMD_SET_ITEM, 733, 0);
  b.SetMode(&cmd);
  uint32_t v = 0;
  EXPECT_FALSE(getDword(KVCFG_XJQ_CONFIG, "DefaultBits", &v));
  cmd = block(MCMD_SET_ITEM, 733, (int32_t)0xA5A5A5A5);
  b.SetMode(&cmd);
  EXPECT_TRUE(getDword(KVCFG_XJQ_CONFIG, "DefaultBits", &v));
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(g_devio.defaultBits, 10u);
  EXPECT_EQ(b.m_effBits, 10u);
}

// The settings commit and reload change the signal format while a board
// thread reads it under the rate lock: every value it sees is one the item
// set, and the thread checker finds no race.
TEST_F(FormatTest, VideoSettingsChangeTheSignalFormatUnderTheRateLock)
{
  const uint32_t kA = 0x2380B219u, kB = 0x1120421Du;
  FakeBoard b(0);
  b.SetVideoRate(kA);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, strays{0};
  std::thread reader([&] {
    while (!stop.load()) {
      uint32_t sf;
      {
        // The lock covers just the copy; comparing and counting happen outside, so the reader does
        // not hold up the commits.
        std::lock_guard<std::recursive_mutex> g(b.m_rateLock);
        sf = b.m_signalFormat;
      }
      if (sf != kA && sf != kB) ++strays;
      ++reads;
    }
  });
  // Without this wait the loop could finish before the thread runs, and nothing would overlap.
  ASSERT_TRUE(lumrixtest::waitFor([&] { return reads.load() > 0; }));
  // Odd rounds commit kA and even ones kB, so the last round, 199, leaves kA for the final check.
  for (int i = 0; i < 200; ++i) {
    b.m_pendingSignalFormat = (i & 1) ? kA : kB;
    MEDIACMD cmd = block(MCMD_SET_ITEM, 733, (int32_t)0xA5A5A5A5);
    b.SetMode(&cmd);
    const int seen = reads.load();
    // Waits for one more read before the next change, to give the reader a chance to see the
    // format just committed.
    lumrixtest::waitFor([&] { return reads.load() > seen; });
    // Reload: the committed format comes back from the settings.
    cmd = block(MCMD_SET_ITEM, 733, -1);
    b.SetMode(&cmd);
    EXPECT_EQ(b.m_pendingSignalFormat, (i & 1) ? kA : kB);
  }
  stop = true;
  // After the join no other thread touches the board, so m_signalFormat can be read without the
  // lock.
  reader.join();
  EXPECT_EQ(strays.load(), 0);
  EXPECT_EQ(b.m_signalFormat, kA);
}

TEST_F(FormatTest, QualityWithUncompressed)
{
  FakeBoard b(0);
  // With compression 4096 the quality is stored a hundredfold, 60 becoming 6000. The 50 in between
  // matters: it moves the value to 5000, so the 6000 after the out-of-range 20000 is the default
  // and not a leftover.
  b.m_compression = 4096;
  MEDIACMD cmd = block(MCMD_SET_ITEM, 902, 60);
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_quality, 6000u);
  cmd = block(MCMD_SET_ITEM, 902, 50);
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_quality, 5000u);
  cmd = block(MCMD_SET_ITEM, 902, 20000);
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_quality, 6000u); // out of range: the default
}

TEST_F(FormatTest, CompressionSetFollowsCodecCodes)
{
  FakeBoard b(0);
  MEDIACMD cmd = block(MCMD_SET_ITEM, 731, 32771);
  // No codec code is passed in end, so m_codecFourCC has to follow from the value 32771. The
  // second command passes its code through end.
  cmd.end = -1;
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_codecFourCC, 0x646E7268u);
  EXPECT_EQ(b.m_f2Dominant, 0u);
  cmd = block(MCMD_SET_ITEM, 731, 0x80000000);
  cmd.end = 0x64763570; // a DV code
  b.SetMode(&cmd);
  EXPECT_EQ(b.m_f2Dominant, 1u);
}

TEST_F(FormatTest, DescriptionText)
{
  FakeBoard b(2);
  b.m_openFlags = 2;
  // Read from the low byte up this is 'v210', which gives the "-YCbCr10" ending.
  b.m_vid.bmi.compression = 0x30313276;
  b.m_signalFormat = 0x1120421D;
  MEDIACMD cmd = block(MCMD_GET_ITEM, 60004);
  int32_t n = b.SetMode(&cmd);
  char name[64];
  std::string want = std::string("Int. 2 ") + DevioSignalFormatName(0x1120421D, name, sizeof(name)) + "-YCbCr10";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd.data)), want);
  // The return value is the text length without the terminating zero.
  EXPECT_EQ(n, (int32_t)want.size());
}

} // namespace
