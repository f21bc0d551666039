// The transport-stream toolkit layer: packet split, PCR, PSI sections with
// their CRC, PAT and PMT, PES times; every length checked against what is
// there.
#include "tstools.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

using namespace tstools;

std::vector<uint8_t> PacketOf(uint32_t pid, bool start, const std::vector<uint8_t>& payload, int adaptation = -1)
{
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((start ? 0x40 : 0) | (pid >> 8));
  p[2] = uint8_t(pid);
  size_t at = 4;
  if (adaptation >= 0) {
    p[3] = 0x30;
    p[4] = uint8_t(adaptation);
    if (adaptation > 0) p[5] = 0;
    at = 5 + size_t(adaptation);
  } else {
    p[3] = 0x10;
  }
  for (size_t i = 0; i < payload.size() && at + i < 188; ++i) p[at + i] = payload[i];
  return p;
}

std::vector<uint8_t> WithCrc(std::vector<uint8_t> s)
{
  const uint32_t crc = Crc32Mpeg(s.data(), s.size());
  s.push_back(uint8_t(crc >> 24));
  s.push_back(uint8_t(crc >> 16));
  s.push_back(uint8_t(crc >> 8));
  s.push_back(uint8_t(crc));
  return s;
}

// A PAT section listing the given (program, PMT PID) pairs.
std::vector<uint8_t> Pat(const std::vector<std::pair<int, int>>& programs)
{
  const size_t len = 5 + 4 * programs.size() + 4;
  std::vector<uint8_t> s = {0x00, uint8_t(0xB0 | (len >> 8)), uint8_t(len), 0x00, 0x01, 0xC1, 0x00, 0x00};
  for (auto& p : programs) {
    s.push_back(uint8_t(p.first >> 8));
    s.push_back(uint8_t(p.first));
    s.push_back(uint8_t(0xE0 | (p.second >> 8)));
    s.push_back(uint8_t(p.second));
  }
  return WithCrc(s);
}

TEST(TstoolsPacket, SplitsHeaderAdaptationAndPayload)
{
  auto p = PacketOf(0x100, true, {1, 2, 3}, 7);
  Packet pk;
  ASSERT_EQ(SplitPacket(p.data(), p.size(), &pk), kSplitOk);
  EXPECT_EQ(pk.pid, 0x100u);
  EXPECT_TRUE(pk.unitStart);
  EXPECT_EQ(pk.adaptationLength, 7u);
  EXPECT_EQ(pk.payloadLength, 188u - 12u);
  EXPECT_EQ(pk.payload[0], 1);
}

TEST(TstoolsPacket, RefusesWhatIsNoPacket)
{
  struct Row {
    const char* what;
    size_t size;
    uint8_t sync;
    int adaptation;
    int32_t result;
  };
  const Row rows[] = {
    {"short", 187, 0x47, -1, kSplitShort},
    {"no sync", 188, 0x46, -1, kSplitNoSync},
    {"adaptation past the packet", 188, 0x47, 190, kSplitBadAdaptation},
    {"adaptation leaving no payload byte", 188, 0x47, 183, kSplitBadAdaptation},
  };
  for (const Row& r : rows) {
    auto p = PacketOf(0x100, false, {}, r.adaptation > 183 ? 0 : r.adaptation);
    p[0] = r.sync;
    if (r.adaptation > 183) p[4] = uint8_t(r.adaptation);
    Packet pk;
    EXPECT_EQ(SplitPacket(p.data(), r.size, &pk), r.result) << r.what;
  }
}

TEST(TstoolsPacket, ReadsThePcr)
{
  // base 0x123456789 (33 bits), extension 0x45.
  const uint64_t base = 0x123456789ull, ext = 0x45;
  uint8_t a[7] = {0x10, uint8_t(base >> 25), uint8_t(base >> 17), uint8_t(base >> 9), uint8_t(base >> 1),
                  uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8)), uint8_t(ext)};
  uint64_t pcr = 0;
  ASSERT_TRUE(GetPcr(a, 7, &pcr));
  EXPECT_EQ(pcr, base * 300 + ext);
  EXPECT_FALSE(GetPcr(a, 6, &pcr));
  a[0] = 0;
  EXPECT_FALSE(GetPcr(a, 7, &pcr));
}

TEST(TstoolsPsi, CrcOfAWholeSectionIsZero)
{
  auto s = Pat({{1, 0x1000}});
  EXPECT_EQ(Crc32Mpeg(s.data(), s.size()), 0u);
  // The check value of the MPEG-2 CRC over "123456789".
  EXPECT_EQ(Crc32Mpeg(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x0376E6E7u);
}

TEST(TstoolsPsi, GathersASectionAcrossPackets)
{
  std::vector<std::pair<int, int>> programs;
  for (int i = 1; i <= 60; ++i) programs.push_back({i, 0x1000 + i});  // 255 bytes: two packets
  auto s = Pat(programs);
  std::vector<uint8_t> first(s.begin(), s.begin() + 183);
  first.insert(first.begin(), 0);  // pointer_field
  std::vector<uint8_t> second(s.begin() + 183, s.end());
  SectionBuffer b;
  EXPECT_EQ(b.Add(second.data(), uint32_t(second.size()), false), SectionBuffer::kNotStarted);
  EXPECT_EQ(b.Add(first.data(), uint32_t(first.size()), true), SectionBuffer::kIncomplete);
  ASSERT_EQ(b.Add(second.data(), uint32_t(second.size()), false), SectionBuffer::kComplete);
  ProgramList list;
  ASSERT_TRUE(ExtractProgramList(b.Data(), b.Size(), &list));
  ASSERT_EQ(list.size(), 60u);
  EXPECT_EQ(list[59].pmtPid, 0x1000 + 60);
}

TEST(TstoolsPsi, RefusesDamagedSections)
{
  auto good = Pat({{1, 0x1000}});
  struct Row {
    const char* what;
    std::vector<uint8_t> payload;
    int32_t result;
  };
  auto withPointer = [](std::vector<uint8_t> s, uint8_t pointer) {
    s.insert(s.begin(), pointer);
    return s;
  };
  auto badCrc = good;
  badCrc[9] ^= 1;
  auto longLength = good;
  longLength[1] = 0xBF;  // section_length 0xFFF
  longLength[2] = 0xFF;
  const Row rows[] = {
    {"bad CRC", withPointer(badCrc, 0), SectionBuffer::kBadCrc},
    {"pointer past the payload", withPointer(good, 200), SectionBuffer::kBadPointer},
    {"length past the largest section", withPointer(longLength, 0), SectionBuffer::kBadLength},
    {"empty", {}, SectionBuffer::kBadPointer},
  };
  for (const Row& r : rows) {
    SectionBuffer b;
    EXPECT_EQ(b.Add(r.payload.data(), uint32_t(r.payload.size()), true), r.result) << r.what;
  }
  SectionBuffer b;
  auto p = withPointer(good, 0);
  EXPECT_EQ(b.Add(p.data(), uint32_t(p.size()), true), SectionBuffer::kComplete);
}

TEST(TstoolsPsi, ParsesAndComparesPmts)
{
  // Program 1, PCR PID 0x100, H.264 on 0x100 with one descriptor, AAC on 0x101.
  std::vector<uint8_t> s = {0x02, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00,
                            0x1B, 0xE1, 0x00, 0xF0, 0x03, 0x0A, 0x01, 0x65, 0x0F, 0xE1, 0x01, 0xF0, 0x00};
  s[2] = uint8_t(s.size() - 3 + 4);
  s = WithCrc(s);
  Pmt pmt;
  ASSERT_TRUE(ExtractPmt(s.data(), uint32_t(s.size()), &pmt));
  EXPECT_EQ(pmt.pcrPid, 0x100);
  ASSERT_EQ(pmt.streams.size(), 2u);
  EXPECT_EQ(pmt.streams[0].streamType, 0x1B);
  EXPECT_EQ(pmt.streams[0].esInfo.size(), 3u);
  EXPECT_EQ(pmt.streams[1].pid, 0x101);
  Pmt same;
  ASSERT_TRUE(ExtractPmt(s.data(), uint32_t(s.size()), &same));
  EXPECT_TRUE(SamePmt(pmt, same));
  same.streams[1].streamType = 0x81;
  EXPECT_FALSE(SamePmt(pmt, same));
  // An ES_info length past the section is refused.
  auto bad = s;
  bad[16] = 0x40;
  EXPECT_FALSE(ExtractPmt(bad.data(), uint32_t(bad.size()), &pmt));
}

TEST(TstoolsPes, ReadsPtsAndDts)
{
  auto ts = [](uint8_t marker, uint64_t t) {
    return std::vector<uint8_t>{uint8_t(marker << 4 | ((t >> 29) & 0x0E) | 1), uint8_t(t >> 22),
                                uint8_t(((t >> 14) & 0xFE) | 1), uint8_t(t >> 7), uint8_t(((t << 1) & 0xFE) | 1)};
  };
  const uint64_t pts = 0x1FFFFFFF0ull, dts = 123456;
  std::vector<uint8_t> h = {0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10};
  auto a = ts(3, pts), b = ts(1, dts);
  h.insert(h.end(), a.begin(), a.end());
  h.insert(h.end(), b.begin(), b.end());
  PesHeader ph;
  ASSERT_EQ(ParsePesHeader(h.data(), uint32_t(h.size()), &ph), kPesOk);
  EXPECT_EQ(ph.pts, pts);
  EXPECT_EQ(ph.dts, dts);
  EXPECT_EQ(ph.headerLength, 19u);
  // PTS only: the DTS is the PTS.
  std::vector<uint8_t> p = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
  p.insert(p.end(), a.begin(), a.end());
  bool hp, hd;
  uint64_t P, D;
  ASSERT_EQ(GetPtsDts(p.data(), uint32_t(p.size()), &hp, &P, &hd, &D), 0);
  EXPECT_TRUE(hp && hd);
  EXPECT_EQ(D, pts);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
  };
  const Row rows[] = {
    {"no start code", {0, 0, 2, 0xE0, 0, 0, 0x80, 0, 0}, kPesNoStartCode},
    {"header data past the bytes", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 1, 2}, kPesShort},
    {"packet length shorter than the header", {0, 0, 1, 0xE0, 0, 2, 0x80, 0x00, 0}, kPesBadLength},
    {"PTS flag without its bytes", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0}, kPesBadLength},
    {"marker bits", {0, 0, 1, 0xE0, 0, 0, 0x40, 0, 0}, kPesBadMarker},
    {"five bytes", {0, 0, 1, 0xE0, 0}, kPesShort},
  };
  for (const Row& r : rows) EXPECT_EQ(ParsePesHeader(r.bytes.data(), uint32_t(r.bytes.size()), &ph), r.result) << r.what;
}

}  // namespace
