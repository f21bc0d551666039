// The parameter-set reader against streams that libx264 writes through
// ffmpeg, and against cut and random NAL units.
#include "h264ps.h"

#include <gtest/gtest.h>

#include "scratch_cleanup.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace h264ps;

// Made once and then shared by the tests in this file. The template array is local to the lambda,
// hence the copy into a string.
std::string TempDir()
{
  static std::string dir = [] {
    char t[] = "/tmp/h264psXXXXXX";
    const char* d = mkdtemp(t);
    if (d) lumrixtest::removeAtExit(d);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One picture of a libx264 stream made with `args`; empty when ffmpeg fails.
std::vector<uint8_t> Encode(const std::string& name, const std::string& size, const std::string& args)
{
  // Each caller passes its own name, so the streams do not overwrite one another in the shared
  // directory.
  std::string out = TempDir() + "/" + name + ".h264";
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=" + size +
                    ":r=25 -frames:v 1 -c:v libx264 " + args + " -f h264 " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadAll(out);
}

// Gives the first unit of the type. When there is none, *out is left as it was, so callers must
// check the result. The unit refers to its bytes by pointer; keep s alive and unchanged while it
// is in use.
bool FindNal(const std::vector<uint8_t>& s, uint8_t type, Nal* out)
{
  size_t pos = 0;
  Nal n;
  while (NextNal(s.data(), s.size(), &pos, &n))
    if (n.type == type) {
      *out = n;
      return true;
    }
  return false;
}

// args goes to ffmpeg as it stands; the fields after it are what the parsed sets must show. The
// coded size is the picture rounded up to whole 16-sample macroblocks, while width and height are
// what cropping leaves: 718x478 is coded as 720x480.
struct StreamCase {
  const char* name;
  const char* size;
  const char* args;
  uint8_t profile;
  uint32_t chroma, depth;
  bool frameMbsOnly;
  uint32_t codedWidth, codedHeight, width, height;
  uint16_t sarW, sarH;
  // The index into the standard's aspect ratio table: 1 is square and 14 is 4:3. A ratio outside
  // the table, such as 7:5, uses 255 and sends both numbers.
  uint8_t sarIdc;
  double rate;
  bool cabac, transform8x8;
};

// The rows vary one trait or a few at a time: bit depth, chroma format, interlacing, aspect ratio,
// and cropping. odd444 can have odd sizes because 4:4:4 crops in single samples, where 4:2:0 crops
// in steps of two.
const StreamCase kStreams[] = {
    {"hd420", "1920x1080", "-profile:v high -pix_fmt yuv420p", 100, 1, 8, true, 1920, 1088, 1920, 1080, 1, 1, 1, 25,
     true, true},
    {"avci422", "1920x1080", "-profile:v high422 -pix_fmt yuv422p10le -x264-params keyint=1", 122, 2, 10, true, 1920,
     1088, 1920, 1080, 1, 1, 1, 25, true, true},
    {"interlaced", "1920x1080", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params interlaced=1:tff=1", 100, 1, 8,
     false, 1920, 1088, 1920, 1080, 1, 1, 1, 25, true, true},
    {"anamorphic", "1440x1080", "-pix_fmt yuv420p -vf setsar=4/3", 100, 1, 8, true, 1440, 1088, 1440, 1080, 4, 3, 14,
     25, true, true},
    {"extsar", "720x576", "-pix_fmt yuv420p -vf setsar=7/5", 100, 1, 8, true, 720, 576, 720, 576, 7, 5, 255, 25, true,
     true},
    {"baseline720", "1280x720", "-profile:v baseline -pix_fmt yuv420p", 66, 1, 8, true, 1280, 720, 1280, 720, 1, 1, 1,
     25, false, false},
    {"odd444", "1917x1079", "-profile:v high444 -vf scale=1917:1079,setsar=1,format=yuv444p", 244, 3, 8, true, 1920, 1088, 1917, 1079, 1, 1, 1,
     25, true, true},
    {"crop420", "718x478", "-pix_fmt yuv420p", 100, 1, 8, true, 720, 480, 718, 478, 1, 1, 1, 25, true, true},
    {"gray", "640x360", "-pix_fmt gray", 100, 0, 8, true, 640, 368, 640, 360, 1, 1, 1, 25, true, true},
    {"small", "64x48", "-pix_fmt yuv420p", 100, 1, 8, true, 64, 48, 64, 48, 1, 1, 1, 25, true, true},
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, SpsAndPpsMatchTheEncoderSettings)
{
  const StreamCase& c = GetParam();
  std::vector<uint8_t> s = Encode(c.name, c.size, c.args);
  if (s.empty()) GTEST_SKIP() << "ffmpeg could not make " << c.name;
  Nal n;
  ASSERT_TRUE(FindNal(s, kNalSps, &n));
  Sps sps;
  ASSERT_EQ(ParseSps(n.data, n.size, &sps), kOk);
  EXPECT_EQ(sps.profileIdc, c.profile);
  EXPECT_EQ(sps.chromaFormatIdc, c.chroma);
  EXPECT_EQ(sps.bitDepthLuma, c.depth);
  EXPECT_EQ(sps.bitDepthChroma, c.depth);
  EXPECT_EQ(sps.frameMbsOnly, c.frameMbsOnly);
  EXPECT_EQ(sps.codedWidth, c.codedWidth);
  EXPECT_EQ(sps.codedHeight, c.codedHeight);
  EXPECT_EQ(sps.width, c.width);
  EXPECT_EQ(sps.height, c.height);
  EXPECT_EQ(16 * (sps.widthInMbsMinus1 + 1), c.codedWidth);
  // Interlaced streams count the height in pairs of macroblock rows. For 1088 lines that is 16 * 2
  // * 34, against 16 * 1 * 68 when only frames are allowed.
  EXPECT_EQ(16 * (2 - (sps.frameMbsOnly ? 1 : 0)) * (sps.heightInMapUnitsMinus1 + 1), c.codedHeight);
  EXPECT_TRUE(sps.vuiPresent);
  EXPECT_EQ(sps.aspectRatioIdc, c.sarIdc);
  EXPECT_EQ(sps.sarWidth, c.sarW);
  EXPECT_EQ(sps.sarHeight, c.sarH);
  EXPECT_DOUBLE_EQ(sps.FrameRate(), c.rate);
  EXPECT_GT(sps.levelIdc, 0);

  Nal p;
  ASSERT_TRUE(FindNal(s, kNalPps, &p));
  Pps pps;
  ASSERT_EQ(ParsePps(p.data, p.size, &pps, &sps), kOk);
  EXPECT_EQ(pps.spsId, sps.id);
  EXPECT_EQ(pps.entropyCodingCabac, c.cabac);
  EXPECT_EQ(pps.transform8x8Mode, c.transform8x8);
  EXPECT_EQ(pps.numSliceGroups, 1u);

  // Every cut of the parameter sets fails cleanly.
  for (size_t cut = 1; cut + 1 < n.size; ++cut) {
    // The loop ends at size - 2, leaving out the cut that drops just the last byte, since that
    // byte may hold nothing but closing bits.
    Sps t;
    EXPECT_EQ(ParseSps(n.data, cut, &t), kTruncated) << "SPS cut at " << cut;
  }
  for (size_t cut = 1; cut + 1 < p.size; ++cut) {
    Pps t;
    int32_t rc = ParsePps(p.data, cut, &t, &sps);
    // A cut PPS may still parse, because its last part, with the 8x8 transform flag, is optional
    // and is found only by asking whether more data follows. A cut ahead of it can look like a
    // complete shorter PPS.
    EXPECT_TRUE(rc == kTruncated || rc == kOk) << "PPS cut at " << cut << ": " << ResultText(rc);
  }
}

INSTANTIATE_TEST_SUITE_P(X264, Streams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST(NalUnits, StreamOrderWithDelimiters)
{
  std::vector<uint8_t> s = Encode("aud", "320x240", "-pix_fmt yuv420p -bsf:v h264_metadata=aud=insert");
  if (s.empty()) GTEST_SKIP();
  std::vector<uint8_t> types;
  size_t pos = 0;
  Nal n;
  while (NextNal(s.data(), s.size(), &pos, &n)) {
    // A unit must lie wholly inside the buffer it was found in.
    ASSERT_LE(n.offset + n.size, s.size());
    types.push_back(n.type);
  }
  // Guards the indexing below. Other units may sit between the PPS and the slice, so only the
  // first three and the last are checked.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], kNalAud);
  EXPECT_EQ(types[1], kNalSps);
  EXPECT_EQ(types[2], kNalPps);
  EXPECT_EQ(types.back(), kNalIdrSlice);
}

TEST(NalUnits, StartCodesAndEdges)
{
  struct Case {
    std::vector<uint8_t> bytes;
    // Expected units hold the header byte but no start code. Bytes before the first start code are
    // skipped, and zeros at the end of a unit are dropped: 09 10 followed by five zeros and 01
    // gives 09 10. An emulation byte stays, as in 65 00 00 03. Two start codes in a row give no
    // empty unit.
    std::vector<std::vector<uint8_t>> units;
  } cases[] = {
      {{}, {}},
      {{0, 0, 1}, {}},
      {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {{0x55, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 0, 0, 1, 0x06}, {{0x09, 0x10}, {0x06}}},
      {{0, 0, 1, 0x65, 0, 0, 3, 0, 0, 0}, {{0x65, 0, 0, 3}}},
      {{0, 0, 1, 0, 0, 1, 0x41}, {{0x41}}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> got;
    size_t pos = 0;
    Nal n;
    while (NextNal(c.bytes.data(), c.bytes.size(), &pos, &n)) got.emplace_back(n.data, n.data + n.size);
    EXPECT_EQ(got, c.units);
  }
}

// The start-code search skips to zero bytes; it finds what a byte-by-byte
// walk finds, on bytes dense with zeros, ones and start codes, cut at
// every length.
TEST(Nal, UnitsAreThoseOfAByteByByteWalk)
{
  // The plain reference: it returns the offset and size of each unit. For 00 00 01 41 00 00 00 01
  // 42 the first unit starts at 3 and ends at 4, where three zeros begin; the search goes on from
  // 4, meets the start code at 5 and gives a second unit at 8. The result is (3,1) and (8,1).
  const auto walk = [](const std::vector<uint8_t>& s) {
    std::vector<std::pair<size_t, size_t>> units;
    size_t i = 0;
    for (;;) {
      while (i + 3 <= s.size() && !(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) ++i;
      if (i + 3 > s.size()) break;
      const size_t start = i + 3;
      size_t j = start;
      while (j + 3 <= s.size() && !(s[j] == 0 && s[j + 1] == 0 && s[j + 2] <= 1)) ++j;
      // With no further start code or run of three zeros, the unit goes on to the end of the data.
      size_t end = j + 3 <= s.size() ? j : s.size();
      // Set before the zeros are trimmed, so the search resumes at the bytes that ended this unit
      // and can still see a start code there.
      i = end;
      while (end > start && s[end - 1] == 0) --end;
      if (end > start) units.emplace_back(start, end - start);
    }
    return units;
  };
  // The seed is fixed and no library distribution is used, so the bytes are the same on each run
  // and a reported round can be repeated.
  std::mt19937 rng(134);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> s(size_t(rng() % 300));
    for (uint8_t& b : s) {
      const uint32_t r = rng() % 8;
      // About half the bytes are 0 and a quarter are 1; the rest are random. Evenly random bytes
      // would seldom form a start code.
      b = r < 4 ? 0 : r < 6 ? 1 : uint8_t(rng());
    }
    // The step grows with the length: lengths 0 to 8 are all tried, then 10, 12, 14, 16, 19 and so
    // on, up to the size of s.
    for (size_t cut = 0; cut <= s.size(); cut += 1 + cut / 8) {
      const std::vector<uint8_t> part(s.begin(), s.begin() + ptrdiff_t(cut));
      std::vector<std::pair<size_t, size_t>> got;
      size_t pos = 0;
      Nal n;
      while (NextNal(part.data(), part.size(), &pos, &n)) got.emplace_back(n.offset, n.size);
      ASSERT_EQ(got, walk(part)) << "round " << round << " cut " << cut;
      // Read for slice headers only: the same units, a slice longer than
      // the head cut to it.
      std::vector<std::pair<size_t, size_t>> heads;
      pos = 0;
      while (NextNalHead(part.data(), part.size(), &pos, &n, 8)) heads.emplace_back(n.offset, n.size);
      // This has to stop the test on a mismatch, since the loop below indexes both lists with k.
      ASSERT_EQ(heads.size(), got.size()) << "round " << round << " cut " << cut;
      for (size_t k = 0; k < got.size(); ++k) {
        // The low five bits of the header byte are the unit type; 1 to 5 carry slice data. Other
        // units, such as parameter sets, must come back whole.
        const uint8_t type = part[got[k].first] & 0x1F;
        EXPECT_EQ(heads[k].first, got[k].first);
        if (heads[k].second != got[k].second) {
          EXPECT_TRUE(heads[k].second == 8 && type >= 1 && type <= 5) << "round " << round << " unit " << k;
        }
      }
    }
  }
}

TEST(BitReader, ExpGolombAndEmulationPrevention)
{
  // 1 | 010 | 011 | 00100 | 00101 -> ue 0, 1, 2, 3, 4; then se 011 -> -1, stop bit.
  const uint8_t a[] = {0xA6, 0x42, 0xB8};
  // A code with n leading zeros stands for 2^n - 1 plus the n bits after the 1: 00101 gives 3 + 1
  // = 4. The signed form maps 1, 2, 3, 4 to 1, -1, 2, -2.
  BitReader r(a, sizeof a);
  EXPECT_EQ(r.ue(), 0u);
  EXPECT_EQ(r.ue(), 1u);
  EXPECT_EQ(r.ue(), 2u);
  EXPECT_EQ(r.ue(), 3u);
  EXPECT_EQ(r.ue(), 4u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.se(), -1);  // 011 -> 2 -> -1
  EXPECT_TRUE(r.ok());

  // 00 00 03 01: the 03 is dropped.
  const uint8_t b[] = {0x00, 0x00, 0x03, 0x01, 0x80};
  BitReader e(b, sizeof b);
  // The 24 bits come from four bytes, as the 03 does not count. Only 0x80 is left, a stop bit and
  // padding, so there is no more data.
  EXPECT_EQ(e.u(24), 0x000001u);
  EXPECT_FALSE(e.moreRbspData());
  EXPECT_TRUE(e.ok());

  // 32 leading zeros are no code.
  const uint8_t z[] = {0, 0, 0, 0, 0x80};
  BitReader zr(z, sizeof z);
  zr.ue();
  EXPECT_FALSE(zr.ok());

  // Reading past the end fails and gives 0.
  const uint8_t one[] = {0xFF};
  BitReader o(one, 1);
  EXPECT_EQ(o.u(8), 0xFFu);
  // A 0 can also be a real value, so ok() is what tells the failure apart.
  EXPECT_EQ(o.u(1), 0u);
  EXPECT_FALSE(o.ok());
}

TEST(ParameterSets, WrongTypesAndEmptyUnits)
{
  // 0x68 is type 8, a PPS, and the final 0x80 holds just the stop bit. In 0xE7 the low bits say
  // type 7, an SPS, but the top bit, which must be zero, is set, so ParseSps has to refuse it as
  // well.
  const uint8_t pps[] = {0x68, 0xCE, 0x38, 0x80};
  const uint8_t forbidden[] = {0xE7, 0x42};
  Sps s;
  Pps p;
  EXPECT_EQ(ParseSps(pps, sizeof pps, &s), kWrongType);
  EXPECT_EQ(ParseSps(forbidden, sizeof forbidden, &s), kWrongType);
  // The length is judged before the type: the same bytes that gave kWrongType give kTruncated at
  // size 0. A null pointer counts as truncated whatever size comes with it.
  EXPECT_EQ(ParseSps(pps, 0, &s), kTruncated);
  EXPECT_EQ(ParseSps(nullptr, 10, &s), kTruncated);
  EXPECT_EQ(ParsePps(pps, sizeof pps, &p), kOk);
  EXPECT_EQ(ParsePps(forbidden, sizeof forbidden, &p), kWrongType);
}

TEST(ParameterSets, RandomBytesNeverReadPastTheUnit)
{
  std::mt19937 rng(1234);
  int ok = 0;
  for (int i = 0; i < 20000; ++i) {
    size_t n = 1 + rng() % 64;
    // An exact-size heap block, so a read past it is caught by the sanitizer.
    std::vector<uint8_t> buf(n);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    // Odd rounds test the SPS parser and even rounds the PPS parser. The fitting header byte gets
    // each buffer past the type check, which is why kWrongType is not among the accepted results.
    buf[0] = (i & 1) ? 0x67 : 0x68;
    if (i % 3 == 0 && n > 4) buf[1] = 100;  // high profile paths
    Sps s;
    Pps p;
    int32_t rc = (i & 1) ? ParseSps(buf.data(), n, &s) : ParsePps(buf.data(), n, &p, nullptr);
    ASSERT_TRUE(rc == kOk || rc == kTruncated || rc == kInvalid) << rc;
    // s is filled in odd rounds only, so its fields are looked at only there.
    if (rc == kOk && (i & 1)) {
      ++ok;
      EXPECT_LE(s.codedWidth, 16384u);
      EXPECT_LE(s.codedHeight, 32768u);
      // An SPS whose cropping would leave no picture must not be accepted, so a parsed size is
      // above zero.
      EXPECT_GT(s.width, 0u);
      EXPECT_GT(s.height, 0u);
    }
  }
  (void)ok;
}

}  // namespace
