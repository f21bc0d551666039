// Loudness metering: the group settings, the meter rebuild and the
// measurement of interleaved blocks, checked against FFmpeg's ebur128 filter
// on the same 16-bit samples.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "devioloudness.h"
#include "fakeboard.h"

namespace {

// Store key of the meter settings. The names under it are numbered from 1 and the groups in the
// board from 0, so "LoudnessMeterFormat2" sets group 1.
const char* const kMeters = "XJQ\\Advanced\\AudioMeters";
constexpr uint32_t kRate = 48000;
// 48000 / 25 = 1920 samples per channel.
constexpr uint32_t kFrameSamples = kRate / 25; // one 25 fps video frame of audio

class LoudnessTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices.meterDelete = devioLoudnessMeterDelete; // the board destructor frees the meters
  }

  // Must run before InitLoudness, which builds the meters from this sample rate and mask. The mask
  // limits how many groups get a meter: 0x1 allows one and 0xF four.
  static void prepare(FakeBoard& b, uint32_t mask)
  {
    b.m_aud.wfx.samplesPerSec = kRate;
    b.m_audioChannels = mask;
  }

  // Feeds interleaved samples one video frame of audio at a time.
  static void feed(FakeBoard& b, const std::vector<int16_t>& pcm, uint32_t stride)
  {
    // Counts samples per channel: 1920 values with a stride of 2 make 960. Values left over from
    // an incomplete last frame are not fed.
    const uint32_t total = (uint32_t)(pcm.size() / stride);
    for (uint32_t s = 0; s < total; s += kFrameSamples) {
      // The last block may be shorter than a video frame. Asking for a full one would read past
      // the end of the vector.
      uint32_t n = std::min(kFrameSamples, total - s);
      b.MeasureLoudness(n, stride, 16, pcm.data() + (size_t)s * stride);
    }
  }

  std::string path(const char* name) const { return m_dir + "/" + name; }
};

// ---------------------------------------------------------------------------
// FFmpeg helpers: make a raw s16le signal, and read its ebur128 summary.

bool run(const std::string& cmd, std::string* out = nullptr)
{
  // The pipe carries standard output alone. FFmpeg reports on standard error, so commands whose
  // text matters end with 2>&1. The result is true only for exit status 0, yet the text is handed
  // out on failure too.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  std::string text;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  if (out) *out = text;
  return pclose(p) == 0;
}

// Any failure to run or to open the file gives an empty vector, so callers must check the size
// before they use the samples. The file stays on disk, because the reference measurement reads the
// same samples from it.
std::vector<int16_t> makeSignal(const std::string& file, const std::string& graph, int channels)
{
  std::string cmd = "ffmpeg -hide_banner -nostats -loglevel error -y -filter_complex \"" + graph +
                    "\" -ar 48000 -ac " + std::to_string(channels) + " -f s16le '" + file + "' 2>&1";
  std::vector<int16_t> pcm;
  if (!run(cmd)) return pcm;
  // The file is raw little-endian 16-bit data read straight into int16_t, which holds on a
  // little-endian host.
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) return pcm;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof(int16_t), 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  fclose(f);
  return pcm;
}

// NAN stands for a value that was not found. The tests assert against it first, so a failed FFmpeg
// run does not pass for a loudness.
struct Reference {
  double integrated = NAN;
  double truePeak = NAN;
};

// Returns the number that follows a label, looking from the given position on. strtod skips the
// blanks and stops at the unit, so "I: -20.1 LUFS" gives -20.1. A missing label gives NAN.
double after(const std::string& text, const std::string& key, size_t from)
{
  size_t p = text.find(key, from);
  if (p == std::string::npos) return NAN;
  return strtod(text.c_str() + p + key.size(), nullptr);
}

Reference ffmpegLoudness(const std::string& file, int channels, const char* layout)
{
  std::string cmd = std::string("ffmpeg -hide_banner -nostats -f s16le -ar 48000 -ac ") + std::to_string(channels) +
                    " -i '" + file + "' -af aformat=channel_layouts=" + layout +
                    ",ebur128=peak=true -f null - 2>&1";
  std::string text;
  Reference r;
  if (!run(cmd, &text)) return r;
  // The filter also logs running values with the same labels while it works. Searching from the
  // summary on picks the final figures.
  size_t summary = text.find("Summary:");
  if (summary == std::string::npos) return r;
  r.integrated = after(text, "I:", summary);
  r.truePeak = after(text, "Peak:", summary);
  return r;
}

bool haveFfmpeg() { return run("ffmpeg -hide_banner -version >/dev/null 2>&1"); }

} // namespace

// ---------------------------------------------------------------------------
// Settings.

TEST_F(LoudnessTest, MissingSettingsGiveOneStereoIntegratedGroup)
{
  FakeBoard b;
  // A leftover value that the load must replace with the no-value mark, as the loop below checks
  // for all groups.
  b.m_loudValue[5] = 77;
  b.LoadLoudnessConfig();
  EXPECT_EQ(b.m_loudChannels[0], DEVIO_LOUD_STEREO);
  EXPECT_STREQ(b.m_loudNameB[0], "stereo1");
  for (int i = 1; i < DEVIO_LOUD_GROUPS; ++i) {
    EXPECT_EQ(b.m_loudChannels[i], 0) << i;
    EXPECT_STREQ(b.m_loudNameB[i], "unknown") << i;
  }
  for (int i = 0; i < DEVIO_LOUD_GROUPS; ++i) {
    EXPECT_EQ(b.m_loudParam[i], DEVIO_LOUD_MODE_INTEGRATED) << i;
    EXPECT_STREQ(b.m_loudNameA[i], "integrated") << i;
    EXPECT_EQ(b.m_loudValue[i], DEVIO_LOUD_NO_VALUE) << i;
  }
  // Nothing is written back.
  EXPECT_EQ(getString(kMeters, "LoudnessMeterFormat1"), "<missing>");
  EXPECT_EQ(getString(kMeters, "LoudnessMeterMode1"), "<missing>");

  // Only group 0 exists: one meter for a board offering many channels.
  prepare(b, 0xFFFF);
  b.InitLoudness();
  // One video frame of 16 channels at a constant level. The single group reads the first two
  // channels and the rest belong to no group.
  std::vector<int16_t> pcm(kFrameSamples * 16, 1000);
  b.MeasureLoudness(kFrameSamples, 16, 16, pcm.data());
  EXPECT_EQ(ebu_r128_channels(b.m_loudMeterB[0]), 2);
}

// The code is what the board keeps for a layout and is not a channel count: "5.1" has code 3 but
// needs a meter of 6 channels.
struct LayoutCase {
  const char* text;
  int32_t code;
  int32_t meterChannels;
};

class LoudnessLayouts : public LoudnessTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LoudnessLayouts, TextGivesCodeAndMeterChannels)
{
  const LayoutCase& c = GetParam();
  setString(kMeters, "LoudnessMeterFormat2", c.text);
  FakeBoard b;
  // Two bits are needed, since the format under test belongs to group 1 and a mask of 0x1 would
  // end after group 0.
  prepare(b, 0x3);
  b.InitLoudness();
  EXPECT_EQ(b.m_loudChannels[1], c.code);
  // Names are cut to 12 characters, so "a-very-long-layout-name" is kept as "a-very-long-".
  EXPECT_EQ(std::string(b.m_loudNameB[1]), std::string(c.text).substr(0, 12));
  EXPECT_EQ(ebu_r128_channels(b.m_loudMeterB[1]), c.meterChannels);
}

// The mixed spellings show that case does not matter. Bare "5.1" and "7.1" share the codes of
// their smpte forms, 3 and 102.
INSTANTIATE_TEST_SUITE_P(
    Texts, LoudnessLayouts,
    ::testing::Values(LayoutCase{"mono", 1, 2}, LayoutCase{"Stereo1", 2, 2}, LayoutCase{"stereo2", 2, 2},
                      LayoutCase{"STEREO-POST", 0x20000, 2}, LayoutCase{"stereo-pre", 0x2000000, 2},
                      LayoutCase{"5.1-smpte", 3, 6}, LayoutCase{"5.1", 3, 6}, LayoutCase{"5.1-ProTools", 4, 6},
                      LayoutCase{"5.1-aac", 5, 6}, LayoutCase{"5.1-dts", 6, 6}, LayoutCase{"7.1-protools", 100, 8},
                      LayoutCase{"7.1-ext", 101, 8}, LayoutCase{"7.1-smpte", 102, 8}, LayoutCase{"7.1", 102, 8},
                      LayoutCase{"7.1-dolby", 103, 8},
                      // Unknown texts have code 0 and are still metered as a pair when built.
                      LayoutCase{"quad", 0, 2}, LayoutCase{"a-very-long-layout-name", 0, 2}));

TEST_F(LoudnessTest, ModeTexts)
{
  // The name keeps the spelling from the store while the mode is matched without regard to case.
  // An unknown text such as "range" gives mode 0, unlike a missing key, which gives integrated.
  const struct {
    const char* text;
    int32_t mode;
  } cases[] = {{"momentary", 1}, {"Short-Term", 2}, {"INTEGRATED", 3}, {"range", 0}};
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n)
    setString(kMeters, ("LoudnessMeterMode" + std::to_string(n + 1)).c_str(), cases[n].text);
  FakeBoard b;
  b.LoadLoudnessConfig();
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
    EXPECT_EQ(b.m_loudParam[n], cases[n].mode) << cases[n].text;
    EXPECT_STREQ(b.m_loudNameA[n], cases[n].text);
  }
}

// ---------------------------------------------------------------------------
// Meter rebuild.

TEST_F(LoudnessTest, RebuildFollowsTheChannelMaskAndKeepsThePreviousMeter)
{
  // Six groups have a layout but the mask 0xF has four bits, so groups 4 and 5 must stay without a
  // meter because of the mask alone.
  for (int n = 1; n <= 6; ++n) setString(kMeters, ("LoudnessMeterFormat" + std::to_string(n)).c_str(), "stereo2");
  FakeBoard b;
  prepare(b, 0xF);
  // The type is set before the rebuild because InitLoudness derives the reference from it: 59 for
  // type 1, 41 for the default type.
  b.m_loudType[2] = 1;
  b.InitLoudness();
  for (int i = 0; i < 4; ++i) EXPECT_NE(b.m_loudMeterB[i], nullptr) << i;
  for (int i = 4; i < DEVIO_LOUD_GROUPS; ++i) EXPECT_EQ(b.m_loudMeterB[i], nullptr) << i;
  EXPECT_FLOAT_EQ(b.m_loudRef[2], 59.0f);
  EXPECT_FLOAT_EQ(b.m_loudRef[1], 41.0f);

  // A rebuild moves the current meter from B to A and puts a new one in B. One earlier generation
  // is kept this way, and the next rebuild frees it.
  void* first = b.m_loudMeterB[0];
  b.InitLoudness();
  EXPECT_EQ(b.m_loudMeterA[0], first);
  EXPECT_NE(b.m_loudMeterB[0], nullptr);
  EXPECT_NE(b.m_loudMeterB[0], first);
  b.InitLoudness(); // the first generation is freed now
  EXPECT_NE(b.m_loudMeterA[0], first);

  // A gap in the mask ends the groups.
  FakeBoard gap;
  // 0x5 sets bits 0 and 2. The missing bit 1 stops the walk, so group 2 gets no meter although its
  // own bit is set and its layout is still in the store.
  prepare(gap, 0x5);
  gap.InitLoudness();
  EXPECT_NE(gap.m_loudMeterB[0], nullptr);
  EXPECT_EQ(gap.m_loudMeterB[2], nullptr);
}

TEST_F(LoudnessTest, NoSampleRateLeavesTheGroupWithoutMeter)
{
  LogCapture log;
  FakeBoard b;
  b.m_audioChannels = 0x1;
  // A meter cannot be made for a rate of 0. The group is logged once and left null, and the
  // measurement has to pass over it.
  b.m_aud.wfx.samplesPerSec = 0;
  b.InitLoudness();
  EXPECT_EQ(b.m_loudMeterB[0], nullptr);
  EXPECT_EQ(log.count("Loudness meter 0 not made"), 1u);
  std::vector<int16_t> pcm(kFrameSamples * 2, 1000);
  b.MeasureLoudness(kFrameSamples, 2, 16, pcm.data()); // no meter: nothing measured, no crash
  EXPECT_EQ(b.m_loudValue[0], DEVIO_LOUD_NO_VALUE);
}

// ---------------------------------------------------------------------------
// Measurement against FFmpeg.

TEST_F(LoudnessTest, StereoAgreesWithFfmpeg)
{
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const std::string file = path("stereo.raw");
  std::vector<int16_t> pcm = makeSignal(
      file, "sine=frequency=1000:sample_rate=48000:duration=10,volume=-2dB[l];"
            "sine=frequency=3000:sample_rate=48000:duration=10,volume=-8dB[r];[l][r]join=inputs=2:channel_layout=stereo",
      2);
  // 10 seconds of two channels are 960000 values. This also catches the empty vector that
  // makeSignal returns on failure.
  ASSERT_EQ(pcm.size(), (size_t)kRate * 10 * 2);
  Reference ref = ffmpegLoudness(file, 2, "stereo");
  ASSERT_FALSE(isnan(ref.integrated));
  ASSERT_FALSE(isnan(ref.truePeak));

  FakeBoard b;
  prepare(b, 0x1);
  b.InitLoudness();
  feed(b, pcm, 2);
  // The board keeps hundredths, so -2300 stands for -23.00. Half a unit in the last place is far
  // below the tolerance of 0.1.
  EXPECT_NEAR(b.m_loudValue[0] / 100.0, ref.integrated, 0.1);
  EXPECT_NEAR(ebu_r128_reading(b.m_loudMeterB[0], DEVIO_LOUD_READ_TRUE_PEAK), ref.truePeak, 0.1);

  // The true-peak type reports the true peak.
  b.m_loudType[0] = DEVIO_LOUD_TYPE_TRUE_PEAK;
  b.MeasureLoudness(kFrameSamples, 2, 16, pcm.data());
  EXPECT_NEAR(b.m_loudValue[0] / 100.0, ref.truePeak, 0.1);
}

TEST_F(LoudnessTest, FivePointOneThenStereoReadConsecutiveChannels)
{
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  // Distinct tones per channel; a loud LFE that must not count.
  const std::string f51 = path("surround.raw"), f20 = path("pair.raw");
  std::vector<int16_t> s51 =
      makeSignal(f51,
                 "sine=f=440:sample_rate=48000:d=10,volume=2dB[a];sine=f=660:sample_rate=48000:d=10[b];sine=f=880:sample_rate=48000:d=10,volume=-4dB[c];"
                 "sine=f=60:sample_rate=48000:d=10,volume=12dB[d];sine=f=1200:sample_rate=48000:d=10,volume=-6dB[e];sine=f=2500:sample_rate=48000:d=10,volume=-10dB[f];"
                 "[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1",
                 6);
  std::vector<int16_t> s20 = makeSignal(
      f20, "sine=f=5000:sample_rate=48000:d=10,volume=-12dB[a];sine=f=300:sample_rate=48000:d=10,volume=-20dB[b];[a][b]join=inputs=2:channel_layout=stereo", 2);
  const size_t frames = (size_t)kRate * 10;
  ASSERT_EQ(s51.size(), frames * 6);
  ASSERT_EQ(s20.size(), frames * 2);
  Reference r51 = ffmpegLoudness(f51, 6, "5.1");
  Reference r20 = ffmpegLoudness(f20, 2, "stereo");
  ASSERT_FALSE(isnan(r51.integrated));
  ASSERT_FALSE(isnan(r20.integrated));

  // One block of 10 channels: 5.1, the pair, and two channels no group reads.
  std::vector<int16_t> pcm(frames * 10);
  // Interleaves the sources into frames of 10: channels 0 to 5 are the surround signal, 6 and 7
  // the pair, 8 and 9 a constant 30000. A group that started at a wrong channel would pick up the
  // loud filler or a foreign tone and miss its reference.
  for (size_t s = 0; s < frames; ++s) {
    for (int j = 0; j < 6; ++j) pcm[s * 10 + j] = s51[s * 6 + j];
    for (int j = 0; j < 2; ++j) pcm[s * 10 + 6 + j] = s20[s * 2 + j];
    pcm[s * 10 + 8] = pcm[s * 10 + 9] = 30000;
  }

  // Group 0 takes 6 channels, so group 1 starts at channel 6. The offset is the sum of the widths
  // of the groups before it and is not set anywhere.
  setString(kMeters, "LoudnessMeterFormat1", "5.1-smpte");
  setString(kMeters, "LoudnessMeterFormat2", "stereo2");
  FakeBoard b;
  prepare(b, 0xFF);
  b.InitLoudness();
  feed(b, pcm, 10);
  EXPECT_NEAR(b.m_loudValue[0] / 100.0, r51.integrated, 0.1);
  EXPECT_NEAR(b.m_loudValue[1] / 100.0, r20.integrated, 0.1);
  EXPECT_NEAR(ebu_r128_reading(b.m_loudMeterB[0], DEVIO_LOUD_READ_TRUE_PEAK), r51.truePeak, 0.1);
  EXPECT_NEAR(ebu_r128_reading(b.m_loudMeterB[1], DEVIO_LOUD_READ_TRUE_PEAK), r20.truePeak, 0.1);
  EXPECT_EQ(b.m_loudValue[2], DEVIO_LOUD_NO_VALUE); // group 2 has no layout: not measured
}

// ---------------------------------------------------------------------------
// True peak: the meter's own oversampling against libebur128's, block by
// block on the same samples, once the filter holds real samples.

struct PeakCase {
  const char* name;
  const char* graph; // ffmpeg filter graph of the signal
  uint32_t rate;
  int channels;
  uint32_t block; // frames a call
};

// GoogleTest calls this to print a parameter. Without it a failure would show the raw bytes of the
// structure.
void PrintTo(const PeakCase& c, std::ostream* o) { *o << c.name; }

class TruePeakTable : public ::testing::TestWithParam<PeakCase> {};

// These cases do not use the store fixture and so lack its directory. The process id and the case
// name keep files of parallel runs apart, and the file is removed whether or not the run worked.
std::vector<int16_t> ffmpegSignal(const PeakCase& c)
{
  const std::string file = std::string("/tmp/lumrix-truepeak-") + std::to_string(getpid()) + "-" + c.name + ".raw";
  const std::string cmd = "ffmpeg -hide_banner -nostats -loglevel error -y -filter_complex \"" + std::string(c.graph) +
                          "\" -ar " + std::to_string(c.rate) + " -ac " + std::to_string(c.channels) +
                          " -f s16le '" + file + "' 2>&1";
  std::vector<int16_t> pcm;
  if (run(cmd)) {
    if (FILE* f = fopen(file.c_str(), "rb")) {
      int16_t buf[4096];
      size_t n;
      while ((n = fread(buf, sizeof(int16_t), 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
      fclose(f);
    }
  }
  remove(file.c_str());
  return pcm;
}

TEST_P(TruePeakTable, AgreesWithLibebur128Within0_01dB)
{
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeakCase& c = GetParam();
  const std::vector<int16_t> pcm = ffmpegSignal(c);
  // At least half a second of sound, so a failed generation stops here and the comparison does not
  // run on nothing.
  ASSERT_GE(pcm.size(), (size_t)c.rate / 2 * (size_t)c.channels) << c.name;
  void* meter = ebu_r128_new();
  ASSERT_NE(meter, nullptr);
  ASSERT_EQ(ebu_r128_init(meter, c.channels, 16, c.rate * 4, DEVIO_LOUD_MODE_INTEGRATED, c.channels), 0);
  ebur128_state* ref = ebur128_init((unsigned)c.channels, c.rate, EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
  ASSERT_NE(ref, nullptr);
  // libebur128 takes silence before the first sample: the outputs of its
  // first frames (the 49-tap filter's reach, 12 frames at 4x, 24 at 2x)
  // ring on that step. The meter reads only their samples; so does the
  // reference.
  const size_t lead = c.rate < 96000 ? 12 : c.rate < 192000 ? 24 : 0;
  double want = 0.0, samplePeak = 0.0;
  // The prev functions of libebur128 report the peak of the latest add call alone, so the maximum
  // has to be gathered call by call. With outputs false the frames still enter the filter history
  // and their sample peaks count, but the ringing true peak is left out. An ASSERT in here leaves
  // the lambda, not the test.
  auto refAdd = [&](const int16_t* at, size_t n, bool outputs) {
    ASSERT_EQ(ebur128_add_frames_short(ref, at, n), EBUR128_SUCCESS);
    for (int ch = 0; ch < c.channels; ++ch) {
      double p = 0.0;
      ASSERT_EQ(ebur128_prev_sample_peak(ref, (unsigned)ch, &p), EBUR128_SUCCESS);
      samplePeak = std::max(samplePeak, p);
      want = std::max(want, p);
      if (outputs) {
        ASSERT_EQ(ebur128_prev_true_peak(ref, (unsigned)ch, &p), EBUR128_SUCCESS);
        want = std::max(want, p);
      }
    }
  };
  // Must come before the loop below: it fills the reference filter with real samples, so that
  // later outputs no longer see the silence.
  if (lead) refAdd(pcm.data(), lead, false);
  const size_t frames = pcm.size() / (size_t)c.channels;
  for (size_t s = lead; s < frames; s += c.block)
    refAdd(pcm.data() + s * (size_t)c.channels, std::min<size_t>(c.block, frames - s), true);
  ebur128_destroy(&ref);
  // The meter starts at sample 0 while the reference blocks start after the lead. The block
  // borders differ, but the highest peak over the whole signal does not depend on them.
  for (size_t s = 0; s < frames; s += c.block) {
    const size_t n = std::min<size_t>(c.block, frames - s);
    int32_t value = 0;
    ASSERT_EQ(ebu_r128_process_and_calculate(meter, (uint32_t)n, pcm.data() + s * (size_t)c.channels, &value,
                                             DEVIO_LOUD_TYPE_TRUE_PEAK),
              0);
  }
  const double got = ebu_r128_reading(meter, DEVIO_LOUD_READ_TRUE_PEAK);
  ebu_r128_free(meter);
  // The logarithm of zero would turn the comparison into one with minus infinity.
  ASSERT_GT(want, 0.0);
  // Turns a linear peak into dB: 0.5 becomes -6.02. The sample peak in the message shows how much
  // of the result comes from oversampling.
  EXPECT_NEAR(got, 20.0 * log10(want), 0.01) << c.name << " sample peak " << 20.0 * log10(samplePeak) << " dBFS";
}

// Sines near full scale, peaks between samples (a quarter of the rate at 45
// degrees: samples at -3 dB of the peak), noise, 5.1, and the rates where
// libebur128 oversamples 4x, 2x and not at all.
INSTANTIATE_TEST_SUITE_P(
    Signals, TruePeakTable,
    ::testing::Values(
        PeakCase{"sine997", "aevalsrc=0.989*sin(2*PI*997*t)|0.5*sin(2*PI*440*t):s=48000:d=2", 48000, 2, 1920},
        PeakCase{"intersample", "aevalsrc=0.99*sin(2*PI*12000*t+PI/4)|0.2*sin(2*PI*100*t):s=48000:d=2", 48000, 2, 1920},
        PeakCase{"intersample441", "aevalsrc=0.98*sin(2*PI*11025*t+PI/4):s=44100:d=2", 44100, 1, 1000},
        PeakCase{"oddblocks", "aevalsrc=0.95*sin(2*PI*9000*t+0.3)|0.9*sin(2*PI*15000*t+1.1):s=48000:d=2", 48000, 2, 37},
        PeakCase{"noise", "anoisesrc=color=white:amplitude=0.9:seed=7:r=48000:d=2", 48000, 1, 1920},
        PeakCase{"surround51",
                 "aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)|0.99*sin(2*PI*12000*t+PI/4)|0.9*sin(2*PI*60*t)|"
                 "0.3*sin(2*PI*1200*t)|0.97*sin(2*PI*7000*t+0.7):s=48000:d=2",
                 48000, 6, 1920},
        PeakCase{"rate96k", "aevalsrc=0.99*sin(2*PI*24000*t+PI/4)|0.5*sin(2*PI*1000*t):s=96000:d=1", 96000, 2, 3840},
        PeakCase{"rate192k", "aevalsrc=0.9*sin(2*PI*48000*t+PI/4):s=192000:d=1", 192000, 1, 7680}),
    [](const ::testing::TestParamInfo<PeakCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// True peak of a sound the meter joins mid-waveform (a board meters from its
// first picture on): FFmpeg's ebur128 on the same samples, from the same first
// sample, through the board's group. A sound that starts at its peak sample
// has no overshoot to read; a step after real silence still rings.

struct JoinCase {
  const char* name;
  const char* graph; // stereo, 48 kHz
  uint32_t block;    // frames a call
};

void PrintTo(const JoinCase& c, std::ostream* o) { *o << c.name; }

class TruePeakJoined : public LoudnessTest, public ::testing::WithParamInterface<JoinCase> {};

// FFmpeg's true peak (dBTP) over all channels of a raw stereo s16le file:
// the last frame's running peaks, linear to three decimals.
double ffmpegTruePeak(const std::string& file)
{
  std::string text;
  // metadata=1 attaches the running peaks to the audio frames and ametadata prints them to
  // standard output, which gives finer values than the one-decimal summary.
  if (!run("ffmpeg -hide_banner -nostats -loglevel error -f s16le -ar 48000 -ac 2 -i '" + file +
               "' -af ebur128=peak=true:metadata=1,ametadata=print:file=- -f null - 2>&1",
           &text))
    return NAN;
  double peak = NAN;
  for (const char* key : {"lavfi.r128.true_peaks_ch0=", "lavfi.r128.true_peaks_ch1="}) {
    // The peaks only grow as the filter runs, so the last entry printed for a channel is its peak
    // over the whole file. The louder of the two channels is taken.
    const size_t at = text.rfind(key);
    if (at == std::string::npos) return NAN;
    const double v = strtod(text.c_str() + at + strlen(key), nullptr);
    peak = std::isnan(peak) ? v : std::max(peak, v);
  }
  // A silent file has no level in dB and gives NAN, which the caller refuses before comparing.
  return peak > 0.0 ? 20.0 * log10(peak) : NAN;
}

TEST_P(TruePeakJoined, ReadsFfmpegsPeakFromTheFirstSample)
{
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const JoinCase& c = GetParam();
  const std::string file = path("joined.raw");
  const std::vector<int16_t> pcm = makeSignal(file, c.graph, 2);
  ASSERT_GE(pcm.size(), (size_t)kRate);
  const double want = ffmpegTruePeak(file);
  ASSERT_FALSE(std::isnan(want));
  FakeBoard b;
  prepare(b, 0x1);
  b.InitLoudness();
  ASSERT_NE(b.m_loudMeterB[0], nullptr);
  // Does not use feed, because the block size belongs to the case. With blocks of 5 frames the
  // meter has to build its filter history over several calls.
  for (size_t s = 0; s < pcm.size() / 2; s += c.block)
    b.MeasureLoudness((uint32_t)std::min<size_t>(c.block, pcm.size() / 2 - s), 2, 16, pcm.data() + s * 2);
  // The reference is rounded to three decimals: near 0.125 an error of 0.0005 is already about
  // 0.035 dB. The tolerance is therefore wider than the 0.01 used against libebur128.
  EXPECT_NEAR(ebu_r128_reading(b.m_loudMeterB[0], DEVIO_LOUD_READ_TRUE_PEAK), want, 0.1);
}

// The commas inside the if() expression are escaped, since a bare comma would end the filter in an
// FFmpeg graph.
INSTANTIATE_TEST_SUITE_P(
    Starts, TruePeakJoined,
    ::testing::Values(
        // The IP monitor's loud LFE (60 Hz, -18 dBFS), joined at its peak.
        JoinCase{"lfeAtItsPeak", "aevalsrc=0.125*cos(2*PI*60*t)|0.06*sin(2*PI*440*t):s=48000:d=1", 1920},
        JoinCase{"loudLowToneAtItsPeak", "aevalsrc=0.5*cos(2*PI*60*t)|0.3*cos(2*PI*100*t):s=48000:d=1", 1920},
        JoinCase{"toneAtItsPeak", "aevalsrc=0.9*cos(2*PI*997*t)|0.2*sin(2*PI*997*t):s=48000:d=1", 1920},
        JoinCase{"midWaveform", "aevalsrc=0.7*sin(2*PI*440*t+1.2)|0.6*cos(2*PI*1000*t+0.5):s=48000:d=1", 1920},
        // A first block shorter than the filter's history.
        JoinCase{"shortBlocks", "aevalsrc=0.8*cos(2*PI*300*t)|0.4*cos(2*PI*200*t):s=48000:d=1", 5},
        // Silence, then a step to the peak: that overshoot is in the sound.
        JoinCase{"stepAfterSilence",
                 "aevalsrc=if(gte(t\\,0.1)\\,0.5*cos(2*PI*60*(t-0.1))\\,0)|0.1*sin(2*PI*440*t):s=48000:d=1", 1920}),
    [](const ::testing::TestParamInfo<JoinCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Sample formats and guards.

TEST_F(LoudnessTest, ThirtyTwoBitSamplesAreMeasuredByTheirUpperHalf)
{
  std::vector<int16_t> s16(kRate * 4 * 2);
  // Holds the same samples moved to the upper 16 bits. The casts through uint16_t and uint32_t
  // stop a negative sample from spreading its sign: -2 is 0xFFFE and becomes 0xFFFE0000 plus the
  // low bits.
  std::vector<int32_t> s32(s16.size());
  for (size_t s = 0; s < s16.size() / 2; ++s) {
    double v = 8000.0 * sin(2.0 * M_PI * 997.0 * (double)s / kRate);
    s16[s * 2] = (int16_t)lround(v);
    s16[s * 2 + 1] = (int16_t)lround(v / 2);
    // Low halves carry noise that must not count.
    for (int j = 0; j < 2; ++j)
      s32[s * 2 + j] = (int32_t)(((uint32_t)(uint16_t)s16[s * 2 + j] << 16) | ((s * 7919u + (uint32_t)j) & 0xFFFFu));
  }
  FakeBoard a, b;
  prepare(a, 0x1);
  prepare(b, 0x1);
  a.InitLoudness();
  b.InitLoudness();
  // 4 seconds are 192000 frames, or exactly 100 blocks of 1920, so no shorter last block has to be
  // handled.
  for (uint32_t s = 0; s < s16.size() / 2; s += kFrameSamples) {
    a.MeasureLoudness(kFrameSamples, 2, 16, s16.data() + s * 2);
    b.MeasureLoudness(kFrameSamples, 2, 32, s32.data() + s * 2);
  }
  // The two bounds prove that a real loudness was measured, below -5.00 and above the no-value
  // mark. Without them the equality below would also hold for two boards that measured nothing.
  EXPECT_LT(a.m_loudValue[0], -500);
  EXPECT_GT(a.m_loudValue[0], DEVIO_LOUD_NO_VALUE);
  EXPECT_EQ(b.m_loudValue[0], a.m_loudValue[0]);
}

TEST_F(LoudnessTest, NothingIsMeasuredWhenSwitchedOffOrOutOfRange)
{
  std::vector<int16_t> pcm(kFrameSamples * 16, 4000);
  {
    FakeBoard b;
    prepare(b, 0x1);
    b.InitLoudness();
    // A nonzero flag switches the measurement off. The same 50 blocks, 2 seconds of sound, are
    // then fed with the flag cleared and do give a value, so the missing one was not for want of
    // samples.
    b.m_flag64023 = 1;
    for (int n = 0; n < 50; ++n) b.MeasureLoudness(kFrameSamples, 2, 16, pcm.data());
    EXPECT_EQ(b.m_loudValue[0], DEVIO_LOUD_NO_VALUE);
    b.m_flag64023 = 0;
    for (int n = 0; n < 50; ++n) b.MeasureLoudness(kFrameSamples, 2, 16, pcm.data());
    EXPECT_NE(b.m_loudValue[0], DEVIO_LOUD_NO_VALUE);
  }
  {
    // A 5.1 group on a two-channel block would read past each frame.
    setString(kMeters, "LoudnessMeterFormat1", "5.1");
    FakeBoard b;
    prepare(b, 0x1);
    b.InitLoudness();
    ASSERT_EQ(ebu_r128_channels(b.m_loudMeterB[0]), 6);
    std::vector<int16_t> two(kFrameSamples * 2, 4000);
    // The group needs 6 channels and the block has 2, so the group is passed over and its value
    // stays unset.
    b.MeasureLoudness(kFrameSamples, 2, 16, two.data());
    EXPECT_EQ(b.m_loudValue[0], DEVIO_LOUD_NO_VALUE);
  }
  {
    LogCapture log;
    FakeBoard b;
    prepare(b, 0x1);
    b.InitLoudness();
    // Three refusals, one reason apiece: a depth of 24 bits, no data, and a stride of 0. Each is
    // logged once, which makes the count of 3, and none may change the value.
    b.MeasureLoudness(kFrameSamples, 2, 24, pcm.data());
    b.MeasureLoudness(kFrameSamples, 2, 16, nullptr);
    b.MeasureLoudness(kFrameSamples, 0, 16, pcm.data());
    EXPECT_EQ(b.m_loudValue[0], DEVIO_LOUD_NO_VALUE);
    EXPECT_EQ(log.count("MeasureLoudness: bad audio block"), 3u);
  }
}
