// Clips of other formats for the SDI boards' recorded loops, one a recipe:
// the clip ffmpeg makes (testsrc2 with a tmcd track, sox tones), ffmpeg's
// framemd5 of each picture as the board carries it, and the check of what
// avloop recorded against them: pictures, the sound cadence and total,
// each timecode, and every pair bit for bit against sox's remix.
#pragma once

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

namespace looprecipes {

struct Recipe {
  const char* name;
  const char* size;       // ffmpeg's size
  int rateNum, rateDen;   // frames a second
  bool interlaced;        // top field first
  const char* codec;      // ffmpeg's video encoding of the clip
  const char* carried;    // ffmpeg's encoding of the picture as the board carries it
  int channels;
  int frames;
  const char* timecode;   // the clip's first label
  bool ntscIs480 = false; // the process's "NTSCIs480" on: its boards take NTSC as 480 lines
  const char* sound = "pcm_s32le";  // the clip's 24-bit sound: in 32-bit words or packed
};

inline std::vector<std::string> linesOf(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Samples a channel of frame n at 48 kHz (the exact cadence).
inline long long samplesOf(const Recipe& r, long long n)
{
  return (n + 1) * 48000LL * r.rateDen / r.rateNum - n * 48000LL * r.rateDen / r.rateNum;
}

inline long long totalSamples(const Recipe& r) { return r.frames * 48000LL * r.rateDen / r.rateNum; }

// dir/tones.wav, dir/src.mov and ffmpeg's MD5 of each picture; false when
// a tool failed.
inline bool makeClip(const std::string& dir, const Recipe& r, std::vector<std::string>* md5)
{
  std::string synth = "sox -n -r 48000 -b 24 -c " + std::to_string(r.channels) + " tones.wav synth " +
                      std::to_string(totalSamples(r)) + "s";
  for (int ch = 0; ch < r.channels; ++ch) synth += " sine " + std::to_string(100 * (ch + 1) + 17);
  synth += " gain -3";
  if (lumrixtest::runShellIn("avloop", dir, synth).status != 0) return false;
  char duration[32];
  snprintf(duration, sizeof duration, "%.6f", double(r.frames) * r.rateDen / r.rateNum);
  const std::string rate = std::to_string(r.rateNum) + "/" + std::to_string(r.rateDen);
  std::string tc;
  for (const char* c = r.timecode; *c; ++c) tc += *c == ';' ? std::string("\\;") : std::string(1, *c);
  if (lumrixtest::runShellIn("avloop", dir,
                             std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + r.size + ":rate=" + rate +
                                 ":duration=" + duration + " -i tones.wav -map 0:v -map 1:a " + r.codec +
                                 (r.interlaced ? " -flags +ildct+ilme -top 1" : "") +
                                 " -c:a " + r.sound + " -timecode " + tc + " src.mov")
          .status != 0)
    return false;
  lumrixtest::RunResult m = lumrixtest::runShellIn(
      "avloop", dir,
      std::string("ffmpeg -v error -i src.mov -map 0:v ") + r.carried +
          " -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  *md5 = linesOf(m.out);
  return m.status == 0 && md5->size() == size_t(r.frames);
}

// What avloop left in dir/rec/out against the clip: ffmpeg's pictures in
// order, the cadence and its total, timecode firstTc + n on frame n (the
// board's count), and every pair of the clip as sox takes it out.
inline void checkRecorded(const std::string& dir, const Recipe& r, const std::vector<std::string>& md5,
                          unsigned long firstTc)
{
  const std::vector<std::string> got = linesOf(lumrixtest::readFile(dir + "/rec/out/pictures.md5"));
  ASSERT_EQ(got.size(), size_t(r.frames));
  for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], std::to_string(n) + " " + md5[n]) << "picture " << n;
  long long total = 0;
  int n = 0;
  for (const std::string& l : linesOf(lumrixtest::readFile(dir + "/rec/out/frames.log"))) {
    if (l.compare(0, 6, "frame ") != 0) continue;
    const long long s = atoll(l.substr(l.rfind(' ') + 1).c_str());
    // A 29.97 frame carries 1601 or 1602 samples, whichever the card's own
    // five-frame sequence gives it.
    const long long want = samplesOf(r, n);
    EXPECT_TRUE(s == want || (r.rateDen == 1001 && (s == 1601 || s == 1602))) << "frame " << n << ": " << l;
    const size_t at = l.find(" tc ");
    ASSERT_NE(at, std::string::npos) << l;
    EXPECT_EQ(strtoul(l.c_str() + at + 4, nullptr, 16), firstTc + unsigned(n)) << l;
    total += s;
    ++n;
  }
  EXPECT_EQ(n, r.frames);
  EXPECT_EQ(total, totalSamples(r));
  for (int p = 1; p <= r.channels / 2; ++p) {
    lumrixtest::RunResult s = lumrixtest::runShellIn(
        "avloop", dir,
        "sox tones.wav -t s32 -e signed - remix " + std::to_string(2 * p - 1) + " " + std::to_string(2 * p));
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string pair = lumrixtest::readFile(dir + "/rec/out/pair" + std::to_string(p) + ".s32");
    EXPECT_EQ(pair.size(), size_t(totalSamples(r)) * 8) << "pair " << p;
    EXPECT_TRUE(pair == s.out) << "pair " << p;
  }
}

// The recipes beside the 1080i 29.97 v210 sixteen-channel clip: 1080p25
// 8-bit 4:2:2 with stereo (one second: its labels 01:00:00:00 to :24), and
// NTSC (720x486 interlaced) v210 with sixteen channels.
constexpr Recipe kRecipes[] = {
    {"P1080p25Uyvy8BitStereo", "1920x1080", 25, 1, false, "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy",
     "-c:v rawvideo -pix_fmt uyvy422", 2, 25, "01:00:00:00"},
    {"Ntsc486i2997V210Sixteen", "720x486", 30000, 1001, true, "-c:v v210", "-c:v v210", 16, 30, "01:00:00;00"},
};

// NTSC at 480 lines (720x480 interlaced v210, sixteen channels) with
// "NTSCIs480" on in avloop's store: player and recorder are 480-line boards
// on cards whose NTSC raster is 486 lines.
constexpr Recipe kNtsc480i2997V210Sixteen = {"Ntsc480i2997V210Sixteen", "720x480", 30000, 1001, true, "-c:v v210",
                                             "-c:v v210", 16, 30, "01:00:00;00", true};

// 1080p25 past its first second (labels 01:00:00:00 to 01:00:01:14): a
// board counting in the clip's own type gives 90000 + n throughout, one
// counting in 30s jumps at the second.
constexpr Recipe kP1080p25PastASecond = {"P1080p25Uyvy8BitStereoPastASecond", "1920x1080", 25, 1, false,
                                         "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", "-c:v rawvideo -pix_fmt uyvy422",
                                         2, 40, "01:00:00:00"};

// The 1080i 29.97 v210 clip with sixteen channels each SDI kit's loop
// fixture plays.
constexpr Recipe kI1080i2997V210Sixteen = {"I1080i2997V210Sixteen", "1920x1080", 30000, 1001, true, "-c:v v210",
                                           "-c:v v210", 16, 30, "01:00:00;00"};

// The stereo 1080p25 and the sixteen-channel NTSC recipes with their sound
// in packed 24-bit samples.
constexpr Recipe kP1080p25StereoPacked24 = {"P1080p25Uyvy8BitStereoPacked24", "1920x1080", 25, 1, false,
                                            "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy",
                                            "-c:v rawvideo -pix_fmt uyvy422", 2, 25, "01:00:00:00", false, "pcm_s24le"};
constexpr Recipe kNtsc486i2997SixteenPacked24 = {"Ntsc486i2997V210SixteenPacked24", "720x486", 30000, 1001, true,
                                                 "-c:v v210", "-c:v v210", 16, 30, "01:00:00;00", false, "pcm_s24le"};

// A test suite's clip of one recipe, made once (SetUpTestSuite) in a folder
// of its own and removed with the suite (TearDownTestSuite).
struct SuiteClip {
  lumrixtest::ProgramTempDir* dir = nullptr;
  bool ready = false;  // ffmpeg and sox were there and made it
  std::vector<std::string> md5;
  void make(const char* prefix, const Recipe& r)
  {
    dir = new lumrixtest::ProgramTempDir(prefix, "AVLOOP_KEEP");
    ready = lumrixtest::haveTool("ffmpeg") && lumrixtest::haveTool("sox") && makeClip(dir->path, r, &md5);
  }
  void drop()
  {
    delete dir;
    dir = nullptr;
    ready = false;
    md5.clear();
  }
};

// Records the clip made in dir (makeClip) played by the engine out of
// board 1 through the cable into board 2 (the cards' description given),
// then checks it; extra avloop arguments after the common ones.
inline void recordInto(const std::string& dir, const Recipe& rc, const std::vector<std::string>& md5,
                       const std::string& cards, const std::vector<std::string>& extra, const char* timeoutS,
                       unsigned long firstTc)
{
  const char* avloop = getenv("AVLOOP");
  ASSERT_NE(avloop, nullptr);
  ASSERT_EQ(lumrixtest::runShellIn("avloop", dir, "mkdir -p rec/out").status, 0);
  lumrixtest::writeFile(dir + "/rec/cards.txt", cards);
  // --record-now records from the command on, before play; a one-second
  // play delay keeps the cued still ahead of the clip's first picture also
  // when the load holds the player back.
  std::vector<std::string> args = {"--board=2", "--frames=" + std::to_string(rc.frames), "--out=out", "--md5",
                                   "--pairs=" + std::to_string(rc.channels / 2), "--play=../src.mov",
                                   "--record-now", "--play-delay=30"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(std::string("--timeout=") + timeoutS);
  std::string env = "LUMRIX_BOARDSIM=cards.txt";
  if (rc.ntscIs480) {
    // A configuration store of avloop's own with the setting on.
    ASSERT_EQ(lumrixtest::runShellIn("avloop", dir, "mkdir -p rec/cfg").status, 0);
    lumrixtest::writeFile(dir + "/rec/cfg/config.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LumrixConfig version=\"1\">\n"
                          "  <Key name=\"XJQ\">\n    <Key name=\"Config\">\n"
                          "      <Value name=\"NTSCIs480\" type=\"dword\" value=\"1\"/>\n"
                          "    </Key>\n  </Key>\n</LumrixConfig>\n");
    env += " LUMRIX_CONFIG_DIR=cfg";
  }
  lumrixtest::RunResult r =
      lumrixtest::runShellIn("avloop", dir + "/rec", lumrixtest::programLine(avloop, args, env));
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  checkRecorded(dir, rc, md5, firstTc);
}

// A recipe's own clip, recorded and checked as recordInto does.
inline void recordAndCheck(const Recipe& rc, const char* tmpPrefix, const std::string& cards,
                           const std::vector<std::string>& extra, const char* timeoutS, unsigned long firstTc)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  lumrixtest::ProgramTempDir tmp(tmpPrefix, "AVLOOP_KEEP");
  std::vector<std::string> md5;
  ASSERT_TRUE(makeClip(tmp.path, rc, &md5));
  recordInto(tmp.path, rc, md5, cards, extra, timeoutS, firstTc);
}

// What pe_play --output=board printed: whether the clip's frames came in
// order and the last of them, the ticks (and channels) of the under-runs
// the cards counted, and by output what each sent after the stills it
// showed first. isStill(samples, md5) tells such a still, sent before an
// output's first picture of the clip.
struct PlayLog {
  struct Sent {
    std::vector<std::string> md5;
    std::vector<long long> ticks, counts;
    size_t stills = 0;
  };
  bool ordered = true;
  int last = -1;
  std::set<long long> underruns;
  std::set<int> underrunChannels;
  std::map<int, Sent> sent;
};

// The first `frames` pictures the one output sent: each is ffmpeg's
// picture, their ticks rise with an under-run counted at every tick
// between, and each carries a sample count countOk(n, count) takes.
// Returns the samples they carried.
template <class CountOk>
long long checkSentPictures(const PlayLog& log, const std::vector<std::string>& want, size_t frames,
                            CountOk countOk)
{
  const PlayLog::Sent& sent = log.sent.begin()->second;
  long long total = 0;
  for (size_t n = 0; n < frames && n < sent.md5.size(); ++n) {
    EXPECT_EQ(sent.md5[n], want[n]) << "picture " << n;
    if (n) {
      EXPECT_GT(sent.ticks[n], sent.ticks[n - 1]) << "picture " << n;
      for (long long t = sent.ticks[n - 1] + 1; t < sent.ticks[n]; ++t)
        EXPECT_EQ(log.underruns.count(t), 1u) << "picture " << n << ": nothing sent at tick " << t
                                              << " and no under-run counted";
    }
    EXPECT_TRUE(countOk(n, sent.counts[n])) << "picture " << n << ": " << sent.counts[n];
    total += sent.counts[n];
  }
  return total;
}

template <class IsStill>
PlayLog readPlayLog(const std::string& out, IsStill isStill)
{
  PlayLog log;
  for (const std::string& l : linesOf(out)) {
    std::istringstream in(l);
    std::string word;
    in >> word;
    if (word == "frame") {
      int f = -1;
      in >> f;
      log.ordered = log.ordered && f >= log.last;
      log.last = f;
    } else if (word == "underrun") {
      int channel = -1;
      std::string w;
      long long tick = -1;
      in >> channel >> w >> tick;
      log.underruns.insert(tick);
      log.underrunChannels.insert(channel);
    } else if (word == "sent") {
      int output = 0;
      size_t k = 0;
      std::string m, w;
      long long samples = 0, tick = 0;
      in >> output >> k >> w >> m >> w >> samples >> w >> tick;
      PlayLog::Sent& o = log.sent[output];
      if (o.md5.empty() && isStill(samples, m)) {
        ++o.stills;
        continue;
      }
      EXPECT_EQ(k, o.md5.size() + o.stills) << l;
      o.md5.push_back(m);
      o.counts.push_back(samples);
      o.ticks.push_back(tick);
    }
  }
  return log;
}

// pe_play --output=board's account of playing the clip in dir (cards as
// given): every picture once, in order, one a clock tick (a tick between two
// pictures only where the card counted an under-run on its channel), each
// with its frame's samples; the stills ahead of the play target come
// without sound; the engine's position walks the clip to its last frame.
inline void checkEnginePlay(const std::string& dir, const Recipe& rc, const std::vector<std::string>& want,
                            const std::string& cards, const char* timeoutS, int output, int channel,
                            const std::vector<std::string>& options = {})
{
  const char* pePlay = getenv("PE_PLAY");
  ASSERT_NE(pePlay, nullptr);
  ASSERT_EQ(lumrixtest::runShellIn("avloop", dir, "mkdir -p play").status, 0);
  lumrixtest::writeFile(dir + "/play/cards.txt", cards);
  std::vector<std::string> playArgs = {"--output=board", std::string("--timeout=") + timeoutS};
  playArgs.insert(playArgs.end(), options.begin(), options.end());
  playArgs.push_back("../src.mov");
  lumrixtest::RunResult r = lumrixtest::runShellIn(
      "avloop", dir + "/play",
      lumrixtest::programLine(pePlay, playArgs,
                              "LUMRIX_BOARDSIM=cards.txt"));
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  const PlayLog log = readPlayLog(r.out, [](long long samples, const std::string&) { return samples == 0; });
  for (int ch : log.underrunChannels) EXPECT_EQ(ch, channel) << "an under-run on another channel";
  ASSERT_EQ(log.sent.size(), 1u) << r.out;
  EXPECT_EQ(log.sent.begin()->first, output) << r.out;
  EXPECT_TRUE(log.ordered) << r.out;
  EXPECT_EQ(log.last, rc.frames - 1);
  ASSERT_GE(log.sent.begin()->second.md5.size(), size_t(rc.frames)) << r.out;
  const long long total = checkSentPictures(log, want, size_t(rc.frames), [&](size_t n, long long s) {
    return s == samplesOf(rc, static_cast<long long>(n)) || (rc.rateDen == 1001 && (s == 1601 || s == 1602));
  });
  EXPECT_EQ(total, totalSamples(rc));
}

} // namespace looprecipes
