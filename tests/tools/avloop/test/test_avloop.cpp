// avloop plays an ffmpeg MOV through the preview engine out of the first
// channel of a simulated KONA 4 or Deltacast card, cabled back into the
// input its recorder holds: every recorded picture is ffmpeg's decode of
// the clip, every pair sox's remix of the WAV the clip carries, bit for
// bit, in the format's cadence.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../support/programrun.h"
#include "../../../support/toolrun.h"
#include "looprecipes.h"

#if defined(AVLOOP_HAVE_LIBLTC)
#include <ltc.h>
#endif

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
  bool matrox = false;    // two Matrox DSX cards: the engine's and the recorder's
  const char* sound = "pcm_s32le";  // the clip's sound: 24-bit samples in 32-bit words or packed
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
    // The Deltacast back-end carries one stereo pair: the first of the
    // clip's eight channels.
    {"Deltacast1080i2997EightChannels", 1920, 1080, 30000, 1001, true, "2vuy", "uyvy422", 8, 30, 3 + 256, 1},
    {"Deltacast720p5994EightChannels", 1280, 720, 60000, 1001, false, "2vuy", "uyvy422", 8, 60, 5 + 256, 1},
    // 10-bit: the engine gives the card v210 pictures, the recorder's
    // "Compression" setting (8192) has it record them as v210.
    {"Deltacast1080i2997V210EightChannels", 1920, 1080, 30000, 1001, true, "v210", "yuv422p10le", 8, 30, 3 + 256, 1},
    // A DSX board is one card: the engine plays out of the first card's
    // SDI 1, cabled into the second card's SDI 1 that the recorder holds.
    {"Matrox1080i2997V210EightChannels", 1920, 1080, 30000, 1001, true, "v210", "yuv422p10le", 8, 30, 0, 0, true},
    {"Matrox720p5994V210EightChannels", 1280, 720, 60000, 1001, false, "v210", "yuv422p10le", 8, 60, 0, 0, true},
    // Packed 24-bit sound: the engine takes it in the 32-bit words the
    // reader hands out, in the cadence of the frames.
    {"Hd1080p25EightBitStereoPacked24", 1920, 1080, 25, 1, false, "2vuy", "uyvy422", 2, 50, 0, 0, false, "pcm_s24le"},
    {"Hd1080i2997V210SixteenPacked24", 1920, 1080, 30000, 1001, true, "v210", "yuv422p10le", 16, 60, 0, 0, false,
     "pcm_s24le"},
    {"Matrox1080i2997V210EightPacked24", 1920, 1080, 30000, 1001, true, "v210", "yuv422p10le", 8, 30, 0, 0, true,
     "pcm_s24le"},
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
  if (c.matrox) {
    card = "kit=matrox model=41 serial=1 inputs=2 outputs=2\nkit=matrox model=41 serial=2 inputs=2 outputs=2\n";
    if (loop) card += "cable=0.1>1.1\n";
  } else if (c.deltacastSignal) {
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

// What a failed program run said, at most 4,000 characters: a sanitizer's
// report from its start (the log goes on past it), otherwise the end.
std::string failureText(const std::string& err)
{
  size_t at = std::string::npos;
  for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:",
                           "ERROR: LeakSanitizer"})
    at = std::min(at, err.find(mark));
  if (at != std::string::npos) {
    const size_t line = err.rfind('\n', at);
    return err.substr(line == std::string::npos ? 0 : line + 1, 4000);
  }
  return err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
}

using looprecipes::linesOf;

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
// 24-bit sound (in 32-bit words unless the case says otherwise), a tmcd track on the KONA rows; `tags` are ffmpeg's options for the
// pictures' colour description (none: untagged).
void makeClip(const LoopCase& c, const std::string& dir, const std::string& tags = "")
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
  std::string pictures = std::string("-c:v ") +
                         (std::string(c.codec) == "2vuy" ? "rawvideo -pix_fmt uyvy422 -tag:v 2vuy" : "v210") +
                         (c.interlaced ? " -flags +ildct+ilme -top 1" : "");
  // The KONA clips carry a timecode track, as an edit's clips do (the
  // Deltacast rows check the place in a clip without one).
  if (!c.deltacastSignal && !c.matrox) pictures += c.scale == 1001 ? " -timecode '01:00:00;00'" : " -timecode 01:00:00:00";
  r = runShellIn("avloop", dir,
                 "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + ":rate=" + fps.str() + ":duration=" + duration + " -i tones.wav -map 0:v -map 1:a " +
                     pictures + (tags.empty() ? "" : " " + tags) + " -c:a " + c.sound + " src.mov");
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
  return linesOf(r.out);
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
  std::vector<std::string> args = {"--board=2", "--frames=" + std::to_string(c.frames), "--out=out", "--md5",
                                    "--pairs=" + std::to_string(pairs), "--play=src.mov",
                                    std::string("--timeout=") + kTimeoutS};
  if ((c.deltacastSignal || c.matrox) && std::string(c.codec) == "v210") args.push_back("--compression=8192");
  // The KONA's plain record starts a few frames on, and in production mode
  // gives the take up when a loaded machine lets that frame pass: it
  // records from the command instead, the play cued a second later.
  if (!c.deltacastSignal && !c.matrox) {
    args.push_back("--record-now");
    args.push_back("--play-delay=30");
  }
  r = runShellIn("avloop", dir, programLine(avloop, args, "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << failureText(r.err);

  // Pictures, in order, against ffmpeg's decode of the clip.
  const std::vector<std::string> want = clipMd5s(c, dir);
  const std::vector<std::string> got = linesOf(readFile(dir + "/out/pictures.md5"));
  ASSERT_EQ(want.size(), size_t(c.frames));
  ASSERT_EQ(got.size(), size_t(c.frames));
  for (size_t n = 0; n < got.size(); ++n)
    EXPECT_EQ(got[n], std::to_string(n) + " " + want[n]) << "picture " << n;

  // Each frame's samples in the format's cadence, the run's total exact.
  long long total = 0;
  int n = 0;
  for (const std::string& l : linesOf(readFile(dir + "/out/frames.log"))) {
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
  ASSERT_EQ(r.status, 0) << failureText(r.err);

  const std::vector<std::string> want = clipMd5s(c, dir);
  ASSERT_EQ(want.size(), size_t(c.frames));
  // The still an output shows before play comes without sound; the sync
  // frames it sends until the play's start (its play delay) show no picture
  // of the clip.
  const looprecipes::PlayLog log = looprecipes::readPlayLog(
      r.out, [&](long long samples, const std::string& m) { return samples == 0 || m != want[0]; });
  // The channel plays out of one SDI output.
  ASSERT_EQ(log.sent.size(), 1u) << r.out;
  EXPECT_TRUE(log.ordered) << r.out;
  EXPECT_EQ(log.last, c.frames - 1);
  ASSERT_EQ(log.sent.begin()->second.md5.size(), size_t(c.frames)) << r.out;
  const long long lo = samplesFor(c, 1);
  const long long total = looprecipes::checkSentPictures(
      log, want, size_t(c.frames), [&](size_t, long long s) { return s == lo || s == lo + 1; });
  EXPECT_EQ(total, samplesFor(c, c.frames));
}

// The colour description a clip's file carries reaches the card through
// the host's road alone: pe_play opens an ffmpeg MOV tagged PQ or HLG on
// BT.2020 (or BT.709) through our reader, the engine plays it out of the
// simulated KONA, and every picture the output sent is ffmpeg's decode of
// the clip with the HDR transfer the file's tag names beside it (PQ 2, HLG
// 3; none for BT.709). Nothing in the test sets a frame's transfer word.
TEST(AvLoopHdr, ClipsTransferTagIsWhatTheCardSendsBesideItsPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr);
  const LoopCase c = {"Hd1080p25V210Hdr", 1920, 1080, 25, 1, false, "v210", "yuv422p10le", 2, 10};
  struct Row {
    const char* name;
    const char* trc;   // ffmpeg's -color_trc
    const char* primaries;
    const char* matrix;
    int eotf;          // what the card sends: 2 PQ, 3 HLG, -1 no HDR
  } const rows[] = {
      {"pq", "smpte2084", "bt2020", "bt2020nc", 2},
      {"hlg", "arib-std-b67", "bt2020", "bt2020nc", 3},
      {"sdr", "bt709", "bt709", "bt709", -1},
  };
  ProgramTempDir tmp("avloophdr", "AVLOOP_KEEP");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = tmp / row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir)).status, 0);
    ASSERT_NO_FATAL_FAILURE(makeClip(c, dir,
                                     std::string("-color_primaries ") + row.primaries + " -color_trc " + row.trc +
                                         " -colorspace " + row.matrix));
    // The fixture is what it claims.
    RunResult r = runShellIn("avloop", dir,
                             "ffprobe -v error -select_streams v:0 -show_entries stream=color_transfer,color_primaries "
                             "-of default=nw=1 src.mov");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("color_transfer=") + row.trc), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("color_primaries=") + row.primaries), std::string::npos) << r.out;

    writeFile(dir + "/cards.txt", cardsFor(c, false));
    r = runShellIn("avloop", dir,
                   programLine(pePlay, {"--output=board", std::string("--timeout=") + kTimeoutS, "src.mov"},
                               "LUMRIX_BOARDSIM=cards.txt"));
    ASSERT_EQ(r.status, 0) << failureText(r.err);
    const std::vector<std::string> want = clipMd5s(c, dir);
    ASSERT_EQ(want.size(), size_t(c.frames));
    size_t next = 0;
    for (const std::string& l : linesOf(r.out)) {
      std::istringstream in(l);
      std::string word, m, w;
      int output = 0, eotf = -9;
      size_t n = 0;
      long long samples = 0, tick = 0;
      in >> word;
      if (word != "sent") continue;
      in >> output >> n >> w >> m >> w >> samples >> w >> tick >> w >> eotf;
      // The still before play and the sync frames until its start aside.
      if (next == 0 && (samples == 0 || m != want[0])) continue;
      ASSERT_LT(next, want.size()) << l;
      EXPECT_EQ(m, want[next]) << "picture " << next;
      EXPECT_EQ(eotf, row.eotf) << "picture " << next << ": " << l;
      ++next;
    }
    EXPECT_EQ(next, want.size()) << r.out;
  }
}

// A user's pause halfway through play and play again, on the simulated
// KONA: the card stops on the picture the engine reports as its position
// (nothing more is sent while paused), and play goes on from that picture
// to the end, each picture ffmpeg's.
TEST(AvLoopPause, PauseHalfwayStopsTheCardOnTheFrameTheEngineReports)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr);
  const LoopCase& c = kCases[1]; // 1080p25 8-bit, 50 frames
  ASSERT_EQ(c.frames, 50);
  ProgramTempDir tmp("avlooppause", "AVLOOP_KEEP");
  const std::string dir = tmp.path;
  ASSERT_NO_FATAL_FAILURE(makeClip(c, dir));
  writeFile(dir + "/cards.txt", cardsFor(c, false));
  RunResult r = runShellIn(
      "avloop", dir,
      programLine(pePlay, {"--output=board", "--pause-at=20", std::string("--timeout=") + kTimeoutS, "src.mov"},
                  "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << failureText(r.err);
  const std::vector<std::string> want = clipMd5s(c, dir);
  ASSERT_EQ(want.size(), size_t(c.frames));

  int paused = -1, state = -1;
  std::vector<std::string> md5;
  std::vector<long long> ticks;
  for (const std::string& l : linesOf(r.out)) {
    std::istringstream in(l);
    std::string word, w;
    in >> word;
    if (word == "paused") {
      in >> paused >> w >> state;
    } else if (word == "sent") {
      int output = 0;
      size_t n = 0;
      std::string m;
      long long samples = 0, tick = 0;
      in >> output >> n >> w >> m >> w >> samples >> w >> tick;
      // The still shown before play, and the sync frames until the play's
      // start (its play delay): no picture of the clip.
      if (md5.empty() && (samples == 0 || m != want[0])) continue;
      md5.push_back(m);
      ticks.push_back(tick);
    }
  }
  ASSERT_GE(paused, 20) << r.out;
  ASSERT_LT(paused, c.frames - 1) << r.out;
  EXPECT_EQ(state, 1);
  // Frames 0 to the paused one, then again from the paused one to the end.
  std::vector<std::string> expect(want.begin(), want.begin() + paused + 1);
  expect.insert(expect.end(), want.begin() + paused, want.end());
  ASSERT_EQ(md5.size(), expect.size()) << r.out;
  for (size_t n = 0; n < md5.size(); ++n) EXPECT_EQ(md5[n], expect[n]) << "picture " << n;
  // The pause held the card for the five ticks the program waited.
  EXPECT_GE(ticks[size_t(paused) + 1] - ticks[size_t(paused)], 5) << r.out;
}

// 8K through the engine: a three-picture 7680x4320p25 clip plays out of
// the first channel of a KONA 5 8K, its four interleaved 12G links (SDI
// 1-4, frame buffers 1-4, the engine's 8-bit 4:2:2) cabled into a second
// KONA 5 8K whose first channel the recorder holds. With all four cables
// each recorded picture is ffmpeg's uyvy422 decode of the clip; with link
// 3 uncabled, that link's samples (the odd lines' odd sample pairs) are
// black and every other sample is ffmpeg's.
TEST(AvLoopEightK, FourLinksCarryTheEnginesPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  ProgramTempDir tmp("avloop8k", "AVLOOP_KEEP");
  const std::string dir = tmp.path;
  constexpr int kWidth = 7680, kLines = 4320, kFrames = 3;
  RunResult r = runShellIn("avloop", dir, "sox -n -r 48000 -b 24 -c 2 tones.wav synth 5760s sine 117 sine 217 gain -3");
  ASSERT_EQ(r.status, 0) << r.err;
  r = runShellIn("avloop", dir,
                 "ffmpeg -v error -y -f lavfi -i testsrc2=size=7680x4320:rate=25:duration=0.12 -i tones.wav -map 0:v "
                 "-map 1:a -c:v v210 -c:a pcm_s32le src.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  r = runShellIn("avloop", dir,
                 "ffmpeg -v error -i src.mov -map 0:v -c:v rawvideo -pix_fmt uyvy422 -f framemd5 - | grep -v '^#' | "
                 "awk -F', *' '{print $6}'");
  const std::vector<std::string> want = linesOf(r.out);
  ASSERT_EQ(want.size(), size_t(kFrames));
  const std::string cards = "kit=aja model=0x10798402 serial=1 driver=17.5.0.898 inputs=4 outputs=4\n"
                            "kit=aja model=0x10798402 serial=2 driver=17.5.0.898 inputs=4 outputs=4\n";
  for (int cut : {0, 3}) {
    SCOPED_TRACE(cut ? "link 3 uncabled" : "four cables");
    const std::string run = dir + (cut ? "/cut" : "/whole");
    ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p " + shellQuote(run + "/out")).status, 0);
    std::string cabling;
    for (int k = 1; k <= 4; ++k)
      if (k != cut) cabling += "cable=0." + std::to_string(k) + ">1." + std::to_string(k) + "\n";
    writeFile(run + "/cards.txt", cards + cabling + "clock=40000\nhold=150000\n");
    // The recorder holds the second card's first channel (board 5: the
    // first card's four channels come first).
    std::vector<std::string> args = {"--board=5", "--frames=" + std::to_string(kFrames), "--out=out", "--pairs=1",
                                     "--play=../src.mov", "--record-now", "--play-delay=30",
                                     std::string("--timeout=") + kTimeoutS};
    if (!cut) args.push_back("--md5");
    r = runShellIn("avloop", run, programLine(avloop, args, "LUMRIX_BOARDSIM=cards.txt"));
    ASSERT_EQ(r.status, 0) << failureText(r.err);
    if (!cut) {
      const std::vector<std::string> got = linesOf(readFile(run + "/out/pictures.md5"));
      ASSERT_EQ(got.size(), size_t(kFrames));
      for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], std::to_string(n) + " " + want[n]) << "picture " << n;
      continue;
    }
    // The first picture, sample by sample: link 3 black, the rest ffmpeg's.
    r = runShellIn("avloop", dir,
                   "ffmpeg -v error -i src.mov -map 0:v -frames:v 1 -c:v rawvideo -pix_fmt uyvy422 -f rawvideo -");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string clip = r.out;
    const std::string got = readFile(run + "/out/frame-00000.raw");
    const size_t lineBytes = size_t(kWidth) * 2;
    ASSERT_EQ(clip.size(), lineBytes * kLines);
    ASSERT_EQ(got.size(), clip.size());
    size_t wrong = 0, firstWrong = got.size();
    for (size_t y = 0; y < size_t(kLines); ++y)
      for (size_t i = 0; i < lineBytes; ++i) {
        const int link = int((y & 1) * 2 + ((i >> 2) & 1)) + 1;
        const uint8_t expect = link == cut ? ((i & 1) ? 16 : 128) : uint8_t(clip[y * lineBytes + i]);
        if (uint8_t(got[y * lineBytes + i]) != expect && wrong++ == 0) firstWrong = y * lineBytes + i;
      }
    EXPECT_EQ(wrong, 0u) << "first at line " << firstWrong / lineBytes << " byte " << firstWrong % lineBytes;
  }
}

// pe_play --output=board --start-at=25: a play at a time 25 ticks of the
// card's clock after it is asked for. Nothing of the clip leaves before
// then; ffmpeg's frame 0 leaves on the tick named, with its sound (a
// later tick only when each tick in between is an under-run), and the
// rest of the clip follows one picture a tick, each ffmpeg's (a tick
// between two must be one the card counted as an under-run: a host the
// machine's load held back).
TEST(AvLoopTimedStart, PlayAtATimeSendsFrameZeroOnTheNamedTick)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr);
  const LoopCase& c = kCases[1]; // 1080p25 8-bit, 50 frames
  ProgramTempDir tmp("avlooptimed", "AVLOOP_KEEP");
  const std::string dir = tmp.path;
  ASSERT_NO_FATAL_FAILURE(makeClip(c, dir));
  writeFile(dir + "/cards.txt", cardsFor(c, false));
  RunResult r = runShellIn(
      "avloop", dir,
      programLine(pePlay, {"--output=board", "--start-at=25", std::string("--timeout=") + kTimeoutS, "src.mov"},
                  "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << failureText(r.err);
  const std::vector<std::string> want = clipMd5s(c, dir);
  ASSERT_EQ(want.size(), size_t(c.frames));

  long long named = -1;
  struct Sent {
    std::string md5;
    long long samples, tick;
  };
  std::vector<Sent> sent;
  std::set<long long> underruns;
  for (const std::string& l : linesOf(r.out)) {
    std::istringstream in(l);
    std::string word, w;
    in >> word;
    if (word == "start") {
      in >> w >> named;
    } else if (word == "underrun") {
      int channel = -1;
      long long tick = -1;
      in >> channel >> w >> tick;
      underruns.insert(tick);
    } else if (word == "sent") {
      int output = 0;
      size_t n = 0;
      Sent s{};
      in >> output >> n >> w >> s.md5 >> w >> s.samples >> w >> s.tick;
      sent.push_back(s);
    }
  }
  ASSERT_GT(named, 0) << r.out;
  size_t first = 0;
  while (first < sent.size() && !(sent[first].md5 == want[0] && sent[first].samples > 0)) ++first;
  ASSERT_LT(first, sent.size()) << "frame 0 never went out with its sound\n" << r.out;
  // On the named tick, unless the host had not queued it by then (each
  // tick it was late an under-run the card counted); never before.
  EXPECT_GE(sent[first].tick, named) << r.out;
  for (long long t = named; t < sent[first].tick; ++t)
    EXPECT_EQ(underruns.count(t), 1u) << "frame 0 late at tick " << t << " and no under-run counted";
  // Before it only the lock's sync frames and the still shown at open
  // (without sound): no picture of the clip played.
  for (size_t i = 0; i < first; ++i)
    EXPECT_TRUE(sent[i].samples == 0 || std::find(want.begin(), want.end(), sent[i].md5) == want.end())
        << "tick " << sent[i].tick;
  ASSERT_EQ(sent.size() - first, size_t(c.frames)) << r.out;
  for (size_t n = 0; n < size_t(c.frames); ++n) {
    EXPECT_EQ(sent[first + n].md5, want[n]) << "picture " << n;
    if (n) {
      EXPECT_GT(sent[first + n].tick, sent[first + n - 1].tick) << "picture " << n;
      for (long long t = sent[first + n - 1].tick + 1; t < sent[first + n].tick; ++t)
        EXPECT_EQ(underruns.count(t), 1u) << "picture " << n << ": nothing sent at tick " << t
                                          << " and no under-run counted";
    }
    EXPECT_EQ(sent[first + n].samples, samplesFor(c, 1)) << "picture " << n;
  }
}

// 608 captions of an SCC that ffmpeg muxes into the clip as a c608 track,
// played at 1080i 29.97 with the vertical interval on and recorded back:
// each recorded frame's caption packet holds exactly the pairs ffmpeg gives
// for that frame of the clip (-map 0:s -c copy -f scc), and frames without
// captions have none.
TEST(AvLoopCaptions, SccPairsPlayedAndRecordedAreTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  ProgramTempDir tmp("avloopcc", "AVLOOP_KEEP");
  const std::string dir = tmp.path;
  ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p out").status, 0);
  constexpr int kFrames = 45;
  writeFile(dir + "/in.scc", "Scenarist_SCC V1.0\n\n"
                             "00:00:00;05\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c cf80 942f 942f\n\n"
                             "00:00:00;20\t942c 942c\n\n"
                             "00:00:01;02\t9420 9420 94d0 94d0 d9ef 75f2 942f 942f\n\n"
                             "00:00:01;12\t942c 942c\n\n"
                             "00:00:05;00\t942c 942c\n");
  RunResult r = runShellIn("avloop", dir,
                           "sox -n -r 48000 -b 24 -c 2 tones.wav synth 1.5015 sine 317 sine 517 gain -3 && "
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001:duration=1.5015 "
                           "-i tones.wav -i in.scc -map 0:v -map 1:a -map 2:s -c:v v210 -flags +ildct+ilme -top 1 "
                           "-c:a pcm_s32le -c:s copy src.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  // ffmpeg's pairs of each frame that has captions.
  r = runShellIn("avloop", dir, "ffmpeg -v error -i src.mov -map 0:s -c copy -f scc -");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<int, std::string> want;
  for (const std::string& l : linesOf(r.out)) {
    int h = 0, m = 0, sec = 0, f = 0;
    char sep = 0;
    if (sscanf(l.c_str(), "%d:%d:%d%c%d", &h, &m, &sec, &sep, &f) != 5) continue;
    const size_t tab = l.find('\t');
    ASSERT_NE(tab, std::string::npos) << l;
    std::string hex;
    for (char c : l.substr(tab + 1))
      if (c != ' ') hex += c;
    want[(h * 60 + m) * 60 * 30 + sec * 30 + f] = hex;
  }
  ASSERT_GE(want.size(), 3u) << r.out;

  writeFile(dir + "/cards.txt", "kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 outputs=4\n"
                                "cable=0.1>0.3\nclock=33367\nhold=150000\n");
  r = runShellIn("avloop", dir,
                 programLine(avloop,
                             {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--md5", "--pairs=1",
                              "--vanc", "--play=src.mov", "--record-now", "--play-delay=30",
                              std::string("--timeout=") + kTimeoutS},
                             "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << failureText(r.err);

  // Each logged caption packet: a CDP whose field-1 pairs are the frame's.
  std::map<int, std::string> got;
  for (const std::string& l : linesOf(readFile(dir + "/out/frames.log"))) {
    std::istringstream in(l);
    std::string word, flags, hex;
    int n = -1;
    in >> word >> n >> flags >> flags >> hex;
    if (word != "cc") continue;
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // 0x80 x 4, DID 0x61, SDID 0x01, DC, then the CDP.
    ASSERT_GE(b.size(), 7u + 11u) << l;
    EXPECT_EQ(b[4], 0x61) << l;
    EXPECT_EQ(b[5], 0x01) << l;
    ASSERT_EQ(size_t(b[6]) + 7, b.size()) << l;
    const uint8_t* cdp = b.data() + 7;
    ASSERT_EQ(cdp[0], 0x96) << l;
    ASSERT_EQ(cdp[1], 0x69) << l;
    ASSERT_EQ(cdp[7], 0x72) << l;   // the cc_data section
    const int count = cdp[8] & 0x1F;
    std::string pairs;
    char two[3];
    for (int k = 0; k < count; ++k) {
      const uint8_t* t = cdp + 9 + 3 * k;
      if ((t[0] & 0x04) && (t[0] & 3) == 0)
        for (int j = 1; j <= 2; ++j) {
          snprintf(two, sizeof two, "%02x", t[j]);
          pairs += two;
        }
    }
    got[n] = pairs;
  }
  for (const auto& w : want) {
    if (w.first < kFrames) {
      EXPECT_EQ(got[w.first], w.second) << "frame " << w.first;
    }
  }
  for (const auto& g : got) EXPECT_EQ(want.count(g.first), 1u) << "frame " << g.first << " has captions " << g.second;
}

INSTANTIATE_TEST_SUITE_P(Formats, AvLoop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

// 29.97 drop-frame counts: 2 numbers skipped each minute but every tenth.
long long dfCount(int h, int m, int s, int f)
{
  const long long minutes = 60LL * h + m;
  return (3600LL * h + 60LL * m + s) * 30 + f - 2 * (minutes - minutes / 10);
}

long long dfCount(const char* text)
{
  int h = 0, m = 0, s = 0, f = 0;
  char sep = 0;
  if (sscanf(text, "%d:%d:%d%c%d", &h, &m, &s, &sep, &f) != 5) return -1;
  return dfCount(h, m, s, f);
}

// dir/src.mov: `frames` 1080i 29.97 v210 pictures of testsrc2 with sox's
// two tones, its tmcd starting at `start` (drop-frame), and dir/cards.txt:
// a KONA 4 whose SDI 1 is cabled into SDI 3.
void makeTimecodeClip(const std::string& dir, int frames, const char* start)
{
  const long long samples = frames * 48000LL * 1001 / 30000;
  RunResult r = runShellIn("avloop", dir,
                           "sox -n -r 48000 -b 24 -c 2 tones.wav synth " + std::to_string(samples) +
                               "s sine 217 sine 317 gain -3");
  ASSERT_EQ(r.status, 0) << r.err;
  char duration[32];
  snprintf(duration, sizeof duration, "%.6f", frames * 1001.0 / 30000);
  r = runShellIn("avloop", dir,
                 std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001:duration=") +
                     duration + " -i tones.wav -map 0:v -map 1:a -c:v v210 -flags +ildct+ilme -top 1 -c:a pcm_s32le "
                     "-timecode '" + start + "' src.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  r = runShellIn("avloop", dir, "ffprobe -v error -show_entries stream_tags=timecode -of default=nw=1:nk=1 src.mov");
  ASSERT_NE(r.out.find(start), std::string::npos) << r.out;
  writeFile(dir + "/cards.txt", "kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 outputs=4\n"
                                "cable=0.1>0.3\nclock=33367\nhold=150000\n");
}

// Which picture of dir/src.mov each recorded frame (dir/out/pictures.md5)
// is, by ffmpeg's MD5: in order from the clip's start; a machine's load may
// have the output send a picture twice (counted in *repeats; the loop tests
// above look at that), never skip one.
void recordedPictures(const std::string& dir, int frames, std::vector<long long>* source, int* repeats)
{
  RunResult r = runShellIn(
      "avloop", dir, "ffmpeg -v error -i src.mov -map 0:v -c:v v210 -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, long long> pictureOf;
  const std::vector<std::string> clip = linesOf(r.out);
  ASSERT_EQ(clip.size(), size_t(frames));
  for (size_t i = 0; i < clip.size(); ++i) pictureOf[clip[i]] = (long long)i;
  source->clear();
  for (const std::string& l : linesOf(readFile(dir + "/out/pictures.md5"))) {
    const auto it = pictureOf.find(l.substr(l.find(' ') + 1));
    ASSERT_NE(it, pictureOf.end()) << "recorded frame " << source->size() << " is no picture of the clip: " << l;
    source->push_back(it->second);
  }
  ASSERT_EQ(source->size(), size_t(frames));
  *repeats = 0;
  for (size_t i = 1; i < source->size(); ++i) {
    EXPECT_TRUE((*source)[i] == (*source)[i - 1] + 1 || (*source)[i] == (*source)[i - 1]) << "recorded frame " << i;
    *repeats += (*source)[i] == (*source)[i - 1];
  }
  EXPECT_LE(*repeats, 2);
  EXPECT_LE((*source)[0], 3) << "the record began late";
}

// A 29.97 drop-frame MOV whose tmcd starts at `start` played by the engine
// and recorded by avloop with VITC first (source 2) and LTC in channel 1:
// each recorded frame's RP-188 (timecode 1) and VITC (timecode 2) is the
// clip's start + n, and libltc reads the LTC the output wrote into the
// pair as the same count at each frame's place in the sound.
TEST(AvLoopTimecode, Rp188VitcAndLtcAreTheClipsTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
#if !defined(AVLOOP_HAVE_LIBLTC)
  GTEST_SKIP() << "libltc is not installed";
#else
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  ProgramTempDir tmp("avloop-tc", "AVLOOP_KEEP");
  struct Row {
    const char* name;
    const char* start;
  };
  constexpr int kFrames = 40;
  for (const Row& row : {Row{"hour", "01:00:00;00"}, Row{"minute", "01:00:59;20"}}) {
    SCOPED_TRACE(row.name);
    const std::string dir = tmp / row.name;
    ASSERT_EQ(runShellIn("avloop", tmp.path, "mkdir -p " + shellQuote(dir + "/out")).status, 0);
    const long long samples = kFrames * 48000LL * 1001 / 30000;
    ASSERT_NO_FATAL_FAILURE(makeTimecodeClip(dir, kFrames, row.start));
    RunResult r = runShellIn("avloop", dir,
                   programLine(avloop,
                               {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--md5", "--pairs=1",
                                "--play=src.mov", "--tcsource=2", "--ltc=1", "--record-now",
                                "--play-delay=30", std::string("--timeout=") + kTimeoutS},
                               "LUMRIX_BOARDSIM=cards.txt"));
    ASSERT_EQ(r.status, 0) << failureText(r.err);

    // Which picture of the clip each recorded frame is: the timecodes are
    // the clip's start + that picture's number, wherever the record began.
    std::vector<long long> source;
    int repeats = 0;
    ASSERT_NO_FATAL_FAILURE(recordedPictures(dir, kFrames, &source, &repeats));

    const long long start = dfCount(row.start);
    int n = 0, vitcs = 0;
    for (const std::string& l : linesOf(readFile(dir + "/out/frames.log"))) {
      std::istringstream in(l);
      std::string w, t1, u1;
      long long number = 0, ms = 0;
      in >> w;
      if (w == "tc2") {
        in >> number >> t1;
        ASSERT_LT(size_t(vitcs), source.size()) << l;
        EXPECT_EQ(std::stoll(t1, nullptr, 16), start + source[size_t(vitcs)]) << l;
        ++vitcs;
      } else if (w == "frame") {
        in >> number >> w >> ms >> w >> t1 >> u1;
        ASSERT_LT(size_t(n), source.size()) << l;
        EXPECT_EQ(std::stoll(t1, nullptr, 16), start + source[size_t(n)]) << l;
        ++n;
      }
    }
    EXPECT_EQ(n, kFrames);
    EXPECT_EQ(vitcs, kFrames);

    // The pair's left channel (the high 16 bits of its words) through libltc.
    const std::string pair = readFile(dir + "/out/pair1.s32");
    // (The cadence's phase, and the sound of a picture sent twice.)
    ASSERT_LE(std::abs((long long)(pair.size() / 8) - samples), 1 + 1602LL * repeats) << pair.size();
    std::vector<short> left(pair.size() / 8);
    for (size_t i = 0; i < left.size(); ++i) {
      int32_t v = 0;
      memcpy(&v, pair.data() + i * 8, 4);
      left[i] = short(v >> 16);
    }
    LTCDecoder* d = ltc_decoder_create(1602, 32);
    ASSERT_NE(d, nullptr);
    // Fed in pieces, read after each (the decoder's queue holds 32 frames).
    int decoded = 0;
    long long firstOffset = 0;
    for (size_t from = 0; from < left.size(); from += 1000) {
      const size_t n = std::min<size_t>(1000, left.size() - from);
      ltc_decoder_write_s16(d, left.data() + from, n, ltc_off_t(from));
      LTCFrameExt fx;
      while (ltc_decoder_read(d, &fx)) {
        SMPTETimecode t = {};
        ltc_frame_to_time(&t, &fx.ltc, 0);
        // The frame whose sound the LTC word starts in.
        // The sound frame the LTC word starts in: the clip's frame that
        // many on from the sound's first (which is the first picture's, or
        // under load the one after a picture sent twice).
        const long long at = (long long)((double(fx.off_start) + 800) * 30000 / (48000.0 * 1001));
        const long long offset = dfCount(t.hours, t.mins, t.secs, t.frame) - start - at;
        if (decoded == 0) {
          EXPECT_GE(offset, source[0]) << "LTC at sample " << fx.off_start;
          EXPECT_LE(offset, source[0] + repeats) << "LTC at sample " << fx.off_start;
          firstOffset = offset;
        }
        EXPECT_EQ(offset, firstOffset) << "LTC at sample " << fx.off_start;
        EXPECT_EQ(fx.ltc.dfbit, 1u);
        ++decoded;
      }
    }
    ltc_decoder_free(d);
    EXPECT_GE(decoded, kFrames - 2);
  }
#endif
}

// A 1080i 29.97 drop-frame MOV whose tmcd starts at 01:00:00;00, played by
// the engine with the vertical interval on and VITC on its line 12, and
// recorded back with VITC first: the engine's frames go out below the
// interval (their black lead-in sent as it), the record takes the picture
// below it again, so each recorded picture is ffmpeg's decode of the clip,
// and its second timecode (VITC) is the clip's start + that picture's
// number.
TEST(AvLoopVanc, PicturesComeBackBelowTheIntervalWithTheirVitc)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  ProgramTempDir tmp("avloop-vanc", "AVLOOP_KEEP");
  const std::string dir = tmp.path;
  ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p out").status, 0);
  constexpr int kFrames = 30;
  ASSERT_NO_FATAL_FAILURE(makeTimecodeClip(dir, kFrames, "01:00:00;00"));
  RunResult r = runShellIn("avloop", dir,
                 programLine(avloop,
                             {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--md5", "--pairs=1",
                              "--vanc", "--vitc=12", "--tcsource=2", "--play=src.mov", "--record-now",
                              "--play-delay=30", std::string("--timeout=") + kTimeoutS},
                             "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << failureText(r.err);

  // Which picture of the clip each recorded frame is, by ffmpeg's MD5.
  std::vector<long long> source;
  int repeats = 0;
  ASSERT_NO_FATAL_FAILURE(recordedPictures(dir, kFrames, &source, &repeats));

  const long long start = dfCount("01:00:00;00");
  int vitcs = 0;
  for (const std::string& l : linesOf(readFile(dir + "/out/frames.log"))) {
    std::istringstream in(l);
    std::string w, t2;
    long long number = 0;
    in >> w;
    if (w != "tc2") continue;
    in >> number >> t2;
    ASSERT_LT(size_t(vitcs), source.size()) << l;
    EXPECT_EQ(std::stoll(t2, nullptr, 16), start + source[size_t(vitcs)]) << l;
    ++vitcs;
  }
  EXPECT_EQ(vitcs, kFrames);
}

// Under the thread checker the engine's 1080 decode and the recorder's
// digest of each frame fall behind a 25 Hz card on a loaded machine, and
// the card drops the frames nobody took: its clock runs at a quarter speed.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kCodedCardClock = "clock=160000\nhold=600000\n";
#else
constexpr const char* kCodedCardClock = "clock=40000\nhold=150000\n";
#endif

// Clips the engine decodes itself (ProRes 422 and 422 HQ, DNxHD 8-bit)
// played out of the KONA and recorded off the cable, with and without the
// frame buffers' vertical interval: every recorded picture is whole and
// one of ffmpeg's decode of the clip, in order.
TEST(AvLoopCoded, HostDecodedClipsComeBackWhole)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  const struct {
    const char* name;
    const char* coder;   // ffmpeg's coder options
    const char* board;   // the pictures the card carries: ffmpeg's coder of them
  } rows[] = {
      {"ProRes422", "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le", "v210"},
      {"ProRes422HQ", "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", "v210"},
      {"DNxHD8", "-c:v dnxhd -b:v 120M -pix_fmt yuv422p", "rawvideo -pix_fmt uyvy422"},
  };
  constexpr int kFrames = 20;
  for (const auto& row : rows)
    for (const bool vanc : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (vanc ? " with VANC" : ""));
      ProgramTempDir tmp("avloop-coded", "AVLOOP_KEEP");
      const std::string dir = tmp.path;
      ASSERT_EQ(runShellIn("avloop", dir, "mkdir -p out").status, 0);
      RunResult r = runShellIn("avloop", dir,
                               "sox -n -r 48000 -b 24 -c 2 tones.wav synth " + std::to_string(kFrames * 1920) +
                                   "s sine 217 sine 317 gain -3");
      ASSERT_EQ(r.status, 0) << r.err;
      r = runShellIn("avloop", dir,
                     "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.8 "
                     "-i tones.wav -map 0:v -map 1:a -threads 1 " + std::string(row.coder) +
                         " -c:a pcm_s32le -timecode 01:00:00:00 -fflags +bitexact src.mov");
      ASSERT_EQ(r.status, 0) << r.err;
      writeFile(dir + "/cards.txt", std::string("kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 "
                                                "outputs=4\ncable=0.1>0.3\n") +
                                        kCodedCardClock);
      std::vector<std::string> args = {"--board=2", "--frames=" + std::to_string(kFrames), "--out=out", "--md5",
                                       "--pairs=1", "--play=src.mov", "--record-now", "--play-delay=30",
                                       std::string("--timeout=") + kTimeoutS};
      if (vanc) args.push_back("--vanc");
      r = runShellIn("avloop", dir, programLine(avloop, args, "LUMRIX_BOARDSIM=cards.txt"));
      ASSERT_EQ(r.status, 0) << failureText(r.err);
      // Every capture holds the interval the recorder's buffer keeps.
      EXPECT_EQ(r.err.find("not passed"), std::string::npos) << failureText(r.err);

      r = runShellIn("avloop", dir,
                     std::string("ffmpeg -v error -i src.mov -map 0:v -c:v ") + row.board +
                         " -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> clip = linesOf(r.out);
      ASSERT_EQ(clip.size(), size_t(kFrames));
      std::map<std::string, long long> pictureOf;
      for (size_t n = 0; n < clip.size(); ++n) pictureOf[clip[n]] = (long long)n;
      long long last = -1;
      size_t recorded = 0;
      for (const std::string& l : linesOf(readFile(dir + "/out/pictures.md5"))) {
        const auto it = pictureOf.find(l.substr(l.find(' ') + 1));
        ASSERT_NE(it, pictureOf.end()) << "recorded frame " << recorded << " is no picture of the clip: " << l;
        if (last < 0) {
          EXPECT_LE(it->second, 3) << "the record began late";
        } else {
          EXPECT_TRUE(it->second == last + 1 || it->second == last) << "recorded frame " << recorded;
        }
        last = it->second;
        ++recorded;
      }
      EXPECT_EQ(recorded, size_t(kFrames));
    }
}

} // namespace
