// kvx_sdi over a capture board of the hardware layer's own kind, installed
// in a board slot: it "records" an ffmpeg-made 1080i 8-bit 4:2:2 clip with 24-bit
// stereo sound, one frame more each time the test has read one (a live
// input paced by its reader, so no frame is lost and nothing waits on a
// clock). Pictures and the pair read through the host are compared with
// ffmpeg's decode of the clip.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "configscratch.h"
#include "deviobase.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "packet_md5.h"
#include "plugin_test_util.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kType = 109;
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr int kFrames = 12;
constexpr uint32_t kLine = 3840;  // 2vuy bytes of a 1920-pixel line

// Samples of frame i at 48 kHz and 30000/1001.
uint32_t samplesBefore(int i) { return uint32_t(uint64_t(i) * 48000 * 1001 / 30000); }
uint32_t samplesOf(int i) { return samplesBefore(i + 1) - samplesBefore(i); }

struct Clip {
  Clip()
  {
    if (!pt::haveFfmpeg()) return;
    path = dir.file("src.mov");
    const std::string make =
        "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi -i "
        "\"aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*1000*t):s=48000\" -t " +
        std::to_string(kFrames * 1.001 / 30) +
        " -vf setfield=tff -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24le '" + path + "'";
    if (pt::run(make) != 0) return;
    for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
      if (l[0] != '#') md5.push_back(pt::packetMd5(l));
    pt::run("ffmpeg -nostdin -i '" + path + "' -map 0:v -c copy -f rawvideo -", &pictures);
    pt::run("ffmpeg -nostdin -i '" + path + "' -map 0:a -c copy -f s24le -", &sound24);
    pt::run("ffmpeg -nostdin -i '" + path + "' -map 0:a -c:a pcm_s32le -f s32le -", &sound32);
  }
  bool ok() const
  {
    return md5.size() == size_t(kFrames) && pictures.size() == size_t(kFrames) * kLine * 1080 &&
           sound32.size() >= size_t(samplesBefore(kFrames)) * 8 && sound24.size() * 4 == sound32.size() * 3;
  }
  pt::TempDir dir;
  std::string path;
  std::vector<std::string> md5;
  std::vector<uint8_t> pictures, sound24, sound32;
};
Clip* g_clip = nullptr;

// The board's side of the test: what it was told and what it holds.
struct Rig {
  std::mutex m;
  std::condition_variable cv;
  int released = 0;          // frames the input has produced so far
  int taken = 0;             // video frames handed to the plug-in
  int boards = 0;            // alive
  bool stuck = false;        // the next record-queue call blocks until unstuck
  bool inside = false;       // a call is blocked
  std::vector<int32_t> commands;
  std::vector<MEDIACMD> recordBlocks;
  uint32_t horiz = 0, vert = 0, compression = 0, signal = 0, bits = 0, audioBits = 0;
  std::deque<DFRAME*> video, audio;

  void reset()
  {
    std::lock_guard<std::mutex> g(m);
    released = taken = 0;
    stuck = inside = false;
    commands.clear();
    recordBlocks.clear();
  }
};
Rig& rig()
{
  static Rig* r = new Rig;
  return *r;
}

// A live input of 1920 x 1080 2vuy with one stereo pair of 24-bit sound in
// 32-bit words; each frame carries its clip frame number in tc1.
class ClipBoard : public CDevio {
public:
  explicit ClipBoard(uint32_t flags) : CDevio(flags)
  {
    m_videoChannels = 1;
    m_audioChannels = 3;
    std::lock_guard<std::mutex> g(rig().m);
    ++rig().boards;
  }
  ~ClipBoard() override
  {
    Rig& r = rig();
    std::lock_guard<std::mutex> g(r.m);
    for (DFRAME* f : r.video) DFrameMem(DFM_FREE, 0, 0, &f);
    for (DFRAME* f : r.audio) DFrameMem(DFM_FREE, 0, 0, &f);
    r.video.clear();
    r.audio.clear();
    --r.boards;
    r.cv.notify_all();
  }
  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override
  {
    CDevio::Open(mask, value, flags, name);
    Rig& r = rig();
    std::lock_guard<std::mutex> g(r.m);
    // The capture format comes from the settings, as a board's does.
    kvCFGValueDword(-1, "XJQ\\Config", "DefaultHoriz", &r.horiz, 0);
    kvCFGValueDword(-1, "XJQ\\Config", "DefaultVert", &r.vert, 0);
    kvCFGValueDword(-1, "XJQ\\Config", "DefaultCompression", &r.compression, 0);
    kvCFGValueDword(-1, "XJQ\\Internal0", "SignalFormat", &r.signal, 0);
    kvCFGValueDword(-1, "XJQ\\Internal0", "Bits", &r.bits, 0);
    kvCFGValueDword(-1, "XJQ\\Internal0", "AudioBits", &r.audioBits, 0);
    memset(&m_vid, 0, sizeof m_vid);
    m_vid.bmi.size = 40;
    m_vid.bmi.width = int32_t(r.horiz);
    m_vid.bmi.height = int32_t(r.vert);
    m_vid.bmi.bitCount = 16;
    m_vid.bmi.compression = 0x32767579u;  // '2vuy', as the hardware layer's boards name it
    m_vid.bytesPerLine = kLine;
    m_vid.bmi.sizeImage = kLine * 1080;
    vidSignalFormatRateScale(r.signal, &m_vid.rate, &m_vid.scale);
    xjqAudioInitPcm(&m_aud, 48000, 2, 24);
    m_aud.wfx.blockAlign = 8;
    m_aud.wfx.avgBytesPerSec = 384000;
    return 0;
  }
  uint32_t OpenVideo(uint32_t) override { return 0; }
  uint32_t OpenAudio(uint32_t) override { return 0; }
  uint32_t GetVideoChannels() override { return 1; }
  uint32_t GetAudioChannels() override { return 3; }
  int32_t SetMode(MEDIACMD* cmd) override
  {
    Rig& r = rig();
    std::lock_guard<std::mutex> g(r.m);
    r.commands.push_back(cmd->command);
    if (cmd->command == MCMD_RECORD) {
      r.recordBlocks.push_back(*cmd);
      m_recording = true;
    }
    if (cmd->command == MCMD_STATUS) cmd->command = m_recording ? MCMD_RECORD : MCMD_STOP;
    return 0;
  }
  uint32_t BufsInRecQ(uint32_t kind, uint32_t) override
  {
    Rig& r = rig();
    std::unique_lock<std::mutex> g(r.m);
    blockWhileStuck(g);
    produce();
    return uint32_t((kind & 1) ? r.video.size() : r.audio.size());
  }
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t) override
  {
    Rig& r = rig();
    std::unique_lock<std::mutex> g(r.m);
    *out = nullptr;
    std::deque<DFRAME*>& q = (kind & 1) ? r.video : r.audio;
    if (q.empty()) return 1;
    *out = q.front();
    q.pop_front();
    if (kind & 1) ++r.taken;
    r.cv.notify_all();
    return 0;
  }

private:
  void blockWhileStuck(std::unique_lock<std::mutex>& g)
  {
    Rig& r = rig();
    if (!r.stuck) return;
    r.inside = true;
    r.cv.notify_all();
    r.cv.wait(g, [&] { return !r.stuck; });
    r.inside = false;
  }
  // Frames of the clip up to what the test released; the frame after the
  // clip's last is its first again.
  void produce()
  {
    Rig& r = rig();
    while (m_recording && m_made < r.released && g_clip) {
      const int i = m_made % kFrames;
      DFRAME* v = nullptr;
      DFRAME* a = nullptr;
      const uint32_t pictureBytes = kLine * 1080, samples = samplesOf(i);
      if (DFrameMem(DFM_ALLOC_HEAP, pictureBytes, DFRAME_RECORD_SIZE, &v) != 0 ||
          DFrameMem(DFM_ALLOC_HEAP, samples * 8, DFRAME_RECORD_SIZE, &a) != 0)
        break;
      memcpy(v->data, g_clip->pictures.data() + size_t(i) * pictureBytes, pictureBytes);
      v->length = pictureBytes;
      v->tc1 = a->tc1 = uint32_t(m_made);
      v->flags = a->flags = DFRAME_F_VALID;
      // 24-bit samples in the high bytes of 32-bit words.
      const uint8_t* s = g_clip->sound24.data() + size_t(samplesBefore(i)) * 6;
      for (uint32_t k = 0; k < samples * 2; ++k) {
        a->data[4 * k] = 0;
        memcpy(a->data + 4 * k + 1, s + 3 * k, 3);
      }
      a->length = samples * 8;
      r.video.push_back(v);
      r.audio.push_back(a);
      ++m_made;
    }
  }
  bool m_recording = false;
  int m_made = 0;
};

CDevio* makeClipBoard(uint32_t flags) { return new ClipBoard(flags); }

MFHANDLE openSdi(const char* name)
{
  return mfOpen(name, KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
}

void release(int n)
{
  std::lock_guard<std::mutex> g(rig().m);
  rig().released += n;
}

// Waits (bounded, against a broken run) until the plug-in took `n` frames.
bool waitTaken(int n)
{
  std::unique_lock<std::mutex> g(rig().m);
  return rig().cv.wait_for(g, std::chrono::seconds(20), [&] { return rig().taken >= n; });
}

std::string logText()
{
  const char* dir = getenv("LUMRIX_LOG_DIR");
  std::ifstream f(std::string(dir ? dir : "") + "/test_sdi.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Sdi : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    s_dir = lumrixtest::freshConfig("lumrix-sdi");
    ErrLogSetFileName("test_sdi", nullptr);
    // Only the test board: no display, screen or sound device stands in.
    for (int i = 0; i < DEVIO_SLOT_COUNT; ++i) DevioRegisterBoardKind(i, nullptr, nullptr);
    g_clip = new Clip;
  }
  static void TearDownTestSuite()
  {
    delete g_clip;
    g_clip = nullptr;
    lumrixtest::removeConfig(s_dir);
  }
  void SetUp() override
  {
    rig().reset();
    DevioRegisterBoardKind(DEVIO_SLOT_BLUEFISH, makeClipBoard, nullptr);
  }
  void TearDown() override { DevioRegisterBoardKind(DEVIO_SLOT_BLUEFISH, nullptr, nullptr); }
  static std::string s_dir;
};
std::string Sdi::s_dir;

TEST_F(Sdi, PicturesAndPairEqualFfmpegsDecodeOfTheClip)
{
  if (!g_clip->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  release(4);
  MFHANDLE h = openSdi("sdi://1920x1080i@29.97-0");
  ASSERT_TRUE(h);
  ASSERT_TRUE(waitTaken(3));
  uint32_t video = 0, audio = 0, info = 0;
  mfChannels(&h, &video, &audio, &info);
  EXPECT_EQ(video, 1u);
  EXPECT_EQ(audio, 0u) << "sound is offered only when asked for";
  XJQAUDIO want{};
  xjqAudioInitPcm(&want, 48000, 2, 24);
  ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, nullptr, &want, nullptr), 0u);
  mfChannels(&h, &video, &audio, &info);
  EXPECT_EQ(audio, 3u);
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  mfGetFileInfo(&h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(vid.bmi.compression, 0x32767579u);
  EXPECT_EQ(vid.bmi.width, 1920);
  EXPECT_EQ(abs(vid.bmi.height), 1080);
  EXPECT_EQ(vid.rate * 1001, vid.scale * 30000);
  EXPECT_EQ(aud.wfx.channels, 2);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);

  for (int i = 0; i < kFrames; ++i) {
    const uint32_t size = mfReadFrame(&h, uint32_t(i), 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    ASSERT_GE(size, kLine * 1080) << "frame " << i;
    pt::RawFrame v(size);
    ASSERT_EQ(mfReadFrame(&h, uint32_t(i), 1, 1, MF_READ_VIDEO, v.get(), nullptr), 0u) << "frame " << i;
    EXPECT_EQ(v.rec.tc1, uint32_t(i)) << "frames in order, none lost";
    EXPECT_EQ(v.rec.frameNumber, i);
    EXPECT_EQ(pt::md5Hex(v.rec.data, v.rec.length), g_clip->md5[size_t(i)]) << "frame " << i;
    pt::RawFrame a(16384);
    ASSERT_EQ(mfReadFrame(&h, uint32_t(i), samplesOf(i), 3, MF_READ_AUDIO, a.get(), nullptr), 0u) << "frame " << i;
    EXPECT_EQ(a.rec.frameNumber, i);
    ASSERT_EQ(a.rec.length, samplesOf(i) * 8) << "frame " << i;
    EXPECT_EQ(memcmp(a.rec.data, g_clip->sound32.data() + size_t(samplesBefore(i)) * 8, a.rec.length), 0)
        << "the pair of frame " << i << " differs from ffmpeg's decode";
    release(1);
  }
  mfClose(&h);
  std::lock_guard<std::mutex> g(rig().m);
  ASSERT_FALSE(rig().recordBlocks.empty());
  const MEDIACMD& rec = rig().recordBlocks.front();
  EXPECT_EQ(rec.marker, 0xFA250200u);
  EXPECT_EQ(rec.size, 4188u);
  EXPECT_EQ(rec.speed, 0x7FFFFFFF);
  EXPECT_EQ(rig().boards, 0) << "the board is closed with the object";
}

TEST_F(Sdi, EmptyInputFailsPictureAndGivesSilentSound)
{
  MFHANDLE h = openSdi("sdi://1920x1080i@29.97-0");
  ASSERT_TRUE(h);
  XJQAUDIO want{};
  xjqAudioInitPcm(&want, 48000, 2, 24);
  ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, nullptr, &want, nullptr), 0u);
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr), 0u);
  pt::RawFrame v(kLine * 1080);
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr), kFail);
  pt::RawFrame a(16384);
  memset(a.buf.data(), 0x55, a.buf.size());
  ASSERT_EQ(mfReadFrame(&h, 0, 1601, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec.length, 1601u * 8) << "silence of the samples asked for, in the pair's sample size";
  EXPECT_EQ(std::count(a.buf.begin(), a.buf.begin() + a.rec.length, 0), long(a.rec.length));
  EXPECT_EQ(a.rec.frameNumber, 0);
  mfClose(&h);
}

// A picture larger than the reader's buffer is refused, not written past
// it, and stays for a read with room.
TEST_F(Sdi, ReadsAreBoundedByTheBuffer)
{
  if (!g_clip->ok()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  release(4);
  MFHANDLE h = openSdi("sdi://1920x1080i@29.97-0");
  ASSERT_TRUE(h);
  ASSERT_TRUE(waitTaken(1));
  pt::RawFrame small(kLine * 1080 / 2);
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), kFail);
  pt::RawFrame v(kLine * 1080);
  ASSERT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr), 0u);
  EXPECT_EQ(v.rec.tc1, 0u);
  EXPECT_EQ(pt::md5Hex(v.rec.data, v.rec.length), g_clip->md5[0]);
  mfClose(&h);
}

// The source string: what the board is told, and the timing the object
// reports for it.
struct SourceCase {
  const char* name;
  uint32_t width, height, rate, scale;
  uint32_t tcType;  // the length is a day of it
  bool wellFormed;
};

class SdiSource : public Sdi, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SdiSource, WritesTheBoardSettings)
{
  const SourceCase& c = GetParam();
  const std::string before = logText();
  MFHANDLE h = openSdi(c.name);
  ASSERT_TRUE(h);
  const std::string logged = logText().substr(before.size());
  {
    std::lock_guard<std::mutex> g(rig().m);
    EXPECT_EQ(rig().horiz, c.width);
    EXPECT_EQ(rig().vert, c.height);
    EXPECT_EQ(rig().signal, vidGetSignalFormat(c.rate, c.scale, int32_t(c.width), int32_t(c.height), 0));
    EXPECT_NE(rig().signal, XJQ_SIGNAL_NONE);
    EXPECT_EQ(rig().compression, 0x1000000u) << "the 8-bit Y'CbCr capture layout";
    EXPECT_EQ(rig().bits, 8u);
    EXPECT_EQ(rig().audioBits, 24u);
  }
  EXPECT_EQ(logged.find("SDI String incorrect format") != std::string::npos, !c.wellFormed) << logged;
  EXPECT_NE(logged.find(std::string("kvx_sdi(") + c.name + ")"), std::string::npos) << logged;
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(uint64_t(vid.rate) * c.scale, uint64_t(c.rate) * vid.scale) << vid.rate << "/" << vid.scale;
  EXPECT_EQ(vid.length, tcconvDayLastFrame(c.tcType));
  mfClose(&h);
}

INSTANTIATE_TEST_SUITE_P(Strings, SdiSource,
                         ::testing::Values(SourceCase{"sdi://1920x1080i@29.97-0", 1920, 1080, 30000, 1001, 4, true},
                                           SourceCase{"sdi://1920x1080p@50-0", 1920, 1080, 50, 1, 8, true},
                                           SourceCase{"SDI://1280x720p@59.94-0", 1280, 720, 60000, 1001, 4, true},
                                           SourceCase{"sdi://1920x1080p@23.976-0", 1920, 1080, 24000, 1001, 128, true},
                                           SourceCase{"sdi://", 1280, 720, 30000, 1001, 4, false},
                                           SourceCase{"sdi://720x486", 720, 486, 30000, 1001, 4, false}),
                         [](const ::testing::TestParamInfo<SourceCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name + 6; *p; ++p) n += isalnum((unsigned char)*p) ? *p : '_';
                           return std::to_string(i.index) + "_" + n;
                         });

TEST_F(Sdi, NoBoardFailsTheOpen)
{
  DevioRegisterBoardKind(DEVIO_SLOT_BLUEFISH, nullptr, nullptr);
  const std::string before = logText();
  MFHANDLE h = openSdi("sdi://1920x1080i@29.97-0");
  EXPECT_FALSE(h);
  if (h) mfClose(&h);
  EXPECT_NE(logText().substr(before.size()).find("ERROR(kvx_sdi): No capture board could be opened"), std::string::npos)
      << logText();
}

// Close ends the worker at once when it waits for frames (joined, never
// set aside), and after the grace when it is caught inside a board call
// (which then lets go of the board itself when the call returns). The
// bounds only keep a broken run from hanging: a loaded machine stretches
// any wall-clock figure, so what Close did is read from its log.
TEST_F(Sdi, CloseIsPrompt)
{
  {
    MFHANDLE h = openSdi("sdi://1920x1080i@29.97-0");
    ASSERT_TRUE(h);
    const std::string before = logText();
    auto closed = std::async(std::launch::async, [&] { return mfClose(&h); });
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    closed.get();
    EXPECT_EQ(logText().substr(before.size()).find("Unable to close thread"), std::string::npos)
        << "a worker waiting for frames was set aside";
  }
  MFHANDLE h = openSdi("sdi://1920x1080i@29.97-0");
  ASSERT_TRUE(h);
  {
    std::unique_lock<std::mutex> g(rig().m);
    rig().stuck = true;
    ASSERT_TRUE(rig().cv.wait_for(g, std::chrono::seconds(20), [] { return rig().inside; }));
  }
  const std::string before = logText();
  // The board call stays stuck until released below: a Close that waited
  // for it would never return.
  auto closed = std::async(std::launch::async, [&] { return mfClose(&h); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  closed.get();
  EXPECT_NE(logText().substr(before.size()).find("CAUTION(kvx_sdi): Unable to close thread"), std::string::npos);
  {
    std::lock_guard<std::mutex> g(rig().m);
    rig().stuck = false;
    rig().cv.notify_all();
  }
  // The next open and close close the board the caught worker held, once
  // that worker has ended: two boards, then one.
  MFHANDLE next = openSdi("sdi://1920x1080i@29.97-0");
  ASSERT_TRUE(next);
  mfClose(&next);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(rig().m);
      if (rig().boards == 0 || std::chrono::steady_clock::now() > deadline) break;
    }
    next = openSdi("sdi://1920x1080i@29.97-0");
    ASSERT_TRUE(next);
    mfClose(&next);
  }
  std::lock_guard<std::mutex> g(rig().m);
  EXPECT_EQ(rig().boards, 0) << "the caught worker's board is closed once it ended";
}

}  // namespace
