// Raw files without a descriptor: what their names say (format, size, rate,
// scanning) opens them through the host, the descriptor written beside
// them at the open (never by the probe), frames equal to ffmpeg's.
#include <dirent.h>

#include <set>

#include "hdrdescriptor.h"
#include "plugin_test_util.h"

namespace {

std::set<std::string> listing(const std::string& folder)
{
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

struct NameCase {
  const char* file;
  const char* make;       // ffmpeg's output options for the stored frames
  const char* size;       // ffmpeg's size of them
  const char* presented;  // ffmpeg's conversion that equals the host's frames
  uint32_t fcc;
  int32_t width, height;
  uint32_t rate, scale;
  bool interlaced;
};

const NameCase kNames[] = {
    {"news_480i.v210", "-pix_fmt yuv422p10le -c:v v210", "720x480", "-f v210", 0x76323130u, 720, 480, 30000, 1001,
     true},
    {"clip_1080i_29i_yuy2.yuv", "-pix_fmt yuyv422", "1920x1080", "-f rawvideo -pix_fmt yuyv422", 0x32595559u, 1920,
     1080, 30000, 1001, true},
    {"frame_QCIF_15_P420.yuv", "-pix_fmt yuv420p", "176x144", "-f rawvideo -pix_fmt yuv420p", 0x30323449u, 176, 144,
     15, 1, false},
    {"clip_576_50i_yuy2.yuv", "-pix_fmt yuyv422", "720x576", "-f rawvideo -pix_fmt yuyv422", 0x32595559u, 720, 576,
     25, 1, true},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.file; }

class HdrYuvNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HdrYuvNames, TheNameOpensTheFileAndTheOpenWritesItsDescriptor)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const NameCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(c.file);
  const bool v210 = strstr(c.make, "v210") != nullptr;
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                    ":rate=25 -frames:v 3 " + c.make + " -f rawvideo -y '" + file + "'"),
            0);
  std::vector<uint8_t> want;
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error ") + c.presented + " -s " + c.size + " -i '" + file + "' " +
                        (v210 ? "-c:v v210 -f rawvideo" : std::string("-f rawvideo ") + strchr(c.presented + 3, '-')) +
                        " -",
                    &want),
            0);

  // The probe takes the file and writes nothing.
  pt::Plugin plugin("kvx_HdrYuv.k3q");
  ASSERT_TRUE(plugin.ok());
  const std::set<std::string> before = listing(dir.path());
  EXPECT_EQ(plugin.check(file.c_str(), 0, nullptr), 0u);
  EXPECT_EQ(listing(dir.path()), before);

  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.compression, c.fcc);
  EXPECT_EQ(f.vid.bmi.width, c.width);
  EXPECT_EQ(std::abs(f.vid.bmi.height), c.height);
  EXPECT_EQ(f.vid.rate, c.rate);
  EXPECT_EQ(f.vid.scale, c.scale);
  EXPECT_EQ((f.vid.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS, c.interlaced);
  EXPECT_EQ(f.vid.length, 3u);
  const size_t each = want.size() / 3;
  for (uint32_t n = 0; n < 3; ++n) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(n, &got), 0u);
    EXPECT_TRUE(got == std::vector<uint8_t>(want.begin() + ptrdiff_t(n * each), want.begin() + ptrdiff_t((n + 1) * each)))
        << "frame " << n;
  }
  // The open wrote the descriptor beside the file.
  std::string stem = c.file;
  stem = stem.substr(0, stem.rfind('.'));
  EXPECT_TRUE(listing(dir.path()).count(stem + ".khdr")) << stem;
}

INSTANTIATE_TEST_SUITE_P(Names, HdrYuvNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& i) {
                           std::string n = i.param.file;
                           for (char& ch : n)
                             if (!isalnum(uint8_t(ch))) ch = '_';
                           return n;
                         });

TEST(HdrYuvNames, WhatTheNamesSay)
{
  const struct {
    const char* name;
    bool inferred;
    uint32_t fcc;
    int32_t width, height;
    uint32_t rate, scale;
    int32_t fields;
  } kCases[] = {
      {"/x/x_packedv210_720p59.bin", true, 0x79627241u, 1280, 720, 60000, 1001, 1},
      {"/x/clip_1080i_2997.yuv", false, 0, 0, 0, 0, 0, 0},
      {"/x/clip_1080i_29i_yuy2.yuv", true, 0x32595559u, 1920, 1080, 30000, 1001, 2},
      {"/x/frame_QCIF_15_P420.yuv", true, 0x30323449u, 176, 144, 15, 1, 1},
      {"/x/tv_240x234_29p_P420.yuv", true, 0x30323449u, 240, 234, 30000, 1001, 1},
      {"/x/cam_1080_59i_yuy2.yuv", true, 0x32595559u, 1920, 1080, 30000, 1001, 1},
      {"/x/grade_1080_16b_P422_24p.yuv", true, 0x46343232u, 1920, 1080, 24, 1, 1},
      {"/x/cam.raw", false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    hdr::Inferred r;
    ASSERT_EQ(hdr::InferHdrDescriptor(k.name, &r), k.inferred);
    if (!k.inferred) continue;
    EXPECT_EQ(r.vid.bmi.compression, k.fcc);
    EXPECT_EQ(r.vid.bmi.width, k.width);
    EXPECT_EQ(r.vid.bmi.height, k.height);
    EXPECT_EQ(r.vid.rate, k.rate);
    EXPECT_EQ(r.vid.scale, k.scale);
    EXPECT_EQ(r.layout.fieldCount, k.fields);
  }
  hdr::Inferred r;
  ASSERT_TRUE(hdr::InferHdrDescriptor("/x/take_yuy2_1080_24p_l.yuv", &r));
  EXPECT_EQ(r.descriptor, "/x/take_yuy2_1080_24p.khdr");
  EXPECT_TRUE(r.stereoPair);
}

// A member of a numbered sequence gets no descriptor of its own.
TEST(HdrYuvNames, NumberedSequenceMembersAreLeftAlone)
{
  pt::TempDir dir;
  std::vector<uint8_t> frame(720 * 576 * 2, 0x80);
  const std::string one = dir.file("cam_576_50i_yuy2_0001.yuv");
  ASSERT_TRUE(pt::writeFile(one, frame.data(), frame.size()));
  hdr::Inferred r;
  EXPECT_TRUE(hdr::InferHdrDescriptor(one.c_str(), &r));
  ASSERT_TRUE(pt::writeFile(dir.file("cam_576_50i_yuy2_0002.yuv"), frame.data(), frame.size()));
  EXPECT_FALSE(hdr::InferHdrDescriptor(one.c_str(), &r));
  pt::Plugin plugin("kvx_HdrYuv.k3q");
  ASSERT_TRUE(plugin.ok());
  EXPECT_NE(plugin.check(one.c_str(), 0, nullptr), 0u);
}

// Where no descriptor can be written beside the file (here its name is
// taken by a folder), the file still opens from the inferred one, and the
// folder is left as it was.
TEST(HdrYuvNames, AFolderThatTakesNoDescriptorStillOpensTheFile)
{
  pt::TempDir dir;
  const std::string file = dir.file("clip_576_50i_yuy2.yuv");
  std::vector<uint8_t> frames(720 * 576 * 2 * 2);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = uint8_t(i * 7);
  ASSERT_TRUE(pt::writeFile(file, frames.data(), frames.size()));
  ASSERT_EQ(mkdir(dir.file("clip_576_50i_yuy2.khdr").c_str(), 0755), 0);
  const std::set<std::string> before = listing(dir.path());
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 720);
  EXPECT_EQ(f.vid.length, 2u);
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(1, &got), 0u);
  EXPECT_TRUE(got == std::vector<uint8_t>(frames.begin() + 720 * 576 * 2, frames.end()));
  EXPECT_EQ(listing(dir.path()), before);
}

// One eye of a stereo pair: the pair's descriptor and its redirector, both
// under the pair's name; the redirector is well-formed XML naming both eyes
// (a name that needs escaping escaped).
TEST(HdrYuvNames, AnEyeOfAPairWritesThePairsDescriptorAndRedirector)
{
  if (system("xmllint --version >/dev/null 2>&1") != 0) PT_SKIP_WITHOUT_TOOL() << "xmllint";
  pt::TempDir dir;
  std::vector<uint8_t> frame(5120 * 1080), other(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7), other[i] = uint8_t(i * 3 + 1);
  const std::string left = dir.file("take&co_1080_24p_l.v210"), right = dir.file("take&co_1080_24p_r.v210");
  ASSERT_TRUE(pt::writeFile(left, frame.data(), frame.size()));
  ASSERT_TRUE(pt::writeFile(right, other.data(), other.size()));
  pt::OpenedFile f(left);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 1920);
  EXPECT_EQ(f.vid.rate, 24u);
  const std::string kv3d = dir.file("take&co_1080_24p.kv3d");
  EXPECT_TRUE(listing(dir.path()).count("take&co_1080_24p.khdr"));
  ASSERT_TRUE(listing(dir.path()).count("take&co_1080_24p.kv3d"));
  EXPECT_EQ(pt::run("xmllint --noout '" + kv3d + "'"), 0);
  EXPECT_EQ(pt::runText("xmllint --xpath 'string(/Stereo/File0/Name)' '" + kv3d + "'"), "take&co_1080_24p_l.v210\n");
  EXPECT_EQ(pt::runText("xmllint --xpath 'string(/Stereo/File1/Name)' '" + kv3d + "'"), "take&co_1080_24p_r.v210\n");
  // The redirector opens through the host as the pair.
  pt::OpenedFile pair(kv3d);
  ASSERT_NE(pair.h, nullptr);
  EXPECT_EQ(pair.vid.length, 1u);
  // Its frame holds the left eye's picture, then the right eye's.
  std::vector<uint8_t> got;
  ASSERT_EQ(pair.read(0, &got), 0u);
  ASSERT_EQ(got.size(), 2 * frame.size());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
  EXPECT_TRUE(std::equal(other.begin(), other.end(), got.begin() + ptrdiff_t(frame.size())));
}

} // namespace
