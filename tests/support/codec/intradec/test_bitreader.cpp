// The bit reader over prepared payload words, and the NAL extractor that
// prepares them (start codes, emulation prevention, units split over calls).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bitreader.h"
#include "nal.h"

using namespace intradec;

namespace {

// Payload bytes as the extractor leaves them: big-endian words, the
// bytes of a partial last word past the payload zero.
std::vector<uint32_t> words(const std::vector<uint8_t>& bytes)
{
  std::vector<uint32_t> w((bytes.size() + 3) / 4 + 1, 0);
  for (size_t i = 0; i < bytes.size(); ++i) w[i / 4] |= (uint32_t)bytes[i] << (24 - 8 * (i % 4));
  return w;
}

// Bits written as text ("00111") packed into bytes, padded with zeros.
std::vector<uint8_t> bits(const std::string& s)
{
  std::vector<uint8_t> b((s.size() + 7) / 8, 0);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '1') b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  return b;
}

} // namespace

TEST(IntradecBitReader, OneBytePayloadRaisesOverrunOnItsLastBit)
{
  auto w = words({0x80});
  BitReader r;
  initBitReader(w.data(), 1, &r);
  EXPECT_EQ(r.bitIndex, 7);
  EXPECT_EQ(readBit(&r), 1u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readBit(&r), 0u);
  EXPECT_EQ(r.overrun, 0);
  EXPECT_EQ(readBit(&r), 0u);
  EXPECT_EQ(r.overrun, 1);
  EXPECT_EQ(readBit(&r), 1u);
  EXPECT_EQ(readBits(&r, 5), 31u);
}

TEST(IntradecBitReader, FourBytePayloadDeliversOneWordOfOnesBeforeOverrun)
{
  auto w = words({0x12, 0x34, 0x56, 0x78});
  w.push_back(0);  // memory past the payload is never read
  BitReader r;
  initBitReader(w.data(), 4, &r);
  EXPECT_EQ(readBits(&r, 32), 0x12345678u);
  EXPECT_EQ(r.overrun, 0);
  EXPECT_EQ(readBits(&r, 31), 0x7FFFFFFFu);
  EXPECT_EQ(r.overrun, 0);
  EXPECT_EQ(readBit(&r), 1u);
  EXPECT_EQ(r.overrun, 1);
}

TEST(IntradecBitReader, ReadsAcrossWordsAndZeroBitsMoveNothing)
{
  auto w = words({0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89});
  BitReader r;
  initBitReader(w.data(), 8, &r);
  EXPECT_EQ(readBits(&r, 0), 0u);
  EXPECT_EQ(readBits(&r, 4), 0xAu);
  EXPECT_EQ(readBits(&r, 0), 0u);
  EXPECT_EQ(readBits(&r, 32), 0xBCDEF012u);
  EXPECT_EQ(readBits(&r, 28), 0x3456789u);
  EXPECT_EQ(bitsLeft(&r), 0u);
}

TEST(IntradecBitReader, ExpGolombCodes)
{
  struct Case {
    const char* code;
    uint32_t ue;
    int32_t se;
  };
  // Clause 9.1 table: codeNum and its se(v) mapping.
  const Case cases[] = {
      {"1", 0, 0},          {"010", 1, 1},        {"011", 2, -1},       {"00100", 3, 2},
      {"00101", 4, -2},     {"00110", 5, 3},      {"00111", 6, -3},     {"0001000", 7, 4},
      {"0001110", 13, 7},  {"0001111", 14, -7},  {"000010000", 15, 8}, {"00000000111111111", 510, -255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto w = words(bits(c.code));
    BitReader r;
    initBitReader(w.data(), (uint32_t)((strlen(c.code) + 7) / 8), &r);
    EXPECT_EQ(readUe(&r), c.ue);
    initBitReader(w.data(), (uint32_t)((strlen(c.code) + 7) / 8), &r);
    EXPECT_EQ(readSe(&r), c.se);
  }
  // A 32-bit code: 31 zeros, a one, 31 bits.
  std::string big(31, '0');
  big += "1" + std::string(31, '1');
  auto w = words(bits(big));
  BitReader r;
  initBitReader(w.data(), 8, &r);
  EXPECT_EQ(readUe(&r), 0xFFFFFFFEu);
}

TEST(IntradecBitReader, ExhaustedPayloadEndsAnExpGolombPrefix)
{
  auto w = words({0x00, 0x00});
  BitReader r;
  initBitReader(w.data(), 2, &r);
  readUe(&r);
  EXPECT_EQ(r.overrun, 1);
}

TEST(IntradecBitReader, MoreRbspDataIgnoresTrailingZeroBytes)
{
  struct Case {
    std::vector<uint8_t> bytes;
    bool more;
  };
  const Case cases[] = {
      {{0x80, 0x00, 0x00}, false},
      {{0x80, 0x01}, true},
      {{0x40}, true},
      {{0x80}, false},
      {{0x81}, true},
  };
  for (const Case& c : cases) {
    auto w = words(c.bytes);
    BitReader r;
    initBitReader(w.data(), (uint32_t)c.bytes.size(), &r);
    const BitReader before = r;
    EXPECT_EQ(moreRbspData(&r), c.more);
    EXPECT_EQ(r.bitIndex, before.bitIndex);
    EXPECT_EQ(r.cache, before.cache);
  }
  // Behind some read bits: 1 stop bit in the middle of a byte.
  auto w = words({0x5C, 0x00, 0x00, 0x00, 0x00});
  BitReader r;
  initBitReader(w.data(), 5, &r);
  readBits(&r, 5);  // 01011, then 100 and zero bytes
  EXPECT_FALSE(moreRbspData(&r));
  readBits(&r, 0);
  BitReader r2;
  initBitReader(w.data(), 5, &r2);
  readBits(&r2, 3);
  EXPECT_TRUE(moreRbspData(&r2));
}

namespace {

struct Extracted {
  int type;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> payloadBytes(const NalUnit& n)
{
  std::vector<uint8_t> b(n.size);
  for (uint32_t i = 0; i < n.size; ++i) b[i] = (uint8_t)(n.payload[i / 4] >> (24 - 8 * (i % 4)));
  return b;
}

// Every unit of the pieces fed one after another; the last piece ends on a
// unit boundary.
std::vector<Extracted> extractAll(const std::vector<std::vector<uint8_t>>& pieces)
{
  // Room for the whole stream: a payload is never longer.
  size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  std::vector<uint32_t> buf(total / 4 + 2);
  NalUnit nal;
  nal.payload = buf.data();
  nal.capacity = (uint32_t)(4 * buf.size());
  NalExtractor x;
  std::vector<Extracted> out;
  for (size_t p = 0; p < pieces.size(); ++p) {
    x.input = pieces[p].data();
    x.bytesLeft = (uint32_t)pieces[p].size();
    x.completeAtEnd = p + 1 == pieces.size();
    for (;;) {
      const ExtractResult rc = extractNalUnit(&x, &nal);
      if (rc != kExtractUnit) break;
      out.push_back({nal.nalUnitType, payloadBytes(nal)});
    }
  }
  return out;
}

} // namespace

TEST(IntradecNal, EmulationPreventionBytesAreDropped)
{
  auto units = extractAll({{0, 0, 1, 0x67, 0xAA, 0, 0, 3, 0, 0xBB, 0, 0, 3, 3, 0xCC, 0, 0, 1, 0x68, 0xDD}});
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].type, 7);
  EXPECT_EQ(units[0].payload, (std::vector<uint8_t>{0xAA, 0, 0, 0, 0xBB, 0, 0, 3, 0xCC}));
  EXPECT_EQ(units[1].type, 8);
  EXPECT_EQ(units[1].payload, (std::vector<uint8_t>{0xDD}));
}

TEST(IntradecNal, StartCodeSplitOverTwoCallsIsFound)
{
  const std::vector<uint8_t> whole = {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 0, 0, 0, 1, 0x68, 9, 8};
  const auto expect = extractAll({whole});
  ASSERT_EQ(expect.size(), 2u);
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto got = extractAll({std::vector<uint8_t>(whole.begin(), whole.begin() + cut),
                           std::vector<uint8_t>(whole.begin() + cut, whole.end())});
    ASSERT_EQ(got.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i].type, expect[i].type);
      EXPECT_EQ(got[i].payload, expect[i].payload);
    }
  }
}

TEST(IntradecNal, UnitsTheDecoderDoesNotTakeAreSkipped)
{
  // delimiter (9), filler (12), partition A (2), then an SPS.
  auto units = extractAll({{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x0C, 0xFF, 0xFF, 0, 0, 1, 0x22, 0x11, 0, 0, 1, 0x67, 0x42}});
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].type, 7);
}

TEST(IntradecNal, LastUnitCompletesOnlyWhenTheDataEndsOnABoundary)
{
  std::vector<uint32_t> buf(kMaxNalPayload / 4 + 1);
  NalUnit nal;
  nal.payload = buf.data();
  const uint8_t data[] = {0, 0, 1, 0x67, 0x42, 0x00};
  NalExtractor x;
  x.input = data;
  x.bytesLeft = sizeof data;
  EXPECT_EQ(extractNalUnit(&x, &nal), kExtractIncomplete);
  NalExtractor y;
  y.input = data;
  y.bytesLeft = sizeof data;
  y.completeAtEnd = true;
  EXPECT_EQ(extractNalUnit(&y, &nal), kExtractUnit);
  EXPECT_EQ(nal.nalUnitType, 7);
}

namespace {

// A slice 100 bytes longer than the cap, extracted whole.
ExtractResult extractOverCap(NalUnit* nal)
{
  std::vector<uint8_t> data = {0, 0, 1, 0x65};
  data.resize(4 + kMaxNalPayload + 100, 0x55);
  NalExtractor x;
  x.input = data.data();
  x.bytesLeft = (uint32_t)data.size();
  x.completeAtEnd = true;
  return extractNalUnit(&x, nal);
}

} // namespace

TEST(IntradecNal, AUnitLargerThanThePayloadBufferIsMarked)
{
  std::vector<uint32_t> buf(kMaxNalPayload / 4 + 1);
  NalUnit nal;
  nal.payload = buf.data();
  EXPECT_EQ(extractOverCap(&nal), kExtractUnit);
  EXPECT_EQ(nal.tooLarge, 1);
  EXPECT_LE(nal.size, kMaxNalPayload);
}

namespace {

// A payload that starts at 16 bytes and doubles up to the cap, as the
// decoder's does.
struct Growing {
  std::vector<uint32_t> words = std::vector<uint32_t>(4);
  uint32_t grows = 0;
  static bool grow(NalUnit* nal)
  {
    Growing* g = static_cast<Growing*>(nal->growCtx);
    const uint32_t bytes = std::min<uint32_t>(kNalBufferBytes, nal->capacity * 2);
    g->words.resize(bytes / 4);
    nal->payload = g->words.data();
    nal->capacity = bytes;
    ++g->grows;
    return true;
  }
  // A unit whose payload starts at 16 bytes and grows here.
  NalUnit unit()
  {
    NalUnit nal;
    nal.payload = words.data();
    nal.capacity = 16;
    nal.grow = Growing::grow;
    nal.growCtx = this;
    return nal;
  }
};

} // namespace

TEST(IntradecNal, AGrowingPayloadKeepsEveryByteOfUnitsSplitAcrossCalls)
{
  // Units without zero bytes (no emulation prevention), each fed in pieces
  // of `piece` bytes so that the payload grows between calls too.
  const struct {
    uint32_t bytes, piece;
  } cases[] = {{5, 1}, {17, 3}, {100, 7}, {5000, 64}, {70000, 4096}, {kMaxNalPayload - 100, 1 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> unit(c.bytes);
    for (uint32_t i = 0; i < c.bytes; ++i) unit[i] = (uint8_t)(0x10 + (i * 37 + i / 251) % 0xE0);
    std::vector<uint8_t> data = {0, 0, 1, 0x65};
    data.insert(data.end(), unit.begin(), unit.end());
    Growing g;
    NalUnit nal = g.unit();
    NalExtractor x;
    ExtractResult rc = kExtractNone;
    for (size_t at = 0; at < data.size(); at += c.piece) {
      x.input = data.data() + at;
      x.bytesLeft = (uint32_t)std::min<size_t>(c.piece, data.size() - at);
      x.completeAtEnd = at + c.piece >= data.size();
      rc = extractNalUnit(&x, &nal);
    }
    ASSERT_EQ(rc, kExtractUnit);
    EXPECT_EQ(nal.tooLarge, 0);
    EXPECT_TRUE(payloadBytes(nal) == unit);
    EXPECT_GE(nal.capacity, c.bytes + 4);
    EXPECT_LE(nal.capacity, std::max<uint32_t>(16, 2 * (c.bytes + 4)));
  }
  // Past the cap the unit is marked and the payload stops at the cap.
  Growing g;
  NalUnit nal = g.unit();
  EXPECT_EQ(extractOverCap(&nal), kExtractUnit);
  EXPECT_EQ(nal.tooLarge, 1);
  EXPECT_EQ(nal.capacity, kNalBufferBytes);
  EXPECT_LE(nal.size, kMaxNalPayload);
}

TEST(IntradecNal, PayloadsDenseWithZerosComeBackWhateverTheCuts)
{
  // Payloads of mostly zero bytes and small values (as CAVLC slices are), with
  // emulation prevention inserted as an encoder does, fed in pieces of every
  // size from one byte up: each unit's payload comes back exactly.
  std::mt19937 rng(92);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::vector<uint8_t>> payloads(3);
    std::vector<uint8_t> stream;
    for (auto& p : payloads) {
      p.resize(1 + rng() % 300);
      for (uint8_t& b : p) b = (uint8_t)(rng() % 3 ? 0 : rng() % 5);
      if (p.back() == 0) p.back() = 0x80;  // a payload ends with its stop bit
      stream.insert(stream.end(), {0, 0, 0, 1, 0x65});
      int zeros = 0;
      for (uint8_t b : p) {
        if (zeros >= 2 && b <= 3) {
          stream.push_back(3);
          zeros = 0;
        }
        stream.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
      }
    }
    for (size_t piece : {(size_t)1, (size_t)2, (size_t)3, (size_t)5, (size_t)16, (size_t)97, stream.size()}) {
      SCOPED_TRACE(piece);
      std::vector<std::vector<uint8_t>> pieces;
      for (size_t at = 0; at < stream.size(); at += piece)
        pieces.emplace_back(stream.begin() + (long)at, stream.begin() + (long)std::min(stream.size(), at + piece));
      const auto units = extractAll(pieces);
      ASSERT_EQ(units.size(), payloads.size());
      for (size_t i = 0; i < units.size(); ++i) ASSERT_TRUE(units[i].payload == payloads[i]) << "unit " << i;
    }
  }
}

TEST(IntradecNal, ZeroRunsArePayloadOnlyWhenDataFollows)
{
  // Padding before a start code is no part of the unit, however long; zeros
  // followed by other data (a damaged stream without emulation prevention)
  // stay payload, as they were.
  const std::vector<uint8_t> pad(400000, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> body;  // after the first unit's header
    std::vector<uint8_t> first;
  };
  std::vector<uint8_t> padded = {0xAA};
  padded.insert(padded.end(), pad.begin(), pad.end());
  std::vector<uint8_t> damaged = {0xAA, 0, 0, 0, 0, 5};
  std::vector<uint8_t> lone = {0xAA, 0, 0x80, 0, 0, 3, 0, 0, 3, 1, 0x40};
  const Case cases[] = {
      {"padding", padded, {0xAA}},
      {"damaged", damaged, damaged},
      {"prevented", lone, {0xAA, 0, 0x80, 0, 0, 0, 0, 1, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = {0, 0, 1, 0x65};
    stream.insert(stream.end(), c.body.begin(), c.body.end());
    stream.insert(stream.end(), {0, 0, 1, 0x68, 0xBB});
    for (size_t piece : {(size_t)1, (size_t)7, (size_t)4096, stream.size()}) {
      if (piece == 1 && stream.size() > 10000) continue;
      SCOPED_TRACE(piece);
      std::vector<std::vector<uint8_t>> pieces;
      for (size_t at = 0; at < stream.size(); at += piece)
        pieces.emplace_back(stream.begin() + (long)at, stream.begin() + (long)std::min(stream.size(), at + piece));
      const auto units = extractAll(pieces);
      ASSERT_EQ(units.size(), 2u);
      EXPECT_TRUE(units[0].payload == c.first) << units[0].payload.size() << " bytes";
      EXPECT_EQ(units[1].payload, (std::vector<uint8_t>{0xBB}));
    }
  }
}

TEST(IntradecNal, ZeroPatternsAtEveryOffsetAndCutComeBackExactly)
{
  // Each pattern (before emulation prevention) at every offset of a payload
  // long enough for the block scan, the stream fed whole, in pieces around
  // the block size and cut in two at each byte near the pattern (an
  // escape's 00 00 | 03 split between calls among them).
  const std::vector<std::vector<uint8_t>> patterns = {
      {0, 0, 3}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 4}, {0, 0, 0xFF}, {0, 0x55}, {0, 0, 0, 0, 7}, {0, 0, 3, 0, 0, 3},
  };
  for (size_t k = 0; k < patterns.size(); ++k) {
    SCOPED_TRACE(k);
    for (size_t at = 0; at <= 90; ++at) {
      SCOPED_TRACE(at);
      std::vector<uint8_t> payload(120);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = (uint8_t)(0x20 + i % 0xC0);
      payload.insert(payload.begin() + (long)at, patterns[k].begin(), patterns[k].end());
      payload.back() = 0x80;
      std::vector<uint8_t> stream = {0, 0, 1, 0x65};
      int zeros = 0;
      for (uint8_t b : payload) {
        if (zeros >= 2 && b <= 3) {
          stream.push_back(3);
          zeros = 0;
        }
        stream.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
      }
      stream.insert(stream.end(), {0, 0, 1, 0x68, 0xBB});
      std::vector<std::vector<std::vector<uint8_t>>> feeds;
      for (size_t piece : {(size_t)33, (size_t)34, (size_t)35, stream.size()}) {
        std::vector<std::vector<uint8_t>> pieces;
        for (size_t i = 0; i < stream.size(); i += piece)
          pieces.emplace_back(stream.begin() + (long)i, stream.begin() + (long)std::min(stream.size(), i + piece));
        feeds.push_back(pieces);
      }
      for (size_t cut = 4 + at; cut < 4 + at + 9 && cut < stream.size(); ++cut)
        feeds.push_back({std::vector<uint8_t>(stream.begin(), stream.begin() + (long)cut),
                         std::vector<uint8_t>(stream.begin() + (long)cut, stream.end())});
      for (size_t f = 0; f < feeds.size(); ++f) {
        const auto units = extractAll(feeds[f]);
        ASSERT_EQ(units.size(), 2u) << "feed " << f;
        ASSERT_TRUE(units[0].payload == payload) << "feed " << f;
        ASSERT_EQ(units[1].payload, (std::vector<uint8_t>{0xBB})) << "feed " << f;
      }
    }
  }
}

TEST(IntradecNal, EscapesAndStartCodesAtTheGrowingPayloadsEdgesAreFound)
{
  // The payload grows when full: an escape's or a start code's zeros cut
  // there by the room left must still count as one run.
  for (const bool startCode : {false, true}) {
    SCOPED_TRACE(startCode);
    for (uint32_t at = 0; at < 300; ++at) {
      SCOPED_TRACE(at);
      std::vector<uint8_t> payload(at, 0x41);
      std::vector<uint8_t> stream = {0, 0, 1, 0x65};
      stream.insert(stream.end(), payload.begin(), payload.end());
      if (startCode) {
        stream.insert(stream.end(), {0, 0, 1, 0x68, 0xBB});
      } else {
        stream.insert(stream.end(), {0, 0, 3, 1, 0x42});
        payload.insert(payload.end(), {0, 0, 1, 0x42});
        payload.resize(payload.size() + 100, 0x43);
        stream.resize(stream.size() + 100, 0x43);
      }
      Growing g;
      NalUnit nal = g.unit();
      NalExtractor x;
      x.input = stream.data();
      x.bytesLeft = (uint32_t)stream.size();
      x.completeAtEnd = true;
      ASSERT_EQ(extractNalUnit(&x, &nal), kExtractUnit);
      EXPECT_EQ(nal.tooLarge, 0);
      ASSERT_TRUE(payloadBytes(nal) == payload) << payloadBytes(nal).size() << " bytes";
      if (startCode) {
        ASSERT_EQ(extractNalUnit(&x, &nal), kExtractUnit);
        EXPECT_EQ(nal.nalUnitType, 8);
      }
    }
  }
}
