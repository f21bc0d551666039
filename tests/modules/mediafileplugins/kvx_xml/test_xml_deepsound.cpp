// Playlists of 24-bit members: the sound plays as ffmpeg's concat decode
// of the members, every sample, read on by mfreadall across every join and
// at seeks that straddle them, in the 32-bit words the members hand out and
// in the 16 bits a caller may ask for.
#include <mutex>
#include <random>

#include "madeonce.h"
#include "plugin_test_util.h"

namespace {

pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

struct Recipe {
  const char* container;
  int channels;
};

constexpr Recipe kRecipes[] = {{"mov", 2}, {"mxf", 2}, {"mov", 16}};
constexpr uint32_t kFrames[] = {25, 31, 37};

std::string Name(const Recipe& r) { return std::string(r.container) + std::to_string(r.channels); }

// A member: MPEG-2 pictures, a tone of its own on every channel, as 24-bit
// PCM lasting as long as its pictures.
std::string MemberCommand(const Recipe& r, int k)
{
  std::string tones;
  for (int c = 0; c < r.channels; ++c)
    tones += (c ? "|" : "") + std::string("0.4*sin(") + std::to_string(300 + 40 * c + 170 * k) + "*2*PI*t)";
  char seconds[16];
  snprintf(seconds, sizeof seconds, "%.2f", kFrames[k] / 25.0);
  return std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i 'aevalsrc=") +
         tones + ":s=48000:d=" + seconds + "' -frames:v " + std::to_string(kFrames[k]) +
         " -c:v mpeg2video -threads 1 -g 12 -bf 2 -c:a pcm_s24le -fflags +bitexact -f " + r.container + " -y ";
}

struct List {
  std::string clip;                 // the playlist
  std::vector<int32_t> pcm;         // ffmpeg's concat decode, every channel
  std::vector<uint32_t> joins;      // the samples where members start
  bool ok = false;
};

const List& Make(const Recipe& r)
{
  static std::mutex lock;
  static List lists[sizeof kRecipes / sizeof kRecipes[0]];
  static bool made[sizeof kRecipes / sizeof kRecipes[0]] = {};
  std::lock_guard<std::mutex> l(lock);
  size_t i = 0;
  while (i + 1 < sizeof kRecipes / sizeof kRecipes[0] && Name(kRecipes[i]) != Name(r)) ++i;
  List& list = lists[i];
  if (made[i]) return list;
  made[i] = true;
  const std::string folder = Dir().file(Name(r));
  if (pt::run("mkdir -p '" + folder + "'") != 0) return list;
  std::string spans, concat;
  uint32_t samples = 0;
  for (int k = 0; k < 3; ++k) {
    const std::string member = folder + "/m" + std::to_string(k) + "." + r.container;
    const std::string recipe = MemberCommand(r, k);
    if (!lumrixtest::madeOnceAt(recipe, member, [&](const std::string& p) { return pt::run(recipe + "'" + p + "'") == 0; }))
      return list;
    spans += "<span><path>m" + std::to_string(k) + "." + r.container + "</path></span>";
    concat += "file '" + member + "'\n";
    // Where the member ends: ffmpeg's count of its samples.
    std::vector<uint8_t> one;
    if (pt::run("ffmpeg -nostdin -v error -i '" + member + "' -map 0:a:0 -f s32le -", &one) != 0 || one.empty())
      return list;
    samples += uint32_t(one.size() / 4 / size_t(r.channels));
    if (k < 2) list.joins.push_back(samples);
  }
  // ffmpeg's own concat of the members is the reference.
  const std::string concatList = folder + "/concat.txt";
  if (!pt::writeFile(concatList, concat)) return list;
  std::vector<uint8_t> raw;
  if (pt::run("ffmpeg -nostdin -v error -f concat -safe 0 -i '" + concatList + "' -map 0:a:0 -f s32le -", &raw) != 0 ||
      raw.size() != size_t(samples) * size_t(r.channels) * 4)
    return list;
  list.pcm.resize(raw.size() / 4);
  memcpy(list.pcm.data(), raw.data(), raw.size());
  list.clip = folder + "/three.clip";
  if (!pt::writeFile(list.clip, "<clip><tracks><track><trackType>video</trackType><feeds><feed><spans>" + spans +
                                    "</spans></feed></feeds></track></tracks></clip>"))
    return list;
  list.ok = true;
  return list;
}

// Pair `pair` of the reference from sample `at` on, `n` samples.
std::vector<int32_t> Pair(const List& l, int channels, uint32_t pair, uint32_t at, uint32_t n)
{
  std::vector<int32_t> out;
  for (uint32_t s = at; s < at + n; ++s)
    for (uint32_t c = 0; c < 2; ++c) out.push_back(l.pcm[size_t(s) * size_t(channels) + 2 * pair + c]);
  return out;
}

class XmlDeepSound : public ::testing::TestWithParam<Recipe> {};

TEST_P(XmlDeepSound, PlaysAsFfmpegsConcatAcrossEveryJoin)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Recipe& r = GetParam();
  const List& l = Make(r);
  ASSERT_TRUE(l.ok) << "ffmpeg could not make the members";
  const uint32_t total = uint32_t(l.pcm.size() / size_t(r.channels));

  // Read on by the user's reader in the steps of 29.97 frames.
  std::vector<uint8_t> out;
  const std::string reader = "cd '" + Dir().path() + "' && '" + pt::toolPath("mfreadall") + "' -a ";
  ASSERT_EQ(pt::run(reader + "all '" + l.clip + "'", &out), 0);
  ASSERT_EQ(out.size(), l.pcm.size() * 4) << "samples of every channel";
  size_t bad = 0, first = 0;
  for (size_t i = 0; i < l.pcm.size(); ++i) {
    int32_t s;
    memcpy(&s, out.data() + 4 * i, 4);
    if (s != l.pcm[i] && !bad++) first = i / size_t(r.channels);
  }
  EXPECT_EQ(bad, 0u) << "first differing sample " << first;
  const uint32_t lastPair = uint32_t(r.channels / 2 - 1);
  out.clear();
  ASSERT_EQ(pt::run(reader + std::to_string(lastPair) + " '" + l.clip + "'", &out), 0);
  const std::vector<int32_t> want = Pair(l, r.channels, lastPair, 0, total);
  ASSERT_EQ(out.size(), want.size() * 4);
  EXPECT_EQ(memcmp(out.data(), want.data(), out.size()), 0) << "pair " << lastPair;

  // Seeks through the host: across each join, then anywhere.
  pt::OpenedFile f(l.clip);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.length, total);
  EXPECT_EQ(a.wfx.blockAlign, r.channels * 4) << "24-bit samples come in 32-bit words";
  struct Read {
    uint32_t at, n;
  };
  std::vector<Read> reads;
  for (uint32_t j : l.joins) reads.push_back({j - 1201, 1602});
  std::mt19937 rng(7);
  for (int k = 0; k < 30; ++k) {
    const uint32_t n = 1 + rng() % 5000;
    reads.push_back({uint32_t(rng() % (total - n)), n});
  }
  pt::RawFrame buf(1 << 20);
  for (const Read& rd : reads) {
    buf.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, rd.at, rd.n, 3u << (2 * lastPair), MF_READ_AUDIO, buf.get(), nullptr), 0u)
        << "at " << rd.at;
    ASSERT_EQ(buf.rec.length, rd.n * 8) << "at " << rd.at;
    const std::vector<int32_t> w = Pair(l, r.channels, lastPair, rd.at, rd.n);
    EXPECT_EQ(memcmp(buf.buf.data(), w.data(), w.size() * 4), 0) << rd.n << " samples at " << rd.at;
  }

  // A caller asking for 16 bits gets the top of each sample, joins alike.
  XJQAUDIO want16 = a;
  want16.wfx.bitsPerSample = 16;
  want16.wfx.blockAlign = uint16_t(2 * r.channels);
  ASSERT_EQ(mfSetSysInfo(&f.h, 3, nullptr, nullptr, &want16, nullptr), 0u);
  for (const Read& rd : reads) {
    buf.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&f.h, rd.at, rd.n, 3, MF_READ_AUDIO, buf.get(), nullptr, 0), 0u) << "at " << rd.at;
    ASSERT_EQ(buf.rec.length, rd.n * 4) << "at " << rd.at;
    const std::vector<int32_t> w = Pair(l, r.channels, 0, rd.at, rd.n);
    size_t off = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      int16_t s;
      memcpy(&s, buf.buf.data() + 2 * i, 2);
      if (s != int16_t(w[i] >> 16)) ++off;
    }
    EXPECT_EQ(off, 0u) << rd.n << " samples at " << rd.at << " as 16 bits";
  }
}

INSTANTIATE_TEST_SUITE_P(Members, XmlDeepSound, ::testing::ValuesIn(kRecipes),
                         [](const ::testing::TestParamInfo<Recipe>& i) { return Name(i.param); });

} // namespace
