// Captions and ancillary data of an AJA channel at 1080i 29.97 in 10 bits
// with the vertical interval in its frame buffers: packets put into the
// lines of frames on SDI input 1 of a simulated KONA 4 come out of
// avGetRecFrame in the caption area's layout (the caption packet, then the
// ST 436 list of every packet), a flood of them is cut at the area's end
// with a log line, and a frame's caption area played goes back into the
// lines of the picture the output sends, so that recording it again gives
// the same bytes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ajastore.h"
#include "ancwords.h"
#include "devio.h"
#include "dframe.h"
#include "kvcaption.h"
#include "konaanc.h"
#include "programrun.h"
#include "simclip.h"
#include "stderrcapture.h"
#include "toolrun.h"

using namespace boardsim;
using namespace ajatest;

namespace {

// One packet as the test lays it into a line: its line, DID, SDID and
// user-data bytes.
struct Packet {
  uint32_t line;
  uint8_t did, sdid;
  std::vector<uint8_t> data;
};

// The whole packet's words, flag words to checksum.
std::vector<uint16_t> words(const Packet& p) { return ancWords(p.did, p.sdid, p.data); }

// The caption area a record of the packets gives, built byte by byte: the
// first DID 0x61 SDID 0x01 packet after four 0x80 bytes, then the list.
std::vector<uint8_t> expectedArea(const std::vector<Packet>& packets, uint32_t* captionLength)
{
  std::vector<uint8_t> a(4, 0x80);
  for (const Packet& p : packets)
    if (p.did == 0x61 && p.sdid == 0x01) {
      a.push_back(p.did);
      a.push_back(p.sdid);
      a.push_back(uint8_t(p.data.size()));
      a.insert(a.end(), p.data.begin(), p.data.end());
      break;
    }
  *captionLength = uint32_t(a.size());
  std::vector<uint8_t> list = {uint8_t(packets.size() >> 8), uint8_t(packets.size())};
  for (const Packet& p : packets) {
    const uint32_t s = uint32_t(p.data.size()) + 3;
    const uint8_t head[14] = {uint8_t(p.line >> 8), uint8_t(p.line), 1, 7, uint8_t(s >> 8), uint8_t(s), 0, 0, 0,
                              uint8_t(s), 0, 0, 0, 1};
    const size_t start = list.size();
    list.insert(list.end(), head, head + 14);
    list.push_back(p.did);
    list.push_back(p.sdid);
    list.push_back(uint8_t(p.data.size()));
    list.insert(list.end(), p.data.begin(), p.data.end());
    // The packet bytes padded to a multiple of 4.
    while ((list.size() - start - 14) % 4) list.push_back(0);
  }
  a.push_back(uint8_t(list.size() >> 8));
  a.push_back(uint8_t(list.size()));
  a.insert(a.end(), list.begin(), list.end());
  return a;
}

std::vector<uint8_t> bytes(uint8_t from, size_t n)
{
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
  return b;
}

class KonaAnc : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
    addKona4({0x1380B21Du});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    driveByHand(m_b);
    ASSERT_TRUE(m_b->IsVancEnabled());
    m_frameBytes = m_b->m_frameBufferBytes ? m_b->m_frameBufferBytes : m_b->m_pictureBytes;
    ASSERT_EQ(m_b->m_bytesPerLine, 5120u);
    ASSERT_GT(m_b->m_bufferLines, 1080u);
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  // A frame buffer of grey picture with the packets in their lines.
  SimFrame frameWith(const std::vector<Packet>& packets) const
  {
    SimFrame f;
    f.video.assign(m_frameBytes, 0);
    std::vector<uint32_t> next(64, 0);
    for (const Packet& p : packets) {
      uint8_t* line = f.video.writable() + size_t(p.line) * 5120;
      for (uint16_t w : words(p)) setLuma(line, next[p.line]++, w);
    }
    return f;
  }
  // Records the frames on SDI input 1, one a tick; what avGetRecFrame gives.
  // The channel captures on SDI input 1 under transport command `command`.
  void startCapture(int32_t command)
  {
    EXPECT_EQ(m_b->SetChannelDirection(1, true), 0);
    stepTimingClock(m_b->m_framePeriodUs);
    MEDIACMD c;
    initMediaCmd(&c, command);
    avSetMode(&m_h, &c);
    EXPECT_EQ(m_b->RecStartCirc(), 0);
  }
  // `linkB`, when given, goes to SDI input 2 (a dual link's second link).
  std::vector<DFRAME*> record(const std::vector<SimFrame>& frames, const std::vector<SimFrame>& linkB = {})
  {
    startCapture(3);
    MEDIACMD c;
    tickToRecordStart(m_b, false);
    m_dev->FeedInput(1, frames);
    if (!linkB.empty()) m_dev->FeedInput(2, linkB);
    for (size_t i = 0; i < frames.size(); ++i) {
      BoardSimTick();
      EXPECT_EQ(m_b->RecordStep(), 0) << i;
    }
    std::vector<DFRAME*> got;
    for (size_t i = 0; i < frames.size(); ++i) {
      DFRAME* f = nullptr;
      EXPECT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << i;
      if (f) got.push_back(f);
    }
    m_b->RecStopCirc();
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    return got;
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
  uint32_t m_frameBytes = 0;
};

const Packet kCaption9{9, 0x61, 0x01, bytes(0x10, 20)};

} // namespace

// The record layout of the packets of a capture, case by case: the caption
// packet (the first DID 0x61 SDID 0x01), then every packet in line order.
TEST_F(KonaAnc, RecordedPacketsTakeTheCaptionAreaLayout)
{
  struct Case {
    const char* name;
    std::vector<Packet> packets;
  } cases[] = {
      {"one 708 packet of 20 bytes on line 9", {kCaption9}},
      {"an AFD packet before it, another after it on its line",
       {{7, 0x41, 0x05, bytes(0xA0, 8)}, kCaption9, {9, 0x60, 0x60, bytes(0x30, 16)}}},
      {"no caption packet", {{3, 0x41, 0x05, bytes(0xA0, 8)}}},
      {"nothing", {}},
  };
  std::vector<SimFrame> frames;
  for (const Case& c : cases) frames.push_back(frameWith(c.packets));
  std::vector<DFRAME*> got = record(frames);
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = cases[i];
    DFRAME* f = got[i];
    if (c.packets.empty()) {
      EXPECT_EQ(f->captionFlags, 0u) << c.name;
      EXPECT_EQ(f->captionLength, 0u) << c.name;
      EXPECT_EQ(std::vector<uint8_t>(f->caption, f->caption + 4), std::vector<uint8_t>(4, 0x80)) << c.name;
    } else {
      uint32_t length = 0;
      const std::vector<uint8_t> want = expectedArea(c.packets, &length);
      EXPECT_EQ(f->captionFlags, 0x21000u) << c.name;
      EXPECT_EQ(f->captionLength, length) << c.name;
      EXPECT_EQ(std::vector<uint8_t>(f->caption, f->caption + want.size()), want) << c.name;
    }
    avFreeFrame(&m_h, 1, 1, f);
  }
  // The edge case in numbers: 27 caption bytes, a list of 40 with one
  // 38-byte entry (23 packet bytes and one of padding).
  uint32_t length = 0;
  const std::vector<uint8_t> one = expectedArea({kCaption9}, &length);
  EXPECT_EQ(length, 27u);
  EXPECT_EQ(one[27] << 8 | one[28], 40);
  EXPECT_EQ(one.size(), 27u + 2 + 40);
}

// A capture whose lines hold over 9000 bytes of packets: the list stops at
// the entry that would pass the 8192-byte area, the area past it untouched,
// and the cut is logged.
TEST_F(KonaAnc, AncFloodIsCutAtTheAreaWithALogLine)
{
  std::vector<Packet> flood;
  for (uint32_t line = 0; line < 34; ++line) flood.push_back({line, 0x50, 0x01, bytes(uint8_t(line), 255)});
  // 34 entries of 274 bytes (258 packet bytes padded to 260): 9324 bytes
  // with the list's head.
  const SimFrame f = frameWith(flood);
  lumrixtest::StderrCapture log;
  std::vector<DFRAME*> got = record({f});
  const std::string text = log.text();
  log.restore();
  ASSERT_EQ(got.size(), 1u);
  DFRAME* r = got[0];
  // 29 entries fit: 4 + 4 + 29 x 274 = 7954 bytes; a 30th would end at 8228.
  std::vector<Packet> kept(flood.begin(), flood.begin() + 29);
  uint32_t length = 0;
  const std::vector<uint8_t> want = expectedArea(kept, &length);
  ASSERT_LE(want.size(), size_t(DFRAME_CAPTION_BYTES));
  EXPECT_EQ(r->captionLength, 4u);
  EXPECT_EQ(std::vector<uint8_t>(r->caption, r->caption + want.size()), want);
  EXPECT_NE(text.find("AJA-ANC of frame"), std::string::npos) << text;
  EXPECT_NE(text.find("cut at 8192 bytes: 29 of 34 packets listed"), std::string::npos) << text;
  avFreeFrame(&m_h, 1, 1, r);
}

// Played: a recorded caption area goes back into the lines of the picture
// the output sends, word for word; recorded again from that output it
// gives the same area. A frame with only a 708 packet (flag 0x1000) or only
// 608 pairs gets one packet at the caption line.
TEST_F(KonaAnc, PlayedAreasGoBackIntoTheLinesAndRecordTheSame)
{
  const std::vector<Packet> packets = {{7, 0x41, 0x05, bytes(0xA0, 8)}, kCaption9, {12, 0x60, 0x60, bytes(0x30, 16)}};
  uint32_t length = 0;
  const std::vector<uint8_t> area = expectedArea(packets, &length);
  // A CDP of two 608 field-1 pairs, as a 708-only area and as the pairs.
  const KvCCTriple t[2] = {{1, 0, 0x94, 0x2C}, {1, 0, 0xC1, 0xC2}};
  uint8_t cdp[64];
  const size_t cdpBytes = kvBuildCdp(t, 2, 4, 7, cdp, sizeof cdp);
  ASSERT_GT(cdpBytes, 0u);

  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  // The area's bytes, of which the first `length` are its caption part.
  auto queue = [&](uint32_t flags, const uint8_t* caption, uint32_t n, uint32_t length) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, m_frameBytes), 0u);
    memset(f->data, 0, m_frameBytes);
    f->length = m_frameBytes;
    ASSERT_TRUE(dframeSetCaptions(f, flags, caption, n));
    f->captionLength = length;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
  };
  queue(0x21000u, area.data(), uint32_t(area.size()), length);
  std::vector<uint8_t> only708 = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(cdpBytes)};
  only708.insert(only708.end(), cdp, cdp + cdpBytes);
  queue(0x1000u, only708.data(), uint32_t(only708.size()), uint32_t(only708.size()));
  const uint8_t pairs[4] = {0x94, 0x2C, 0xC1, 0xC2};
  queue(0x100u, pairs, 4, 4);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(m_b->PlayStep(), 0) << n;
    BoardSimTick();
  }
  m_b->PlayStopCirc();
  std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), 3u);

  // The first picture's lines hold the packets' words where they were.
  for (const Packet& p : packets) {
    const std::vector<uint16_t> w = words(p);
    const uint8_t* line = out[0].video.data() + size_t(p.line) * 5120;
    for (size_t k = 0; k < w.size(); ++k)
      ASSERT_EQ(getLuma(line, uint32_t(k)), w[k]) << "line " << p.line << " word " << k;
  }

  // Recorded again: the same area; the 708 packet and the pairs each as
  // one caption packet at the caption line.
  for (SimFrame& f : out) f.tick = -1;
  std::vector<DFRAME*> got = record(out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->captionFlags, 0x21000u);
  EXPECT_EQ(got[0]->captionLength, length);
  EXPECT_EQ(std::vector<uint8_t>(got[0]->caption, got[0]->caption + area.size()), area);
  const uint32_t line = m_aja->m_ancInsertLine;
  std::vector<uint8_t> want708;
  const std::vector<Packet> one = {{line, 0x61, 0x01, std::vector<uint8_t>(cdp, cdp + cdpBytes)}};
  want708 = expectedArea(one, &length);
  EXPECT_EQ(got[1]->captionLength, length);
  EXPECT_EQ(std::vector<uint8_t>(got[1]->caption, got[1]->caption + want708.size()), want708);
  // The pairs' CDP: parsed back, the two field-1 pairs in order.
  ASSERT_GT(got[2]->captionLength, 7u);
  KvCCTriple back[31];
  size_t count = 0;
  ASSERT_TRUE(kvParseCdp(got[2]->caption + 7, got[2]->captionLength - 7, back, 31, &count, nullptr, nullptr));
  ASSERT_EQ(count, 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].type, 0);
    EXPECT_EQ(back[i].b1, pairs[2 * i]);
    EXPECT_EQ(back[i].b2, pairs[2 * i + 1]);
  }
  for (DFRAME* f : got) avFreeFrame(&m_h, 1, 1, f);
}

// NTSC carries its 608 pairs as line-21 waveforms: a frame's pairs of both
// fields played go into the caption line and the next as waveforms (which
// ffmpeg's readeia608 reads in the picture sent), and a record of that
// output reads them back from there, field 1 first.
TEST_F(KonaAnc, NtscPairsPlayAsLine21AndRecordTheSame)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  avClose(&m_h);
  AjaRegistryReset();
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421Du);
  m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(m_h, nullptr);
  m_aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
  ASSERT_NE(m_aja, nullptr);
  m_b = m_aja->Board(0);
  driveByHand(m_b);
  ASSERT_EQ(m_b->m_signalFormat, 0x1120421Du);
  ASSERT_EQ(m_b->m_frameBufferFormat, 0u);
  m_frameBytes = m_b->m_frameBufferBytes ? m_b->m_frameBufferBytes : m_b->m_pictureBytes;
  const uint32_t line = m_aja->m_ancInsertLine;
  ASSERT_GE(line, 22u);
  ASSERT_LE(line, 27u);

  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  // Field 1 and field 2 pairs take turns in the area.
  const uint8_t pairs[4] = {0x94, 0x2C, 0x15, 0x2F};
  DFRAME* f = nullptr;
  ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, m_frameBytes), 0u);
  memset(f->data, 0, m_frameBytes);
  f->length = m_frameBytes;
  ASSERT_TRUE(dframeSetCaptions(f, 0x300u, pairs, 4));
  ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
  EXPECT_EQ(m_b->PlayStep(), 0);
  BoardSimTick();
  m_b->PlayStopCirc();
  std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), 1u);

  // ffmpeg's line-21 reader finds both pairs in the picture sent.
  {
    const std::string raw = testing::TempDir() + "konaanc_ntsc.v210";
    FILE* fw = fopen(raw.c_str(), "wb");
    ASSERT_NE(fw, nullptr);
    // The frame buffer's lines, without the padding to its 4 KiB size.
    const uint32_t rows = m_b->m_bufferLines;
    ASSERT_GE(out[0].video.size(), size_t(rows) * 1920);
    ASSERT_EQ(fwrite(out[0].video.data(), 1, size_t(rows) * 1920, fw), size_t(rows) * 1920);
    fclose(fw);
    const lumrixtest::RunResult r = lumrixtest::runShellIn(
        "konaanc", testing::TempDir(),
        "ffmpeg -nostdin -hide_banner -v info -f v210 -s 720x" + std::to_string(rows) + " -i " + raw +
            " -vf readeia608=scan_min=0:scan_max=" + std::to_string(line + 4) + ",metadata=mode=print -f null - 2>&1");
    if (!getenv("KONAANC_KEEP")) unlink(raw.c_str());
    EXPECT_NE(r.out.find("lavfi.readeia608.0.cc=0x942C"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lavfi.readeia608.0.line=" + std::to_string(line)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lavfi.readeia608.1.cc=0x152F"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lavfi.readeia608.1.line=" + std::to_string(line + 1)), std::string::npos) << r.out;
  }

  std::vector<DFRAME*> got = record(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->captionFlags, 0x300u);
  EXPECT_EQ(got[0]->captionLength, 4u);
  EXPECT_EQ(std::vector<uint8_t>(got[0]->caption, got[0]->caption + 4), std::vector<uint8_t>(pairs, pairs + 4));
  EXPECT_EQ(m_b->ancState().line608, int32_t(line));
  EXPECT_EQ(m_b->ancState().flags, 0xFu);
  avFreeFrame(&m_h, 1, 1, got[0]);
}

// Recording names made of bytes a source sent keep only A-Z, 0-9 and _.
TEST(KonaAncNames, NamesFromSourceBytesKeepOnlySafeCharacters)
{
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A001", "A001"}, {"c0_7", "C0_7"}, {"../x", "X"}, {"a b;c|d$", "ABCD"}, {std::string("\x01\xff" "Z9", 4), "Z9"},
  };
  for (const Case& c : cases) {
    char out[16];
    KonaCleanName(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  std::vector<uint8_t> area(DFRAME_CAPTION_BYTES, 0);
  memcpy(&area[1272], "A0/1", 4);
  memcpy(&area[1296], "C%02", 4);
  memcpy(&area[1276], "R7;x", 4);
  char name[64];
  ASSERT_TRUE(KonaCameraClipName(area.data(), 2026, 12, 31, name, sizeof name));
  EXPECT_STREQ(name, "A01C02_261231_R7X");
  area[1272] = 255;
  EXPECT_FALSE(KonaCameraClipName(area.data(), 2026, 12, 31, name, sizeof name));
  EXPECT_STREQ(name, "");
}

// A played packet list comes from the frame's source: its count and each
// entry's data length are read within the bytes the list has, never past
// them. Each list sits at the very end of its own allocation, so a read
// beyond it is one the address checker sees.
TEST(KonaAncList, CountsAndLengthsAreReadWithinTheList)
{
  // One entry: line, data length, data (the 14-byte head, data padded to 4).
  auto entry = [](uint16_t line, uint16_t length, uint32_t dataBytes) {
    std::vector<uint8_t> e(14 + (dataBytes + 3) / 4 * 4, 0);
    e[0] = uint8_t(line >> 8), e[1] = uint8_t(line);
    e[4] = uint8_t(length >> 8), e[5] = uint8_t(length);
    for (uint32_t k = 0; k < dataBytes; ++k) e[14 + k] = uint8_t(0x40 + k);
    return e;
  };
  struct Row {
    const char* what;
    uint16_t count;
    std::vector<std::vector<uint8_t>> entries;
    size_t cut;   // bytes taken off the list's end
    bool whole;
    std::vector<uint32_t> lines;   // the entries handed on, in order
  };
  const Row rows[] = {
      {"two whole entries", 2, {entry(10, 4, 4), entry(11, 5, 5)}, 0, true, {10, 11}},
      {"a count above the entries there", 3, {entry(10, 4, 4), entry(11, 5, 5)}, 0, false, {10, 11}},
      {"a count of 65535 over no entry", 0xFFFF, {}, 0, false, {}},
      {"a data length past the list", 2, {entry(10, 4, 4), entry(11, 200, 8)}, 0, false, {10}},
      {"a data length of 65535", 1, {entry(12, 0xFFFF, 4)}, 0, false, {}},
      {"an entry's head cut short", 2, {entry(10, 4, 4), entry(11, 4, 4)}, 12, false, {10}},
      {"no room for the count word", 0, {}, 1, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> list = {uint8_t(r.count >> 8), uint8_t(r.count)};
    for (const std::vector<uint8_t>& e : r.entries) list.insert(list.end(), e.begin(), e.end());
    ASSERT_LE(r.cut, list.size());
    const size_t n = list.size() - r.cut;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    memcpy(exact.get(), list.data(), n);
    std::vector<uint32_t> lines;
    const bool whole = KonaReadAncList(exact.get(), uint32_t(n), [&](uint32_t line, const uint8_t* b, uint32_t count) {
      lines.push_back(line);
      // Every byte handed on lies within the list.
      ASSERT_GE(b, exact.get());
      ASSERT_LE(b + count, exact.get() + n);
    });
    EXPECT_EQ(whole, r.whole);
    EXPECT_EQ(lines, r.lines);
  }
}

namespace {

// Five 255-byte packets on lines 10-14: the fifth one's user bytes 151 on
// sit at caption-area bytes 1272 on (four 0x80 bytes, the list's length and
// count words, four 274-byte entries, the fifth's 14-byte head and DID,
// SDID, DC). The camera's clip name: reel and camera at 1272-1275 and
// 1296-1299, the take at 1276-1279.
std::vector<Packet> cameraPackets(const char* reel, const char* camera, const char* take)
{
  std::vector<Packet> p;
  for (uint32_t i = 0; i < 5; ++i) p.push_back({10 + i, 0x41, 0x07, bytes(uint8_t(0x21 + i), 255)});
  if (reel) {
    memcpy(&p[4].data[151], reel, 4);
    memcpy(&p[4].data[155], take, 4);
    memcpy(&p[4].data[175], camera, 4);
  } else {
    p[4].data[151] = 0;
  }
  return p;
}

// The local date `ahead` seconds from now, as the clip name writes it.
std::string today(int ahead = 0)
{
  const time_t now = time(nullptr) + ahead;
  struct tm d;
  localtime_r(&now, &d);
  char s[40];
  snprintf(s, sizeof s, "%02d%02d%02d", d.tm_year % 100, d.tm_mon + 1, d.tm_mday);
  return s;
}

std::string stateName(const CAjaKona* aja)
{
  char s[CAjaKona::kStateDataBytes - 8 + 1] = {};
  aja->StateDataSnapshot(8, s, sizeof s - 1);
  return s;
}

} // namespace

// "RecordStartType" 16 on a dual-link camera raw capture ('grbg' over
// HD-SDI transfer type 2, blanking lines kept): out of record, the camera's
// clip name in a frame's packets goes into the owner's state data from byte
// 8 as reel and camera, the date, the take. The next name replaces it; a
// frame without one (byte 1272 0) leaves it; unsafe bytes are dropped.
// Nothing starts recording. A reader thread takes snapshots all the while:
// each is a whole name. A channel that misses one condition, or another
// trigger mode, names nothing. The record command after it records the
// clip's pictures (ffmpeg's decode) and their names are not taken.
TEST_F(KonaAnc, CameraClipNameTriggerNamesTheClipInTheStateData)
{
  uint32_t captionLength = 0;
  const std::vector<uint8_t> area = expectedArea(cameraPackets("A001", "C002", "R0X7"), &captionLength);
  ASSERT_GT(area.size(), 1300u);
  EXPECT_EQ(std::string(area.begin() + 1272, area.begin() + 1280), "A001R0X7");
  EXPECT_EQ(std::string(area.begin() + 1296, area.begin() + 1300), "C002");

  struct Row {
    const char* what;
    uint32_t startType, transferType, fourcc, saveRaw, dualLink;
    bool names;
  } rows[] = {
      {"every condition", 16, 2, 0x67726267u, 1, 1, true},
      {"trigger mode 8", 8, 2, 0x67726267u, 1, 1, false},
      {"transfer type 1", 16, 1, 0x67726267u, 1, 1, false},
      {"v210 frames", 16, 2, 0x76323130u, 1, 1, false},
      {"blanking lines not kept", 16, 2, 0x67726267u, 0, 1, false},
      {"single link", 16, 2, 0x67726267u, 1, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A name carries the date its frame was stepped on: today's, or the
    // next day's for a row that runs across local midnight (its steps take
    // well under a minute).
    const std::string dates[2] = {today(), today(60)};
    const auto isName = [&dates](const std::string& s, const char* clip, const char* take) {
      for (const std::string& d : dates)
        if (s == clip + ("_" + d + "_") + take) return true;
      return false;
    };
    const auto isFirst = [&](const std::string& s) { return isName(s, "A001C002", "R0X7"); };
    const auto isSecond = [&](const std::string& s) { return isName(s, "A001C003", "R1"); };
    const uint8_t none[32] = {};
    m_aja->StateDataPublish(8, none, sizeof none);
    m_aja->m_recordStartType = r.startType;
    m_aja->m_transferType = r.transferType;
    m_aja->m_vid.bmi.compression = r.fourcc;
    m_aja->m_vbSaveRaw = r.saveRaw;
    m_aja->SetForceDualLink(r.dualLink);
    ASSERT_EQ(m_aja->IsDualLinkMode() != 0, r.dualLink != 0);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
      while (!done.load()) {
        const std::string s = stateName(m_aja);
        if (!s.empty() && !isFirst(s) && !isSecond(s)) torn.fetch_add(1);
      }
    });
    const std::vector<SimFrame> frames = {frameWith(cameraPackets("A001", "C002", "R0X7")),
                                          frameWith(cameraPackets(nullptr, nullptr, nullptr)),
                                          frameWith(cameraPackets("a001", "C003", "R1/.")),
                                          frameWith(cameraPackets(nullptr, nullptr, nullptr))};
    startCapture(0);
    BoardSimTick();
    m_dev->FeedInput(1, frames);
    // A dual link's second link brings its frames beside them.
    if (r.dualLink) m_dev->FeedInput(2, frames);
    std::vector<std::string> names;
    for (size_t i = 0; i < frames.size(); ++i) {
      BoardSimTick();
      m_b->RecordStep();
      names.push_back(stateName(m_aja));
    }
    done = true;
    reader.join();
    m_b->RecStopCirc();
    EXPECT_EQ(m_b->m_transportMode.load(), 0) << "the trigger started a record";
    EXPECT_EQ(torn.load(), 0);
    DFRAME* f = nullptr;
    EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &f), 0u) << "a frame was recorded";
    if (f) avFreeFrame(&m_h, 1, 1, f);
    if (r.names) {
      ASSERT_EQ(names.size(), 4u);
      for (size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(i < 2 ? isFirst(names[i]) : isSecond(names[i])) << "frame " << i << ": " << names[i];
    } else
      EXPECT_EQ(names, std::vector<std::string>(frames.size(), ""));
  }

  // The record command that follows: its take is the clip's pictures below
  // the packets, each ffmpeg's v210 decode of its clip frame, and the name
  // those frames carry does not replace the one the trigger took.
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is not installed";
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  m_aja->m_recordStartType = 16;
  m_aja->m_transferType = 2;
  m_aja->m_vid.bmi.compression = 0x67726267u;
  m_aja->m_vbSaveRaw = 1;
  m_aja->SetForceDualLink(1);
  const lumrixtest::SimClip* clip = lumrixtest::sharedSimClip(10);
  ASSERT_NE(clip, nullptr);
  ASSERT_GE(m_frameBytes, clip->frameBytes);
  const size_t pictureAt = m_frameBytes - clip->frameBytes;
  std::vector<SimFrame> take;
  for (int n = 0; n < 3; ++n) {
    SimFrame f = frameWith(cameraPackets("B009", "C009", "R009"));
    memcpy(f.video.writable() + pictureAt, clip->video[size_t(n)].data(), clip->frameBytes);
    take.push_back(std::move(f));
  }
  // Link B carries the same pictures: the take's frames end with the first
  // 32 lines of its picture, after link A's blanking lines and picture.
  std::vector<DFRAME*> got = record(take, take);
  ASSERT_EQ(got.size(), take.size());
  const size_t linkBLines = 32 * 5120;
  ASSERT_EQ(m_b->SecondLinkLineBytes(), linkBLines);
  for (size_t n = 0; n < got.size(); ++n) {
    ASSERT_EQ(got[n]->length, m_frameBytes + linkBLines) << n;
    EXPECT_EQ(memcmp(got[n]->data + pictureAt, clip->video[n].data(), clip->frameBytes), 0) << "clip frame " << n;
    EXPECT_EQ(memcmp(got[n]->data + m_frameBytes, clip->video[n].data(), linkBLines), 0) << "link B, frame " << n;
    avFreeFrame(&m_h, 1, 1, got[n]);
  }
  EXPECT_EQ(stateName(m_aja), "") << "a frame of the take named the clip";
}
