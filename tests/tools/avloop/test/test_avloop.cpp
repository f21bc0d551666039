// avloop plays an ffmpeg MOV through the preview engine out of the first
// channel of a simulated KONA 4 or Deltacast card, cabled back into the
// input its recorder holds: every recorded picture is ffmpeg's decode of
// the clip, every pair sox's remix of the WAV the clip carries, bit for
// bit, in the format's cadence.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"

using namespace lumrixtest;

namespace {

struct LoopCase {
  const char* name;
  int width, height;
  int rate, scale;        // frames per second = rate / scale
  bool interlaced;
  const char* codec;      // the clip's picture codec, also what the board records
  const char* pixFmt;     // ffmpeg's decode the recorded bytes are compared with
  int channels;
  int frames;
  // 0: a KONA 4; otherwise a Deltacast card whose inputs carry this VHD
  // signal (standard + 256 x clock divisor).
  int deltacastSignal = 0;
  int pairsCarried = 0;   // stereo pairs the card carries; 0: all of the clip's
};

// Under the thread checker's instrumentation the 1080i sixteen-channel
// loop moves at a few frames a second: it runs two seconds of the clip
// (the sound's five-frame cadence twelve times over), and the programs get
// longer to finish.
#if defined(__SANITIZE_THREAD__)
constexpr int kLongFrames = 60;
constexpr const char* kTimeoutS = "240";
#else
constexpr int kLongFrames = 300;
constexpr const char* kTimeoutS = "60";
#endif

const LoopCase kCases[] = {
    {"Hd1080i2997V210SixteenChannels", 1920, 1080, 30000, 1001, true, "v210", "yuv422p10le", 16, kLongFrames},
    {"Hd1080p25EightBitStereo", 1920, 1080, 25, 1, false, "2vuy", "uyvy422", 2, 50},
    {"Hd720p5994V210", 1280, 720, 60000, 1001, false, "v210", "yuv422p10le", 16, 120},
    {"Pal625i25V210", 720, 576, 25, 1, true, "v210", "yuv422p10le", 16, 50},
    // The Deltacast back-end carries 8-bit 4:2:2 and one stereo pair: the
    // first of the clip's eight channels.
    {"Deltacast1080i2997EightChannels", 1920, 1080, 30000, 1001, true, "2vuy", "uyvy422", 8, 30, 3 + 256, 1},
    {"Deltacast720p5994EightChannels", 1280, 720, 60000, 1001, false, "2vuy", "uyvy422", 8, 60, 5 + 256, 1},
};

// The card file: the case's card, the clock at the format's frame period,
// each tick waiting up to 150 ms for a player the machine's load held back
// (a real card's host is not shared with a dozen test programs). With
// `loop`, the engine's output is cabled into the recorder's input: on the
// KONA the recorder gets the third channel (the engine's open keeps the
// second as its partner for a key), so SDI 1 goes into SDI 3; the Deltacast
// recorder holds the second channel, SDI 2.
std::string cardsFor(const LoopCase& c, bool loop)
{
  const long long periodUs = 1000000LL * c.scale / c.rate;
  std::string card;
  if (c.deltacastSignal) {
    const std::string in = std::to_string(c.deltacastSignal);
    card = "kit=deltacast model=6 serial=1 inputs=4 outputs=4 in1=" + in + " in2=" + in + "\n";
    if (loop) card += "cable=0.1>0.2\n";
  } else {
    card = "kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 outputs=4\n";
    if (loop) card += "cable=0.1>0.3\n";
  }
  return card + "clock=" + std::to_string(periodUs) + "\nhold=150000\n";
}

// Samples a channel for n frames at the case's rate, rounded down.
long long samplesFor(const LoopCase& c, long long n) { return n * 48000LL * c.scale / c.rate; }

std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

class AvLoop : public ::testing::TestWithParam<LoopCase> {
protected:
  static void SetUpTestSuite() { s_dir = new ProgramTempDir("avloop", "AVLOOP_KEEP"); }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  static ProgramTempDir* s_dir;
};
ProgramTempDir* AvLoop::s_dir = nullptr;

// sox's tones in dir/tones.wav, one a channel, and the clip dir/src.mov:
// 24-bit sound in 32-bit words.
void makeClip(const LoopCase& c, const std::string& dir)
{
  const long long samples = samplesFor(c, c.frames);
  std::string synth = "sox -n -r 48000 -b 24 -c " + std::to_string(c.channels) + " tones.wav synth " +
                      std::to_string(samples) + "s";
  for (int ch = 0; ch < c.channels; ++ch) synth += " sine " + std::to_string(100 * (ch + 1) + 17);
  synth += " gain -3";
  RunResult r = runShellIn("avloop", dir, synth);
  ASSERT_EQ(r.status, 0) << r.err;
  std::ostringstream fps;
  fps << c.rate << "/" << c.scale;
  // Both streams end together (a frame count alone would cut the sound
  // where ffmpeg stops interleaving).
  char duration[32];
  snprintf(duration, sizeof duration, "%.6f", double(c.frames) * c.scale / c.rate);
  const std::string pictures = std::string("-c:v ") +
                               (std::string(c.codec) == "2vuy" ? "rawvideo -pix_fmt uyvy422 -tag:v 2vuy" : "v210") +
                               (c.interlaced ? " -flags +ildct+ilme -top 1" : "");
  r = runShellIn("avloop", dir,
                 "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + ":rate=" + fps.str() + ":duration=" + duration + " -i tones.wav -map 0:v -map 1:a " +
                     pictures + " -c:a pcm_s32le src.mov");
  ASSERT_EQ(r.status, 0) << r.err;
}

// ffmpeg's MD5 of each picture of the clip, as the board carries it.
std::vector<std::string> clipMd5s(const LoopCase& c, const std::string& dir)
{
  RunResult r = runShellIn("avloop", dir,
                           std::string("ffmpeg -v error -i src.mov -map 0:v -c:v ") +
                               (std::string(c.codec) == "2vuy" ? "rawvideo -pix_fmt uyvy422" : "v210") +
                               " -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  EXPECT_EQ(r.status, 0) << r.err;
  return lines(r.out);
}

TEST_P(AvLoop, RecordedLoopIsFfmpegsPicturesAndSoxsPairs)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const LoopCase& c = GetParam();
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  const std::string dir = (*s_dir) / c.name;
  ASSERT_EQ(runShellIn("avloop", s_dir->path, "mkdir -p " + shellQuote(dir + "/out")).status, 0);
  ASSERT_NO_FATAL_FAILURE(makeClip(c, dir));
  const long long samples = samplesFor(c, c.frames);
  RunResult r;

  // The engine's channel plays out of SDI 1, cabled into the recorder's.
  writeFile(dir + "/cards.txt", cardsFor(c, true));
  const int pairs = c.pairsCarried ? c.pairsCarried : c.channels / 2;
  r = runShellIn("avloop", dir,
                 programLine(avloop,
                             {"--board=2", "--frames=" + std::to_string(c.frames), "--out=out", "--md5",
                              "--pairs=" + std::to_string(pairs), "--play=src.mov", std::string("--timeout=") + kTimeoutS},
                             "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);

  // Pictures, in order, against ffmpeg's decode of the clip.
  const std::vector<std::string> want = clipMd5s(c, dir);
  const std::vector<std::string> got = lines(readFile(dir + "/out/pictures.md5"));
  ASSERT_EQ(want.size(), size_t(c.frames));
  ASSERT_EQ(got.size(), size_t(c.frames));
  for (size_t n = 0; n < got.size(); ++n)
    EXPECT_EQ(got[n], std::to_string(n) + " " + want[n]) << "picture " << n;

  // Each frame's samples in the format's cadence, the run's total exact.
  long long total = 0;
  int n = 0;
  for (const std::string& l : lines(readFile(dir + "/out/frames.log"))) {
    if (l.compare(0, 6, "frame ") != 0) continue;
    const long long s = atoll(l.substr(l.rfind(' ') + 1).c_str());
    const long long lo = samplesFor(c, 1);
    EXPECT_TRUE(s == lo || s == lo + 1) << "frame " << n << ": " << l;
    // The Deltacast output embeds each played frame's own timecode: the
    // clip has none, so its place in the clip.
    if (c.deltacastSignal) {
      const size_t at = l.find(" tc ");
      ASSERT_NE(at, std::string::npos) << l;
      EXPECT_EQ(strtoul(l.c_str() + at + 4, nullptr, 16), unsigned(n)) << l;
    }
    total += s;
    ++n;
  }
  EXPECT_EQ(n, c.frames);
  EXPECT_EQ(total, samples);

  // Every pair as sox takes it out of the WAV, 32-bit words bit for bit.
  for (int p = 1; p <= pairs; ++p) {
    r = runShellIn("avloop", dir,
                   "sox tones.wav -t s32 -e signed - remix " + std::to_string(2 * p - 1) + " " +
                       std::to_string(2 * p));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pair = readFile(dir + "/out/pair" + std::to_string(p) + ".s32");
    EXPECT_EQ(pair.size(), size_t(samples) * 8) << "pair " << p;
    EXPECT_TRUE(pair == r.out) << "pair " << p;
  }
}

// pe_play --output=board plays the clip out of the simulated card's first
// channel: every picture the output sent is ffmpeg's, one a clock tick
// with none repeated or missing, each with its frame's samples in the
// format's cadence (the still shown before play, without sound, aside);
// a tick between two pictures must be one the card counted as an
// under-run (a host the machine's load held back), never a silent gap;
// the engine's position, followed through avFrame, walks
// the clip in order to its last frame and play ends by itself.
TEST_P(AvLoop, EnginePlaysTheClipOutOfTheBoard)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const LoopCase& c = GetParam();
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr);
  const std::string dir = (*s_dir) / (std::string("play-") + c.name);
  ASSERT_EQ(runShellIn("avloop", s_dir->path, "mkdir -p " + shellQuote(dir)).status, 0);
  ASSERT_NO_FATAL_FAILURE(makeClip(c, dir));
  // Under-runs the clock still counts are printed, and a gap must be one.
  writeFile(dir + "/cards.txt", cardsFor(c, false));
  RunResult r = runShellIn("avloop", dir,
                           programLine(pePlay, {"--output=board", std::string("--timeout=") + kTimeoutS, "src.mov"},
                                       "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);

  const std::vector<std::string> want = clipMd5s(c, dir);
  ASSERT_EQ(want.size(), size_t(c.frames));
  // What each output sent, by output: the picture's MD5, samples, tick.
  struct Sent {
    std::vector<std::string> md5;
    std::vector<long long> ticks, counts;
    size_t stills = 0;
  };
  std::map<int, Sent> sent;
  std::set<long long> underruns;
  int last = -1;
  bool ordered = true;
  for (const std::string& l : lines(r.out)) {
    std::istringstream in(l);
    std::string word;
    in >> word;
    if (word == "frame") {
      int n = -1;
      in >> n;
      ordered = ordered && n >= last;
      last = n;
    } else if (word == "underrun") {
      int channel = -1;
      std::string w;
      long long tick = -1;
      in >> channel >> w >> tick;
      underruns.insert(tick);
    } else if (word == "sent") {
      int output = 0;
      size_t n = 0;
      std::string m, w;
      long long samples = 0, tick = 0;
      in >> output >> n >> w >> m >> w >> samples >> w >> tick;
      Sent& o = sent[output];
      // The still an output shows before play comes without sound.
      if (o.md5.empty() && samples == 0) {
        ++o.stills;
        continue;
      }
      EXPECT_EQ(n, o.md5.size() + o.stills) << l;
      o.md5.push_back(m);
      o.counts.push_back(samples);
      o.ticks.push_back(tick);
    }
  }
  // The channel plays out of one SDI output.
  ASSERT_EQ(sent.size(), 1u) << r.out;
  const std::vector<std::string>& md5 = sent.begin()->second.md5;
  const std::vector<long long>& ticks = sent.begin()->second.ticks;
  const std::vector<long long>& counts = sent.begin()->second.counts;
  EXPECT_TRUE(ordered) << r.out;
  EXPECT_EQ(last, c.frames - 1);
  ASSERT_EQ(md5.size(), size_t(c.frames)) << r.out;
  long long total = 0;
  for (size_t n = 0; n < md5.size(); ++n) {
    EXPECT_EQ(md5[n], want[n]) << "picture " << n;
    if (n) {
      EXPECT_GT(ticks[n], ticks[n - 1]) << "picture " << n;
      for (long long t = ticks[n - 1] + 1; t < ticks[n]; ++t)
        EXPECT_EQ(underruns.count(t), 1u) << "picture " << n << ": nothing sent at tick " << t
                                          << " and no under-run counted";
    }
    const long long lo = samplesFor(c, 1);
    EXPECT_TRUE(counts[n] == lo || counts[n] == lo + 1) << "picture " << n << ": " << counts[n];
    total += counts[n];
  }
  EXPECT_EQ(total, samplesFor(c, c.frames));
}

INSTANTIATE_TEST_SUITE_P(Formats, AvLoop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

} // namespace
