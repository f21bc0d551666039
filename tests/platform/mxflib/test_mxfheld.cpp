// Held ranges of an MXF file: reads inside a held range give the file's own
// bytes without a read of the file, reads reaching outside go to the file,
// two ranges are kept (the one used longest ago gives way), a range held
// already is not read again, and positions, lengths and the read count
// stay what reading the file directly gives.
#include "mxflib.h"
#include "mxffixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

using namespace mxflib;

namespace {

std::vector<uint8_t> Bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MxfHeld : public ::testing::Test {
protected:
  void SetUp() override
  {
    path = mxffix::Path("op1a_mpeg2_420");
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the fixture";
    bytes = Bytes(path);
    ASSERT_TRUE(file->Open(path));
    ASSERT_EQ(file->GetRunIn(), 0u);
    ASSERT_EQ(file->Size(), Length(bytes.size()));
  }
  // n bytes at pos through the file: what came back, and whether the file
  // itself was read for them.
  std::vector<uint8_t> ReadAt(Position pos, size_t n, bool* fromFile)
  {
    const uint64_t before = file->ReadCalls();
    std::vector<uint8_t> out(n);
    EXPECT_EQ(file->Seek(pos), 0);
    out.resize(file->Read(out.data(), n));
    EXPECT_EQ(file->Tell(), pos + Position(out.size()));
    *fromFile = file->ReadCalls() != before;
    return out;
  }
  std::vector<uint8_t> Want(Position pos, size_t n) const
  {
    const size_t end = std::min(bytes.size(), size_t(pos) + n);
    return std::vector<uint8_t>(bytes.begin() + long(pos), bytes.begin() + long(end));
  }
  std::string path;
  std::vector<uint8_t> bytes;
  MXFFilePtr file = std::make_shared<MXFFile>();
};

TEST_F(MxfHeld, ReadsInsideAHeldRangeCostNoReadAndGiveTheFilesBytes)
{
  const uint64_t before = file->ReadCalls();
  ASSERT_TRUE(file->Hold(1000, 5000));
  EXPECT_EQ(file->ReadCalls(), before + 1);
  struct Case {
    Position pos;
    size_t n;
    bool fromFile;
  };
  const Case cases[] = {
      {1000, 5000, false}, {1000, 1, false}, {5999, 1, false}, {3000, 16, false}, {6000, 0, false},
      {999, 2, true},      {5999, 2, true},  {6000, 16, true}, {0, 100, true},
  };
  for (const Case& c : cases) {
    bool fromFile = false;
    EXPECT_EQ(ReadAt(c.pos, c.n, &fromFile), Want(c.pos, c.n)) << c.pos << "+" << c.n;
    EXPECT_EQ(fromFile, c.fromFile && c.n > 0) << c.pos << "+" << c.n;
  }
  // Keys and lengths inside it too.
  ASSERT_EQ(file->Seek(0), 0);
  UL key;
  ASSERT_TRUE(file->ReadKey(key));
  const Length len = file->ReadBER();
  ASSERT_GT(len, 0);
  ASSERT_TRUE(file->Hold(0, 64));
  const uint64_t held = file->ReadCalls();
  ASSERT_EQ(file->Seek(0), 0);
  UL again;
  ASSERT_TRUE(file->ReadKey(again));
  EXPECT_EQ(std::memcmp(key.b, again.b, 16), 0);
  EXPECT_EQ(file->ReadBER(), len);
  EXPECT_EQ(file->ReadCalls(), held);
}

TEST_F(MxfHeld, TwoRangesAreKeptAndTheOneUsedLongestAgoGivesWay)
{
  ASSERT_TRUE(file->Hold(0, 100));
  ASSERT_TRUE(file->Hold(10000, 100));
  bool fromFile = true;
  EXPECT_EQ(ReadAt(10, 10, &fromFile), Want(10, 10));
  EXPECT_FALSE(fromFile);
  EXPECT_EQ(ReadAt(10010, 10, &fromFile), Want(10010, 10));
  EXPECT_FALSE(fromFile);
  // Held already: no read.
  const uint64_t calls = file->ReadCalls();
  EXPECT_TRUE(file->Hold(20, 50));
  EXPECT_EQ(file->ReadCalls(), calls);
  // A third range takes the place of the one used longest ago (10000).
  ASSERT_TRUE(file->Hold(20000, 100));
  EXPECT_EQ(ReadAt(10010, 10, &fromFile), Want(10010, 10));
  EXPECT_TRUE(fromFile);
  EXPECT_EQ(ReadAt(30, 10, &fromFile), Want(30, 10));
  EXPECT_FALSE(fromFile);
  EXPECT_EQ(ReadAt(20050, 50, &fromFile), Want(20050, 50));
  EXPECT_FALSE(fromFile);
}

TEST_F(MxfHeld, RangesAtTheEndAreCutAndBadOnesRefused)
{
  const Position size = file->Size();
  EXPECT_FALSE(file->Hold(-1, 10));
  EXPECT_FALSE(file->Hold(size, 10));
  EXPECT_FALSE(file->Hold(0, 0));
  ASSERT_TRUE(file->Hold(size - 10, 1000));
  bool fromFile = true;
  EXPECT_EQ(ReadAt(size - 10, 1000, &fromFile), Want(size - 10, 10));
  EXPECT_FALSE(fromFile);
  EXPECT_EQ(ReadAt(size, 10, &fromFile).size(), 0u);
  // Closed and opened again: nothing held.
  file->Close();
  ASSERT_TRUE(file->Open(path));
  EXPECT_EQ(ReadAt(size - 10, 10, &fromFile), Want(size - 10, 10));
  EXPECT_TRUE(fromFile);
}

// Random reads with random holds give the same bytes, positions and
// lengths as the file read directly.
TEST_F(MxfHeld, RandomReadsMatchTheFile)
{
  std::mt19937 rng(5);
  const Position size = file->Size();
  std::uniform_int_distribution<Position> at(0, size - 1);
  std::uniform_int_distribution<size_t> len(0, 70000);
  for (int i = 0; i < 2000; ++i) {
    if (i % 7 == 0) file->Hold(at(rng), len(rng) + 1);
    const Position p = at(rng);
    const size_t n = i % 3 ? len(rng) % 64 : len(rng);
    bool fromFile = false;
    ASSERT_EQ(ReadAt(p, n, &fromFile), Want(p, n)) << "read " << i << " at " << p << "+" << n;
  }
}

// Read-ahead, as the open's walk uses it: the open's first bytes answer the
// header partition's small reads, a small read elsewhere reads one block,
// long reads and held ranges are not taken into it, every read gives the
// file's bytes, and ending it sends reads to the file again.
TEST_F(MxfHeld, ReadAheadAnswersSmallReadsFromBlocksOfTheFile)
{
  const size_t block = 16384;
  file->ReadAhead(block);
  ASSERT_TRUE(file->Open(path));
  ASSERT_GT(file->Size(), Position(4 * block));
  const Position mid = file->Size() / 2, end = file->Size();
  ASSERT_TRUE(file->Hold(mid + Position(4 * block), 100));
  struct Case {
    Position pos;
    size_t n;
    bool fromFile;
  };
  const Case cases[] = {
      {0, 16, false},                                 // the open's own bytes
      {17, 3, false},
      {mid, 16, true},                                // a block read at mid
      {mid + 16, 1, false},                           // inside it
      {mid + Position(block) - 4, 4, false},          // its last bytes
      {mid + Position(block) - 4, 8, true},           // across its end: a new block
      {mid + Position(block) + 100, 16, false},       // inside the new one
      {mid + Position(4 * block) + 10, 50, false},    // a held range
      {mid + Position(2 * block), block, true},       // a long read goes to the file
      {mid + Position(2 * block) + 8, 8, true},       // and took no block with it
      {end - 10, 16, true},                           // a block cut at the end
      {end - 5, 5, false},
  };
  for (const Case& c : cases) {
    bool fromFile = false;
    EXPECT_EQ(ReadAt(c.pos, c.n, &fromFile), Want(c.pos, c.n)) << c.pos << "+" << c.n;
    EXPECT_EQ(fromFile, c.fromFile) << c.pos << "+" << c.n;
  }
  std::mt19937 rng(9);
  std::uniform_int_distribution<Position> at(0, end - 1);
  for (int i = 0; i < 2000; ++i) {
    const Position p = at(rng);
    const size_t n = i % 5 ? rng() % 64 : rng() % 40000;
    bool fromFile = false;
    ASSERT_EQ(ReadAt(p, n, &fromFile), Want(p, n)) << "read " << i << " at " << p << "+" << n;
  }
  file->ReadAhead(0);
  bool fromFile = false;
  EXPECT_EQ(ReadAt(1, 16, &fromFile), Want(1, 16));
  EXPECT_TRUE(fromFile);
}

}  // namespace

// A lent buffer: the next Hold that can take it reads the lent part into
// it and the rest into the range in one read; while lent, reads of the part
// give the file's bytes from it; EndLend keeps the bytes only when the part
// starts the range asked for and lies inside it, else puts them back; bytes
// kept are read again from the file when wanted after the lend; nothing is
// written to the buffer past its capacity.
TEST_F(MxfHeld, ALentBufferTakesItsPartOfTheHeldRead)
{
  const Position at = file->Size() / 3;
  const size_t n = 60000, off = 1000, tail = 9000, lent = n - off - tail;
  struct Case {
    const char* what;
    size_t capacity;
    Position endAt;  // EndLend's range
    size_t endN;
    size_t taken;  // what EndLend answers
  };
  const Case cases[] = {
      {"exactly the part", lent, at + Position(off), lent, lent},
      {"the start of a longer part", lent, at + Position(off), lent + 500, lent},
      {"a part starting later", lent, at + Position(off) + 1, lent, 0},
      {"a shorter part", lent, at + Position(off), lent - 1, 0},
      {"a buffer too small", lent - 1, at + Position(off), lent, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(file->Open(path));
    std::vector<uint8_t> buf(lent + 64, 0xA5);
    file->Lend(buf.data(), c.capacity, off, tail);
    const uint64_t before = file->ReadCalls();
    ASSERT_TRUE(file->Hold(at, n));
    EXPECT_EQ(file->ReadCalls(), before + 1);
    const bool took = c.capacity >= lent;
    if (took) {
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + long(lent), bytes.begin() + long(at + Position(off))));
    }
    EXPECT_TRUE(std::all_of(buf.begin() + long(c.capacity), buf.end(), [](uint8_t b) { return b == 0xA5; }));
    bool fromFile = true;
    // Across the lent part's start and end while lent.
    EXPECT_EQ(ReadAt(at + Position(off) - 8, 16, &fromFile), Want(at + Position(off) - 8, 16));
    EXPECT_FALSE(fromFile);
    EXPECT_EQ(ReadAt(at + Position(n - tail) - 8, 16, &fromFile), Want(at + Position(n - tail) - 8, 16));
    EXPECT_FALSE(fromFile);
    EXPECT_EQ(file->EndLend(c.endAt, c.endN), took ? c.taken : 0u);
    // The caller reuses its buffer: the range still gives the file's bytes.
    std::fill(buf.begin(), buf.end(), uint8_t(0x5A));
    EXPECT_EQ(ReadAt(at, n, &fromFile), Want(at, n));
    EXPECT_EQ(fromFile, took && c.taken > 0);  // the kept bytes read back once
    EXPECT_EQ(ReadAt(at + Position(off), 100, &fromFile), Want(at + Position(off), 100));
    EXPECT_FALSE(fromFile);
  }
}
