// The MXF validator through the head-less validation's own calls, on
// ffmpeg-made files: an XDCAM HD422 file (as mediainfo names it) passes
// "XDCAM", H.264 and standard-definition MXF fail it with their reasons,
// JPEG 2000 meets IMF but not DCP, and files that are no MXF are refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kv_app_base/validate/validation.h"
#include "kvutil.h"

namespace {

// Returns the command's standard output without trailing newlines and spaces, so it can be
// compared exactly. The exit status is dropped, and a failed popen() gives an empty string.
std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// system() goes through the shell, which has command -v built in; status 0 means the tool was
// found.
bool have(const char* tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

class MxfValidator : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // mkdtemp() writes the final name over the X's, so it needs a writable string. If it fails,
    // s_dir stays empty and SetUp() stops each test.
    std::string d = "/tmp/lumrix-mxfv-XXXXXX";
    if (mkdtemp(d.data())) s_dir = d;
  }
  static void TearDownTestSuite()
  {
    // With an error code, remove_all() reports trouble there instead of throwing out of the
    // teardown.
    std::error_code ec;
    if (!s_dir.empty()) std::filesystem::remove_all(s_dir, ec);
  }
  void SetUp() override
  {
    for (const char* t : {"ffmpeg", "mediainfo"}) {
      if (have(t)) continue;
      // A missing tool skips the test on a developer's machine but fails it where CI is "true", so
      // the checks cannot drop out there unnoticed.
      const char* ci = getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << t << " is not installed";
      GTEST_SKIP() << t << " is not installed";
    }
    ASSERT_FALSE(s_dir.empty());
  }
  // Made once for the suite.
  std::string make(const std::string& name, const std::string& args)
  {
    const std::string path = s_dir + "/" + name;
    // An existing file is returned without a look at args, so one name must stand for one recipe
    // throughout the suite.
    if (!std::filesystem::exists(path)) {
      const std::string cmd = "ffmpeg -v error -y " + args + " '" + path + "'";
      EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    return path;
  }
  // Replaces text on each call, with an empty string if there is no report, and frees the report
  // with KVFree(). The tests expect 0 for a pass, a positive result for failed checks and a
  // negative one for a refusal.
  int validate(const std::string& file, const char* type, std::string& text)
  {
    char* report = nullptr;
    const int r = validateMxfFile(file.c_str(), type, &report);
    text = report ? report : "";
    if (report) KVFree(report);
    return r;
  }
  static std::string s_dir;
};

std::string MxfValidator::s_dir;

// 100 frames at 25 per second make 4 seconds. Mapping 1:a twice gives two sound tracks, and equal
// minimum and maximum rates hold the picture at 50 Mbit/s. Two tests use this recipe under the
// same file name, so it is encoded once.
const char kHd422[] =
    "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -frames:v 100 -map 0:v -map 1:a "
    "-map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 -flags "
    "+ildct+ilme -top 1 -g 12 -bf 2 -c:a pcm_s24le -shortest";

#ifdef MFCOPY_PROGRAM
// Our XDCAM HD 4:2:0 writer's copy of an ffmpeg 1440x1080 long-GOP file
// with four mono tracks.
TEST_F(MxfValidator, OurXdcamHd420Passes)
{
  const std::string src = make("hd420.mxf",
                               "-f lavfi -i testsrc=size=1440x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -frames:v 30 "
                               "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -c:v mpeg2video -pix_fmt yuv420p -b:v 8M "
                               "-flags +ildct+ilme -top 1 -g 12 -bf 2 -c:a pcm_s16le -shortest");
  const std::string out = s_dir + "/ours420.mxf";
  // Without this, an earlier copy could be validated in place of the one written now.
  std::filesystem::remove(out);
  // The program's path is joined to its neighbours as a string literal, so the macro must expand
  // to a quoted string.
  ASSERT_EQ(system(("'" MFCOPY_PROGRAM "' -i '" + src + "' '" + out + "' 127 >/dev/null 2>&1").c_str()), 0);
  std::string text;
  EXPECT_EQ(validate(out, "XDCAM", text), 0) << text;
  EXPECT_NE(text.find("passed"), std::string::npos) << text;
}
#endif

TEST_F(MxfValidator, XdcamHd422Passes)
{
  const std::string file = make("hd422.mxf", kHd422);
  // Settles first that ffmpeg made the intended format; otherwise a failure below would say
  // nothing about the validator.
  ASSERT_EQ(run("mediainfo --Inform='Video;%Format_Commercial_IfAny%' '" + file + "'"), "XDCAM HD422");
  std::string text;
  EXPECT_EQ(validate(file, "XDCAM", text), 0) << text;
  EXPECT_NE(text.find("passed"), std::string::npos);
  // The validation road of the program: the MXF check passed, no profile.
  int mxf = 77, prof = 77;
  char* report = nullptr;
  EXPECT_EQ(validateFile(file.c_str(), "XDCAM", nullptr, &report, &mxf, &prof), 0);
  if (report) KVFree(report);
  EXPECT_EQ(mxf, ValidatePassed);
  EXPECT_EQ(prof, ValidateNotRun);
  // Not a DCP track file: several checks fail, each named.
  EXPECT_GT(validate(file, "DCP", text), 1);
  EXPECT_NE(text.find("DCP: operational pattern is OP1a, not OP-Atom\n"), std::string::npos) << text;
}

TEST_F(MxfValidator, OtherFilesFailWithTheirReasons)
{
  // Each reason ends in a newline, so it must match up to the end of its report line. In the last
  // row one picture and one sound track make the 2 essence tracks.
  const struct {
    const char* name;
    std::string args;
    const char* type;
    const char* reason; // a line of the report
  } cases[] = {
      {"h264.mxf",
       "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv422p -flags +ildct+ilme", "XDCAM",
       "XDCAM: video coding is H.264, not MPEG-2\n"},
      {"sd.mxf", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 5 -c:v mpeg2video -pix_fmt yuv420p -b:v 8M",
       "XDCAM", "XDCAM: picture size 720x576 is none of XDCAM HD's\n"},
      {"rate.mxf", "-f lavfi -i testsrc=size=1920x1080:rate=30 -frames:v 5 -c:v mpeg2video -pix_fmt yuv422p -b:v 20M",
       "XDCAM", "XDCAM: frame rate 30 is none of XDCAM HD's\n"},
      {"j2k.mxf", "-f lavfi -i testsrc=size=1920x1080:rate=24 -frames:v 2 -c:v jpeg2000 -pix_fmt yuv422p", "DCP",
       "DCP: picture size 1920x1080 is none of a DCP's\n"},
      {"j2kpcm16.mxf",
       "-f lavfi -i testsrc=size=1920x1080:rate=24 -f lavfi -i sine=sample_rate=48000 -frames:v 2 -map 0:v -map 1:a "
       "-c:v jpeg2000 -pix_fmt yuv422p -c:a pcm_s16le -shortest",
       "IMF", "IMF: holds 2 essence tracks, not one\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = make(c.name, c.args);
    std::string text;
    EXPECT_GT(validate(file, c.type, text), 0);
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    int mxf = 77, prof = 77;
    // Also covers a caller that wants no report and passes null for it.
    EXPECT_NE(validateFile(file.c_str(), c.type, nullptr, nullptr, &mxf, &prof), 0);
    EXPECT_EQ(mxf, ValidateFailed);
  }
  // A JPEG 2000 picture track alone meets IMF's checks.
  std::string text;
  // Empty args work only because the loop above has already made j2k.mxf. The same file failed DCP
  // there for its picture size.
  EXPECT_EQ(validate(make("j2k.mxf", ""), "IMF", text), 0) << text;
}

TEST_F(MxfValidator, NoMxfOrNoRuleSetIsRefused)
{
  const std::string y4m = make("clip.y4m", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv420p");
  const std::string cut = s_dir + "/cut.mxf";
  const std::string hd = make("hd422.mxf", kHd422);
  // The first 3000 bytes still begin like an MXF file, so this case gets past the "not an MXF
  // file" answer and may end with either sign; only 0 is ruled out.
  ASSERT_EQ(system(("head -c 3000 '" + hd + "' > '" + cut + "'").c_str()), 0);
  const struct {
    std::string file;
    const char* type;
    const char* words;
  } cases[] = {
      {y4m, "XDCAM", "not an MXF file"},
      {s_dir + "/none.mxf", "XDCAM", "not an MXF file"},
      {cut, "XDCAM", "XDCAM: "},
      {hd, "FOO", "is not a rule set"},
      {"", "XDCAM", "no file named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.type);
    std::string text;
    const int r = validate(c.file, c.type, text);
    if (c.file == cut) {
      EXPECT_NE(r, 0); // cut short: never a pass
    } else {
      EXPECT_LT(r, 0);
    }
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
  }
}

TEST_F(MxfValidator, DamagedHeadersNeverCrash)
{
  const std::string good = make("small.mxf", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 3 -c:v mpeg2video -pix_fmt yuv422p -b:v 8M");
  FILE* f = fopen(good.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  ASSERT_GT(bytes.size(), 4096u);
  const std::string damaged = s_dir + "/damaged.mxf";
  // A fixed seed gives the same damage on each run, so a failing round can be repeated. The
  // unsigned arithmetic wraps around by definition.
  uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  // Damage stays within the first 32768 bytes, or the whole file if it is shorter.
  const size_t header = std::min<size_t>(bytes.size(), 32768);
  for (int i = 0; i < 150; ++i) {
    std::string copy = bytes;
    // Rounds 0, 3, 6 and so on, 50 of the 150, are also cut to a random length below header. That
    // length can be 0, and the empty() test in the next loop then prevents a remainder by zero.
    if (i % 3 == 0) copy.resize(next() % header);
    for (int k = 0; k < 8 && !copy.empty(); ++k) copy[next() % std::min(copy.size(), header)] = (char)(next() >> 16);
    FILE* o = fopen(damaged.c_str(), "wb");
    ASSERT_NE(o, nullptr);
    fwrite(copy.data(), 1, copy.size(), o);
    fclose(o);
    std::string text;
    // The result is not checked, because the changed bytes may lie where no rule looks.
    validate(damaged, "XDCAM", text);
    EXPECT_FALSE(text.empty()) << i; // a verdict or a reason, every time
  }
}

} // namespace
