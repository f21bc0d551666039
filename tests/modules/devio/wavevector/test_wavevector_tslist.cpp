// The transport-stream listing page from PAT and PMT sections as the
// network-stream board hands them to the engine: rows by stream type and
// first descriptor, cut to the width, and sections that run short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deviobase.h"
#include "scopetest.h"
#include "tstools.h"

using namespace scopetest;

namespace {

void crc(std::vector<uint8_t>* s)
{
  const uint32_t c = tstools::Crc32Mpeg(s->data(), s->size());
  for (int i = 3; i >= 0; --i) s->push_back(uint8_t(c >> (8 * i)));
}

std::vector<uint8_t> patOf(const std::vector<std::pair<uint16_t, uint16_t>>& programs)
{
  std::vector<uint8_t> s = {0x00, 0xB0, 0, 0x00, 0x01, 0xC1, 0, 0};
  for (const auto& p : programs) {
    s.push_back(uint8_t(p.first >> 8));
    s.push_back(uint8_t(p.first));
    s.push_back(uint8_t(0xE0 | p.second >> 8));
    s.push_back(uint8_t(p.second));
  }
  s[2] = uint8_t(s.size() - 3 + 4);
  crc(&s);
  return s;
}

struct Es {
  uint8_t type;
  uint16_t pid;
  std::vector<uint8_t> info;
};

std::vector<uint8_t> pmtOf(const std::vector<Es>& streams)
{
  std::vector<uint8_t> s = {0x02, 0xB0, 0, 0x00, 0x01, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0x00};
  for (const auto& e : streams) {
    s.push_back(e.type);
    s.push_back(uint8_t(0xE0 | e.pid >> 8));
    s.push_back(uint8_t(e.pid));
    s.push_back(uint8_t(0xF0 | e.info.size() >> 8));
    s.push_back(uint8_t(e.info.size()));
    s.insert(s.end(), e.info.begin(), e.info.end());
  }
  s[2] = uint8_t(s.size() - 3 + 4);
  crc(&s);
  return s;
}

std::vector<std::string> page(CWaveVector& e, int W = 1024, int H = 600)
{
  std::vector<uint8_t> px(size_t(W) * H * 4);
  KVDrawSurface* d = nullptr;
  EXPECT_EQ(GetDrawType(1, uint32_t(W), uint32_t(H), uint32_t(W) * 4, px.data(), &d), 0);
  e.DrawTsListing(W, H, d);
  ReleaseDraw(d);
  return e.m_tsLines;
}

TEST(ScopeTsListing, RowsByTypeAndDescriptor)
{
  CWaveVector e(nullptr);
  EXPECT_EQ(page(e), std::vector<std::string>{"No Information Available"});
  const auto pat = patOf({{1, 0x1000}, {2, 0x1001}});
  const auto pmt = pmtOf({{0x1B, 256, {}},
                          {0x06, 257, {5, 4, 'A', 'C', '-', '3'}},
                          {0x0F, 258, {0x40, 0}},
                          {0x0F, 259, {43, 0}},
                          {0x99, 260, {}}});
  g_devioServices.scopeSetTsTables(&e, pat.data(), uint32_t(pat.size()), pmt.data(), uint32_t(pmt.size()));
  const auto lines = page(e);
  // Rows past 26 characters (the heading's estimate) are cut to 23 and
  // three full stops.
  EXPECT_EQ(lines, (std::vector<std::string>{"Program 1 PID 4096", "Program 2 PID 4097", "  #   Type   PID      Info",
                                             "  1.    27   256 AVC", "  2.     6   257 Regist...",
                                             "  3.    15   258 ADTS", "  4.    15   259 MPEG-2...",
                                             "  5.   153   260 "}));
}

TEST(ScopeTsListing, ShortAndOversizeSectionsGiveNoRows)
{
  CWaveVector e(nullptr);
  auto pat = patOf({{1, 0x1000}});
  auto pmt = pmtOf({{0x1B, 256, {}}});
  // Sections cut short, and a PMT whose stream loop claims more bytes
  // than it has.
  g_devioServices.scopeSetTsTables(&e, pat.data(), 7, pmt.data(), 9);
  EXPECT_EQ(page(e), std::vector<std::string>{"No Information Available"});
  pmt[15] = 0x0F; // ES info length high bits: past the section
  g_devioServices.scopeSetTsTables(&e, pat.data(), uint32_t(pat.size()), pmt.data(), uint32_t(pmt.size()));
  EXPECT_EQ(page(e), std::vector<std::string>{"Program 1 PID 4096"});
  // A table longer than a section is kept to a section's length; a null
  // table keeps the one before.
  std::vector<uint8_t> big(5000, 0xFF);
  g_devioServices.scopeSetTsTables(&e, nullptr, 0, big.data(), uint32_t(big.size()));
  {
    std::lock_guard<std::mutex> g(e.m_tsLock);
    EXPECT_EQ(e.m_tsPmt.size(), size_t(tstools::kMaxSection));
    EXPECT_EQ(e.m_tsPat.size(), pat.size());
  }
  EXPECT_EQ(page(e), std::vector<std::string>{"Program 1 PID 4096"});
  // Events: newest last on the page, control characters blanked.
  e.AddStreamEvent(3, 0, "a\tb\x01", 0);
  const auto lines = page(e, 2000, 600);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Event List");
  EXPECT_EQ(lines[2].find('\t'), std::string::npos);
  EXPECT_EQ(lines[2].find('\x01'), std::string::npos);
}

} // namespace
