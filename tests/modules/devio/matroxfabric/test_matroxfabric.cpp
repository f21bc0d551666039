// The media fabric back-end through avOpen and the av* calls on a simulated
// fabric: the fabric's video description by signal format, capture of an
// ffmpeg 1080i29.97 v210 clip with 8 channels (two fields woven once a
// frame, the fields' sound kept), play-out, output cabled to input, and
// fabric failures answered without an exception leaving the board.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "boardsim.h"
#include "boardsimstore.h"
#include "capturetest.h"
#include "devio.h"
#include "deviocodec.h"
#include "devioloudness.h"
#include "displaymonitor.h"
#include "fakeboard.h"
#include "framemem.h"
#include "kvaudioremap.h"
#include "kvconfigkeys.h"
#include "matroxfabric.h"
#include "surroundref.h"

using namespace boardsim;

namespace {

constexpr uint32_t k1080i = 0x1380B21Du;
constexpr int kFrames = 10;
// A clip's format: its signal format, ffmpeg's size and rate, the bytes of
// a v210 picture and the 48 kHz samples of five frames in turn.
struct Format {
  uint32_t signalFormat;
  const char* size;
  const char* rate;
  size_t pictureBytes;
  uint32_t cadence[5];
};
const Format k1080i2997 = {k1080i, "1920x1080", "30000/1001", 5120u * 1080u, {1602, 1601, 1602, 1601, 1602}};
const Format k720p5994 = {0x2210903Bu, "1280x720", "60000/1001", 3456u * 720u, {801, 801, 801, 801, 800}};

struct Clip {
  std::vector<uint32_t> samples;       // by frame
  std::vector<std::string> pictures;   // v210 frames
  std::vector<std::string> md5s;       // ffmpeg's framemd5
  std::string sound;                   // 8 channels of s32le
  std::vector<std::string> pairs;      // sox's remix of each pair
};

class FabricTest : public BoardSimStoreTest {
protected:
  static std::shared_ptr<Device> addFabric(std::map<std::string, int64_t> extra = {})
  {
    DeviceDesc d;
    d.kit = Kit::Matrox;
    d.modelId = 0xFAB;
    d.sdiInputs = 2;
    d.sdiOutputs = 2;
    d.features = {{"fabric", 1}, {"source.play", 1}, {"source.rec", 2}};
    for (const auto& e : extra) d.features[e.first] = e.second;
    const int id = BoardSimAdd(d);
    (void)id;
    return BoardSimDevice(Kit::Matrox, 0);
  }
  static void setFormat(uint32_t sf, uint32_t compression)
  {
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &sf, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &compression, 1);
  }
  static AvHandle* open(const char* name)
  {
    return avOpen(1, 0xFF, AV_OPEN_NAME, const_cast<char*>(name), nullptr, 0, nullptr);
  }
  static CAVMatroxFabric* fabric(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_FABRIC) return nullptr;
    return dynamic_cast<CAVMatroxFabric*>(h->videoBoards[0]);
  }
  static void command(AvHandle* h, int32_t c)
  {
    MEDIACMD m;
    initMediaCmd(&m, c);
    avSetMode(&h, &m);
  }
  // ffmpeg's 1080i29.97 v210 pictures (or those of another output option,
  // "-pix_fmt bgra") and sox's 8-channel tone, cut in the frame rate's
  // cadence.
  static Clip makeClip(const Format& fmt = k1080i2997, const char* picture = "-c:v v210")
  {
    Clip c;
    const std::string src = std::string("-f lavfi -i testsrc2=size=") + fmt.size + ":rate=" + fmt.rate + " -frames:v " +
                            std::to_string(kFrames) + " " + picture;
    const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -f rawvideo -");
    c.md5s = capturetest::framemd5("ffmpeg -nostdin -v error " + src + " -f framemd5 -");
    const size_t bytes = std::string(picture).find("v210") != std::string::npos ? fmt.pictureBytes : raw.size() / kFrames;
    for (size_t i = 0; i + bytes <= raw.size(); i += bytes) c.pictures.push_back(raw.substr(i, bytes));
    uint32_t total = 0;
    for (int n = 0; n < kFrames; ++n) {
      c.samples.push_back(fmt.cadence[n % 5]);
      total += c.samples.back();
    }
    const std::string tone = " -r 48000 -b 32 -e signed-integer -c 8 -t s32";
    const std::string gen = "sox -n" + tone + " - synth " + std::to_string(total) +
                            "s sine 300 sine 410 sine 520 sine 630 sine 740 sine 850 sine 960 sine 1070 gain -3";
    c.sound = lumrixtest::runBytes(gen);
    // Each pair as sox takes it out of the 8 channels.
    char path[] = "/tmp/fabrictoneXXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      FILE* f = fdopen(fd, "wb");
      fwrite(c.sound.data(), 1, c.sound.size(), f);
      fclose(f);
      for (int p = 0; p < 4; ++p)
        c.pairs.push_back(lumrixtest::runBytes("sox -t s32 -r 48000 -c 8 " + std::string(path) + " -t s32 -c 2 - remix " +
                                               std::to_string(2 * p + 1) + " " + std::to_string(2 * p + 2)));
      unlink(path);
    }
    return c;
  }
  // Frame n of the clip as a cable carries it.
  static SimFrame simFrame(const Clip& c, int n)
  {
    SimFrame f;
    f.video.assign(c.pictures[size_t(n)].begin(), c.pictures[size_t(n)].end());
    size_t at = 0;
    for (int k = 0; k < n; ++k) at += c.samples[size_t(k)];
    const int32_t* s = reinterpret_cast<const int32_t*>(c.sound.data());
    f.audio.assign(s + at * 8, s + (at + c.samples[size_t(n)]) * 8);
    f.audioChannels = 8;
    return f;
  }
  // Queues the clip for play: each picture with its four pairs.
  static void putPicture(AvHandle* h, const Clip& c, int n)
  {
    const std::string& pic = c.pictures[size_t(n)];
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(pic.size())), 0u);
    memcpy(v->data, pic.data(), pic.size());
    v->length = uint32_t(pic.size());
    v->framesLeft = 1;
    v->frameNumber = n;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  }
  // Frame n's sound in its four pairs; `at` is its first sample in the clip.
  static void putSound(AvHandle* h, const Clip& c, int n, size_t at)
  {
    const uint32_t samples = c.samples[size_t(n)];
    for (int p = 0; p < 4; ++p) {
      const uint32_t mask = 3u << (2 * p);
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, mask, 0, &a, samples * 8u), 0u);
      memcpy(a->data, c.pairs[size_t(p)].data() + at * 8, samples * 8u);
      a->length = samples * 8u;
      a->frameNumber = n;
      ASSERT_EQ(avPutPlayFrame(&h, mask, 0, &a, 0), 0u);
    }
  }
  static void putClip(AvHandle* h, const Clip& c)
  {
    size_t at = 0;
    for (int n = 0; n < kFrames; ++n) {
      putPicture(h, c, n);
      putSound(h, c, n, at);
      at += c.samples[size_t(n)];
    }
  }
  // Records kFrames through avGetRecFrame, ticking the farm as frames come;
  // pictures' MD5s and each pair's samples.
  static void record(AvHandle* h, std::vector<std::string>* md5s, std::vector<std::string>* pairs)
  {
    pairs->assign(4, std::string());
    for (int got = 0, ticks = 0; got < kFrames && ticks < 4 * kFrames;) {
      // Every fabric clock has made its calls of the tick before the next.
      ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
      ++ticks;
      DFRAME* v = nullptr;
      while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
        md5s->push_back(capturetest::md5Hex(v->data, v->length));
        avFreeFrame(&h, 1, 1, v);
        for (int p = 0; p < 4; ++p) {
          DFRAME* a = nullptr;
          const uint32_t mask = 3u << (2 * p);
          if (avGetRecFrame(&h, mask, 0, &a) == 0 && a) {
            (*pairs)[size_t(p)].append(reinterpret_cast<const char*>(a->data), a->length);
            avFreeFrame(&h, mask, 0, a);
          }
        }
        ++got;
      }
    }
  }
};

TEST_F(FabricTest, VideoDescriptionBySignalFormat)
{
  addFabric();
  struct Case {
    uint32_t sf, compression;
    OF_VideoFormatDesc d;
    uint32_t rate, scale;
  } cases[] = {
      {k1080i, 8192, {1920, 540, 4, 2, 2, 6}, 30000, 1001},
      {k1080i, 0x1000000, {1920, 540, 2, 2, 2, 6}, 30000, 1001},
      {0x2210903Bu, 8192, {1280, 720, 4, 2, 1, 6}, 60000, 1001},
      {0x2640F01Du, 8192, {3840, 2160, 4, 2, 1, 3}, 30000, 1001},
      {0x2640F01Eu, 8192, {3840, 2160, 4, 2, 1, 4}, 30000, 1000},
      {0x1120421Du, 8192, {720, 243, 4, 2, 3, 6}, 30000, 1001},   // unknown here: NTSC 720 x 486
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sf));
    setFormat(c.sf, c.compression);
    AvHandle* h = open("mtx://rec");
    ASSERT_NE(fabric(h), nullptr);
    const OF_VideoFormatDesc d = fabric(h)->FabricVideo();
    EXPECT_EQ(d.width, c.d.width);
    EXPECT_EQ(d.height, c.d.height);
    EXPECT_EQ(d.pixel, c.d.pixel);
    EXPECT_EQ(d.scan, c.d.scan);
    EXPECT_EQ(d.rate, c.d.rate);
    EXPECT_EQ(fabric(h)->m_vid.rate, c.rate);
    EXPECT_EQ(fabric(h)->m_vid.scale, c.scale);
    EXPECT_EQ(fabric(h)->Source(), "rec");
    avClose(&h);
  }
}

// 1080i29.97 v210 with 8 channels at the fabric's input: each frame is two
// fields woven once (the pictures equal ffmpeg's framemd5) and keeps its
// sound (the pairs equal sox's remix of the tone).
// The fabric's device pulled out mid-record and mid-play: the frames stop
// (nothing more queued or sent), the close is clean and the next open
// finds no fabric.
TEST_F(FabricTest, VanishedDeviceStopsTheFramesAndClosesClean)
{
  for (const bool play : {false, true}) {
    SCOPED_TRACE(play ? "play" : "record");
    BoardSimReset();
    auto dev = addFabric();
    setFormat(k1080i, 8192);
    AvHandle* h = open(play ? "mtx://play" : "mtx://rec");
    ASSERT_NE(fabric(h), nullptr);
    SimFrame f;
    f.video.assign(k1080i2997.pictureBytes, 0x40);
    f.audio.assign(1602u * 8u, 0);
    f.audioChannels = 8;
    const auto done = [&] { return play ? dev->OutputDump(1).size() : size_t(fabric(h)->CapturedFrames()); };
    command(h, play ? 2 : 3);
    if (play) {
      for (int n = 0; n < 4; ++n) {
        DFRAME* v = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(f.video.size())), 0u);
        memcpy(v->data, f.video.data(), f.video.size());
        v->length = uint32_t(f.video.size());
        v->framesLeft = 1;
        v->frameNumber = n;
        ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
      }
    } else {
      dev->FeedInput(2, std::vector<SimFrame>(4, f));
    }
    for (int t = 0; t < 40 && done() < 1; ++t) ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    ASSERT_GE(done(), 1u);
    dev->Vanish();
    // The fabric's clock goes on calling the board after the vanish: a
    // frame taken just before lands first, then four ticks, each handled
    // whole, bring nothing more.
    ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimNow(), 20000));
    const size_t before = done();
    for (int t = 0; t < 4; ++t) {
      const int64_t now = BoardSimTick();
      ASSERT_TRUE(ofsim::WaitTickHandled(now, 20000)) << "tick " << now;
    }
    EXPECT_EQ(done(), before);
    command(h, 0);
    EXPECT_EQ(done(), before);
    avClose(&h);
    EXPECT_EQ(h, nullptr);
    h = open(play ? "mtx://play" : "mtx://rec");
    EXPECT_EQ(fabric(h), nullptr);
    if (h) avClose(&h);
  }
}

TEST_F(FabricTest, RecordsInterlacedV210WithItsPairs)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const Clip clip = makeClip();
  ASSERT_EQ(clip.pictures.size(), size_t(kFrames));
  ASSERT_EQ(clip.md5s.size(), size_t(kFrames));
  auto dev = addFabric();
  setFormat(k1080i, 8192);
  AvHandle* h = open("mtx://rec");
  ASSERT_NE(fabric(h), nullptr);
  command(h, 3);
  std::vector<SimFrame> feed;
  for (int n = 0; n < kFrames; ++n) feed.push_back(simFrame(clip, n));
  dev->FeedInput(2, feed);
  std::vector<std::string> md5s, pairs;
  record(h, &md5s, &pairs);
  EXPECT_EQ(md5s, clip.md5s);
  ASSERT_EQ(clip.pairs.size(), 4u);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(pairs[size_t(p)].size(), clip.pairs[size_t(p)].size()) << "pair " << p + 1;
    EXPECT_TRUE(pairs[size_t(p)] == clip.pairs[size_t(p)]) << "pair " << p + 1;
  }
  EXPECT_EQ(fabric(h)->CapturedFrames(), uint32_t(kFrames));
  // Recording, the frame number is the frames captured since the start.
  AvFrameStatus st{};
  EXPECT_EQ(fabric(h)->Frame(&st, nullptr, 0), kFrames);
  EXPECT_EQ(st.frameNumber, kFrames);
  command(h, 0);
  avClose(&h);
}

// The clip queued on a playing board leaves the fabric's output as queued:
// each picture once, equal to ffmpeg's, with its own sound in channels 1-8.
TEST_F(FabricTest, PlaysInterlacedV210WithItsPairs)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const Clip clip = makeClip();
  ASSERT_EQ(clip.pictures.size(), size_t(kFrames));
  ASSERT_EQ(clip.pairs.size(), 4u);
  auto dev = addFabric();
  setFormat(k1080i, 8192);
  AvHandle* h = open("mtx://play");
  ASSERT_NE(fabric(h), nullptr);
  command(h, 2);
  putClip(h, clip);
  for (int t = 0; t < 4 * kFrames && dev->OutputDump(1).size() < size_t(kFrames); ++t) {
    ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
  }
  const std::vector<SimFrame> sent = dev->OutputDump(1);
  ASSERT_EQ(sent.size(), size_t(kFrames));
  std::string channels[4];
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_EQ(capturetest::md5Hex(sent[size_t(n)].video.data(), sent[size_t(n)].video.size()), clip.md5s[size_t(n)]) << n;
    ASSERT_EQ(sent[size_t(n)].audioChannels, 8);
    EXPECT_EQ(sent[size_t(n)].audio.size(), size_t(clip.samples[size_t(n)]) * 8u) << n;
    for (size_t i = 0; i < sent[size_t(n)].audio.size() / 8; ++i)
      for (int p = 0; p < 4; ++p)
        channels[p].append(reinterpret_cast<const char*>(&sent[size_t(n)].audio[i * 8 + size_t(2 * p)]), 8);
  }
  for (int p = 0; p < 4; ++p) EXPECT_TRUE(channels[p] == clip.pairs[size_t(p)]) << "pair " << p + 1;
  command(h, 0);
  avClose(&h);
}

// A frame's sound leaves with its picture: the engine queues the sound
// first, and a tick that finds the sound but not yet its picture holds
// both (the fabric shows its last picture). Each picture sent carries its
// own samples, none a neighbour's.
TEST_F(FabricTest, SoundWaitsForALatePicture)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const Clip clip = makeClip();
  ASSERT_GE(clip.pictures.size(), 3u);
  auto dev = addFabric();
  setFormat(k1080i, 8192);
  AvHandle* h = open("mtx://play");
  ASSERT_NE(fabric(h), nullptr);
  command(h, 2);
  size_t at = 0;
  for (int n = 0; n < 3; ++n) {
    putSound(h, clip, n, at);
    // The picture comes a tick late.
    ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    putPicture(h, clip, n);
    ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    at += clip.samples[size_t(n)];
  }
  // The output's dump shows a frame a tick after it was handed over.
  ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
  const std::vector<SimFrame> sent = dev->OutputDump(1);
  ASSERT_EQ(sent.size(), 3u);
  size_t first = 0;
  for (int n = 0; n < 3; ++n) {
    const SimFrame& f = sent[size_t(n)];
    EXPECT_EQ(capturetest::md5Hex(f.video.data(), f.video.size()), clip.md5s[size_t(n)]) << n;
    ASSERT_EQ(f.audio.size(), size_t(clip.samples[size_t(n)]) * 8u) << n;
    for (int p = 0; p < 4; ++p) {
      std::string pair;
      for (size_t i = 0; i < f.audio.size() / 8; ++i)
        pair.append(reinterpret_cast<const char*>(&f.audio[i * 8 + size_t(2 * p)]), 8);
      EXPECT_TRUE(pair == clip.pairs[size_t(p)].substr(first * 8, pair.size())) << "frame " << n << " pair " << p + 1;
    }
    first += clip.samples[size_t(n)];
  }
  command(h, 0);
  avClose(&h);
}

// On a codec row a still put while paused goes through the translator; one
// it finishes after play began (the drop at play did not find it) reaches
// the play queue still marked and is not sent: the play's first picture
// leaves first, with the first frame's sound.
TEST_F(FabricTest, StillTheTranslatorFinishesAfterPlayBeganIsNotSent)
{
  DevioCodecRegister();
  auto dev = addFabric();
  setFormat(0x11A04219u, 256);   // 576i25, DV
  AvHandle* h = open("mtx://play");
  ASSERT_NE(fabric(h), nullptr);
  ASSERT_NE(fabric(h)->m_codec, nullptr) << "no codec row";
  command(h, 1);
  command(h, 2);
  const uint32_t picture = 720u * 576u * 2u, samples = 1920;
  // As the translator hands them over: the still, then the play's first picture.
  for (const uint8_t fill : {uint8_t(0x10), uint8_t(0x80)}) {
    DFRAME* v = nullptr;
    ASSERT_EQ(DFrameMem(DFM_ALLOC, picture, 16960, &v), 0);
    memset(v->data, fill, picture);
    v->length = picture;
    v->framesLeft = 1;
    v->frameNumber = 0;
    if (fill == 0x10) v->flags |= CDevio::kPlayStillMark;
    ASSERT_TRUE(d_ListAddHead(fabric(h)->m_playQ, v));
  }
  for (int p = 0; p < 4; ++p) {
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, samples * 8u), 0u);
    for (uint32_t i = 0; i < samples * 2; ++i) reinterpret_cast<int32_t*>(a->data)[i] = int32_t(i + 1) << 8;
    a->length = samples * 8u;
    ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 0), 0u);
  }
  for (int t = 0; t < 6 && dev->OutputDump(1).empty(); ++t) ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
  const std::vector<SimFrame> sent = dev->OutputDump(1);
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent[0].video.size(), size_t(picture));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[0].video.data()), 8), std::string(8, '\x80'))
      << "the still left first";
  ASSERT_EQ(sent[0].audio.size(), size_t(samples) * 8u);
  EXPECT_EQ(sent[0].audio[0], 1 << 8);
  EXPECT_EQ(d_ListCount(fabric(h)->m_playQ), 0u);
  command(h, 0);
  avClose(&h);
}

// A still queued while the board stands or pauses (speed 0, as the engine
// queues it) and not yet sent when play comes is dropped with its pairs:
// the first picture out is the clip's first (ffmpeg's), every picture once,
// and the sound is sox's from the first sample.
TEST_F(FabricTest, StillQueuedBeforePlayIsNotSent)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const Clip clip = makeClip();
  ASSERT_EQ(clip.pictures.size(), size_t(kFrames));
  ASSERT_EQ(clip.pairs.size(), 4u);
  for (const int32_t before : {0, 1}) {
    SCOPED_TRACE(before ? "paused" : "stopped");
    BoardSimReset();
    auto dev = addFabric();
    setFormat(k1080i, 8192);
    AvHandle* h = open("mtx://play");
    ASSERT_NE(fabric(h), nullptr);
    command(h, before);
    // The still: the clip's last picture with a loud square of sound.
    const std::string& pic = clip.pictures.back();
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(pic.size())), 0u);
    memcpy(v->data, pic.data(), pic.size());
    v->length = uint32_t(pic.size());
    v->framesLeft = 1;
    v->frameNumber = kFrames - 1;
    for (int p = 0; p < 4; ++p) {
      const uint32_t mask = 3u << (2 * p);
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, mask, 0, &a, clip.samples[0] * 8u), 0u);
      memset(a->data, 0x5A, clip.samples[0] * 8u);
      a->length = clip.samples[0] * 8u;
      ASSERT_EQ(avPutPlayFrame(&h, mask, 0, &a, 0), 0u);
    }
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
    command(h, 2);
    EXPECT_EQ(d_ListCount(fabric(h)->m_playQ), 0u) << "the still is still queued";
    putClip(h, clip);
    for (int t = 0; t < 4 * kFrames && dev->OutputDump(1).size() < size_t(kFrames); ++t)
      ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    // A tick more: nothing is left to send.
    ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    const std::vector<SimFrame> sent = dev->OutputDump(1);
    ASSERT_EQ(sent.size(), size_t(kFrames));
    std::string channels[4];
    for (int n = 0; n < kFrames; ++n) {
      EXPECT_EQ(capturetest::md5Hex(sent[size_t(n)].video.data(), sent[size_t(n)].video.size()), clip.md5s[size_t(n)])
          << n;
      for (size_t i = 0; i < sent[size_t(n)].audio.size() / 8; ++i)
        for (int p = 0; p < 4; ++p)
          channels[p].append(reinterpret_cast<const char*>(&sent[size_t(n)].audio[i * 8 + size_t(2 * p)]), 8);
    }
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(channels[p] == clip.pairs[size_t(p)]) << "pair " << p + 1;
    command(h, 0);
    avClose(&h);
  }
}

// Output cabled to input: one board plays the clip, another records it; the
// recorded pictures equal ffmpeg's framemd5 and the pairs sox's remix. v210
// and the RGB settings (B G R A pictures), interlaced and progressive.
TEST_F(FabricTest, PlayedClipRecordsThroughTheCable)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  struct Row {
    const Format& fmt;
    uint32_t compression;
    const char* picture;
  } rows[] = {{k1080i2997, 8192, "-c:v v210"},
              {k720p5994, 8192, "-c:v v210"},
              {k1080i2997, 0x4000, "-pix_fmt bgra"},
              {k720p5994, 0x200000, "-pix_fmt bgra"}};
  for (const Row& row : rows) {
    const Format& fmt = row.fmt;
    SCOPED_TRACE(testing::Message() << fmt.size << " " << row.picture);
    const Clip clip = makeClip(fmt, row.picture);
    ASSERT_EQ(clip.pictures.size(), size_t(kFrames));
    ASSERT_EQ(clip.pairs.size(), 4u);
    BoardSimReset();
    auto dev = addFabric();
    BoardSimCable(dev->Id(), 1, dev->Id(), 2);
    setFormat(fmt.signalFormat, row.compression);
    AvHandle* player = open("mtx://play");
    ASSERT_NE(fabric(player), nullptr);
    AvHandle* recorder = open("mtx://rec");
    ASSERT_NE(fabric(recorder), nullptr);
    command(recorder, 3);
    command(player, 2);
    putClip(player, clip);
    std::vector<std::string> md5s, pairs;
    record(recorder, &md5s, &pairs);
    EXPECT_EQ(md5s, clip.md5s);
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(pairs[size_t(p)] == clip.pairs[size_t(p)]) << "pair " << p + 1;
    command(player, 0);
    command(recorder, 0);
    avClose(&recorder);
    avClose(&player);
  }
}

// The source: the text after "://" of a name given with AV_OPEN_NAME, the
// whole name without one, "gen-bars" without the flag; item 800 sets and
// answers it.
TEST_F(FabricTest, SourceNameAndItems)
{
  addFabric();
  struct Case {
    uint32_t flags;
    const char* name;
    const char* source;
  } cases[] = {{AV_OPEN_NAME, "mtx://cam1", "cam1"}, {AV_OPEN_NAME, "studio", "studio"}, {0, "mtx://cam1", "gen-bars"}};
  for (const Case& c : cases) {
    CAVMatroxFabric b(c.flags);
    ASSERT_EQ(b.Open(1, 0, c.flags, const_cast<char*>(c.name)), 0);
    EXPECT_EQ(b.Source(), c.source) << c.name;
    b.Close();
  }
  uint32_t sf = 0x1120421Du, yuv = 0x1000000;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &sf, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &yuv, 1);
  AvHandle* h = open("mtx://rec");
  ASSERT_NE(fabric(h), nullptr);
  MEDIACMD m;
  mcmdBuildGetItem(&m, 60003);
  EXPECT_EQ(avSetMode(&h, &m), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(m.data), "YCbCr8 v1a8, NTSC 525i");
  mcmdBuildGetItem(&m, 60002);
  avSetMode(&h, &m);
  EXPECT_STREQ(reinterpret_cast<const char*>(m.data), "Matrox Fabric");
  mcmdBuildGetItem(&m, 417);
  EXPECT_EQ(avSetMode(&h, &m), 0x1120421Du);
  initMediaCmd(&m, 15);
  m.item = 800;
  m.flags |= 0x2000u;
  strcpy(reinterpret_cast<char*>(m.data), "mtx://rec");
  EXPECT_EQ(avSetMode(&h, &m), 0u);
  EXPECT_EQ(fabric(h)->Source(), "rec");
  mcmdBuildGetItem(&m, 800);
  EXPECT_EQ(avSetMode(&h, &m), 512u);
  EXPECT_STREQ(reinterpret_cast<const char*>(m.data), "mtx://rec");
  char stored[64] = {};
  uint32_t len = sizeof stored - 1;
  EXPECT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Internal0\\IpConfig", "ndiSource", stored, &len, 0), 0);
  EXPECT_STREQ(stored, "rec");
  avClose(&h);
}

// The track list follows the transport: input while stopped or recording,
// output while playing or paused (the fabric port's channel turns round).
TEST_F(FabricTest, TrackListFollowsTheTransport)
{
  auto dev = addFabric();
  setFormat(k1080i, 8192);
  AvHandle* h = open("mtx://rec");
  ASSERT_NE(fabric(h), nullptr);
  struct Step {
    int32_t command;
    bool capture;
  } steps[] = {{3, true}, {2, false}, {0, true}, {1, false}, {3, true}};
  CircStatus st;
  ASSERT_TRUE(dev->CircStatusOf(1, &st));
  EXPECT_TRUE(st.capture);
  for (const Step& s : steps) {
    command(h, s.command);
    ASSERT_TRUE(dev->CircStatusOf(1, &st));
    EXPECT_EQ(st.capture, s.capture) << s.command;
    EXPECT_EQ(st.state, int(kCircRunning)) << s.command;
  }
  avClose(&h);
  ASSERT_TRUE(dev->CircStatusOf(1, &st));
  EXPECT_EQ(st.state, int(kCircDisabled));   // the last list went with the board
}

// Progressive input in the record's layout: v210 as it comes, the fabric's
// 8-bit Y0 U Y1 V as the record's U Y0 V Y1 (ffmpeg's uyvy422), RGB (B G R A) as it comes.
TEST_F(FabricTest, RecordsProgressiveInTheRecordsLayout)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  // The expected pictures are ffmpeg's conversion of the fed bytes.
  struct Row {
    uint32_t compression;
    const char* fed;
    const char* input;
    const char* expected;
  } rows[] = {{8192, "-c:v v210", "-c:v v210", "-c:v v210"},
              {0x1000000, "-pix_fmt yuyv422 -c:v rawvideo", "-pix_fmt yuyv422", "-pix_fmt uyvy422 -c:v rawvideo"},
              {0x4000, "-pix_fmt bgra -c:v rawvideo", "-pix_fmt bgra", "-pix_fmt bgra -c:v rawvideo"},
              {0x200000, "-pix_fmt bgra -c:v rawvideo", "-pix_fmt bgra", "-pix_fmt bgra -c:v rawvideo"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fed);
    BoardSimReset();
    auto dev = addFabric();
    setFormat(0x2210903Bu, row.compression);
    const std::string src = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=60000/1001 -frames:v 3 ";
    const std::string raw = lumrixtest::runBytes(src + row.fed + " -f rawvideo -");
    char path[] = "/tmp/fabricrawXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
    const std::string in = std::string(row.input).find("v210") != std::string::npos
                               ? "-f v210 -s 1280x720 -i " + std::string(path)   // ffmpeg's v210 demuxer
                               : "-f rawvideo " + std::string(row.input) + " -s 1280x720 -i " + std::string(path);
    const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + in + " " + row.expected + " -f framemd5 -");
    unlink(path);
    ASSERT_EQ(sums.size(), 3u);
    ASSERT_EQ(raw.size() % 3, 0u);
    const size_t bytes = raw.size() / 3;
    AvHandle* h = open("mtx://rec");
    ASSERT_NE(fabric(h), nullptr);
    command(h, 3);
    std::vector<SimFrame> feed(3);
    for (size_t i = 0; i < 3; ++i) feed[i].video.assign(raw.begin() + ptrdiff_t(i * bytes), raw.begin() + ptrdiff_t((i + 1) * bytes));
    dev->FeedInput(2, feed);
    std::vector<std::string> md5s;
    std::vector<int32_t> numbers;
    for (int t = 0; t < 6 && md5s.size() < 3; ++t) {
      ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
      DFRAME* v = nullptr;
      while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
        md5s.push_back(capturetest::md5Hex(v->data, v->length));
        numbers.push_back(v->frameNumber);
        avFreeFrame(&h, 1, 1, v);
      }
    }
    EXPECT_EQ(md5s, sums);
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2}));
    command(h, 0);
    avClose(&h);
  }
}

// Codec rows: the fabric carries the board's 8-bit 4:2:2 pictures and the
// board's translator makes the record's frames of them and pictures of
// played ones. Recorded frames are a stream that ffmpeg decodes close to the
// fed pictures; played frames (ffmpeg's) leave the fabric as ffmpeg's own
// decode of them. DNxHD at 720p50, DV at 576i25 (woven fields), D-10 at
// 625 and 525 lines.
TEST_F(FabricTest, CodecRowRecordsAndPlaysThroughTheTranslator)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("ffprobe");
  DevioCodecRegister();   // the fixture starts without the library's services
  struct Row {
    const char* name;
    uint32_t signalFormat, compression, fourcc;
    int width, height;
    const char* rate;
    const char* demuxer;   // ffmpeg's raw stream format
    const char* encode;    // ffmpeg's encoder of the played frames, with its muxer
    double recordedPsnr;
    bool v210 = false;     // the fabric carries v210 pictures (the translator's)
    // A frame a file with this extension, for a codec ffmpeg reads in no raw
    // stream (read as image2 with the codec named in `demuxer`).
    const char* frameFiles = nullptr;
    // ffmpeg's filter from the coded picture to the fabric's (D-10 codes
    // 608 lines of which the last 576 are the picture), and back.
    const char* fromCoded = "";
    const char* toCoded = "";
  } rows[] = {
      {"dnxhd", 0x22109032u, 0x8000, 0x41566438u, 1280, 720, "50", "dnxhd",
       "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p -f dnxhd", 35.0},
      {"dv", 0x11A04219u, 256, 0x64737664u, 720, 576, "25", "dv", "-c:v dvvideo -pix_fmt yuv420p -f dv", 30.0},
      {"dv50", 0x11A04219u, 512, 0x30357664u, 720, 576, "25", "dv", "-c:v dvvideo -pix_fmt yuv422p -f dv", 35.0},
      {"mjp2", 0x11A04219u, 8, 0x6D6A7032u, 720, 576, "25", "j2k_pipe", "-c:v jpeg2000 -pix_fmt yuv422p -f image2pipe",
       35.0},
      // AVC-Intra 100 at 720p50 ('ai1q'), 10-bit 4:2:2 from libx264.
      {"avc-intra", 0x22109032u, 0x10000, 0x61693171u, 1280, 720, "50", "h264",
       "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -f h264", 40.0, true},
      // ProRes 422 HQ ('apch') at 720p50.
      {"prores", 0x22109032u, 0x20000, 0x61706368u, 1280, 720, "50", "image2 -c:v prores",
       "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", 40.0, true, "prores"},
      // D-10 (IMX 50) at 576i25: MPEG-2 4:2:2 intra, 720 x 608.
      {"d10", 0x11A04219u, 128, 0x3031446Du, 720, 576, "25", "mpegvideo",
       "-c:v mpeg2video -pix_fmt yuv422p -g 1 -bf 0 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2M -flags +ildct+ilme "
       "-top 1 -f mpeg2video",
       35.0, false, nullptr, " -vf crop=720:576:0:32", " -vf pad=720:608:0:32"},
      // D-10 at 525 lines (NTSC, the fabric's 720 x 486): 512 coded lines
      // with the picture in the last 486, bottom field first.
      {"d10-525", 0x1120421Du, 128, 0x3031446Du, 720, 486, "30000/1001", "mpegvideo",
       "-c:v mpeg2video -pix_fmt yuv422p -g 1 -bf 0 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2M -flags +ildct+ilme "
       "-top 0 -f mpeg2video",
       35.0, false, nullptr, " -vf crop=720:486:0:26", " -vf pad=720:512:0:26"},
      // DVCPRO HD codes a narrower raster than the fabric's: 1280 x 1080 at
      // 29.97, 1440 x 1080 at 25, 960 x 720; ffmpeg widens its decodes to
      // compare.
      {"dvhd-1080i2997", k1080i, 2048, 0x64687664u, 1920, 1080, "30000/1001", "dv",
       "-c:v dvvideo -pix_fmt yuv422p -f dv", 30.0, false, nullptr, " -vf scale=1920:1080", " -vf scale=1280:1080"},
      {"dvhd-1080i25", 0x1380B219u, 2048, 0x64687664u, 1920, 1080, "25", "dv", "-c:v dvvideo -pix_fmt yuv422p -f dv",
       30.0, false, nullptr, " -vf scale=1920:1080", " -vf scale=1440:1080"},
      {"dvhd-720p50", 0x22109032u, 2048, 0x64687664u, 1280, 720, "50", "dv", "-c:v dvvideo -pix_fmt yuv422p -f dv",
       30.0, false, nullptr, " -vf scale=1280:720", " -vf scale=960:720"},
  };
  constexpr int kN = 3;
  char dir[] = "/tmp/fabriccodecXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  struct Cleanup {
    std::string d;
    ~Cleanup() { (void)!system(("rm -rf '" + d + "'").c_str()); }
  } cleanup{d};
  // Over bytes, or over the 10-bit samples of v210 words.
  auto psnr = [](const uint8_t* a, const uint8_t* b, size_t n, bool v210 = false) {
    double se = 0;
    size_t samples = 0;
    auto add = [&](double x, double y) {
      se += (x - y) * (x - y);
      ++samples;
    };
    if (v210) {
      for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t x, y;
        memcpy(&x, a + i, 4);
        memcpy(&y, b + i, 4);
        for (int k = 0; k < 3; ++k) add((x >> (10 * k)) & 1023u, (y >> (10 * k)) & 1023u);
      }
    } else {
      for (size_t i = 0; i < n; ++i) add(a[i], b[i]);
    }
    const double peak = v210 ? 1023.0 : 255.0;
    return se == 0 ? 99.0 : 10 * std::log10(peak * peak / (se / double(samples)));
  };
  auto waitRec = [](AvHandle* h, DFRAME** v) {
    for (int t = 0; t < 20000; ++t) {
      if (avGetRecFrame(&h, 1, 1, v) == 0 && *v) return true;
      usleep(1000);
    }
    return false;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t kPicture = row.v210 ? size_t(row.width + 47) / 48 * 128 * size_t(row.height)   // whole v210 blocks
                                     : size_t(row.width) * size_t(row.height) * 2u;
    // The fabric's pictures, and the record's layout ffmpeg's decodes are
    // compared in (8-bit pictures are UYVY in the record, YUYV on the fabric).
    const std::string fabricPictures = row.v210 ? " -c:v v210" : " -pix_fmt yuyv422";
    const std::string recordPictures = row.v210 ? " -c:v v210" : " -pix_fmt uyvy422";
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const std::string src = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=" + row.rate +
                            " -frames:v " + std::to_string(kN);
    const std::string fed = lumrixtest::runBytes(src + fabricPictures + " -f rawvideo -");
    const std::string fedUyvy = lumrixtest::runBytes(src + recordPictures + " -f rawvideo -");
    ASSERT_EQ(fed.size(), kPicture * kN);
    ASSERT_EQ(fedUyvy.size(), kPicture * kN);

    // Record.
    {
      BoardSimReset();
      TestDisplayMonitor display(kPicture);
      display.board.keepPictures = true;
      setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
      auto dev = addFabric();
      setFormat(row.signalFormat, row.compression);
      AvHandle* h = open("mtx://rec");
      ASSERT_NE(fabric(h), nullptr);
      XJQVIDEO info{};
      ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
      EXPECT_EQ(info.bmi.compression, row.fourcc);
      command(h, 3);
      std::vector<SimFrame> feed(kN);
      for (int i = 0; i < kN; ++i)
        feed[size_t(i)].video.assign(fed.begin() + ptrdiff_t(i * kPicture), fed.begin() + ptrdiff_t((i + 1) * kPicture));
      dev->FeedInput(2, feed);
      std::string stream;
      std::vector<std::string> frames;
      for (int i = 0; i < kN; ++i) {
        ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
        DFRAME* v = nullptr;
        ASSERT_TRUE(waitRec(h, &v)) << "frame " << i << ": translator failed " << fabric(h)->m_codec->m_failed.load()
                                    << ", dropped " << fabric(h)->m_codec->m_dropped.load();
        EXPECT_LT(v->length, kPicture) << "compressed";
        stream.append(reinterpret_cast<const char*>(v->data), v->length);
        frames.emplace_back(reinterpret_cast<const char*>(v->data), v->length);
        avFreeFrame(&h, 1, 1, v);
      }
      command(h, 0);
      avClose(&h);
      // Every monitor picture is at the fabric's raster and one of the fed
      // pictures (DVCPRO HD's coded ones widened back), never the coder's.
      // Shown once each: by the translator, not by the fabric as well.
      const std::vector<std::string> seen = display.board.pictures();
      EXPECT_FALSE(seen.empty());
      EXPECT_LE(seen.size(), size_t(kN)) << "recorded pictures shown twice";
      for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].size(), kPicture) << "monitor picture " << k;
        if (seen[k].size() != kPicture) continue;
        double best = 0;
        for (int i = 0; i < kN; ++i)
          best = std::max(best, psnr(reinterpret_cast<const uint8_t*>(seen[k].data()),
                                     reinterpret_cast<const uint8_t*>(fedUyvy.data()) + i * kPicture, kPicture,
                                     row.v210));
        EXPECT_GE(best, row.recordedPsnr) << "monitor picture " << k;
      }
      std::string file = d + "/rec." + row.name;
      if (row.frameFiles) {
        for (int i = 0; i < kN; ++i)
          std::ofstream(file + "." + std::to_string(i + 1) + "." + row.frameFiles, std::ios::binary)
              .write(frames[size_t(i)].data(), std::streamsize(frames[size_t(i)].size()));
        file += std::string(".%d.") + row.frameFiles;
      } else {
        std::ofstream(file, std::ios::binary).write(stream.data(), std::streamsize(stream.size()));
      }
      const std::string decoded = lumrixtest::runBytes("ffmpeg -nostdin -v error -f " + std::string(row.demuxer) +
                                                       " -i " + file + row.fromCoded + recordPictures + " -f rawvideo -");
      ASSERT_EQ(decoded.size(), kPicture * kN);
      for (int i = 0; i < kN; ++i)
        EXPECT_GE(psnr(reinterpret_cast<const uint8_t*>(decoded.data()) + i * kPicture,
                       reinterpret_cast<const uint8_t*>(fedUyvy.data()) + i * kPicture, kPicture, row.v210),
                  row.recordedPsnr)
            << "recorded frame " << i;
    }

    // Play ffmpeg's frames.
    {
      std::string file = d + "/play." + row.name;
      if (row.frameFiles) file += std::string(".%d.") + row.frameFiles;
      ASSERT_EQ(system((src + row.toCoded + " " + row.encode + (row.frameFiles ? " -f image2" : "") + " -y " + file).c_str()), 0);
      std::string stream;
      std::vector<size_t> starts;
      if (row.frameFiles) {
        for (int i = 0; i < kN; ++i) {
          std::ifstream in(d + "/play." + row.name + "." + std::to_string(i + 1) + "." + row.frameFiles,
                           std::ios::binary);
          starts.push_back(stream.size());
          stream.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        starts.push_back(stream.size());
      } else {
        std::ifstream in(file, std::ios::binary);
        stream.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Where each frame starts: ffprobe's packets of the raw stream.
        std::istringstream sizes(lumrixtest::runBytes("ffprobe -v error -f " + std::string(row.demuxer) + " -i " + file +
                                                      " -show_entries packet=size -of csv=p=0"));
        size_t at = 0, n = 0;
        while (sizes >> n) {
          starts.push_back(at);
          at += n;
        }
        ASSERT_EQ(at, stream.size());
        starts.push_back(at);
      }
      ASSERT_EQ(starts.size(), size_t(kN) + 1);
      const std::string ref = lumrixtest::runBytes("ffmpeg -nostdin -v error -f " + std::string(row.demuxer) + " -i " +
                                                   file + row.fromCoded + fabricPictures + " -f rawvideo -");
      ASSERT_EQ(ref.size(), kPicture * kN);
      BoardSimReset();
      TestDisplayMonitor display(kPicture);
      display.board.keepPictures = true;
      setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
      auto dev = addFabric();
      setFormat(row.signalFormat, row.compression);
      AvHandle* h = open("mtx://play");
      ASSERT_NE(fabric(h), nullptr);
      command(h, 2);
      for (int i = 0; i < kN; ++i) {
        const size_t frameBytes = starts[size_t(i) + 1] - starts[size_t(i)];
        DFRAME* v = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(frameBytes)), 0u);
        memcpy(v->data, stream.data() + starts[size_t(i)], frameBytes);
        v->length = uint32_t(frameBytes);
        v->framesLeft = 1;
        v->frameNumber = i;
        ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
      }
      // The translator decodes at its own pace: all its pictures queued for
      // the fabric first, then ticks until they have left.
      for (int t = 0; t < 20000 && d_ListCount(fabric(h)->m_playQ) < uint32_t(kN); ++t) usleep(1000);
      for (int t = 0; t < 4 * kN && dev->OutputDump(1).size() < size_t(kN); ++t)
        ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
      const std::vector<SimFrame> sent = dev->OutputDump(1);
      CAVCodec* codec = fabric(h)->m_codec;
      ASSERT_NE(codec, nullptr);
      ASSERT_EQ(sent.size(), size_t(kN)) << "translator: failed " << codec->m_failed.load() << ", dropped "
                                         << codec->m_dropped.load();
      for (int i = 0; i < kN; ++i) {
        ASSERT_EQ(sent[size_t(i)].video.size(), kPicture) << i;
        EXPECT_GE(psnr(sent[size_t(i)].video.data(), reinterpret_cast<const uint8_t*>(ref.data()) + i * kPicture,
                       kPicture, row.v210),
                  45.0)
            << "played frame " << i << " against ffmpeg's decode";
      }
      // The monitor showed each picture that left once (the translator
      // shows it as it decodes it; the transfer adds none), in the record's
      // layout: 8-bit pictures with the fabric's byte pairs swapped back.
      // DVCPRO HD's decodes are widened to the fabric's raster (the
      // transfer widens into the fabric's byte order in one pass, which
      // rounds apart): ffmpeg's decode scaled to it.
      std::vector<std::string> shown;
      for (const SimFrame& f : sent) {
        std::vector<uint8_t> p(f.video.data(), f.video.data() + f.video.size());
        if (!row.v210)
          for (size_t k = 0; k + 1 < p.size(); k += 2) std::swap(p[k], p[k + 1]);
        shown.push_back(capturetest::md5Hex(p.data(), p.size()));
      }
      if (row.compression != 2048) {
        EXPECT_EQ(display.board.shown(), shown);
      }
      const std::vector<std::string> pictures = display.board.pictures();
      ASSERT_EQ(pictures.size(), size_t(kN));
      for (int i = 0; i < kN; ++i) {
        ASSERT_EQ(pictures[size_t(i)].size(), kPicture) << "monitor picture " << i;
        std::string p = pictures[size_t(i)];
        if (!row.v210)
          for (size_t k = 0; k + 1 < p.size(); k += 2) std::swap(p[k], p[k + 1]);
        EXPECT_GE(psnr(reinterpret_cast<const uint8_t*>(p.data()), reinterpret_cast<const uint8_t*>(ref.data()) + i * kPicture,
                       kPicture, row.v210),
                  45.0)
            << "monitor picture " << i << " against ffmpeg's decode";
      }
      command(h, 0);
      avClose(&h);
    }
  }
}

// Item 20000 on a codec row: the queue level is the board queue plus the
// frames the translator still holds for it, the play side in pause and
// play, the record side otherwise. The translator is stopped so that its
// lists hold still while they are counted.
TEST_F(FabricTest, QueueLevelCountsTheTranslatorsFrames)
{
  DevioCodecRegister();   // the fixture starts without the library's services
  const struct {
    const char* name;
    int32_t command;
    bool play;
  } rows[] = {{"paused", 1, true}, {"playing", 2, true}, {"recording", 3, false}, {"stopped", 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BoardSimReset();
    auto dev = addFabric();
    setFormat(0x22109032u, 0x8000);   // 720p50 DNxHD
    AvHandle* h = open("mtx://level");
    CAVMatroxFabric* b = fabric(h);
    ASSERT_NE(b, nullptr);
    command(h, row.command);
    CAVCodec* codec = b->m_codec;
    ASSERT_NE(codec, nullptr);
    ASSERT_TRUE(codec->IsRunning());
    codec->StopThread();
    auto add = [&](d_List* l, int n) {
      for (int i = 0; i < n; ++i) {
        DFRAME* f = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &f, 4096), 0u);
        ASSERT_NE(d_ListAddHead(l, f), 0);
      }
    };
    // Two frames in the board queue, three in the translator's lists of
    // that side and one on the other side (not counted).
    ASSERT_NO_FATAL_FAILURE(add(row.play ? b->m_playQ : b->m_recQ, 2));
    ASSERT_NO_FATAL_FAILURE(add(row.play ? codec->GetCompPlayList() : codec->GetCompRecList(), 2));
    ASSERT_NO_FATAL_FAILURE(add(row.play ? codec->Get4224PlayList() : codec->Get4224RecList(), 1));
    ASSERT_NO_FATAL_FAILURE(add(row.play ? codec->GetCompRecList() : codec->GetCompPlayList(), 1));
    MEDIACMD get;
    mcmdBuildGetItem(&get, 20000);
    get.videoMask = 1;
    avSetMode(&h, &get);
    EXPECT_EQ(get.start, 5);
    EXPECT_EQ(get.value, 0);
    // The first audio list of the side, without the translator's pictures.
    mcmdBuildGetItem(&get, 20000);
    get.videoMask = 0;
    avSetMode(&h, &get);
    EXPECT_EQ(get.start, 0);
    avClose(&h);
  }
}

// A pair a track; with sound disabled process-wide a video track only; a
// video mask of 0 opens no video.
TEST_F(FabricTest, TracksOfTheMasks)
{
  addFabric();
  setFormat(k1080i, 8192);
  AvHandle* h = open("mtx://rec");
  ASSERT_NE(fabric(h), nullptr);
  CAVMatroxFabric* b = fabric(h);
  EXPECT_EQ(b->SoundTracks(), 4u);   // mask 255: pairs 1-4
  EXPECT_EQ(b->OpenAudio(0x30), 0x30u);
  EXPECT_EQ(b->SoundTracks(), 1u);
  g_devioSettings.disableAudio = 1;
  EXPECT_EQ(b->OpenAudio(0xFF), 0u);
  g_devioSettings.disableAudio = 0;
  EXPECT_EQ(b->OpenVideo(0xFFFFFFFFu), 0u);
  EXPECT_EQ(b->SoundTracks(), 0u);
  EXPECT_EQ(b->OpenVideo(0), 0xFFFFFFFFu);
  EXPECT_EQ(b->m_videoChannels, 0u);
  avClose(&h);
}

// A fabric that refuses a call: the board logs it and answers; nothing is
// thrown through avOpen, avSetMode or avClose.
TEST_F(FabricTest, FabricFailuresAreAnswersNotExceptions)
{
  {
    addFabric({{"fail.OF_Api_create", 1}});
    CAVMatroxFabric b(AV_OPEN_NAME);
    EXPECT_FALSE(b.HasFabric());
    EXPECT_EQ(b.Open(1, 0, AV_OPEN_NAME, const_cast<char*>("mtx://rec")), -1);
  }
  BoardSimReset();
  {
    addFabric({{"fail.OF_Api_createOutputTrackList", 1}});
    setFormat(k1080i, 8192);
    AvHandle* h = open("mtx://rec");
    ASSERT_NE(fabric(h), nullptr);
    MEDIACMD m;
    initMediaCmd(&m, 2);
    EXPECT_EQ(avSetMode(&h, &m), 0xFFFFFFFFu);   // play needs an output list
    command(h, 0);                               // stop builds an input list again
    avClose(&h);
  }
  BoardSimReset();
  {
    addFabric({{"fail.OF_Api_createClock", 1}});
    EXPECT_EQ(open("mtx://rec"), nullptr);   // no clock, no board
  }
}

// The input transfer feeds the display monitor and the preview, stopped
// (the pictures are the preview's) and recording (the reader still gets
// every one): the 1080i29.97 v210 clip of ffmpeg, each woven picture equal
// to ffmpeg's framemd5 on the monitor, the last one in the preview; each
// pair's level table follows its sound. Paused, Frame answers what the
// monitor shows.
class FabricMonitor : public FabricTest, public ::testing::WithParamInterface<int32_t> {};
INSTANTIATE_TEST_SUITE_P(Transport, FabricMonitor, ::testing::Values(0, 3));

TEST_P(FabricMonitor, InputFeedsTheMonitorAndThePreview)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const Clip clip = makeClip();
  ASSERT_EQ(clip.md5s.size(), size_t(kFrames));
  TestDisplayMonitor display(k1080i2997.pictureBytes);
  setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
  auto dev = addFabric();
  setFormat(k1080i, 8192);
  AvHandle* h = open("mtx://rec");
  CAVMatroxFabric* b = fabric(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  EXPECT_EQ(display.openedWidth, 1920);
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on
  const int32_t transport = GetParam();
  command(h, transport);
  std::vector<SimFrame> feed;
  for (int n = 0; n < kFrames; ++n) feed.push_back(simFrame(clip, n));
  dev->FeedInput(2, feed);
  std::vector<std::string> recorded;
  for (int ticks = 0; b->PreviewedFrames() < uint32_t(kFrames) && ticks < 4 * kFrames; ++ticks) {
    ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      recorded.push_back(capturetest::md5Hex(v->data, v->length));
      avFreeFrame(&h, 1, 1, v);
    }
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      const uint32_t mask = 3u << (2 * p);
      while (avGetRecFrame(&h, mask, 0, &a) == 0 && a) avFreeFrame(&h, mask, 0, a);
    }
  }
  ASSERT_EQ(b->PreviewedFrames(), uint32_t(kFrames));
  EXPECT_EQ(display.board.shown(), clip.md5s);
  if (transport == 3) EXPECT_EQ(recorded, clip.md5s);
  else EXPECT_TRUE(recorded.empty());
  DFRAME* last = nullptr;
  ASSERT_EQ(b->PreviewQueueRemove(&last), 0);
  ASSERT_NE(last, nullptr);
  ASSERT_GE(last->length, k1080i2997.pictureBytes);
  EXPECT_EQ(capturetest::md5Hex(last->data, k1080i2997.pictureBytes), clip.md5s.back());
  DFrameMem(DFM_FREE, 0, 0, &last);
  // Each pair's peak table holds the last frame's peaks of sox's channels.
  const size_t tail = k1080i2997.cadence[(kFrames - 1) % 5];
  for (int p = 0; p < 4; ++p) {
    const std::string& pcm = clip.pairs[size_t(p)];
    const int32_t* s = reinterpret_cast<const int32_t*>(pcm.data());
    const size_t frames = pcm.size() / 8;
    uint32_t peak[2] = {0, 0};
    for (size_t i = frames - tail; i < frames; ++i)
      for (int c = 0; c < 2; ++c) {
        const int32_t v = s[2 * i + size_t(c)] >> 16;
        peak[c] = std::max(peak[c], uint32_t(v < 0 ? -v : v));
      }
    const uint32_t want = KvAudioLevelWord(peak[0]) | (KvAudioLevelWord(peak[1]) << 16);
    EXPECT_EQ(uint32_t(b->m_pairLevelA[p]), want) << "pair " << p + 1;
    EXPECT_GT(peak[0], 16000u) << "pair " << p + 1;   // the -3 dB tones
  }
  // Paused, the picture shown is the monitor's: its board answers.
  command(h, 1);
  AvFrameStatus st{};
  EXPECT_EQ(b->Frame(&st, nullptr, 0), TestDisplayBoard::kShown);
  EXPECT_EQ(st.frameNumber, TestDisplayBoard::kShown);
  display.handle.videoChannels[0] = 0;   // no board of the monitor shows channel 1
  EXPECT_EQ(uint32_t(b->Frame(nullptr, nullptr, 0)), 0xE8011001u);
  display.handle.videoChannels[0] = 1;
  avClose(&h);
  EXPECT_EQ(display.board.shown().size(), size_t(kFrames));   // paused, nothing more was shown
}

// The output transfer shows what it sends: each picture committed to the
// fabric reaches the display monitor once, in the record's layout (ffmpeg's
// framemd5 of the clip played: v210, and 8-bit uyvy422 that the fabric
// carries byte-swapped), the preview keeps a copy of the last one, and each
// pair's level table follows the sound that went out. A tick with nothing
// queued shows nothing.
TEST_F(FabricTest, PlayFeedsTheMonitorAndThePreview)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const struct Row {
    const Format* fmt;
    uint32_t compression;
    const char* picture;
  } rows[] = {{&k1080i2997, 8192, "-c:v v210"}, {&k720p5994, 0x1000000, "-pix_fmt uyvy422 -c:v rawvideo"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.picture);
    BoardSimReset();
    const Clip clip = makeClip(*row.fmt, row.picture);
    ASSERT_EQ(clip.md5s.size(), size_t(kFrames));
    ASSERT_EQ(clip.pictures.size(), size_t(kFrames));
    ASSERT_EQ(clip.pairs.size(), 4u);
    const size_t bytes = clip.pictures[0].size();
    TestDisplayMonitor display(bytes);
    setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
    auto dev = addFabric();
    setFormat(row.fmt->signalFormat, row.compression);
    AvHandle* h = open("mtx://play");
    CAVMatroxFabric* b = fabric(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
    DFRAME* none = nullptr;
    b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on
    command(h, 2);
    putClip(h, clip);
    for (int t = 0; t < 4 * kFrames && dev->OutputDump(1).size() < size_t(kFrames); ++t)
      ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    ASSERT_EQ(dev->OutputDump(1).size(), size_t(kFrames));
    // The play queue has run dry: further ticks commit and show nothing.
    for (int t = 0; t < 3; ++t) ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
    EXPECT_EQ(display.board.shown(), clip.md5s);
    DFRAME* last = nullptr;
    ASSERT_EQ(b->PreviewQueueRemove(&last), 0);
    ASSERT_NE(last, nullptr);
    ASSERT_GE(last->length, bytes);
    // Above 30 frames a second the preview keeps even frames only while playing.
    const size_t previewed = row.fmt == &k720p5994 ? kFrames - 2 : kFrames - 1;
    EXPECT_EQ(capturetest::md5Hex(last->data, bytes), clip.md5s[previewed]);
    DFrameMem(DFM_FREE, 0, 0, &last);
    // Each pair's peak table holds the last frame's peaks of sox's channels.
    const size_t tail = clip.samples.back();
    for (int p = 0; p < 4; ++p) {
      const std::string& pcm = clip.pairs[size_t(p)];
      const int32_t* s = reinterpret_cast<const int32_t*>(pcm.data());
      const size_t frames = pcm.size() / 8;
      uint32_t peak[2] = {0, 0};
      for (size_t i = frames - tail; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
          const int32_t v = s[2 * i + size_t(c)] >> 16;
          peak[c] = std::max(peak[c], uint32_t(v < 0 ? -v : v));
        }
      EXPECT_EQ(uint32_t(b->m_pairLevelA[p]), KvAudioLevelWord(peak[0]) | (KvAudioLevelWord(peak[1]) << 16))
          << "pair " << p + 1;
      EXPECT_GT(peak[0], 16000u) << "pair " << p + 1;
    }
    // Playing, the picture shown is the monitor's: its board answers.
    EXPECT_EQ(b->Frame(nullptr, nullptr, 0), TestDisplayBoard::kShown);
    command(h, 0);
    avClose(&h);
  }
}

// A video or audio record set from outside while recording goes to the
// scope only: the board keeps its format and its fabric clock, and every
// frame is still recorded as ffmpeg made it.
TEST_F(FabricTest, RecordsSetFromOutsideLeaveTheBoardAsItIs)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const Clip clip = makeClip();
  ASSERT_EQ(clip.md5s.size(), size_t(kFrames));
  auto dev = addFabric();
  setFormat(k1080i, 8192);
  AvHandle* h = open("mtx://rec");
  CAVMatroxFabric* b = fabric(h);
  ASSERT_NE(b, nullptr);
  command(h, 3);
  XJQVIDEO vid{};
  ASSERT_EQ(avGetInfo(&h, 1, 1, &vid), 0u);
  XJQVIDEO other = vid;
  other.bmi.width = 720;
  other.bmi.height = 486;
  EXPECT_EQ(avSetInfo(&h, 1, 1, &other), 0u);
  XJQAUDIO aud = b->m_aud;
  aud.wfx.samplesPerSec = 44100;
  EXPECT_EQ(b->SetAudioInfo(&aud), 0);
  EXPECT_EQ(b->m_vid.bmi.width, 1920);
  EXPECT_EQ(b->m_aud.wfx.samplesPerSec, 48000u);
  EXPECT_TRUE(b->IdleThreadRuns());
  std::vector<SimFrame> feed;
  for (int n = 0; n < kFrames; ++n) feed.push_back(simFrame(clip, n));
  dev->FeedInput(2, feed);
  std::vector<std::string> md5s, pairs;
  record(h, &md5s, &pairs);
  EXPECT_EQ(md5s, clip.md5s);
  avClose(&h);
}

// The four pair tracks are metered as one block of eight channels, so a 7.1
// loudness group spans them: one second of ffmpeg's 7.1 tones at 576p25
// reads ffmpeg's ebur128 integrated loudness (item 214) and true peak.
TEST_F(FabricTest, LoudnessGroupSpansThePairTracks)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const surroundref::Surround sig = surroundref::make(m_dir, 8, 1);
  ASSERT_FALSE(std::isnan(sig.integrated));
  const int frames = surroundref::frames(sig);
  ASSERT_EQ(frames, 25);
  auto dev = addFabric();
  setFormat(0x21A04219u, 8192);   // 576p25
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterFormat1", const_cast<char*>("7.1"),
                             nullptr, 1), 0);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1",
                             const_cast<char*>("integrated"), nullptr, 1), 0);
  g_devioServices.meterDelete = devioLoudnessMeterDelete;
  AvHandle* h = open("mtx://rec");
  CAVMatroxFabric* b = fabric(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.height, 576);
  b->InitLoudness();
  ASSERT_NE(b->m_loudMeterB[0], nullptr);
  std::vector<SimFrame> feed(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    feed[size_t(f)].video.assign(size_t(1920) * 576, 0);
    feed[size_t(f)].audioChannels = 8;
    for (size_t i = size_t(f) * surroundref::kFrameSamples; i < size_t(f + 1) * surroundref::kFrameSamples; ++i)
      for (size_t c = 0; c < 8; ++c)
        feed[size_t(f)].audio.push_back(int32_t(uint32_t(uint16_t(sig.pcm[i * 8 + c])) << 16));
  }
  dev->FeedInput(2, feed);
  for (int ticks = 0; b->CapturedFrames() < uint32_t(frames) && ticks < 4 * frames; ++ticks)
    ASSERT_TRUE(ofsim::WaitTickHandled(BoardSimTick(), 20000));
  ASSERT_GE(b->CapturedFrames(), uint32_t(frames));
  MEDIACMD get;
  mcmdBuildGetItem(&get, 214);
  get.speed = 0;   // loudness group 1
  avSetMode(&h, &get);
  EXPECT_NEAR(get.value / 100.0, sig.integrated, 0.1);
  EXPECT_NEAR(ebu_r128_reading(b->m_loudMeterB[0], DEVIO_LOUD_READ_TRUE_PEAK), sig.truePeak, 0.1);
  avClose(&h);
}

// The threads of this process named like the board's own (the system keeps
// the first 15 bytes of a name).
size_t boardThreads()
{
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == std::string("Devio::CAVMatroxFabricThread").substr(0, 15)) ++n;
  }
  closedir(d);
  return n;
}

// The board's own thread stands from Open to Close and ends there; a Close
// right after Open ends it too, and a second Open starts it again.
TEST_F(FabricTest, BoardThreadStandsFromOpenToClose)
{
  addFabric();
  setFormat(k1080i, 8192);
  const size_t before = boardThreads();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    AvHandle* h = open("mtx://rec");
    CAVMatroxFabric* b = fabric(h);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->IdleThreadRuns());
    EXPECT_EQ(boardThreads(), before + 1);
    EXPECT_EQ(b->Close(), 0);
    EXPECT_FALSE(b->IdleThreadRuns());
    EXPECT_EQ(boardThreads(), before);
    ASSERT_EQ(b->Open(1, 0, AV_OPEN_NAME, const_cast<char*>("mtx://rec")), 0);
    EXPECT_TRUE(b->IdleThreadRuns());
    avClose(&h);
    EXPECT_EQ(boardThreads(), before);
  }
}

} // namespace
