// The real-time index reader through the host. ProRes, DNxHR and DNxHD movies, each with eight
// channels of 24-bit sound and a timecode, copied by mfcopy with
// WriteRUZuvorFile on, is played through its ".rtin": the clip has
// ffprobe's size, rate, length and start timecode, its stored frames are
// ffmpeg's stream copy (framemd5), its reference answers ffprobe's packet
// positions and sizes, its pairs ffmpeg's samples. An index a writer still
// grows is followed; index and media moved together still open, and a
// source named outside the index's folder is refused.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "../../../support/configscratch.h"
#include "kvaudiomono.h"
#include "index_test_util.h"
#include "kvcfg.h"
#include "madeonce.h"
#include "mediacmd.h"
#include "plugin_test_util.h"
#include "realtimeindex.h"
#include "tcconv.h"

namespace {

using pt::command;
using pt::lines;
using pt::ourMd5s;
using pt::packetMd5s;
using pt::q;
using pt::toolPath;

// Waits for a condition with a deadline.
template <typename F>
bool waitFor(F done, int ms = 5000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}


// One movie and its index for the whole program.
// The picture codecs of the movies: ffmpeg's encoder options.
struct MovieCodec {
  const char* name;
  const char* options;
};
const MovieCodec kMovieCodecs[] = {{"prores", "-c:v prores_ks -profile:v 3"},
                                   {"dnxhr", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p"},
                                   {"dnxhd", "-s 1280x720 -c:v dnxhd -b:v 90M -pix_fmt yuv422p"}};

class RuZuvorRead : public ::testing::TestWithParam<MovieCodec> {
protected:
  static void SetUpTestSuite()
  {
    s_config = lumrixtest::freshConfig("ruzuvor");
    if (!pt::haveFfmpeg()) return;
    char dir[] = "/tmp/rz-XXXXXX";
    if (!mkdtemp(dir)) return;
    s_dir = dir;
    std::string pan = "pan=8c";
    for (int i = 0; i < 8; ++i) pan += "|c" + std::to_string(i) + "=0." + std::to_string(9 - i) + "*c0";
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    bool made = true;
    for (const MovieCodec& c : kMovieCodecs) {
      const std::string sub = s_dir + "/" + c.name, src = sub + "/src.mov";
      made = made && pt::run("mkdir " + q(sub)) == 0 &&
             pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                     "'sine=frequency=440:sample_rate=48000' -filter_complex '[1:a]" + pan +
                     "[a]' -map 0:v -map '[a]' -t 1.2 " + c.options + " -c:a pcm_s24le -timecode 01:00:00:00 -y " +
                     q(src)) == 0 &&
             pt::run(q(toolPath("mfcopy")) + " -p " + q(src) + " " + q(sub + "/m.mov") + " 164 2>/dev/null") == 0;
    }
    on = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    s_ready = made;
  }
  static void TearDownTestSuite()
  {
    if (!s_dir.empty()) pt::run("rm -rf " + q(s_dir));
    lumrixtest::removeConfig(s_config);
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    ASSERT_TRUE(s_ready) << "the movies and their indexes could not be made";
  }
  std::string movie() const { return s_dir + "/" + GetParam().name + "/m.mov"; }
  std::string index() const { return s_dir + "/" + GetParam().name + "/m.rtin"; }

  static std::string s_config, s_dir;
  static bool s_ready;
};
std::string RuZuvorRead::s_config, RuZuvorRead::s_dir;
bool RuZuvorRead::s_ready = false;
INSTANTIATE_TEST_SUITE_P(Codecs, RuZuvorRead, ::testing::ValuesIn(kMovieCodecs),
                         [](const ::testing::TestParamInfo<MovieCodec>& i) { return std::string(i.param.name); });

TEST_P(RuZuvorRead, OpensWithTheMoviesSizeRateLengthAndTimecode)
{
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  const std::string probe = pt::runText("ffprobe -v error -select_streams v:0 -show_entries "
                                        "stream=width,height,r_frame_rate,nb_frames:stream_tags=timecode "
                                        "-of default=nw=1 " + q(movie()));
  std::ostringstream ours;
  ours << "width=" << f.sys.width << "\nheight=" << f.sys.height << "\nr_frame_rate=" << f.vid.rate << "/"
       << f.vid.scale << "\nnb_frames=" << f.vid.length;
  MEDIACMD c = command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4097);
  EXPECT_EQ(mfSetMode(&f.h, &c), 1u);
  char text[16] = {};
  tcconvFramesToText(uint32_t(c.start), TCCONV_TYPE_25, text);
  ours << "\nTAG:timecode=" << text << "\n";
  EXPECT_EQ(ours.str(), probe);
  // Of its recording's type: the QuickTime movie ffprobe finds.
  EXPECT_NE(pt::runText("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + q(movie())).find("mov"),
            std::string::npos);
  EXPECT_EQ(f.sys.fileType, 164u);
  EXPECT_EQ(f.vid.fileType, 164u);
  // A finished index: not growing, frame n answers past the end.
  MEDIACMD g = command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4114);
  mfSetMode(&f.h, &g);
  EXPECT_EQ(g.value, 0);
  EXPECT_EQ(mfReadFrame(&f.h, f.vid.length, 1, 1, MF_READ_VIDEO, nullptr, nullptr), 0u);
  pt::RawFrame past(1024);
  EXPECT_EQ(mfReadFrame(&f.h, f.vid.length, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0xE802400Du);
  // Read-only.
  pt::Frame w(1024);
  EXPECT_NE(mfWriteFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, w.get(), nullptr), 0u);
}

TEST_P(RuZuvorRead, StoredFramesAreFfmpegsStreamCopyInOrderAndAtRandom)
{
  const std::vector<std::string> want = packetMd5s(movie());
  ASSERT_EQ(want.size(), 30u);
  EXPECT_EQ(ourMd5s(index()), want);
  // At random positions the same bytes as in order.
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  std::vector<std::vector<uint8_t>> inOrder(want.size());
  for (uint32_t i = 0; i < want.size(); ++i) ASSERT_EQ(f.read(i, &inOrder[i]), 0u) << i;
  std::mt19937 rng(70);
  for (int k = 0; k < 50; ++k) {
    const uint32_t i = rng() % uint32_t(want.size());
    std::vector<uint8_t> again;
    ASSERT_EQ(f.read(i, &again), 0u) << i;
    EXPECT_TRUE(again == inOrder[i]) << "frame " << i;
  }
}

TEST_P(RuZuvorRead, ReferenceAnswersAreFfprobesPacketPositionsAndSizes)
{
  const std::vector<std::string> want =
      lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " + q(movie())));
  ASSERT_EQ(want.size(), 30u);
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  for (uint32_t i = 0; i < want.size(); ++i) {
    pt::RawFrame r(16);
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, r.get(), nullptr), 0u) << i;
    EXPECT_EQ(std::to_string(r.rec.refSize) + "," + std::to_string(r.rec.position), want[i]) << "frame " << i;
    char name[64];
    dframeRefName(r.get(), name, sizeof name);
    EXPECT_EQ(std::string(name), movie());
  }
  pt::RawFrame old(16);
  old.rec.version = 1;
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, old.get(), nullptr), 0xE8024018u);
}

TEST_P(RuZuvorRead, SoundPairsAreFfmpegsSamples)
{
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(movie()) +
                        " -filter_complex amerge=inputs=$(ffprobe -v error -select_streams a -show_entries "
                        "stream=index -of csv=p=0 " + q(movie()) + " | wc -l) -f s32le -",
                    &pcm),
            0);
  const size_t frames = pcm.size() / 32;
  ASSERT_GT(frames, 48000u);
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  for (uint32_t pair = 0; pair < 4; ++pair) {
    // Read in pieces of one frame's samples (1920), as a player does.
    std::vector<uint8_t> ours;
    for (uint32_t at = 0; at < frames;) {
      pt::RawFrame r(1920 * 8);
      const uint32_t res = mfReadFrame(&f.h, at, 1920, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr);
      ASSERT_EQ(res, 0u) << "pair " << pair << " sample " << at;
      ASSERT_GT(r.rec.length, 0u);
      ours.insert(ours.end(), r.buf.begin(), r.buf.begin() + r.rec.length);
      at += r.rec.length / 8;
    }
    ASSERT_EQ(ours.size(), frames * 8) << "pair " << pair;
    size_t differ = 0;
    for (size_t i = 0; i < frames; ++i)
      differ += memcmp(ours.data() + i * 8, pcm.data() + i * 32 + pair * 8, 8) != 0;
    EXPECT_EQ(differ, 0u) << "pair " << pair;
  }
}

TEST_P(RuZuvorRead, IndexAndMediaMovedTogetherStillOpen)
{
  char dir[] = "/tmp/rzm-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string to = std::string(dir) + "/sub";
  ASSERT_EQ(pt::run("mkdir " + q(to) + " && cp " + q(movie()) + " " + q(index()) + " " + q(to)), 0);
  {
    pt::OpenedFile f(to + "/m.rtin");
    ASSERT_NE(f.h, nullptr);
    std::vector<uint8_t> a, b;
    ASSERT_EQ(f.read(7, &a), 0u);
    pt::OpenedFile g(index());
    ASSERT_EQ(g.read(7, &b), 0u);
    EXPECT_TRUE(a == b);
    pt::RawFrame r(16);
    ASSERT_EQ(mfReadFrame(&f.h, 7, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
    char name[64];
    dframeRefName(r.get(), name, sizeof name);
    EXPECT_EQ(std::string(name), to + "/m.mov");
  }
  pt::run("rm -rf " + q(dir));
}

// A writer of raw 64x32 "yuv2" frames and their index beside them.
struct Recorder {
  static constexpr uint32_t kBytes = 64 * 32 * 2;
  std::string media, path;
  RuZuvorFile* index = nullptr;
  FILE* out = nullptr;
  int32_t track = -1;
  uint32_t frames = 0, start = 0;
  // The timecode (as a frame count) stored for frame n.
  std::function<uint32_t(uint32_t)> timecodeOf = [this](uint32_t n) { return start + n; };
  // The size stored for frame n.
  std::function<uint64_t(uint32_t)> sizeOf = [](uint32_t) { return uint64_t(kBytes); };
  // Entries of other tracks for frame n, added after its picture's.
  std::function<bool(uint32_t)> alsoAt = [](uint32_t) { return true; };

  Recorder(const std::string& dir, const std::string& source, uint32_t startTc, uint32_t compression = 0x32767579u,
           const char* mediaName = "rec.yuv", uint32_t fileType = 0, int32_t height = 32)
      : media(dir + "/" + mediaName), path(dir + "/rec.rtin"), start(startTc)
  {
    out = fopen(media.c_str(), "wb");
    index = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE | RUZUVOR_SMALL_BLOCKS, nullptr);
    XJQBITMAPHEADER b = {};
    b.size = 40;
    b.width = 64;
    b.height = height;
    b.planes = 1;
    b.bitCount = 16;
    b.compression = compression;
    b.sizeImage = kBytes;
    if (index)
      track = ruZuvorAddVideoTrack(index, &b, 1, 25, source.empty() ? media.c_str() : source.c_str(), fileType);
  }
  ~Recorder() { finish(); }
  // A stereo 16-bit sound track of `source`, an entry of `samples` samples
  // a frame (one after another in the file) stamped with `stampOf`'s
  // packed timecode; the track's number.
  int32_t addStereoSound(const std::string& source, uint32_t samples, std::function<uint32_t(uint32_t)> stampOf)
  {
    XJQWAVEFORMAT w = {};
    w.formatTag = 1;
    w.channels = 2;
    w.samplesPerSec = 48000;
    w.bitsPerSample = 16;
    w.blockAlign = 4;
    w.avgBytesPerSec = 192000;
    const int32_t t = ruZuvorAddAudioTrack(index, &w, 1, 48000, source.c_str(), 0);
    if (t >= 0)
      alsoAt = [this, t, samples, stampOf](uint32_t n) {
        const uint32_t tc = stampOf(n);
        return ruZuvorAddFrame(index, uint32_t(t), n, uint64_t(n) * samples * 4, samples * 4, tc, 0,
                               TCCONV_TYPE_25, 0, 0, tc, 0, 0, 0) == 0;
      };
    return t;
  }
  bool add(uint32_t n)
  {
    for (uint32_t i = 0; i < n; ++i, ++frames) {
      std::vector<uint8_t> pic(kBytes, uint8_t(frames));
      if (fwrite(pic.data(), 1, pic.size(), out) != pic.size()) return false;
      fflush(out);
      const uint32_t day = tcconvDayLastFrame(TCCONV_TYPE_25) + 1;
      const uint32_t tc = tcconvFramesToBcd(timecodeOf(frames) % day, TCCONV_TYPE_25);
      if (ruZuvorAddFrame(index, uint32_t(track), frames, uint64_t(frames) * kBytes, sizeOf(frames), tc, 0,
                          0x10000000u | TCCONV_TYPE_25, 0, 0, tc, 0, 0, 0) != 0 ||
          !alsoAt(frames))
        return false;
    }
    return ruZuvorWriteHeader(index, 1) == 0;
  }
  void finish()
  {
    if (index) ruZuvorClose(index);
    if (out) fclose(out);
    index = nullptr;
    out = nullptr;
  }
};

// A raw recording whose stored source is gone (moved from the capture
// machine) plays from the file of the index's name beside it, the
// extension chosen by the compression; without that file it fails.
TEST(RuZuvorRaw, AMovedRawRecordingPlaysTheFileOfTheIndexsNameBesideIt)
{
  lumrixtest::ConfigScratch config("ruzuvor-raw");
  const struct {
    uint32_t compression;
    const char* media;
  } cases[] = {{0x32767579u, "rec.yuv"}, {0x76323130u, "rec.yuv10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    pt::TempDir dir;
    Recorder rec(dir.path(), "/capture-machine/d1/take.raw", 0, c.compression, c.media);
    ASSERT_NE(rec.index, nullptr);
    ASSERT_TRUE(rec.add(5));
    rec.finish();
    {
      pt::OpenedFile f(rec.path);
      ASSERT_NE(f.h, nullptr);
      EXPECT_EQ(f.vid.length, 5u);
      for (uint32_t n = 0; n < 5; ++n) {
        std::vector<uint8_t> pic;
        ASSERT_EQ(f.read(n, &pic), 0u) << n;
        EXPECT_EQ(pic, std::vector<uint8_t>(Recorder::kBytes, uint8_t(n))) << n;
      }
    }
    ASSERT_EQ(unlink(rec.media.c_str()), 0);
    pt::OpenedFile gone(rec.path);
    EXPECT_EQ(gone.h, nullptr);
  }
}

// A site keeps its indexes in ".../extra/<site>/" and their media in
// ".../media/": with the site folder set, a source gone from its stored
// place and not beside the index is found there; without it the open
// fails.
TEST(RuZuvorRaw, ASitesIndexFindsItsSourceInTheMediaFolder)
{
  lumrixtest::ConfigScratch config("ruzuvor-site");
  pt::TempDir root;
  const std::string indexes = root.file("extra/studio2/day1");
  ASSERT_EQ(pt::run("mkdir -p " + q(indexes) + " " + q(root.file("media"))), 0);
  {
    Recorder rec(indexes, "/capture-machine/d1/take.yuv", 0, 0x32767579u, "../../../media/take.yuv");
    ASSERT_NE(rec.index, nullptr);
    ASSERT_TRUE(rec.add(4));
  }
  const std::string index = indexes + "/rec.rtin";
  for (const char* site : {"", "studio1", "studio2"}) {
    SCOPED_TRACE(site);
    ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\KVRUzuvor", "RelocationSiteFolder",
                               const_cast<char*>(site), nullptr, 1),
              0);
    pt::OpenedFile f(index);
    if (std::string(site) != "studio2") {
      EXPECT_EQ(f.h, nullptr);
      continue;
    }
    ASSERT_NE(f.h, nullptr);
    for (uint32_t n = 0; n < 4; ++n) {
      std::vector<uint8_t> pic;
      ASSERT_EQ(f.read(n, &pic), 0u) << n;
      EXPECT_EQ(pic, std::vector<uint8_t>(Recorder::kBytes, uint8_t(n))) << n;
    }
  }
}

// Caption entries in the forms recorders store them come out in the
// host's caption form: a "cdat" box's 608 pair, a "ccdp" box's packet and
// a packet behind an ancillary-data header (after other bytes), each
// moved behind the 0x61 0x01 length header; a packet claiming more bytes
// than the entry holds is cut to them.
TEST(RuZuvorCaptions, BoxesAndAncillaryPacketsBecomeTheHostsCaptionForm)
{
  lumrixtest::ConfigScratch config("ruzuvor-captions");
  pt::TempDir dir;
  std::vector<uint8_t> cdp = {0x96, 0x69, 20};
  for (uint8_t i = 0; cdp.size() < 20; ++i) cdp.push_back(uint8_t(0xA0 + i));
  std::vector<std::vector<uint8_t>> entries;
  entries.push_back({0, 0, 0, 10, 'c', 'd', 'a', 't', 0x94, 0x2C});
  std::vector<uint8_t> box = {0, 0, 0, 28, 'c', 'c', 'd', 'p'};
  box.insert(box.end(), cdp.begin(), cdp.end());
  entries.push_back(box);
  std::vector<uint8_t> anc = {1, 2, 3, 4, 5, 6, 0x61, 0x01, 17};
  anc.insert(anc.end(), cdp.begin(), cdp.end());
  entries.push_back(anc);
  std::vector<uint8_t> cut = {0, 0, 0, 28, 'c', 'c', 'd', 'p', 0x96, 0x69, 200, 1, 2, 3};
  entries.push_back(cut);
  // Each frame's entry a place of its own (entries sharing entry 0's place
  // mark a data track that is not captions; offset 0 is no caption).
  std::vector<uint8_t> data(16, 0);
  std::vector<uint64_t> at;
  for (uint32_t n = 0; n < 30; ++n) {
    const auto& e = entries[n % entries.size()];
    at.push_back(data.size());
    data.insert(data.end(), e.begin(), e.end());
  }
  ASSERT_TRUE(pt::writeFile(dir.file("cc.bin"), data.data(), data.size()));
  {
    Recorder rec(dir.path(), "", 0);
    const int32_t t = ruZuvorAddDataTrack(rec.index, "", 1, 25, dir.file("cc.bin").c_str(), 0);
    ASSERT_GE(t, 0);
    rec.alsoAt = [&](uint32_t n) {
      return ruZuvorAddFrame(rec.index, uint32_t(t), n, at[n], entries[n % entries.size()].size(), 0xFFFFFFFFu, 0, 0, 0, 0,
                             0xFFFFFFFFu, 0, 0, 0) == 0;
    };
    ASSERT_TRUE(rec.add(30));
  }
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  std::vector<uint8_t> packet = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 20};
  packet.insert(packet.end(), cdp.begin(), cdp.end());
  std::vector<uint8_t> behindAnc = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 17};
  behindAnc.insert(behindAnc.end(), cdp.begin(), cdp.end());
  const struct {
    uint32_t flags;
    std::vector<uint8_t> bytes;
  } want[] = {
      {0x100, {0x94, 0x2C}},
      {0x1000, std::vector<uint8_t>(packet.begin() + 4, packet.end())},
      {0x1000, std::vector<uint8_t>(behindAnc.begin(), behindAnc.begin() + 17 + 7)},
      {0x1000, {0x61, 0x01, 200, 0x96, 0x69, 200, 1, 2, 3}},
  };
  for (uint32_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    pt::RawFrame r(Recorder::kBytes);
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    const auto& w = want[n % 4];
    EXPECT_EQ(r.rec.captionFlags & 0xFF00u, w.flags);
    const size_t from = w.flags == 0x1000 && n % 4 != 2 ? 4 : 0;
    ASSERT_EQ(r.rec.captionLength, w.bytes.size() + from);
    EXPECT_EQ(std::vector<uint8_t>(r.rec.caption + from, r.rec.caption + r.rec.captionLength), w.bytes);
  }
}

TEST(RuZuvorGrowing, LengthFollowsTheWriterAcrossMidnight)
{
  lumrixtest::ConfigScratch config("ruzuvor-grow");
  pt::TempDir dir;
  // Starts at 23:59:59:00: the recording crosses midnight after 25 frames.
  const uint32_t start = tcconvDayLastFrame(TCCONV_TYPE_25) + 1 - 25;
  Recorder rec(dir.path(), "", start);
  ASSERT_NE(rec.index, nullptr);
  ASSERT_TRUE(rec.add(24));
  pt::OpenedFile f(rec.path);
  ASSERT_NE(f.h, nullptr);
  // Still written: the clip is long, the edge not yet there.
  EXPECT_GE(f.vid.length, 1040000u);
  MEDIACMD g = command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4114);
  mfSetMode(&f.h, &g);
  EXPECT_EQ(g.value, 0x10000000);
  std::vector<uint8_t> pic;
  ASSERT_EQ(f.read(23, &pic), 0u);
  EXPECT_EQ(pic, std::vector<uint8_t>(Recorder::kBytes, 23));
  pt::RawFrame r(Recorder::kBytes);
  EXPECT_EQ(mfReadFrame(&f.h, 40, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0x68024023u);
  // A writer thread goes on and finishes; each frame reads once its entry
  // is out, and the edge answers "not yet" until then.
  std::atomic<bool> ok{true}, reading{true};
  std::thread writer([&] {
    for (int k = 0; k < 4; ++k)
      if (!rec.add(5)) ok = false;
    rec.finish();
  });
  // The host asks for the growth state from its own thread meanwhile.
  std::thread poller([&] {
    while (reading) {
      MEDIACMD q = command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4114);
      mfSetMode(&f.h, &q);
    }
  });
  // Played in a function of its own, so the threads are joined however
  // it ends.
  const auto play = [&] {
    const uint32_t day = tcconvDayLastFrame(TCCONV_TYPE_25) + 1;
    for (uint32_t n = 24; n < 44; ++n) {
      pt::RawFrame fr(Recorder::kBytes);
      uint32_t res = 0;
      ASSERT_TRUE(waitFor([&] {
        res = mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, fr.get(), nullptr);
        return res != 0x68024023u;
      })) << n;
      ASSERT_EQ(res, 0u) << n;
      EXPECT_EQ(fr.rec.data[0], uint8_t(n)) << n;
      EXPECT_EQ(fr.rec.tc1, (start + n) % day) << "frame " << n;
    }
  };
  play();
  reading = false;
  poller.join();
  writer.join();
  EXPECT_TRUE(ok);
  // Finished: the end answers past the end.
  pt::RawFrame end(Recorder::kBytes);
  EXPECT_EQ(mfReadFrame(&f.h, 44, 1, 1, MF_READ_VIDEO, end.get(), nullptr), 0xE802400Du);
  MEDIACMD done = command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4114);
  mfSetMode(&f.h, &done);
  EXPECT_EQ(done.value, 0);
  EXPECT_EQ(f.read(0, &pic), 0u);
}

TEST(RuZuvorSources, ASourceOutsideTheIndexFolderIsRefused)
{
  lumrixtest::ConfigScratch config("ruzuvor-outside");
  pt::TempDir outside, dir;
  ASSERT_TRUE(pt::writeFile(outside.file("secret.yuv"), std::string(Recorder::kBytes * 30, 'x')));
  {
    // The recorder's own frames under another name than the index's (a
    // raw file of the index's name would be taken instead).
    Recorder rec(dir.path(), outside.file("secret.yuv"), 0, 0x32767579u, "frames.bin");
    ASSERT_TRUE(rec.add(30));
  }
  pt::OpenedFile f(dir.file("rec.rtin"));
  EXPECT_EQ(f.h, nullptr);
}

} // namespace

namespace {

// Stored timecodes one frame off are carried as an offset; five off, the
// index is searched for the entry that holds the expected timecode.
TEST(RuZuvorTimecode, OneFrameShiftWithoutSearchFiveFramesSearched)
{
  lumrixtest::ConfigScratch config("ruzuvor-tc");
  pt::TempDir dir;
  const uint32_t start = 90000;  // 01:00:00:00
  {
    Recorder rec(dir.path(), "", start);
    // From frame 10 the stored timecode runs one ahead; from frame 20 (five
    // frames lost by the recorder) five ahead.
    rec.timecodeOf = [&](uint32_t n) { return start + n + (n >= 20 ? 5 : n >= 10 ? 1 : 0); };
    ASSERT_TRUE(rec.add(40));
  }
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  struct Case {
    uint32_t frame;
    uint8_t entry;  // whose picture it reads
  };
  // 10 to 19: +1, no search (the pictures stay their own);
  // 25: the search finds entry 20 (stored 01:00:01:00, the expected one).
  const Case cases[] = {{0, 0}, {5, 5}, {10, 10}, {15, 15}, {19, 19}, {25, 20}, {26, 21}, {30, 25}};
  for (const Case& c : cases) {
    pt::RawFrame r(Recorder::kBytes);
    ASSERT_EQ(mfReadFrame(&f.h, c.frame, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << c.frame;
    EXPECT_EQ(r.rec.data[0], c.entry) << "frame " << c.frame;
    EXPECT_EQ(r.rec.tc1, start + c.frame) << "frame " << c.frame;
  }
}

// A frame whose timecode no entry holds (the recorder lost it) reads as a
// blank frame stamped with the expected timecode.
TEST(RuZuvorTimecode, AFrameNoEntryHoldsIsBlankAtItsTimecode)
{
  lumrixtest::ConfigScratch config("ruzuvor-blank");
  pt::TempDir dir;
  const uint32_t start = 90000;
  {
    Recorder rec(dir.path(), "", start);
    rec.timecodeOf = [&](uint32_t n) { return start + n + (n >= 20 ? 6 : 0); };
    ASSERT_TRUE(rec.add(40));
  }
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  pt::RawFrame r(Recorder::kBytes);
  ASSERT_EQ(mfReadFrame(&f.h, 24, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.length, 1024u);
  EXPECT_NE(r.rec.flags & 0x40000000u, 0u);
  EXPECT_NE(r.rec.positionFlags & 0x80u, 0u);
  EXPECT_EQ(r.rec.tc1, start + 24);
  // Frame 26 is found six entries back: entry 20 holds start + 26.
  pt::RawFrame next(Recorder::kBytes);
  ASSERT_EQ(mfReadFrame(&f.h, 26, 1, 1, MF_READ_VIDEO, next.get(), nullptr), 0u);
  EXPECT_EQ(next.rec.data[0], 20);
  EXPECT_EQ(next.rec.tc1, start + 26);
}

// A clip is of its recording's file type, corrected where a writer named
// it wrongly: XDCAM HD (192) only for MPEG-2 of 720 or 1080 lines, D-10
// (207) only for standard-definition MPEG-2 of D-10's frame sizes; a
// movie's MPEG-2 stays a movie's; an index naming no type is this
// reader's (173).
TEST(RuZuvorTypes, TheRecordingsFileTypeCorrectedWhereItsWriterNamedItWrongly)
{
  constexpr uint32_t kMpgv = 0x7667706Du, kD10 = 0x3031446Du, kXd5c = 0x63356478u, k2vuy = 0x79757632u;
  const struct {
    const char* name;
    uint32_t code, type;
    int32_t height;
    uint64_t size;          // every picture's
    uint32_t wantType, wantCode;
  } cases[] = {
      {"xdcam_hd", kXd5c, 192, 1080, 4096, 192, kXd5c},
      {"xdcam_not_mpeg", k2vuy, 192, 1080, 4096, 172, k2vuy},
      {"xdcam_sd", kMpgv, 192, 576, 4096, 172, kMpgv},
      {"d10_sizes", kMpgv, 172, 608, 250000, 207, kD10},
      {"sd_long_gop", kMpgv, 172, 576, 4096, 172, kMpgv},
      {"movie_sd_mpeg2", kMpgv, 164, 576, 4096, 164, kMpgv},
      {"op1a_uncompressed", k2vuy, 172, 576, 4096, 172, k2vuy},
      {"no_type", k2vuy, 0, 32, 4096, 173, k2vuy},
  };
  for (const auto& c : cases) {
    lumrixtest::ConfigScratch config("ruzuvor-types");
    pt::TempDir dir;
    {
      Recorder rec(dir.path(), "", 90000, c.code, "rec.yuv", c.type, c.height);
      rec.sizeOf = [&](uint32_t) { return c.size; };
      ASSERT_TRUE(rec.add(30)) << c.name;
    }
    pt::OpenedFile f(dir.file("rec.rtin"));
    ASSERT_NE(f.h, nullptr) << c.name;
    EXPECT_EQ(f.sys.fileType, c.wantType) << c.name;
    EXPECT_EQ(f.vid.fileType, c.wantType) << c.name;
    EXPECT_EQ(f.vid.bmi.compression, c.wantCode) << c.name;
  }
}

// Sound keeps in step with the pictures by its entries' timecodes: where
// the recorder lost three frames of sound (entry 10 holds frame 13's), a
// read searches the entry that holds its picture's timecode and reads on
// from it; a frame whose sound no entry holds reads as silence stamped
// with its timecode.
TEST(RuZuvorTimecode, SoundIsReadFromTheEntryOfItsPicturesTimecode)
{
  lumrixtest::ConfigScratch config("ruzuvor-soundtc");
  pt::TempDir dir;
  constexpr uint32_t kSamples = 1920, kFrames = 40, kStart = 90000;  // 01:00:00:00
  constexpr uint32_t kLost = 3, kFrom = 10;
  // Entry n's samples: left n * 100 + i % 100, right its negative.
  std::vector<int16_t> pcm(size_t(kSamples) * kFrames * 2);
  for (uint32_t n = 0; n < kFrames; ++n)
    for (uint32_t i = 0; i < kSamples; ++i) {
      pcm[(size_t(n) * kSamples + i) * 2] = int16_t(n * 100 + i % 100);
      pcm[(size_t(n) * kSamples + i) * 2 + 1] = int16_t(-int(n * 100 + i % 100));
    }
  ASSERT_TRUE(pt::writeFile(dir.file("s.pcm"), pcm.data(), pcm.size() * 2));
  {
    Recorder rec(dir.path(), "", kStart);
    ASSERT_GE(rec.addStereoSound(dir.file("s.pcm"), kSamples,
                                 [&](uint32_t n) {
                                   return tcconvFramesToBcd(kStart + n + (n >= kFrom ? kLost : 0), TCCONV_TYPE_25);
                                 }),
              0);
    ASSERT_TRUE(rec.add(kFrames));
  }
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  struct Case {
    uint32_t frame;  // the picture whose sound is read
    int entry;       // the entry it comes from, -1 for silence
  };
  // In order: 5 and 9 their own; 11 lost; 15 from entry 12, 16 (the next
  // samples) and 30 (a jump) the same three entries back.
  const Case cases[] = {{5, 5}, {9, 9}, {11, -1}, {15, 12}, {16, 13}, {30, 27}, {2, 2}};
  for (const Case& c : cases) {
    pt::RawFrame r(kSamples * 4);
    ASSERT_EQ(mfReadFrame(&f.h, c.frame * kSamples, kSamples, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << c.frame;
    ASSERT_EQ(r.rec.length, kSamples * 4) << c.frame;
    std::vector<int16_t> want(size_t(kSamples) * 2, 0);
    if (c.entry >= 0) want.assign(pcm.begin() + ptrdiff_t(c.entry) * kSamples * 2, pcm.begin() + ptrdiff_t(c.entry + 1) * kSamples * 2);
    EXPECT_EQ(memcmp(r.buf.data(), want.data(), want.size() * 2), 0) << "frame " << c.frame;
    if (c.entry < 0) {
      EXPECT_NE(r.rec.flags & 0x40000000u, 0u);
      EXPECT_EQ(r.rec.tc1, kStart + c.frame);
    }
  }
}

// Sound entries whose timecodes cannot keep it in step (all alike, or
// none) play entry by entry as stored, the lost frames' included.
TEST(RuZuvorTimecode, SoundWithoutUsableTimecodesPlaysAsStored)
{
  constexpr uint32_t kSamples = 1920, kFrames = 20, kStart = 90000;
  for (const uint32_t stamp : {tcconvFramesToBcd(kStart, TCCONV_TYPE_25), 0xFFFFFFFFu}) {
    lumrixtest::ConfigScratch config("ruzuvor-soundtc-off");
    pt::TempDir dir;
    std::vector<int16_t> pcm(size_t(kSamples) * kFrames * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i / (kSamples * 2) * 100 + i % 77);
    ASSERT_TRUE(pt::writeFile(dir.file("s.pcm"), pcm.data(), pcm.size() * 2));
    {
      Recorder rec(dir.path(), "", kStart);
      // The pictures lost frames 10 to 12: their timecodes jump.
      rec.timecodeOf = [&](uint32_t n) { return kStart + n + (n >= 10 ? 3 : 0); };
      ASSERT_GE(rec.addStereoSound(dir.file("s.pcm"), kSamples, [&](uint32_t) { return stamp; }), 0);
      ASSERT_TRUE(rec.add(kFrames));
    }
    pt::OpenedFile f(dir.file("rec.rtin"));
    ASSERT_NE(f.h, nullptr);
    for (uint32_t frame : {5u, 15u}) {
      pt::RawFrame r(kSamples * 4);
      ASSERT_EQ(mfReadFrame(&f.h, frame * kSamples, kSamples, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << frame;
      ASSERT_EQ(r.rec.length, kSamples * 4);
      EXPECT_EQ(memcmp(r.buf.data(), pcm.data() + size_t(frame) * kSamples * 2, kSamples * 4), 0) << frame;
      // The pictures play as stored too (no search for the lost ones).
      pt::RawFrame v(Recorder::kBytes);
      ASSERT_EQ(mfReadFrame(&f.h, frame, 1, 1, MF_READ_VIDEO, v.get(), nullptr), 0u) << frame;
      EXPECT_EQ(v.rec.data[0], frame) << frame;
    }
  }
}

// Two mono tracks play as one interleaved stereo pair; a lone mono track
// repeats its left channel on the right.
TEST(RuZuvorSound, MonoTracksPairedAndALoneOneRepeated)
{
  lumrixtest::ConfigScratch config("ruzuvor-mono");
  pt::TempDir dir;
  constexpr uint32_t kSamples = 1920, kFrames = 30;
  std::vector<int16_t> left(kSamples * kFrames), right(left.size()), lone(left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = int16_t(i * 7);
    right[i] = int16_t(-int(i) * 3);
    lone[i] = int16_t(i * 11 + 5);
  }
  ASSERT_TRUE(pt::writeFile(dir.file("l.pcm"), left.data(), left.size() * 2));
  ASSERT_TRUE(pt::writeFile(dir.file("r.pcm"), right.data(), right.size() * 2));
  ASSERT_TRUE(pt::writeFile(dir.file("x.pcm"), lone.data(), lone.size() * 2));
  {
    Recorder rec(dir.path(), "", 90000);
    XJQWAVEFORMAT w = {};
    w.formatTag = 1;
    w.channels = 1;
    w.samplesPerSec = 48000;
    w.bitsPerSample = 16;
    w.blockAlign = 2;
    w.avgBytesPerSec = 96000;
    const int32_t tl = ruZuvorAddAudioTrack(rec.index, &w, 1, 48000, dir.file("l.pcm").c_str(), 0);
    const int32_t tr = ruZuvorAddAudioTrack(rec.index, &w, 1, 48000, dir.file("r.pcm").c_str(), 0);
    const int32_t tx = ruZuvorAddAudioTrack(rec.index, &w, 1, 48000, dir.file("x.pcm").c_str(), 0);
    ASSERT_GE(tl, 0);
    ASSERT_GE(tr, 0);
    ASSERT_GE(tx, 0);
    rec.alsoAt = [&](uint32_t n) {
      for (int32_t t : {tl, tr, tx})
        if (ruZuvorAddFrame(rec.index, uint32_t(t), n, uint64_t(n) * kSamples * 2, kSamples * 2, 0xFFFFFFFFu, 0,
                            TCCONV_TYPE_25, 0, 0, 0xFFFFFFFFu, kSamples, 0, 0) != 0)
          return false;
      return true;
    };
    ASSERT_TRUE(rec.add(kFrames));
  }
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  struct Want {
    uint32_t pair;
    const std::vector<int16_t>* l;
    const std::vector<int16_t>* r;
  };
  for (const Want& w : {Want{0, &left, &right}, Want{1, &lone, &lone}}) {
    // A read across an entry's end: samples 1000 to 4999.
    pt::RawFrame rec(4000 * 4);
    ASSERT_EQ(mfReadFrame(&f.h, 1000, 4000, 3u << (2 * w.pair), MF_READ_AUDIO, rec.get(), nullptr), 0u) << w.pair;
    ASSERT_EQ(rec.rec.length, 4000u * 4) << w.pair;
    std::vector<int16_t> want(8000);
    for (uint32_t i = 0; i < 4000; ++i) want[2 * i] = (*w.l)[1000 + i], want[2 * i + 1] = (*w.r)[1000 + i];
    EXPECT_EQ(memcmp(rec.buf.data(), want.data(), want.size() * 2), 0) << "pair " << w.pair;
  }
}

} // namespace

namespace {

// An index of one PCM sound track of `entries` entries of `samples`
// samples each, one after another in `source`.
bool writeSoundIndex(const std::string& path, const std::string& source, uint16_t channels, uint16_t bits,
                     uint32_t entries, uint32_t samples)
{
  RuZuvorFile* index = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE | RUZUVOR_SMALL_BLOCKS, nullptr);
  if (!index) return false;
  XJQWAVEFORMAT w = {};
  w.formatTag = 1;
  w.channels = channels;
  w.samplesPerSec = 48000;
  w.bitsPerSample = bits;
  w.blockAlign = uint16_t(channels * bits / 8);
  w.avgBytesPerSec = 48000u * w.blockAlign;
  const int32_t t = ruZuvorAddAudioTrack(index, &w, 1, 48000, source.c_str(), 0);
  bool ok = t >= 0;
  const uint64_t bytes = uint64_t(samples) * w.blockAlign;
  for (uint32_t n = 0; ok && n < entries; ++n)
    ok = ruZuvorAddFrame(index, uint32_t(t), n, n * bytes, bytes, 0xFFFFFFFFu, 0, TCCONV_TYPE_25, 0, 0,
                         0xFFFFFFFFu, samples, 0, 0) == 0;
  ok = ok && ruZuvorWriteHeader(index, 0) == 0;
  ruZuvorClose(index);
  return ok;
}

// An index of sound alone (a stereo 16-bit track of 24 entries, 48,048
// samples) opens as a clip at 30000/1001 of 48048 / 1602 + 1 = 30 frames,
// no pictures, its pair the source's samples; sox reads the same samples
// from the source.
TEST(RuZuvorSources, AnIndexOfSoundAlonePlaysItsSamples)
{
  lumrixtest::ConfigScratch config("ruzuvor-sound");
  pt::TempDir dir;
  constexpr uint32_t kEntries = 24, kSamples = 2002;
  std::vector<int16_t> pcm(size_t(kEntries) * kSamples * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 13 - 20000);
  ASSERT_TRUE(pt::writeFile(dir.file("s.pcm"), pcm.data(), pcm.size() * 2));
  ASSERT_TRUE(writeSoundIndex(dir.file("s.rtin"), dir.file("s.pcm"), 2, 16, kEntries, kSamples));
  pt::OpenedFile f(dir.file("s.rtin"));
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.rate, 30000u);
  EXPECT_EQ(f.vid.scale, 1001u);
  EXPECT_EQ(f.vid.length, 30u);
  uint32_t video = 0, audio = 0, info = 0;
  mfChannels(&f.h, &video, &audio, &info);
  EXPECT_EQ(video, 0u);
  EXPECT_EQ(audio, 3u);
  std::vector<uint8_t> ours;
  for (uint32_t s = 0; s < kEntries * kSamples; s += 4800) {
    pt::RawFrame r(4800 * 4);
    ASSERT_EQ(mfReadFrame(&f.h, s, 4800, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << s;
    ours.insert(ours.end(), r.buf.begin(), r.buf.begin() + r.rec.length);
  }
  std::vector<uint8_t> want;
  if (pt::run("sox --version") != 0) PT_SKIP_WITHOUT_TOOL() << "sox";
  ASSERT_EQ(pt::run("sox -t raw -r 48000 -e signed -b 16 -c 2 -L " + q(dir.file("s.pcm")) + " -t raw -", &want), 0);
  ASSERT_EQ(ours.size(), want.size());
  EXPECT_TRUE(ours == want);
}

// Sound kept in a second index "<name>A.rtin" beside a picture index
// without sound (a 24-bit stereo track in entries of 1920 samples): its
// pair reads the source's samples across entry ends, sox's decode of the
// source widened to 32 bits.
TEST(RuZuvorSources, SoundFromTheSeparateSoundIndexBesideIt)
{
  lumrixtest::ConfigScratch config("ruzuvor-separate");
  pt::TempDir dir;
  constexpr uint32_t kSamples = 1920, kFrames = 30;
  std::vector<uint8_t> pcm(size_t(kSamples) * kFrames * 6);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + i / 251);
  ASSERT_TRUE(pt::writeFile(dir.file("s24.pcm"), pcm.data(), pcm.size()));
  {
    Recorder rec(dir.path(), "", 0);
    ASSERT_TRUE(rec.add(kFrames));
  }
  ASSERT_TRUE(writeSoundIndex(dir.file("recA.rtin"), dir.file("s24.pcm"), 2, 24, kFrames, kSamples));
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  uint32_t video = 0, audio = 0, info = 0;
  mfChannels(&f.h, &video, &audio, &info);
  EXPECT_EQ(audio, 3u);
  std::vector<uint8_t> ours;
  for (uint32_t s = 0; s < kSamples * kFrames; s += 5000) {
    pt::RawFrame r(5000 * 8);
    ASSERT_EQ(mfReadFrame(&f.h, s, std::min(5000u, kSamples * kFrames - s), 3, MF_READ_AUDIO, r.get(), nullptr), 0u)
        << s;
    ours.insert(ours.end(), r.buf.begin(), r.buf.begin() + r.rec.length);
  }
  if (pt::run("sox --version") != 0) PT_SKIP_WITHOUT_TOOL() << "sox";
  std::vector<uint8_t> want;
  ASSERT_EQ(pt::run("sox -t raw -r 48000 -e signed -b 24 -c 2 -L " + q(dir.file("s24.pcm")) +
                        " -t raw -e signed -b 32 -L -",
                    &want),
            0);
  ASSERT_EQ(ours.size(), want.size());
  EXPECT_TRUE(ours == want);
}

// An entry of a damaged index claiming a 4 GiB frame fails its read (no
// buffer is sized after it); its neighbours read.
TEST(RuZuvorSources, AnEntryOfAHugeSizeFailsAlone)
{
  lumrixtest::ConfigScratch config("ruzuvor-huge");
  pt::TempDir dir;
  {
    Recorder rec(dir.path(), "", 0);
    rec.sizeOf = [](uint32_t n) { return n == 5 ? (uint64_t(4) << 30) : uint64_t(Recorder::kBytes); };
    ASSERT_TRUE(rec.add(30));
  }
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  std::vector<uint8_t> pic;
  EXPECT_EQ(f.read(4, &pic), 0u);
  EXPECT_EQ(mfReadFrame(&f.h, 5, 1, 1, MF_READ_VIDEO, nullptr, nullptr), 0u);
  pt::RawFrame r(Recorder::kBytes);
  EXPECT_NE(mfReadFrame(&f.h, 5, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
  EXPECT_EQ(f.read(6, &pic), 0u);
  EXPECT_EQ(pic, std::vector<uint8_t>(Recorder::kBytes, 6));
}

} // namespace

namespace {

// The index the transport-stream writer keeps beside its stream: the
// pictures come through the host's stream reader, the references from the
// index, both as ffmpeg and ffprobe find them in the stream; its length
// and start timecode those of the stream.
TEST(RuZuvorStream, TransportStreamIndexPlaysTheStream)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("ruzuvor-ts");
  pt::TempDir dir;
  const std::string src = dir.file("s.mov"), ts = dir.file("t.ts");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 1.2 -c:v libx264 "
                    "-preset ultrafast -bf 2 -g 25 -pix_fmt yuv420p -timecode 10:00:00:00 -y " + q(src)),
            0);
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  ASSERT_EQ(pt::run(q(toolPath("mfcopy")) + " -i " + q(src) + " " + q(ts) + " 78 >/dev/null 2>&1"), 0);
  const std::string rtin = dir.file("t.rtin");
  const std::vector<std::string> want = packetMd5s(ts);
  ASSERT_EQ(want.size(), 30u);
  EXPECT_EQ(ourMd5s(rtin), want);
  const std::vector<std::string> packets =
      lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " + q(ts)));
  pt::OpenedFile f(rtin);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.width, 320);
  EXPECT_EQ(f.sys.height, 240);
  EXPECT_EQ(f.vid.rate * 1u, 25u * f.vid.scale);
  // The length ffprobe counts; the start timecode the stream's LTC carries
  // (ffprobe's dump of its first code word: BCD digits, transmission order).
  EXPECT_EQ(std::to_string(f.vid.length),
            lines(pt::runText("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                              "stream=nb_read_packets -of csv=p=0 " + q(ts)))
                .at(0));
  unsigned w[8] = {};
  ASSERT_EQ(sscanf(pt::runText("ffprobe -v error -select_streams d:0 -read_intervals %+#1 -show_data -show_entries "
                               "packet=data -of default=nw=1:nk=1 " + q(ts)).c_str(),
                   " %*x: %2x%2x %2x%2x %2x%2x %2x%2x", &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]),
            8);
  char ltc[16] = {};
  snprintf(ltc, sizeof ltc, "%u%u:%u%u:%u%u:%u%u", w[7] & 3, w[6] & 15, w[5] & 7, w[4] & 15, w[3] & 7, w[2] & 15,
           w[1] & 3, w[0] & 15);
  MEDIACMD start = command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4097);
  EXPECT_EQ(mfSetMode(&f.h, &start), 1u);
  char text[16] = {};
  tcconvFramesToText(uint32_t(start.start), TCCONV_TYPE_25, text);
  EXPECT_EQ(std::string(text), ltc);
  EXPECT_EQ(std::string(ltc), "10:00:00:00");
  ASSERT_EQ(packets.size(), want.size());
  for (uint32_t i = 0; i < packets.size(); ++i) {
    pt::RawFrame r(16);
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, r.get(), nullptr), 0u) << i;
    // ffprobe ends a packet with side data with a comma.
    std::string p = packets[i];
    if (!p.empty() && p.back() == ',') p.pop_back();
    EXPECT_EQ(std::to_string(r.rec.refSize) + "," + std::to_string(r.rec.position), p) << "frame " << i;
  }
}

} // namespace

namespace {

// Item 233 names the picture source and replaces it with a file of the
// index's folder; a file elsewhere is refused and the old one stays.
TEST(RuZuvorSources, ReplacingTheSourceStaysInTheIndexFolder)
{
  lumrixtest::ConfigScratch config("ruzuvor-233");
  pt::TempDir dir, outside;
  {
    Recorder rec(dir.path(), "", 0);
    ASSERT_TRUE(rec.add(30));
  }
  ASSERT_EQ(pt::run("cp " + q(dir.file("rec.yuv")) + " " + q(dir.file("copy.yuv")) + " && cp " +
                    q(dir.file("rec.yuv")) + " " + q(outside.file("other.yuv"))),
            0);
  pt::OpenedFile f(dir.file("rec.rtin"));
  ASSERT_NE(f.h, nullptr);
  MEDIACMD get = command(MCMD_GET_ITEM, 233, 0);
  get.start = 0;
  EXPECT_EQ(mfSetMode(&f.h, &get), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(get.data)), dir.file("rec.yuv"));
  struct Case {
    std::string path;
    bool taken;
  };
  for (const Case& c : {Case{outside.file("other.yuv"), false}, Case{"../" + outside.path().substr(5) + "/other.yuv", false},
                        Case{dir.file("copy.yuv"), true}}) {
    MEDIACMD set = command(MCMD_SET_ITEM, 233, 0);
    set.start = 0;
    snprintf(reinterpret_cast<char*>(set.data), sizeof set.data, "%s", c.path.c_str());
    EXPECT_EQ(mfSetMode(&f.h, &set) == 1u, c.taken) << c.path;
    MEDIACMD now = command(MCMD_GET_ITEM, 233, 0);
    now.start = 0;
    mfSetMode(&f.h, &now);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(now.data)), dir.file(c.taken ? "copy.yuv" : "rec.yuv")) << c.path;
  }
  std::vector<uint8_t> pic;
  ASSERT_EQ(f.read(9, &pic), 0u);
  EXPECT_EQ(pic, std::vector<uint8_t>(Recorder::kBytes, 9));
}

} // namespace

namespace {

// The codec list, option table and items a host asks an unopened reader
// for, the picture sizes a request snaps to, and the picture record a
// caller sets (made uncompressed, top-down, its sizes consistent).
// The host's protected slot 81 of a plug-in object (named through a
// class of its own, called on the object).
struct PrivateDataSlot : CAMediaFile {
  static uint32_t call(CAMediaFile* o, XJQVIDEO** data, uint32_t* size)
  {
    return (o->*(&PrivateDataSlot::m_GetCodecPrivateData))(data, size);
  }
};

TEST(RuZuvorItems, CodecTablesItemsAndTheRecordACallerSets)
{
  lumrixtest::ConfigScratch config("ruzuvoritems");
  pt::Plugin plugin("kvx_ruzuvor.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.create(0);
  ASSERT_NE(o, nullptr);
  char name[64], text[128];
  uint32_t flags = 0, code = 9;
  EXPECT_EQ(o->GetCodecs(3, 0, name, text, &flags, &code), 0u);
  EXPECT_STREQ(name, "RGB Uncompressed");
  EXPECT_STREQ(text, "24 (32) Bit RGB Uncompressed");
  EXPECT_EQ(flags, 0x10000021u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(o->GetCodecs(uint32_t(-1), 0, name, text, &flags, &code), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0, 1, name, text, &flags, &code), 0xFFFFFFFFu);
  // The codec private data: the video record (its size, its "dr" flags
  // without a record pointer, itself or a copy); nothing without a size.
  uint32_t size = 0;
  XJQVIDEO* own = nullptr;
  XJQVIDEO copy{};
  XJQVIDEO* given = &copy;
  EXPECT_EQ(PrivateDataSlot::call(o, &own, nullptr), 0u);
  EXPECT_EQ(own, nullptr);
  EXPECT_EQ(PrivateDataSlot::call(o, nullptr, &size), 0u);
  EXPECT_EQ(size, 1428u);
  EXPECT_EQ(PrivateDataSlot::call(o, &own, &size), 0u);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->bmi.width, 720);
  EXPECT_EQ(PrivateDataSlot::call(o, &given, &size), 0u);
  EXPECT_EQ(given, &copy);
  EXPECT_EQ(memcmp(&copy, own, sizeof copy), 0);
  const struct {
    uint32_t option;
    const char* name;
    uint32_t minimum, maximum, supported, answer;
  } rows[] = {
      {1, "Frame Rate", 2400, 3000, 1, 1},  {2, "Height", 480, 1536, 1, 2},
      {3, "Width", 720, 2048, 1, 3},        {4, "Bit Count", 24, 32, 1, 4},
      {8, "KeyFrame Interval", 0, 1, 0, ~0u}, {10, "Audio Sample Rate", 44100, 44100, 0, ~0u},
      {15, "Codec Description", 0, 0, 0, 15}, {12, "", 7, 7, 0, ~0u},
  };
  for (const auto& r : rows) {
    uint32_t type = 5, lo = 7, hi = 7, supported = 9;
    char unit[64] = "x";
    strcpy(name, "x");
    EXPECT_EQ(o->GetCodecOptions(0, 0, r.option, &type, &lo, &hi, name, unit, &supported), r.answer) << r.option;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(lo, r.minimum) << r.option;
    EXPECT_EQ(hi, r.maximum) << r.option;
    EXPECT_EQ(supported, r.supported) << r.option;
    EXPECT_EQ(type, *r.name ? 32u : 0u) << r.option;
  }
  // Sizes: up to the next of the ladder, down to the largest one reached
  // (from the default 720 x 480, 24 bits).
  const struct {
    uint32_t item, value, result;
  } steps[] = {
      {2, 600, 720},   {2, 1000, 1080}, {2, 1081, 1536}, {2, 1200, 1080}, {2, 700, 576}, {2, 500, 486},
      {2, ~0u, 486},   {3, 800, 1280},  {3, 1300, 1920}, {3, 2000, 2048}, {3, 1500, 1280}, {3, 700, 720},
      {4, 16, 24},     {7, 10, ~0u},
  };
  for (const auto& s : steps)
    EXPECT_EQ(o->SetCodecOption(0, 0, s.item, s.value, nullptr), s.result) << s.item << " " << s.value;
  EXPECT_EQ(o->SetItem(3, 1300), 1920u);
  for (const auto& i : {std::make_pair(2u, 486u), std::make_pair(3u, 1920u), std::make_pair(4u, 24u),
                        std::make_pair(5u, 1u), std::make_pair(9u, 0u), std::make_pair(10u, 48000u),
                        std::make_pair(11u, 16u), std::make_pair(12u, ~0u)}) {
    EXPECT_EQ(o->GetItem(i.first), i.second) << i.first;
    EXPECT_EQ(o->GetAudItem(i.first, 0), i.second) << i.first;
  }
  XJQVIDEO v{};
  v.bmi.width = 100;
  v.bmi.height = 50;
  v.bmi.bitCount = 16;
  v.bmi.compression = 0x32767579u;
  XJQSYSTEM sys{};
  EXPECT_EQ(o->SetFileInfo(1, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetFileInfo(1, &sys, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(o->SetFileInfo(1, nullptr, &v, nullptr, nullptr), 0u);
  XJQVIDEO got{};
  ASSERT_EQ(o->GetFileInfo(1, nullptr, &got, nullptr, nullptr), 0u);
  EXPECT_EQ(got.bmi.bitCount, 24u);
  EXPECT_EQ(got.bmi.compression, 0u);
  EXPECT_EQ(got.bmi.height, -50);
  EXPECT_EQ(got.bytesPerLine, 300u);
  EXPECT_EQ(got.bmi.sizeImage, 15000u);
  EXPECT_EQ(got.suggestedBufferSize, 300u * 62);
  EXPECT_GE(got.bmi.size, 40u);
  plugin.destroy(o);
}

} // namespace

namespace {

// ffprobe's packets of a file's first sound stream: position and size.
std::vector<std::pair<uint64_t, uint64_t>> soundPackets(const std::string& file)
{
  std::vector<std::pair<uint64_t, uint64_t>> out;
  std::istringstream in(pt::runText("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of csv=p=0 " +
                                    q(file)));
  for (std::string l; std::getline(in, l);) {
    unsigned long long size = 0, pos = 0;
    if (sscanf(l.c_str(), "%llu,%llu", &size, &pos) == 2) out.push_back({pos, size});
  }
  return out;
}

// The pair 0 samples [from, from + n) of an opened clip against ffmpeg's
// 16-bit stereo decode, within a step of 1 (the float to 16-bit rounding).
void expectDecode(MFHANDLE& h, const std::vector<int16_t>& want, uint32_t from, uint32_t n, const char* how)
{
  pt::RawFrame r(n * 4);
  ASSERT_EQ(mfReadFrame(&h, from, n, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << how << " " << from;
  ASSERT_EQ(r.rec.length, n * 4) << how << " " << from;
  ASSERT_LE(size_t(from + n) * 2, want.size());
  const int16_t* got = reinterpret_cast<const int16_t*>(r.buf.data());
  int worst = 0;
  for (uint32_t i = 0; i < 2 * n; ++i) worst = std::max(worst, std::abs(got[i] - want[size_t(from) * 2 + i]));
  EXPECT_LE(worst, 1) << how << " from sample " << from;
}

// ffmpeg's 16-bit decode of `input` (its options and inputs; the first
// sound stream, else the one its filter makes).
std::vector<int16_t> ffmpegDecode(const std::string& input)
{
  std::vector<uint8_t> bytes;
  const std::string map = input.find("-filter_complex") == std::string::npos ? " -map 0:a:0" : "";
  if (pt::run("ffmpeg -nostdin -v error " + input + map + " -f s16le -", &bytes) != 0) return {};
  std::vector<int16_t> out(bytes.size() / 2);
  memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// One sound track of encoded units of `source` (ffprobe's pos/size).
struct CodedTrack {
  std::string source;
  uint16_t channels;
  std::vector<std::pair<uint64_t, uint64_t>> units;
};

// A sound index whose tracks list encoded units, their codec named by the
// 'uard' record the writers keep beside each track.
bool writeCodedIndex(const std::string& path, uint16_t tag, const char* handler, const std::vector<uint8_t>& config,
                     const std::vector<CodedTrack>& tracks)
{
  RuZuvorFile* index = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE | RUZUVOR_SMALL_BLOCKS, nullptr);
  if (!index) return false;
  bool ok = true;
  std::vector<int32_t> ids;
  for (const CodedTrack& track : tracks) {
    XJQWAVEFORMAT w = {};
    w.formatTag = tag;
    w.channels = track.channels;
    w.samplesPerSec = 48000;
    w.bitsPerSample = 16;
    const int32_t t = ruZuvorAddAudioTrack(index, &w, 1, 48000, track.source.c_str(), 0);
    std::vector<uint8_t> uard(64 + config.size(), 0);
    const uint32_t words = uint32_t(16 + (config.size() + 3) / 4), bytes = uint32_t(config.size());
    memcpy(&uard[0], &words, 4);
    memcpy(&uard[4], "uard", 4);
    memcpy(&uard[8], "auds", 4);
    memcpy(&uard[12], handler, 4);
    memcpy(&uard[60], &bytes, 4);
    if (!config.empty()) memcpy(&uard[64], config.data(), config.size());
    ok = ok && t >= 0 && ruZuvorSetPrivateData(index, uint32_t(t), uard.data(), uint32_t(uard.size())) == 0;
    ids.push_back(t);
  }
  // Entry by entry across the tracks, as a recorder adds them.
  for (uint32_t n = 0; ok; ++n) {
    bool any = false;
    for (size_t i = 0; ok && i < tracks.size(); ++i)
      if (n < tracks[i].units.size()) {
        any = true;
        ok = ruZuvorAddFrame(index, uint32_t(ids[i]), n, tracks[i].units[n].first, tracks[i].units[n].second,
                             0xFFFFFFFFu, 0, TCCONV_TYPE_25, 0, 0, 0xFFFFFFFFu, 0, 0, 0) == 0;
      }
    if (!any) break;
  }
  ok = ok && ruZuvorWriteHeader(index, 0) == 0;
  ruZuvorClose(index);
  return ok;
}

// Compressed sound in an index (AAC in ADTS form, raw AAC units of an MP4,
// AC-3, E-AC-3 and MPEG audio layer II frames, and two mono AAC tracks
// paired) plays through the host as ffmpeg decodes the same sound: read
// in order across entry ends, and after seeks forwards and back (units
// decoded before the sought one, so the codec's overlap is that of a
// decode from the start), sample for sample within a step of 1.
TEST(RuZuvorSound, CompressedPairsAreFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("ruzuvor-coded");
  pt::TempDir dir;
  const std::string tones = "-f lavfi -i 'sine=frequency=440:sample_rate=48000' -f lavfi -i "
                            "'sine=frequency=660:sample_rate=48000' ",
                    sine = tones + "-filter_complex '[0:a][1:a]amerge=inputs=2[a]' -map '[a]' -t 1.5 ";
  const std::string encode = "ffmpeg -nostdin -v error " + sine;
  ASSERT_EQ(pt::run(encode + "-c:a aac -b:a 128k -f adts -y " + q(dir.file("s.aac"))), 0);
  ASSERT_EQ(pt::run(encode + "-c:a aac -b:a 128k -y " + q(dir.file("s.m4a"))), 0);
  // The MP4's units as a stream of their own, for ffmpeg to decode without
  // the container's edit (the index plays every unit).
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(dir.file("s.m4a")) + " -c copy -f adts -y " +
                    q(dir.file("m4a.aac"))),
            0);
  ASSERT_EQ(pt::run(encode + "-c:a ac3 -b:a 192k -y " + q(dir.file("s.ac3"))), 0);
  ASSERT_EQ(pt::run(encode + "-c:a eac3 -b:a 192k -y " + q(dir.file("s.eac3"))), 0);
  ASSERT_EQ(pt::run(encode + "-c:a mp2 -b:a 192k -y " + q(dir.file("s.mp2"))), 0);
  for (const char* side : {"l", "r"})
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error " + tones + "-map " + (side[0] == 'l' ? "0" : "1") +
                      ":a -t 1.5 -c:a aac -b:a 64k -f adts -y " + q(dir.file(std::string(side) + ".aac"))),
              0);
  const std::string ac3Decode = "-cons_noisegen 1 -i ";
  const struct {
    const char* name;
    std::vector<std::string> sources;  // one track each, of their channels
    std::string reference;             // ffmpeg's input of the same sound
    uint16_t tag;
    const char* handler;
    std::vector<uint8_t> config;
    uint32_t perUnit;
  } cases[] = {
      {"adts", {dir.file("s.aac")}, "-i " + q(dir.file("s.aac")), 0xFF, "aac ", {}, 1024},
      {"mp4 units", {dir.file("s.m4a")}, "-i " + q(dir.file("m4a.aac")), 0xFF, "mp4a", {0x11, 0x90}, 1024},
      {"ac-3", {dir.file("s.ac3")}, ac3Decode + q(dir.file("s.ac3")), 0x2000, "ac-3", {}, 1536},
      {"e-ac-3", {dir.file("s.eac3")}, ac3Decode + q(dir.file("s.eac3")), 0x2000, "eac3", {}, 1536},
      {"mp2", {dir.file("s.mp2")}, "-i " + q(dir.file("s.mp2")), 0x50, ".mp2", {}, 1152},
      {"mono aac pair",
       {dir.file("l.aac"), dir.file("r.aac")},
       "-i " + q(dir.file("l.aac")) + " -i " + q(dir.file("r.aac")) + " -filter_complex amerge=inputs=2",
       0xFF,
       "aac ",
       {},
       1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CodedTrack> tracks;
    for (const std::string& source : c.sources) {
      tracks.push_back({source, uint16_t(3 - c.sources.size()), soundPackets(source)});
      ASSERT_GT(tracks.back().units.size(), 40u);
    }
    const std::string index = dir.file(std::string("c") + std::to_string(&c - cases) + ".rtin");
    ASSERT_TRUE(writeCodedIndex(index, c.tag, c.handler, c.config, tracks));
    const std::vector<int16_t> want = ffmpegDecode(c.reference);
    const uint32_t total = uint32_t(want.size() / 2);
    ASSERT_GT(total, 60000u);
    pt::OpenedFile f(index);
    ASSERT_NE(f.h, nullptr);
    uint32_t video = 0, audio = 0, info = 0;
    mfChannels(&f.h, &video, &audio, &info);
    EXPECT_EQ(audio, 3u);
    const auto check = [&](uint32_t from, uint32_t n, const char* how) { expectDecode(f.h, want, from, n, how); };
    // A reference request answers the unit that holds the sample (of the
    // pair's first track).
    for (uint32_t k : {0u, 7u, 30u}) {
      pt::RawFrame r(16);
      ASSERT_EQ(mfReadFrame(&f.h, k * c.perUnit + 5, 100, 3, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
      EXPECT_EQ(std::make_pair(uint64_t(r.rec.position), uint64_t(r.rec.refSize)), tracks[0].units[k]) << "unit " << k;
    }
    for (uint32_t s = 0; s + 1601 <= total; s += 1601) check(s, 1601, "in order");
    for (uint32_t s : {50000u, 10000u, 3000u, 30001u, 1024u * 40 + 5})
      if (s + 2000 <= total) check(s, 2000, "after a seek");
  }
}

} // namespace

namespace {

// Recordings made through the host's writers from PCM sound, which they
// encode to AAC, with WriteRUZuvorFile on (mfcopy): an MP4, whose units
// "nameA.rtin" lists (the encoder's priming skipped as the movie's edit
// says), and a transport stream (AAC in ADTS form, read through the
// host). Each plays its sound through its ".rtin" as ffmpeg decodes the
// recording, in order and after seeks.
TEST(RuZuvorSound, RecordingsAacPlaysAsFfmpegDecodesTheRecording)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("ruzuvor-aac");
  pt::TempDir dir;
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "'sine=frequency=440:sample_rate=48000' -f lavfi -i 'sine=frequency=660:sample_rate=48000' "
                    "-filter_complex '[1:a][2:a]amerge=inputs=2[a]' -map 0:v -map '[a]' -t 1.6 -c:v libx264 "
                    "-preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p -c:a pcm_s16le -y " + q(src)),
            0);
  const struct {
    const char* name;
    const char* file;
    const char* type;
    const char* pass;  // mfcopy's way: per frame, or as the stream's packets
  } cases[] = {{"mp4", "copy.mp4", "197", "-p"}, {"ts", "t.ts", "78", "-i"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dst = dir.file(c.file);
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    const int copied = pt::run(q(toolPath("mfcopy")) + " " + c.pass + " " + q(src) + " " + q(dst) + " " + c.type +
                               " >/dev/null 2>&1");
    on = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    ASSERT_EQ(copied, 0);
    // (ffprobe lists a stream's program as well)
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " + q(dst))
                  .substr(0, 4),
              "aac\n");
    const std::vector<int16_t> want = ffmpegDecode("-i " + q(dst));
    ASSERT_GT(want.size() / 2, 60000u);
    const std::string base = dst.substr(0, dst.rfind('.'));
    pt::OpenedFile f(base + ".rtin");
    ASSERT_NE(f.h, nullptr);
    uint32_t video = 0, audio = 0, info = 0;
    mfChannels(&f.h, &video, &audio, &info);
    EXPECT_EQ(audio, 3u);
    for (uint32_t s = 0; s + 1920 <= 57600; s += 1920) expectDecode(f.h, want, s, 1920, "in order");
    for (uint32_t s : {40000u, 7000u, 25000u}) expectDecode(f.h, want, s, 1920, "after a seek");
  }
}

} // namespace

namespace {

// ffmpeg's movie of four channels of big-endian 24-bit sound ('in24'),
// copied by mfcopy with WriteRUZuvorFile on to `dir`/m.mov beside its
// index m.rtin.
bool bigEndianCopy(const pt::TempDir& dir)
{
  const std::string src = dir.file("src.mov"), dst = dir.file("m.mov");
  const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=128x96:rate=25 -f lavfi -i "
                           "'sine=frequency=440:sample_rate=48000' -f lavfi -i 'sine=frequency=660:sample_rate=48000' "
                           "-filter_complex '[1:a][2:a][1:a][2:a]amerge=inputs=4[a]' -map 0:v -map '[a]' -t 1.2 "
                           "-c:v prores_ks -profile:v 0 -threads 1 -c:a pcm_s24be -fflags +bitexact -y ";
  if (!lumrixtest::madeOnceAt(make, src, [&](const std::string& p) { return pt::run(make + q(p)) == 0; })) return false;
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  const int copied = pt::run(q(toolPath("mfcopy")) + " -p " + q(src) + " " + q(dst) + " 164 >/dev/null 2>&1");
  on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  return copied == 0;
}

// A movie of big-endian 24-bit sound plays through its ".rtin" as ffmpeg
// decodes the copy, also the last read of a player's 29.97 cadence, which
// runs past the end of the sound.
TEST(RuZuvorSound, BigEndianSoundReadPastTheEndIsTheMoviesSamples)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("ruzuvor-be24");
  pt::TempDir dir;
  ASSERT_TRUE(bigEndianCopy(dir));
  const std::string dst = dir.file("m.mov");
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(dst) + " -map 0:a:0 -f s32le -", &pcm), 0);
  const uint32_t channels = 4, frames = uint32_t(pcm.size() / (4 * channels));
  ASSERT_EQ(frames, 57600u);
  pt::OpenedFile f(dir.file("m.rtin"));
  ASSERT_NE(f.h, nullptr);
  for (uint32_t pair = 0; pair < channels / 2; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    std::vector<uint8_t> ours;
    // Steps of 1601 and 1602 samples: the last read asks for more than
    // is left.
    uint64_t clock = 0;
    for (uint32_t at = 0; at < frames;) {
      clock += 48000ull * 1001;
      const uint32_t count = uint32_t(clock / 30000 - at);
      pt::RawFrame r(count * 8);
      ASSERT_EQ(mfReadFrame(&f.h, at, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u) << at;
      ASSERT_GT(r.rec.length, 0u) << at;
      ours.insert(ours.end(), r.buf.begin(), r.buf.begin() + r.rec.length);
      at += r.rec.length / 8;
    }
    ASSERT_EQ(ours.size(), size_t(frames) * 8);
    std::vector<uint32_t> differ;
    for (uint32_t i = 0; i < frames; ++i)
      if (memcmp(ours.data() + size_t(i) * 8, pcm.data() + (size_t(i) * channels + pair * 2) * 4, 8) != 0)
        differ.push_back(i);
    EXPECT_TRUE(differ.empty()) << differ.size() << " samples differ, from " << (differ.empty() ? 0 : differ[0]);
  }
}

// A complete index opens and plays without a word about short reads:
// looking past its last entry is no failure to read a block.
TEST(RuZuvorSources, ACompleteIndexOpensWithoutComplaint)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("ruzuvor-quiet");
  pt::TempDir dir;
  ASSERT_TRUE(bigEndianCopy(dir));
  std::vector<uint8_t> said;
  // (Without a log file named, the tool's log lines go to its standard
  // error.)
  ASSERT_EQ(pt::run("{ env -u LUMRIX_LOG_DIR " + q(toolPath("mfreadall")) + " -q " + q(dir.file("m.rtin")) + " 2>&1; }",
                    &said),
            0);
  const std::string text(said.begin(), said.end());
  ASSERT_NE(text.find("STATUS(clipcore)"), std::string::npos) << text;  // the log is there
  EXPECT_NE(text.find("read: 30 frames"), std::string::npos) << text;
  EXPECT_EQ(text.find("Unable to read full sector"), std::string::npos) << text;
}

} // namespace
