// Caption and ancillary kit layer: line-21 waveforms (checked against
// FFmpeg's readeia608 as an outside reader), the 608 character set (against
// FFmpeg's 608 decoder), 708 windows, CDP build/parse, SMPTE 291
// parity, checksum, line mapping, frame insert/find/extract and the compact
// packet form.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvcaption.h"
#include "kvdraw.h"

namespace {

// Both bytes are held as they travel, with whatever is in bit 7, so the same type serves for raw
// pairs and for pairs that still need their parity added.
struct Pair {
  uint8_t b1, b2;
};
// The line-21 layer must carry bytes verbatim, good parity or not. 0x94 has three ones and is odd
// as captions require, while 0x00, 0xFF, 0x14 and 0xAA have an even count and must still come back
// unchanged.
const Pair kPairs[] = {{0x94, 0x2C}, {0x00, 0x00}, {0xFF, 0xFF}, {0x80, 0x80}, {0x14, 0x20},
                       {0xC1, 0x52}, {0x01, 0xFE}, {0xAA, 0x55}};

TEST(Line21, EncodedPairsDecodeBack)
{
  // Encoder and decoder are separate objects, so the decoder can only learn the pair from the
  // waveform and not from state left by encoding.
  CNTV2Line21Captioner enc, dec;
  for (const Pair& p : kPairs) {
    uint8_t line[kLine21Bytes];
    memcpy(line, enc.EncodeLine21Captioning(p.b1, p.b2), sizeof line);
    uint8_t b1 = 0, b2 = 0;
    // The decode is asserted because the comparisons below mean nothing without it. The int casts
    // make a failing byte print as a number instead of a character.
    ASSERT_TRUE(dec.DecodeCaptionData(line, &b1, &b2)) << int(p.b1) << " " << int(p.b2);
    EXPECT_EQ(b1, p.b1);
    EXPECT_EQ(b2, p.b2);
  }
}

TEST(Line21, LinesWithoutRunInAreRefused)
{
  CNTV2Line21Captioner c;
  uint8_t line[kLine21Bytes];
  // Paints a black UYVY line, chroma 0x80 in the even bytes and luma 16 in the odd ones. A flat
  // line has no clock run-in to lock on.
  for (uint32_t i = 0; i < kLine21Bytes; i += 2) {
    line[i] = 0x80;
    line[i + 1] = 16;
  }
  uint8_t b1 = 0, b2 = 0;
  EXPECT_FALSE(c.DecodeCaptionData(line, &b1, &b2));
  // A refusal writes 0xFF to both outputs. They start at 0 here, so values merely left alone would
  // be noticed.
  EXPECT_EQ(b1, 0xFF);
  EXPECT_EQ(b2, 0xFF);

  // Only part of the run-in: the first three cycles blanked.
  memcpy(line, c.EncodeLine21Captioning(0x94, 0x2C), sizeof line);
  // Sets the luma of pixels 0 to 99 to black, bytes 1 to 199, and leaves the data bits intact. A
  // decoder that looked only at the data part would accept this line.
  for (int i = 0; i < 100; ++i)
    line[2 * i + 1] = 16;
  EXPECT_FALSE(c.DecodeCaptionData(line, &b1, &b2));
  EXPECT_FALSE(c.DecodeCaptionData(nullptr, &b1, &b2));
}

// One UYVY frame per pair with the waveform in row 1; FFmpeg reports the
// pair it reads in each frame.
TEST(Line21, FfmpegReadeia608ReadsTheEncodedPairs)
{
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg not installed";
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/kvcaptionXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string yuv = std::string(dir) + "/x.yuv";
  // UYVY takes two bytes a pixel: 720 * 2 * 486 = 699840 bytes a frame.
  const size_t frameBytes = 720 * 2 * 486;
  std::vector<uint8_t> frame(frameBytes);
  FILE* f = fopen(yuv.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  CNTV2Line21Captioner c;
  for (const Pair& p : kPairs) {
    for (size_t i = 0; i < frameBytes; i += 2) {
      frame[i] = 0x80;
      frame[i + 1] = 16;
    }
    // Byte 1440 is the start of row 1, since one row is 720 * 2 bytes. The frame is repainted for
    // each pair, so no earlier waveform stays in it.
    memcpy(frame.data() + 1440, c.EncodeLine21Captioning(p.b1, p.b2), kLine21Bytes);
    ASSERT_EQ(fwrite(frame.data(), 1, frameBytes, f), frameBytes);
  }
  // Closing flushes the buffered tail; ffmpeg would otherwise see a short last frame.
  fclose(f);
  // A raw file has no header, so pixel format and size must be given. The metadata filter prints
  // through the log at info level, which goes to stderr, hence the log level and the 2>&1.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel info -f rawvideo -pix_fmt uyvy422 -s 720x486 -i " +
                          yuv + " -vf readeia608,metadata=mode=print -f null - 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<unsigned> seen;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) {
    // The 0 in the key is the first caption line found in the frame. The digits after 0x are both
    // bytes joined, so 0x94 0x2C is read as 0x942C.
    const char* k = strstr(buf, "lavfi.readeia608.0.cc=0x");
    if (k)
      seen.push_back(unsigned(strtoul(k + strlen("lavfi.readeia608.0.cc=0x"), nullptr, 16)));
  }
  pclose(pipe);
  // The files go before the results are asserted, because a failing ASSERT returns at once and
  // would leave them behind.
  unlink(yuv.c_str());
  rmdir(dir);
  // One reading per frame is required first, as the loop below pairs readings with kPairs purely
  // by position.
  ASSERT_EQ(seen.size(), sizeof kPairs / sizeof kPairs[0]);
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], unsigned(kPairs[i].b1 << 8 | kPairs[i].b2)) << "frame " << i;
}

TEST(Decoder608, RecordSlotsQueueTheirPairs)
{
  CNTV2CaptionDecoder608 d;
  // A record is a run of three-byte slots: a valid flag, then the pair. Slot 0 holds 0x94 0x2C,
  // slot 1 has flag 0 so its 9 9 must not be queued, and slot 2 holds 0x15 0x26.
  uint8_t rec[k608RecordBytes] = {1, 0x94, 0x2C, 0, 9, 9, 1, 0x15, 0x26};
  EXPECT_TRUE(d.SubmitData(rec));
  EXPECT_EQ(d.PendingPairs(0, 0, 0), 1);
  EXPECT_EQ(d.PendingPairs(1, 0, 0), 0); // invalid triple
  EXPECT_EQ(d.PendingPairs(2, 0, 0), 1);
  uint8_t a, b;
  // Reading takes the pair off its slot's queue: the next call on slot 2 gives 0, as does slot 3,
  // whose flag was zero.
  ASSERT_EQ(d.GetNextPair(2, &a, &b), 1);
  EXPECT_EQ(a, 0x15);
  EXPECT_EQ(b, 0x26);
  EXPECT_EQ(d.GetNextPair(2, &a, &b), 0);
  EXPECT_EQ(d.GetNextPair(3, &a, &b), 0);
  // Slot 0 still holds its first pair, so this runs past the limit by more than ten pairs.
  for (size_t i = 0; i < CNTV2CaptionDecoder608::kMaxQueued + 10; ++i)
    d.SubmitData(rec);
  EXPECT_EQ(d.PendingPairs(0, 0, 0), 255); // capped, oldest dropped
}

// The display channel's captions are decoded from the records and drawn
// into 8-bit 4:2:2 and v210 frames; another channel's are not.
TEST(Decoder608, DrawsTheDisplayChannelsCaptions)
{
  // Gives a byte odd parity. The loop XORs the seven data bits; p is 1 when their count is already
  // odd and bit 7 stays clear. 0x14 has two ones and becomes 0x94, while 'O' (0x4F) has five and
  // is kept.
  auto odd = [](uint8_t b) {
    uint8_t p = 0;
    for (int i = 0; i < 7; ++i) p ^= (b >> i) & 1;
    return uint8_t((b & 0x7F) | (p ? 0 : 0x80));
  };
  // Resume direct captioning and a row 15 address, each sent twice as control codes are, then the
  // text. Direct captioning writes to the displayed memory, so no flip command is needed before
  // the text can be read.
  const uint8_t pairs[][2] = {{0x14, 0x29}, {0x14, 0x29}, {0x14, 0x70}, {0x14, 0x70}, {'O', 'K'}};
  // Channel 1 travels in field 1 and channel 3 in field 2. The records fill only the first slot,
  // so with channel 3 selected the row must stay empty.
  for (uint32_t channel : {1u, 3u}) {
    CNTV2CaptionDecoder608 d;
    ASSERT_EQ(d.SetDisplayChannel(0, channel, 0), 1);
    for (const auto& p : pairs) {
      uint8_t rec[k608RecordBytes] = {1, odd(p[0]), odd(p[1])}; // field 1 only
      d.SubmitData(rec);
    }
    char row[40];
    // Rows are counted from 0 here, so caption row 15 is index 14.
    d.Screen().RowText(14, row, sizeof row);
    EXPECT_STREQ(row, channel == 1 ? "OK" : "") << channel;
  }
  // This decoder gets no SetDisplayChannel call, so the drawing below also relies on its initial
  // channel being the one these pairs address.
  CNTV2CaptionDecoder608 d;
  for (const auto& p : pairs) {
    uint8_t rec[k608RecordBytes] = {1, odd(p[0]), odd(p[1])};
    d.SubmitData(rec);
  }
  std::vector<uint8_t> small(1440 * 486);
  // The format argument packs the height into the upper 32 bits and the width into the lower.
  // Drawing before PrepareRenderer has to return false.
  EXPECT_FALSE(d.DrawCaptions(small.data(), uint64_t(486) << 32 | 720, 1, 1440)); // not prepared
  for (uint32_t pixel : {0u, 1u}) {
    // Pixel 1 is UYVY with 1440 bytes a row. Pixel 0 is v210, stored in blocks of 48 pixels and
    // 128 bytes with the width rounded up: (720 + 47) / 48 = 15 blocks, or 1920 bytes.
    const uint32_t w = 720, h = 486, pitch = pixel ? w * 2 : (w + 47) / 48 * 128;
    std::vector<uint8_t> frame(size_t(pitch) * h, 0x40), blank(frame);
    ASSERT_TRUE(d.PrepareRenderer(pixel, uint64_t(h) << 32 | w, h));
    ASSERT_TRUE(d.DrawCaptions(frame.data(), uint64_t(h) << 32 | w, pixel, pitch));
    EXPECT_NE(frame, blank) << pixel;
    // Too short a row for the width is refused.
    EXPECT_FALSE(d.DrawCaptions(frame.data(), uint64_t(h) << 32 | w, pixel, 16));
  }
}

// ---------------------------------------------------------------- CDP

TEST(Cdp, BuildParseRoundTrip)
{
  // Each triple is valid flag, type, and two bytes. Types 0 and 1 are the 608 fields, 3 starts a
  // DTVCC packet and 2 continues it. The last entry is invalid padding, which must survive the
  // trip too.
  const KvCCTriple in[] = {{1, 0, 0x94, 0x2C}, {1, 1, 0x80, 0x80}, {1, 3, 0x02, 0x21}, {0, 2, 0, 0}};
  uint8_t cdp[128];
  const size_t n = kvBuildCdp(in, 4, 4, 0x1234, cdp, sizeof cdp);
  // Seven header bytes, two for the start of the caption section, three for each of four triples
  // and four footer bytes make 25.
  ASSERT_EQ(n, 7u + 2 + 12 + 4);
  EXPECT_EQ(cdp[0], 0x96);
  EXPECT_EQ(cdp[1], 0x69);
  EXPECT_EQ(cdp[2], n);
  KvCCTriple out[8];
  size_t count = 0;
  uint8_t rate = 0;
  uint16_t seq = 0;
  ASSERT_TRUE(kvParseCdp(cdp, n, out, 8, &count, &rate, &seq));
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(rate, 4);
  EXPECT_EQ(seq, 0x1234);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].valid, in[i].valid);
    EXPECT_EQ(out[i].type, in[i].type);
    EXPECT_EQ(out[i].b1, in[i].b1);
    EXPECT_EQ(out[i].b2, in[i].b2);
  }
  // Capacity bounds the triples handed back.
  ASSERT_TRUE(kvParseCdp(cdp, n, out, 2, &count, nullptr, nullptr));
  // Four triples are in the packet but the count is what was stored, not what was present. The
  // null rate and sequence outputs are accepted.
  EXPECT_EQ(count, 2u);
}

TEST(Cdp, DamagedPacketsAreRefused)
{
  const KvCCTriple in[] = {{1, 0, 0x94, 0x2C}};
  uint8_t good[64];
  const size_t n = kvBuildCdp(in, 1, 4, 7, good, sizeof good);
  ASSERT_GT(n, 0u);
  // Each case overwrites one byte of a good packet and names the length given to the parser. The
  // truncated case writes back the value already there, so the shorter length is its only damage.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    size_t length;
  } cases[] = {
      {"identifier", 0, 0x95, n},
      {"checksum", n - 1, uint8_t(good[n - 1] + 1), n},
      {"length past buffer", 2, uint8_t(n + 1), n},
      {"cc_count past length", 8, 0xE0 | 20, n},
      {"unknown section", 7, 0x75, n},
      {"truncated", 0, 0x96, n - 1},
  };
  for (const Case& c : cases) {
    uint8_t cdp[64];
    memcpy(cdp, good, n);
    cdp[c.at] = c.value;
    if (c.at != n - 1 && strcmp(c.what, "truncated") != 0) {
      // Keep the checksum right so the damage itself is what is refused.
      uint8_t sum = 0;
      for (size_t i = 0; i + 1 < n; ++i)
        sum = uint8_t(sum + cdp[i]);
      // All bytes of a CDP add up to 0 modulo 256, so the last one is the negated sum of those
      // before it.
      cdp[n - 1] = uint8_t(-sum);
    }
    // Starting from 99 shows that a refusal sets the count to 0 instead of leaving it.
    size_t count = 99;
    EXPECT_FALSE(kvParseCdp(cdp, c.length, nullptr, 0, &count, nullptr, nullptr)) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
  }
  // Footer sequence differing from the header.
  uint8_t cdp[64];
  memcpy(cdp, good, n);
  cdp[n - 2] ^= 1;
  cdp[n - 1] = uint8_t(cdp[n - 1] - 1);
  EXPECT_FALSE(kvParseCdp(cdp, n, nullptr, 0, nullptr, nullptr, nullptr));
}

TEST(Cdp, BuildRefusesTooManyTriplesOrShortBuffer)
{
  // The triple count is a five-bit field, so 31 is the most one packet can hold: 7 + 2 + 31 * 3 +
  // 4 = 106 bytes. With 32 the builder returns 0.
  std::vector<KvCCTriple> t(32, KvCCTriple{1, 2, 0, 0});
  uint8_t out[256];
  EXPECT_EQ(kvBuildCdp(t.data(), 32, 4, 0, out, sizeof out), 0u);
  EXPECT_EQ(kvBuildCdp(t.data(), 31, 4, 0, out, sizeof out), 7u + 2 + 93 + 4);
  // One triple needs 7 + 2 + 3 + 4 = 16 bytes, so a buffer of 15 is one too short.
  EXPECT_EQ(kvBuildCdp(t.data(), 1, 4, 0, out, 15), 0u);
}

// Encoder words -> compact form -> decoder: 608 pairs of both fields and
// DTVCC bytes come through.
TEST(Cea708, EncoderPacketParsesInDecoder)
{
  CNTV2CaptionEncoder708 enc;
  // The pair and the DTVCC bytes are queued and wait in the encoder until MakeSMPTE334Packet
  // merges them with the triples it is handed.
  ASSERT_EQ(enc.Add608Pair(0x15, 0x2F, 2), 1);
  const uint8_t dtvcc[] = {0x02, 0x21, 0x41, 0x42};
  ASSERT_EQ(enc.AddDTVCCData(dtvcc, 4), 1);
  // 0xFC is five marker bits, the valid bit and type 0, so this is a valid field 1 pair.
  const uint8_t ccData[] = {0xFC, 0x94, 0x2C};
  int32_t nWords = 0;
  ASSERT_EQ(enc.MakeSMPTE334Packet(ccData, 3, &nWords), 1);
  const uint16_t* words = nullptr;
  int32_t len = 0;
  ASSERT_EQ(enc.GetSMPTE334Packet(&words, &len), 1);
  ASSERT_EQ(len, nWords);
  EXPECT_EQ(words[3], 0x161); // DID 0x61 with parity
  EXPECT_EQ(words[4], 0x101);
  // Three words of data flag precede the DID and the checksum ends the packet. The sum covers what
  // lies between, which is len - 4 words from index 3.
  EXPECT_EQ(words[len - 1], CNTV2SMPTEAncData::Checksum(words + 3, size_t(len - 4)));

  uint8_t compact[300];
  uint32_t bytes = 0;
  ASSERT_TRUE(CNTV2SMPTEAncData::PackAnc(words, compact, sizeof compact, &bytes, 0, 9));
  CNTV2CaptionDecoder708 dec;
  ASSERT_TRUE(dec.SetSMPTEAncData(compact, bytes, 0));
  ASSERT_TRUE(dec.ParseSMPTE334AncPacket());
  uint8_t a, b;
  ASSERT_EQ(dec.Get608Pair(1, &a, &b), 1);
  EXPECT_EQ(a, 0x94);
  EXPECT_EQ(b, 0x2C);
  ASSERT_EQ(dec.Get608Pair(2, &a, &b), 1);
  EXPECT_EQ(a, 0x15);
  EXPECT_EQ(b, 0x2F);
  uint8_t out[16];
  int32_t n = 0;
  ASSERT_EQ(dec.GetDTVCCData(out, &n, 3), 1); // bounded by capacity
  EXPECT_EQ(n, 3);
  EXPECT_EQ(memcmp(out, dtvcc, 3), 0);
  uint8_t info[9];
  dec.GetCdpInfo(info);
  // The four are the field 1 pair given above, the queued field 2 pair, and two triples for the
  // four DTVCC bytes.
  EXPECT_EQ(info[4], 4); // cc_count: one given, three queued
  EXPECT_EQ(info[8], 1);

  // A second packet counts on the sequence; a packet whose count runs past
  // its length is not taken.
  ASSERT_EQ(enc.MakeSMPTE334Packet(nullptr, 0, &nWords), 1);
  ASSERT_EQ(enc.GetSMPTE334Packet(&words, &len), 1);
  // User data starts at word 6, and bytes 5 and 6 of the CDP are its sequence counter, high byte
  // first. The mask strips the parity bits that each word carries above its byte.
  EXPECT_EQ(words[6 + 5] & 0xFF, 0);
  EXPECT_EQ(words[6 + 6] & 0xFF, 1);
  // A buffer one byte short is refused, and the parse after it must fail as well instead of
  // falling back on the packet accepted earlier.
  EXPECT_FALSE(dec.SetSMPTEAncData(compact, bytes - 1, 0));
  EXPECT_FALSE(dec.ParseSMPTE334AncPacket());
}

// A DTVCC packet spread over CDPs is gathered and split by service: a
// plain header (service 1), an extended one (service 9 behind number 7),
// a block running past the packet dropped, a continuation without start
// ignored.
TEST(Cea708, DtvccPacketsSplitIntoServices)
{
  // Header 0x05 means 5 * 2 = 10 bytes. 0x22 is service 1 with two bytes. 0xE1 is number 7 with
  // one byte, and 7 says the real number, 9, follows. 0x3F asks for 31 bytes of service 1 when two
  // are left.
  const uint8_t packet[] = {0x05, 0x22, 'H', 'I', 0xE1, 0x09, 'X', 0x3F, 'Z', 0x00};
  std::vector<KvCCTriple> t{{1, 2, 0x7F, 0x7F}}; // continuation first: ignored
  // The first pair gets type 3, which opens a packet, and the others type 2. The stray type 2
  // triple put in before them has no open packet to join.
  for (size_t i = 0; i < sizeof packet; i += 2)
    t.push_back({1, uint8_t(i == 0 ? 3 : 2), packet[i], packet[i + 1]});
  uint8_t cdp[128];
  const size_t n = kvBuildCdp(t.data(), t.size(), 4, 7, cdp, sizeof cdp);
  ASSERT_GT(n, 0u);
  // The compact form is three bytes of location and checksum bit, then DID, SDID and data count,
  // the data, and one checksum byte. That is 7 bytes around the data; the checksum byte stays 0
  // here.
  uint8_t compact[160] = {0, 0, 0, 0x61, 0x01, uint8_t(n)};
  memcpy(compact + 6, cdp, n);
  CNTV2CaptionDecoder708 dec;
  ASSERT_TRUE(dec.SetSMPTEAncData(compact, uint32_t(n + 7), 0));
  ASSERT_TRUE(dec.ParseSMPTE334AncPacket());

  int32_t bytes = 0, blocks = 0;
  ASSERT_EQ(dec.GetServiceCounts(1, &bytes, &blocks, 0, 0), 1);
  // Only the two bytes of "HI" count. The oversized block adds neither bytes nor a block to
  // service 1.
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(blocks, 1);
  ASSERT_EQ(dec.GetServiceCounts(9, &bytes, &blocks, 0, 0), 1);
  EXPECT_EQ(bytes, 1);
  EXPECT_EQ(dec.ServiceHasData(1, 0, 0), 1);
  EXPECT_EQ(dec.ServiceHasData(2, 0, 0), 0);
  // Service numbers end at 63, the largest value of the six-bit extended number.
  EXPECT_EQ(dec.GetServiceCounts(64, &bytes, &blocks, 0, 0), 0);
  EXPECT_EQ(dec.ClearService(1, 0, 0), 1);
  EXPECT_EQ(dec.ServiceHasData(1, 0, 0), 0);
  // Clearing one service must leave the data of the others in place.
  EXPECT_EQ(dec.ServiceHasData(9, 0, 0), 1);

  // Service 1, size 31 in a 4-byte packet: past the end, nothing delivered.
  CNTV2Caption708Service services[64];
  const uint8_t shortPacket[] = {0x02, 0x3F, 'A', 'B'};
  EXPECT_EQ(kvSplitServiceBlocks(shortPacket, sizeof shortPacket, services), 0u);
  EXPECT_EQ(services[1].Bytes(), 0u);
}

// ---------------------------------------------------------------- 608 characters

// Odd parity in bit 7, as the pairs travel.
uint8_t odd608(uint8_t b)
{
  // Bit 7 is dropped first so that only the seven data bits are counted. A 0 becomes 0x80, the
  // padding byte that prints nothing, which is how a single character fills a pair.
  b &= 0x7F;
  return (__builtin_popcount(b) & 1) ? b : uint8_t(b | 0x80);
}

// Pop-on captions, one per group of the CEA-608 character set, on row 15:
// the basic characters of the set's own, the 16 special characters, and
// the 64 extended ones, each after its basic substitute. The screen's text
// is FFmpeg's (its Scenarist reader and 608 decoder), except where FFmpeg's
// table departs from the standard's (CEA-608, extended characters 0x12
// 0x26, 0x29, 0x2A and 0x2D are opening and closing quotes, em dash and
// bullet).
TEST(Screen608, WholeCharacterSetAsFfmpegReadsIt)
{
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    // Under CI a missing ffmpeg is a failure, so the comparison cannot drop out unnoticed there;
    // elsewhere the test is skipped.
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0)
      FAIL() << "ffmpeg not installed";
    GTEST_SKIP() << "ffmpeg not installed";
  }
  // Index 0 holds the basic characters, 1 the special ones, and 2 to 5 the extended ones in halves
  // of 16. The comparison at the end depends on this order.
  std::vector<std::vector<Pair>> groups;
  groups.push_back({});
  for (uint8_t c : {0x2A, 0x5C, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F})
    groups.back().push_back({c, 0});
  groups.push_back({});
  for (uint8_t i = 0x30; i < 0x40; ++i)
    groups.back().insert(groups.back().end(), {{0x11, i}, {0x11, i}}); // controls come twice
  // Each extended set has 32 codes. Halves of 16 keep every caption within the 32 columns of a
  // row.
  for (uint8_t set : {0x12, 0x13})
    for (uint8_t half : {0x20, 0x30}) {
      groups.push_back({});
      // An extended character overwrites the one before it, so each needs its own 'A' to replace.
      // No 'A' should be left in the finished text.
      for (uint8_t i = half; i < half + 16; ++i)
        groups.back().insert(groups.back().end(), {{'A', 0}, {set, i}, {set, i}});
    }
  // Resume caption loading, erase the hidden memory, and address row 15. The text then goes to the
  // hidden memory and shows only once the caption is flipped.
  const Pair start[] = {{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}, {0x14, 0x70}, {0x14, 0x70}};
  // End of caption swaps the hidden text onto the screen; the other command erases the displayed
  // text.
  const Pair show[] = {{0x14, 0x2F}, {0x14, 0x2F}}, erase[] = {{0x14, 0x2C}, {0x14, 0x2C}};

  char dir[] = "/tmp/kvcaptionXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string scc = std::string(dir) + "/all.scc";
  FILE* f = fopen(scc.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "Scenarist_SCC V1.0\n\n");
  // Writes one timed line of the Scenarist file: the time, a tab, then each pair as four hex
  // digits with parity already added.
  auto line = [&](int second, const std::vector<Pair>& pairs) {
    fprintf(f, "00:00:%02d:00\t", second);
    for (size_t i = 0; i < pairs.size(); ++i)
      fprintf(f, "%s%02x%02x", i ? " " : "", odd608(pairs[i].b1), odd608(pairs[i].b2));
    fprintf(f, "\n\n");
  };
  std::vector<std::string> ours;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<Pair> caption(start, start + 6);
    caption.insert(caption.end(), groups[g].begin(), groups[g].end());
    caption.insert(caption.end(), show, show + 2);
    line(int(g * 4), caption);
    // Captions start four seconds apart and are erased after two, so each group becomes a subtitle
    // of its own in FFmpeg's output.
    line(int(g * 4 + 2), std::vector<Pair>(erase, erase + 2));
    // A new screen for each group keeps text from one caption out of the next. It receives the
    // same pairs that were written to the file.
    KvCaption608Screen screen;
    for (const Pair& p : caption)
      screen.Pair(odd608(p.b1), odd608(p.b2), 1);
    char text[256];
    screen.RowText(14, text, sizeof text);
    ours.push_back(text);
  }
  fclose(f);
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i " + scc + " -f srt - 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> theirs;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) {
    // The first closing brace is the one that ends the position tag, so a brace inside the caption
    // text stays part of the text.
    const char* open = strstr(buf, "}"); // after the position tag
    const char* close = strstr(buf, "</font>");
    if (strstr(buf, "<font") && open && close && close > open)
      theirs.emplace_back(open + 1, close);
  }
  pclose(pipe);
  unlink(scc.c_str());
  rmdir(dir);
  const struct {
    const char* ffmpeg;
    const char* standard;
  } departures[] = {{"\u00B4", "\u2018"}, {"\u2018", "\u2019"}, {"-", "\u2014"}, {"\u00B7", "\u2022"}};
  // The groups are matched by index, so a missing or additional subtitle has to stop the test
  // here.
  ASSERT_EQ(theirs.size(), groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    std::string want = theirs[g];
    if (g == 2) { // the group of 0x12 0x20 to 0x2F: FFmpeg's departures, in order
      size_t at = 0;
      for (const auto& d : departures) {
        at = want.find(d.ffmpeg, at);
        ASSERT_NE(at, std::string::npos) << d.ffmpeg;
        want.replace(at, strlen(d.ffmpeg), d.standard);
        // The search must resume behind the replacement. The first entry puts in U+2018, which is
        // also what the second one looks for, and without this step it would match its own
        // predecessor's result.
        at += strlen(d.standard);
      }
    }
    EXPECT_EQ(ours[g], want) << "group " << g;
  }
}

// The picture shows a character its ASCII font lacks as the letter under
// its accent, so the print of an accented caption equals the plain one.
TEST(Screen608, AccentedLettersPrintAsTheirLetters)
{
  // Direct captioning is used here, so the text is on the displayed screen without a flip command.
  auto screenOf = [](std::initializer_list<Pair> text) {
    KvCaption608Screen s;
    for (const Pair& p : {Pair{0x14, 0x29}, Pair{0x14, 0x29}, Pair{0x14, 0x70}, Pair{0x14, 0x70}})
      s.Pair(odd608(p.b1), odd608(p.b2), 1);
    for (const Pair& p : text)
      s.Pair(odd608(p.b1), odd608(p.b2), 1);
    return s;
  };
  // "Ecole" with E acute (extended 0x12 0x21 after its substitute E), and plain.
  const KvCaption608Screen accented = screenOf({{'E', 0}, {0x12, 0x21}, {0x12, 0x21}, {'c', 'o'}, {'l', 'e'}});
  // The pairs are split differently from the accented version, but both leave five characters in
  // the same columns, which the picture comparison needs.
  const KvCaption608Screen plain = screenOf({{'E', 'c'}, {'o', 'l'}, {'e', 0}});
  char a[64], p[64];
  accented.RowText(14, a, sizeof a);
  plain.RowText(14, p, sizeof p);
  // The text keeps the accent; only the printed picture falls back to the plain letter.
  EXPECT_STREQ(a, "\u00C9cole");
  EXPECT_STREQ(p, "Ecole");
  std::vector<uint8_t> fa(720 * 2 * 486, 0), fp(fa);
  KVDRAW_PICTURE pa{}, pp{};
  for (auto* pic : {&pa, &pp}) {
    pic->fourcc = KVDRAW_FMT_UYVY;
    pic->width = 720;
    pic->height = 486;
    pic->bytesPerLine = 1440;
    pic->bytes = fa.size();
  }
  pa.data = fa.data();
  pp.data = fp.data();
  ASSERT_EQ(accented.Print(&pa), 0);
  ASSERT_EQ(plain.Print(&pp), 0);
  EXPECT_EQ(fa, fp);
  // Two untouched pictures would also be equal, so this makes sure that something was drawn.
  EXPECT_NE(fa, std::vector<uint8_t>(fa.size(), 0));
}

// ---------------------------------------------------------------- 708 windows

// Sends the bytes as one service-1 block of a DTVCC packet in a CDP.
void send708(CNTV2CaptionDecoder708& dec, const std::vector<uint8_t>& bytes)
{
  // A block's size field has five bits, so 31 bytes is the limit. A failing ASSERT here leaves
  // only this helper; the calling test goes on.
  ASSERT_LE(bytes.size(), 31u);
  // Byte 0 is filled in once the length is known. Byte 1 has the service number in its top three
  // bits and the size in the low five, so 16 bytes for service 1 give 0x30.
  std::vector<uint8_t> packet = {0, uint8_t(1 << 5 | bytes.size())};
  packet.insert(packet.end(), bytes.begin(), bytes.end());
  // Triples carry two bytes each, so the packet length has to be even.
  if (packet.size() & 1)
    packet.push_back(0); // null block header: padding
  // The header counts in units of two bytes, itself included. The longest block gives 2 + 31 + 1 =
  // 34 bytes and the value 17; the sequence bits above stay 0.
  packet[0] = uint8_t(packet.size() / 2);
  std::vector<KvCCTriple> t;
  for (size_t i = 0; i < packet.size(); i += 2)
    t.push_back({1, uint8_t(i == 0 ? 3 : 2), packet[i], packet[i + 1]});
  uint8_t cdp[160];
  const size_t n = kvBuildCdp(t.data(), t.size(), 4, 1, cdp, sizeof cdp);
  ASSERT_GT(n, 0u);
  uint8_t compact[200] = {0, 0, 0, 0x61, 0x01, uint8_t(n)};
  memcpy(compact + 6, cdp, n);
  ASSERT_TRUE(dec.SetSMPTEAncData(compact, uint32_t(n + 7), 0));
  ASSERT_TRUE(dec.ParseSMPTE334AncPacket());
}

std::string windowRow(const CNTV2CaptionDecoder708& dec, int window, int row)
{
  char text[256];
  dec.Screen().WindowText(window, row, text, sizeof text);
  return text;
}

// Rows of a UYVY picture that differ from the blank one.
std::pair<int, int> drawnRows(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& blank, uint32_t pitch)
{
  // The pair stays at -1, -1 when nothing differs; otherwise both row numbers are inclusive.
  int first = -1, last = -1;
  for (size_t r = 0; r < frame.size() / pitch; ++r)
    if (memcmp(frame.data() + r * pitch, blank.data() + r * pitch, pitch) != 0) {
      if (first < 0)
        first = int(r);
      last = int(r);
    }
  return {first, last};
}

// DefineWindow 0 (visible, relative anchor at 90 % down and 50 % across,
// bottom centre, 2 rows of 32), the pen on row 1, text; then the window is
// hidden, shown, cleared and a second window at the top of the absolute
// grid shows beside it.
TEST(Cea708, WindowsAreDefinedWrittenShownAndDrawn)
{
  CNTV2CaptionDecoder708 dec;
  const uint32_t w = 720, h = 486, pitch = w * 2;
  const uint64_t format = uint64_t(h) << 32 | w;
  ASSERT_TRUE(dec.PrepareRenderer(1, format, h));
  std::vector<uint8_t> blank(size_t(pitch) * h);
  // The background luma is 0x30 and not black, so black pixels drawn by a caption also count as a
  // change.
  for (size_t i = 0; i < blank.size(); i += 2) {
    blank[i] = 0x80;
    blank[i + 1] = 0x30;
  }
  // Every drawing starts from a new copy of the blank picture, so the rows returned belong to the
  // current window state alone.
  auto draw = [&] {
    std::vector<uint8_t> f = blank;
    EXPECT_TRUE(dec.DrawCaptions(f.data(), format, 1, pitch));
    return drawnRows(f, blank, pitch);
  };

  // 0x98 takes six parameters: visible, relative vertical 90, horizontal 50, anchor point 7 with 1
  // + 1 rows, 31 + 1 columns, and no preset styles. 0x92 then moves the pen to row 1, column 0,
  // and 0x7F is the music note.
  send708(dec, {0x98, 0x20, 0x80 | 90, 50, 0x70 | 1, 31, 0x00, 0x92, 0x01, 0x00, 'H', 'E', 'L', 'L', 'O', 0x7F});
  EXPECT_TRUE(dec.Screen().Visible(0));
  EXPECT_EQ(windowRow(dec, 0, 1), "HELLO\u266A");
  EXPECT_EQ(windowRow(dec, 0, 0), "");
  auto rows = draw();
  ASSERT_GE(rows.first, 0) << "a visible window is drawn";
  EXPECT_GT(rows.first, int(h / 2)) << "in the lower part, by its anchor";
  // The window hangs from its bottom anchor at 90 %, so nothing may be drawn below row 486 * 9 /
  // 10 = 437.
  EXPECT_LE(rows.second, int(h * 9 / 10));

  send708(dec, {0x8A, 0x01}); // HDW
  EXPECT_FALSE(dec.Screen().Visible(0));
  EXPECT_EQ(draw().first, -1) << "a hidden window is not drawn";
  send708(dec, {0x89, 0x01}); // DSW
  // Hiding keeps the window's text, so showing it again must give the same rows as before.
  EXPECT_EQ(draw(), rows);

  // Window 1: absolute anchor on grid row 0, column 0, top left, 1 row of 10;
  // a command cut between two blocks.
  send708(dec, {0x99, 0x21, 0x00});
  // The four missing parameters of the definition come first in this block. The decoder has to
  // keep the unfinished command across packets, or these bytes would be taken as codes of their
  // own.
  send708(dec, {0x00, 0x00, 0x09, 0x00, 'T', 'O', 'P'});
  // Defining a window also makes it the current one, which is why the text lands there without a
  // select command.
  EXPECT_EQ(dec.Screen().CurrentWindow(), 1);
  EXPECT_EQ(windowRow(dec, 1, 0), "TOP");
  auto both = draw();
  EXPECT_LT(both.first, int(h / 4)) << "the second window at the top";
  EXPECT_EQ(both.second, rows.second);

  // CLW of window 0; backspace, carriage return rolling window 1 up.
  send708(dec, {0x88, 0x01});
  EXPECT_EQ(windowRow(dec, 0, 1), "");
  // The backspace removes the P of TOP and the next byte writes it again, so the row is whole when
  // the carriage return rolls it out.
  send708(dec, {0x08, 'P', 0x0D, 'N', 'E', 'X', 'T'});
  EXPECT_EQ(windowRow(dec, 1, 0), "NEXT") << "one row: the old text rolled away";
  // The parameter is a bit mask of windows, so 0x02 is window 1.
  send708(dec, {0x8C, 0x02}); // DLW
  EXPECT_FALSE(dec.Screen().Visible(1));
  EXPECT_EQ(draw().first, -1) << "window 0 is empty, window 1 deleted";

  // Latin-1 and extended characters; another display service starts empty.
  send708(dec, {0x80, 0x0C, 0xE9, 0x10, 0x35, 'A'});
  // 0x80 selects window 0 again, as window 1 is gone, and 0x0C clears it and moves the pen to the
  // start. 0x10 takes the next byte from the extended set, where 0x35 is the bullet.
  EXPECT_EQ(windowRow(dec, 0, 0), "\u00E9\u2022A");
  ASSERT_EQ(dec.SetDisplayService(2, 0, 0), 1);
  EXPECT_FALSE(dec.Screen().Visible(0));
}

// Any bytes keep the windows inside their bounds.
TEST(Cea708, RandomServiceBytesAreSurvived)
{
  // The seed is fixed, so each run sends the same bytes and a failure can be repeated.
  uint32_t seed = 708;
  auto next = [&] {
    // Unsigned arithmetic wraps by definition. Bits 16 to 23 are returned because the lowest bits
    // of such a generator repeat after few steps.
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  CNTV2CaptionDecoder708 dec;
  const uint32_t w = 320, h = 240, pitch = w * 2;
  ASSERT_TRUE(dec.PrepareRenderer(1, uint64_t(h) << 32 | w, h));
  std::vector<uint8_t> frame(size_t(pitch) * h);
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 31, the range send708 accepts. One decoder takes all blocks, so odd
    // states build up over the run.
    std::vector<uint8_t> b(next() % 32);
    for (uint8_t& x : b)
      x = next();
    if (i % 7 == 0 && b.size() >= 7)
      b[0] = uint8_t(0x98 + (next() & 7)); // plenty of window definitions
    send708(dec, b);
    if (i % 50 == 0) {
      ASSERT_TRUE(dec.DrawCaptions(frame.data(), uint64_t(h) << 32 | w, 1, pitch));
    }
  }
}

// ---------------------------------------------------------------- SMPTE 291

TEST(Anc, ParityAndChecksum)
{
  // Bit 8 makes the parity of bits 0 to 8 even and bit 9 is its inverse. 0x01 has one set bit and
  // gives 0x101; 0x03 has two and gives 0x203.
  struct {
    uint8_t v;
    uint16_t w;
  } table[] = {{0x00, 0x200}, {0x01, 0x101}, {0x61, 0x161}, {0xFF, 0x2FF}, {0x03, 0x203}, {0x80, 0x180}};
  for (auto& t : table)
    EXPECT_EQ(CNTV2SMPTEAncData::AddParity(t.v), t.w) << int(t.v);
  const uint16_t w[] = {0x1FF, 0x1FF, 0x003};
  EXPECT_EQ(CNTV2SMPTEAncData::Checksum(w, 3), 0x201); // 0x401 & 0x1FF, bit 9 = !bit 8
  const uint16_t z[] = {0x200, 0x200};
  // 0x200 + 0x200 = 0x400, and its low nine bits are 0, so only the inverted bit 9 remains.
  EXPECT_EQ(CNTV2SMPTEAncData::Checksum(z, 2), 0x200);
}

TEST(Anc, LineToRowTable)
{
  struct {
    uint32_t format, line, row;
  } table[] = {
      {kAncFormat720p, 9, 3},    {kAncFormat720p, 6, 0},     {kAncFormat720p, 25, 19},   {kAncFormat720p, 26, 0},
      {kAncFormat1080i, 15, 8},  {kAncFormat1080i, 580, 13}, {kAncFormat1080i, 11, 0},   {kAncFormat1080i, 574, 1},
      {kAncFormat1080i, 21, 0},  {kAncFormat525i, 11, 1},    {kAncFormat525i, 273, 0},   {kAncFormat525i, 282, 18},
      {kAncFormat625i, 13, 0},   {kAncFormat625i, 326, 1},   {kAncFormat1080p, 22, 0},   {kAncFormat1080p, 41, 19},
      {kAncFormat1080p, 21, 0},  {kAncFormat1080p, 600, 0},  {99, 10, 0},
  };
  for (auto& t : table)
    EXPECT_EQ(CNTV2SMPTEAncData::LineToRow(t.format, t.line), t.row) << t.format << " line " << t.line;
  // Every row maps back to its line.
  for (uint32_t format = 0; format <= kAncFormat1080p; ++format) {
    // Since 0 also stands for an unmapped line, going through all 20 rows proves more than single
    // lookups: each must come back as itself.
    for (uint32_t row = 0; row < 20; ++row) {
      uint32_t line = 0, field = 0;
      ASSERT_TRUE(CNTV2SMPTEAncData::RowToLine(format, row, &line, &field));
      EXPECT_EQ(CNTV2SMPTEAncData::LineToRow(format, line), row) << format << " row " << row;
    }
  }
}

std::vector<uint16_t> packet(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& data)
{
  // Builds the full ten-bit packet: three flag words, DID, SDID, data count, data and checksum, so
  // 7 words more than the data. The count is one byte, so data must not exceed 255 bytes.
  std::vector<uint16_t> w = {0x000, 0x3FF, 0x3FF, CNTV2SMPTEAncData::AddParity(did),
                             CNTV2SMPTEAncData::AddParity(sdid), CNTV2SMPTEAncData::AddParity(uint8_t(data.size()))};
  for (uint8_t b : data)
    w.push_back(CNTV2SMPTEAncData::AddParity(b));
  // The checksum starts at the DID; the three flag words are not part of it.
  w.push_back(CNTV2SMPTEAncData::Checksum(w.data() + 3, w.size() - 3));
  return w;
}

struct FrameCase {
  uint32_t format, pixel;
};
const FrameCase kFrames[] = {{kAncFormat525i, kAncPixelUYVY}, {kAncFormat525i, kAncPixelV210},
                             {kAncFormat1080i, kAncPixelV210}, {kAncFormat720p, kAncPixelUYVY},
                             {kAncFormat1080p, kAncPixelV210}};

std::vector<uint8_t> blankVanc(uint32_t format, uint32_t pixel)
{
  // Covers the 20 rows the kit works on. The filler 0x40 does not form the 0x000 0x3FF 0x3FF flag
  // in either pixel layout, so a search finds only what was inserted.
  return std::vector<uint8_t>(size_t(CNTV2SMPTEAncData::RowBytes(format, pixel)) * 20, 0x40);
}

TEST(Anc, InsertThenFindInEveryLayout)
{
  CNTV2SMPTEAncData kit;
  const auto a = packet(0x61, 0x01, {1, 2, 3, 0xFF, 0x00});
  const auto b = packet(0x43, 0x02, std::vector<uint8_t>(40, 0x5A));
  for (const FrameCase& fc : kFrames) {
    auto frame = blankVanc(fc.format, fc.pixel);
    ASSERT_TRUE(kit.InsertAnc(a.data(), uint32_t(a.size()), 3, 0, frame.data(), fc.format, fc.pixel));
    // The second packet starts directly behind the first, at word 12 of the same row, so the
    // search has to get past a packet with another DID.
    ASSERT_TRUE(kit.InsertAnc(b.data(), uint32_t(b.size()), 3, uint32_t(a.size()), frame.data(), fc.format, fc.pixel));
    uint16_t work[262];
    uint32_t len = 0, row = 0, off = 0;
    ASSERT_TRUE(kit.FindAnc(0x43, 0x02, frame.data(), fc.format, fc.pixel, 0, 20, work, 262, &len, &row, &off, true))
        << fc.format << "/" << fc.pixel;
    EXPECT_EQ(len, b.size());
    EXPECT_EQ(row, 3u);
    EXPECT_EQ(off, a.size());
    // UYVY samples have eight bits and cannot hold the parity bits, yet the packet must come back
    // as full ten-bit words equal to the original.
    EXPECT_EQ(std::vector<uint16_t>(work, work + len), b);
    // Rows searched and work capacity bound the search.
    EXPECT_FALSE(kit.FindAnc(0x43, 0x02, frame.data(), fc.format, fc.pixel, 4, 20, work, 262, &len, &row, &off, true));
    // Packet b is 40 + 7 = 47 words long, so room for 46 is one too few.
    EXPECT_FALSE(kit.FindAnc(0x43, 0x02, frame.data(), fc.format, fc.pixel, 0, 20, work, 46, &len, &row, &off, true));
  }
}

TEST(Anc, InsertRefusesWhatDoesNotFit)
{
  CNTV2SMPTEAncData kit;
  auto frame = blankVanc(kAncFormat720p, kAncPixelV210);
  // 200 data bytes make 207 words, the number the offsets below are built on.
  auto p = packet(0x41, 0x05, std::vector<uint8_t>(200, 1));
  // Rows run from 0 to 19, so 20 is the first one outside.
  EXPECT_FALSE(kit.InsertAnc(p.data(), uint32_t(p.size()), 20, 0, frame.data(), kAncFormat720p, kAncPixelV210));
  EXPECT_FALSE(kit.InsertAnc(p.data(), uint32_t(p.size()), 0, 1280 - 206, frame.data(), kAncFormat720p, kAncPixelV210));
  // Starting at 1280 - 207 the packet ends exactly with the row; one word later, as in the call
  // above, it no longer fits.
  EXPECT_TRUE(kit.InsertAnc(p.data(), uint32_t(p.size()), 0, 1280 - 207, frame.data(), kAncFormat720p, kAncPixelV210));
  // The length passed has to agree with the packet's own data count, which asks for 207 words.
  EXPECT_FALSE(kit.InsertAnc(p.data(), uint32_t(p.size()) - 1, 0, 0, frame.data(), kAncFormat720p, kAncPixelV210));
  EXPECT_FALSE(kit.InsertAnc(p.data(), uint32_t(p.size()), 0, 0, frame.data(), 7, kAncPixelV210));
}

TEST(Anc, WrongChecksumIsRefusedWhenAsked)
{
  CNTV2SMPTEAncData kit;
  auto frame = blankVanc(kAncFormat1080i, kAncPixelV210);
  auto p = packet(0x60, 0x60, {9, 8, 7});
  p.back() ^= 1;
  // Inserting does not verify the checksum, so the altered packet goes into the frame as it is.
  ASSERT_TRUE(kit.InsertAnc(p.data(), uint32_t(p.size()), 0, 0, frame.data(), kAncFormat1080i, kAncPixelV210));
  uint16_t work[32];
  uint32_t len;
  EXPECT_FALSE(kit.FindAnc(0x60, 0x60, frame.data(), kAncFormat1080i, kAncPixelV210, 0, 20, work, 32, &len, nullptr,
                           nullptr, true));
  // The same search without the checksum flag finds the packet, so the checksum alone caused the
  // refusal above.
  EXPECT_TRUE(kit.FindAnc(0x60, 0x60, frame.data(), kAncFormat1080i, kAncPixelV210, 0, 20, work, 32, &len, nullptr,
                          nullptr, false));
}

// Extract from one frame, insert the compact buffer into a blank one,
// extract again: the same bytes, field 1 rows first.
TEST(Anc, ExtractInsertBufferRoundTrip)
{
  CNTV2SMPTEAncData kit;
  for (const FrameCase& fc : kFrames) {
    auto frame = blankVanc(fc.format, fc.pixel);
    auto p1 = packet(0x61, 0x01, {1, 2, 3});
    auto p2 = packet(0x41, 0x07, {0xAB});
    ASSERT_TRUE(kit.InsertAnc(p1.data(), uint32_t(p1.size()), 1, 0, frame.data(), fc.format, fc.pixel));
    ASSERT_TRUE(kit.InsertAnc(p2.data(), uint32_t(p2.size()), 2, 10, frame.data(), fc.format, fc.pixel));
    ASSERT_TRUE(kit.InsertAnc(p1.data(), uint32_t(p1.size()), 2, 30, frame.data(), fc.format, fc.pixel));
    uint8_t buf[256];
    uint32_t bytes = 0;
    ASSERT_TRUE(kit.ExtractAnc(frame.data(), buf, sizeof buf, &bytes, fc.format, fc.pixel));
    // Each packet takes its data plus 7 bytes in compact form: 3 + 7, 1 + 7 and 3 + 7.
    ASSERT_EQ(bytes, 10u + 8 + 10);
    uint32_t line1 = 0, field1 = 0;
    ASSERT_TRUE(CNTV2SMPTEAncData::RowToLine(fc.format, 1, &line1, &field1));
    if (field1 == 0) {
      EXPECT_EQ(buf[3], 0x61); // row 1 is a first-field row: its packet leads
    } else {
      EXPECT_EQ(buf[3], 0x41);
    }
    auto copy = blankVanc(fc.format, fc.pixel);
    ASSERT_TRUE(kit.InsertAncBuffer(buf, copy.data(), bytes, fc.format, fc.pixel));
    uint8_t again[256];
    uint32_t bytes2 = 0;
    ASSERT_TRUE(kit.ExtractAnc(copy.data(), again, sizeof again, &bytes2, fc.format, fc.pixel));
    ASSERT_EQ(bytes2, bytes);
    EXPECT_EQ(memcmp(buf, again, bytes), 0) << fc.format << "/" << fc.pixel;
    // A short buffer keeps the packets that fit whole.
    ASSERT_TRUE(kit.ExtractAnc(frame.data(), again, 19, &bytes2, fc.format, fc.pixel));
    // In either field order the first two packets are one of 10 and one of 8 bytes. Those 18 fit
    // into 19 and the third does not.
    EXPECT_LT(bytes2, 19u);
    EXPECT_GT(bytes2, 0u);
  }
  auto blank = blankVanc(kAncFormat720p, kAncPixelUYVY);
  uint8_t buf[16];
  // The starting value 5 shows that a frame without packets sets the size to 0 as well as
  // returning false.
  uint32_t bytes = 5;
  EXPECT_FALSE(kit.ExtractAnc(blank.data(), buf, sizeof buf, &bytes, kAncFormat720p, kAncPixelUYVY));
  EXPECT_EQ(bytes, 0u);
  // A truncated compact buffer is refused.
  const uint8_t cut[] = {0x80, 0x40, 0, 0x41, 0x07, 5, 1, 2};
  // The data count says 5 but only two data bytes follow.
  EXPECT_FALSE(kit.InsertAncBuffer(cut, blank.data(), sizeof cut, kAncFormat720p, kAncPixelUYVY));
}

TEST(Anc, PackCapacityAndLocation)
{
  const auto p = packet(0x41, 0x05, std::vector<uint8_t>(10, 0x33));
  uint8_t out[32];
  uint32_t bytes = 99;
  // Ten data bytes need 17 in compact form. With 16 the call fails and reports a size of 0.
  EXPECT_FALSE(CNTV2SMPTEAncData::PackAnc(p.data(), out, 16, &bytes, 0, 9));
  EXPECT_EQ(bytes, 0u);
  ASSERT_TRUE(CNTV2SMPTEAncData::PackAnc(p.data(), out, 17, &bytes, 0, 9));
  EXPECT_EQ(bytes, 17u);
  EXPECT_EQ(out[0], 0x80 | 9);
  EXPECT_EQ(out[1], 0x40);
  // Only bit 8 of the checksum is stored beside its low byte, since bit 9 is the inverse and can
  // be rebuilt.
  EXPECT_EQ(out[2], (p.back() >> 8) & 1);
  EXPECT_EQ(out[16], p.back() & 0xFF);
}

TEST(Anc, PackUnpackRoundTripTable)
{
  // The first byte has room for seven bits of the line number, so 127 and 128 test both sides of
  // the split, and 1124 needs eleven bits.
  struct {
    uint32_t field, line;
  } table[] = {{0, 9}, {1, 572}, {0, 100}, {1, 1124}, {0, 64}, {1, 127}, {0, 128}};
  const auto p = packet(0x61, 0x02, {0x94, 0x2C, 0x00, 0xFF});
  for (auto& t : table) {
    uint8_t c[32];
    uint32_t bytes = 0;
    ASSERT_TRUE(CNTV2SMPTEAncData::PackAnc(p.data(), c, sizeof c, &bytes, t.field, t.line));
    uint16_t w[16];
    // The field starts at 9, which no case uses, so an output that was never written is caught.
    uint32_t len = 0, field = 9, line = 0;
    bool loc = false;
    ASSERT_TRUE(CNTV2SMPTEAncData::UnpackAnc(c, w, bytes, 16, &len, &loc, &field, &line));
    EXPECT_EQ(len, p.size());
    EXPECT_TRUE(loc);
    EXPECT_EQ(field, t.field) << t.line;
    EXPECT_EQ(line, t.line);
    EXPECT_EQ(std::vector<uint16_t>(w, w + len), p);
  }
}

TEST(Anc, UnpackBoundsAndNulls)
{
  // Byte 0 has bit 7 clear, so there is no location. Byte 2 carries checksum bit 8, two data bytes
  // follow the count, and 0x77 is the low part of the checksum.
  const uint8_t c[] = {0x00, 0x00, 0x01, 0x41, 0x05, 2, 0x10, 0x20, 0x77};
  uint16_t w[16];
  uint32_t len = 0, field = 7, line = 7;
  bool loc = true;
  ASSERT_TRUE(CNTV2SMPTEAncData::UnpackAnc(c, w, sizeof c, 16, &len, &loc, &field, &line));
  // Three flag words, DID, SDID, count, two data words and the checksum.
  EXPECT_EQ(len, 9u);
  EXPECT_FALSE(loc);
  EXPECT_EQ(field, 7u); // untouched without location
  EXPECT_EQ(line, 7u);
  EXPECT_EQ(w[8], 0x177); // checksum bit 8 from byte 2, bit 9 its inverse
  // One byte less than the data count calls for is refused, and so is room for 8 words when 9 are
  // needed.
  EXPECT_FALSE(CNTV2SMPTEAncData::UnpackAnc(c, w, sizeof c - 1, 16, &len, &loc, &field, &line));
  EXPECT_FALSE(CNTV2SMPTEAncData::UnpackAnc(c, w, sizeof c, 8, &len, &loc, &field, &line));
  EXPECT_FALSE(CNTV2SMPTEAncData::UnpackAnc(nullptr, w, sizeof c, 16, &len, &loc, &field, &line));
  EXPECT_FALSE(CNTV2SMPTEAncData::UnpackAnc(c, nullptr, sizeof c, 16, &len, &loc, &field, &line));
}

} // namespace
