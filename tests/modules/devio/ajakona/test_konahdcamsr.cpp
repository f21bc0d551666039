// HDCAM SR frames sent as SDTI over dual link into a simulated KONA 4. A
// test deck lays a stream of compressed frames into the captures the card
// delivers (the 16-byte block headers and 8-byte frame headers of
// kvhdcamsr.h, the bytes in the low eight bits of each link's 10-bit words);
// the record step must hand back every frame whole, also those cut by the
// end of a capture.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ajastore.h"
#include "framemem.h"
#include "kvhdcamsr.h"
#include "kvlist.h"
#include "scratch_cleanup.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

using Bytes = std::vector<uint8_t>;

// A captured frame as the card stores it: 1112 lines of 5120 bytes (the
// tall 1080-line geometry); the join reads the first 1081.
constexpr size_t kLineBytes = 5120;
constexpr size_t kCaptureBytes = 1112 * kLineBytes;

void put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// An 8-bit SDTI data word in 10 bits: bit 8 the even parity of bits 0-7,
// bit 9 its inverse.
uint32_t sdtiWord(uint8_t b)
{
  const uint32_t parity = uint32_t(__builtin_popcount(b) & 1);
  return uint32_t(b) | parity << 8 | (parity ^ 1u) << 9;
}

// The deck's piece of the stream for one capture into the capture's lines:
// blocks 0-539 of the joined frame hold card lines 2k (link A, the odd
// bytes of the block) and 2k+1 (link B, the even bytes). `perBlock` bytes of
// the piece go into each block.
Bytes captureOf(const Bytes& piece, uint32_t perBlock, size_t captureBytes = kCaptureBytes)
{
  Bytes frame(captureBytes, 0);
  size_t at = 0;
  for (uint32_t b = 0; b < 540 && at < piece.size(); ++b) {
    uint8_t block[HDCAMSR_SDTI_BLOCK_BYTES] = {};
    const uint32_t n = uint32_t(std::min<size_t>(perBlock, piece.size() - at));
    memcpy(block, "SRBK", 4);
    put16(block + 4, b);
    put16(block + 6, n);
    memcpy(block + HDCAMSR_SDTI_BLOCK_HEADER, piece.data() + at, n);
    put32(block + 8, hdcamsrCrc32(block + HDCAMSR_SDTI_BLOCK_HEADER, n));
    at += n;
    for (int link = 0; link < 2; ++link) {
      uint8_t* line = frame.data() + (2 * size_t(b) + size_t(link)) * kLineBytes;
      // Link A's bytes sit at the odd places of the block, B's at the even.
      const int first = link == 0 ? 1 : 0;
      for (size_t w = 0; w < kLineBytes / 4; ++w) {
        uint32_t word = 0;
        for (int s = 0; s < 3; ++s) word |= sdtiWord(block[6 * w + size_t(2 * s + first)]) << (10 * s);
        memcpy(line + 4 * w, &word, 4);
      }
    }
  }
  return frame;
}

// The deck: items back to back, each behind its 8-byte header, cut into
// pieces of at most `room` bytes (540 blocks of `perBlock`); a header never
// straddles two pieces.
std::vector<Bytes> deckPieces(const std::vector<Bytes>& items, size_t room)
{
  std::vector<Bytes> pieces(1);
  for (const Bytes& item : items) {
    if (room - pieces.back().size() < HDCAMSR_SDTI_ITEM_HEADER) pieces.emplace_back();
    uint8_t h[HDCAMSR_SDTI_ITEM_HEADER];
    memcpy(h, "HSRF", 4);
    put32(h + 4, uint32_t(item.size()));
    pieces.back().insert(pieces.back().end(), h, h + sizeof h);
    size_t at = 0;
    while (at < item.size()) {
      if (pieces.back().size() == room) pieces.emplace_back();
      const size_t n = std::min(room - pieces.back().size(), item.size() - at);
      pieces.back().insert(pieces.back().end(), item.begin() + long(at), item.begin() + long(at + n));
      at += n;
    }
  }
  return pieces;
}

Bytes pattern(size_t n, uint8_t seed)
{
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

Bytes readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KonaHdcamSr : public KonaChannelTest {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(KonaChannelTest::SetUp());
    driveByHand(m_b);
    ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
    // HD-SDI dual-link transfer of compression 64: an SDTI capture.
    m_aja->m_transferType = 0x20100000u;
    m_aja->m_compression = 64;
    ASSERT_TRUE(m_b->IsDualLinkTransferType());
    m_b->m_frameBufferBytes = uint32_t(kCaptureBytes);
  }
  // One capture through the board's SDTI handling, as a DFRAME of the pool.
  int32_t process(const Bytes& capture, bool idle)
  {
    DFRAME* f = nullptr;
    if (DFrameMem(DFM_ALLOC, uint32_t(capture.size()), 0, &f) != 0 || !f) return -99;
    memcpy(f->data, capture.data(), capture.size());
    f->length = uint32_t(capture.size());
    const int32_t r = m_b->ProcessHdcamSrFrame(f, idle);
    DFrameMem(DFM_FREE, 0, 0, &f);
    return r;
  }
  // Everything on the record queue, oldest first, with its frame numbers.
  std::vector<Bytes> takeAll(std::vector<int32_t>* numbers = nullptr)
  {
    std::vector<Bytes> out;
    for (;;) {
      DFRAME* f = nullptr;
      if (avGetRecFrame(&m_h, 1, 1, &f) != 0 || !f) break;
      // DFRAME is packed: its members are copied out, never bound by reference.
      const uint8_t* data = f->data;
      out.emplace_back(data, data + f->length);
      if (numbers) numbers->push_back(f->frameNumber);
      avFreeFrame(&m_h, 1, 1, f);
    }
    return out;
  }
};

} // namespace

// The join of a capture: 8,294,400 bytes; its first 540 groups are the
// deck's blocks byte for byte (the low bytes of both links interleaved).
TEST_F(KonaHdcamSr, JoinGivesTheDecksBlocks)
{
  const Bytes piece = pattern(540 * 7000, 3);
  const Bytes capture = captureOf(piece, 7000);
  Bytes joined(kHdcamSrJoinBytes + 16, 0xEE);
  const uint32_t* a = reinterpret_cast<const uint32_t*>(capture.data());
  ASSERT_EQ(joinFrameByte(joined.data(), a, a + 1280), kHdcamSrJoinBytes);
  EXPECT_EQ(joined[kHdcamSrJoinBytes], 0xEE);  // nothing written past it
  for (uint32_t b : {0u, 1u, 271u, 539u}) {
    const uint8_t* block = joined.data() + size_t(b) * HDCAMSR_SDTI_BLOCK_BYTES;
    EXPECT_EQ(memcmp(block, "SRBK", 4), 0) << b;
    EXPECT_EQ(memcmp(block + 16, piece.data() + size_t(b) * 7000, 7000), 0) << b;
  }
  HDCAMSR_GROUP* g = hdcamsrSdtiCreate(joined.data(), kHdcamSrJoinBytes, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->valid, 1);   // the second field's re-read lines carry no signature
  hdcamsrDelete(g);
}

// The Part's cases, capture by capture: the frames each capture delivers.
TEST_F(KonaHdcamSr, CutFramesAreCompletedByTheNextCapture)
{
  struct Case {
    const char* name;
    std::vector<size_t> sizes;       // the deck's frames
    size_t room;                     // bytes of stream per capture
    std::vector<size_t> delivered;   // frames on the queue after each capture
  };
  const std::vector<Case> cases = {
      // 100, 100 and 60 bytes of a 150-byte frame: two now, the third with
      // the next capture.
      {"cut third", {100, 100, 150, 80}, 8 + 100 + 8 + 100 + 8 + 60, {2, 4}},
      // A whole frame smaller than the one before is not a cut one.
      {"smaller whole", {100, 100, 60}, 4000, {3}},
      // Cut in every capture.
      {"every capture cut", {500, 500, 500, 500}, 700, {1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> items;
    for (size_t i = 0; i < c.sizes.size(); ++i) items.push_back(pattern(c.sizes[i], uint8_t(17 * i + 1)));
    const std::vector<Bytes> pieces = deckPieces(items, c.room);
    ASSERT_EQ(pieces.size(), c.delivered.size());
    std::vector<Bytes> got;
    for (size_t k = 0; k < pieces.size(); ++k) {
      ASSERT_EQ(process(captureOf(pieces[k], 100), false), 1) << k;
      for (Bytes& b : takeAll()) got.push_back(std::move(b));
      EXPECT_EQ(got.size(), c.delivered[k]) << "capture " << k;
    }
    ASSERT_EQ(got.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_TRUE(got[i] == items[i]) << "frame " << i;
    m_b->ReleaseHdcamSr();
  }
}

// Captures no recording takes add nothing but keep the stream: the frame
// cut by an idle capture is whole in the first recorded one. Unusable
// captures answer -1 and deliver nothing.
TEST_F(KonaHdcamSr, IdleAndUnusableCaptures)
{
  const std::vector<Bytes> items = {pattern(300, 1), pattern(300, 2), pattern(300, 3)};
  const std::vector<Bytes> pieces = deckPieces(items, 500);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(process(captureOf(pieces[0], 100), true), 1);
  EXPECT_TRUE(takeAll().empty());
  EXPECT_EQ(process(captureOf(pieces[1], 100), false), 1);
  const std::vector<Bytes> got = takeAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0] == items[1]);
  EXPECT_TRUE(got[1] == items[2]);

  Bytes damaged = captureOf(deckPieces({pattern(900, 4)}, 4000)[0], 100);
  damaged[3 * kLineBytes + 40] ^= 0x5;   // block 1's payload (link B)
  Bytes empty(kCaptureBytes, 0);
  const Bytes shortCapture = captureOf(deckPieces({pattern(900, 5)}, 4000)[0], 100, kHdcamSrSourceBytes - 4);
  EXPECT_EQ(process(damaged, false), -1);
  EXPECT_EQ(process(empty, false), -1);
  EXPECT_EQ(process(shortCapture, false), -1);
  EXPECT_TRUE(takeAll().empty());
}

// Through the card: ffmpeg's JPEG frames laid by the deck into SDTI
// captures on SDI input 1, recorded by the record step. Each frame read
// back with avGetRecFrame equals ffmpeg's file, numbered from 0, and the
// frames together decode in ffmpeg to the same pictures as ffmpeg's files.
TEST_F(KonaHdcamSr, RecordedFramesAreTheDecksFrames)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  char tmpl[] = "/tmp/lumrix-hdcamsr-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  lumrixtest::removeAtExit(dir);
  const std::string pat = dir + "/f%03d.jpg";
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 12 -c:v mjpeg "
                    "-q:v 2 -f image2 '" + pat + "'").c_str()), 0);
  std::vector<Bytes> items;
  for (int i = 1; i <= 12; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/f%03d.jpg", i);
    items.push_back(readFile(dir + name));
    ASSERT_GT(items.back().size(), 1000u);
  }
  for (uint32_t perBlock : {HDCAMSR_SDTI_BLOCK_PAYLOAD, 300u}) {
    SCOPED_TRACE(perBlock);
    const std::vector<Bytes> pieces = deckPieces(items, size_t(perBlock) * 540);
    std::vector<SimFrame> cable;
    for (const Bytes& p : pieces) {
      SimFrame f;
      f.video = captureOf(p, perBlock);
      cable.push_back(std::move(f));
    }
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_b->RecStartCirc(), 0);
    tickToRecordStart(m_b, false);
    m_dev->FeedInput(1, cable);
    for (size_t k = 0; k < cable.size(); ++k) {
      BoardSimTick();
      EXPECT_EQ(m_b->RecordStep(), 1) << k;
    }
    m_b->RecStopCirc();
    std::vector<int32_t> numbers;
    const std::vector<Bytes> got = takeAll(&numbers);
    ASSERT_EQ(got.size(), items.size());
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == items[i]) << "frame " << i;
      EXPECT_EQ(numbers[i], int32_t(i));
      joined.append(reinterpret_cast<const char*>(got[i].data()), got[i].size());
    }
    const std::string out = dir + "/recorded.mjpeg";
    std::ofstream(out, std::ios::binary) << joined;
    const std::string ours = lumrixtest::runBytes("ffmpeg -v error -f mjpeg -i '" + out + "' -f framemd5 -");
    const std::string theirs = lumrixtest::runBytes("ffmpeg -v error -i '" + pat + "' -f framemd5 -");
    ASSERT_FALSE(theirs.empty());
    // The stream headers differ (image2 against mjpeg); the pictures not.
    auto rows = [](const std::string& s) {
      std::vector<std::string> r;
      size_t at = 0;
      while (at < s.size()) {
        size_t e = s.find('\n', at);
        if (e == std::string::npos) e = s.size();
        const std::string line = s.substr(at, e - at);
        if (!line.empty() && line[0] != '#') r.push_back(line.substr(line.rfind(',') + 1));
        at = e + 1;
      }
      return r;
    };
    EXPECT_EQ(rows(ours), rows(theirs));
    EXPECT_EQ(rows(ours).size(), items.size());
    m_b->ReleaseHdcamSr();
  }
}
