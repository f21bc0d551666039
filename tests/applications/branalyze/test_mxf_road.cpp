// MXF files made by ffmpeg on the two roads a user takes with them: played
// through the preview engine (the pe_play program, which prints every
// picture its output received with a hash of its bytes) and compared by the
// branalyze program with ffmpeg's decode of the same file. Every frame
// reaches each output once, in order, with ffmpeg's pixels.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "branalyze_test_util.h"
#include "kvvideo.h"

namespace {

using bt::Result;

struct Recipe {
  const char* name;
  const char* args;  // ffmpeg arguments between the sources and the output
  int width, height;
  int frames;
};

// 64-bit FNV-1a, as pe_play hashes the pictures its output receives.
uint64_t fnv1a(const uint8_t* p, size_t n)
{
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

class MxfRoad : public ::testing::TestWithParam<Recipe> {
protected:
  void SetUp() override
  {
    if (bt::runShell("/", "ffmpeg -version && ffprobe -version").status != 0) GTEST_SKIP() << "ffmpeg missing";
  }
  bt::TempDir dir;
};

TEST_P(MxfRoad, PlaysEveryFrameOnceThroughTheEngineAndIsComparedFrameByFrame)
{
  const Recipe& r = GetParam();
  const std::string mxf = dir / (std::string(r.name) + ".mxf");
  char make[512];
  snprintf(make, sizeof make,
           "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=%dx%d:rate=25:duration=%.2f -f lavfi -i "
           "sine=r=48000:duration=%.2f %s %s",
           r.width, r.height, r.frames / 25.0, r.frames / 25.0, r.args, bt::shellQuote(mxf).c_str());
  Result made = bt::runShell(dir.path, make);
  ASSERT_EQ(made.status, 0) << made.err;
  // ffprobe's count, and ffmpeg's decode as packed 4:2:2, frame by frame.
  Result probe = bt::runShell(dir.path, "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=nb_read_frames -of csv=p=0 " + bt::shellQuote(mxf));
  ASSERT_EQ(probe.status, 0);
  const int frames = atoi(probe.out.c_str());
  ASSERT_EQ(frames, r.frames);
  Result decoded = bt::runShell(dir.path, "ffmpeg -nostdin -v error -i " + bt::shellQuote(mxf) +
                                              " -map 0:v -f rawvideo -pix_fmt uyvy422 decoded.uyvy");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string pixels = bt::readFile(dir / "decoded.uyvy");
  const size_t picture = size_t(r.width) * r.height * 2;
  ASSERT_EQ(pixels.size(), picture * frames);

  // The preview engine: each frame once, in order, as ffmpeg decodes it.
  const char* tool = getenv("PE_PLAY");
  ASSERT_NE(tool, nullptr);
  Result played =
      bt::runShell(dir.path, lumrixtest::programLine(tool, {"--output=record", "--hash", "--timeout=120", mxf}));
  ASSERT_EQ(played.status, 0) << played.err;
  std::vector<int> order;
  for (const std::string& line : bt::splitLines(played.out)) {
    int frame = -1;
    unsigned bytes = 0;
    unsigned long long hash = 0;
    if (sscanf(line.c_str(), "frame %d bytes %u hash %llx", &frame, &bytes, &hash) != 3) continue;
    order.push_back(frame);
    ASSERT_GE(frame, 0);
    ASSERT_LT(frame, frames);
    EXPECT_EQ(bytes, picture) << "frame " << frame;
    if (bytes == picture) {
      EXPECT_EQ(hash, fnv1a(reinterpret_cast<const uint8_t*>(pixels.data()) + picture * frame, picture))
        << "pixels of frame " << frame << " differ from ffmpeg's decode";
    }
  }
  std::vector<int> expected(frames);
  for (int i = 0; i < frames; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);

  // branalyze against ffmpeg's decode: one row a frame, the pictures equal.
  Result ref = bt::runShell(dir.path, "ffmpeg -nostdin -v error -i " + bt::shellQuote(mxf) +
                                          " -map 0:v -pix_fmt yuv422p ref.y4m");
  ASSERT_EQ(ref.status, 0) << ref.err;
  const std::string csv = dir / "road.csv";
  Result run = bt::runProgram(dir.path, {"-q", "-a", "ref.y4m", "-b", mxf, "-p", "0", "-g", "1", "-o", csv});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<int> rows;
  bool header = false;
  for (const std::string& line : bt::splitLines(bt::readFile(csv))) {
    const std::vector<std::string> f = bt::splitFields(line);
    if (!f.empty() && f[0] == "Frame") header = true;
    if (!header || f.size() != 4 || f[0].empty() || !isdigit((unsigned char)f[0][0])) continue;
    rows.push_back(atoi(f[0].c_str()));
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(strtod(f[c].c_str(), nullptr), KVVA_PSNR_MAX) << line;
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(bt::readFile(csv).rfind("PASS,Q=148.000000,", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Recipes, MxfRoad,
                         ::testing::Values(Recipe{"dnxhr", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -c:a pcm_s16le -f mxf",
                                                  1280, 720, 25},
                                           Recipe{"mpeg2_long_gop", "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 20M "
                                                  "-c:a pcm_s24le -f mxf",
                                                  1280, 720, 30}),
                         [](const ::testing::TestParamInfo<Recipe>& i) { return std::string(i.param.name); });

} // namespace
