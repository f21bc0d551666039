// Record and play step rules through av* on a simulated KONA 4: the
// camera's RP-188 record flag as a record trigger, the frames a timed start
// missed counted on the timeline of a start frame the command named, and
// the 720-line formats whose link shows each picture twice.
#include "konaclip.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "toolrun.h"
#include "vclock.h"

using namespace boardsim;

namespace {

const uint32_t kPassWaitMs = 5000;

std::atomic<uint32_t> g_periodUs{0};
uint32_t farmMs(void*) { return uint32_t(uint64_t(BoardSimNow()) * g_periodUs.load() / 1000); }

// What the owner's state callback heard (from the channel's task thread).
std::mutex g_heardLock;
std::vector<MEDIACMD> g_heard;
int32_t hear(int32_t, const MEDIACMD* m)
{
  std::lock_guard<std::mutex> g(g_heardLock);
  g_heard.push_back(*m);
  return 0;
}
std::vector<MEDIACMD> heard()
{
  std::lock_guard<std::mutex> g(g_heardLock);
  return g_heard;
}

class KonaRecSteps3 : public KonaClipTest {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_periodUs = m_b->m_framePeriodUs.load();
    ASSERT_GT(g_periodUs.load(), 0u);
    vsyncSetMsSource(farmMs, nullptr);
    m_savedMode = g_devioSettings.productionMode;
    {
      std::lock_guard<std::mutex> g(g_heardLock);
      g_heard.clear();
    }
    m_aja->m_intSetState = hear;
  }
  void TearDown() override
  {
    if (m_aja) m_aja->m_intSetState = nullptr;
    g_devioSettings.productionMode = m_savedMode;
    vsyncSetMsSource(nullptr, nullptr);
    KonaClipTest::TearDown();
  }
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)) << "tick " << i;
  }
  // The recorded frames read back: clip frames `frames` in order, numbered
  // from `firstNumber`, each picture ffmpeg's v210 decode of the clip frame
  // and each pair ffmpeg's pan of that frame's sound; nothing more queued.
  void expectRecorded(const std::vector<int>& frames, int32_t firstNumber)
  {
    const lumrixtest::SimClip* s = clip();
    for (size_t i = 0; i < frames.size(); ++i) {
      const int n = frames[i];
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << "recorded " << i;
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->frameNumber, firstNumber + int32_t(i)) << "clip frame " << n;
      EXPECT_EQ((f->positionFlags & 0x2u) != 0, i == 0) << "first-frame mark, clip frame " << n;
      ASSERT_EQ(f->length, s->frameBytes) << n;
      EXPECT_EQ(memcmp(f->data, s->video[size_t(n)].data(), s->frameBytes), 0) << "clip frame " << n;
      avFreeFrame(&m_h, 1, 1, f);
      expectClipFramePairs(n);
    }
    expectNothingMoreRecorded();
  }
  uint32_t m_savedMode = 0;
};

// A camera's embedded LTC words: timecode frame n, the user bits spelling
// reel "C123" and clip "45" (field 1 and field 2 words alternate, by frame),
// and the record flag (bit 7 of each field's low word) while `recording`.
void cameraWords(SimFrame& f, int n, bool recording)
{
  const bool field2 = (n & 1) != 0;
  uint32_t lo = uint32_t(n % 10) | (recording ? 0x80u : 0u);
  uint32_t hi = 0;
  if (!field2) {
    lo |= 1u << 28 | 2u << 20 | 3u << 12;   // reel digits
    hi |= 2u << 28;                          // reel letter 'A' + 2
  } else {
    lo |= 4u << 20 | 5u << 12;               // clip digits
    hi |= 0x10u;                             // field 2
  }
  f.atc[0][0] = 0;
  f.atc[0][1] = lo;
  f.atc[0][2] = hi;
}

} // namespace

// "RecordStartType" 8: the camera raises its record flag in both fields'
// words at clip frame 3 (its field 1 word at 2): the channel records from
// that frame and the state callback hears a record (command 3, flags
// 0x2000) with the camera's short clip name. The flag drops at frame 7: the
// channel stops there and the callback hears a stop. The take is clip
// frames 3-6, each ffmpeg's decode with its sound. A take from a record
// command is not stopped by a camera that does not record.
TEST_F(KonaRecSteps3, CameraRecordFlagStartsAndStopsTheRecord)
{
  m_aja->m_recordStartType = 8;
  std::vector<SimFrame> cable = clip()->cableFrames();
  for (int n = 0; n < kFrames; ++n) cameraWords(cable[size_t(n)], n, n >= 2 && n < 7);
  LogCapture log;
  // Stopped: the channel shows its input.
  MEDIACMD c;
  initMediaCmd(&c, 0);
  avSetMode(&m_h, &c);
  ticks(2);
  m_dev->FeedInput(1, cable);
  ticks(kFrames + 2);
  EXPECT_EQ(m_b->m_transportMode.load(), 0);
  const std::vector<MEDIACMD> got = heard();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, 3);
  EXPECT_EQ(got[0].flags, 0x2000u);
  EXPECT_EQ(got[0].speed, 0x7FFFFFFF);
  EXPECT_EQ(got[0].marker, 0xFA250200u);
  EXPECT_EQ(got[0].size, 4188u);
  EXPECT_EQ(got[0].item, -1);
  EXPECT_EQ(got[0].end, -1);
  const std::string name(reinterpret_cast<const char*>(got[0].data));
  EXPECT_EQ(name.substr(0, 6), "C12345") << name;
  EXPECT_EQ(name.size(), 8u) << name;
  EXPECT_EQ(got[1].command, 0);
  EXPECT_NE(log.text().find("RedAutoRecord: <C123_C"), std::string::npos) << log.text();
  expectRecorded({3, 4, 5, 6}, 0);

  // A camera take stopped by a stop command, then a record command's take
  // while the camera does not record: the camera leaves that take alone.
  for (int n = 0; n < kFrames; ++n) cameraWords(cable[size_t(n)], n, n >= 2);
  m_dev->FeedInput(1, cable);
  ticks(kFrames + 2);
  ASSERT_EQ(m_b->m_transportMode.load(), 3);
  EXPECT_EQ(heard().size(), 3u);
  initMediaCmd(&c, 0);
  avSetMode(&m_h, &c);
  // That take: clip frames 3-9 (both fields' words flagged from 3 on).
  for (int n = 3; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << "the camera's second take, clip frame " << n;
    EXPECT_EQ(memcmp(f->data, clip()->video[size_t(n)].data(), clip()->frameBytes), 0) << "clip frame " << n;
    avFreeFrame(&m_h, 1, 1, f);
  }
  DFRAME* more = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &more), 0u) << "the camera's second take is longer";
  for (int n = 0; n < kFrames; ++n) cameraWords(cable[size_t(n)], n, false);
  m_dev->FeedInput(1, cable);
  ticks(kFrames + 2);
  initMediaCmd(&c, 3);
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_b->m_transportMode.load(), 3);
  ticks(4);
  m_dev->FeedInput(1, cable);
  ticks(kFrames + 2);
  EXPECT_EQ(m_b->m_transportMode.load(), 3) << "the camera stopped a take it did not start";
  EXPECT_EQ(heard().size(), 3u);
  std::vector<int> all;
  for (int n = 0; n < kFrames; ++n) all.push_back(n);
  expectRecorded(all, 0);
  initMediaCmd(&c, 0);
  avSetMode(&m_h, &c);
}

// A timed record whose first frame comes k whole frames after the target.
// With a start frame named by the command (flag 0x40, 100) and a first
// frame that did not move it (no frame came in before the target), the k
// missed frames count in the take: its first frame is numbered 100 + k,
// in production mode as well (no stop: the late first frame is the only
// give-up). A late first frame after earlier input moves the start frame
// itself, and the take is numbered 100 + k, not 100 + 2k. Without a named
// start frame the take is numbered from 0.
struct MissedRow {
  const char* what;
  bool named;               // flag 0x40, start frame 100
  bool framesBefore;        // the input brings frames before the target
  uint32_t productionMode;
};
const MissedRow kMissedRows[] = {
    {"NamedStartNoInputBefore", true, false, 0},
    {"NamedStartNoInputBeforeProductionMode", true, false, 2},
    {"NamedStartMovedByTheLateFirstFrame", true, true, 0},
    {"NoNamedStart", false, false, 2},
};

class KonaRecMissed : public KonaRecSteps3, public ::testing::WithParamInterface<MissedRow> {};

TEST_P(KonaRecMissed, MissedFramesCountOnTheNamedStartsTimeline)
{
  const MissedRow& r = GetParam();
  g_devioSettings.productionMode = r.productionMode;
  const std::vector<SimFrame> cable = clip()->cableFrames();
  const int lead = r.framesBefore ? 2 : 0, gap = 6;
  ticks(8);
  const int64_t first = BoardSimNow() + 1 + lead + gap;
  const int32_t lateFrames = 3;
  LogCapture log;
  MEDIACMD c;
  initMediaCmd(&c, 3);
  c.flags = 0x10006 | (r.named ? 0x40u : 0u);
  c.value = r.named ? 100 : 0;
  c.item = int32_t(uint64_t(first - lateFrames) * g_periodUs / 1000);
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_b->m_transportMode.load(), 3);
  const uint32_t firstMs = uint32_t(uint64_t(first) * g_periodUs / 1000);
  const int32_t lateMs = int32_t(firstMs - m_b->m_recWaitMs);
  const int32_t missed = lateMs / int32_t(g_periodUs / 1000);
  ASSERT_EQ(missed, lateFrames) << lateMs << " ms late";
  if (lead) m_dev->FeedInput(1, std::vector<SimFrame>(cable.begin(), cable.begin() + lead));
  ticks(lead + gap);
  ASSERT_EQ(BoardSimNow() + 1, first);
  m_dev->FeedInput(1, cable);
  ticks(kFrames + 2);
  EXPECT_EQ(m_b->m_transportMode.load(), 3) << log.text();
  EXPECT_NE(log.text().find("Record start missed by"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("production mode, aborting"), std::string::npos) << log.text();
  const int32_t firstNumber = r.named ? 100 + missed : 0;
  std::vector<int> all;
  for (int n = 0; n < kFrames; ++n) all.push_back(n);
  expectRecorded(all, firstNumber);
  const bool grown = r.named && !r.framesBefore;
  EXPECT_EQ(m_b->m_recFrames, kFrames + (grown ? missed : 0));
}

INSTANTIATE_TEST_SUITE_P(Rows, KonaRecMissed, ::testing::ValuesIn(kMissedRows),
                         [](const ::testing::TestParamInfo<MissedRow>& i) { return std::string(i.param.what); });

// A 720-line channel played by hand: numbered testsrc2 pictures in v210
// queued with their repeat count and a pair of sound each; what the output
// sent, showing by showing.
struct TwiceRow {
  const char* what;
  uint32_t signalFormat;
  bool twice;   // the link shows each picture twice
};
const TwiceRow kTwiceRows[] = {
    {"Hd720p25On50", 0x22109019u, true},
    {"Hd720p2997On5994", 0x2210901Du, true},
    {"Hd720p30On60", 0x2210901Eu, true},
    {"Hd720p5994", 0x2210903Bu, false},
};

class KonaPlayTwice : public AjaStoreTest, public ::testing::WithParamInterface<TwiceRow> {
protected:
  static constexpr int kPictures = 3;
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    char dir[] = "/tmp/konatwiceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    const std::string raw = m_dir + "/pictures.raw";
    lumrixtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=25 -frames:v " + std::to_string(kPictures) +
                    " -pix_fmt yuv422p10le -f rawvideo " + raw);
    m_pictures = lumrixtest::runBytes("ffmpeg -v error -f rawvideo -pix_fmt yuv422p10le -s 1280x720 -i " + raw +
                                      " -c:v v210 -f rawvideo -");
    unlink(raw.c_str());
    ASSERT_FALSE(m_pictures.empty());
    ASSERT_EQ(m_pictures.size() % kPictures, 0u);
    const uint32_t signal = GetParam().signalFormat;
    addKona4({signal});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signal);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    driveByHand(m_b);
    ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
  }
  void TearDown() override
  {
    if (m_b) m_b->PlayStopCirc();
    if (m_h) avClose(&m_h);
    if (!m_dir.empty()) rmdir(m_dir.c_str());
    if (m_b) AjaStoreTest::TearDown();
  }
  std::string m_dir, m_pictures;
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

// Each picture leaves as often as its repeat count says, twice that on the
// formats whose link runs at twice the picture rate; every showing is
// ffmpeg's v210 of that picture. The sound goes out once a picture, in its
// first showing: the repeats carry silence, the link's second showing none.
TEST_P(KonaPlayTwice, EachShowingIsFfmpegsPicture)
{
  const TwiceRow& r = GetParam();
  const size_t bytes = m_pictures.size() / kPictures;
  const uint32_t samples = 1920;
  for (const int repeats : {1, 2}) {
    SCOPED_TRACE("repeat count " + std::to_string(repeats));
    m_dev->ClearOutputDumps();
    for (int n = 0; n < kPictures; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(bytes) + 0x10000), 0u);
      ASSERT_NE(f, nullptr);
      memcpy(f->data, m_pictures.data() + size_t(n) * bytes, bytes);
      f->length = uint32_t(bytes);
      f->frameNumber = n;
      f->framesLeft = repeats;
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3, 0, &a, samples * 8), 0u);
      ASSERT_NE(a, nullptr);
      int32_t* d = reinterpret_cast<int32_t*>(a->data);
      for (uint32_t i = 0; i < 2 * samples; ++i) d[i] = int32_t((i + 1) << 8);
      a->length = samples * 8;
      ASSERT_EQ(avPutPlayFrame(&m_h, 3, 0, &a, 0), 0u);
    }
    const int showings = repeats * (r.twice ? 2 : 1);
    for (int s = 0; s < kPictures * showings; ++s) {
      ASSERT_EQ(m_b->PlayStep(), 0) << "showing " << s;
      BoardSimTick();
    }
    EXPECT_NE(m_b->PlayStep(), 0) << "a showing more than the count";
    std::vector<SimFrame> out;
    for (int o = 1; o <= 4 && out.empty(); ++o) out = m_dev->OutputDump(o);
    ASSERT_EQ(out.size(), size_t(kPictures * showings));
    for (int s = 0; s < kPictures * showings; ++s) {
      const int n = s / showings, k = s % showings;
      const SimFrame& f = out[size_t(s)];
      ASSERT_GE(f.video.size(), bytes);
      EXPECT_EQ(memcmp(f.video.data(), m_pictures.data() + size_t(n) * bytes, bytes), 0)
          << "picture " << n << " showing " << k;
      const bool linkSecond = r.twice && (k & 1);
      const size_t want = linkSecond ? 0 : size_t(samples) * 16;
      ASSERT_EQ(f.audio.size(), want) << "picture " << n << " showing " << k;
      if (want == 0) continue;
      // The first showing carries the pair's samples on channels 1 and 2,
      // a repeat silence.
      const bool first = k == 0;
      bool same = true;
      for (uint32_t i = 0; i < samples && same; ++i)
        same = f.audio[i * 16] == (first ? int32_t((2 * i + 1) << 8) : 0) &&
               f.audio[i * 16 + 1] == (first ? int32_t((2 * i + 2) << 8) : 0);
      EXPECT_TRUE(same) << "picture " << n << " showing " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, KonaPlayTwice, ::testing::ValuesIn(kTwiceRows),
                         [](const ::testing::TestParamInfo<TwiceRow>& i) { return std::string(i.param.what); });
