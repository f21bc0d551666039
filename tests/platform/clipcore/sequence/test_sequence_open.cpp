// A name "dir/prefix*ext" opens the frame files of that folder whose names
// start with the prefix and end with the extension, in name order, as one
// clip; raw frames and 10-bit RGB DPX pictures written to such a name land
// one a file.
#include "plugin_test_util.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

std::string toolPath(const char* name)
{
  const char* dir = getenv("LUMRIX_TOOLS");
  return std::string(dir && *dir ? dir : pt::pluginDir() + "/../tests") + "/" + name;
}

// The md5 column of ffmpeg's framemd5 (or mfreadall -c) output, a line each.
std::vector<std::string> sums(const std::string& out)
{
  std::vector<std::string> s;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line[0] != '#') {
      const size_t md5 = line.find(" md5 ");
      if (md5 != std::string::npos) s.push_back(line.substr(md5 + 5));
      else if (line.rfind(',') != std::string::npos && line.find(',') != line.rfind(','))
        s.push_back(line.substr(line.find_first_not_of(' ', line.rfind(',') + 1)));
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return s;
}

class SequenceOpen : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    src = dir.file("src.mov");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 5 -c:v rawvideo "
                      "-pix_fmt uyvy422 -y " + q(src)),
              0);
    want = sums(pt::runText("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f framemd5 -"));
    ASSERT_EQ(want.size(), 5u);
  }
  pt::TempDir dir;
  std::string src;
  std::vector<std::string> want;
};

// Written: one raw file a frame, numbered from 0, each the source's picture.
TEST_F(SequenceOpen, RawFramesWrittenToAPatternLandOneAFile)
{
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("out"))), 0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + q(src) + " " + q(dir.file("out/frame*.yuv")) + " 106"), 0);
  for (uint32_t n = 0; n < 5; ++n) {
    char name[32];
    snprintf(name, sizeof name, "out/frame%07u.yuv", n);
    SCOPED_TRACE(name);
    EXPECT_EQ(pt::readFile(dir.file(name)).size(), 320u * 240 * 2);
    EXPECT_EQ(sums(pt::runText("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " +
                               q(dir.file(name)) + " -c copy -f framemd5 -")),
              std::vector<std::string>{want[n]});
  }
  EXPECT_FALSE(kvOSFileExists(dir.file("out/frame0000005.yuv").c_str()));
}

// Read: the matching files in name order, others in the folder left out;
// each frame is its file's picture as ffmpeg reads it (4:2:2 planes handed
// out interleaved).
TEST_F(SequenceOpen, MatchingFilesReadInNameOrderAsOneClip)
{
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("in"))), 0);
  // Made out of order, named so that name order is frame order.
  for (uint32_t n : {3u, 0u, 4u, 1u, 2u}) {
    char name[32];
    snprintf(name, sizeof name, "in/take_%02u.y4m", n);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -vf 'select=eq(n\\," + std::to_string(n) +
                      ")' -frames:v 1 -pix_fmt yuv422p -y " + q(dir.file(name))),
              0);
  }
  ASSERT_EQ(pt::run("cp " + q(dir.file("in/take_00.y4m")) + " " + q(dir.file("in/other_00.y4m"))), 0);
  ASSERT_TRUE(pt::writeFile(dir.file("in/take_notes.txt"), "not a frame\n"));
  std::vector<std::string> each;
  for (uint32_t n = 0; n < 5; ++n) {
    char name[32];
    snprintf(name, sizeof name, "in/take_%02u.y4m", n);
    const std::vector<std::string> one =
        sums(pt::runText("ffmpeg -nostdin -v error -i " + q(dir.file(name)) +
                         " -pix_fmt uyvy422 -c:v rawvideo -f framemd5 -"));
    ASSERT_EQ(one.size(), 1u) << name;
    each.push_back(one[0]);
  }
  const std::string out = pt::runText(toolPath("mfreadall") + " -c " + q(dir.file("in/take_*.y4m")));
  EXPECT_NE(out.find("frames: 5\n"), std::string::npos) << out;
  EXPECT_EQ(sums(out), each) << out;
}

// Picture files of ffmpeg's image writers, "frame%07d.ext", opened as
// "frame*.ext": every frame is its file's picture as ffmpeg decodes it,
// handed out as 32-bit BGRA.
struct ImageCase {
  const char* name;
  const char* ext;
  const char* pixFmt;  // the files' own
};

const ImageCase kImageCases[] = {
    {"dpx_10bit_rgb", ".dpx", "gbrp10le"},
    {"dpx_16bit_rgb", ".dpx", "rgb48le"},
    {"tga", ".tga", "bgra"},
    {"tiff", ".tif", "rgb24"},
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class SequenceImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(SequenceImages, EveryFrameIsItsFilesPictureAsFfmpegDecodesIt)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const ImageCase& c = GetParam();
  pt::TempDir dir;
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("in"))), 0);
  const std::string numbered = dir.file(std::string("in/frame%07d") + c.ext);
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 "
                                "-pix_fmt ") + c.pixFmt + " -y " + q(numbered)),
            0);
  const std::vector<std::string> want =
      sums(pt::runText("ffmpeg -nostdin -v error -i " + q(numbered) + " -pix_fmt bgra -f framemd5 -"));
  ASSERT_EQ(want.size(), 4u);
  const std::string out =
      pt::runText(toolPath("mfreadall") + " -c " + q(dir.file(std::string("in/frame*") + c.ext)) + " 2>/dev/null");
  EXPECT_NE(out.find("frames: 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("size: 320x-240\n"), std::string::npos) << out;
  EXPECT_EQ(sums(out), want) << out;
}

INSTANTIATE_TEST_SUITE_P(Formats, SequenceImages, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

// 10-bit RGB records written to "shot*.dpx": one DPX file a frame, which
// ffmpeg decodes as it decodes its own picture of those words (both byte
// orders), and which read back through the host as ffmpeg decodes them.
// Records of another layout are refused.
TEST(SequenceDpx, RgbRecordsWrittenAsDpxPicturesFfmpegReads)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string source = dir.file("ff%d.dpx");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt rgb48le "
                    "-f rawvideo - | ffmpeg -nostdin -v error -f rawvideo -pix_fmt rgb48le -s 320x240 -i - "
                    "-pix_fmt gbrp10be -c:v dpx -start_number 0 -y " + q(source)),
            0);
  const std::vector<std::string> want =
      sums(pt::runText("ffmpeg -nostdin -v error -start_number 0 -i " + q(source) + " -pix_fmt rgb48le -f framemd5 -"));
  const std::vector<std::string> wantBgra =
      sums(pt::runText("ffmpeg -nostdin -v error -start_number 0 -i " + q(source) + " -pix_fmt bgra -f framemd5 -"));
  ASSERT_EQ(want.size(), 2u);
  const size_t each = 320 * 240 * 4;
  std::vector<std::vector<uint8_t>> words;
  for (int k = 0; k < 2; ++k) {
    const std::vector<uint8_t> f = pt::readFile(dir.file("ff" + std::to_string(k) + ".dpx"));
    ASSERT_GT(f.size(), each);
    words.emplace_back(f.end() - ptrdiff_t(each), f.end());
  }
  const struct {
    const char* folder;
    uint32_t code;
    bool swap;
  } kOrders[] = {{"be", 0x4C313052u, false}, {"le", 0x5230314Cu, true}};
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.folder);
    ASSERT_EQ(pt::run("mkdir " + q(dir.file(o.folder))), 0);
    const std::string name = dir.file(std::string(o.folder) + "/shot*.dpx");
    MFHANDLE out = mfOpen(name.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 0);
    ASSERT_NE(out, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 320;
    vid.bmi.height = 240;
    vid.bmi.bitCount = 30;
    vid.bmi.compression = vid.fccHandler = 0x59565955u;  // UYVY: refused
    vid.bmi.sizeImage = uint32_t(each);
    vid.rate = 25;
    vid.scale = 1;
    EXPECT_NE(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
    vid.bmi.compression = vid.fccHandler = o.code;
    ASSERT_EQ(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
    for (uint32_t k = 0; k < 2; ++k) {
      pt::RawFrame r{uint32_t(each)};
      memcpy(r.buf.data(), words[k].data(), each);
      if (o.swap)
        for (size_t i = 0; i < each; i += 4) std::swap(r.buf[i], r.buf[i + 3]), std::swap(r.buf[i + 1], r.buf[i + 2]);
      ASSERT_EQ(mfWriteFrame(&out, k, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    }
    ASSERT_EQ(mfClose(&out), 0u);
    const std::string written = dir.file(std::string(o.folder) + "/shot%07d.dpx");
    EXPECT_EQ(sums(pt::runText("ffmpeg -nostdin -v error -start_number 0 -i " + q(written) +
                               " -pix_fmt rgb48le -f framemd5 -")),
              want);
    EXPECT_EQ(pt::readFile(dir.file(std::string(o.folder) + "/shot0000000.dpx")).size(), 2048 + each);
    const std::string back = pt::runText(toolPath("mfreadall") + " -c " + q(name) + " 2>/dev/null");
    EXPECT_NE(back.find("frames: 2\n"), std::string::npos) << back;
    EXPECT_EQ(sums(back), wantBgra) << back;
  }
}

// A numbered name ("A001_%04d.dpx") opens as the run it stands for,
// whatever its first number (FFmpeg's own reader looks for one up to 4;
// the host takes the others), in number order past the width; names of
// another width or text beside it are left out.
struct NumberedCase {
  const char* name;
  int start;
};

const NumberedCase kNumberedCases[] = {{"fromOne", 1}, {"fromTimecode", 86400}, {"pastTheWidth", 9998}};

void PrintTo(const NumberedCase& c, std::ostream* os) { *os << c.name; }

class SequenceNumbered : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(SequenceNumbered, OpensAsTheRunItStandsFor)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const NumberedCase& c = GetParam();
  pt::TempDir dir;
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("reel"))), 0);
  const std::string numbered = dir.file("reel/A001_%04d.dpx");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 4 -threads 1 "
                    "-fflags +bitexact -start_number " + std::to_string(c.start) + " -y " + q(numbered)),
            0);
  const std::string first = dir.file("reel/A001_" + std::string(c.start < 1000 ? "000" : "") +
                                     std::to_string(c.start) + ".dpx");
  ASSERT_TRUE(kvOSFileExists(first.c_str())) << first;
  for (const char* other : {"reel/A001_12.dpx", "reel/A001_x0001.dpx", "reel/B001_0002.dpx"})
    ASSERT_EQ(pt::run("cp " + q(first) + " " + q(dir.file(other))), 0);
  const std::vector<std::string> want =
      sums(pt::runText("ffmpeg -nostdin -v error -start_number " + std::to_string(c.start) + " -i " + q(numbered) +
                       " -pix_fmt bgra -f framemd5 -"));
  ASSERT_EQ(want.size(), 4u);
  const std::string out = pt::runText(toolPath("mfreadall") + " -c " + q(numbered) + " 2>/dev/null");
  EXPECT_NE(out.find("frames: 4\n"), std::string::npos) << out;
  EXPECT_EQ(sums(out), want) << out;
}

INSTANTIATE_TEST_SUITE_P(Starts, SequenceNumbered, ::testing::ValuesIn(kNumberedCases),
                         [](const ::testing::TestParamInfo<NumberedCase>& i) { return std::string(i.param.name); });

// Names that give nothing to open or write fail, with the program's
// non-zero exit.
TEST_F(SequenceOpen, PatternsWithNothingToOpenOrWriteFail)
{
  EXPECT_NE(pt::run(toolPath("mfreadall") + " -c " + q(dir.file("none_*.y4m"))), 0);
  EXPECT_NE(pt::run(toolPath("mfreadall") + " -c " + q(dir.file("none_%04d.dpx"))), 0);
  EXPECT_NE(pt::run(toolPath("mfreadall") + " -c " + q(dir.file("no_folder/take_*.y4m"))), 0);
  EXPECT_NE(pt::run(toolPath("mfcopy") + " " + q(src) + " " + q(dir.file("no_folder/frame*.yuv")) + " 106"), 0);
  EXPECT_NE(pt::run(toolPath("mfcopy") + " " + q(src) + " " + q(dir.file("frame*.dpx")) + " 106"), 0);
  EXPECT_FALSE(kvOSFileExists(dir.file("frame0000000.dpx").c_str()));
}

} // namespace
