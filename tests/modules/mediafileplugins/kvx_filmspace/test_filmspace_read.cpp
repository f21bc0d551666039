// A film space read through the host: frame n of the day lies in the
// half-hour folder n / 43200 as its frame n mod 43200 (frames written
// there by mfcopy as a frame sequence); frames not cached read as ffmpeg's
// black; the open creates nothing, and a descriptor it cannot read is
// refused and left as it is.
#include <dirent.h>

#include "../../../support/configscratch.h"
#include "plugin_test_util.h"
#include "tcconv.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

std::string toolPath(const char* name)
{
  const char* dir = getenv("LUMRIX_TOOLS");
  return std::string(dir && *dir ? dir : pt::pluginDir() + "/../tests") + "/" + name;
}

std::vector<std::string> entries(const std::string& dir)
{
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ffmpeg's black 320x240 picture as packed 4:2:2.
const char* const kBlack =
    "ffmpeg -nostdin -v error -f lavfi -i color=black:size=320x240 -frames:v 1 -pix_fmt uyvy422 -f rawvideo -";

// An ffmpeg clip of `frames` packed 4:2:2 pictures of a lavfi source.
int makeClip(const std::string& path, const char* source, uint32_t frames)
{
  return pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i ") + source + " -frames:v " +
                 std::to_string(frames) + " -c:v rawvideo -pix_fmt uyvy422 -y " + q(path));
}

struct NamingCase {
  const char* name;
  uint32_t naming;     // UseFrameNaming
  const char* first;   // prefix of the frames in 00h00m
  const char* second;  // in 00h30m
};

const NamingCase kNamingCases[] = {
    {"frame_names", 1, "frame", "frame"},
    {"folder_names", 2, "00h00m", "00h30m"},
    {"film_and_folder_names", 0, "take_00h00m", "take_00h30m"},
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

class FilmSpaceRead : public ::testing::TestWithParam<NamingCase> {};

TEST_P(FilmSpaceRead, FramesLieInTheirHalfHourFoldersAndTheRestIsBlack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const NamingCase& c = GetParam();
  lumrixtest::ConfigScratch config("filmspace-read");
  ASSERT_FALSE(config.dir().empty());
  uint32_t naming = c.naming;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", "UseFrameNaming", &naming, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::TempDir dir;
  const std::string a = dir.file("a.mov"), b = dir.file("b.mov");
  ASSERT_EQ(makeClip(a, "testsrc2=size=320x240:rate=25", 5), 0);
  ASSERT_EQ(makeClip(b, "mandelbrot=size=320x240:rate=25", 2), 0);
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("00h00m")) + " " + q(dir.file("00h30m"))), 0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + q(a) + " " + q(dir.file(std::string("00h00m/") + c.first + "*.yuv")) +
                    " 106"),
            0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + q(b) + " " + q(dir.file(std::string("00h30m/") + c.second + "*.yuv")) +
                    " 106"),
            0);
  const std::string film = dir.file("take.film");
  ASSERT_TRUE(pt::writeFile(film, "% Color Format\nYUV422\n% Image Size (NbRows,NbCols)\n240 320\n"
                                  "% Frame per second\n25\n"));
  std::vector<uint8_t> first, second, black;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(a) + " -c copy -f rawvideo -", &first), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(b) + " -c copy -f rawvideo -", &second), 0);
  ASSERT_EQ(pt::run(kBlack, &black), 0);
  const size_t each = 320 * 240 * 2;
  ASSERT_EQ(first.size(), 5 * each);
  ASSERT_EQ(second.size(), 2 * each);
  ASSERT_EQ(black.size(), each);
  const std::vector<std::string> before = entries(dir.path());

  pt::OpenedFile f(film);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, tcconvDayLastFrame(TCCONV_TYPE_60) + 2);
  EXPECT_EQ(f.vid.bmi.width, 320);
  EXPECT_EQ(f.vid.bmi.compression, 0x32767579u);
  const struct {
    uint32_t frame;
    const uint8_t* want;
  } kFrames[] = {{0, &first[0]},          {4, &first[4 * each]}, {5, black.data()},       {43199, black.data()},
                 {43200, &second[0]},     {43201, &second[each]}, {43202, black.data()}, {86400, black.data()},
                 {2, &first[2 * each]}};
  for (const auto& k : kFrames) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(k.frame, &got), 0u) << k.frame;
    EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), k.want)) << "frame " << k.frame;
  }
  // Past the day's end: nothing.
  std::vector<uint8_t> got;
  EXPECT_NE(f.read(f.vid.length, &got), 0u);
  EXPECT_EQ(entries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Naming, FilmSpaceRead, ::testing::ValuesIn(kNamingCases),
                         [](const ::testing::TestParamInfo<NamingCase>& i) { return std::string(i.param.name); });

// A ".film" that is not a descriptor, or one of a format not read, is
// refused with the host's null handle and stays on disk unchanged.
TEST(FilmSpaceOpen, AnUnreadableFilmIsRefusedAndKept)
{
  pt::TempDir dir;
  const struct {
    const char* name;
    const char* text;
  } kBad[] = {{"garbage.film", "not a descriptor at all\n"},
              {"nosize.film", "% Color Format\nYUV422\n% Frame per second\n25\n"},
              {"jpeg.film", "% Color Format\nMJPG\n% Image Size (NbRows,NbCols)\n240 320\n% Frame per second\n25\n"}};
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.name);
    const std::string path = dir.file(b.name);
    ASSERT_TRUE(pt::writeFile(path, b.text));
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 116);
    EXPECT_EQ(h, nullptr);
    if (h) mfClose(&h);
    const std::vector<uint8_t> kept = pt::readFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), b.text);
  }
  EXPECT_EQ(entries(dir.path()).size(), 3u);
}

// v210 frames ffmpeg wrote one a file ("frame%07d.v210"): each cached
// frame as ffmpeg encoded it, the others ffmpeg's v210 black.
TEST(FilmSpaceRead, V210FramesAndV210Black)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("filmspace-v210");
  ASSERT_FALSE(config.dir().empty());
  uint32_t naming = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", "UseFrameNaming", &naming, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::TempDir dir;
  const std::string a = dir.file("a.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=384x216:rate=25 -frames:v 3 -c:v v210 -y " +
                    q(a)),
            0);
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("01h30m"))), 0);
  // The frame files as ffmpeg writes a picture a file.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(a) + " -c copy -f image2 -start_number 0 " +
                    q(dir.file("01h30m/frame%07d.v210"))),
            0);
  ASSERT_TRUE(pt::writeFile(dir.file("tk.film"), "% Color Format\nv210\n% Image Size (NbRows,NbCols)\n216 384\n"
                                                 "% Frame per second\n25\n"));
  std::vector<uint8_t> frames, black;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(a) + " -c copy -f rawvideo -", &frames), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i color=black:size=384x216 -frames:v 1 -pix_fmt yuv422p10le "
                    "-c:v v210 -f rawvideo -",
                    &black),
            0);
  const size_t each = black.size();
  ASSERT_EQ(frames.size(), 3 * each);
  pt::OpenedFile f(dir.file("tk.film"));
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.compression, 0x76323130u);
  const uint32_t base = 3 * 43200;  // 01h30m
  for (uint32_t k : {0u, 2u, 1u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(base + k, &got), 0u);
    EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), frames.begin() + ptrdiff_t(k * each)))
        << "frame " << base + k;
  }
  for (uint32_t n : {0u, base - 1, base + 3}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(n, &got), 0u);
    EXPECT_TRUE(got == black) << "frame " << n;
  }
}

// Planar 4:2:0 frames ffmpeg wrote one a file (I420 and YV12 planes):
// cached frames as ffmpeg wrote them, the others the host's default
// picture, which is ffmpeg's black; a record too small for it fails.
TEST(FilmSpaceRead, PlanarFramesAndTheDefaultPicture)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("filmspace-420");
  ASSERT_FALSE(config.dir().empty());
  uint32_t naming = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", "UseFrameNaming", &naming, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  const struct {
    const char* format;  // descriptor colour format
    const char* pixFmt;  // ffmpeg's layout of the same planes
    const char* swap;    // ffmpeg filter giving YV12's plane order
  } kCases[] = {{"YUV420", "yuv420p", ""}, {"YV12", "yuv420p", ",shuffleplanes=0:2:1"}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.format);
    pt::TempDir dir;
    ASSERT_EQ(pt::run("mkdir " + q(dir.file("00h30m")) + " " + q(dir.file("00h00m"))), 0);
    const std::string frames = dir.file("frames.yuv");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 "
                                  "-vf format=") + k.pixFmt + k.swap + " -f rawvideo -pix_fmt " + k.pixFmt + " -y " +
                      q(frames)),
              0);
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f rawvideo -pix_fmt ") + k.pixFmt +
                      " -s 320x240 -i " + q(frames) + " -c copy -f image2 -start_number 0 " +
                      q(dir.file("00h30m/frame%07d.yuv"))),
              0);
    std::vector<uint8_t> all = pt::readFile(frames), black;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i color=black:size=320x240 -frames:v 1 -pix_fmt yuv420p "
                      "-f rawvideo -",
                      &black),
              0);
    const size_t each = 320 * 240 * 3 / 2;
    ASSERT_EQ(all.size(), 2 * each);
    ASSERT_EQ(black.size(), each);
    ASSERT_TRUE(pt::writeFile(dir.file("tk.film"), std::string("% Color Format\n") + k.format +
                                                       "\n% Image Size (NbRows,NbCols)\n240 320\n"
                                                       "% Frame per second\n25\n"));
    pt::OpenedFile f(dir.file("tk.film"));
    ASSERT_NE(f.h, nullptr);
    for (uint32_t n : {1u, 0u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(43200 + n, &got), 0u);
      EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(n * each)))
          << "frame " << 43200 + n;
    }
    for (uint32_t n : {0u, 43202u, 100u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(n, &got), 0u);
      EXPECT_TRUE(got == black) << "frame " << n;
    }
    pt::RawFrame small(static_cast<uint32_t>(each / 2));
    EXPECT_EQ(mfReadFrame(&f.h, 7, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0xFFFFFFFFu);
  }
}

// A film space written through the host: each frame lands as its own file
// in its half-hour folder (frame 43207 as frame 7 of "00h30m"), which
// ffmpeg reads back as the source picture; the descriptor names the
// format, the space reads back through the host with the frames written
// and black elsewhere; frames past the day, or short, are refused.
TEST(FilmSpaceWrite, FramesLandInTheirFoldersAndReadBackAsWritten)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("filmspace-write");
  ASSERT_FALSE(config.dir().empty());
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), film = dir.file("day.film");
  ASSERT_EQ(makeClip(src, "testsrc2=size=320x240:rate=25", 3), 0);
  std::vector<uint8_t> all, black;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f rawvideo -", &all), 0);
  ASSERT_EQ(pt::run(kBlack, &black), 0);
  const size_t each = 320 * 240 * 2;
  ASSERT_EQ(all.size(), 3 * each);
  const uint32_t at[3] = {5, 43207, 2073599};  // the last frame of "23h30m" too
  {
    pt::OpenedFile in(src);
    ASSERT_NE(in.h, nullptr);
    MFHANDLE out = mfOpen(film.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 116);
    ASSERT_NE(out, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid = in.vid;
    ASSERT_EQ(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
    for (uint32_t k = 0; k < 3; ++k) {
      pt::RawFrame r(static_cast<uint32_t>(each));
      memcpy(r.buf.data(), all.data() + k * each, each);
      ASSERT_EQ(mfWriteFrame(&out, at[k], 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << at[k];
    }
    pt::RawFrame past(static_cast<uint32_t>(each)), shortOne(static_cast<uint32_t>(each / 2));
    EXPECT_NE(mfWriteFrame(&out, 2073600, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0u);
    EXPECT_NE(mfWriteFrame(&out, 6, 1, 1, MF_READ_VIDEO, shortOne.get(), nullptr), 0u);
    ASSERT_EQ(mfClose(&out), 0u);
  }
  const char* const files[3] = {"00h00m/day_00h00m0000005.yuv", "00h30m/day_00h30m0000007.yuv",
                                "23h30m/day_23h30m0043199.yuv"};
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(files[k]);
    std::vector<uint8_t> got;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + q(dir.file(files[k])) +
                          " -c copy -f rawvideo -",
                      &got),
              0);
    EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(k * each)));
  }
  EXPECT_FALSE(kvOSFileExists(dir.file("00h00m/day_00h00m0000006.yuv").c_str()));
  EXPECT_NE(pt::runText("cat " + q(film)).find("YUV422"), std::string::npos);

  pt::OpenedFile back(film);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, tcconvDayLastFrame(TCCONV_TYPE_60) + 2);
  const struct {
    uint32_t frame;
    const uint8_t* want;
  } kFrames[] = {{5, &all[0]}, {43207, &all[each]}, {2073599, &all[2 * each]}, {6, black.data()}, {43200, black.data()}};
  for (const auto& k : kFrames) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(k.frame, &got), 0u) << k.frame;
    EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), k.want)) << "frame " << k.frame;
  }
}

} // namespace

namespace {

// The type a film space is read as carries its name: mfreadall prints
// it, and the host's records name it with its type code.
TEST(FilmSpaceOpen, TheTypeIsNamedFilmSpace)
{
  lumrixtest::ConfigScratch config("filmspace-type");
  ASSERT_FALSE(config.dir().empty());
  pt::TempDir dir;
  const std::string film = dir.file("take.film");
  ASSERT_TRUE(pt::writeFile(film, "% Color Format\nYUV422\n% Image Size (NbRows,NbCols)\n240 320\n"
                                  "% Frame per second\n25\n"));
  const std::string text = pt::runText(toolPath("mfreadall") + " -r 1 " + q(film));
  EXPECT_NE(text.find("\ntype: Film Space\n"), std::string::npos) << text;
  pt::OpenedFile f(film);
  ASSERT_NE(f.h, nullptr);
  EXPECT_STREQ(f.sys.typeName, "Film Space");
  EXPECT_STREQ(f.vid.name, "Film Space");
  EXPECT_EQ(f.vid.fileType, 116u);
}

}  // namespace
