// .audio selection files through the host: each output channel carries the
// source channel it names, as ffmpeg's pan of the sources (sox WAV files
// and an ffmpeg MXF file) gives it; lists that end early, sources that do
// not open, small records and the probe.
#include <map>
#include <mutex>
#include <random>

#include "plugin_test_util.h"

namespace {

// One temporary directory serves the whole test program, built on first use. The selection files
// are written beside the sources, which is why their entries can name a bare "a.wav".
pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

bool HaveSox() { return pt::run("sox --version >/dev/null") == 0; }

// Paths of the three stereo sources and whether all of them were made. a and m last 2 seconds
// (96000 samples at 48 kHz), b only 1.5 (72000), so b runs out before the others.
struct Sources {
  std::string a, b, m;
  bool ok = false;
};

// Builds the sources once and hands every later caller the same object. The lock keeps two callers
// from building at the same time.
const Sources& Make()
{
  static std::mutex lock;
  static Sources s;
  static bool made = false;
  std::lock_guard<std::mutex> l(lock);
  if (made) return s;
  // Set before the commands run, so a failed build is not tried again: later calls get the same
  // result with ok false.
  made = true;
  s.a = Dir().file("a.wav");
  s.b = Dir().file("b.wav");
  s.m = Dir().file("m.mxf");
  // Each channel has its own sine frequency, so a swapped or misrouted channel cannot match by
  // chance. The && chain stops at the first command that fails.
  s.ok = pt::run("sox -n -r 48000 -b 16 -c 2 '" + s.a + "' synth 2 sine 300 sine 500 vol 0.5") == 0 &&
         pt::run("sox -n -r 48000 -b 16 -c 2 '" + s.b + "' synth 1.5 sine 700 sine 900 vol 0.5") == 0 &&
         pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                 "'sine=frequency=1100:sample_rate=48000:duration=2' -f lavfi -i "
                 "'sine=frequency=1300:sample_rate=48000:duration=2' -filter_complex '[1:a][2:a]amerge=inputs=2[s]' "
                 "-map 0:v -map '[s]' -frames:v 50 -c:v mpeg2video -c:a pcm_s16le -y '" + s.m + "'") == 0;
  return s;
}

// ffmpeg's pan of the sources into `channels` outputs; `pan` names each
// output as a channel of the sources merged in order.
std::vector<int16_t> Pan(const std::vector<std::string>& inputs, uint32_t channels, const std::string& pan)
{
  std::string cmd = "ffmpeg -nostdin -v error";
  std::string merge;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Each source padded with silence so the merge runs to the longest.
    cmd += " -i '" + inputs[i] + "'";
    // amerge stops at its shortest input. Without the padding, b would cut the merged reference to
    // 72000 samples; whole_len=96000 brings it up to 2 seconds.
    merge += "[" + std::to_string(i) + ":a]apad=whole_len=96000[p" + std::to_string(i) + "];";
  }
  std::string tags;
  for (size_t i = 0; i < inputs.size(); ++i) tags += "[p" + std::to_string(i) + "]";
  cmd += " -filter_complex '" + merge + tags + "amerge=inputs=" + std::to_string(inputs.size()) + ",pan=" +
         std::to_string(channels) + "c|" + pan + "[o]' -map '[o]' -f s16le -";
  std::vector<uint8_t> raw;
  pt::run(cmd, &raw);
  // The raw bytes are 16-bit samples interleaved by output channel, so sample s of channel c is at
  // s * channels + c.
  std::vector<int16_t> out(raw.size() / 2);
  if (!out.empty()) memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

std::string Selection(const std::string& name, const std::string& body)
{
  const std::string p = Dir().file(name);
  pt::writeFile(p, "<?xml version=\"1.0\"?>\n<audiochannels>\n" + body + "</audiochannels>\n");
  return p;
}

std::string Channel(int n, const std::string& file, int sourceChannel)
{
  // A sourceChannel of 0 leaves the attribute out, which exercises the default; other values are
  // written as given, counted from 1.
  std::string attr = sourceChannel ? " sourcechannel=\"" + std::to_string(sourceChannel) + "\"" : "";
  return " <channel" + std::to_string(n) + "><sourcefile" + attr + ">" + file + "</sourcefile></channel" +
         std::to_string(n) + ">\n";
}

// Pair p of the selection from `at`, `count` samples.
std::vector<int16_t> ReadPair(MFHANDLE* h, uint32_t p, uint32_t at, uint32_t count, uint32_t* result = nullptr)
{
  // Four bytes per sample: two channels of 16 bits.
  pt::RawFrame r(count * 4);
  // Cleared first so that a read which writes nothing gives an empty vector. The mask below
  // selects two neighbouring channels: pair 0 is 0x3, pair 1 is 0xC.
  r.rec.length = 0;
  const uint32_t e = mfReadFrame(h, at, count, 3u << (2 * p), MF_READ_AUDIO, r.get(), nullptr);
  if (result) *result = e;
  std::vector<int16_t> out(r.rec.length / 2);
  if (!out.empty()) memcpy(out.data(), r.buf.data(), out.size() * 2);
  return out;
}

// Compares every pair with the reference, first straight through and then at random positions.
// `want` must hold at least total * channels samples, and total must be above 500 for the random
// starts.
void ExpectPairs(MFHANDLE* h, const std::vector<int16_t>& want, uint32_t channels, uint32_t total)
{
  const uint32_t pairs = (channels + 1) / 2;
  // With an odd channel count the last pair has no second channel, and silence is expected there.
  auto ref = [&](uint32_t s, uint32_t c) -> int16_t { return c < channels ? want[size_t(s) * channels + c] : 0; };
  for (uint32_t p = 0; p < pairs; ++p) {
    uint64_t bad = 0, first = 0;
    // 1601 does not divide the totals used here, so the last block is shorter: 96000 samples make
    // 59 full blocks and one of 1541.
    for (uint32_t at = 0; at < total; at += 1601) {
      const uint32_t n = std::min<uint32_t>(1601, total - at);
      const std::vector<int16_t> got = ReadPair(h, p, at, n);
      ASSERT_EQ(got.size(), 2u * n) << "pair " << p << " at " << at;
      // bad++ is reached only on a mismatch, and `first` is set while bad is still 0. A wrong
      // channel therefore gives one message with its first position instead of thousands.
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t side = 0; side < 2; ++side)
          if (got[2 * i + side] != ref(at + i, 2 * p + side) && !bad++) first = at + i;
    }
    EXPECT_EQ(bad, 0u) << "pair " << p << " first differing sample " << first;
    // A fixed seed for each pair makes a failure repeatable. Jumping about checks that a read does
    // not depend on where the previous one ended.
    std::mt19937 rng(p + 1);
    for (int k = 0; k < 20; ++k) {
      const uint32_t at = rng() % (total - 500);
      const std::vector<int16_t> got = ReadPair(h, p, at, 500);
      ASSERT_EQ(got.size(), 1000u);
      for (uint32_t i = 0; i < 500; ++i) {
        EXPECT_EQ(got[2 * i], ref(at + i, 2 * p)) << "pair " << p << " at " << at + i;
        EXPECT_EQ(got[2 * i + 1], ref(at + i, 2 * p + 1)) << "pair " << p << " at " << at + i;
      }
    }
  }
}

// Goes at the top of a test, since it declares `s` in the test's own scope. The tools are looked
// for before Make() tries to run them.
#define REQUIRE_SOURCES()                                                               \
  if (!pt::haveFfmpeg() || !HaveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";       \
  const Sources& s = Make();                                                           \
  if (!s.ok) PT_SKIP_WITHOUT_TOOL() << "sox or ffmpeg could not make the sources"

TEST(AudioSelection, ChannelsCarryTheSourceChannelsTheyName)
{
  REQUIRE_SOURCES();
  // The second channel of a, the first of the MXF file, b's first (the
  // default), the first of a again: pairs 0 and 1.
  const std::string sel = Selection("route.audio", Channel(1, "a.wav", 2) + Channel(2, "m.mxf", 1) +
                                                       Channel(3, "b.wav", 0) + Channel(4, "a.wav", 1));
  pt::OpenedFile f(sel);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.wfx.channels, 4u);
  EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(a.length, 96000u) << "as long as the longest source";
  uint32_t mask = 0;
  mfChannels(&f.h, nullptr, &mask, nullptr);
  EXPECT_EQ(mask, 0xFu);
  // Merged in the order a, m, b, the stereo sources take c0-c1, c2-c3 and c4-c5. So c2 is the
  // first channel of m and c4 the first of b.
  const std::vector<int16_t> want = Pan({s.a, s.m, s.b}, 4, "c0=c1|c1=c2|c2=c4|c3=c0");
  // A failed ffmpeg run would leave this short, so the size is checked before anything indexes
  // into it.
  ASSERT_EQ(want.size(), 96000u * 4);
  ExpectPairs(&f.h, want, 4, 96000);
  // Every channel at once, interleaved in channel order.
  pt::RawFrame all(3000 * 8);
  all.rec.length = 0;
  ASSERT_EQ(mfReadFrame(&f.h, 5000, 3000, 0xF, MF_READ_AUDIO, all.get(), nullptr), 0u);
  ASSERT_EQ(all.rec.length, 3000u * 8);
  // Four 16-bit channels make 8 bytes per sample, and the reference has the same interleaving, so
  // the block compares directly from sample 5000.
  EXPECT_EQ(memcmp(all.buf.data(), &want[5000 * 4], 3000 * 8), 0);
  // Past the end: nothing, and an error.
  uint32_t e = 0;
  // Valid samples are 0 to 95999, so 96000 is the first position past the end.
  EXPECT_TRUE(ReadPair(&f.h, 0, 96000, 100, &e).empty());
  EXPECT_NE(e, 0u);
}

TEST(AudioSelection, TheListEndsAtTheFirstMissingChannelAndBadSourcesAreSilent)
{
  REQUIRE_SOURCES();
  // channel3 is missing: channel4 is never read. channel2 names a file
  // that does not exist; a third channel of a stereo file does not exist.
  const std::string sel = Selection("gaps.audio", Channel(1, "m.mxf", 2) + Channel(2, "absent.wav", 1) +
                                                      Channel(4, "a.wav", 1));
  pt::OpenedFile f(sel);
  ASSERT_NE(f.h, nullptr);
  uint32_t mask = 0;
  mfChannels(&f.h, nullptr, &mask, nullptr);
  // Two bits: channel2 still counts although its file cannot be opened, while channel4 behind the
  // gap does not.
  EXPECT_EQ(mask, 0x3u);
  // 0*c0 yields a silent second channel to stand for the absent file.
  const std::vector<int16_t> want = Pan({s.m}, 2, "c0=c1|c1=0*c0");
  ExpectPairs(&f.h, want, 2, 90000);
  const std::string beyond = Selection("beyond.audio", Channel(1, "a.wav", 3) + Channel(2, "b.wav", 2));
  pt::OpenedFile g(beyond);
  ASSERT_NE(g.h, nullptr);
  const std::vector<int16_t> got = ReadPair(&g.h, 0, 1000, 200);
  ASSERT_EQ(got.size(), 400u);
  // The reference has one channel, so it is indexed by sample alone, whereas `got` holds pairs.
  const std::vector<int16_t> b = Pan({s.b}, 1, "c0=c1");
  for (uint32_t i = 0; i < 200; ++i) {
    EXPECT_EQ(got[2 * i], 0) << i;
    EXPECT_EQ(got[2 * i + 1], b[1000 + i]) << i;
  }
}

TEST(AudioSelection, ReadsFillAtMostTheRecordAndSayWhatTheyWrote)
{
  REQUIRE_SOURCES();
  const std::string sel = Selection("small.audio", Channel(1, "a.wav", 1) + Channel(2, "a.wav", 2));
  pt::OpenedFile f(sel);
  ASSERT_NE(f.h, nullptr);
  // A record of 100 samples asked for 1000: 100 written, the rest untouched.
  pt::RawFrame r(100 * 4 + 16);
  memset(r.buf.data(), 0xEE, r.buf.size());
  r.rec.capacity = 100 * 4;
  r.rec.length = 0;
  ASSERT_EQ(mfReadFrame(&f.h, 0, 1000, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.length, 400u);
  for (size_t i = 400; i < r.buf.size(); ++i) ASSERT_EQ(r.buf[i], 0xEE) << "byte " << i << " past the record";
  const std::vector<int16_t> a = Pan({s.a}, 2, "c0=c0|c1=c1");
  EXPECT_EQ(memcmp(r.buf.data(), a.data(), 400), 0);
  // A given picture size: black 4:2:2 pictures of it.
  XJQVIDEO v{};
  v.bmi.width = 1920;
  v.bmi.height = -1080;
  v.rate = 25;
  v.scale = 1;
  ASSERT_EQ(mfSetFileInfo(&f.h, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame pic(8 << 20);
  ASSERT_EQ(mfReadFrame(&f.h, 7, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
  // 1920 * 1080 * 2 bytes per pixel is 4147200, so the negative height counts by its size. The 8
  // MiB buffer leaves room to spare.
  ASSERT_EQ(pic->length, 4147200u);
  // Chroma comes first in each byte pair: 0x80 is neutral chroma and 0x10 is video black luma.
  const uint8_t black[4] = {0x80, 0x10, 0x80, 0x10};
  for (uint32_t i = 0; i < pic->length; i += 4) ASSERT_EQ(memcmp(pic->data + i, black, 4), 0) << "byte " << i;
}

TEST(AudioSelection, FilesThatRouteNothingDoNotOpen)
{
  REQUIRE_SOURCES();
  // Three ways to route nothing: no XML at all, another root element, and a list without channel1,
  // which ends before it begins. The last two name a.wav, which exists, so the source is not the
  // reason for the refusal.
  const std::string rows[][2] = {
      {"notxml.audio", "this is not xml"},
      {"other.audio", "<?xml version=\"1.0\"?><channels><channel1><sourcefile>a.wav</sourcefile></channel1></channels>"},
      {"nofirst.audio", "<?xml version=\"1.0\"?><audiochannels><channel2><sourcefile>a.wav</sourcefile></channel2>"
                        "</audiochannels>"},
  };
  for (const auto& r : rows) {
    const std::string p = Dir().file(r[0]);
    ASSERT_TRUE(pt::writeFile(p, r[1]));
    pt::OpenedFile f(p);
    EXPECT_EQ(f.h, nullptr) << r[0];
  }
}

TEST(AudioSelection, ProbeClaimsOnlySelectionFiles)
{
  pt::Plugin p("kvx_audio.k3q");
  ASSERT_TRUE(p.ok());
  uint32_t n = 0;
  // Index 0xFFFFFFFF asks for the interface version and stores the number of file types. Index 0
  // then describes the single type, and index 1 is already out of range and returns an error code.
  EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, &n), MF_INTERFACE_VERSION);
  EXPECT_EQ(n, 1u);
  FILETYPEINFO t{};
  ASSERT_EQ(p.check(nullptr, 0, &t), 0u);
  EXPECT_EQ(t.fileType, 140u);
  EXPECT_STREQ(t.patterns, "*.audio");
  EXPECT_EQ(p.check(nullptr, 1, &t), 0xE8023026u);
  EXPECT_EQ(p.check("", 0, nullptr), MF_CHECK_TAKE);
  // The test creates none of these paths, so the answer has to come from the name. The extension
  // matches in either case, and the media files a selection may refer to are refused.
  EXPECT_EQ(p.check("/x/y.audio", MF_ACCESS_READ, nullptr), MF_CHECK_TAKE);
  EXPECT_EQ(p.check("/x/y.AUDIO", MF_ACCESS_READ, nullptr), MF_CHECK_TAKE);
  EXPECT_EQ(p.check("/x/y.wav", MF_ACCESS_READ, nullptr), MF_CHECK_REFUSE);
  EXPECT_EQ(p.check("/x/y.mxf", MF_ACCESS_READ, nullptr), MF_CHECK_REFUSE);
}

} // namespace
