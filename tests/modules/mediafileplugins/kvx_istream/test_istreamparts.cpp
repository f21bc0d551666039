#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "clipinfo.h"
#include "cpigen.h"
#include "istreamring.h"
#include "programrun.h"

namespace {

constexpr uint32_t kCap = CCircularBuffer::kCapacity;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(IStreamRing, AccountsForTheFreeByteAndRefusesWithoutABuffer) {
  CCircularBuffer ring;
  uint8_t b = 0;
  EXPECT_EQ(ring.FreeBytes(), 0u);
  EXPECT_FALSE(ring.Write(&b, 1));
  EXPECT_FALSE(ring.Read(&b, 1));
  EXPECT_FALSE(ring.Peek(&b, 1, 0));
  EXPECT_FALSE(ring.Skip(1));
  ASSERT_TRUE(ring.Allocate());
  EXPECT_EQ(ring.FreeBytes(), 0xEFFFFFu);
  EXPECT_EQ(ring.Used(), 0u);
  // More than the ring can ever hold would wait for ever.
  std::vector<uint8_t> big(kCap + 1);
  EXPECT_FALSE(ring.Write(big.data(), kCap + 1));
  EXPECT_FALSE(ring.Read(big.data(), kCap + 1));
}

TEST(IStreamRing, AFullRingHoldsAWriteUntilTheReaderConsumes) {
  CCircularBuffer ring;
  ASSERT_TRUE(ring.Allocate());
  const auto data = pattern(kCap, 3);
  ASSERT_TRUE(ring.Write(data.data(), kCap));
  EXPECT_EQ(ring.FreeBytes(), 0u);
  EXPECT_EQ(ring.Used(), kCap);

  std::atomic<bool> written{false};
  const uint8_t extra = 0xA5;
  std::thread writer([&] {
    EXPECT_TRUE(ring.Write(&extra, 1));
    written = true;
  });
  // Nothing has been consumed, so the write cannot have gone through.
  EXPECT_FALSE(written.load());
  uint8_t first = 0;
  ASSERT_TRUE(ring.Read(&first, 1));
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(first, data[0]);
  // Everything comes out in order, the late byte last.
  std::vector<uint8_t> rest(kCap);
  ASSERT_TRUE(ring.Read(rest.data(), kCap));
  EXPECT_TRUE(std::equal(data.begin() + 1, data.end(), rest.begin()));
  EXPECT_EQ(rest.back(), extra);
  EXPECT_EQ(ring.Used(), 0u);
}

TEST(IStreamRing, ACopyAcrossTheEndSplitsInTwo) {
  CCircularBuffer ring;
  ASSERT_TRUE(ring.Allocate());
  const uint32_t at = 0xEFFFF0;
  std::vector<uint8_t> fill(at);
  ASSERT_TRUE(ring.Write(fill.data(), at));
  ASSERT_TRUE(ring.Skip(at));
  const auto data = pattern(100, 9);
  ASSERT_TRUE(ring.Write(data.data(), 100));
  EXPECT_EQ(ring.Used(), 100u);
  // 16 bytes went to the end, 84 to the start: 84 more fit before the reader.
  EXPECT_EQ(ring.FreeBytes(), kCap - 100);
  std::vector<uint8_t> out(100);
  ASSERT_TRUE(ring.Peek(out.data(), 100, 0));
  EXPECT_EQ(out, data);
  std::vector<uint8_t> tail(20);
  ASSERT_TRUE(ring.Peek(tail.data(), 20, 10));  // starts before the end, ends after it
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.begin() + 10));
  ASSERT_TRUE(ring.Read(out.data(), 100));
  EXPECT_EQ(out, data);
  EXPECT_EQ(ring.Used(), 0u);
  EXPECT_EQ(ring.FreeBytes(), kCap);
}

TEST(IStreamRing, AWriteEndingAtTheEndLeavesPositionZero) {
  CCircularBuffer ring;
  ASSERT_TRUE(ring.Allocate());
  std::vector<uint8_t> fill(0x800000);
  ASSERT_TRUE(ring.Write(fill.data(), uint32_t(fill.size())));
  ASSERT_TRUE(ring.Skip(uint32_t(fill.size())));
  const uint32_t toEnd = CCircularBuffer::kSize - 0x800000;
  const auto data = pattern(toEnd, 1);
  ASSERT_TRUE(ring.Write(data.data(), toEnd));
  ASSERT_TRUE(ring.Skip(toEnd));  // both positions at the very end
  EXPECT_EQ(ring.Used(), 0u);
  EXPECT_EQ(ring.FreeBytes(), kCap);
  const auto more = pattern(64, 77);
  ASSERT_TRUE(ring.Write(more.data(), 64));
  std::vector<uint8_t> out(64);
  ASSERT_TRUE(ring.Read(out.data(), 64));
  EXPECT_EQ(out, more);
}

TEST(IStreamRing, PeekWaitsForItsOffsetAndLeavesTheReadPosition) {
  CCircularBuffer ring;
  ASSERT_TRUE(ring.Allocate());
  const auto data = pattern(15, 40);
  ASSERT_TRUE(ring.Write(data.data(), 14));
  std::atomic<bool> peeked{false};
  std::vector<uint8_t> out(10);
  std::thread reader([&] {
    EXPECT_TRUE(ring.Peek(out.data(), 10, 5));
    peeked = true;
  });
  EXPECT_FALSE(peeked.load());  // 14 bytes of the 15 it needs
  ASSERT_TRUE(ring.Write(data.data() + 14, 1));
  reader.join();
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 5));
  EXPECT_EQ(ring.Used(), 15u);
}

TEST(IStreamRing, StopReleasesAWaitingReaderAndResetClearsIt) {
  CCircularBuffer ring;
  ASSERT_TRUE(ring.Allocate());
  std::atomic<int> result{-1};
  std::thread reader([&] {
    uint8_t b[4];
    result = ring.Read(b, 4) ? 1 : 0;
  });
  ring.stop = true;
  reader.join();
  EXPECT_EQ(result.load(), 0);
  uint8_t b = 1;
  EXPECT_FALSE(ring.Write(&b, 1));
  ring.Reset();
  EXPECT_FALSE(ring.stop.load());
  EXPECT_TRUE(ring.Write(&b, 1));
  EXPECT_EQ(ring.Used(), 1u);
}

TEST(IStreamRing, OneProducerAndOneConsumerPassEveryByteInOrder) {
  CCircularBuffer ring;
  ASSERT_TRUE(ring.Allocate());
  // More than the ring holds, in datagram-sized pieces against larger reads.
  const size_t total = size_t(CCircularBuffer::kSize) * 2 + 12345;
  std::thread producer([&] {
    std::vector<uint8_t> d(1316);
    size_t sent = 0;
    while (sent < total) {
      const uint32_t n = uint32_t(std::min(d.size(), total - sent));
      for (uint32_t i = 0; i < n; ++i) d[i] = uint8_t((sent + i) * 31 >> 3);
      ASSERT_TRUE(ring.Write(d.data(), n));
      sent += n;
    }
  });
  std::vector<uint8_t> r(65536);
  size_t got = 0, wrong = 0;
  while (got < total) {
    const uint32_t n = uint32_t(std::min(r.size(), total - got));
    ASSERT_TRUE(ring.Read(r.data(), n));
    for (uint32_t i = 0; i < n; ++i) wrong += r[i] != uint8_t((got + i) * 31 >> 3);
    got += n;
  }
  producer.join();
  EXPECT_EQ(wrong, 0u);
}

// Clip information.

struct CpiDir {
  lumrixtest::ProgramTempDir dir{"istream_cpi", "LUMRIX_KEEP_TEST_FILES"};
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    writeCpi(dir / name, bytes);
    return dir / name;
  }
};

TEST(ClipInfo, LoadsTheSectionsAndTheTimecode) {
  CpiDir d;
  const CpiLayout l = makeCpi();
  ClipInfoFile* r = nullptr;
  ASSERT_EQ(clipInfoOpen(d.write("00000.cpi", l.bytes).c_str(), &r), CLIPINFO_OK);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r->header.typeIndicator, 4), "HDMV");
  EXPECT_EQ(r->header.sequenceInfoStart, l.sequenceStart);
  EXPECT_EQ(r->header.programInfoStart, l.programStart);
  EXPECT_EQ(r->header.cpiStart, l.cpiStart);
  EXPECT_EQ(r->header.clipMarkStart, l.clipMarkStart);
  EXPECT_EQ(r->header.extensionDataStart, l.extensionStart);
  EXPECT_EQ(r->clipInfo[0], 0x5A);
  EXPECT_EQ(r->atcSequenceCount, 1);
  EXPECT_EQ(r->sequenceInfoLength, 8u);
  ASSERT_EQ(r->stcEntryCount, 1u);
  uint32_t start = 0;
  memcpy(&start, r->stcEntries + 8, 4);
  EXPECT_EQ(start, 0x00010000u);
  EXPECT_EQ(r->programCount, 1);
  ASSERT_NE(r->programBody, nullptr);
  EXPECT_EQ(r->programBody[7], 0x1B);
  EXPECT_EQ(r->cpiLength, 4u);
  EXPECT_EQ(r->extensionEntryCount, 1);
  EXPECT_EQ(r->extensionDataBlockStart, l.extensionStart + 12);
  uint8_t tc[4] = {};
  ASSERT_TRUE(clipInfoTimecode(r, tc));
  EXPECT_EQ(std::vector<uint8_t>(tc, tc + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x12}));
  clipInfoRelease(&r);
  EXPECT_EQ(r, nullptr);
  clipInfoRelease(&r);  // twice is harmless
}

TEST(ClipInfo, NoExtensionEntriesLoadsWithoutABody) {
  CpiDir d;
  CpiRecipe rec;
  rec.extensionEntries = 0;
  ClipInfoFile* r = nullptr;
  ASSERT_EQ(clipInfoOpen(d.write("a.cpi", makeCpi(rec).bytes).c_str(), &r), CLIPINFO_OK);
  EXPECT_EQ(r->extensionBody, nullptr);
  uint8_t tc[4];
  EXPECT_FALSE(clipInfoTimecode(r, tc));
  clipInfoRelease(&r);
}

// Broken files: each gives its code and leaves a record the caller frees.
struct BrokenCpi {
  const char* what;
  std::function<std::vector<uint8_t>()> bytes;
  int32_t code;
};

std::vector<uint8_t> cutAt(size_t n) {
  auto b = makeCpi().bytes;
  b.resize(n);
  return b;
}

TEST(ClipInfo, BrokenFilesGiveTheirCodes) {
  const CpiLayout good = makeCpi();
  auto withLength = [](CpiRecipe r) { return makeCpi(r).bytes; };
  CpiRecipe seqHuge, progHuge, extHuge;
  seqHuge.sequenceLength = 0x7FFFFFF0;
  progHuge.programLength = 0xFFFFFFFF;
  extHuge.extensionLength = 0x40000000;
  const std::vector<BrokenCpi> cases = {
      {"empty", [] { return std::vector<uint8_t>(); }, CLIPINFO_SHORT_HEADER},
      {"39 bytes", [] { return cutAt(39); }, CLIPINFO_SHORT_HEADER},
      {"cut in the clip information", [] { return cutAt(600); }, CLIPINFO_OPEN_FAILED},
      {"cut before the clip marks", [&] { return cutAt(good.clipMarkStart + 2); }, CLIPINFO_BAD_SEQUENCE},
      {"sequence length beyond the file", [&] { return withLength(seqHuge); }, CLIPINFO_BAD_BODY},
      {"program length beyond the file", [&] { return withLength(progHuge); }, CLIPINFO_BAD_BODY},
      {"extension length beyond the file", [&] { return withLength(extHuge); }, CLIPINFO_BAD_EXTENSION_BODY},
      {"cut in the extension header", [&] { return cutAt(good.extensionStart + 6); }, CLIPINFO_BAD_EXTENSION},
      {"cut in the extension body", [&] { return cutAt(good.bytes.size() - 3); }, CLIPINFO_BAD_EXTENSION_BODY},
      {"CPI address past the end",
       [&] {
         auto b = good.bytes;
         cpiSet32(b, 16, uint32_t(b.size()) + 100);
         return b;
       },
       CLIPINFO_BAD_CPI},
      {"STC entries cut",
       [&] {
         auto b = good.bytes;
         b[good.sequenceStart + 6 + 4] = 200;  // 200 entries of 16 bytes are not there
         return b;
       },
       CLIPINFO_BAD_BODY},
  };
  CpiDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClipInfoFile* r = nullptr;
    EXPECT_EQ(clipInfoOpen(d.write("bad.cpi", c.bytes()).c_str(), &r), c.code);
    EXPECT_NE(r, nullptr);
    clipInfoRelease(&r);
  }
  ClipInfoFile* r = nullptr;
  EXPECT_EQ(clipInfoOpen((d.dir / "missing.cpi").c_str(), &r), CLIPINFO_OPEN_FAILED);
  EXPECT_NE(r, nullptr);
  clipInfoRelease(&r);
}

TEST(ClipInfo, ATimecodeTagAtTheEndOfItsBlockIsNotReadPastIt) {
  CpiDir d;
  for (uint32_t overrun : {1u, 4u, 8u}) {
    SCOPED_TRACE(overrun);
    CpiRecipe rec;
    rec.tagOverrun = overrun;
    ClipInfoFile* r = nullptr;
    ASSERT_EQ(clipInfoOpen(d.write("t.cpi", makeCpi(rec).bytes).c_str(), &r), CLIPINFO_OK);
    uint8_t tc[4] = {};
    EXPECT_FALSE(clipInfoTimecode(r, tc));
    clipInfoRelease(&r);
  }
}

TEST(ClipInfo, AStreamFindsItsClipInformationBesideItsFolder) {
  CpiDir d;
  const std::string root = d.dir / "PRIVATE/AVCHD/BDMV";
  ASSERT_EQ(system(("mkdir -p " + root + "/STREAM " + root + "/CLIPINF " + root + "/stream " + root + "/clipinf").c_str()), 0);
  writeCpi(root + "/CLIPINF/00001.CPI", makeCpi().bytes);
  writeCpi(root + "/CLIPINF/00002.cpi", makeCpi().bytes);
  EXPECT_EQ(clipInfoPathFor(root + "/STREAM/00001.MTS"), root + "/CLIPINF/00001.CPI");
  EXPECT_EQ(clipInfoPathFor(root + "/STREAM/00002.m2ts"), root + "/CLIPINF/00002.cpi");
  EXPECT_EQ(clipInfoPathFor(root + "/STREAM/00003.MTS"), "");  // no clip information
  EXPECT_EQ(clipInfoPathFor(root + "/00001.MTS"), "");         // not in a STREAM folder
  EXPECT_EQ(clipInfoPathFor("00001.MTS"), "");
}

}  // namespace
