// EVERTZ timecode and metadata beside MPEG-2 pictures in hand-built
// streams: the first LTC frame gives the file's start timecode, its type
// and user bits (doubled with the type of the high rates), the metadata's
// GUID reaches the info record; parsers on their edge cases.
#include "tcconv.h"
#include "tsmux.h"
#include "tsrestream.h"
#include "tsrfixtures.h"

namespace {

// Packs a number from 0 to 99 as two decimal digits, tens in the high nibble and units in the low
// one, so 25 becomes 0x25.
uint8_t Bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The 8 LTC bytes of hh:mm:ss:ff with user bits `ub` (drop-frame flag).
std::vector<uint8_t> Ltc(int h, int m, int s, int f, uint32_t ub, bool drop)
{
  const uint8_t ff = Bcd(f), ss = Bcd(s), mm = Bcd(m), hh = Bcd(h);
  // User bits go out lowest nibble first, each in the high half of its byte: 0x12345678 puts 8 in
  // the first byte and 1 in the last. The low halves hold the time digits, units before tens.
  auto group = [&](int i) { return uint8_t(((ub >> (4 * i)) & 0x0F) << 4); };
  // Frame tens never exceed 2 at these rates, which leaves bit 2 of the second byte free for the
  // drop-frame flag.
  return {uint8_t(group(0) | (ff & 0x0F)), uint8_t(group(1) | (ff >> 4) | (drop ? 4 : 0)),
          uint8_t(group(2) | (ss & 0x0F)), uint8_t(group(3) | (ss >> 4)),
          uint8_t(group(4) | (mm & 0x0F)), uint8_t(group(5) | (mm >> 4)),
          uint8_t(group(6) | (hh & 0x0F)), uint8_t(group(7) | (hh >> 4))};
}

// Expected counts come from the timecode converter, not from the reader under test. The four
// fields are passed as raw byte values, not as digits.
uint32_t Count(int h, int m, int s, int f, uint32_t type)
{
  const char hmsf[4] = {char(h), char(m), char(s), char(f)};
  uint32_t n = 0;
  tcconvTextToFrames(hmsf, type | TCCONV_FMT_HMSF, &n);
  return n;
}

// `type` is the timecode type the info record must report; `doubled` multiplies the count made at
// the base rate, 2 for the 50 row and 1 elsewhere.
struct Case {
  int rate;
  bool drop;
  uint32_t type, doubled;
};

class TsrEvertzLtc : public ::testing::TestWithParam<Case> {};

TEST_P(TsrEvertzLtc, StartTimecodeAndUserBits)
{
  const Case c = GetParam();
  const int frames = 20;
  const auto pictures = tsrfix::Mpeg2Pictures(frames, c.rate);
  if (pictures.size() != size_t(frames)) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the pictures";
  tsmux::Writer w(0x02, {});
  // The second byte is the descriptor's length and must equal the number of letters after it, here
  // 7.
  const std::vector<uint8_t> desc = {0xEF, 7, 'E', 'V', 'T', 'Z', 'L', 'T', 'C'};
  w.AddStream(0x06, desc, 0x300);
  const uint32_t ub = 0x12345678u;
  const uint64_t step = uint64_t(90000 / c.rate);
  for (int k = 0; k < frames; ++k) {
    w.Picture(pictures[size_t(k)], 90000 + uint64_t(k) * step);
    // Above 30 pictures a second two successive pictures share one LTC frame number: at 50,
    // pictures 0 and 1 carry frame 0, pictures 2 and 3 carry frame 1.
    w.Private(Ltc(1, 0, 0, k / (c.rate > 30 ? 2 : 1), ub, c.drop), 90000 + uint64_t(k) * step);
  }
  const std::string path = tsrfix::Folder() + "/ltc" + std::to_string(c.rate) + ".ts";
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQINFO info{};
  // Presetting -1 lets a number that was never filled in fail the checks instead of passing for a
  // real zero.
  for (auto& n : info.number) n = -1;
  ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, nullptr, nullptr, &info), 0u);
  // The 50 row is counted as type 8, the 25-frame type, and then doubled: one hour is 90000
  // frames, so 180000 is expected.
  const uint32_t base = Count(1, 0, 0, 0, c.drop ? 4 : c.rate % 25 == 0 ? 8 : 2);
  EXPECT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), int32_t(base * c.doubled));
  EXPECT_EQ(uint32_t(xjqInfoNumber(&info, XJQID_USERBITS)), ub);
  EXPECT_EQ(uint32_t(xjqInfoNumber(&info, XJQID_TIMECODE_TYPE)), c.type);
  for (auto*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  // The pictures read as before, beside the timecode.
  const uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  // The buffer is sized from picture 0 but reused for all of them, so the size reported must be
  // enough for the largest picture.
  pt::RawFrame rec(size);
  for (uint32_t k = 0; k < uint32_t(frames); ++k) {
    ASSERT_EQ(mfReadFrame(&h, k, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << k;
    ASSERT_EQ(rec.rec.length, pictures[k].size()) << k;
  }
  mfClose(&h);
}

INSTANTIATE_TEST_SUITE_P(Rates, TsrEvertzLtc,
                         ::testing::Values(Case{25, false, 8, 1}, Case{50, false, 16, 2}, Case{30, true, 4, 1},
                                           Case{30, false, 2, 1}),
                         [](const auto& info) {
                           // Rate 30 appears twice, and the suffix keeps the test names unique, as
                           // googletest requires.
                           return std::to_string(info.param.rate) + (info.param.drop ? "_drop" : "");
                         });

TEST(TsrEvertz, MetadataGuidReachesTheInfoRecord)
{
  const int frames = 10;
  const auto pictures = tsrfix::Mpeg2Pictures(frames, 25);
  if (pictures.size() != size_t(frames)) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the pictures";
  tsmux::Writer w(0x02, {});
  w.AddStream(0x06, {0xEF, 8, 'E', 'V', 'T', 'Z', 'M', 'T', 'D', 'T'}, 0x300);
  const std::string text = "{\"Guid\": \"0f8fad5b-d9cb-469f-a165-70867728950e\"}";
  for (int k = 0; k < frames; ++k) {
    w.Picture(pictures[size_t(k)], 90000 + uint64_t(k) * 3600);
    w.Private(std::vector<uint8_t>(text.begin(), text.end()), 90000 + uint64_t(k) * 3600);
  }
  const std::string path = tsrfix::Folder() + "/meta.ts";
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQINFO info{};
  for (auto& n : info.number) n = -1;
  ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, nullptr, nullptr, &info), 0u);
  ASSERT_NE(xjqInfoText(&info, XJQID_UMID), nullptr);
  // The kept text runs on from the identifier to the end of the payload, so the closing quote and
  // brace belong to the expected value.
  EXPECT_STREQ(xjqInfoText(&info, XJQID_UMID), "0f8fad5b-d9cb-469f-a165-70867728950e\"}");
  for (auto*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  mfClose(&h);
}

TEST(TsrEvertz, Parsers)
{
  // Wraps the body in a minimal PES header whose length byte, 5, covers the time-stamp bytes, so
  // the body starts at offset 14. The unit is finished before returning because the checks look at
  // the parsed result.
  auto feed = [](tsr::CEStream* s, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    pes.insert(pes.end(), body.begin(), body.end());
    s->AddPayload(0x300, 1, pes.data(), int32_t(pes.size()), 0, 3600, 0, 0, 0, 0);
    s->FinishUnit();
  };
  {
    tsr::CEVERTZLTCEStream s;
    feed(&s, Ltc(10, 20, 30, 12, 0xA5A5A5A5u, false));
    ASSERT_EQ(s.QueueCount(), 1u);
    EXPECT_EQ(uint32_t(s.FirstFrames()), Count(10, 20, 30, 12, 2));  // rate unknown: counted at 30
    EXPECT_EQ(s.UserBits(), 0xA5A5A5A5u);
    feed(&s, {1, 2, 3});  // too short: refused
    EXPECT_EQ(s.QueueCount(), 1u);
  }
  {
    tsr::CEVERTZLTCEStream s;
    // The rate has to be known before the unit is fed, since it decides the doubling and the
    // reported type.
    s.SetRate(60000, 1001);
    feed(&s, Ltc(0, 1, 0, 2, 0, true));
    // Drop-frame counting skips labels 00 and 01 at this minute, so 00:01:00:02 is frame 1800 and
    // the doubled count is 3600.
    EXPECT_EQ(uint32_t(s.FirstFrames()), 2 * Count(0, 1, 0, 2, 4));
    EXPECT_EQ(s.TcType(), 32);
  }
  {
    // The rows cover a key in lower and upper case, text without a key, and a value of 100
    // characters that is cut to 64.
    const std::string long64(100, 'x');
    const struct {
      std::string text, kept;
    } rows[] = {
        {"{\"guid\": \"abc\"}", "abc\"}"},
        {"no id here at all", ""},
        {"GUID:" + long64, long64.substr(0, 64)},
    };
    for (const auto& r : rows) {
      tsr::CEVERTZMDEStream s;
      feed(&s, std::vector<uint8_t>(r.text.begin(), r.text.end()));
      // A unit without an identifier is still queued, with empty text, unlike the LTC stream,
      // which refuses a short body.
      EXPECT_EQ(s.QueueCount(), 1u);
      EXPECT_EQ(std::string(s.Text()), r.kept) << r.text;
    }
  }
}

}  // namespace
