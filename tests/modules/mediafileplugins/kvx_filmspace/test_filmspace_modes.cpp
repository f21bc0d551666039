// Film-space layouts other than half-hour folders (hourly folders, the
// whole day in "00h00m") and the frame extension found from the frames
// already cached: frames and their sound written through the host land
// where the layout puts them, ffmpeg and sox read them as the source, and
// they read back.
#include <dirent.h>

#include "../../../support/configscratch.h"
#include "plugin_test_util.h"
#include "tcconv.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

void setNumber(const char* name, uint32_t value)
{
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", name, &value, 1), 0);
}

const char* const kBlack =
    "ffmpeg -nostdin -v error -f lavfi -i color=black:size=320x240 -frames:v 1 -pix_fmt uyvy422 -f rawvideo -";

struct ModeCase {
  const char* name;
  uint32_t oneHour, oneSequence;
  uint32_t frames[3];        // written
  const char* files[3];      // where they land
  const char* absent;        // a folder never made
  uint32_t blackFrame;       // a frame not cached
  uint32_t soundFrame;       // sound written as this frame's (into "00h00m")
};

const ModeCase kModes[] = {
    {"one_hour_segments", 1, 0, {5, 43207, 86403},
     {"00h00m/frame0000005.yuv", "00h00m/frame0043207.yuv", "01h00m/frame0000003.yuv"}, "00h30m", 86402, 86403},
    {"one_sequence", 0, 1, {5, 43207, 2073599},
     {"00h00m/frame0000005.yuv", "00h00m/frame0043207.yuv", "00h00m/frame2073599.yuv"}, "00h30m", 43200, 45001},
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class FilmSpaceModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FilmSpaceModes, FramesLandWhereTheLayoutPutsThemAndReadBack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const ModeCase& c = GetParam();
  lumrixtest::ConfigScratch config("filmspace-modes");
  ASSERT_FALSE(config.dir().empty());
  setNumber("UseFrameNaming", 1);
  setNumber("UseOneHourSegments", c.oneHour);
  setNumber("UseOneSequence", c.oneSequence);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), film = dir.file("day.film");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v rawvideo "
                    "-pix_fmt uyvy422 -y " + q(src)),
            0);
  std::vector<uint8_t> all, black, tone;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f rawvideo -", &all), 0);
  ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth 100s sine 440 sine 880", &tone), 0);
  ASSERT_EQ(tone.size(), 400u);
  ASSERT_EQ(pt::run(kBlack, &black), 0);
  const size_t each = 320 * 240 * 2;
  ASSERT_EQ(all.size(), 3 * each);
  {
    pt::OpenedFile in(src);
    ASSERT_NE(in.h, nullptr);
    MFHANDLE out = mfOpen(film.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 116);
    ASSERT_NE(out, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid = in.vid;
    ASSERT_EQ(vid.rate / vid.scale, 25u) << vid.rate << "/" << vid.scale;
    XJQAUDIO aud{};
    aud.wfx.formatTag = 1;
    aud.wfx.channels = 2;
    aud.wfx.samplesPerSec = 48000;
    aud.wfx.bitsPerSample = 16;
    aud.wfx.blockAlign = 4;
    aud.wfx.avgBytesPerSec = 48000 * 4;
    ASSERT_EQ(mfSetFileInfo(&out, 0xFFFFFFFFu, &sys, &vid, &aud, nullptr), 0u);
    for (uint32_t k = 0; k < 3; ++k) {
      pt::RawFrame r(static_cast<uint32_t>(each));
      memcpy(r.buf.data(), all.data() + k * each, each);
      ASSERT_EQ(mfWriteFrame(&out, c.frames[k], 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << c.frames[k];
    }
    // Sound past the first half hour: still in "00h00m" (an hour of it
    // there, or the whole day).
    pt::RawFrame s(static_cast<uint32_t>(tone.size()));
    memcpy(s.buf.data(), tone.data(), tone.size());
    ASSERT_EQ(mfWriteFrame(&out, c.soundFrame, 100, 3, MF_READ_AUDIO, s.get(), nullptr), 0u);
    pt::RawFrame past(static_cast<uint32_t>(each));
    EXPECT_NE(mfWriteFrame(&out, 49u * 43200u, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0u);
    ASSERT_EQ(mfClose(&out), 0u);
  }
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(c.files[k]);
    std::vector<uint8_t> got;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + q(dir.file(c.files[k])) +
                          " -c copy -f rawvideo -",
                      &got),
              0);
    EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(k * each)));
  }
  EXPECT_FALSE(kvOSFileExists(dir.file(c.absent).c_str()));
  // 1920 samples a frame at 25/s: past the 86400000 of half an hour.
  const uint64_t at = uint64_t(c.soundFrame) * 48000 / 25;
  ASSERT_GT(at, 48000u * 1800u);
  std::vector<uint8_t> heard;
  ASSERT_EQ(pt::run("sox " + q(dir.file("00h00m/frame.wav")) + " -t raw - trim " + std::to_string(at) + "s 100s",
                    &heard),
            0);
  EXPECT_TRUE(heard == tone);

  pt::OpenedFile back(film);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, tcconvDayLastFrame(TCCONV_TYPE_60) + 2);
  for (uint32_t k : {2u, 0u, 1u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(c.frames[k], &got), 0u) << c.frames[k];
    EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(k * each)))
        << "frame " << c.frames[k];
  }
  std::vector<uint8_t> got;
  ASSERT_EQ(back.read(c.blackFrame, &got), 0u);
  EXPECT_TRUE(got == black) << "frame " << c.blackFrame;
  pt::RawFrame r(400);
  ASSERT_EQ(mfReadFrame(&back.h, uint32_t(at), 100, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
  EXPECT_TRUE(r.buf == tone);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FilmSpaceModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// Frames cached under another of the format's extensions than the
// setting's are found (the first candidate any folder holds), but only in
// a film space that has its "00h00m" folder.
TEST(FilmSpaceExtension, CachedFramesOfAnotherExtensionAreFound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("filmspace-ext");
  ASSERT_FALSE(config.dir().empty());
  setNumber("UseFrameNaming", 1);
  kvCFGClose(KV_CFG_SHARED, 1);
  const struct {
    const char* name;
    const char* format;    // descriptor colour format
    const char* encode;    // ffmpeg's encoding of the frame files
    const char* ext;       // their extension
    bool withFirstFolder;  // "00h00m" exists
    bool found;
  } kCases[] = {
      {"uyvy_as_qnt", "YUV422", "-c:v rawvideo -pix_fmt uyvy422", ".qnt", true, true},
      {"uyvy_as_v210_named", "YUV422", "-c:v rawvideo -pix_fmt uyvy422", ".v210", true, true},
      {"v210_as_yuv10", "v210", "-c:v v210", ".yuv10", true, true},
      {"without_first_folder", "YUV422", "-c:v rawvideo -pix_fmt uyvy422", ".qnt", false, false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    pt::TempDir dir;
    const std::string src = dir.file("src.mov");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=384x216:rate=25 -frames:v 2 ") +
                      k.encode + " -y " + q(src)),
              0);
    std::vector<uint8_t> frames;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f rawvideo -", &frames), 0);
    const size_t each = frames.size() / 2;
    if (k.withFirstFolder) {
      ASSERT_EQ(pt::run("mkdir " + q(dir.file("00h00m"))), 0);
    }
    ASSERT_EQ(pt::run("mkdir " + q(dir.file("00h30m"))), 0);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f image2 -start_number 0 " +
                      q(dir.file(std::string("00h30m/frame%07d") + k.ext))),
              0);
    ASSERT_TRUE(pt::writeFile(dir.file("tk.film"), std::string("% Color Format\n") + k.format +
                                                       "\n% Image Size (NbRows,NbCols)\n216 384\n"
                                                       "% Frame per second\n25\n"));
    pt::OpenedFile f(dir.file("tk.film"));
    ASSERT_NE(f.h, nullptr);
    for (uint32_t n : {1u, 0u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(43200 + n, &got), 0u);
      ASSERT_EQ(got.size(), each);
      const bool same = std::equal(got.begin(), got.end(), frames.begin() + ptrdiff_t(n * each));
      EXPECT_EQ(same, k.found) << "frame " << 43200 + n;
    }
  }
}

// mfcopy of an ffmpeg UYVY clip into a film space whose 8-bit YCbCr frame
// extension is set to "dpx": refused with a clear message (DPX holds RGB
// and the pictures are not converted), and no file named ".dpx" is made.
TEST(FilmSpaceWrite, YcbcrFramesAreNotWrittenAsDpx)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("filmspace-yuvdpx");
  ASSERT_FALSE(config.dir().empty());
  setNumber("UseFrameNaming", 1);
  char ext[] = "dpx";
  uint32_t size = sizeof ext;
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", "YCBCR8BitExt", ext, &size, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::TempDir dir;
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v rawvideo "
                    "-pix_fmt uyvy422 -y " + q(src)),
            0);
  const char* tools = getenv("LUMRIX_TOOLS");
  ASSERT_NE(tools, nullptr);
  const std::string cmd = std::string(tools) + "/mfcopy " + q(src) + " " + q(dir.file("day.film")) + " 116";
  EXPECT_NE(pt::run(cmd + " 2>/dev/null"), 0);
  // mfcopy passes the reason on.
  EXPECT_NE(pt::runText(cmd + " 2>&1; true").find("not kept as DPX pictures (no conversion to RGB)"),
            std::string::npos);
  EXPECT_EQ(pt::runText("find " + q(dir.path()) + " -name '*.dpx' | wc -l"), "0\n");
}

} // namespace
