// Movies at a time scale of 600, as ffmpeg and cameras write them: 29.97,
// 23.976 and 59.94 are stored as frame durations that alternate (20 and 21
// units for 29.97), and open at the rate ffprobe names, with their
// timecode track counted in drop frames where it drops, as ffprobe shows it.
#include "mov2_test_util.h"

#include "madeonce.h"
#include "tcconv.h"

namespace {

using m2t::quoted;

struct RateCase {
  const char* name;
  const char* rate;       // ffmpeg's
  const char* timecode;   // the timecode track's start
  uint32_t wantRate, wantScale;
  uint32_t tcType;        // the host's counting of that timecode
  struct {
    uint32_t frame;
    const char* text;
  } later[2];             // timecodes of later frames
};

// Drop counting skips numbers at the minute: two frames after 00:00:59;28 comes 00:01:00;02, as
// ;00 and ;01 are left out. At 59.94 four numbers go, so four frames after ;56 comes ;04. The
// exact 30 row crosses the same minute and reaches 00:01:00:00, which shows that nothing is
// dropped there.
const RateCase kRateCases[] = {
    {"ntsc_2997_df", "30000/1001", "00:00:59;28", 30000, 1001, TCCONV_TYPE_2997DF,
     {{1, "00:00:59;29"}, {2, "00:01:00;02"}}},
    {"film_23976", "24000/1001", "00:59:59:20", 24000, 1001, TCCONV_TYPE_23976, {{3, "00:59:59:23"}, {4, "01:00:00:00"}}},
    {"ntsc_5994_df", "60000/1001", "00:00:59;56", 60000, 1001, TCCONV_TYPE_5994DF,
     {{3, "00:00:59;59"}, {4, "00:01:00;04"}}},
    {"exact_30", "30", "00:00:59:28", 30, 1, TCCONV_TYPE_30, {{1, "00:00:59:29"}, {2, "00:01:00:00"}}},
    {"exact_25", "25", "10:00:00:00", 25, 1, TCCONV_TYPE_25, {{24, "10:00:00:24"}, {25, "10:00:01:00"}}},
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class Mov2Rates : public ::testing::TestWithParam<RateCase> {};

// Gives the frame's timecode as text in the given counting. A failed read returns "unread", which
// matches no expected timecode, so the caller's comparison fails with a readable message.
std::string timecodeText(MFHANDLE* h, uint32_t frame, uint32_t type)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  // A size of 0 still builds a record of one byte. The test of size on the next line then returns
  // before that record is read into.
  pt::Frame f(size ? size : 1);
  if (!size || mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr) != 0) return "unread";
  char text[16] = {};
  tcconvFramesToText(f->tc1, type | TCCONV_FMT_TEXT, text);
  return text;
}

TEST_P(Mov2Rates, OpenAtTheRateAndTimecodeFfprobeNames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const RateCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + ".mov");
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=") + c.rate +
                    " -t 2 -c:v mpeg4 -q:v 5 -video_track_timescale 600 -timecode '" + c.timecode + "' -y " +
                    quoted(file)),
            0);
  const std::vector<std::string> probed =
      m2t::lines(m2t::facts(file, "v:0", "stream=r_frame_rate,time_base:stream_tags=timecode"));
  ASSERT_EQ(probed.size(), 1u);
  const std::string want = std::to_string(c.wantRate) + "/" + std::to_string(c.wantScale);
  // This checks the file before the plug-in is judged: if ffmpeg wrote another rate, time scale or
  // timecode, the test stops here and the plug-in is not blamed.
  ASSERT_EQ(probed[0], want + ",1/600," + c.timecode) << "ffprobe";

  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(std::to_string(f.vid.rate) + "/" + std::to_string(f.vid.scale), want);
  EXPECT_EQ(std::to_string(f.sys.rate) + "/" + std::to_string(f.sys.scale), want);
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
  const uint32_t type = uint32_t(xjqInfoNumber(&info, XJQID_TIMECODE_TYPE));
  // The text entries belong to the caller after the query. Each is released with KVFree and set to
  // null, so no pointer to released memory stays in the record.
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  EXPECT_EQ(type, c.tcType);
  // The counting just read from the movie is used for the conversion, so the type and the frame
  // count must fit together to give the text.
  EXPECT_EQ(timecodeText(&f.h, 0, type), c.timecode);
  for (const auto& l : c.later) EXPECT_EQ(timecodeText(&f.h, l.frame, type), l.text) << "frame " << l.frame;
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Rates, ::testing::ValuesIn(kRateCases),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Without a timecode track the movie's counting follows its rate.
TEST(Mov2Rates, CountingWithoutATimecodeTrackFollowsTheRate)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  // A rate of 24000/1001 is expected to count as plain 24 here, while the same rate with a
  // timecode track expects TCCONV_TYPE_23976. The two NTSC rates fall to drop counting.
  const struct {
    const char* rate;
    uint32_t type;
  } cases[] = {{"30000/1001", TCCONV_TYPE_2997DF}, {"24000/1001", TCCONV_TYPE_24}, {"60000/1001", TCCONV_TYPE_5994DF},
               {"30", TCCONV_TYPE_30},             {"25", TCCONV_TYPE_25},          {"50", TCCONV_TYPE_50}};
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // Every round writes the same name over the last one. The opened file is local to the loop
    // body, so it goes out of scope before the next round writes.
    const std::string file = dir.file("notc.mov");
    // Without -write_tmcd 0, ffmpeg could add a timecode track of its own, and the counting would
    // no longer follow from the rate alone.
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=") + c.rate +
                      " -t 1 -c:v mpeg4 -video_track_timescale 600 -write_tmcd 0 -y " + m2t::quoted(file)),
              0);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    XJQINFO info;
    xjqInfoInit(&info);
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
    EXPECT_EQ(uint32_t(xjqInfoNumber(&info, XJQID_TIMECODE_TYPE)), c.type);
    for (char*& t : info.text) {
      KVFree(t);
      t = nullptr;
    }
  }
}

} // namespace

namespace {

// Each nominal rate at the time scales writers use: where the scale cannot
// hold the frame duration exactly, the durations alternate and their mean
// falls on either side of the whole number (48 fps at 600 averages 47.96
// over 12 and 13 units). The movie opens at the rate ffprobe names.
struct NominalCase {
  const char* rate;  // ffmpeg's, and the rate the movie opens at
  int timeScale;
};

// Some pairs divide evenly, such as 30 at 600 with 20 units a frame. Others do not: 24 at 1000
// needs 41.67 units, so durations of 41 and 42 mix.
const NominalCase kNominalCases[] = {
    {"24000/1001", 600}, {"24000/1001", 1000}, {"24000/1001", 12288}, {"24000/1001", 90000},
    {"24/1", 600},       {"24/1", 1000},       {"24/1", 12288},       {"24/1", 90000},
    {"25/1", 600},       {"25/1", 1000},       {"25/1", 12288},       {"25/1", 90000},
    {"30000/1001", 600}, {"30000/1001", 1000}, {"30000/1001", 12288}, {"30000/1001", 90000},
    {"30/1", 600},       {"30/1", 1000},       {"30/1", 12288},       {"30/1", 90000},
    {"48000/1001", 600}, {"48000/1001", 1000}, {"48000/1001", 12288}, {"48000/1001", 90000},
    {"48/1", 600},       {"48/1", 1000},       {"48/1", 12288},       {"48/1", 90000},
    {"50/1", 600},       {"50/1", 1000},       {"50/1", 12288},       {"50/1", 90000},
    {"60000/1001", 600}, {"60000/1001", 1000}, {"60000/1001", 12288}, {"60000/1001", 90000},
    {"60/1", 600},       {"60/1", 1000},       {"60/1", 12288},       {"60/1", 90000},
};

// Test names may hold only letters, digits and underscores, so the slash is replaced: "24000/1001"
// at 600 becomes r24000_1001_ts600. The rate must contain a slash, as every row of the table does,
// because the position found is used unchecked.
std::string caseName(const NominalCase& c)
{
  std::string n = c.rate;
  n[n.find('/')] = '_';
  return "r" + n + "_ts" + std::to_string(c.timeScale);
}

void PrintTo(const NominalCase& c, std::ostream* os) { *os << caseName(c); }

// The first atof stops at the slash and so reads the numerator alone. Text without a slash or with
// a zero denominator gives 0, which lies far from any nominal rate and fails the comparison.
double rateValue(const std::string& text)
{
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return 0;
  const double den = atof(text.c_str() + slash + 1);
  return den ? atof(text.c_str()) / den : 0;
}

class Mov2NominalRates : public ::testing::TestWithParam<NominalCase> {};

TEST_P(Mov2NominalRates, OpenAtTheNominalRateFfprobeNames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const NominalCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(caseName(c) + ".mov");
  // The command ends before the output path, so the function below can append whichever path it is
  // handed.
  const std::string make = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=") + c.rate +
                           " -t 2 -c:v mpeg4 -threads 1 -q:v 5 -video_track_timescale " +
                           std::to_string(c.timeScale) + " -fflags +bitexact -y ";
  ASSERT_TRUE(lumrixtest::madeOnceAt(make, file, [&](const std::string& p) { return pt::run(make + quoted(p)) == 0; }));
  const std::vector<std::string> probed = m2t::lines(m2t::facts(file, "v:0", "stream=r_frame_rate"));
  ASSERT_EQ(probed.size(), 1u);
  // ffprobe names a constant duration's exact figure (12288/205 for 59.94
  // at 12288), which rounds to the nominal rate.
  if (probed[0] != c.rate) {
    // 12288/205 is 59.9415 against 59.9401, a gap of 0.0014 where 0.006 is allowed. The nearest
    // other nominal rate, 60, is 0.06 away, so the tolerance cannot confuse 59.94 with 60.
    ASSERT_NEAR(rateValue(probed[0]), rateValue(c.rate), 1e-4 * rateValue(c.rate)) << "ffprobe: " << probed[0];
  }

  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  // The plug-in is held to the nominal rate itself, even where ffprobe names the exact duration's
  // figure.
  EXPECT_EQ(std::to_string(f.vid.rate) + "/" + std::to_string(f.vid.scale), c.rate) << "ffprobe: " << probed[0];
  EXPECT_EQ(std::to_string(f.sys.rate) + "/" + std::to_string(f.sys.scale), c.rate);
}

INSTANTIATE_TEST_SUITE_P(TimeScales, Mov2NominalRates, ::testing::ValuesIn(kNominalCases),
                         [](const ::testing::TestParamInfo<NominalCase>& i) { return caseName(i.param); });

} // namespace
