// Generated AVC-Intra headers read back with the parameter-set reader, and
// against the parameter sets libx264 writes in its AVC-Intra mode: the same
// bytes, and a stream stripped of its own sets decodes with ours as it did.
#include "codecinfo.h"
#include "h264ps.h"

#include <gtest/gtest.h>

#include "scratch_cleanup.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace h264ps;

// One row feeds avciGetHeader and states what the parsed sets must say. code holds four ASCII
// characters, first one in the high byte: 0x61693132 is "ai12". fps is the rate cut to a whole
// number, so 30000/1001 (29.97) goes in as 29, while rate keeps the exact value for the check.
struct HeaderCase {
  const char* name;
  uint32_t code, fps;
  uint8_t profile;
  uint32_t chroma, width, height;
  bool frameMbsOnly;
  uint16_t sarW, sarH;
  double rate;
  bool cabac;
};

// The ai13 code stands here twice, with fps 29 and 23, so the timing in the header has to follow
// fps and not the code alone. The names become test name suffixes, so they must be unique and use
// letters, digits and underscores only.
const HeaderCase kHeaders[] = {
    {"ai12", 0x61693132, 25, 122, 2, 1920, 1080, true, 1, 1, 25, false},
    {"ai13", 0x61693133, 29, 122, 2, 1920, 1080, true, 1, 1, 30000.0 / 1001, false},
    {"ai13_24", 0x61693133, 23, 122, 2, 1920, 1080, true, 1, 1, 24000.0 / 1001, false},
    {"ai15", 0x61693135, 25, 122, 2, 1920, 1080, false, 1, 1, 25, false},
    {"ai16", 0x61693136, 29, 122, 2, 1920, 1080, false, 1, 1, 30000.0 / 1001, false},
    {"ai1p", 0x61693170, 59, 122, 2, 1280, 720, true, 1, 1, 60000.0 / 1001, false},
    {"ai1q", 0x61693171, 50, 122, 2, 1280, 720, true, 1, 1, 50, false},
    {"ai52", 0x61693532, 25, 110, 1, 1440, 1080, true, 4, 3, 25, true},
    {"ai53", 0x61693533, 29, 110, 1, 1440, 1080, true, 4, 3, 30000.0 / 1001, true},
    {"ai55", 0x61693535, 25, 110, 1, 1440, 1080, false, 4, 3, 25, true},
    {"ai56", 0x61693536, 29, 110, 1, 1440, 1080, false, 4, 3, 30000.0 / 1001, true},
    {"ai5p", 0x61693570, 59, 110, 1, 960, 720, true, 4, 3, 60000.0 / 1001, true},
    {"ai5q", 0x61693571, 50, 110, 1, 960, 720, true, 4, 3, 50, true},
};

class AvciHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AvciHeader, ParameterSetsDescribeTheFormat)
{
  const HeaderCase& c = GetParam();
  // The extra byte past the block is a marker: a write one byte too far changes 0xAB.
  uint8_t header[AVCI_HEADER_BYTES + 1];
  header[AVCI_HEADER_BYTES] = 0xAB;
  // Height comes before width in this call, the reverse of the order in HeaderCase.
  ASSERT_EQ(avciGetHeader(c.code, c.fps, c.height, c.width, header), 0);
  EXPECT_EQ(header[AVCI_HEADER_BYTES], 0xAB);  // nothing beyond the block
  // A four-byte start code, then 0x67: reference bits 3 and NAL type 7, an SPS.
  EXPECT_EQ(0, std::memcmp(header, "\0\0\0\1\x67", 5));
  size_t pos = 0;
  Nal sn, pn;
  ASSERT_TRUE(NextNal(header, AVCI_HEADER_BYTES, &pos, &sn));
  ASSERT_TRUE(NextNal(header, AVCI_HEADER_BYTES, &pos, &pn));
  Nal none;
  // Whatever fills the block after the PPS must not be read as a third unit.
  EXPECT_FALSE(NextNal(header, AVCI_HEADER_BYTES, &pos, &none));
  Sps s;
  ASSERT_EQ(ParseSps(sn.data, sn.size, &s), kOk);
  EXPECT_EQ(s.profileIdc, c.profile);
  // Bit 0x10 is constraint_set3_flag, which marks the stream as intra only under profiles 110 and
  // 122.
  EXPECT_EQ(s.constraintFlags & 0x10, 0x10);
  EXPECT_EQ(s.chromaFormatIdc, c.chroma);
  EXPECT_EQ(s.bitDepthLuma, 10u);
  EXPECT_EQ(s.bitDepthChroma, 10u);
  EXPECT_EQ(s.width, c.width);
  // 1080 is no multiple of 16, so this holds only if the SPS carries cropping and the reader
  // applies it.
  EXPECT_EQ(s.height, c.height);
  EXPECT_EQ(s.frameMbsOnly, c.frameMbsOnly);
  EXPECT_EQ(s.sarWidth, c.sarW);
  EXPECT_EQ(s.sarHeight, c.sarH);
  EXPECT_NEAR(s.FrameRate(), c.rate, 1e-9);
  // Intra chroma 4x4 and intra luma 8x8 lists are sent; the rest default.
  const bool sent[8] = {false, true, true, false, false, false, true, false};
  EXPECT_TRUE(s.scalingMatrixPresent);
  // Indexes 0 to 5 are the 4x4 lists and 6 and 7 the 8x8 ones, so list 6 is scaling8x8[0] below.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.scalingListPresent[i], sent[i]) << i;
  EXPECT_EQ(s.scaling4x4[1][0], 16);
  EXPECT_EQ(s.scaling8x8[0][0], 16);
  EXPECT_EQ(s.picOrderCntType, 0u);
  Pps p;
  // The SPS is passed along because the number of 8x8 lists a PPS may carry depends on the chroma
  // format.
  ASSERT_EQ(ParsePps(pn.data, pn.size, &p, &s), kOk);
  EXPECT_EQ(p.entropyCodingCabac, c.cabac);
  EXPECT_TRUE(p.transform8x8Mode);
  // The condition covers the whole && expression: ai12 (122, 1080 lines) expects 3, ai1p (122, 720
  // lines) and ai52 (110) expect 4.
  EXPECT_EQ(p.chromaQpIndexOffset, c.profile == 122 && c.height == 1080 ? 3 : 4);
}

INSTANTIATE_TEST_SUITE_P(Codes, AvciHeader, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

// The directory is made on the first call and shared by later ones, so a file written by X264Frame
// can be found again by its name. Only a directory made here is registered for removal; the /tmp
// fallback is not.
std::string Dir()
{
  static std::string dir = [] {
    char t[] = "/tmp/avcihdrXXXXXX";
    const char* d = mkdtemp(t);
    if (d) lumrixtest::removeAtExit(d);
    // d points into the local array t, so the path is copied before the lambda returns.
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// A file that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> Slurp(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// size, rate and pixfmt go into the ffmpeg command line as they stand. rate is text so that
// 30000/1001 reaches the encoder as an exact fraction.
struct X264Case {
  const char* name;
  uint32_t code, fps;
  const char* size;
  const char* rate;
  const char* pixfmt;
  int avcClass;
  bool interlaced;
};

// The code and fps pairs are those of kHeaders, and interlaced is true where frameMbsOnly is false
// there. Keep the two tables in step.
const X264Case kX264[] = {
    {"ai12", 0x61693132, 25, "1920x1080", "25", "yuv422p10le", 100, false},
    {"ai13", 0x61693133, 29, "1920x1080", "30000/1001", "yuv422p10le", 100, false},
    {"ai13_2398", 0x61693133, 23, "1920x1080", "24000/1001", "yuv422p10le", 100, false},
    {"ai15", 0x61693135, 25, "1920x1080", "25", "yuv422p10le", 100, true},
    {"ai16", 0x61693136, 29, "1920x1080", "30000/1001", "yuv422p10le", 100, true},
    {"ai1p", 0x61693170, 59, "1280x720", "60000/1001", "yuv422p10le", 100, false},
    {"ai1q", 0x61693171, 50, "1280x720", "50", "yuv422p10le", 100, false},
    {"ai52", 0x61693532, 25, "1440x1080", "25", "yuv420p10le", 50, false},
    {"ai53", 0x61693533, 29, "1440x1080", "30000/1001", "yuv420p10le", 50, false},
    {"ai55", 0x61693535, 25, "1440x1080", "25", "yuv420p10le", 50, true},
    {"ai56", 0x61693536, 29, "1440x1080", "30000/1001", "yuv420p10le", 50, true},
    {"ai5p", 0x61693570, 59, "960x720", "60000/1001", "yuv420p10le", 50, false},
    {"ai5q", 0x61693571, 50, "960x720", "50", "yuv420p10le", 50, false},
};

// One AVC-Intra frame from libx264; empty when it cannot make it.
std::vector<uint8_t> X264Frame(const X264Case& c)
{
  // The file stays in place after the return, since the test decodes it later under this same
  // name.
  std::string out = Dir() + "/" + c.name + ".h264";
  std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=") + c.size +
                    ":r=" + c.rate + " -frames:v 1 -c:v libx264 -pix_fmt " + c.pixfmt +
                    " -x264-params avcintra-class=" + std::to_string(c.avcClass) +
                    (c.interlaced ? ":interlaced=1:tff=1 -flags +ildct+ilme" : "") + " -f h264 " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  return Slurp(out);
}

// Hashes the decoded pictures, not the file bytes, so two streams with different headers can
// compare equal. The result is empty if the command cannot start or prints nothing.
std::string DecodedMd5(const std::string& path)
{
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i " + path + " -f md5 - 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

class X264AvcIntra : public ::testing::TestWithParam<X264Case> {};

TEST_P(X264AvcIntra, SameParameterSetsAndTheStreamDecodesWithThem)
{
  const X264Case& c = GetParam();
  std::vector<uint8_t> stream = X264Frame(c);
  if (stream.empty()) GTEST_SKIP() << "libx264 could not make " << c.name;
  uint8_t header[AVCI_HEADER_BYTES];
  // Zero height and width take the picture size from the code.
  ASSERT_EQ(avciGetHeader(c.code, c.fps, 0, 0, header), 0);
  std::vector<Nal> ours;
  size_t pos = 0;
  Nal n;
  while (NextNal(header, sizeof header, &pos, &n)) ours.push_back(n);
  ASSERT_EQ(ours.size(), 2u);

  // The encoder's own sets, and the stream without them.
  std::vector<Nal> theirs;
  std::vector<uint8_t> stripped;
  // NextNal advances pos, so it must go back to 0 before another buffer is walked.
  pos = 0;
  while (NextNal(stream.data(), stream.size(), &pos, &n)) {
    if (n.type == kNalSps || n.type == kNalPps) {
      theirs.push_back(n);
      continue;
    }
    // Units come without their start codes, so each one kept needs a new one in front.
    const uint8_t sc[4] = {0, 0, 0, 1};
    stripped.insert(stripped.end(), sc, sc + 4);
    stripped.insert(stripped.end(), n.data, n.data + n.size);
  }
  // The comparison below goes by index, so it needs two sets on both sides, SPS first.
  ASSERT_EQ(theirs.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(std::vector<uint8_t>(ours[i].data, ours[i].data + ours[i].size),
              std::vector<uint8_t>(theirs[i].data, theirs[i].data + theirs[i].size))
        << (i ? "PPS" : "SPS");

  // The sets must come before the slices that refer to them, so the whole header block goes in
  // front.
  std::vector<uint8_t> joined(header, header + sizeof header);
  joined.insert(joined.end(), stripped.begin(), stripped.end());
  std::string original = Dir() + "/" + c.name + ".h264", rebuilt = Dir() + "/" + c.name + ".ours.h264";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(rebuilt, std::ios::binary).write(reinterpret_cast<const char*>(joined.data()), long(joined.size()));
  std::string want = DecodedMd5(original);
  // Without this check, two failed decodes would give two empty strings and pass as equal.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(DecodedMd5(rebuilt), want);
}

INSTANTIATE_TEST_SUITE_P(Formats, X264AvcIntra, ::testing::ValuesIn(kX264),
                         [](const ::testing::TestParamInfo<X264Case>& i) { return std::string(i.param.name); });

TEST(AvciHeader, RefusesWhatItCannotDescribe)
{
  uint8_t header[AVCI_HEADER_BYTES];
  EXPECT_EQ(avciGetHeader(0x34363268, 25, 1080, 1920, header), -1);  // plain h264
  // A size that is given has to match the code: ai12 stands for 1920x1080, so 1280x720 is refused.
  EXPECT_EQ(avciGetHeader(0x61693132, 25, 720, 1280, header), -1);   // not the format's size
  EXPECT_EQ(avciGetHeader(0x61693132, 25, 1080, 1920, nullptr), -1);
  EXPECT_EQ(avciGetHeader(0x61693132, 0, 0, 0, header), 0);  // size from the code, no timing
  size_t pos = 0;
  Nal n;
  ASSERT_TRUE(NextNal(header, sizeof header, &pos, &n));
  Sps s;
  ASSERT_EQ(ParseSps(n.data, n.size, &s), kOk);
  EXPECT_FALSE(s.timingInfoPresent);
}

}  // namespace
