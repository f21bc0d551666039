// Caption and ancillary wrappers: result codes for missing kit objects and
// bad arguments, the line-21 path, the 608 record kinds, the 708 encode ->
// insert -> extract -> parse path and the bounded packet-buffer scan.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "devioanc.h"
#include "kvcaptionaja.h"
#include "kvcaption.h"

namespace {

// Fills a line with chroma 0x80 and luma 16, which is black with no caption waveform;
// DecodeLineModesAndFailures uses it as the line without data. It writes two bytes a step, so
// kCaptionLineBytes has to be even.
void blankLine(uint8_t* line)
{
  for (uint32_t i = 0; i < kCaptionLineBytes; i += 2) {
    line[i] = 0x80;
    line[i + 1] = 16;
  }
}

TEST(DevioCaption, MissingKitObjectsAnswerTheirCodes)
{
  // The braces matter: with parentheses this would declare a function instead of an object. The
  // empty unique_ptr stands in for the kit object that the default constructor would supply.
  AjaCC608Encode enc{std::unique_ptr<CNTV2Line21Captioner>()};
  AjaCC608Decode dec{std::unique_ptr<CNTV2Line21Captioner>()};
  AjaCC608Extract ext{std::unique_ptr<CNTV2CaptionDecoder608>()};
  // The 608 decoder is there and just the 708 one is missing, so IsValid has to turn false when
  // one of the two is absent.
  AjaCC708Decode d708{std::unique_ptr<CNTV2CaptionDecoder608>(new CNTV2CaptionDecoder608),
                      std::unique_ptr<CNTV2CaptionDecoder708>()};
  AjaCC708Encode e708{std::unique_ptr<CNTV2CaptionEncoder708>()};
  uint8_t line[kCaptionLineBytes], a, b;
  EXPECT_FALSE(enc.IsValid());
  EXPECT_EQ(enc.CheckReady(), kCaptionNoKit);
  // The arguments are good ones (copy 1, a real buffer), so the code can come only from the
  // missing captioner. The failure value differs by method: kCaptionNoKit, -1 from PushCC, or 0
  // where 1 means success.
  EXPECT_EQ(enc.EncodeLine(1, 2, line, 1), kCaptionNoKit);
  EXPECT_FALSE(dec.IsValid());
  EXPECT_EQ(dec.DecodeLine(&a, &b, line, 1), kCaptionNoKit);
  EXPECT_EQ(ext.Reset(), kCaptionNoKit);
  EXPECT_EQ(ext.PushCC(1, 2, 0), -1);
  EXPECT_EQ(ext.SetDisplayChannel(0, 1, 0), 0);
  EXPECT_EQ(ext.BurnIn(line, 0, 0, 0, 0), kCaptionNoKit);
  EXPECT_EQ(ext.Query608B(0, 0, 0), 0);
  EXPECT_FALSE(d708.IsValid());
  EXPECT_EQ(d708.Reset(), kCaptionNoKit);
  EXPECT_EQ(d708.BurnIn(line, 0, 0, 0, 0), kCaptionNoKit);
  EXPECT_EQ(d708.ParseAncPacket(line, 20, 0), 0);
  EXPECT_EQ(d708.GetCdpInfo(&a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(e708.IsValid());
  int32_t n = 5;
  EXPECT_EQ(e708.MakePacket(nullptr, 0, &n), 0);

  AjaSmpteAnc anc{std::unique_ptr<CNTV2SMPTEAncData>()};
  EXPECT_FALSE(anc.IsValid());
  // Starts at 9 so that the 0 checked below shows PackAnc wrote it on failure.
  uint32_t bytes = 9;
  // A well-formed packet without data, so its content gives no ground for refusal. The last word
  // is the checksum: the low nine bits 0x041 + 0x005 + 0x000 make 0x046, and bit 9 is the inverse
  // of bit 8, giving 0x246. The array's eighth word is unused.
  uint16_t w[8] = {0, 0x3FF, 0x3FF, 0x241, 0x205, 0x200, 0x246};
  EXPECT_EQ(anc.PackAnc(w, line, sizeof line, &bytes, 0, 9), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(anc.InsertAncInLine(w, 7, 9, 0, line, kAncFormat720p, kAncPixelUYVY), 0);
  // Points at real memory first, so the null check below proves that a failed search clears the
  // caller's pointer.
  const uint8_t* p = line;
  uint32_t size = 9;
  EXPECT_FALSE(anc.FindAncInBuffer(0x41, 0x05, line, sizeof line, &p, &size));
  EXPECT_EQ(p, nullptr);
}

TEST(DevioCaption, EncodeLineArguments)
{
  AjaCC608Encode enc;
  ASSERT_TRUE(enc.IsValid());
  EXPECT_EQ(enc.CheckReady(), kCaptionOk);
  uint8_t line[kCaptionLineBytes];
  // 0x5A marks bytes that were not written: the copy 0 call has to leave the whole line at it, and
  // the last call has to replace it.
  memset(line, 0x5A, sizeof line);
  EXPECT_EQ(enc.EncodeLine(0x94, 0x2C, line, 0), kCaptionOk);
  for (uint8_t v : line)
    ASSERT_EQ(v, 0x5A); // copy 0 leaves the line alone
  // 2 is the first copy value outside the accepted 0 and 1.
  EXPECT_EQ(enc.EncodeLine(0x94, 0x2C, line, 2), kCaptionBadArg);
  EXPECT_EQ(enc.EncodeLine(0x94, 0x2C, nullptr, 1), kCaptionNullPtr);
  EXPECT_EQ(enc.EncodeLine(0x94, 0x2C, line, 1), kCaptionOk);
  EXPECT_NE(line[1], 0x5A);
}

TEST(DevioCaption, DecodeLineModesAndFailures)
{
  AjaCC608Encode enc;
  AjaCC608Decode dec;
  uint8_t line[kCaptionLineBytes];
  // Both bytes carry odd parity, as line-21 data does: 0x13 has three bits set and 0xEC has five.
  ASSERT_EQ(enc.EncodeLine(0x13, 0xEC, line, 1), kCaptionOk);
  for (uint32_t mode : {0u, 1u}) {
    uint8_t a = 0, b = 0;
    EXPECT_EQ(dec.DecodeLine(&a, &b, line, mode), kCaptionOk) << mode;
    EXPECT_EQ(a, 0x13);
    EXPECT_EQ(b, 0xEC);
  }
  // Mode 0 reads through single-sample spikes on the data bits.
  uint8_t spiky[kCaptionLineBytes];
  memcpy(spiky, line, sizeof spiky);
  // Hits the luma byte of nine samples, 250, 303 and so on up to 674. 70 lies about midway between
  // 16 and 126, so a high sample drops to 16 and a low one jumps to 126, the opposite level in
  // both cases.
  for (int i = 250; i < 700; i += 53)
    spiky[2 * i + 1] = spiky[2 * i + 1] > 70 ? 16 : 126;
  uint8_t a = 0, b = 0;
  EXPECT_EQ(dec.DecodeLine(&a, &b, spiky, 0), kCaptionOk);
  EXPECT_EQ(a, 0x13);
  EXPECT_EQ(b, 0xEC);

  blankLine(line);
  // Cleared so that the 0xFF pair below can come only from DecodeLine, which overwrites both
  // outputs when it finds no data.
  a = b = 0;
  EXPECT_EQ(dec.DecodeLine(&a, &b, line, 1), kCaptionNoData);
  EXPECT_EQ(a, 0xFF);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(dec.DecodeLine(&a, &b, line, 2), kCaptionBadArg);
  EXPECT_EQ(dec.DecodeLine(nullptr, &b, line, 1), kCaptionNullPtr);
  EXPECT_EQ(dec.DecodeLine(&a, &b, nullptr, 1), kCaptionNullPtr);
}

TEST(DevioCaption, PushCCKindsFillTheirTriple)
{
  // Kinds 0 and 1 share slot 0, kind 2 goes to slot 1 and kind 3 to slot 2; from 4 upwards PushCC
  // answers -1 and stores nothing.
  struct {
    uint32_t kind;
    int32_t result;
    int slot; // -1: nothing given
  } table[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, -1, -1}, {100, -1, -1}};
  for (auto& t : table) {
    // A new extractor for each row, so a pair left by an earlier kind cannot show up in a slot.
    AjaCC608Extract ext;
    EXPECT_EQ(ext.PushCC(0x94, 0x20, t.kind), t.result) << t.kind;
    // Query608B gets null outputs and serves as a presence test. Looking at the two other slots as
    // well catches a pair stored in the wrong place or in more than one.
    for (int slot = 0; slot < 3; ++slot)
      EXPECT_EQ(ext.Query608B(uint32_t(slot), 0, 0), slot == t.slot ? 1 : 0) << t.kind << " slot " << slot;
    if (t.slot >= 0) {
      uint8_t a = 0, b = 0;
      ASSERT_EQ(ext.Query608A(uint32_t(t.slot), &a, &b), 1);
      EXPECT_EQ(a, 0x94);
      EXPECT_EQ(b, 0x20);
    }
  }
}

// Two states are involved: the decoder's own prepared mark, which Reset clears, and the wrapper's
// flag, which decides whether BurnIn prepares the renderer and outlives Reset.
TEST(DevioCaption, BurnInPreparesTheRendererOnce)
{
  AjaCC608Extract ext;
  uint8_t buf[16];
  EXPECT_FALSE(ext.Decoder608()->RendererPrepared());
  EXPECT_EQ(ext.BurnIn(buf, 1, 2, 3, 4), kCaptionOk);
  EXPECT_TRUE(ext.Decoder608()->RendererPrepared());
  ext.Reset(); // the wrapper's flag stays: the renderer is not prepared again
  EXPECT_EQ(ext.BurnIn(buf, 1, 2, 3, 4), kCaptionOk);
  EXPECT_FALSE(ext.Decoder608()->RendererPrepared());
  EXPECT_EQ(ext.BurnIn(nullptr, 1, 2, 3, 4), kCaptionNullPtr);
  // Channel 3 is accepted and handed on to the decoder; 5 is refused with 0.
  EXPECT_EQ(ext.SetDisplayChannel(0, 3, 0), 1);
  EXPECT_EQ(ext.Decoder608()->DisplayChannel(), 3u);
  EXPECT_EQ(ext.SetDisplayChannel(0, 5, 0), 0);
}

// The back-end's 708 playout and capture path: encode the frame's cc_data,
// insert the packet at a line, extract the frame's packets, parse.
TEST(DevioCaption, Cea708ThroughTheFrame)
{
  AjaCC708Encode enc;
  AjaSmpteAnc anc;
  AjaCC708Decode dec;
  ASSERT_TRUE(enc.IsValid() && anc.IsValid() && dec.IsValid());
  // The rate code travels inside the packet and has to come back from GetCdpInfo as 7.
  ASSERT_EQ(enc.SetFrameRate(7), 1);
  // Four cc_data triples, a marker byte and two data bytes each. The marker's low two bits give
  // the type: 0xFC is field 1, 0xFD field 2, 0xFF the start of a DTVCC packet and 0xFE its
  // continuation. The parser must sort them apart again further down.
  const uint8_t ccData[] = {0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80, 0xFF, 0x03, 0x21, 0xFE, 0x41, 0x42};
  int32_t words = 0;
  ASSERT_EQ(enc.MakePacket(ccData, sizeof ccData, &words), 1);
  const uint16_t* w = nullptr;
  int32_t len = 0;
  ASSERT_EQ(enc.GetPacket(&w, &len), 1);
  ASSERT_EQ(len, words);

  // Twenty rows, the same count the FindAnc call below searches.
  std::vector<uint8_t> frame(size_t(CNTV2SMPTEAncData::RowBytes(kAncFormat1080i, kAncPixelV210)) * 20, 0);
  ASSERT_EQ(anc.InsertAncInLine(w, uint32_t(len), 15, 0, frame.data(), kAncFormat1080i, kAncPixelV210), 1);
  // 262 words hold the longest possible packet: three header words, DID, SDID and count, 255 data
  // words and the checksum.
  uint16_t work[262];
  uint32_t found = 0, row = 0, off = 0;
  ASSERT_EQ(anc.FindAnc(0x61, 0x01, frame.data(), kAncFormat1080i, kAncPixelV210, 0, 20, work, 262, &found, &row, &off,
                        true),
            1);
  EXPECT_EQ(row, 8u); // line 15 of 1080i
  uint8_t buf[512];
  uint32_t bytes = 0;
  ASSERT_EQ(anc.ExtractAnc(frame.data(), buf, sizeof buf, &bytes, kAncFormat1080i, kAncPixelV210), 1);
  // The packed form uses one byte for each 10-bit word, hence a byte count equal to the encoder's
  // word count.
  ASSERT_EQ(bytes, uint32_t(len));
  uint16_t back[300];
  uint32_t n = 0, field = 9, line = 0;
  bool loc = false;
  ASSERT_EQ(anc.UnpackAnc(buf, back, bytes, 300, &n, &loc, &field, &line), 1);
  EXPECT_EQ(line, 15u);
  EXPECT_EQ(field, 0u);
  // Compared with the encoder's own words, so parity bits and checksum must survive the trip too;
  // n counts 16-bit words, hence the factor 2.
  EXPECT_EQ(memcmp(back, w, n * 2), 0);

  ASSERT_EQ(dec.ParseAncPacket(buf, bytes, 0), 1);
  uint8_t a = 0, b = 0;
  ASSERT_EQ(dec.Get608Pair(1, &a, &b), 1);
  EXPECT_EQ(a, 0x94);
  EXPECT_EQ(b, 0x2C);
  ASSERT_EQ(dec.Get608Pair(2, &a, &b), 1);
  EXPECT_EQ(a, 0x80);
  uint8_t dtvcc[8];
  int32_t dn = 0;
  ASSERT_EQ(dec.GetDTVCCData(dtvcc, &dn, sizeof dtvcc), 1);
  // The two DTVCC triples joined in order: 0x03 0x21 from the start triple, 0x41 0x42 from the
  // continuation.
  ASSERT_EQ(dn, 4);
  EXPECT_EQ(dtvcc[0], 0x03);
  EXPECT_EQ(dtvcc[3], 0x42);
  uint8_t rate = 0, count = 0, cc = 0, parsed = 0;
  // Outputs the caller does not want may be null. The count of 4 is the number of triples passed
  // to MakePacket.
  EXPECT_EQ(dec.GetCdpInfo(&rate, nullptr, nullptr, nullptr, &count, nullptr, &cc, nullptr, &parsed), 1);
  EXPECT_EQ(rate, 7);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(parsed, 1);
  // Starts at -1 because 0 is the expected number of a new encoder's first packet.
  int32_t seq = -1;
  EXPECT_EQ(dec.GetSequence(0, &seq, 0), 1);
  EXPECT_EQ(seq, 0);
  EXPECT_EQ(dec.Reserved14(), 0);

  // A packet of another kind, or cut short, is not parsed.
  buf[3] = 0x41;
  EXPECT_EQ(dec.ParseAncPacket(buf, bytes, 0), 0);
  // Puts the DID back, so that the next call fails on its length alone.
  buf[3] = 0x61;
  EXPECT_EQ(dec.ParseAncPacket(buf, bytes - 1, 0), 0);
  EXPECT_EQ(dec.ParseAncPacket(nullptr, bytes, 0), 0);
}

TEST(DevioAnc, InsertAncInLineRows)
{
  struct {
    uint32_t format, line, row;
  } table[] = {{kAncFormat720p, 9, 3}, {kAncFormat1080i, 15, 8}, {kAncFormat1080i, 580, 13}, {kAncFormat720p, 400, 0}};
  AjaSmpteAnc anc;
  const uint16_t w[] = {0x000, 0x3FF, 0x3FF, 0x241, 0x205, 0x101, 0x2AA, 0x1F1};
  for (auto& t : table) {
    std::vector<uint8_t> frame(size_t(CNTV2SMPTEAncData::RowBytes(t.format, kAncPixelV210)) * 20, 0);
    ASSERT_EQ(anc.InsertAncInLine(w, 8, t.line, 4, frame.data(), t.format, kAncPixelV210), 1);
    uint16_t work[16];
    uint32_t n = 0, row = 99, off = 0;
    ASSERT_EQ(anc.FindAnc(0x41, 0x05, frame.data(), t.format, kAncPixelV210, 0, 20, work, 16, &n, &row, &off, false),
              1);
    EXPECT_EQ(row, t.row) << t.line;
    EXPECT_EQ(off, 4u);
  }
}

TEST(DevioAnc, FindAncInBufferScan)
{
  AjaSmpteAnc anc;
  // Two packets of n + 6 bytes: DID 0x41/0x05 with 2 bytes, 0x43/0x02 with 3.
  const uint8_t buf[] = {0, 0, 0, 0x41, 0x05, 2, 1, 2, 0, 0, 0, 0x43, 0x02, 3, 7, 8, 9};
  const uint8_t* p = nullptr;
  uint32_t size = 0;
  // The first packet takes 2 + 6 = 8 bytes, so the scan steps to offset 8 for the second, whose
  // size is 3 + 6 = 9.
  ASSERT_TRUE(anc.FindAncInBuffer(0x143, 0x102, buf, sizeof buf, &p, &size)); // low bytes compared
  EXPECT_EQ(p, buf + 8);
  EXPECT_EQ(size, 9u);
  ASSERT_TRUE(anc.FindAncInBuffer(0x41, 0x05, buf, sizeof buf, &p, &size));
  EXPECT_EQ(p, buf);
  EXPECT_EQ(size, 8u);
  // With length 16 the first packet fits, but the second would need 8 + 9 = 17. Length 7 passes
  // the minimum, yet the first packet needs 8.
  struct {
    const char* what;
    uint32_t did, sdid, length;
  } misses[] = {
      {"no match", 0x61, 0x01, sizeof buf},
      {"fewer than 7 bytes", 0x41, 0x05, 6},
      {"empty", 0x41, 0x05, 0},
      {"match runs past the buffer", 0x43, 0x02, sizeof buf - 1},
      {"first packet runs past the buffer", 0x41, 0x05, 7},
  };
  for (auto& m : misses) {
    // Set to a plausible hit before each call, so that a miss has to clear both outputs.
    p = buf;
    size = 5;
    EXPECT_FALSE(anc.FindAncInBuffer(m.did, m.sdid, buf, m.length, &p, &size)) << m.what;
    EXPECT_EQ(p, nullptr) << m.what;
    EXPECT_EQ(size, 0u) << m.what;
  }
  EXPECT_FALSE(anc.FindAncInBuffer(0x41, 0x05, nullptr, sizeof buf, &p, &size));
}

TEST(DevioAnc, PackUnpackThroughTheWrapper)
{
  AjaSmpteAnc anc;
  std::vector<uint16_t> w = {0x000, 0x3FF, 0x3FF, 0x241, 0x205, CNTV2SMPTEAncData::AddParity(10)};
  for (int i = 0; i < 10; ++i)
    w.push_back(CNTV2SMPTEAncData::AddParity(uint8_t(i)));
  // The checksum runs from the DID on, so the three header words are left out, and it is taken
  // before it joins the vector itself.
  w.push_back(CNTV2SMPTEAncData::Checksum(w.data() + 3, w.size() - 3));
  uint8_t out[32];
  uint32_t bytes = 0;
  // The packet is 3 + 3 + 10 + 1 = 17 words and packs into 17 bytes: a capacity of 16 is refused
  // with a count of 0, and 17 is just enough.
  EXPECT_EQ(anc.PackAnc(w.data(), out, 16, &bytes, 1, 20), 0);
  EXPECT_EQ(bytes, 0u);
  ASSERT_EQ(anc.PackAnc(w.data(), out, 17, &bytes, 1, 20), 1);
  EXPECT_EQ(bytes, 17u);
  uint16_t back[17];
  uint32_t n = 0, field = 0, line = 0;
  bool loc = false;
  ASSERT_EQ(anc.UnpackAnc(out, back, bytes, 17, &n, &loc, &field, &line), 1);
  // Seventeen bytes cannot hold seventeen 10-bit words, so UnpackAnc has to rebuild the upper bits
  // for this comparison to succeed.
  EXPECT_EQ(std::vector<uint16_t>(back, back + n), w);
  EXPECT_EQ(field, 1u);
  EXPECT_EQ(line, 20u);
}

} // namespace
