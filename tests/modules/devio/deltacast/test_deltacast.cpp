// The Deltacast back-end through avOpen and the av* calls on a simulated
// board: the format from the input's standard, capture of ffmpeg's
// 1080i29.97 4:2:2 frames with their timecode and first pair, play-out of
// queued frames, each leaving with its own timecode and sound, and v210
// packing from the "Compression" setting.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "boardsimstore.h"
#include "capturetest.h"
#include "codecinfo.h"
#include "deltacast.h"
#include "devio.h"
#include "deviocodec.h"
#include "devioloudness.h"
#include "deviomode.h"
#include "displaymonitor.h"
#include "fakeboard.h"
#include "framemem.h"
#include "kvaudioremap.h"
#include "kvconfigkeys.h"
#include "programrun.h"
#include "surroundref.h"
#include "vclock.h"

using namespace boardsim;

namespace {

// Queues one picture with a silent record of the first pair (soundBytes)
// and plays at normal speed.
void playOnePicture(AvHandle*& h, const void* picture, uint32_t bytes, uint32_t soundBytes)
{
  DFRAME* a = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, soundBytes), 0u);
  memset(a->data, 0, soundBytes);
  a->length = soundBytes;
  ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 65520), 0u);
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, bytes), 0u);
  memcpy(v->data, picture, bytes);
  v->length = bytes;
  v->framesLeft = 1;
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  MEDIACMD play;
  initMediaCmd(&play, 2);
  play.speed = 65520;
  avSetMode(&h, &play);
}

class DeltaCastTest : public BoardSimStoreTest {
protected:
  static std::shared_ptr<Device> addBoard(uint32_t standard, uint32_t divisor)
  {
    DeviceDesc d;
    d.kit = Kit::Deltacast;
    d.modelId = 6;
    d.serial = 99;
    d.sdiInputs = 1;
    d.sdiOutputs = 1;
    d.inputSignals = {standard + 256 * divisor};
    BoardSimAdd(d);
    // Sound in 32-bit words both ways unless a test says otherwise.
    uint32_t bits = 32;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioBits", &bits, 1);
    return BoardSimDevice(Kit::Deltacast, 0);
  }
  static CAVDeltaCast* dc(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_DELTACAST) return nullptr;
    return dynamic_cast<CAVDeltaCast*>(h->videoBoards[0]);
  }
  // The worker's turns are slow under sanitizers on a loaded machine: the
  // bound only keeps a broken run from hanging.
  template <class F> static bool waitFor(F done)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return done();
  }
};

TEST_F(DeltaCastTest, StandardsAndCodes)
{
  struct Case {
    uint32_t standard, divisor, code;
  } cases[] = {{3, 1, 0x1380B21D}, {3, 0, 0x1380B21E}, {5, 1, 0x2210903B}, {0, 0, 0x2380B219}, {99, 0, 0x1380B21D}};
  for (const Case& c : cases) EXPECT_EQ(DeltaCastSignalOf(c.standard, c.divisor), c.code) << c.standard;
  struct Back {
    uint32_t code, standard, divisor;
  } back[] = {{0x1380B21D, 3, 1}, {0x2210903C, 5, 0}, {0x1120421D, 7, 1}, {0x1380B23B, 9, 1}, {0x12345678, 1, 0}};
  for (const Back& b : back) {
    uint32_t s = 0, d = 0;
    DeltaCastStandardOf(b.code, &s, &d);
    EXPECT_EQ(s, b.standard) << std::hex << b.code;
    EXPECT_EQ(d, b.divisor) << std::hex << b.code;
  }
}

TEST_F(DeltaCastTest, NoBoardNoHandle)
{
  CAVDeltaCast b(0);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
}

// Items 417 and 611 follow the input: its format, or "Not Connected".
TEST_F(DeltaCastTest, SignalStatusItems)
{
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(dc(h), nullptr);
  for (int item : {417, 611}) {
    MEDIACMD g;
    initMediaCmd(&g, MCMD_GET_ITEM);
    g.item = item;
    avSetMode(&h, &g);
    EXPECT_EQ(uint32_t(g.value), 0x1380B21Du) << item;
    EXPECT_STRNE(reinterpret_cast<const char*>(g.data), "Not Connected");
    dev->SetInputSignal(1, 0);
    MEDIACMD lost;
    initMediaCmd(&lost, MCMD_GET_ITEM);
    lost.item = item;
    avSetMode(&h, &lost);
    EXPECT_EQ(lost.value, 0) << item;
    EXPECT_STREQ(reinterpret_cast<const char*>(lost.data), "Not Connected");
    dev->SetInputSignal(1, 3 + 256);
  }
  avClose(&h);
}

// Without a signal on the input the board key's "SignalFormat" decides the
// format; a signal on the input decides over it.
TEST_F(DeltaCastTest, ConfiguredFormatWithoutInputSignal)
{
  struct Row {
    uint32_t configured, inputSignal, code;
    int32_t width, height;
    uint32_t rate, scale;
  } rows[] = {{0x2210903Bu, 0, 0x2210903Bu, 1280, 720, 60000, 1001},
              {0x2380B219u, 0, 0x2380B219u, 1920, 1080, 25, 1},
              {0x2210903Bu, 3 + 256, 0x1380B21Du, 1920, 1080, 30000, 1001}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.configured);
    BoardSimReset();
    auto dev = addBoard(3, 1);
    dev->SetInputSignal(1, row.inputSignal);
    uint32_t sf = row.configured;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &sf, 1);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVDeltaCast* b = dc(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_signalFormat, row.code);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.width, row.width);
    EXPECT_EQ(info.bmi.height, row.height);
    // The rate as a ratio (25 may come as 25000/1000).
    EXPECT_EQ(uint64_t(info.rate) * row.scale, uint64_t(row.rate) * info.scale);
    avClose(&h);
  }
}

const int kFrames = 5;
const size_t kFrameBytes = 1920u * 1080u * 2u;
const size_t kSamples = 1601;

std::string source() { return "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 5 -pix_fmt uyvy422"; }

TEST_F(DeltaCastTest, RecordsFramesTimecodeAndPair)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + source() + " -f framemd5 -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_signalFormat, 0x1380B21Du);
  EXPECT_EQ(b->m_vid.bytesPerLine, 3840u);

  std::vector<SimFrame> feed(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    feed[f].video.assign(raw.begin() + long(kFrameBytes * f), raw.begin() + long(kFrameBytes * (f + 1)));
    feed[f].audioChannels = 2;
    feed[f].audio.resize(kSamples * 2);
    for (size_t i = 0; i < feed[f].audio.size(); ++i) feed[f].audio[i] = int32_t((f * 7919 + int(i)) << 8);
    feed[f].rp188[0] = uint32_t(1000 + f);
  }
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  rec.flags = 0x40;
  rec.value = 10;
  avSetMode(&h, &rec);
  for (int f = 0; f < kFrames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= uint32_t(f + 1); })) << f;
  }
  for (int f = 0; f < kFrames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << f;
    EXPECT_EQ(v->frameNumber, 10 + f);
    EXPECT_EQ(v->tc1, uint32_t(1000 + f));
    EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
    avPutRecFrame(&h, 1, 1, v);
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 3, 0, &a), 0u) << f;
    ASSERT_EQ(a->length, kSamples * 8);
    EXPECT_EQ(memcmp(a->data, feed[f].audio.data(), a->length), 0) << f;
    avPutRecFrame(&h, 3, 0, a);
  }
  avClose(&h);
}

TEST_F(DeltaCastTest, PlaysQueuedFramesWithTheirOwnTimecode)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + source() + " -f framemd5 -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  for (int f = 0; f < kFrames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(f), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    v->tc1 = uint32_t(5000 + 3 * f);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  }
  MEDIACMD play;
  initMediaCmd(&play, 2);
  play.speed = 65520;
  avSetMode(&h, &play);
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= uint32_t(kFrames); }));
  for (int f = 0; f < kFrames; ++f) BoardSimTick();
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), size_t(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(capturetest::md5Hex(out[size_t(f)].video.data(), out[size_t(f)].video.size()), sums[size_t(f)]) << f;
    // The farm carries timecode as a 30-frame count (29.97 counts the same)
    // with bit 31 marking it present.
    EXPECT_EQ(out[size_t(f)].rp188[0], 0x80000000u | uint32_t(5000 + 3 * f)) << f;
  }
  avClose(&h);
}

// Each played picture leaves with its own sound, also when the sound is
// queued a moment after the picture: the picture waits for it, at most
// until the output's next frame time. A picture whose sound does not come
// goes without it at that time, the pictures after it do not wait, and
// its sound coming late is dropped (never sent with the next picture).
TEST_F(DeltaCastTest, EachPlayedPictureLeavesWithItsOwnSound)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + source() + " -f framemd5 -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  // sox's tones for the five frames at 29.97: 8008 stereo samples, frame n
  // from sample floor(n x 1601.6).
  const std::string tones = lumrixtest::runBytes(
      "sox -n -r 48000 -b 32 -e signed-integer -c 2 -t s32 - synth 8008s sine 317 sine 517 gain -3");
  ASSERT_EQ(tones.size(), 8008u * 8u);
  auto soundOf = [&](int f) {
    const size_t from = size_t(f % kFrames) * 8008 / 5, to = size_t(f % kFrames + 1) * 8008 / 5;
    std::vector<int32_t> s((to - from) * 2);
    memcpy(s.data(), tones.data() + from * 8, s.size() * 4);
    return s;
  };
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  // Picture n shows the clip's picture n % 5; a sound record carries its
  // picture's first timecode, as the engine's do.
  auto putPicture = [&](int n) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(n % kFrames), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = n;
    v->tc1 = uint32_t(900 + n);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  };
  auto putSound = [&](int n) {
    const std::vector<int32_t> s = soundOf(n);
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(s.size() * 4)), 0u);
    memcpy(a->data, s.data(), s.size() * 4);
    a->length = uint32_t(s.size() * 4);
    a->frameNumber = n;
    a->tc1 = uint32_t(900 + n);
    ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 65520), 0u);
  };
  auto playedOrHeld = [&](int n) {
    return [&, n] { return b->m_heldForSound.load() == n || b->m_framesPlayed.load() > uint32_t(n); };
  };
  MEDIACMD play;
  initMediaCmd(&play, 2);
  play.speed = 65520;
  avSetMode(&h, &play);

  // Each picture first, its sound once the worker has the picture.
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_NO_FATAL_FAILURE(putPicture(n));
    ASSERT_TRUE(waitFor(playedOrHeld(n))) << n;
    ASSERT_NO_FATAL_FAILURE(putSound(n));
    ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= uint32_t(n + 1); })) << n;
    BoardSimTick();
  }
  // No sound for picture 5: it goes at the output's next frame time, and
  // picture 6 does not wait (no tick before it is played).
  ASSERT_NO_FATAL_FAILURE(putPicture(5));
  ASSERT_TRUE(waitFor(playedOrHeld(5)));
  BoardSimTick();
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 6u; }));
  ASSERT_NO_FATAL_FAILURE(putPicture(6));
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 7u; })) << "a picture waited for sound that stopped";
  // Picture 5's sound, late, then picture 7 and its own sound.
  ASSERT_NO_FATAL_FAILURE(putSound(5));
  ASSERT_NO_FATAL_FAILURE(putPicture(7));
  ASSERT_TRUE(waitFor(playedOrHeld(7)));
  ASSERT_NO_FATAL_FAILURE(putSound(7));
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 8u; }));
  for (int t = 0; t < 3; ++t) BoardSimTick();

  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), 8u);
  for (int n = 0; n < 8; ++n) {
    const SimFrame& o = out[size_t(n)];
    EXPECT_EQ(capturetest::md5Hex(o.video.data(), o.video.size()), sums[size_t(n % kFrames)]) << n;
    EXPECT_EQ(o.rp188[0], 0x80000000u | uint32_t(900 + n)) << n;
    if (n == 5 || n == 6) {
      EXPECT_TRUE(o.audio.empty()) << n;
    } else {
      EXPECT_EQ(o.audio, soundOf(n)) << "picture " << n << " left without its own sound";
    }
  }
  size_t stills = 1;
  uint32_t pictures = 1, sounds = 1;
  b->QueuedNow(&stills, &pictures, &sounds);
  EXPECT_EQ(pictures, 0u);
  EXPECT_EQ(sounds, 0u) << "the late sound stayed queued";
  avClose(&h);
}

// "Compression" 8192 packs the board's pictures as v210: lines of whole
// 48-pixel blocks of 128 bytes (5120 bytes at 1920, not 1920 x 20 / 8), and
// a played v210 picture leaves the card as ffmpeg's v210 encoder writes it.
// The CineForm row: the record says CFHD at the card's 8-bit 4:2:2 size,
// the translator encodes the received pictures, and every record gives
// each of the board's codec instances one fresh identifier and the
// board's information record.
TEST_F(DeltaCastTest, CineFormRecordsGiveEveryInstanceAFreshIdentifier)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  DevioCodecRegister();   // the fixture starts without the translator's services
  uint32_t cineForm = 4096;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &cineForm, 1);
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  XJQVIDEO info{};
  ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
  EXPECT_EQ(info.bmi.compression, 0x44484643u);
  EXPECT_EQ(info.fccHandler, 0x44484643u);
  EXPECT_EQ(info.bytesPerLine, 3840u);
  ASSERT_NE(b->m_codec, nullptr);

  struct Instances {
    std::vector<std::vector<uint8_t>> guids;
    std::vector<int32_t> numbers;   // information number 0 each instance holds
  };
  auto instances = [&] {
    Instances s;
    std::lock_guard<std::mutex> g(b->m_codec->m_instanceLock);
    for (uint32_t w = 0; w < AVCODEC_MAX_WORKERS; ++w)
      for (KVCODEC_HANDLE c : {b->m_codec->m_recCodec[w], b->m_codec->m_playCodec[w]}) {
        if (!c) continue;
        intptr_t guid = 0, meta = 0;
        codecGetItem(c, KVCODEC_ITEM_GUID, &guid);
        codecGetItem(c, KVCODEC_ITEM_METADATA, &meta);
        const uint8_t* g16 = reinterpret_cast<const uint8_t*>(guid);
        s.guids.emplace_back(g16, g16 + 16);
        s.numbers.push_back(meta ? reinterpret_cast<const XJQINFO*>(meta)->number[0] : -2);
      }
    return s;
  };
  std::vector<SimFrame> feed(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    feed[f].video.assign(raw.begin() + long(kFrameBytes * f), raw.begin() + long(kFrameBytes * (f + 1)));
    feed[f].audioChannels = 2;
    feed[f].audio.assign(kSamples * 2, 0);
  }
  const std::vector<uint8_t> zero(16, 0);
  std::vector<std::vector<uint8_t>> seen;
  for (int record = 0; record < 2; ++record) {
    SCOPED_TRACE(record);
    b->m_info.number[0] = 700 + record;
    dev->FeedInput(1, feed);
    MEDIACMD rec;
    initMediaCmd(&rec, record == 0 ? 4 : 3);   // both record commands
    avSetMode(&h, &rec);
    const uint32_t before = b->m_framesReceived.load();
    for (int f = 0; f < kFrames; ++f) {
      BoardSimTick();
      ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= before + uint32_t(f + 1); })) << f;
    }
    // Each recorded frame is a CineForm frame of the picture, far smaller
    // than the picture itself.
    for (int f = 0; f < kFrames; ++f) {
      DFRAME* v = nullptr;
      // The translator delivers each frame once it is encoded.
      ASSERT_TRUE(waitFor([&] { return v || avGetRecFrame(&h, 1, 1, &v) == 0u; })) << f;
      EXPECT_GT(v->length, 1000u) << f;
      EXPECT_LT(v->length, kFrameBytes / 2) << f;
      avPutRecFrame(&h, 1, 1, v);
      DFRAME* a = nullptr;
      if (avGetRecFrame(&h, 3, 0, &a) == 0u) avPutRecFrame(&h, 3, 0, a);
    }
    const Instances s = instances();
    ASSERT_GE(s.guids.size(), 1u);
    for (size_t i = 0; i < s.guids.size(); ++i) {
      EXPECT_NE(s.guids[i], zero) << "instance " << i;
      EXPECT_EQ(s.guids[i], s.guids[0]) << "instance " << i;
      EXPECT_EQ(s.numbers[i], 700 + record) << "instance " << i;
    }
    for (const auto& g : seen) EXPECT_NE(s.guids[0], g);
    seen.push_back(s.guids[0]);
    MEDIACMD stop;
    initMediaCmd(&stop, 0);
    avSetMode(&h, &stop);
  }
  avClose(&h);
}

// A reader takes a recorded picture as soon as it is listed, and its pair
// with it: the pair is listed first. With the picture list held, the
// received frame's pair is already there; every picture then comes with
// its own pair.
TEST_F(DeltaCastTest, ARecordedPicturesPairIsListedBeforeIt)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  std::vector<SimFrame> feed(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    feed[f].video.assign(raw.begin() + long(kFrameBytes * f), raw.begin() + long(kFrameBytes * (f + 1)));
    feed[f].audioChannels = 2;
    feed[f].audio.assign(kSamples * 2, int32_t((f + 1) << 8));
  }
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 3);
  avSetMode(&h, &rec);
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    // The worker stops at the picture list; its pair must have gone before.
    d_ListLock(b->m_recQ);
    BoardSimTick();
    const bool pairFirst = waitFor([&] { return d_ListCount(b->m_audioRecQ[0]) >= 1u; });
    d_ListUnLock(b->m_recQ);
    ASSERT_TRUE(pairFirst) << "the picture's pair is not listed before it";
    ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= uint32_t(f + 1); }));
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 3, 0, &a), 0u);
    EXPECT_EQ(a->frameNumber, v->frameNumber);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(a->data)[0], int32_t((f + 1) << 8));
    avPutRecFrame(&h, 3, 0, a);
    avPutRecFrame(&h, 1, 1, v);
  }
  avClose(&h);
}

TEST_F(DeltaCastTest, V210PackingFollowsTheCompressionSetting)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  struct Row {
    uint32_t standard;
    int width, height;
    const char* rate;
    uint32_t lineBytes;
  } rows[] = {{3, 1920, 1080, "30000/1001", 5120}, {5, 1280, 720, "60000/1001", 3456}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    const std::string src = "-f lavfi -i testsrc2=size=" + std::to_string(row.width) + "x" +
                            std::to_string(row.height) + ":rate=" + row.rate + " -frames:v 1 -c:v v210";
    const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -f rawvideo -");
    const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + src + " -f framemd5 -");
    const size_t bytes = size_t(row.lineBytes) * size_t(row.height);
    ASSERT_EQ(raw.size(), bytes);
    ASSERT_EQ(sums.size(), 1u);
    BoardSimReset();
    uint32_t v210 = 8192;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &v210, 1);
    auto dev = addBoard(row.standard, 1);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVDeltaCast* b = dc(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, 0x76323130u);
    EXPECT_EQ(info.bytesPerLine, row.lineBytes);
    EXPECT_EQ(info.bmi.sizeImage, bytes);
    // Its sound first, so the picture does not wait for it.
    ASSERT_NO_FATAL_FAILURE(playOnePicture(h, raw.data(), uint32_t(bytes), 1600 * 8));
    ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 1u; }));
    BoardSimTick();
    const auto out = dev->OutputDump(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].video.size(), bytes);
    EXPECT_EQ(capturetest::md5Hex(out[0].video.data(), out[0].video.size()), sums[0]);
    avClose(&h);
  }
}

// The RGB "Compression" settings hand received pictures over as B G R A,
// top row first: a received 8-bit or v210 link picture reads as ffmpeg's
// BGRA of the same samples (BT.709 for HD, BT.601 for SD, chroma co-sited
// and interpolated). Played pictures come as the record says, bottom row
// first, and leave upright as ffmpeg's UYVY of the picture.
TEST_F(DeltaCastTest, RgbPackingFollowsTheCompressionSetting)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  struct Row {
    uint32_t standard, divisor;
    int width, height;
    const char* rate;
    uint32_t compression;
    bool v210Link;
    const char* matrix;
  } rows[] = {
      {3, 1, 1920, 1080, "30000/1001", 0x4000, false, "bt709"},
      {5, 1, 1280, 720, "60000/1001", 0x200000, true, "bt709"},
      {6, 0, 720, 576, "25", 0x800000, false, "bt601"},
  };
  lumrixtest::ProgramTempDir tmp("deltacast_rgb", "LUMRIX_KEEP_TMP");
  ASSERT_FALSE(tmp.path.empty());
  auto ff = [](const std::string& args) {
    return lumrixtest::runBytes("ffmpeg -nostdin -v error " + args + " -f rawvideo -");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << " " << std::hex << row.compression);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const std::string src = "-f lavfi -i testsrc2=size=" + size + ":rate=" + row.rate + " -frames:v 1";
    const size_t pixels = size_t(row.width) * size_t(row.height);
    // The link picture and ffmpeg's BGRA of its samples.
    const std::string link = ff(src + (row.v210Link ? " -c:v v210" : " -pix_fmt uyvy422"));
    const std::string linkPath = tmp / "link.raw";
    lumrixtest::writeFile(linkPath, link);
    const std::string planar = row.v210Link ? "yuv422p10le" : "yuv422p";
    const std::string ref = ff(std::string(row.v210Link ? "-f v210" : "-f rawvideo -pix_fmt uyvy422") + " -s " + size +
                               " -i " + linkPath + " -vf format=" + planar +
                               ",scale=in_color_matrix=" + row.matrix +
                               ":in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int"
                               " -pix_fmt bgra");
    // A BGRA picture, ffmpeg's UYVY of it, and the picture as played: the
    // play record is RGB of positive height, so bottom row first.
    const std::string bgra = ff(src + " -pix_fmt bgra");
    const std::string played = ff(src + " -vf vflip -pix_fmt bgra");
    const std::string bgraPath = tmp / "play.raw";
    lumrixtest::writeFile(bgraPath, bgra);
    const std::string refOut = ff("-f rawvideo -pix_fmt bgra -s " + size + " -i " + bgraPath +
                                  " -vf scale=out_color_matrix=" + row.matrix +
                                  ":out_range=tv:flags=accurate_rnd+bitexact -pix_fmt uyvy422");
    ASSERT_EQ(ref.size(), pixels * 4);
    ASSERT_EQ(bgra.size(), pixels * 4);
    ASSERT_EQ(played.size(), pixels * 4);
    ASSERT_EQ(refOut.size(), pixels * 2);

    BoardSimReset();
    uint32_t compression = row.compression;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &compression, 1);
    auto dev = addBoard(row.standard, row.divisor);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVDeltaCast* b = dc(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, 0u);
    EXPECT_EQ(info.bmi.bitCount, 32);
    EXPECT_EQ(info.bytesPerLine, uint32_t(row.width) * 4u);
    EXPECT_EQ(info.bmi.sizeImage, pixels * 4);

    // Record one received picture.
    std::vector<SimFrame> feed(1);
    feed[0].video.assign(link.begin(), link.end());
    feed[0].audioChannels = 2;
    feed[0].audio.assign(kSamples * 2, 0);
    dev->FeedInput(1, feed);
    MEDIACMD rec;
    initMediaCmd(&rec, 3);
    avSetMode(&h, &rec);
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= 1u; }));
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
    ASSERT_EQ(v->length, pixels * 4);
    int worst = 0;
    for (size_t i = 0; i < pixels * 4; ++i) worst = std::max(worst, std::abs(int(v->data[i]) - int(uint8_t(ref[i]))));
    EXPECT_LE(worst, 1) << "received picture against ffmpeg's BGRA";
    avPutRecFrame(&h, 1, 1, v);

    // Play one BGRA picture.
    MEDIACMD stop;
    initMediaCmd(&stop, 0);
    avSetMode(&h, &stop);
    ASSERT_NO_FATAL_FAILURE(playOnePicture(h, played.data(), uint32_t(pixels * 4), uint32_t(kSamples * 8)));
    ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 1u; }));
    BoardSimTick();
    const auto out = dev->OutputDump(1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].video.size(), pixels * 2);
    // The card's RGB buffer is top row first: the link picture is upright.
    // Luma per pixel within a step; chroma (each pair's mean against
    // ffmpeg's filter) by its error over the picture.
    int worstY = 0;
    double se = 0;
    for (size_t i = 0; i < pixels * 2; ++i) {
      const int d = int(out[0].video[i]) - int(uint8_t(refOut[i]));
      if (i & 1) worstY = std::max(worstY, std::abs(d));
      se += double(d) * d;
    }
    EXPECT_LE(worstY, 1) << "played luma against ffmpeg's UYVY";
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(pixels * 2)));
    EXPECT_GE(psnr, 40.0) << "played picture against ffmpeg's UYVY";
    avClose(&h);
  }
}

// "AudioBits" 16: the first pair's records hold 16-bit samples both ways,
// the high half of the card's 32-bit words; sox's 16-bit tone and its
// 32-bit conversion are the two sides.
TEST_F(DeltaCastTest, SixteenBitSoundIsTheCardsHighHalf)
{
  CAPTURE_SKIP_WITHOUT("sox");
  const std::string tone = "sox -D -n -r 48000 -b 16 -e signed-integer -c 2 -t s16 - synth 1601s sine 317 sine 517 gain -3";
  const std::string s16 = lumrixtest::runBytes(tone);
  const std::string s32 = lumrixtest::runBytes(tone + " | sox -t s16 -r 48000 -c 2 - -t s32 -");
  ASSERT_EQ(s16.size(), kSamples * 4);
  ASSERT_EQ(s32.size(), kSamples * 8);
  std::vector<int32_t> words(kSamples * 2);
  memcpy(words.data(), s32.data(), s32.size());
  auto dev = addBoard(3, 1);
  uint32_t bits = 16;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioBits", &bits, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  XJQAUDIO info{};
  ASSERT_EQ(avGetInfo(&h, 3, 0, &info), 0u);
  EXPECT_EQ(info.wfx.bitsPerSample, 16u);
  EXPECT_EQ(info.wfx.blockAlign, 4u);

  // Recorded: the card's words come as their high halves.
  std::vector<SimFrame> feed(1);
  feed[0].video.assign(kFrameBytes, 0x10);
  feed[0].audioChannels = 2;
  feed[0].audio = words;
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  BoardSimTick();
  ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= 1u; }));
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  avPutRecFrame(&h, 1, 1, v);
  DFRAME* a = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 3, 0, &a), 0u);
  ASSERT_EQ(a->length, s16.size());
  EXPECT_EQ(memcmp(a->data, s16.data(), s16.size()), 0);
  avPutRecFrame(&h, 3, 0, a);

  // Played: 16-bit samples leave as the high halves of the card's words.
  a = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(s16.size())), 0u);
  memcpy(a->data, s16.data(), s16.size());
  a->length = uint32_t(s16.size());
  ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 65520), 0u);
  v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
  memset(v->data, 0x10, kFrameBytes);
  v->length = uint32_t(kFrameBytes);
  v->framesLeft = 1;
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  MEDIACMD play;
  initMediaCmd(&play, 2);
  play.speed = 65520;
  avSetMode(&h, &play);
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 1u; }));
  BoardSimTick();
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].audio, words);
  avClose(&h);
}

// Paused, the output shows the newest still put at speed 0, once and
// silent, with its own timecode; older stills and every still's sound are
// freed. Play drops what was queued while paused and sends its own frames.
TEST_F(DeltaCastTest, APausedOutputShowsTheStillSentToIt)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + source() + " -f framemd5 -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  auto samplesOf = [](int f) {
    std::vector<int32_t> s(kSamples * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int32_t((f * 6151 + int(i) + 1) << 8);
    return s;
  };
  auto put = [&](int f, uint32_t speed) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(f), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    v->tc1 = uint32_t(700 + f);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, speed), 0u);
    const std::vector<int32_t> s = samplesOf(f);
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(s.size() * 4)), 0u);
    memcpy(a->data, s.data(), s.size() * 4);
    a->length = uint32_t(s.size() * 4);
    ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, speed), 0u);
  };
  auto command = [&](int c) {
    MEDIACMD m;
    initMediaCmd(&m, c);
    if (c == 2) m.speed = 65520;
    avSetMode(&h, &m);
  };
  // Every still taken off the queues, pictures and sound.
  auto stillsTaken = [&] {
    size_t stills = 1;
    uint32_t pictures = 1, sounds = 1;
    b->QueuedNow(&stills, &pictures, &sounds);
    return stills == 0 && pictures == 0 && sounds == 0;
  };
  auto md5Of = [](const SimFrame& f) { return capturetest::md5Hex(f.video.data(), f.video.size()); };

  command(1);
  // One still: it goes out at the next tick, silent, with its timecode.
  ASSERT_NO_FATAL_FAILURE(put(1, 0));
  ASSERT_TRUE(waitFor([&] { return b->m_stillsSent.load() == 1 && stillsTaken(); }));
  BoardSimTick();
  auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), 1u) << "a still put while paused was not sent";
  EXPECT_EQ(md5Of(out[0]), sums[1]);
  EXPECT_TRUE(out[0].audio.empty());
  EXPECT_EQ(out[0].rp188[0], 0x80000000u | 701u);
  // It stands: nothing more goes out, and avFrame names it.
  BoardSimTick();
  EXPECT_EQ(dev->OutputDump(1).size(), 1u);
  EXPECT_EQ(avFrame(h, 1, 1, nullptr, 0), 1u);

  // Two stills before the worker's next turn, or one after the other: the
  // newer is what the output ends on, and no sound goes with either.
  ASSERT_NO_FATAL_FAILURE(put(2, 0));
  ASSERT_NO_FATAL_FAILURE(put(3, 0));
  ASSERT_TRUE(waitFor([&] { return b->m_stillsSent.load() >= 2 && stillsTaken(); }));
  const uint32_t sent = b->m_stillsSent.load() - 1;
  ASSERT_LE(sent, 2u);
  for (uint32_t i = 0; i < sent + 1; ++i) BoardSimTick();
  out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), 1u + sent);
  EXPECT_EQ(md5Of(out.back()), sums[3]);
  EXPECT_EQ(out.back().rp188[0], 0x80000000u | 703u);
  if (sent == 2) {
    EXPECT_EQ(md5Of(out[1]), sums[2]);
  }
  for (const SimFrame& f : out) EXPECT_TRUE(f.audio.empty());
  EXPECT_EQ(avFrame(h, 1, 1, nullptr, 0), 3u);

  // A still queued just before play is no frame of it; the play's own
  // frames, queued while paused, stay.
  ASSERT_NO_FATAL_FAILURE(put(0, 0));
  ASSERT_NO_FATAL_FAILURE(put(1, 65520));
  ASSERT_NO_FATAL_FAILURE(put(2, 65520));
  command(2);
  {
    size_t stills = 1;
    uint32_t pictures = 0, sounds = 0;
    b->QueuedNow(&stills, &pictures, &sounds);
    EXPECT_EQ(stills, 0u);
  }
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 2u; }));
  BoardSimTick();
  BoardSimTick();
  out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), 3u + sent) << "play sent a still, or not its frames";
  for (int f = 1; f <= 2; ++f) {
    const SimFrame& o = out[out.size() - 3 + size_t(f)];
    EXPECT_EQ(md5Of(o), sums[size_t(f)]) << f;
    EXPECT_EQ(o.rp188[0], 0x80000000u | uint32_t(700 + f)) << f;
    EXPECT_EQ(o.audio, samplesOf(f)) << f;
  }
  avClose(&h);
}

// The engine's paused still (a frame put at speed 0 with its sound, the
// board paused) may still be queued when play comes: it is no frame of the
// play. The card sends exactly the clip, queued before or after the play
// command, each picture ffmpeg's and with its own sound. (Frames queued at
// speed 0 on a board that was never paused are a clip: they play.)
TEST_F(DeltaCastTest, StillQueuedBeforePlayIsNotPlayed)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + source() + " -f framemd5 -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  auto samplesOf = [](int f) {
    std::vector<int32_t> s(kSamples * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int32_t((f * 6151 + int(i) + 1) << 8);
    return s;
  };
  const struct {
    const char* name;
    std::vector<int> before;   // transport commands before the still
    bool clipAfterPlay;        // the engine's order: still, play, clip
  } rows[] = {{"paused, clip before play", {1}, false},
              {"paused, clip after play", {1}, true},
              {"stopped then paused, clip after play", {0, 1}, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BoardSimReset();
    auto dev = addBoard(3, 1);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVDeltaCast* b = dc(h);
    ASSERT_NE(b, nullptr);
    auto command = [&](int c) {
      MEDIACMD m;
      initMediaCmd(&m, c);
      if (c == 2) m.speed = 65520;
      avSetMode(&h, &m);
    };
    auto put = [&](int picture, int sound, uint32_t speed) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
      memcpy(v->data, raw.data() + kFrameBytes * size_t(picture), kFrameBytes);
      v->length = uint32_t(kFrameBytes);
      v->framesLeft = 1;
      v->frameNumber = picture;
      v->tc1 = uint32_t(400 + picture);
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, speed), 0u);
      const std::vector<int32_t> s = samplesOf(sound);
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(s.size() * 4)), 0u);
      memcpy(a->data, s.data(), s.size() * 4);
      a->length = uint32_t(s.size() * 4);
      a->frameNumber = picture;
      a->tc1 = uint32_t(400 + picture);
      ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, speed), 0u);
    };
    for (int c : row.before) command(c);
    // The still: the clip's last picture with a sound of its own.
    ASSERT_NO_FATAL_FAILURE(put(kFrames - 1, 99, 0));
    if (row.clipAfterPlay) command(2);
    for (int f = 0; f < kFrames; ++f) ASSERT_NO_FATAL_FAILURE(put(f, f, 65520));
    if (!row.clipAfterPlay) command(2);
    ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= uint32_t(kFrames); }));
    // One tick more than the clip: an extra frame would show.
    for (int t = 0; t <= kFrames; ++t) BoardSimTick();
    const auto out = dev->OutputDump(1);
    ASSERT_EQ(out.size(), size_t(kFrames)) << "the still went out with the clip";
    for (int f = 0; f < kFrames; ++f) {
      const SimFrame& o = out[size_t(f)];
      EXPECT_EQ(capturetest::md5Hex(o.video.data(), o.video.size()), sums[size_t(f)]) << f;
      EXPECT_EQ(o.rp188[0], 0x80000000u | uint32_t(400 + f)) << f;
      EXPECT_EQ(o.audio, samplesOf(f)) << f;
    }
    size_t stills = 1;
    uint32_t pictures = 1, sounds = 1;
    b->QueuedNow(&stills, &pictures, &sounds);
    EXPECT_EQ(pictures, 0u);
    EXPECT_EQ(sounds, 0u) << "the still's sound stayed queued";
    avClose(&h);
  }
}

// Items 60003 and 60004 name the record's picture layout, the channels and
// the input's format (the text item 611 gives): "YCbCr8 " / "-YCrCb8" for
// 8-bit 4:2:2, "YCbCr10 " / "-YCrCb10" for v210, "BGRA32 " / "-BGRA32" for
// the RGB settings.
TEST_F(DeltaCastTest, DescriptionAndStatusLineFollowTheRecord)
{
  const struct {
    uint32_t compression;
    const char* description;
    const char* status;
  } rows[] = {
      {0x1000000u, "YCbCr8 v1a2, ", "-YCrCb8"},
      {8192, "YCbCr10 v1a2, ", "-YCrCb10"},
      {0x4000, "BGRA32 v1a2, ", "-BGRA32"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    BoardSimReset();
    uint32_t c = row.compression;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &c, 1);
    auto dev = addBoard(3, 1);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(dc(h), nullptr);
    MEDIACMD get;
    mcmdBuildGetItem(&get, 611);
    avSetMode(&h, &get);
    char signal[64] = {};
    DevioModeGetText(&get, 0, signal, sizeof signal);
    ASSERT_NE(signal[0], 0);
    const std::string description = std::string(row.description) + signal;
    const std::string status = std::string("Int. 0 ") + signal + row.status;
    mcmdBuildGetItem(&get, 60003);
    get.flags |= 0xA80u;
    EXPECT_EQ(avSetMode(&h, &get), 1u);
    char text[160] = {};
    DevioModeGetText(&get, 0, text, sizeof text);
    EXPECT_EQ(std::string(text), description);
    EXPECT_EQ(get.flags & 0xA80u, 0u);
    EXPECT_EQ(get.flags & 0x2040u, 0x2040u);
    mcmdBuildGetItem(&get, 60004);
    const uint32_t length = avSetMode(&h, &get);
    DevioModeGetText(&get, 0, text, sizeof text);
    EXPECT_EQ(std::string(text), status);
    EXPECT_EQ(length, status.size());
    avClose(&h);
  }
}

// A received frame's ancillary packets: the last CEA-708 packet is its
// caption, and each packet an ST 436-1 element that holds the line the
// packet came on; a frame without packets has no caption area.
TEST_F(DeltaCastTest, ReceivedAncillaryPacketsKeepTheirLines)
{
  using videomaster::VHD_ANCPACKET;
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  auto packet = [](uint8_t did, uint8_t sdid, uint8_t dc, uint32_t line) {
    VHD_ANCPACKET p;
    p.did = did, p.sdid = sdid, p.dataCount = dc, p.line = line;
    for (int k = 0; k < dc; ++k) p.userData[k] = uint16_t(0x200 | (did + 3 * k));
    return p;
  };
  const std::vector<VHD_ANCPACKET> first = {packet(0x61, 1, 9, 9), packet(0x41, 5, 8, 11), packet(0x61, 1, 5, 12)};
  videomaster::VideoMasterSimFeedAnc(99, {first, {}});
  std::vector<SimFrame> feed(2);
  for (SimFrame& f : feed) {
    f.video.assign(kFrameBytes, 0x10);
    f.audioChannels = 2;
  }
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  for (int f = 0; f < 2; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= uint32_t(f + 1); })) << f;
  }
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  // The caption: the last 708 packet (line 12), after the 4-byte header.
  ASSERT_EQ(v->captionLength, 5u + 7u);
  EXPECT_EQ(v->captionFlags, 0x21000u);
  const uint8_t* a = v->caption;
  EXPECT_EQ(a[4], 0x61);
  EXPECT_EQ(a[5], 1);
  EXPECT_EQ(a[6], 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(a[7 + k], uint8_t(0x61 + 3 * k)) << k;
  // The ST 436 block: its length, 3 elements, each with its packet's line.
  const uint8_t* st = a + v->captionLength;
  auto get16 = [](const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; };
  EXPECT_EQ(get16(st + 2), 3u);
  size_t at = 4, total = 4;
  for (const VHD_ANCPACKET& p : first) {
    const uint8_t* e = st + at;
    EXPECT_EQ(get16(e), p.line) << "the line field holds the packet's line";
    EXPECT_EQ(e[2], 1);
    EXPECT_EQ(e[3], 4);
    EXPECT_EQ(get16(e + 4), uint32_t(p.dataCount) + 3);
    EXPECT_EQ(e[14], p.did);
    EXPECT_EQ(e[15], p.sdid);
    EXPECT_EQ(e[16], p.dataCount);
    for (int k = 0; k < p.dataCount; ++k) EXPECT_EQ(e[17 + k], uint8_t(p.userData[k])) << k;
    const size_t padded = (size_t(p.dataCount) + 3 + 3) / 4 * 4;
    at += 14 + padded;
    total += 14 + padded;
  }
  EXPECT_EQ(get16(st), total - 2);
  avPutRecFrame(&h, 1, 1, v);
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  EXPECT_EQ(v->captionLength, 0u);
  EXPECT_EQ(v->captionFlags, 0u);
  avPutRecFrame(&h, 1, 1, v);
  avClose(&h);
}

// A board pulled out while recording: the frames stop (the worker's slot
// locks fail and are retried, nothing is queued), the signal items say
// "Not Connected", avClose ends the worker and the streams, and the next
// avOpen finds no Deltacast board.
TEST_F(DeltaCastTest, VanishedBoardStopsTheFramesAndClosesClean)
{
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  std::vector<SimFrame> feed(3);
  for (SimFrame& f : feed) {
    f.video.assign(kFrameBytes, 0x10);
    f.audioChannels = 2;
    f.audio.assign(kSamples * 2, 0);
  }
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 3);
  avSetMode(&h, &rec);
  BoardSimTick();
  ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= 1u; }));
  dev->Vanish();
  BoardSimTick();
  BoardSimTick();
  for (int32_t item : {417, 611}) {
    MEDIACMD g;
    initMediaCmd(&g, MCMD_GET_ITEM);
    g.item = item;
    avSetMode(&h, &g);
    EXPECT_EQ(g.value, 0) << item;
    EXPECT_STREQ(reinterpret_cast<const char*>(g.data), "Not Connected") << item;
  }
  EXPECT_EQ(b->m_framesReceived.load(), 1u);
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  avPutRecFrame(&h, 1, 1, v);
  EXPECT_NE(avGetRecFrame(&h, 1, 1, &v), 0u);
  avClose(&h);
  EXPECT_EQ(h, nullptr);
  h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(dc(h), nullptr);
  if (h) avClose(&h);
}

// The card's RGB pictures are top row first, and the display turns a
// 32-bit RGB record of positive height upside down (it reads it bottom row
// first, as a bitmap): the monitor is opened top-down for the RGB settings
// and shown each received picture as recorded, and each played one (given
// bottom row first, as the record says) upright as it left. 4:2:2 pictures
// keep the board's record as it is.
TEST_F(DeltaCastTest, MonitorIsToldRgbPicturesAreTopDown)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string src = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 1 ";
  const std::string link = lumrixtest::runBytes(src + "-pix_fmt uyvy422 -f rawvideo -");
  const std::string bgra = lumrixtest::runBytes(src + "-pix_fmt bgra -f rawvideo -");
  const std::string bgraBottomUp = lumrixtest::runBytes(src + "-vf vflip -pix_fmt bgra -f rawvideo -");
  ASSERT_EQ(link.size(), kFrameBytes);
  ASSERT_EQ(bgra.size(), kFrameBytes * 2);
  ASSERT_EQ(bgraBottomUp.size(), kFrameBytes * 2);
  struct Row {
    uint32_t compression;
    int32_t height;   // of the record the monitor opens with
    size_t bytes;
  } rows[] = {{0x1000000, 1080, kFrameBytes}, {0x4000, -1080, kFrameBytes * 2}, {0x200000, -1080, kFrameBytes * 2},
              {0x800000, -1080, kFrameBytes * 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.compression);
    BoardSimReset();
    uint32_t compression = row.compression;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &compression, 1);
    TestDisplayMonitor display(row.bytes);
    auto dev = addBoard(3, 1);
    AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    CAVDeltaCast* b = dc(h);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->m_vid.bmi.height, 0);   // the record callers read keeps its positive height
    openDisplayMonitor(h);
    ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
    EXPECT_EQ(display.openedWidth, 1920);
    EXPECT_EQ(display.openedHeight, row.height);
    std::vector<SimFrame> feed(1);
    feed[0].video.assign(link.begin(), link.end());
    feed[0].audioChannels = 2;
    feed[0].audio.assign(kSamples * 2, 0);
    dev->FeedInput(1, feed);
    MEDIACMD rec;
    initMediaCmd(&rec, 3);
    avSetMode(&h, &rec);
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= 1u; }));
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
    ASSERT_EQ(v->length, row.bytes);
    const std::string recorded = capturetest::md5Hex(v->data, v->length);
    avPutRecFrame(&h, 1, 1, v);
    ASSERT_EQ(display.board.shown().size(), 1u);
    EXPECT_EQ(display.board.shown()[0], recorded);

    MEDIACMD stop;
    initMediaCmd(&stop, 0);
    avSetMode(&h, &stop);
    const bool rgb = row.height < 0;
    const std::string& played = rgb ? bgraBottomUp : link;
    ASSERT_NO_FATAL_FAILURE(playOnePicture(h, played.data(), uint32_t(played.size()), uint32_t(kSamples * 8)));
    ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 1u; }));
    BoardSimTick();
    const auto shown = display.board.shown();
    ASSERT_EQ(shown.size(), 2u);
    const std::string& upright = rgb ? bgra : link;
    EXPECT_EQ(shown[1], capturetest::md5Hex(reinterpret_cast<const uint8_t*>(upright.data()), upright.size()))
        << "played picture on the monitor";
    openDisplayMonitor(h, 0);
    avClose(&h);
  }
}

// With the display monitor open (item 64000), every received frame reaches
// it and the preview while recording (the reader still gets each one; the
// receive stream runs only then), and the first pair's peak
// table follows the received sound; played frames reach the monitor as they
// leave; paused, Frame answers what the monitor shows. Pictures are ffmpeg's
// 1080i29.97 4:2:2 frames, compared by framemd5.
TEST_F(DeltaCastTest, MonitorAndPreviewShowTheFrames)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + source() + " -f framemd5 -");
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  TestDisplayMonitor display(kFrameBytes);
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  openDisplayMonitor(h);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  EXPECT_EQ(display.openedWidth, 1920);
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on

  std::vector<SimFrame> feed(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    feed[f].video.assign(raw.begin() + long(kFrameBytes * f), raw.begin() + long(kFrameBytes * (f + 1)));
    feed[f].audioChannels = 2;
    feed[f].audio.resize(kSamples * 2);
    // Left and right at their own levels, rising by frame.
    for (size_t i = 0; i < feed[f].audio.size(); ++i)
      feed[f].audio[i] = int32_t(((i & 1) ? -1 : 1) * (1000 * (f + 1) + int(i % 97) * (i & 1 ? 3 : 1))) * 65536;
  }
  dev->FeedInput(1, feed);
  MEDIACMD m;
  initMediaCmd(&m, 3);
  avSetMode(&h, &m);
  // A record set from outside goes to the scope only: the board records on
  // in its own format, its monitor open.
  XJQVIDEO other = b->m_vid;
  other.bmi.width = 720;
  EXPECT_EQ(avSetInfo(&h, 1, 1, &other), 0u);
  EXPECT_EQ(b->m_vid.bmi.width, 1920);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  std::vector<std::string> recorded;
  for (int f = 0; f < kFrames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= uint32_t(f + 1); })) << f;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      recorded.push_back(capturetest::md5Hex(v->data, v->length));
      avPutRecFrame(&h, 1, 1, v);
    }
    DFRAME* a = nullptr;
    while (avGetRecFrame(&h, 3, 0, &a) == 0 && a) avPutRecFrame(&h, 3, 0, a);
  }
  EXPECT_EQ(display.board.shown(), sums);
  EXPECT_EQ(recorded, sums);
  DFRAME* last = nullptr;
  ASSERT_EQ(b->PreviewQueueRemove(&last), 0);
  ASSERT_NE(last, nullptr);
  ASSERT_GE(last->length, kFrameBytes);
  EXPECT_EQ(capturetest::md5Hex(last->data, kFrameBytes), sums.back());
  DFrameMem(DFM_FREE, 0, 0, &last);
  // The peaks of the last frame's channels, as level words.
  uint32_t peak[2] = {0, 0};
  for (size_t i = 0; i < feed.back().audio.size(); ++i) {
    const int32_t v = feed.back().audio[i] >> 16;
    peak[i & 1] = std::max(peak[i & 1], uint32_t(v < 0 ? -v : v));
  }
  EXPECT_EQ(uint32_t(b->m_pairLevelA[0]), KvAudioLevelWord(peak[0]) | (KvAudioLevelWord(peak[1]) << 16));

  // Played frames reach the monitor as they leave.
  initMediaCmd(&m, 0);
  avSetMode(&h, &m);
  for (int f = 0; f < kFrames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(kFrames - 1 - f), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  }
  MEDIACMD play;
  initMediaCmd(&play, 2);
  play.speed = 65520;
  avSetMode(&h, &play);
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= uint32_t(kFrames); }));
  const auto shown = display.board.shown();
  ASSERT_EQ(shown.size(), size_t(2 * kFrames));
  for (int f = 0; f < kFrames; ++f) EXPECT_EQ(shown[size_t(kFrames + f)], sums[size_t(kFrames - 1 - f)]) << f;
  // Playing or paused, the monitor's board answers Frame.
  EXPECT_EQ(b->Frame(nullptr, nullptr, 0), TestDisplayBoard::kShown);
  initMediaCmd(&m, 1);
  avSetMode(&h, &m);
  AvFrameStatus st{};
  EXPECT_EQ(b->Frame(&st, nullptr, 0), TestDisplayBoard::kShown);
  EXPECT_EQ(st.frameNumber, TestDisplayBoard::kShown);
  display.handle.videoBoards[0] = nullptr;   // a monitor without a board
  EXPECT_EQ(uint32_t(b->Frame(nullptr, nullptr, 0)), 0xE8011001u);
  display.handle.videoBoards[0] = &display.board;
  avClose(&h);
}

// A caller that watches the transport asks its state over and over: none of
// those queries reaches the display monitor as a command (taken as the play
// it answers, each put the monitor's start off and emptied its queue). A
// pause reaches the monitor once the output stands, with the frame Frame
// answers then.
TEST_F(DeltaCastTest, MonitorHearsThePauseOnceTheOutputStandsAndNoStateQuery)
{
  TestDisplayMonitor display(kFrameBytes);
  auto dev = addBoard(3, 1);
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  openDisplayMonitor(h);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  display.watched = b;
  MEDIACMD m;
  initMediaCmd(&m, 0);
  avSetMode(&h, &m);
  for (int f = 0; f < kFrames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memset(v->data, 0x40 + f, kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  }
  MEDIACMD play;
  initMediaCmd(&play, 2);
  play.speed = 65520;
  avSetMode(&h, &play);
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 2u; }));
  expectQueriesQuietThenPauseOnce(
      h, display,
      [&] {
        initMediaCmd(&m, 1);
        avSetMode(&h, &m);
      },
      [&] { return b->Frame(nullptr, nullptr, 0); });
  avClose(&h);
}

// The received pair feeds a stereo loudness group: one second of two of
// ffmpeg's tones at 1080p25 reads ffmpeg's ebur128 integrated loudness
// (item 214) and true peak of the same pair.
TEST_F(DeltaCastTest, ReceivedPairIsMetered)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const surroundref::Surround sig = surroundref::make(m_dir, 8, 1);
  const int frames = surroundref::frames(sig);
  ASSERT_EQ(frames, 25);
  std::vector<int16_t> pair;
  for (int f = 0; f < frames; ++f) {
    const std::vector<int16_t> p = surroundref::pairOf(sig, f, 0);
    pair.insert(pair.end(), p.begin(), p.end());
  }
  const std::string raw = m_dir + "/pair.raw";
  FILE* out = fopen(raw.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(pair.data(), 2, pair.size(), out);
  fclose(out);
  const std::string text = surroundref::output("ffmpeg -hide_banner -nostats -f s16le -ar 48000 -ac 2 -i '" + raw +
                                               "' -af ebur128=peak=true -f null - 2>&1");
  const size_t summary = text.find("Summary:");
  ASSERT_NE(summary, std::string::npos) << text;
  const double integrated = strtod(text.c_str() + text.find("I:", summary) + 2, nullptr);
  const double truePeak = strtod(text.c_str() + text.find("Peak:", summary) + 5, nullptr);
  auto dev = addBoard(0, 0);   // 1080p25
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterFormat1",
                             const_cast<char*>("stereo1"), nullptr, 1), 0);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1",
                             const_cast<char*>("integrated"), nullptr, 1), 0);
  g_devioServices.meterDelete = devioLoudnessMeterDelete;
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  b->InitLoudness();
  ASSERT_NE(b->m_loudMeterB[0], nullptr);
  std::vector<SimFrame> feed(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    feed[size_t(f)].audioChannels = 2;
    for (size_t i = 0; i < size_t(surroundref::kFrameSamples) * 2; ++i)
      feed[size_t(f)].audio.push_back(int32_t(uint32_t(uint16_t(pair[size_t(f) * surroundref::kFrameSamples * 2 + i])) << 16));
  }
  dev->FeedInput(1, feed);
  MEDIACMD m;
  initMediaCmd(&m, 3);
  avSetMode(&h, &m);
  for (int f = 0; f < frames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= uint32_t(f + 1); })) << f;
  }
  MEDIACMD get;
  mcmdBuildGetItem(&get, 214);
  get.speed = 0;   // loudness group 1
  avSetMode(&h, &get);
  EXPECT_NEAR(get.value / 100.0, integrated, 0.1);
  EXPECT_NEAR(ebu_r128_reading(b->m_loudMeterB[0], DEVIO_LOUD_READ_TRUE_PEAK), truePeak, 0.1);
  avClose(&h);
}

// A display board whose first picture holds the worker that hands it on
// until the test lets go.
class HoldingDisplayBoard : public TestDisplayBoard {
public:
  using TestDisplayBoard::TestDisplayBoard;
  int32_t PutPlayFrame(DFRAME** frame, uint32_t flags, uint64_t value, uint32_t mask) override
  {
    {
      std::unique_lock<std::mutex> g(m_holdLock);
      if (!m_heldOnce) {
        m_heldOnce = m_holding = true;
        m_changed.notify_all();
        m_changed.wait(g, [&] { return !m_hold; });
        m_holding = false;
      }
    }
    return TestDisplayBoard::PutPlayFrame(frame, flags, value, mask);
  }
  bool waitHolding()
  {
    std::unique_lock<std::mutex> g(m_holdLock);
    return m_changed.wait_for(g, std::chrono::seconds(30), [&] { return m_holding; });
  }
  void release()
  {
    std::lock_guard<std::mutex> g(m_holdLock);
    m_hold = false;
    m_changed.notify_all();
  }

private:
  std::mutex m_holdLock;
  std::condition_variable m_changed;
  bool m_hold = true, m_heldOnce = false, m_holding = false;
};

// A received frame is timed when the card captured it, not when the
// worker got to it: with the worker held on the monitor by the first
// frame, the card captures two more; they keep their capture times (and
// so do their pairs) to the millisecond although the worker takes them
// later.
TEST_F(DeltaCastTest, HeldBackWorkerTimesFramesAtTheirCapture)
{
  constexpr size_t kPicture = 720 * 576 * 2, kSamples = 1920;
  TestDisplayMonitor display(kPicture);
  HoldingDisplayBoard holding(kPicture);
  display.handle.videoBoards[0] = &holding;
  auto dev = addBoard(6, 0);   // 720x576 at 25
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CAVDeltaCast* b = dc(h);
  ASSERT_NE(b, nullptr);
  openDisplayMonitor(h);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  std::vector<SimFrame> feed(3);
  for (size_t n = 0; n < feed.size(); ++n) {
    feed[n].video.assign(kPicture, uint8_t(n + 1));
    feed[n].audioChannels = 2;
    feed[n].audio.assign(kSamples * 2, int32_t(n + 1));
  }
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 3);
  avSetMode(&h, &rec);
  // The millisecond of each tick's capture on the host clock the board
  // stamps with.
  const auto captureMs = [](int64_t tick) {
    const int64_t ns = BoardSimTickHostNs(tick);
    return ns < 0 ? uint32_t(0) : uint32_t(uint64_t(ns) / 1000000u);
  };
  int64_t ticks[3];
  ticks[0] = BoardSimTick();
  ASSERT_TRUE(holding.waitHolding());
  ticks[1] = BoardSimTick();
  ticks[2] = BoardSimTick();
  // Let go only once the clock has moved past the last capture: a frame
  // timed when the worker took it cannot carry its capture's millisecond.
  const uint32_t lastCapture = captureMs(ticks[2]);
  ASSERT_NE(BoardSimTickHostNs(ticks[2]), -1);
  while (vsyncMsDiff(vsyncGetCurMs(), lastCapture) < 3) std::this_thread::yield();
  holding.release();
  ASSERT_TRUE(waitFor([&] { return b->m_framesReceived.load() >= 3u; }));
  for (size_t n = 0; n < feed.size(); ++n) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << n;
    EXPECT_EQ(v->data[0], uint8_t(n + 1));
    EXPECT_EQ(v->ms, captureMs(ticks[n])) << "frame " << n << " not timed at its capture";
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 3, 0, &a), 0u) << n;
    EXPECT_EQ(a->ms, v->ms) << "pair of frame " << n;
    avPutRecFrame(&h, 3, 0, a);
    avPutRecFrame(&h, 1, 1, v);
  }
  avClose(&h);
}

} // namespace
