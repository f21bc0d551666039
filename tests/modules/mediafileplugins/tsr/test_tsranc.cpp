// SMPTE ST 2038 ancillary data beside MPEG-2 pictures in a hand-built
// stream: each frame read through the host carries its CEA-708 caption
// distribution packet in the caption area (also after seeks), and the
// captions decode through kvcc to their text. The caption packet parser on
// its edge cases.
#include <random>

#include "kvcc.h"
#include "kvdraw.h"
#include "tsmux.h"
#include "tsrestream.h"
#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

// Builds ancillary caption data by hand and checks that the host and the packet parser return it
// in the caption area. Cdp() wraps a pair of 608 bytes, made with odd parity here, and AncPacket()
// packs the bytes as 10-bit words through BitWriter. The first test muxes these packets beside
// MPEG-2 pictures and follows one caption through to decoded text, so frames must reach the
// caption decoder in order. The second feeds packets straight to tsr::CSMPTE291EStream and pins
// the result for damaged, repeated and missing ones.
uint8_t Odd(uint8_t b)
{
  uint8_t p = 0;
  for (int i = 0; i < 7; ++i) p ^= (b >> i) & 1;
  return uint8_t((b & 0x7F) | (p ? 0 : 0x80));
}

// A 10-bit ancillary word: the byte with its two parity bits.
uint32_t Word(uint8_t b)
{
  // Bit 8 makes the count of ones even and bit 9 is its inverse. 0x61 has three ones, so it
  // becomes 0x161, and 0x01 becomes 0x101.
  uint32_t p = 0;
  for (int i = 0; i < 8; ++i) p ^= (b >> i) & 1;
  return uint32_t(b) | (p << 8) | ((p ^ 1) << 9);
}

// Packs values most significant bit first with no gaps, so a 10-bit word usually straddles bytes.
// 'used' counts bits, and a new zero byte is added whenever it reaches a multiple of 8.
struct BitWriter {
  std::vector<uint8_t> out;
  int used = 0;
  void put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
  }
  void align()
  {
    while (used % 8) put(1, 1);
  }
};

// One ST 2038 packet of the given DID/SDID (10-bit words) and data bytes.
void AncPacket(BitWriter* w, uint32_t did, uint32_t sdid, const std::vector<uint8_t>& data, uint32_t line = 9)
{
  w->put(0, 6);
  w->put(0, 1);
  w->put(line, 11);
  w->put(0xFFF, 12);
  w->put(did, 10);
  w->put(sdid, 10);
  // The count is cut to one byte, so data must not exceed 255 bytes. With this word 60 bits
  // precede the data.
  w->put(Word(uint8_t(data.size())), 10);
  uint32_t sum = did + sdid + Word(uint8_t(data.size()));
  for (uint8_t b : data) {
    w->put(Word(b), 10);
    sum += Word(b);
  }
  w->put(sum & 0x1FF, 10);
  w->align();
}

// A CDP at 25 frames a second with one field-1 608 pair.
std::vector<uint8_t> Cdp(uint16_t sequence, uint8_t b1, uint8_t b2)
{
  std::vector<uint8_t> c = {0x96, 0x69, 0, 0x3F, 0x43, uint8_t(sequence >> 8), uint8_t(sequence), 0x72, 0xE1,
                            0xFC, b1, b2, 0x74, uint8_t(sequence >> 8), uint8_t(sequence)};
  // Set before the checksum is added, hence the + 1: the 15 bytes so far become 16.
  c[2] = uint8_t(c.size() + 1);
  uint8_t sum = 0;
  for (uint8_t x : c) sum = uint8_t(sum + x);
  // Chosen so that all bytes of the packet add up to 0 modulo 256.
  c.push_back(uint8_t(-sum));
  return c;
}

TEST(TsrAncillary, CaptionsLandInTheirFramesAndDecode)
{
  const int frames = 60;
  const auto pictures = tsrfix::Mpeg2Pictures(frames, 25);
  if (pictures.size() != size_t(frames)) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the pictures";
  // The 608 pairs of a pop-on caption, one a frame, then null pairs.
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  // Control codes go out twice in a row, as is usual for 608 captions, so each takes two frames.
  auto control = [&](uint8_t a, uint8_t b) {
    pairs.push_back({Odd(a), Odd(b)});
    pairs.push_back({Odd(a), Odd(b)});
  };
  control(0x14, 0x20);  // RCL
  control(0x14, 0x70);  // row 15
  const char* text = "HELLO TS";
  // Two characters a frame, with 0x80 (a null with odd parity) filling up an odd length. The eight
  // characters take four frames, so the caption is complete after ten.
  for (size_t i = 0; text[i]; i += 2) pairs.push_back({Odd(uint8_t(text[i])), text[i + 1] ? Odd(uint8_t(text[i + 1])) : 0x80});
  control(0x14, 0x2F);  // EOC
  while (pairs.size() < size_t(frames)) pairs.push_back({0x80, 0x80});
  tsmux::Writer w(0x02, {});
  w.AddStream(0x06, {0x05, 0x04, 'V', 'A', 'N', 'C'}, 0x200);
  std::vector<std::vector<uint8_t>> cdps;
  const uint64_t base = 90000;
  for (int k = 0; k < frames; ++k) {
    // 3600 ticks of the 90 kHz clock are 40 ms, one frame at 25 a second. Picture and packet share
    // the time stamp, which ties the caption to its frame.
    const uint64_t pts = base + uint64_t(k) * 3600;
    w.Picture(pictures[size_t(k)], pts);
    cdps.push_back(Cdp(uint16_t(k), pairs[size_t(k)].first, pairs[size_t(k)].second));
    BitWriter anc;
    // Its identifiers are not those of captions, so the reader has to step over it to find the
    // real packet.
    AncPacket(&anc, Word(0x41), Word(0x05), {1, 2, 3, 4, 5});  // another packet first
    AncPacket(&anc, 0x161, 0x101, cdps.back());
    w.Private(anc.out, pts);
  }
  const std::string path = tsrfix::Folder() + "/anc.ts";
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));

  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, uint32_t(frames));
  XJQVIDEO bv{};
  bv.bmi.width = 720;
  bv.bmi.height = 486;
  bv.fccHandler = KVDRAW_FMT_UYVY;
  HCCBURN burn = ccBurnOpen(&bv);
  ASSERT_NE(burn, nullptr);
  ccBurnSetCCType(burn, 1);
  const uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::RawFrame rec(size);
  auto check = [&](uint32_t k) {
    // Cleared first, because the record is reused and values left by the previous frame could pass
    // for this one's.
    rec.rec.captionLength = 0;
    rec.rec.captionFlags = 0;
    ASSERT_EQ(mfReadFrame(&f.h, k, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << k;
    ASSERT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), vmd5::Hex(pictures[k].data(), uint32_t(pictures[k].size())));
    const auto& c = cdps[k];
    // Seven bytes of head and the 16 of the CDP make 23.
    ASSERT_EQ(rec.rec.captionLength, c.size() + 7) << k;
    EXPECT_EQ(rec.rec.captionFlags, 0x1000u);
    const uint8_t head[7] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(c.size())};
    EXPECT_EQ(memcmp(rec.rec.caption, head, 7), 0) << k;
    EXPECT_EQ(memcmp(rec.rec.caption + 7, c.data(), c.size()), 0) << k;
  };
  for (uint32_t k = 0; k < uint32_t(frames); ++k) {
    check(k);
    // A failed ASSERT inside the lambda only leaves the lambda, so the loop has to stop itself.
    if (HasFatalFailure()) break;
    ccBurnAddCCData(burn, &rec.rec);
  }
  char row[64] = {};
  // Rows count from 0 here, so 14 is the row 15 chosen above.
  ccBurnGetRow(burn, 14, row, sizeof row);
  EXPECT_STREQ(row, "HELLO TS");
  ccBurnClose(burn);
  // A fixed seed repeats the same jumps on each run, which read frames out of order.
  std::mt19937 rng(4);
  for (int i = 0; i < 20 && !HasFatalFailure(); ++i) check(rng() % uint32_t(frames));
}

TEST(TsrAncillary, PacketParser)
{
  // Puts a 14-byte PES header with a time stamp in front of the bytes, passes them as one payload
  // and closes the unit. The result may be null when no unit was formed.
  auto unitOf = [](const std::vector<uint8_t>& bytes, tsr::CSMPTE291EStream* s) {
    std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    pes.insert(pes.end(), bytes.begin(), bytes.end());
    s->AddPayload(0x200, 1, pes.data(), int32_t(pes.size()), 0, 3600, 0, 0, 0, 0);
    s->FinishUnit();
    return s->Head();
  };
  struct Row {
    std::vector<uint8_t> bytes;
    int32_t result;
    std::vector<uint8_t> caption;
  };
  BitWriter one;
  AncPacket(&one, 0x161, 0x101, {0x96, 0x69, 0x55});
  BitWriter noParity;
  // The same low eight bits as 0x161 but without parity; the parser compares the full 10-bit word
  // and finds no caption.
  AncPacket(&noParity, 0x061, 0x101, {0x96, 0x69, 0x55});
  BitWriter two;
  AncPacket(&two, 0x161, 0x101, {1});
  // With two caption packets in one unit, the later one is what the record ends up with.
  AncPacket(&two, 0x161, 0x101, {2, 3});
  BitWriter cut;
  AncPacket(&cut, 0x161, 0x101, {7, 8, 9, 10});
  // Leaves 10 of 14 bytes, or 80 bits: 60 before the data and two data words. The count still says
  // 4, so the caption is 7, 8 and two zeros.
  cut.out.resize(cut.out.size() - 4);
  const Row rows[] = {
    {one.out, 0, {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 3, 0x96, 0x69, 0x55}},
    {noParity.out, -1, {}},
    {two.out, 0, {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 2, 2, 3}},
    {cut.out, 0, {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 4, 7, 8, 0, 0}},
    {{}, -1, {}},
  };
  for (const Row& r : rows) {
    tsr::CSMPTE291EStream s;
    tsr::EsFrame* u = unitOf(r.bytes, &s);
    DFRAME rec{};
    // Only the row without bytes may end with no unit; for the others a null is a failure.
    if (!u) {
      EXPECT_TRUE(r.bytes.empty());
      continue;
    }
    EXPECT_EQ(s.ReadFrame(u, 0, 0, 1, nullptr, nullptr, &rec), r.result);
    ASSERT_EQ(rec.captionLength, r.caption.size());
    if (!r.caption.empty()) {
      EXPECT_EQ(memcmp(rec.caption, r.caption.data(), r.caption.size()), 0);
    }
  }
  // A data count of 0x3FF: 255 words, a caption of 262 bytes.
  BitWriter big;
  // 255 is the largest count AncPacket can carry, and with the seven bytes of head the caption is
  // 262 long.
  AncPacket(&big, 0x161, 0x101, std::vector<uint8_t>(255, 0x11));
  tsr::CSMPTE291EStream s;
  tsr::EsFrame* u = unitOf(big.out, &s);
  ASSERT_NE(u, nullptr);
  DFRAME rec{};
  EXPECT_EQ(s.ReadFrame(u, 0, 0, 1, nullptr, nullptr, &rec), 0);
  EXPECT_EQ(rec.captionLength, 262u);
}

}  // namespace
