// The DeckLink back-end through avOpen, avSetMode and avGetRecFrame, with
// simulated cards whose input is fed ffmpeg's and sox's frames.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include <openssl/evp.h>

#include "boardsim.h"
#include "capturetest.h"
#include "previewthumb.h"
#include "codecdecode.h"
#include "decklink.h"
#include "decklinkapi.h"
#include "devio.h"
#include "deviocodec.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "displaymonitor.h"
#include "fakescope.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"
#include "kvdraw.h"
#include "mediacmd.h"
#include "programrun.h"
#include "rgb12pack.h"
#include "tcconv.h"
#include "toolrun.h"
#include "vclock.h"
#include "vclockcmd.h"

using namespace boardsim;
using namespace lumrixtest;

namespace {

constexpr uint32_t fc(const char (&s)[5]) { return decklink::FourCC(s); }

std::string md5Hex(const uint8_t* p, size_t n)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(p, n, d, &len, EVP_md5(), nullptr) != 1) return "";
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(hex, sizeof hex, "%02x", d[i]);
    out += hex;
  }
  return out;
}

std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// ffmpeg's clip of the lavfi source made raw by the coder options into
// dir/file, and its framemd5 (one MD5 a frame); empty when ffmpeg fails.
std::vector<std::string> ffmpegRawClip(const char* tag, const std::string& dir, const std::string& source,
                                       const std::string& coder, const std::string& file)
{
  const std::string in = "ffmpeg -v error -y -f lavfi -i " + source + " " + coder;
  const RunResult r = runShellIn(tag, dir, in + " -f rawvideo " + file + " && " + in +
                                               " -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? lines(r.out) : std::vector<std::string>{};
}

// sox's MD5 of each stereo pair of the 16-channel tones.wav in dir, as the
// card should carry them (s32, pairs 1-8); empty when sox fails.
std::vector<std::string> soxPairMd5s(const char* tag, const std::string& dir)
{
  std::vector<std::string> out;
  for (int k = 0; k < 8; ++k) {
    const RunResult r = runShellIn(tag, dir,
                                   "sox tones.wav -t s32 - remix " + std::to_string(2 * k + 1) + " " +
                                       std::to_string(2 * k + 2) + " | md5sum");
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return {};
    out.push_back(r.out.substr(0, 32));
  }
  return out;
}

// The farm's stepped clock as the board's milliseconds: 100 ms a tick, so a
// record command's start (four and a half frames on) falls between ticks.
uint32_t farmMs(void*) { return 1000000u + (uint32_t)(BoardSimNow() * 100); }

class DeckLinkTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    unsetenv("LUMRIX_BOARDSIM");
    BoardSimReset();
    g_devioSettings.skipBoards = 0;
    setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 16);
    vsyncSetMsSource(farmMs, nullptr);
    m_live = decklink::SimLiveObjects();
  }
  void TearDown() override
  {
    vsyncSetMsSource(nullptr, nullptr);
    EXPECT_EQ(decklink::SimLiveObjects(), m_live) << "card objects left alive";
    for (int j = 0; j < kDeckLinkDevices; ++j) EXPECT_EQ(g_deckLinkDevices.inUse[j], 0) << "card " << j;
    BoardSimReset();
    DevioStoreTest::TearDown();
  }
  static int addCard(std::map<std::string, int64_t> features = {}, int in = 1, int out = 0)
  {
    DeviceDesc d;
    d.kit = Kit::DeckLink;
    d.modelId = 0x44;
    d.sdiInputs = in;
    d.sdiOutputs = out;
    d.features = std::move(features);
    return BoardSimAdd(d);
  }
  // A card with an input and an output, opened for 8-bit NTSC; *id is its
  // farm device, with nothing shown yet.
  static AvHandle* openNtscOutput(int* id, uint32_t audioMask)
  {
    *id = addCard({}, 1, 1);
    decklink::SimClearShown(*id);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
    return avOpen(1, audioMask, 0, nullptr, nullptr, 0, nullptr);
  }
  // A video-only open of the card with these format settings.
  static AvHandle* openFormat(uint32_t signalFormat, uint32_t compression, uint32_t bits, uint32_t codec)
  {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", compression);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
    setDword(KVCFG_XJQ_INTERNAL0, "AvCodecCompression", codec);
    return avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  }
  static CBMDeckLink* dl(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_DECKLINK) return nullptr;
    return dynamic_cast<CBMDeckLink*>(h->videoBoards[0]);
  }
  static void close(AvHandle*& h)
  {
    if (h) avClose(&h);
    h = nullptr;
  }
  // A set of item to value; flags, when given, say which fields it sets.
  static int32_t setItem(AvHandle* h, int32_t item, int32_t value, uint32_t secondMask = 0xFFFFFFFFu, uint32_t flags = 0)
  {
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_SET_ITEM);
    cmd.item = item;
    cmd.value = value;
    cmd.audioMask = secondMask;
    if (flags) cmd.flags = flags;
    return (int32_t)avSetMode(&h, &cmd);
  }
  static int32_t getItem(AvHandle* h, int32_t item, MEDIACMD* out = nullptr)
  {
    MEDIACMD cmd;
    mcmdBuildGetItem(&cmd, item);
    const int32_t r = (int32_t)avSetMode(&h, &cmd);
    if (out) *out = cmd;
    return r;
  }
  // Queues `frames` 29.97 frames for play: flat pictures of `picture` bytes
  // and, a pair each, the 16-bit 16-channel `sound` in the 1601/1602
  // cadence; first[i] is frame i's first sample frame (first[frames] all).
  static void queueSixteenChannelFrames(AvHandle*& h, const std::vector<int16_t>& sound, int frames, size_t picture,
                                        std::vector<long long>* first)
  {
    first->assign((size_t)frames + 1, 0);
    for (int i = 0; i < frames; ++i) {
      (*first)[i + 1] = (i + 1) * 48000LL * 1001 / 30000;
      const long long n = (*first)[i + 1] - (*first)[i];
      for (int k = 0; k < 8; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * k), 0, &a, (uint32_t)(n * 4)), 0u);
        for (long long j = 0; j < n; ++j) memcpy(a->data + j * 4, &sound[(size_t)((*first)[i] + j) * 16 + 2 * k], 4);
        a->length = (uint32_t)(n * 4);
        a->frameNumber = i;
        ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * k), 0, &a, 65520), 0u);
      }
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)picture), 0u);
      memset(v->data, 0x40, picture);
      v->length = (uint32_t)picture;
      v->frameNumber = i;
      v->framesLeft = 1;
      v->positionFlags = i == 0 ? 2 : i == frames - 1 ? 4 : 0;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    }
  }
  // Queues one picture for play: its bytes, frame number (timecodes the
  // same when stamp), one frame long, with its position flags; fill sets
  // further fields of the record before the put.
  static void queuePicture(AvHandle*& h, const void* picture, size_t bytes, int number, uint32_t positionFlags,
                           uint64_t speed, bool stamp = false, const std::function<void(DFRAME*)>& fill = {})
  {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)bytes), 0u);
    memcpy(v->data, picture, bytes);
    v->length = (uint32_t)bytes;
    v->frameNumber = number;
    if (stamp) v->tc1 = v->tc2 = (uint32_t)number;
    v->framesLeft = 1;
    v->positionFlags = positionFlags;
    if (fill) fill(v);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, speed), 0u);
  }
  static void transport(AvHandle* h, int command)
  {
    MEDIACMD cmd;
    initMediaCmd(&cmd, command);
    ASSERT_EQ((int32_t)avSetMode(&h, &cmd), 0);
  }
  // Output ticks until the card has shown count pictures: a start the
  // play put ahead leaves its first slots empty. False when it has not
  // within a few ticks more.
  static bool tickUntilShown(int id, size_t count)
  {
    // Counted without copying the shown pictures: the next tick follows the
    // card's completions at once.
    for (size_t t = 0; t < count + 12; ++t) {
      if (decklink::SimWaitShown(id, count, 0)) return true;
      const uint64_t before = decklink::SimOutputTicks(id);
      BoardSimTick();
      if (!decklink::SimWaitOutputTicks(id, before + 1, 20000)) return false;
    }
    return decklink::SimWaitShown(id, count, 0);
  }
  // One farm tick, and the card's callback done with what it brought.
  static void step(int id)
  {
    const uint64_t before = decklink::SimDelivered(id);
    BoardSimTick();
    ASSERT_TRUE(decklink::SimWaitDelivered(id, before + 1, 20000)) << "the input delivered nothing";
  }
  // Records frames pictures of raw (picture bytes each) fed to card id:
  // one black frame first, as the record starts with the second tick.
  static void recordPictures(AvHandle*& h, int id, const std::string& raw, size_t picture, int frames)
  {
    std::vector<SimFrame> feed((size_t)frames + 1);
    for (int i = 0; i <= frames; ++i) {
      feed[i].video.assign(picture, 0);
      if (i) memcpy(feed[i].video.writable(), raw.data() + (size_t)(i - 1) * picture, picture);
      feed[i].audioChannels = 0;
    }
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    transport(h, MCMD_RECORD);
    for (int i = 0; i <= frames; ++i) ASSERT_NO_FATAL_FAILURE(step(id));
  }
  // The next recorded picture once the translator has coded it; null when
  // none comes.
  static DFRAME* codedRecFrame(AvHandle*& h) { return capturetest::codedRecFrame(h, 30); }
  // The frame a long-GOP encoder holds back: it comes once the record
  // stream has been still for two frames of the board's clock, which runs
  // on with ticks bringing no picture (as many as a slow translator needs).
  // The card's input is stopped first (the record itself runs on): ticks
  // of a running input without a picture are an unplugged one's, whose
  // black frames are recorded like any other.
  static DFRAME* heldRecFrame(AvHandle*& h)
  {
    dl(h)->SetDeckLinkMode(0);
    for (int t = 0; t < 20; ++t) {
      BoardSimTick();
      if (DFRAME* v = capturetest::codedRecFrame(h, t < 2 ? 0 : 2)) return v;
    }
    return nullptr;
  }
  // Play of queued frames through the translator until card id has shown
  // count pictures: the command puts the start ahead by the translator's
  // delay, and the clock runs on to it.
  static void playUntilShown(AvHandle*& h, int id, size_t count)
  {
    transport(h, MCMD_PLAY);
    bool playing = false;
    for (int t = 0; t < 20 && !(playing = decklink::SimWaitPlaying(id, 200)); ++t) BoardSimTick();
    ASSERT_TRUE(playing) << "playback did not start";
    ASSERT_TRUE(tickUntilShown(id, count)) << decklink::SimShown(id).size() << " frames shown";
  }
  // The coded files dir/f1.bin... put as a clip and played until the card
  // has shown every one, its last marked as the clip's end; *shown the
  // card's pictures. A long-GOP decoder holds `held` pictures back until
  // the stream has been still for two frames of the board's clock: those
  // come out once the clock runs.
  static void playCodedFiles(AvHandle*& h, int id, const std::string& dir, int frames, std::vector<SimFrame>* shown,
                             int held = 0)
  {
    for (int i = 0; i < frames; ++i) {
      const std::string coded = readFile(dir + "/f" + std::to_string(i + 1) + ".bin");
      ASSERT_FALSE(coded.empty());
      queuePicture(h, coded.data(), coded.size(), i, i == 0 ? 2 : i == frames - 1 ? 4 : 0, 65520);
    }
    // Every picture decoded before the clock runs: a slow translator (a
    // loaded or instrumented build) would otherwise leave the card's slots
    // empty as the ticks pass.
    d_List* decoded = h->videoBoards[0]->GetPlayQueue();
    ASSERT_NE(decoded, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const uint32_t ready = (uint32_t)(frames - held);
    while (d_ListCount(decoded) < ready && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(d_ListCount(decoded), ready) << "the translator did not decode the clip";
    ASSERT_NO_FATAL_FAILURE(playUntilShown(h, id, (size_t)frames));
    *shown = decklink::SimShown(id);
    ASSERT_EQ(shown->size(), (size_t)frames);
  }
  int m_live = 0;
};

// Every recorded frame of pair k (0-7) taken and joined.
std::string recordedPair(AvHandle*& h, int k)
{
  std::string pair;
  for (DFRAME* a = nullptr; avGetRecFrame(&h, 3u << (2 * k), 0, &a) == 0 && a; a = nullptr) {
    pair.append((const char*)a->data, a->length);
    avPutRecFrame(&h, 3u << (2 * k), 0, a);
  }
  return pair;
}

} // namespace

// The tables of signal formats, display modes and black.
TEST_F(DeckLinkTest, FormatTables)
{
  static constexpr struct {
    uint32_t format, mode;
    int32_t width, height;
    int8_t psf;
    bool out444;
  } kCases[] = {
      {0x2380B21E, fc("Hp30"), 1920, 1080, 0, false}, {0x4380B21E, fc("Hp30"), 1920, 1080, 1, false},
      {0x1380B23C, fc("Hp60"), 1920, 1080, 0, true},  {0x1380B21D, fc("Hi59"), 1920, 1080, 1, false},
      {0x2510C017, fc("2k23"), 2048, 1556, 0, false}, {0x2510C019, fc("2k25"), 2048, 1556, 0, false},
      {0x2210901D, fc("hp59"), 1280, 720, 0, false},  {0x1120421D, fc("ntsc"), 720, 486, -1, false},
      {0x12345678, fc("ntsc"), 720, 486, -1, false},  {0x11A04219, fc("pal "), 720, 576, -1, false},
  };
  for (const auto& c : kCases) {
    const DeckLinkModeRow r = DeckLinkModeOf(c.format);
    EXPECT_EQ(r.mode, c.mode) << std::hex << c.format;
    EXPECT_EQ(r.width, c.width) << std::hex << c.format;
    EXPECT_EQ(r.height, c.height) << std::hex << c.format;
    EXPECT_EQ(r.psf, c.psf) << std::hex << c.format;
    EXPECT_EQ(r.out444, c.out444) << std::hex << c.format;
  }
  EXPECT_EQ(DisplayModeToSignalFormat(fc("Hi59")), 0x1380B21Du);
  EXPECT_EQ(DisplayModeToSignalFormat(fc("Hp30")), 0x2380B21Eu);
  EXPECT_EQ(DisplayModeToSignalFormat(fc("hp59")), 0x2210903Bu);
  EXPECT_EQ(DisplayModeToSignalFormat(fc("zzzz")), 0x1120421Du);
  uint32_t mode = 0, format = 0;
  ASSERT_TRUE(DeckLinkFallback(fc("4k59"), &mode, &format));
  EXPECT_EQ(mode, fc("Hi59"));
  EXPECT_EQ(format, 0x2380B23Bu);
  EXPECT_FALSE(DeckLinkFallback(fc("Hp30"), &mode, &format));
  uint32_t w[4] = {1, 1, 1, 1};
  FillBlackPixels(w, sizeof w, fc("v210"));
  EXPECT_EQ(w[0], 0x20010200u);
  EXPECT_EQ(w[1], 0x04080040u);
  FillBlackPixels(w, sizeof w, fc("2vuy"));
  EXPECT_EQ(w[3], 0x10801080u);
  FillBlackPixels(w, sizeof w, fc("BGRA"));
  EXPECT_EQ(w[2], 0u);
}

// Cards are taken one a board, each board gives back only its own, and
// the board's own items answer as the card and the maps say.
TEST_F(DeckLinkTest, CardsAndItems)
{
  AvHandle* none = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(dl(none), nullptr);
  close(none);

  addCard();
  addCard({{"audio.channels", 2}});
  AvHandle* a = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  AvHandle* b = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(dl(a), nullptr);
  ASSERT_NE(dl(b), nullptr);
  EXPECT_EQ(dl(a)->m_cardIndex, 0);
  EXPECT_EQ(dl(b)->m_cardIndex, 1);
  EXPECT_EQ(dl(a)->m_audioProbe, 0xFFFFu);
  EXPECT_EQ(dl(b)->m_audioProbe, 3u);
  EXPECT_EQ(dl(b)->m_channelCount, 2u);
  // Board number 9 is refused before any card is looked at.
  AvHandle* nine = avOpen(1, 0xFFFF, 9, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(dl(nine), nullptr);
  close(nine);

  // Items 226/227 take map indexes 0 to 31 only.
  EXPECT_EQ(setItem(a, 226, 5, 31), setItem(a, 226, 5, 31));
  EXPECT_EQ(dl(a)->m_audioMapIn[31], 5u);
  const uint32_t past = dl(a)->m_audioMapIn[31];
  setItem(a, 226, 7, 32);
  EXPECT_EQ(dl(a)->m_audioMapIn[31], past);
  // Ancillary alignment: multiples of 8 up to 0x7FFF.
  EXPECT_EQ(setItem(a, -3, 12), 0);
  EXPECT_EQ(dl(a)->m_ancAlign, 0u);
  setItem(a, -3, 16);
  EXPECT_EQ(dl(a)->m_ancAlign, 16u);
  MEDIACMD got;
  EXPECT_EQ(getItem(a, 60002, &got), 1);
  EXPECT_EQ(std::string((const char*)got.data).rfind("BlackMagic DeckLink Sim", 0), 0u) << got.data;
  EXPECT_EQ(getItem(a, 400, &got), 256);
  EXPECT_EQ(got.start, 0x2100100);

  // Output conversion 2: none while the format is standard definition.
  setItem(a, 309, 2);
  int64_t vocm = 0;
  ASSERT_FALSE(decklink::Failed(dl(a)->m_config->GetInt(decklink::bmdDeckLinkConfigVideoOutputConversionMode, &vocm)));
  EXPECT_EQ(vocm, (int64_t)fc("none"));
  dl(a)->m_signalFormat = 0x1380B21D;
  setItem(a, 309, 2);
  dl(a)->m_config->GetInt(decklink::bmdDeckLinkConfigVideoOutputConversionMode, &vocm);
  EXPECT_EQ(vocm, (int64_t)fc("720c"));
  dl(a)->m_signalFormat = 0x1120421D;
  // A card without output: no reference, outputs by default SDI.
  static constexpr struct {
    int32_t item, value, start;
  } kItems[] = {{601, 0, 1}, {602, 1, 1}, {1029, 0, 0x1120421D}, {1040, -1, -1}};
  for (const auto& c : kItems) {
    EXPECT_EQ(getItem(a, c.item, &got), c.value) << c.item;
    EXPECT_EQ(got.start, c.start) << c.item;
  }
  EXPECT_EQ(getItem(a, 738, &got), (int32_t)dl(a)->m_audioBits);
  EXPECT_EQ(got.start, 16);
  EXPECT_EQ(getItem(a, 600, &got), got.value);
  EXPECT_EQ(got.start, 0) << "no output connections";
  // Items 902 to 904 (quality and data rate) answer the value they are
  // given, set or asked: no data rate worked out from the record's lines.
  const uint32_t quality = dl(a)->m_quality;
  for (int32_t item : {902, 903, 904}) {
    EXPECT_EQ(setItem(a, item, 1234), 1234) << item;
    MEDIACMD q;
    mcmdBuildGetItem(&q, item);
    q.value = 77;
    EXPECT_EQ((int32_t)avSetMode(&a, &q), 77) << item;
  }
  EXPECT_EQ(dl(a)->m_quality, quality);

  // Closing one board leaves the other's card in use.
  close(b);
  EXPECT_EQ(g_deckLinkDevices.inUse[0], 1);
  EXPECT_EQ(g_deckLinkDevices.inUse[1], 0);
  close(a);
}

// A 1080i 29.97 clip of 10-bit pictures and 16 channels of tones fed into
// the card's input: every recorded picture is ffmpeg's v210 frame, every
// pair sox's remix of the tones, every frame carries the LTC it came with.
TEST_F(DeckLinkTest, RecordedClipIsFfmpegsAndSoxs)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ProgramTempDir dir("dlrec", "DLREC_KEEP");
  constexpr int kFrames = 10;
  constexpr long long kSamples = 16016;   // ten frames at 48000 x 1001 / 30000
  std::string synth = "sox -n -r 48000 -b 32 -e signed -c 16 tones.wav synth " + std::to_string(kSamples) + "s";
  for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(150 * (ch + 1) + 11);
  synth += " gain -3";
  RunResult r = runShellIn("dlrec", dir.path, synth);
  ASSERT_EQ(r.status, 0) << r.err;
  r = runShellIn("dlrec", dir.path,
                 "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 10 -c:v v210 "
                 "-flags +ildct+ilme -top 1 src.mov && ffmpeg -v error -i src.mov -c:v copy -f rawvideo pictures.v210 && "
                 "sox tones.wav -t s32 sound.s32");
  ASSERT_EQ(r.status, 0) << r.err;
  r = runShellIn("dlrec", dir.path, "ffmpeg -v error -i src.mov -c:v v210 -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = lines(r.out);
  ASSERT_EQ(want.size(), (size_t)kFrames);
  const std::vector<std::string> wantPairs = soxPairMd5s("dlrec", dir.path);
  ASSERT_EQ(wantPairs.size(), 8u);
  const std::string pictures = readFile(dir.path + "/pictures.v210");
  const std::string sound = readFile(dir.path + "/sound.s32");
  constexpr size_t kPicture = 5120 * 1080;
  ASSERT_EQ(pictures.size(), kPicture * kFrames);
  ASSERT_EQ(sound.size(), (size_t)kSamples * 16 * 4);

  const int id = addCard();
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_displayMode, fc("Hi59"));
  EXPECT_EQ(b->m_pixelFormat, fc("v210"));
  EXPECT_EQ(b->m_channelCount, 16u);

  // One black frame before the clip: the record starts with the second tick.
  std::vector<SimFrame> feed(kFrames + 1);
  long long at = 0;
  uint32_t tcStart = 0;
  ASSERT_NE(tcconvTextToFrames("01000000", 4 | 0x100, &tcStart), TCCONV_ERROR);
  for (int i = 0; i <= kFrames; ++i) {
    SimFrame& f = feed[i];
    const int clip = i - 1;
    f.video.assign(kPicture, 0);
    if (clip >= 0) memcpy(f.video.writable(), pictures.data() + (size_t)clip * kPicture, kPicture);
    const long long n = clip < 0 ? 1601 : (clip + 1) * 48000LL * 1001 / 30000 - clip * 48000LL * 1001 / 30000;
    f.audioChannels = 16;
    f.audio.assign((size_t)n * 16, 0);
    if (clip >= 0) {
      memcpy(f.audio.data(), sound.data() + (size_t)at * 64, (size_t)n * 64);
      at += n;
    }
    f.atc[0][0] = 0;
    f.atc[0][1] = 0x01000000u + (uint32_t)(clip < 0 ? 0 : clip);
    f.atc[0][2] = 0x11223344u;
    f.rp188[0] = 1;   // drop frame
  }
  ASSERT_EQ(at, kSamples);
  auto dev = BoardSimDevice(Kit::DeckLink, 0);
  dev->FeedInput(1, feed);
  transport(h, MCMD_RECORD);
  for (int i = 0; i <= kFrames; ++i) step(id);

  std::vector<DFRAME*> got;
  for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) got.push_back(v);
  ASSERT_EQ(got.size(), (size_t)kFrames);
  for (int i = 0; i < kFrames; ++i) {
    DFRAME* v = got[i];
    EXPECT_EQ(v->length, kPicture) << "frame " << i;
    EXPECT_EQ(md5Hex(v->data, v->length), want[i]) << "frame " << i;
    EXPECT_EQ(v->frameNumber, i) << "frame " << i;
    EXPECT_EQ(v->tc1, tcStart + (uint32_t)i) << "frame " << i;
    EXPECT_EQ(v->ub1, 0x11223344u) << "frame " << i;
    avPutRecFrame(&h, 1, 1, v);
  }
  for (int k = 0; k < 8; ++k) {
    const std::string pair = recordedPair(h, k);
    EXPECT_EQ(pair.size(), (size_t)kSamples * 8) << "pair " << k + 1;
    EXPECT_EQ(md5Hex((const uint8_t*)pair.data(), pair.size()), wantPairs[k]) << "pair " << k + 1;
  }
  transport(h, MCMD_STOP);
  close(h);
}

// NTSC: the card's 486 lines into a 480-line board lose 3 lines at the top
// and 3 at the bottom; a card's 480 lines into a 486-line board gain 3
// black lines above and below: ffmpeg's crop and pad of the same frame.
TEST_F(DeckLinkTest, NtscLinesDropAndPad)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlntsc", "DLNTSC_KEEP");
  static constexpr struct {
    int cardLines;
    uint32_t ntscIs480;
    const char* filter;   // ffmpeg's picture of the recorded frame
  } kCases[] = {{486, 1, "crop=720:480:0:3"}, {480, 0, "pad=720:486:0:3:black"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cardLines);
    BoardSimReset();
    const std::string size = "720x" + std::to_string(c.cardLines);
    RunResult r = runShellIn("dlntsc", dir.path,
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                 ":rate=30000/1001 -frames:v 1 -pix_fmt uyvy422 -f rawvideo card.yuv && "
                                 "ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s " + size +
                                 " -i card.yuv -vf " + c.filter + " -pix_fmt uyvy422 -f framemd5 - | grep -v '^#' | "
                                 "awk -F', *' '{print $6}'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = lines(r.out);
    ASSERT_EQ(want.size(), 1u);
    const std::string picture = readFile(dir.path + "/card.yuv");
    ASSERT_EQ(picture.size(), (size_t)1440 * c.cardLines);

    const int id = addCard({{"ntsc.height", c.cardLines}});
    setDword(KVCFG_XJQ_CONFIG, "NTSCIs480", c.ntscIs480);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_pixelFormat, fc("2vuy"));
    EXPECT_EQ(b->m_vid.bmi.height, c.ntscIs480 ? 480 : 486);
    std::vector<SimFrame> feed(2);
    for (SimFrame& f : feed) f.video.assign(picture.begin(), picture.end());
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    transport(h, MCMD_RECORD);
    step(id);
    step(id);
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->length, (uint32_t)1440 * (c.ntscIs480 ? 480 : 486));
    EXPECT_EQ(md5Hex(v->data, v->length), want[0]);
    avPutRecFrame(&h, 1, 1, v);
    close(h);
  }
}

// The other way: a 480-line board's picture played out of a card whose NTSC
// raster is 486 lines goes out in its lines 3 to 482, black above and
// below: ffmpeg's pad of the same picture in 8-bit 4:2:2; in v210 the
// picture laid over 64/512 black (pad's 10-bit black has chroma 514).
TEST_F(DeckLinkTest, NtscLinesPaddedOnTheOutput)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlntscout", "DLNTSC_KEEP");
  static constexpr struct {
    uint32_t bits;
    uint32_t pixelFormat;
    size_t row;
    const char* input;    // ffmpeg's reading of the picture
    const char* filter;   // its 486-line frame of it
    const char* codec;    // and its encoding of that
  } kCases[] = {{8, fc("2vuy"), 1440, "-f rawvideo -pix_fmt uyvy422", "-vf pad=720:486:0:3:black", "-pix_fmt uyvy422"},
                {10, fc("v210"), 1920, "-f v210",
                 "-filter_complex 'nullsrc=s=720x486,format=yuv422p10le,geq=lum=64:cb=512:cr=512[bg];"
                 "[bg][0:v]overlay=0:3:format=yuv422p10'",
                 "-c:v v210"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bits);
    BoardSimReset();
    RunResult r = runShellIn("dlntscout", dir.path,
                             std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 "
                                         "-frames:v 1 ") + c.codec + " -f rawvideo picture.raw && ffmpeg -v error " +
                                 c.input + " -s 720x480 -i picture.raw " + c.filter + " -frames:v 1 " + c.codec +
                                 " -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = lines(r.out);
    ASSERT_EQ(want.size(), 1u);
    const std::string picture = readFile(dir.path + "/picture.raw");
    ASSERT_EQ(picture.size(), c.row * 480);

    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    setDword(KVCFG_XJQ_CONFIG, "NTSCIs480", 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", c.bits);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_pixelFormat, c.pixelFormat);
    EXPECT_EQ(b->m_vid.bmi.height, 480);
    transport(h, MCMD_PLAY);
    transport(h, MCMD_PAUSE);
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)picture.size()), 0u);
    memcpy(v->data, picture.data(), picture.size());
    v->length = (uint32_t)picture.size();
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    ASSERT_TRUE(decklink::SimWaitShown(id, 1, 20000)) << "the still was not shown";
    const std::vector<SimFrame> shown = decklink::SimShown(id);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].video.size(), c.row * 486);
    EXPECT_EQ(md5Hex(shown[0].video.data(), shown[0].video.size()), want[0]);
    close(h);
  }
}

// Without a source the card's frames say so and item 417 answers 0; a card
// pulled while recording: the record lists answer -1 and the log says why.
TEST_F(DeckLinkTest, NoSourceAndCardGone)
{
  const int id = addCard();
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(dl(h), nullptr);
  transport(h, MCMD_RECORD);
  step(id);
  EXPECT_TRUE(dl(h)->m_noSource.load());
  MEDIACMD got;
  EXPECT_EQ(getItem(h, 417, &got), 0);
  std::vector<SimFrame> feed(1);
  feed[0].video.assign((size_t)1440 * 486, 0x10);
  BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
  step(id);
  EXPECT_FALSE(dl(h)->m_noSource.load());
  EXPECT_EQ(getItem(h, 417, &got), 0x1120421D);

  LogCapture log;
  BoardSimDevice(Kit::DeckLink, 0)->Vanish();
  BoardSimTick();
  DFRAME* v = nullptr;
  while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
    avPutRecFrame(&h, 1, 1, v);
    v = nullptr;
  }
  EXPECT_EQ((int32_t)avGetRecFrame(&h, 1, 1, &v), -1);
  EXPECT_EQ(v, nullptr);
  EXPECT_GE(log.count("The BlackMagic card has gone"), 1u);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_RECORD);
  EXPECT_EQ((int32_t)avSetMode(&h, &cmd), -1);
  close(h);
}

namespace {

// One 'v210' row of 1920 pixels from 10-bit samples in line order (Cb Y Cr Y ...).
std::vector<uint8_t> v210Row(const std::vector<uint16_t>& s)
{
  std::vector<uint8_t> row(5120, 0);
  for (size_t w = 0; w * 3 < s.size() && w * 4 + 4 <= row.size(); ++w) {
    uint32_t v = 0;
    for (size_t k = 0; k < 3 && 3 * w + k < s.size(); ++k) v |= (uint32_t)(s[3 * w + k] & 0x3FF) << (10 * k);
    memcpy(row.data() + 4 * w, &v, 4);
  }
  return row;
}

// An ancillary packet on the luma samples from sample `at` on.
void putPacket(std::vector<uint16_t>& s, size_t at, uint16_t did, uint16_t sdid, uint16_t dc, size_t words)
{
  const uint16_t head[] = {0x000, 0x3FF, 0x3FF, did, sdid, dc};
  for (size_t k = 0; k < 6; ++k) s[at + 2 * k] = head[k];
  for (size_t k = 0; k < words && at + 12 + 2 * k < s.size(); ++k) s[at + 12 + 2 * k] = (uint16_t)(0x100 + 0x11 * k);
}

} // namespace

// Line 9: a CEA-708 packet gives the caption block and flags 4096; a
// packet whose count runs past the line is not taken; a line without one
// clears the presence word. The audio pairs follow the audio input: all
// eight from embedded audio, only the first from AES/EBU (the rest silence).
TEST_F(DeckLinkTest, CaptionsAndAudioInputs)
{
  const int id = addCard();
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  constexpr size_t kPicture = 5120 * 1080;
  static constexpr struct {
    const char* what;
    size_t at;
    uint16_t dc;
    uint32_t wantFlags, wantLength, wantPresent;
    int32_t audioInput;
    int pairsCarried;
  } kCases[] = {
      {"708 packet, embedded audio", 1, 4, 4096, 14, 9, 1024, 8},
      {"count past the line, AES audio", 3840 - 21, 255, 0, 0, 0, 512, 1},
      {"no packet, embedded audio", 0, 0, 0, 0, 0, 1024, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    setItem(h, 200, c.audioInput);
    std::vector<uint16_t> samples(3840, 0x040);
    if (c.dc) putPacket(samples, c.at, 0x61, 0x01, c.dc, (size_t)c.dc + 3);
    SimFrame f;
    f.video.assign(kPicture, 0);
    const std::vector<uint8_t> line9 = v210Row(samples);
    f.video.edit().insert(f.video.edit().end(), line9.begin(), line9.end());
    f.audioChannels = 16;
    f.audio.resize(1601 * 16);
    for (size_t i = 0; i < f.audio.size(); ++i) f.audio[i] = (int32_t)((i % 16 + 1) << 20);
    std::vector<SimFrame> feed = {f, f};
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    transport(h, MCMD_RECORD);
    step(id);
    step(id);
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
    EXPECT_EQ(v->captionFlags, c.wantFlags);
    EXPECT_EQ(v->captionLength, c.wantLength);
    if (c.wantLength) {
      const uint8_t head[] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, (uint8_t)c.dc, 0x00, 0x11, 0x22};
      EXPECT_EQ(memcmp(v->caption, head, sizeof head), 0);
    }
    EXPECT_EQ(b->m_captionPresent.load(), c.wantPresent);
    avPutRecFrame(&h, 1, 1, v);
    for (int k = 0; k < 8; ++k) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * k), 0, &a), 0u) << "pair " << k + 1;
      ASSERT_EQ(a->length, 1601u * 8) << "pair " << k + 1;
      int32_t s[2];
      memcpy(s, a->data + 8 * 700, 8);
      const bool carried = k < c.pairsCarried;
      EXPECT_EQ(s[0], carried ? (2 * k + 1) << 20 : 0) << "pair " << k + 1;
      EXPECT_EQ(s[1], carried ? (2 * k + 2) << 20 : 0) << "pair " << k + 1;
      avPutRecFrame(&h, 3u << (2 * k), 0, a);
    }
    transport(h, MCMD_STOP);
  }
  close(h);
}

// Queued frames scheduled out of the card: the pictures it sends are
// ffmpeg's v210 frames of the clip, in order, each with the time code and
// user bits it was queued with, and with sound the card sends sox's pairs
// in the pictures' cadence; the last frame marks the out frame.
TEST_F(DeckLinkTest, ScheduledPlayoutIsFfmpegsAndSoxs)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ProgramTempDir dir("dlplay", "DLPLAY_KEEP");
  constexpr int kFrames = 10;
  constexpr long long kSamples = 16016;
  std::string synth = "sox -n -r 48000 -b 32 -e signed -c 16 tones.wav synth " + std::to_string(kSamples) + "s";
  for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(120 * (ch + 1) + 7);
  synth += " gain -3 && sox tones.wav -t s32 sound.s32";
  RunResult r = runShellIn("dlplay", dir.path, synth);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want =
      ffmpegRawClip("dlplay", dir.path, "testsrc2=size=1920x1080:rate=30000/1001", "-frames:v 10 -c:v v210", "pictures.v210");
  ASSERT_EQ(want.size(), (size_t)kFrames);
  const std::vector<std::string> wantPairs = soxPairMd5s("dlplay", dir.path);
  ASSERT_EQ(wantPairs.size(), 8u);
  const std::string pictures = readFile(dir.path + "/pictures.v210");
  const std::string sound = readFile(dir.path + "/sound.s32");
  constexpr size_t kPicture = 5120 * 1080;
  ASSERT_EQ(pictures.size(), kPicture * kFrames);
  ASSERT_EQ(sound.size(), (size_t)kSamples * 64);

  for (const uint32_t audioMask : {0u, 0xFFFFu}) {
    SCOPED_TRACE(audioMask ? "with sound" : "pictures only");
    BoardSimReset();
    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
    AvHandle* h = avOpen(1, audioMask, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_channelCount, audioMask ? 16u : 0u);
    const uint32_t type = b->tcType();
    uint32_t tcStart = 0;
    ASSERT_NE(tcconvTextToFrames("01000000", type | 0x100, &tcStart), TCCONV_ERROR);
    long long at = 0;
    for (int i = 0; i < kFrames; ++i) {
      const long long n = (i + 1) * 48000LL * 1001 / 30000 - i * 48000LL * 1001 / 30000;
      for (int k = 0; audioMask && k < 8; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * k), 0, &a, (uint32_t)(n * 8)), 0u);
        for (long long j = 0; j < n; ++j) memcpy(a->data + j * 8, sound.data() + ((at + j) * 16 + 2 * k) * 4, 8);
        a->length = (uint32_t)(n * 8);
        a->frameNumber = i;
        ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * k), 0, &a, 65520), 0u);
      }
      at += n;
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)kPicture), 0u);
      memcpy(v->data, pictures.data() + (size_t)i * kPicture, kPicture);
      v->length = (uint32_t)kPicture;
      v->frameNumber = i;
      v->framesLeft = 1;
      v->tc1 = v->tc2 = tcStart + (uint32_t)i;
      v->ub1 = v->ub2 = 0x55660000u + (uint32_t)i;
      v->positionFlags = i == 0 ? 2 : i == kFrames - 1 ? 4 : 0;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    }
    transport(h, MCMD_PLAY);
    ASSERT_TRUE(decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
    ASSERT_TRUE(tickUntilShown(id, kFrames)) << decklink::SimShown(id).size() << " frames shown";
    const std::vector<SimFrame> shown = decklink::SimShown(id);
    ASSERT_EQ(shown.size(), (size_t)kFrames);
    std::string pairs[8];
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(shown[i].video.size(), kPicture) << "frame " << i;
      EXPECT_EQ(md5Hex(shown[i].video.data(), kPicture), want[i]) << "frame " << i;
      EXPECT_EQ(shown[i].atc[0][1], tcconvFramesToBcd(tcStart + (uint32_t)i, type)) << "frame " << i;
      EXPECT_EQ(shown[i].atc[0][2], 0x55660000u + (uint32_t)i) << "frame " << i;
      if (!audioMask) continue;
      ASSERT_EQ(shown[i].audioChannels, 16) << "frame " << i;
      const size_t n = shown[i].audio.size() / 16;
      for (size_t j = 0; j < n; ++j)
        for (int k = 0; k < 8; ++k) pairs[k].append((const char*)&shown[i].audio[j * 16 + 2 * k], 8);
    }
    for (int k = 0; audioMask && k < 8; ++k) {
      EXPECT_EQ(pairs[k].size(), (size_t)kSamples * 8) << "pair " << k + 1;
      EXPECT_EQ(md5Hex((const uint8_t*)pairs[k].data(), pairs[k].size()), wantPairs[k]) << "pair " << k + 1;
    }
    EXPECT_EQ(b->m_outFrame.load(), kFrames - 1);
    EXPECT_EQ(b->m_playStatus.load() & 0x400u, 0x400u);
    transport(h, MCMD_STOP);
    close(h);
  }
}

// Reverse play (a negative speed) of 16-bit sound: each frame's sample
// frames go to the card last first, every sample frame whole, so each
// channel keeps its own samples: per frame, sox's channels with their
// samples in reverse order.
TEST_F(DeckLinkTest, ReversePlaySendsWholeSampleFramesLastFirst)
{
  LUMRIX_NEED_TOOLS("sox");
  ProgramTempDir dir("dlrev", "DLREV_KEEP");
  constexpr int kFrames = 10;
  constexpr long long kSamples = 16016;
  std::string synth = "sox -n -r 48000 -b 16 -e signed -c 16 -t s16 sound.s16 synth " + std::to_string(kSamples) + "s";
  for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(120 * (ch + 1) + 7);
  synth += " gain -3";
  RunResult r = runShellIn("dlrev", dir.path, synth);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = readFile(dir.path + "/sound.s16");
  ASSERT_EQ(bytes.size(), (size_t)kSamples * 32);
  std::vector<int16_t> sound(bytes.size() / 2);
  memcpy(sound.data(), bytes.data(), bytes.size());
  constexpr size_t kPicture = 5120 * 1080;

  const int id = addCard({}, 1, 1);
  decklink::SimClearShown(id);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 16);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_channelCount, 16u);
  std::vector<long long> first;
  ASSERT_NO_FATAL_FAILURE(queueSixteenChannelFrames(h, sound, kFrames, kPicture, &first));
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_PLAY);
  cmd.flags = MCMDF_SPEED;
  cmd.speed = -MEDIACMD_SPEED_UNIT;
  ASSERT_EQ((int32_t)avSetMode(&h, &cmd), 0);
  ASSERT_TRUE(decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
  for (int i = 0; i < kFrames; ++i) {
    BoardSimTick();
    ASSERT_TRUE(decklink::SimWaitShown(id, (size_t)i + 1, 20000)) << "frame " << i << " not shown";
  }
  const std::vector<SimFrame> shown = decklink::SimShown(id);
  ASSERT_EQ(shown.size(), (size_t)kFrames);
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const long long n = first[i + 1] - first[i];
    ASSERT_EQ(shown[i].audioChannels, 16);
    ASSERT_EQ(shown[i].audio.size(), (size_t)n * 16);
    size_t wrong = 0;
    for (long long j = 0; j < n; ++j)
      for (int c = 0; c < 16; ++c)
        wrong += shown[i].audio[(size_t)j * 16 + c] != (int32_t)sound[(size_t)(first[i] + n - 1 - j) * 16 + c] * 65536;
    EXPECT_EQ(wrong, 0u);
  }
  transport(h, MCMD_STOP);
  close(h);
}

// The play channel map (item 227) over the block the card is given: the
// sound the output sends is sox's remix of the played pairs by the same map.
TEST_F(DeckLinkTest, PlayChannelMapIsSoxsRemix)
{
  LUMRIX_NEED_TOOLS("sox");
  ProgramTempDir dir("dlpmap", "DLPMAP_KEEP");
  // The frames the start rule prerolls (a start 200 ms ahead).
  constexpr int kFrames = 10;
  constexpr long long kSamples = 16016;   // ten frames at 48000 x 1001 / 30000
  std::string synth = "sox -n -r 48000 -b 16 -e signed -c 16 tones.wav synth " + std::to_string(kSamples) + "s";
  for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(150 * (ch + 1) + 11);
  synth += " gain -3 && sox tones.wav -t s16 sound.s16";
  RunResult r = runShellIn("dlpmap", dir.path, synth);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = readFile(dir.path + "/sound.s16");
  ASSERT_EQ(bytes.size(), (size_t)kSamples * 32);
  std::vector<int16_t> sound(bytes.size() / 2);
  memcpy(sound.data(), bytes.data(), bytes.size());
  constexpr size_t kPicture = 5120 * 1080;
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> entries;   // item 227: (output channel, source mask)
    const char* remix;
  } cases[] = {
      {"pair 3 exchanged, channel 1 from 12", {{4, 1u << 5}, {5, 1u << 4}, {0, 1u << 11}},
       "12 2 3 4 6 5 7 8 9 10 11 12 13 14 15 16"},
      {"channel 10 silenced", {{9, 0}}, "1 2 3 4 5 6 7 8 9 0 11 12 13 14 15 16"},
  };
  // One card for the cases: each opens, plays its map and closes.
  const int id = addCard({}, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = runShellIn("dlpmap", dir.path, std::string("sox tones.wav -t s16 want.s16 remix ") + c.remix);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wantBytes = readFile(dir.path + "/want.s16");
    ASSERT_EQ(wantBytes.size(), bytes.size());
    std::vector<int16_t> want(wantBytes.size() / 2);
    memcpy(want.data(), wantBytes.data(), wantBytes.size());
    decklink::SimClearShown(id);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 16);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_channelCount, 16u);
    for (const auto& e : c.entries) setItem(h, 227, (int32_t)e.second, e.first);
    std::vector<long long> first;
    ASSERT_NO_FATAL_FAILURE(queueSixteenChannelFrames(h, sound, kFrames, kPicture, &first));
    transport(h, MCMD_PLAY);
    ASSERT_TRUE(decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
    ASSERT_TRUE(tickUntilShown(id, kFrames)) << decklink::SimShown(id).size() << " frames shown";
    const std::vector<SimFrame> shown = decklink::SimShown(id);
    ASSERT_GE(shown.size(), (size_t)kFrames);
    for (int i = 0; i < kFrames; ++i) {
      SCOPED_TRACE(i);
      const long long n = first[i + 1] - first[i];
      ASSERT_EQ(shown[i].audioChannels, 16);
      ASSERT_EQ(shown[i].audio.size(), (size_t)n * 16);
      size_t wrong = 0;
      for (long long j = 0; j < n; ++j)
        for (int ch = 0; ch < 16; ++ch)
          wrong += shown[i].audio[(size_t)j * 16 + ch] != (int32_t)want[(size_t)(first[i] + j) * 16 + ch] * 65536;
      EXPECT_EQ(wrong, 0u);
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

// A still (speed 0, as the engine queues it while the board stands) not yet
// shown when play comes is dropped with its pairs: the card's first picture
// is the clip's first (ffmpeg's), every picture once, and the sound is
// sox's from the first sample.
TEST_F(DeckLinkTest, StillQueuedBeforePlayIsNotPlayed)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ProgramTempDir dir("dlstill", "DLPLAY_KEEP");
  constexpr int kFrames = 8;   // more than the play's preroll
  constexpr long long kSamples = 12812;  // eight frames at 29.97
  RunResult r = runShellIn("dlstill", dir.path,
                           "sox -n -r 48000 -b 32 -e signed -c 16 tones.wav synth " + std::to_string(kSamples) +
                               "s sine 300 sine 410 sine 520 sine 630 sine 740 sine 850 sine 960 sine 1070 sine 1180 "
                               "sine 1290 sine 1400 sine 1510 sine 1620 sine 1730 sine 1840 sine 1950 gain -3 && "
                               "sox tones.wav -t s32 sound.s32");
  ASSERT_EQ(r.status, 0) << r.err;
  // One picture more than the clip: the still.
  r = runShellIn("dlstill", dir.path,
                 "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 9 -c:v v210 "
                 "-f rawvideo pictures.v210 && ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                 "-frames:v 8 -c:v v210 -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = lines(r.out);
  ASSERT_EQ(want.size(), (size_t)kFrames);
  const std::vector<std::string> wantPairs = soxPairMd5s("dlstill", dir.path);
  ASSERT_EQ(wantPairs.size(), 8u);
  const std::string pictures = readFile(dir.path + "/pictures.v210");
  const std::string sound = readFile(dir.path + "/sound.s32");
  constexpr size_t kPicture = 5120 * 1080;
  ASSERT_EQ(pictures.size(), kPicture * (kFrames + 1));
  ASSERT_EQ(sound.size(), (size_t)kSamples * 64);

  BoardSimReset();
  const int id = addCard({}, 1, 1);
  decklink::SimClearShown(id);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_transportMode.load(), 0);
  // frame: the picture of index `pic`; sound: the clip's from `at`, or a
  // loud square for the still.
  auto put = [&](int pic, long long at, long long n, uint32_t speed) {
    for (int k = 0; k < 8; ++k) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * k), 0, &a, (uint32_t)(n * 8)), 0u);
      if (at < 0) memset(a->data, 0x5A, (size_t)n * 8);
      for (long long j = 0; at >= 0 && j < n; ++j) memcpy(a->data + j * 8, sound.data() + ((at + j) * 16 + 2 * k) * 4, 8);
      a->length = (uint32_t)(n * 8);
      a->frameNumber = pic;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * k), 0, &a, speed), 0u);
    }
    queuePicture(h, pictures.data() + (size_t)pic * kPicture, kPicture, pic, pic == 0 ? 2 : pic == kFrames - 1 ? 4 : 0, speed);
  };
  put(kFrames, -1, 1602, 0);
  long long at = 0;
  for (int i = 0; i < kFrames; ++i) {
    const long long n = (i + 1) * 48000LL * 1001 / 30000 - i * 48000LL * 1001 / 30000;
    put(i, at, n, 65520);
    at += n;
  }
  ASSERT_EQ(at, kSamples);
  transport(h, MCMD_PLAY);
  ASSERT_TRUE(decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
  ASSERT_TRUE(tickUntilShown(id, kFrames)) << decklink::SimShown(id).size() << " frames shown";
  const std::vector<SimFrame> shown = decklink::SimShown(id);
  ASSERT_EQ(shown.size(), (size_t)kFrames);
  std::string pairs[8];
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(shown[i].video.size(), kPicture) << "frame " << i;
    EXPECT_EQ(md5Hex(shown[i].video.data(), kPicture), want[i]) << "frame " << i;
    ASSERT_EQ(shown[i].audioChannels, 16) << "frame " << i;
    const size_t n = shown[i].audio.size() / 16;
    for (size_t j = 0; j < n; ++j)
      for (int k = 0; k < 8; ++k) pairs[k].append((const char*)&shown[i].audio[j * 16 + 2 * k], 8);
  }
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(pairs[k].size(), (size_t)kSamples * 8) << "pair " << k + 1;
    EXPECT_EQ(md5Hex((const uint8_t*)pairs[k].data(), pairs[k].size()), wantPairs[k]) << "pair " << k + 1;
  }
  EXPECT_EQ(b->m_outFrame.load(), kFrames - 1);
  transport(h, MCMD_STOP);
  close(h);
}

// Paused with one queued frame: the card shows it once, at once, with its
// time code; the frame goes on to the preview queue.
TEST_F(DeckLinkTest, PausedFrameShownOnce)
{
  int id = 0;
  AvHandle* h = openNtscOutput(&id, 0xFFFF);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  transport(h, MCMD_PLAY);
  transport(h, MCMD_PAUSE);
  EXPECT_EQ(b->m_transportMode.load(), 1);
  const size_t bytes = (size_t)1440 * 486;
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)bytes), 0u);
  for (size_t i = 0; i < bytes; ++i) v->data[i] = (uint8_t)(i * 7 + i / 1440);
  const std::string sent = md5Hex(v->data, bytes);
  v->length = (uint32_t)bytes;
  v->frameNumber = 77;
  v->tc1 = v->tc2 = 1234;
  v->ub1 = 0xABCD;
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  ASSERT_TRUE(decklink::SimWaitShown(id, 1, 20000)) << "the still was not shown";
  const std::vector<SimFrame> shown = decklink::SimShown(id);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].video.size(), bytes);
  EXPECT_EQ(md5Hex(shown[0].video.data(), bytes), sent);
  EXPECT_EQ(shown[0].atc[0][1], tcconvFramesToBcd(1234, b->tcType()));
  EXPECT_EQ(shown[0].atc[0][2], 0xABCDu);
  close(h);
  // Shown once: the queue held one frame.
  EXPECT_EQ(decklink::SimShown(id).size(), 1u);
}

// Black as the card's pixel formats hold it, a whole 1080-line frame,
// decoded by ffmpeg: every luma sample 64 and chroma 512 in v210, 16 and 128
// in 8-bit 4:2:2.
TEST_F(DeckLinkTest, FillBlackPixelsDecodesToBlack)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlblack", "DLBLACK_KEEP");
  struct Case {
    const char* name;
    uint32_t format;
    size_t bytes;
    const char* input;    // ffmpeg's reading of the frame
    const char* planes;   // its decode: Y, then Cb and Cr, half-width planes
    int sampleBytes;
    unsigned y, c;
  } cases[] = {
      {"v210", fc("v210"), (size_t)5120 * 1080, "-f v210 -s 1920x1080", "yuv422p10le", 2, 64, 512},
      {"2vuy", fc("2vuy"), (size_t)3840 * 1080, "-f rawvideo -pix_fmt uyvy422 -s 1920x1080", "yuv422p", 1, 16, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame(c.bytes, 0xEE);
    FillBlackPixels(frame.data(), (uint32_t)frame.size(), c.format);
    writeFile(dir.path + "/black.raw", std::string(frame.begin(), frame.end()));
    RunResult r = runShellIn("dlblack", dir.path,
                             std::string("ffmpeg -v error ") + c.input + " -i black.raw -f rawvideo -pix_fmt " +
                                 c.planes + " -");
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t luma = (size_t)1920 * 1080;
    ASSERT_EQ(r.out.size(), luma * 2 * (size_t)c.sampleBytes);
    size_t wrong = 0;
    for (size_t i = 0; i < luma * 2; ++i) {
      unsigned v = (uint8_t)r.out[i * c.sampleBytes];
      if (c.sampleBytes == 2) v |= (unsigned)(uint8_t)r.out[i * 2 + 1] << 8;
      if (v != (i < luma ? c.y : c.c)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A host picture shorter than the card's frame goes out with black below
// it, never with bytes read past the record: decoded by ffmpeg, the card's
// top 540 lines are ffmpeg's picture and the lines below luma 64, chroma 512.
TEST_F(DeckLinkTest, ShortPicturePlayedOutPaddedWithBlack)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlshort", "DLSHORT_KEEP");
  RunResult r = runShellIn("dlshort", dir.path,
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 1 "
                           "-c:v v210 -f rawvideo picture.v210");
  ASSERT_EQ(r.status, 0) << r.err;
  // ffmpeg's decode of a v210 frame: its Y, Cb and Cr planes, 16-bit samples.
  auto decode = [&](const std::string& file) {
    RunResult d = runShellIn("dlshort", dir.path,
                             "ffmpeg -v error -f v210 -s 1920x1080 -i " + file + " -f rawvideo -pix_fmt yuv422p10le -");
    EXPECT_EQ(d.status, 0) << d.err;
    std::vector<uint16_t> planes(d.out.size() / 2);
    memcpy(planes.data(), d.out.data(), planes.size() * 2);
    return planes;
  };
  const std::vector<uint16_t> source = decode("picture.v210");
  ASSERT_EQ(source.size(), (size_t)1920 * 1080 * 2);
  const std::string picture = readFile(dir.path + "/picture.v210");
  constexpr size_t kPicture = 5120 * 1080, kHalf = 5120 * 540;
  ASSERT_EQ(picture.size(), kPicture);

  const int id = addCard({}, 1, 1);
  decklink::SimClearShown(id);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(dl(h), nullptr);
  // The frames the start rule prerolls (a start 200 ms ahead); each record's bytes past the
  // short picture are not black (padding that read them would show).
  constexpr int kFrames = 10;
  for (int i = 0; i < kFrames; ++i) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)kPicture), 0u);
    memset(v->data, 0xA5, kPicture);
    memcpy(v->data, picture.data(), kHalf);
    v->length = (uint32_t)kHalf;
    v->frameNumber = i;
    v->framesLeft = 1;
    v->positionFlags = i == 0 ? 2 : i == kFrames - 1 ? 4 : 0;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  }
  transport(h, MCMD_PLAY);
  ASSERT_TRUE(decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
  ASSERT_TRUE(tickUntilShown(id, kFrames)) << decklink::SimShown(id).size() << " frames shown";
  const std::vector<SimFrame> shown = decklink::SimShown(id);
  ASSERT_EQ(shown.size(), (size_t)kFrames);
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(shown[i].video.size(), kPicture);
    writeFile(dir.path + "/shown.v210", std::string(shown[i].video.begin(), shown[i].video.end()));
    const std::vector<uint16_t> card = decode("shown.v210");
    ASSERT_EQ(card.size(), source.size());
    // Luma rows of 1920 samples, then the two chroma planes of 960 a row.
    size_t top = 0, black = 0;
    for (size_t k = 0; k < card.size(); ++k) {
      const bool luma = k < (size_t)1920 * 1080;
      const size_t row = luma ? k / 1920 : (k - (size_t)1920 * 1080) % ((size_t)960 * 1080) / 960;
      if (row < 540) top += card[k] != source[k];
      else black += card[k] != (luma ? 64 : 512);
    }
    EXPECT_EQ(top, 0u) << "samples of the picture's lines changed";
    EXPECT_EQ(black, 0u) << "samples below the picture not black";
  }
  transport(h, MCMD_STOP);
  close(h);
}

// "SkipBoards" keeps the first cards for other programs; a card without
// input and output is never opened.
TEST_F(DeckLinkTest, SkipBoardsAndCardsWithoutStreams)
{
  addCard();
  addCard();
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SkipBoards", 1);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(dl(h), nullptr);
  EXPECT_EQ(dl(h)->m_cardIndex, 1);
  AvHandle* second = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(dl(second), nullptr) << "the skipped card was taken";
  close(second);
  close(h);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SkipBoards", 0);
  BoardSimReset();
  addCard({}, 0, 0);
  AvHandle* mute = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(dl(mute), nullptr);
  close(mute);
}

namespace {

// A board clock the playout tests hold still or move by whole frames.
std::atomic<uint32_t> g_playMs{20000000u};
uint32_t playMs(void*) { return g_playMs.load(); }

// Waits (bounded) until pred holds; the worker runs on its own thread.
template <class P> bool waitUntil(P pred)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

constexpr size_t kPalBytes = (size_t)1440 * 576;
constexpr uint32_t kPalMs = 40;   // a PAL frame

class DeckLinkPlayout : public DeckLinkTest {
protected:
  void SetUp() override
  {
    DeckLinkTest::SetUp();
    g_playMs = 20000000u;
    vsyncSetMsSource(playMs, nullptr);
    m_id = addCard({}, 1, 1);
    decklink::SimClearShown(m_id);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x11A04219);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
    m_h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    m_b = dl(m_h);
    m_productionMode = g_devioSettings.productionMode;
    g_devioSettings.productionMode = 3;   // the setting's default
  }
  void TearDown() override
  {
    g_devioSettings.productionMode = m_productionMode;
    if (m_h) {
      MEDIACMD cmd;
      initMediaCmd(&cmd, MCMD_STOP);
      avSetMode(&m_h, &cmd);
    }
    close(m_h);
    DeckLinkTest::TearDown();
  }
  // Queues count PAL pictures, each its own, numbered from first, with a
  // time code; their MD5s go to m_sent.
  void queue(int count, int first)
  {
    for (int i = first; i < first + count; ++i) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &v, (uint32_t)kPalBytes), 0u);
      for (size_t j = 0; j < kPalBytes; ++j) v->data[j] = (uint8_t)(j * 13 + j / 1440 + i * 29);
      v->length = (uint32_t)kPalBytes;
      v->frameNumber = i;
      v->framesLeft = 1;
      v->tc1 = v->tc2 = 90000u + (uint32_t)i;
      m_sent.push_back(md5Hex(v->data, kPalBytes));
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &v, 65520), 0u);
    }
  }
  // Play with its start at the board time target.
  void playAt(uint32_t target)
  {
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_PLAY);
    cmd.flags |= 0x10006;
    cmd.item = (int32_t)target;
    ASSERT_EQ((int32_t)avSetMode(&m_h, &cmd), 0);
  }
  // The frames the card holds (item 20000's value) and the queue's count.
  uint32_t onCard(uint32_t* queued = nullptr)
  {
    MEDIACMD cmd;
    getItem(m_h, 20000, &cmd);
    if (queued) *queued = (uint32_t)cmd.start;
    return (uint32_t)cmd.value;
  }
  bool running()
  {
    bool r = false;
    m_b->m_output->IsScheduledPlaybackRunning(&r);
    return r;
  }
  // One output tick, finished with its completions.
  void tick()
  {
    const uint64_t before = decklink::SimOutputTicks(m_id);
    BoardSimTick();
    ASSERT_TRUE(decklink::SimWaitOutputTicks(m_id, before + 1, 20000)) << "the output did not tick";
  }
  int m_id = 0;
  AvHandle* m_h = nullptr;
  CBMDeckLink* m_b = nullptr;
  uint32_t m_productionMode = 3;
  std::vector<std::string> m_sent;
};

} // namespace

// The start rule: 5 frames ahead prerolls 5 and starts on the target; 50
// ahead waits until the target comes within reach (then 5 again); 1000
// ahead prerolls 8 and moves the target to 8 frames on.
TEST_F(DeckLinkPlayout, PrerollForTargetsAhead)
{
  static constexpr struct {
    uint32_t ahead, waitsUntil, prerolled, startAfter;
  } kRows[] = {{5, 0, 5, 5}, {50, 45, 5, 50}, {1000, 0, 8, 8}};
  ASSERT_NE(m_b, nullptr);
  int first = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE("target " + std::to_string(row.ahead) + " frames ahead");
    queue(10, first);
    first += 10;
    const uint32_t now = g_playMs.load();
    m_b->m_curFrameMs = now;
    playAt(now + row.ahead * kPalMs);
    if (row.waitsUntil) {
      // The worker goes round with the clock held: nothing is prerolled.
      const uint64_t rounds = m_b->m_workerRounds.load();
      ASSERT_TRUE(waitUntil([&] { return m_b->m_workerRounds.load() >= rounds + 3; }));
      uint32_t queued = 0;
      EXPECT_EQ(onCard(&queued), 0u);
      EXPECT_EQ(queued, 10u);
      EXPECT_FALSE(running());
      EXPECT_EQ(m_b->m_playStartTarget.load(), now + row.ahead * kPalMs);
      g_playMs = now + row.waitsUntil * kPalMs;
    }
    ASSERT_TRUE(decklink::SimWaitPlaying(m_id, 20000)) << "playback did not start";
    ASSERT_TRUE(waitUntil([&] { return m_b->m_lastStart.load() != 0xFFFFFFFFu; }));
    uint32_t queued = 0;
    EXPECT_EQ(onCard(&queued), row.prerolled);
    EXPECT_EQ(queued, 10u - row.prerolled);
    EXPECT_EQ(m_b->m_lastStart.load(), now + row.startAfter * kPalMs);
    EXPECT_EQ(m_b->m_playStartTarget.load(), 0xFFFFFFFFu);
    // The prerolled pictures are the first queued, in order (after the
    // empty slots before the start, which this clock does not place).
    for (int i = 0; i < 20 && decklink::SimShown(m_id).size() < row.prerolled; ++i) tick();
    const std::vector<SimFrame> shown = decklink::SimShown(m_id);
    ASSERT_GE(shown.size(), (size_t)row.prerolled);
    for (uint32_t i = 0; i < row.prerolled; ++i)
      EXPECT_EQ(md5Hex(shown[i].video.data(), shown[i].video.size()), m_sent[first - 10 + i]) << "frame " << i;
    transport(m_h, MCMD_STOP);
    decklink::SimClearShown(m_id);
    m_b->m_lastStart = 0xFFFFFFFFu;
    g_playMs = g_playMs.load() + 100 * kPalMs;
  }
}

// The farm's stepped clock as the board's milliseconds, one PAL frame a
// tick: a start target names the tick it belongs to.
uint32_t palTickMs(void*) { return 20000000u + (uint32_t)(BoardSimNow() * kPalMs); }

// A pictures-only start 5, 50 and 1000 frames ahead: the first picture goes
// out at the tick of the target (1000 ahead: of the target the rule moved
// to 8 frames on), and the next ones a tick each after it, whatever the
// moment the worker prerolled them.
TEST_F(DeckLinkPlayout, PicturesStartOnTheTargetFrame)
{
  static constexpr struct {
    uint32_t ahead, startsAfter;
  } kRows[] = {{5, 5}, {50, 50}, {1000, 8}};
  ASSERT_NE(m_b, nullptr);
  vsyncSetMsSource(palTickMs, nullptr);
  int first = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE("target " + std::to_string(row.ahead) + " frames ahead");
    queue(10, first);
    first += 10;
    const int64_t t0 = BoardSimNow();
    const uint32_t now = palTickMs(nullptr);
    m_b->m_curFrameMs = now;
    playAt(now + row.ahead * kPalMs);
    // Tick by tick, each seen by a whole round of the worker, until three
    // pictures went out.
    for (int64_t t = 0; decklink::SimShown(m_id).size() < 3; ++t) {
      ASSERT_LT(t, int64_t(row.startsAfter) + 20) << "no start by tick " << t0 + t;
      const uint64_t rounds = m_b->m_workerRounds.load();
      ASSERT_TRUE(waitUntil([&] { return m_b->m_workerRounds.load() >= rounds + 2; }));
      if (running()) {
        ASSERT_NO_FATAL_FAILURE(tick());
      } else {
        BoardSimTick();
      }
    }
    EXPECT_EQ(m_b->m_lastStart.load(), now + row.startsAfter * kPalMs);
    const std::vector<SimFrame> shown = decklink::SimShown(m_id);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(shown[i].tick, t0 + int64_t(row.startsAfter) + int64_t(i)) << "picture " << i;
      EXPECT_EQ(md5Hex(shown[i].video.data(), shown[i].video.size()), m_sent[size_t(first) - 10 + i]) << "picture " << i;
    }
    transport(m_h, MCMD_STOP);
    decklink::SimClearShown(m_id);
    m_b->m_lastStart = 0xFFFFFFFFu;
    for (int i = 0; i < 3; ++i) BoardSimTick();
  }
}

// The completion callback: what each result schedules, with and without a
// time code on the frame, and the first second's drop rule.
TEST_F(DeckLinkPlayout, CompletionsScheduleByTheirResult)
{
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr struct {
    const char* name;
    bool timecode;
    uint32_t result, productionMode;
    int32_t sinceStartMs;   // -1: no start recorded
    uint32_t scheduled;
    uint32_t lastStartAfter;   // 1: unchanged, kNone: cleared
    int32_t transportAfter;
  } kRows[] = {
      {"shown", true, 0, 3, 100, 1, 1, 2},
      {"shown, no time code", false, 0, 3, 100, 1, 1, 2},
      {"late", true, 1, 3, 100, 1, 1, 2},
      {"late, no time code", false, 1, 3, 100, 1, 1, 2},
      {"flushed", true, 3, 3, 100, 0, 1, 2},
      {"dropped in the first second", true, 2, 3, 500, 0, 1, 2},
      {"dropped, no time code, first second", false, 2, 3, 999, 0, 1, 2},
      {"dropped after the first second", true, 2, 3, 1500, 1, kNone, 2},
      {"dropped, production mode off", true, 2, 0, -1, 1, kNone, 2},
      {"dropped with no start recorded: pause", true, 2, 3, -1, 0, kNone, 1},
  };
  ASSERT_NE(m_b, nullptr);
  queue(20, 0);
  const uint32_t now = g_playMs.load();
  m_b->m_curFrameMs = now;
  playAt(now);
  ASSERT_TRUE(decklink::SimWaitPlaying(m_id, 20000)) << "playback did not start";
  ASSERT_TRUE(waitUntil([&] { return onCard() == 3u; }));
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    g_devioSettings.productionMode = row.productionMode;
    const uint32_t start = now - 2000;
    m_b->m_lastStart = row.sinceStartMs < 0 ? kNone : start;
    g_playMs = start + (uint32_t)std::max(row.sinceStartMs, 0);
    decklink::IDeckLinkMutableVideoFrame* f = nullptr;
    ASSERT_EQ(m_b->m_output->CreateVideoFrame(720, 576, 1440, decklink::bmdFormat8BitYUV, 0, &f), decklink::S_OK);
    if (row.timecode) f->SetTimecodeFromComponents(decklink::bmdTimecodeRP188Any, 10, 0, 0, 1, 0);
    const uint32_t before = m_b->m_framesScheduled.load(), cardBefore = onCard();
    EXPECT_EQ(m_b->m_videoOutput->ScheduledFrameCompleted(f, row.result), decklink::S_OK);
    f->Release();
    EXPECT_EQ(m_b->m_framesScheduled.load() - before, row.scheduled);
    EXPECT_EQ(onCard(), cardBefore + row.scheduled);
    EXPECT_EQ(m_b->m_lastStart.load(), row.lastStartAfter == 1 ? (row.sinceStartMs < 0 ? kNone : start) : row.lastStartAfter);
    EXPECT_EQ(m_b->m_transportMode.load(), row.transportAfter);
  }
}

// On the card: late frames are shown and keep the chain going; a frame
// dropped in the first second schedules nothing (the card holds one frame
// less) and is never shown; with the queue empty the card counts its
// under-runs; frames queued after the card ran dry are prerolled again and
// shown in order, from where the stream stood.
TEST_F(DeckLinkPlayout, LateDroppedAndRunDryOnTheCard)
{
  ASSERT_NE(m_b, nullptr);
  queue(10, 0);
  const uint32_t now = g_playMs.load();
  m_b->m_curFrameMs = now;
  playAt(now);
  ASSERT_TRUE(decklink::SimWaitPlaying(m_id, 20000)) << "playback did not start";
  ASSERT_TRUE(waitUntil([&] { return onCard() == 3u; }));
  decklink::SimCompleteNextAs(m_id, 1, 2);
  decklink::SimCompleteNextAs(m_id, 2, 1);
  tick();
  tick();
  EXPECT_EQ(onCard(), 3u) << "late frames schedule the next";
  tick();
  EXPECT_EQ(onCard(), 2u) << "a drop in the first second schedules nothing";
  for (int i = 0; i < 7; ++i) tick();   // frames 3 to 9
  EXPECT_EQ(onCard(), 0u);
  EXPECT_TRUE(decklink::SimUnderrunTicks(m_id).empty());
  tick();
  tick();
  EXPECT_EQ(decklink::SimUnderrunTicks(m_id).size(), 2u);
  std::vector<SimFrame> shown = decklink::SimShown(m_id);
  ASSERT_EQ(shown.size(), 9u);
  for (size_t i = 0, k = 0; i < 10; ++i) {
    if (i == 2) continue;
    EXPECT_EQ(md5Hex(shown[k].video.data(), shown[k].video.size()), m_sent[i]) << "frame " << i;
    EXPECT_EQ(shown[k].atc[0][1], tcconvFramesToBcd(90000u + (uint32_t)i, m_b->tcType())) << "frame " << i;
    ++k;
  }
  // Run dry: the next frames start the card again where its stream stood.
  const uint32_t scheduled = m_b->m_framesScheduled.load();
  EXPECT_EQ(scheduled, 10u);
  queue(4, 10);
  // The worker may catch the queue while it fills: it prerolls what is
  // there, and the completions take the rest.
  ASSERT_TRUE(waitUntil([&] {
    return m_b->m_framesScheduled.load() > scheduled && running() && m_b->m_pendingStart.load() == 0xFFFFFFFFu;
  })) << "the queued frames were not prerolled again";
  EXPECT_EQ(m_b->m_prerollStart.load(), (uint64_t)scheduled * m_b->m_vid.scale);
  for (int i = 0; i < 4; ++i) tick();
  shown = decklink::SimShown(m_id);
  ASSERT_EQ(shown.size(), 13u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(md5Hex(shown[9 + i].video.data(), shown[9 + i].video.size()), m_sent[10 + i]) << "frame " << 10 + i;
  EXPECT_EQ(decklink::SimUnderrunTicks(m_id).size(), 2u) << "the card restarted on its first frame";
}

// A frame with no source in another size than the board's (a 486-line card
// under a 480-line board: "NTSCIs480", or DV of NTSC, which codes 480) is
// dropped with "BMD: Input missing!"; one in the board's size goes on as a
// frame marked without source.
TEST_F(DeckLinkTest, NoSourceFrameOfAnotherSizeIsDropped)
{
  DevioCodecRegister();
  struct Case {
    const char* name;
    uint32_t ntscIs480, compression;
    bool dropped;
  } cases[] = {{"NTSCIs480", 1, 0x1000000, true}, {"486 lines", 0, 0x1000000, false}, {"DV25 NTSC", 0, 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    LogCapture log;
    const int id = addCard({{"ntsc.height", 486}});
    setDword(KVCFG_XJQ_CONFIG, "NTSCIs480", c.ntscIs480);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421D);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", c.compression);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(abs(b->m_vid.bmi.height), c.dropped ? 480 : 486);
    if (c.compression == 256) {
      ASSERT_EQ(b->m_vid.bmi.compression, 0x35327664u) << "DV fell back";
    }
    transport(h, MCMD_RECORD);
    for (int t = 0; t < 3; ++t) step(id);
    EXPECT_TRUE(b->m_noSource.load());
    size_t frames = 0;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      ++frames;
      EXPECT_EQ(v->length, 1440u * 486);
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
    if (c.dropped) {
      EXPECT_EQ(frames, 0u);
      EXPECT_GE(log.count("BMD: Input missing!"), 2u);
    } else {
      EXPECT_GE(frames, 2u);
      EXPECT_EQ(log.count("BMD: Input missing!"), 0u);
    }
    close(h);
  }
}

// The caption status follows the frames the card delivers, also those
// dropped as "Input missing": a caption packet on line 9 sets it (708,
// its arrival time), an unplugged input after it clears the presence and
// type though no frame is recorded.
TEST_F(DeckLinkTest, DroppedInputMissingFrameClearsTheCaptionStatus)
{
  BoardSimReset();
  LogCapture log;
  const int id = addCard({{"ntsc.height", 486}});
  setDword(KVCFG_XJQ_CONFIG, "NTSCIs480", 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  std::vector<uint16_t> samples(1440, 0x040);
  putPacket(samples, 1, 0x61, 0x01, 4, 7);
  SimFrame f;
  f.video.assign(1440 * 486, 0x80);
  const std::vector<uint8_t> line9 = v210Row(samples);
  f.video.edit().insert(f.video.edit().end(), line9.begin(), line9.end());
  BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, {f});
  transport(h, MCMD_RECORD);
  step(id);
  EXPECT_FALSE(b->m_noSource.load());
  EXPECT_EQ(b->m_captionSource.load(), 9u);
  EXPECT_EQ(b->m_captionPresent.load(), 9u);
  EXPECT_EQ(b->m_captionType.load(), 4096u);
  const uint32_t captionMs = b->m_lastCaptionMs.load();
  EXPECT_EQ(captionMs, b->m_curFrameMs.load());
  EXPECT_EQ(log.count("BMD: Input missing!"), 0u);
  // The feed has ended: the card's frames have no source and are dropped.
  step(id);
  step(id);
  EXPECT_TRUE(b->m_noSource.load());
  EXPECT_GE(log.count("BMD: Input missing!"), 2u);
  EXPECT_EQ(b->m_captionSource.load(), 9u);
  EXPECT_EQ(b->m_captionPresent.load(), 0u);
  EXPECT_EQ(b->m_captionType.load(), 0u);
  EXPECT_EQ(b->m_lastCaptionMs.load(), captionMs);
  size_t frames = 0;
  for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) {
    ++frames;
    EXPECT_EQ(v->captionFlags, 4096u);
    avPutRecFrame(&h, 1, 1, v);
  }
  EXPECT_LE(frames, 1u);
  close(h);
}

namespace {

void houseClockDay(void*, VClockTimeOfDay* out) { *out = {2027, 1, 2, 10, 2, 30, 600}; }
// What the frames carry of that day at 29.97: 10:02:30:18 as a frame count,
// and the date 02 01 27 as BCD user bits.
constexpr uint32_t kHouseTc = (10u * 3600 + 2 * 60 + 30) * 30 + 18;
constexpr uint32_t kHouseDateBits = 2u << 28 | 7u << 20 | 0u << 14 | 1u << 8 | 0u << 12 | 2u << 4;

} // namespace

// The house clock on captured frames: timecode source 8 takes both
// timecodes and user bits from it; "UseTimeOfDayTimeCode" puts its time of
// day in the second timecode with the date (02 01 27) as BCD user bits.
// Opening the board handed the clock its timecode type.
TEST_F(DeckLinkTest, HouseClockTimecodeOnRecordedFrames)
{
  struct Case {
    const char* what;
    uint32_t source, timeOfDay;
    bool firstFromClock;
  } cases[] = {{"source 8", 8, 0, true}, {"time of day", 4, 1, false}};
  constexpr uint32_t kTc = kHouseTc;
  constexpr uint32_t kDate = 2u << 24 | 1u << 16 | 2027u;
  constexpr uint32_t kDateBits = kHouseDateBits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardSimReset();
    const int id = addCard();
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", c.timeOfDay);
    vclockSetTcType(8);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    MEDIACMD cmd;
    vclockBlock(&cmd, MCMD_GET_ITEM, -1);
    ASSERT_EQ(vclockCmd(VCLOCK_CMD_BLOCK, &cmd), 0);
    EXPECT_EQ((uint32_t)cmd.value, b->tcType());
    ASSERT_EQ(b->tcType(), 2u);
    vclockSetTimeOfDaySource(houseClockDay, nullptr);
    setItem(h, 7, (int32_t)c.source);
    ASSERT_EQ(b->m_tcSource, c.source);
    SimFrame f;
    f.video.assign(5120 * 1080, 0x40);
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, std::vector<SimFrame>(3, f));
    transport(h, MCMD_RECORD);
    for (int t = 0; t < 3; ++t) step(id);
    size_t frames = 0;
    for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) {
      ++frames;
      if (c.firstFromClock) {
        EXPECT_EQ(v->tc1, kTc);
        EXPECT_EQ(v->ub1, kDate);
      }
      EXPECT_EQ(v->tc2, kTc);
      EXPECT_EQ(v->ub2, c.timeOfDay ? kDateBits : kDate);
      avPutRecFrame(&h, 1, 1, v);
    }
    EXPECT_GE(frames, 2u);
    vclockSetTimeOfDaySource(nullptr, nullptr);
    close(h);
  }
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", 0);
}

// A record command's first timecode (its speed field) stamps the recorded
// frames: both timecodes count on from it with the timecode type as user
// bits; with "UseTimeOfDayTimeCode" the first counts on from it and the
// second is the house clock's time of day and date. Without a first
// timecode the card's own (user bits 0x11223344) stands.
TEST_F(DeckLinkTest, RecordFirstTimecodeStampsRecordedFrames)
{
  struct Case {
    const char* what;
    uint32_t timeOfDay;
    bool withStart;
  } cases[] = {{"start given", 0, true},
               {"no start", 0, false},
               {"time of day, start given", 1, true},
               {"time of day, no start", 1, false}};
  constexpr uint32_t kStart = 5000, kCardTc = 3600u * 30;
  constexpr uint32_t kTc = kHouseTc;
  constexpr uint32_t kDateBits = kHouseDateBits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardSimReset();
    const int id = addCard();
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", c.timeOfDay);
    vclockSetTcType(8);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->tcType(), 2u);
    vclockSetTimeOfDaySource(houseClockDay, nullptr);
    setItem(h, 7, 4);
    std::vector<SimFrame> feed(5);
    for (size_t i = 0; i < feed.size(); ++i) {
      feed[i].video.assign(5120 * 1080, 0x40);
      feed[i].atc[0][0] = 0;
      feed[i].atc[0][1] = 0x01000000u + (uint32_t)i;
      feed[i].atc[0][2] = 0x11223344u;
    }
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_RECORD);
    if (c.withStart) {
      cmd.flags |= MCMDF_SPEED;
      cmd.speed = (int32_t)kStart;
    }
    ASSERT_EQ((int32_t)avSetMode(&h, &cmd), 0);
    for (size_t t = 0; t < feed.size(); ++t) step(id);
    uint32_t k = 0, firstCardTc = 0;
    for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr, ++k) {
      SCOPED_TRACE(k);
      if (c.withStart) {
        EXPECT_EQ(v->tc1, kStart + k);
        EXPECT_EQ(v->ub1, 2u);
      } else {
        // 01:00:00:0i counted non-drop, i the fed frame.
        if (!k) firstCardTc = v->tc1;
        EXPECT_EQ(v->tc1, firstCardTc + k);
        EXPECT_GE(firstCardTc, kCardTc);
        EXPECT_LT(firstCardTc, kCardTc + 5);
        EXPECT_EQ(v->ub1, 0x11223344u);
      }
      if (c.timeOfDay) {
        EXPECT_EQ(v->tc2, kTc);
        EXPECT_EQ(v->ub2, kDateBits);
      } else if (c.withStart) {
        EXPECT_EQ(v->tc2, kStart + k);
        EXPECT_EQ(v->ub2, 2u);
      }
      avPutRecFrame(&h, 1, 1, v);
    }
    EXPECT_GE(k, 2u);
    vclockSetTimeOfDaySource(nullptr, nullptr);
    close(h);
  }
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", 0);
}

namespace {

// The host's state callback: the blocks it was handed, from the card's
// capture thread.
std::mutex g_notifiedLock;
std::vector<std::pair<int32_t, MEDIACMD>> g_notified;
int32_t notifyState(int32_t board, const MEDIACMD* m)
{
  std::lock_guard<std::mutex> g(g_notifiedLock);
  g_notified.emplace_back(board, *m);
  return 0;
}

} // namespace

// A house clock of another timecode type than the board's is reported to
// the host's state callback with every captured frame that asks the clock:
// a set-item of item 8 carrying the clock's type (25 fps), the block as the
// clock answered it otherwise.
TEST_F(DeckLinkTest, HouseClockOfAnotherTypeNotifiesTheHost)
{
  BoardSimReset();
  const int id = addCard();
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", 1);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->tcType(), 2u);
  {
    std::lock_guard<std::mutex> g(g_notifiedLock);
    g_notified.clear();
  }
  b->m_intSetState = notifyState;
  vclockSetTimeOfDaySource(houseClockDay, nullptr);
  SimFrame f;
  f.video.assign(5120 * 1080, 0x40);
  BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, std::vector<SimFrame>(4, f));
  transport(h, MCMD_STOP); // the card captures
  step(id);                // the clock agrees: nothing to tell
  {
    std::lock_guard<std::mutex> g(g_notifiedLock);
    EXPECT_TRUE(g_notified.empty());
  }
  vclockSetTcType(8);
  transport(h, MCMD_RECORD);
  for (int t = 0; t < 3; ++t) step(id);
  b->m_intSetState = nullptr;
  {
    std::lock_guard<std::mutex> g(g_notifiedLock);
    EXPECT_EQ(g_notified.size(), 3u);
    for (const auto& n : g_notified) {
      const MEDIACMD& m = n.second;
      EXPECT_EQ(n.first, 0);
      EXPECT_EQ(m.marker, MEDIACMD_MARKER);
      EXPECT_EQ(m.size, 4188u);
      EXPECT_EQ(m.command, MCMD_SET_ITEM);
      EXPECT_EQ(m.flags, 0x10040u);
      EXPECT_EQ(m.item, 8);
      EXPECT_EQ(m.value, 8);
      EXPECT_EQ(m.speed, 0x7FFFFFFF);
      EXPECT_EQ(m.videoMask, 0xFFFFFFFFu);
      EXPECT_EQ(m.audioMask, 0u);
      EXPECT_EQ(m.start, -1);
      EXPECT_EQ(m.end, -1);
    }
    g_notified.clear();
  }
  vclockSetTimeOfDaySource(nullptr, nullptr);
  close(h);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", 0);
}

// 12-bit RGB from the card ('R12B' as the RGB-12 compression opens it, and
// 'R12L') is recorded as 48-bit RGB: ffmpeg's rgb48le of the gbrp12le
// picture the card was fed. An input unplugged for two ticks gives black
// frames marked without source (the card's packed lines are the board's
// size), never "Input missing", and the record goes on.
TEST_F(DeckLinkTest, Rgb12RecordedAsFfmpegsRgb48)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  constexpr uint32_t kW = 720, kH = 486;
  const std::string src = "ffmpeg -v error -f lavfi -i testsrc2=s=720x486 -frames:v 1 -pix_fmt gbrp12le -f rawvideo -";
  const std::string gbrp = runBytes(src);
  ASSERT_EQ(gbrp.size(), (size_t)kW * kH * 6);
  const std::string want =
      runBytes(src + " | ffmpeg -v error -f rawvideo -pix_fmt gbrp12le -s 720x486 -i - -pix_fmt rgb48le -f rawvideo -");
  ASSERT_EQ(want.size(), gbrp.size());
  const uint32_t row = (kW * 36 + 7) / 8;
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little ? "R12L" : "R12B");
    BoardSimReset();
    LogCapture log;
    const int id = addCard({{"rgb12", 1}, {"ntsc.height", 486}});
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421D);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 0x40000);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_pixelFormat, fc("R12B"));
    if (little) b->m_pixelFormat = fc("R12L");
    const std::vector<uint8_t> card = packRgb12(gbrp, kW, kH, row, !little);
    std::vector<SimFrame> feed(3);
    for (SimFrame& f : feed) f.video = card;
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    transport(h, MCMD_RECORD);
    for (int t = 0; t < 3; ++t) step(id);
    const int64_t now = BoardSimNow();
    BoardSimDevice(Kit::DeckLink, 0)->CutInput(1, now + 1, now + 3);
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    for (int t = 0; t < 2; ++t) {
      step(id);
      EXPECT_TRUE(b->m_noSource.load()) << t;
    }
    step(id);
    EXPECT_FALSE(b->m_noSource.load());
    EXPECT_EQ(log.count("BMD: Input missing!"), 0u);
    const std::vector<uint8_t> black(want.size(), 0);
    size_t frames = 0, blackFrames = 0;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      ++frames;
      ASSERT_EQ(v->length, want.size());
      const std::string got = md5Hex(v->data, v->length);
      if (got == md5Hex(black.data(), black.size()))
        ++blackFrames;
      else
        EXPECT_EQ(got, md5Hex(reinterpret_cast<const uint8_t*>(want.data()), want.size())) << v->frameNumber;
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
    EXPECT_EQ(blackFrames, 2u);
    EXPECT_GE(frames - blackFrames, 2u);
    EXPECT_GE(log.count("ccnvt_rgb12_rgb48="), frames - blackFrames);
    close(h);
  }
}

// The record channel map (item 226, or the pairs exchanged by
// "AudioInvertRightLeftChannels") applied to the card's sound: every pair
// recorded is sox's remix of the fed tones by the same map.
TEST_F(DeckLinkTest, RecordChannelMapIsSoxsRemix)
{
  LUMRIX_NEED_TOOLS("sox");
  ProgramTempDir dir("dlmap", "DLMAP_KEEP");
  constexpr int kFrames = 4;
  constexpr long long kSamples = 6406;   // four frames at 48000 x 1001 / 30000
  std::string synth = "sox -n -r 48000 -b 32 -e signed -c 16 tones.wav synth " + std::to_string(kSamples) + "s";
  for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(170 * (ch + 1) + 7);
  synth += " gain -3 && sox tones.wav -t s32 sound.s32";
  RunResult r = runShellIn("dlmap", dir.path, synth);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sound = readFile(dir.path + "/sound.s32");
  ASSERT_EQ(sound.size(), (size_t)kSamples * 16 * 4);
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> entries;   // item 226: (output channel, source mask)
    bool invert;
    const char* remix;   // sox's channels of the 16 outputs
  } cases[] = {
      {"pair 1 exchanged, pair 5 into pair 2", {{0, 1u << 1}, {1, 1u << 0}, {2, 1u << 8}, {3, 1u << 9}}, false,
       "2 1 9 10 5 6 7 8 9 10 11 12 13 14 15 16"},
      {"left and right of every pair exchanged", {}, true, "2 1 4 3 6 5 8 7 10 9 12 11 14 13 16 15"},
      {"channel 16 silenced", {{15, 0}}, false, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> wantPairs;
    for (int k = 0; k < 8; ++k) {
      r = runShellIn("dlmap", dir.path,
                     std::string("sox tones.wav -t wav - remix ") + c.remix + " | sox -t wav - -t s32 - remix " +
                         std::to_string(2 * k + 1) + " " + std::to_string(2 * k + 2) + " | md5sum");
      ASSERT_EQ(r.status, 0) << r.err;
      wantPairs.push_back(r.out.substr(0, 32));
    }
    BoardSimReset();
    const int id = addCard({{"ntsc.height", 486}});
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1120421D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioInvertRightLeftChannels", c.invert ? 1 : 0);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_channelCount, 16u);
    for (const auto& e : c.entries) setItem(h, 226, (int32_t)e.second, e.first);
    // One silent frame before the clip: the record starts with the second tick.
    std::vector<SimFrame> feed(kFrames + 1);
    long long at = 0;
    for (int i = 0; i <= kFrames; ++i) {
      SimFrame& f = feed[i];
      const int clip = i - 1;
      f.video.assign((size_t)1440 * 486, 0x10);
      const long long n = clip < 0 ? 1601 : (clip + 1) * 48000LL * 1001 / 30000 - clip * 48000LL * 1001 / 30000;
      f.audioChannels = 16;
      f.audio.assign((size_t)n * 16, 0);
      if (clip >= 0) {
        memcpy(f.audio.data(), sound.data() + (size_t)at * 64, (size_t)n * 64);
        at += n;
      }
    }
    ASSERT_EQ(at, kSamples);
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    transport(h, MCMD_RECORD);
    for (int i = 0; i <= kFrames; ++i) step(id);
    for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) avPutRecFrame(&h, 1, 1, v);
    for (int k = 0; k < 8; ++k) {
      const std::string pair = recordedPair(h, k);
      EXPECT_EQ(pair.size(), (size_t)kSamples * 8) << "pair " << k + 1;
      EXPECT_EQ(md5Hex((const uint8_t*)pair.data(), pair.size()), wantPairs[k]) << "pair " << k + 1;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

namespace {

// The ffmpeg test picture sequence of a size and rate, as files in dir:
// name.raw in the card's layout (uyvy422 for '2vuy', v210) and name.422 as
// 8-bit yuv422p planes for comparisons.
void ffmpegPictures(const char* tag, const std::string& dir, const std::string& size, const char* rate, int frames,
                    bool v210)
{
  const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + rate + " -frames:v " +
                          std::to_string(frames);
  RunResult r = runShellIn(tag, dir,
                           src + (v210 ? " -c:v v210" : " -pix_fmt uyvy422") + " -f rawvideo pictures.raw && " + src +
                               " -pix_fmt yuv422p -f rawvideo pictures.422");
  ASSERT_EQ(r.status, 0) << r.err;
}

// A card's plain 'v210' or '2vuy' picture of w x h as 8-bit 4:2:2 planes.
std::string plainAs422(bool v210, const std::string& picture, int w, int h)
{
  return v210 ? capturetest::decodedAs422(AV_CODEC_ID_V210, picture, w, h) : capturetest::uyvyAs422(picture, w, h);
}

} // namespace

// The codec rows: the card captures the row's plain pictures and the
// translator codes each recorded one; decoded by libavcodec, every recorded
// frame is ffmpeg's source picture within what the codec keeps of it (PSNR
// over the three 8-bit 4:2:2 planes, as the Magewell rows).
TEST_F(DeckLinkTest, CodecRowsRecordTheSourcePictureCoded)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlcodec", "DLCODEC_KEEP");
  struct Row {
    const char* name;
    uint32_t compression, bits, codec;   // "Compression", "Bits", "AvCodecCompression"
    uint32_t signalFormat, width, height;
    const char* rate;
    bool v210;                           // the card's pictures: 'v210', else '2vuy'
    uint32_t code;                       // the record's picture code
    AVCodecID id;
    double minPsnr;
    uint32_t frameBytes;                 // a coded frame's size where the format fixes it
    uint32_t cardHeight = 0;             // the card's lines when not the coded ones
    // ffmpeg's coder of the reference: the card's pictures, cut to the
    // coded lines as the board cuts them, coded and decoded by ffmpeg.
    // Null: the source itself is the reference.
    const char* reference = nullptr;
  } rows[] = {
      {"DV25", 256, 8, 0, 0x11A04219u, 720, 576, "25", false, 0x35327664u, AV_CODEC_ID_DVVIDEO, 40, 144000},
      // NTSC DV codes 480 lines in 4:1:1: the card's 486 lose 3 at the top
      // and 3 at the bottom, and 4:1:1 keeps about 34 dB of the source, so
      // the reference is ffmpeg's own DV coding of the same lines.
      {"DV25 NTSC", 256, 8, 0, 0x1120421Du, 720, 480, "30000/1001", false, 0x35327664u, AV_CODEC_ID_DVVIDEO, 45, 120000,
       486, "-vf crop=720:480:0:3 -c:v dvvideo -pix_fmt yuv411p"},
      {"JPEG 2000 8-bit", 8, 8, 0, 0x11A04219u, 720, 576, "25", false, 0x5647324Au, AV_CODEC_ID_JPEG2000, 45, 0},
      {"DNxHR HQX 10-bit", 0x8000, 10, 0x646E7271u, 0x1380B219u, 1920, 1080, "25", true, 0x646E7271u, AV_CODEC_ID_DNXHD,
       50, 0},
      {"ProRes 422 HQ", 0x20000, 10, 0x61706368u, 0x11A04219u, 720, 576, "25", true, 0x61706368u, AV_CODEC_ID_PRORES, 50,
       0},
      // DVCPRO HD 1080i25 codes 1440 samples a line: the decode is widened
      // back to the source's 1920 for the comparison.
      {"DVCPRO HD", 2048, 8, 0, 0x1380B219u, 1920, 1080, "25", false, 0x64687664u, AV_CODEC_ID_DVVIDEO, 35, 576000},
  };
  constexpr int kFrames = 3;
  const int id = addCard();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t cardHeight = r.cardHeight ? r.cardHeight : r.height;
    const std::string size = std::to_string(r.width) + "x" + std::to_string(cardHeight);
    ffmpegPictures("dlcodec", dir.path, size, r.rate, kFrames, r.v210);
    if (r.reference) {
      ASSERT_FALSE(r.v210);
      RunResult run = runShellIn("dlcodec", dir.path,
                                 "ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s " + size + " -r " + r.rate +
                                     " -i pictures.raw " + r.reference +
                                     " -f nut reference.nut && ffmpeg -v error -y -i reference.nut -pix_fmt yuv422p "
                                     "-f rawvideo pictures.422");
      ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::string raw = readFile(dir.path + "/pictures.raw"), want = readFile(dir.path + "/pictures.422");
    const size_t row = r.v210 ? V210LineBytes(r.width) : (size_t)r.width * 2, picture = row * cardHeight;
    const size_t planes = (size_t)r.width * r.height * 2;
    ASSERT_EQ(raw.size(), picture * kFrames);
    ASSERT_EQ(want.size(), planes * kFrames);
    AvHandle* h = openFormat(r.signalFormat, r.compression, r.bits, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, r.code);
    EXPECT_EQ(b->m_pixelFormat, r.v210 ? fc("v210") : fc("2vuy"));
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, raw, picture, kFrames));
    for (int i = 0; i < kFrames; ++i) {
      DFRAME* v = codedRecFrame(h);
      ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
      EXPECT_EQ(v->frameNumber, i);
      if (r.frameBytes) {
        EXPECT_EQ(v->length, r.frameBytes) << i;
      }
      const std::string got = capturetest::decodedAs422(r.id, std::string((const char*)v->data, v->length), (int)r.width,
                                                        (int)r.height);
      avPutRecFrame(&h, 1, 1, v);
      ASSERT_EQ(got.size(), planes) << i << ": the frame does not decode";
      EXPECT_GE(capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)want.data() + planes * i, planes), r.minPsnr)
          << i;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

// A coded clip played out: the card is opened with the codec row's plain
// pictures, each frame ffmpeg coded goes through the translator and leaves
// the card as a picture; the shown pictures are ffmpeg's own decode of the
// same frames (PSNR over 8-bit 4:2:2 planes: the translator and ffmpeg
// round the 10-bit samples apart).
TEST_F(DeckLinkTest, CodedFramesPlayedLeaveTheCardDecoded)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlcodecplay", "DLCODECPLAY_KEEP");
  struct Row {
    const char* name;
    uint32_t compression, bits, codec;   // "Compression", "Bits", "AvCodecCompression"
    uint32_t signalFormat, width, height;
    bool v210;                           // the card's pictures: 'v210', else '2vuy'
    const char* encode;                  // ffmpeg's coder options
    AVCodecID id;
    double minPsnr;
    const char* rate = "25";
    uint32_t codedHeight = 0;            // the coded lines when not the card's
  } rows[] = {
      {"DV25", 256, 8, 0, 0x11A04219u, 720, 576, false, "-c:v dvvideo -pix_fmt yuv420p", AV_CODEC_ID_DVVIDEO, 45},
      // NTSC DV's 480 lines leave the card's 486 with 3 black lines above
      // and 3 below (as ffmpeg pads its decode).
      {"DV25 NTSC", 256, 8, 0, 0x1120421Du, 720, 486, false, "-c:v dvvideo -pix_fmt yuv411p", AV_CODEC_ID_DVVIDEO, 45,
       "30000/1001", 480},
      {"DNxHR HQX 10-bit", 0x8000, 10, 0x646E7271u, 0x1380B219u, 1920, 1080, true,
       "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le", AV_CODEC_ID_DNXHD, 45},
      {"ProRes 422 HQ", 0x20000, 10, 0x61706368u, 0x11A04219u, 720, 576, true,
       "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", AV_CODEC_ID_PRORES, 45},
      // 1440 samples a line, widened to the card's 1920 on the way out (as
      // ffmpeg's scaler widens its decode).
      {"DVCPRO HD", 2048, 8, 0, 0x1380B219u, 1920, 1080, false, "-vf scale=1440:1080 -c:v dvvideo -pix_fmt yuv422p",
       AV_CODEC_ID_DVVIDEO, 35},
  };
  constexpr int kFrames = 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BoardSimReset();
    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const std::string coded = r.codedHeight ? std::to_string(r.width) + "x" + std::to_string(r.codedHeight) : size;
    const std::string fit = r.codedHeight ? "pad=" + std::to_string(r.width) + ":" + std::to_string(r.height) + ":0:" +
                                                std::to_string((r.height - r.codedHeight) / 2) + ":black"
                                          : "scale=" + size;
    // Each frame coded on its own (an image2 packet a file), and ffmpeg's
    // decode of the coded clip as the reference.
    RunResult run = runShellIn("dlcodecplay", dir.path,
                               "rm -f f*.bin && ffmpeg -v error -y -f lavfi -i testsrc2=size=" + coded + ":rate=" + r.rate +
                                   " -frames:v " + std::to_string(kFrames) + " " + r.encode +
                                   " -f image2 f%d.bin && ffmpeg -v error -y -f image2 -c:v " +
                                   avcodec_get_name(r.id) + " -i f%d.bin -vf " + fit + " -pix_fmt yuv422p -f rawvideo want.422");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string want = readFile(dir.path + "/want.422");
    const size_t planes = (size_t)r.width * r.height * 2;
    ASSERT_EQ(want.size(), planes * kFrames);
    AvHandle* h = openFormat(r.signalFormat, r.compression, r.bits, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_pixelFormat, r.v210 ? fc("v210") : fc("2vuy"));
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    std::vector<SimFrame> shown;
    ASSERT_NO_FATAL_FAILURE(playCodedFiles(h, id, dir.path, kFrames, &shown));
    const size_t row = r.v210 ? V210LineBytes(r.width) : (size_t)r.width * 2;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(shown[i].video.size(), row * r.height) << i;
      const std::string picture((const char*)shown[i].video.data(), shown[i].video.size());
      const std::string got = plainAs422(r.v210, picture, (int)r.width, (int)r.height);
      ASSERT_EQ(got.size(), planes) << i;
      EXPECT_GE(capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)want.data() + planes * i, planes), r.minPsnr)
          << i;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

// The I420 row: the card carries '2vuy' and the translator makes the
// planar 4:2:0 frames itself (no coder). Recorded, each frame is ffmpeg's
// yuv420p of the card's picture; played, ffmpeg's yuv420p frames leave the
// card as ffmpeg's uyvy422 of them (the two chroma filters differ a little
// on the test picture's sharp colour edges; a misread plane is far off).
TEST_F(DeckLinkTest, I420RowRecordsAndPlaysThroughTheTranslator)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dli420", "DLI420_KEEP");
  constexpr int kFrames = 3, kW = 720, kH = 576;
  constexpr size_t kCard = (size_t)kW * kH * 2, kPlanar = (size_t)kW * kH * 3 / 2;
  const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 3";
  RunResult run = runShellIn("dli420", dir.path,
                             src + " -pix_fmt uyvy422 -f rawvideo card.raw && ffmpeg -v error -y -f rawvideo -pix_fmt "
                                   "uyvy422 -s 720x576 -i card.raw -pix_fmt yuv420p -f rawvideo want.420 && " +
                                 src + " -pix_fmt yuv420p -f image2 -c:v rawvideo f%d.bin && cat f1.bin f2.bin f3.bin | "
                                       "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 720x576 -i - -pix_fmt uyvy422 "
                                       "-f rawvideo want.uyvy");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string card = readFile(dir.path + "/card.raw"), want420 = readFile(dir.path + "/want.420"),
                    wantCard = readFile(dir.path + "/want.uyvy");
  ASSERT_EQ(card.size(), kCard * kFrames);
  ASSERT_EQ(want420.size(), kPlanar * kFrames);
  ASSERT_EQ(wantCard.size(), kCard * kFrames);
  {
    SCOPED_TRACE("record");
    const int id = addCard();
    AvHandle* h = openFormat(0x11A04219u, 0x20000000u, 8, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, 0x30323449u) << "fell back to 4:2:2";
    EXPECT_EQ(info.bmi.bitCount, 12);
    EXPECT_EQ(info.bmi.sizeImage, kPlanar);
    EXPECT_EQ(b->m_pixelFormat, fc("2vuy"));
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, card, kCard, kFrames));
    for (int i = 0; i < kFrames; ++i) {
      DFRAME* v = codedRecFrame(h);
      ASSERT_NE(v, nullptr) << "frame " << i << " was not made";
      EXPECT_EQ(v->frameNumber, i);
      ASSERT_EQ(v->length, kPlanar) << i;
      EXPECT_GE(capturetest::psnr(v->data, (const uint8_t*)want420.data() + kPlanar * i, kPlanar), 40.0) << i;
      avPutRecFrame(&h, 1, 1, v);
    }
    transport(h, MCMD_STOP);
    close(h);
  }
  {
    SCOPED_TRACE("play");
    BoardSimReset();
    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    AvHandle* h = openFormat(0x11A04219u, 0x20000000u, 8, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    std::vector<SimFrame> shown;
    ASSERT_NO_FATAL_FAILURE(playCodedFiles(h, id, dir.path, kFrames, &shown));
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(shown[i].video.size(), kCard) << i;
      EXPECT_GE(capturetest::psnr(shown[i].video.data(), (const uint8_t*)wantCard.data() + kCard * i, kCard), 40.0) << i;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

// Paused, a coded frame put for play is decoded by the translator and shown
// as the still in the card's own picture, as a scheduled one would be: a
// DVCPRO HD decode widened to the card's raster, a codec row's 4:2:2 decode
// made the ARGB row's ARGB. Each is ffmpeg's decode in the card's format.
TEST_F(DeckLinkTest, PausedCodedFrameShownInTheCardsPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlcodecstill", "DLCODECSTILL_KEEP");
  struct Row {
    const char* name;
    uint32_t compression, codec, signalFormat, width, height;
    const char* encode;    // ffmpeg's coder options
    const char* decoded;   // ffmpeg's filter and format of the card's picture
    size_t pixel;          // its bytes a pixel
    double minPsnr;
  } rows[] = {
      {"DVCPRO HD", 2048, 0, 0x1380B219u, 1920, 1080, "-vf scale=1440:1080 -c:v dvvideo -pix_fmt yuv422p",
       "scale=1920x1080 -pix_fmt uyvy422", 2, 35},
      {"DV25 of ARGB", 0x80000000u, 0x35327664u, 0x11A04219u, 720, 576,
       "-vf scale=out_color_matrix=bt601:out_range=tv -c:v dvvideo -pix_fmt yuv420p",
       "scale=720x576:in_color_matrix=bt601 -pix_fmt argb", 4, 26},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    RunResult run = runShellIn("dlcodecstill", dir.path,
                               "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v 1 " + r.encode +
                                   " -f image2 still.bin && ffmpeg -v error -y -c:v dvvideo -i still.bin -vf " + r.decoded +
                                   " -f rawvideo want.raw");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string coded = readFile(dir.path + "/still.bin"), want = readFile(dir.path + "/want.raw");
    const size_t picture = (size_t)r.width * r.height * r.pixel;
    ASSERT_EQ(want.size(), picture);
    BoardSimReset();
    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 1);
    AvHandle* h = openFormat(r.signalFormat, r.compression, 8, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    transport(h, MCMD_PLAY);
    transport(h, MCMD_PAUSE);
    ASSERT_EQ(b->m_transportMode.load(), 1);
    queuePicture(h, coded.data(), coded.size(), 5, 0, 65520);
    ASSERT_TRUE(decklink::SimWaitShown(id, 1, 60000)) << "the still was not shown";
    const std::vector<SimFrame> shown = decklink::SimShown(id);
    transport(h, MCMD_STOP);
    close(h);
    ASSERT_GE(shown.size(), 1u);
    ASSERT_EQ(shown[0].video.size(), picture);
    EXPECT_GE(capturetest::psnr(shown[0].video.data(), (const uint8_t*)want.data(), picture), r.minPsnr);
  }
}

// The working capture format of each compression (the picture layout the
// translator and the monitors take for the card's plain pictures) and the
// host-side header that follows it; tape-style record modes open
// uncompressed YUV at 8 bits.
TEST_F(DeckLinkTest, WorkingCaptureFormatOfTheCompression)
{
  DevioCodecRegister();
  struct Row {
    const char* name;
    uint32_t signalFormat, compression, bits, codec, encodeFormat;
    uint32_t code, bitCount, size, width, height, bytesPerLine, image;   // the working format
    uint32_t hostCode, hostBits;
    uint32_t bitsAfter;
  } rows[] = {
      {"4:2:2 8-bit", 0x11A04219u, 1, 8, 0, 0, fc("2vuy"), 16, 40, 720, 576, 1440, 1440 * 576, fc("2vuy"), 16, 8},
      {"JPEG 2000 8-bit", 0x11A04219u, 8, 8, 0, 0, fc("2vuy"), 16, 40, 720, 576, 1440, 1440 * 576, fc("2vuy"), 16, 8},
      {"JPEG 2000 10-bit", 0x11A04219u, 8, 10, 0, 0, fc("v210"), 16, 40, 720, 576, 1920, 1920 * 576, fc("v210"), 16, 10},
      {"DV25 PAL", 0x11A04219u, 256, 8, 0, 0, fc("2vuy"), 16, 40, 720, 576, 1440, 1440 * 576, fc("2vuy"), 16, 8},
      {"DV25 NTSC", 0x1120421Du, 256, 8, 0, 0, fc("2vuy"), 16, 40, 720, 480, 1440, 1440 * 480, fc("2vuy"), 16, 8},
      {"ProRes 422 HQ NTSC", 0x1120421Du, 0x20000, 10, 0x61706368u, 0, fc("v210"), 16, 40, 720, 486, 1920, 1920 * 486,
       fc("v210"), 16, 10},
      // CineForm goes by the native bits the board had (8 here): 10-bit 'v210'.
      {"CineForm", 0x11A04219u, 4096, 32, 0, 0, fc("v210"), 16, 40, 720, 576, 1920, 1920 * 576, fc("v210"), 16, 32},
      {"ProRes 4444 of ARGB", 0x11A04219u, 0x80000000u, 8, 0x61703468u, 0, 3, 32, 56, 720, 576, 2880, 2880 * 576, 3, 32, 32},
      // A 4:2:2 coder takes the card's ARGB converted to its own layout.
      {"ProRes 422 of ARGB", 0x11A04219u, 0x80000000u, 8, 0x61706368u, 0, fc("v210"), 16, 40, 720, 576, 1920, 1920 * 576,
       fc("v210"), 16, 32},
      {"DV25 of ARGB", 0x11A04219u, 0x80000000u, 8, 0x35327664u, 0, fc("2vuy"), 16, 40, 720, 576, 1440, 1440 * 576,
       fc("2vuy"), 16, 32},
      {"tape record mode", 0x11A04219u, 0x1000000, 10, 0, 16, fc("2vuy"), 16, 40, 720, 576, 1440, 1440 * 576, fc("2vuy"),
       16, 8},
      {"file record mode", 0x11A04219u, 0x1000000, 10, 0, 2, fc("v210"), 16, 40, 720, 576, 1920, 1920 * 576, fc("v210"),
       16, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    addCard();
    AvHandle* h = openFormat(r.signalFormat, r.compression, r.bits, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    if (r.encodeFormat) {
      // The record mode is the base's: applied by opening the video again.
      b->m_encodeFormat = r.encodeFormat;
      b->m_compression = r.compression;
      b->m_bits = r.bits;
      ASSERT_EQ(b->OpenVideo(1), 0u);
    }
    const XJQVIDEO& cap = b->m_capture;
    EXPECT_EQ(b->GetNativeFourCC(), r.code);
    EXPECT_EQ(cap.bmi.bitCount, r.bitCount);
    EXPECT_EQ(cap.bmi.size, r.size);
    EXPECT_EQ((uint32_t)cap.bmi.width, r.width);
    EXPECT_EQ((uint32_t)abs(cap.bmi.height), r.height);
    EXPECT_EQ(cap.bytesPerLine, r.bytesPerLine);
    EXPECT_EQ(cap.bmi.sizeImage, r.image);
    EXPECT_EQ(b->m_frameFormat.header.compression, r.hostCode);
    EXPECT_EQ(b->m_frameFormat.header.bitCount, r.hostBits);
    EXPECT_EQ(b->m_bits, r.bitsAfter);
    close(h);
    BoardSimReset();
  }
}

// The 0x80000000 row (a codec of the card's 32-bit ARGB pictures): the
// translator reads 32-bit pictures as BGRA for an RGB coder (ProRes 4444)
// and opens 4:2:2 coders (DNxHR, ProRes 422, DV, DVCPRO HD) for '2vuy' /
// 'v210', so the board hands over each in its coder's layout with the
// raster's matrix (BT.601 below 720 lines, BT.709 from 720). Recorded, a
// coloured source decodes to ffmpeg's picture of it in that matrix; played,
// ffmpeg's coded frames leave the card as ffmpeg's ARGB decode in the same
// matrix (some coders' streams say BT.709 for any raster; swapped colours,
// a misread layout or the other matrix fall far short).
struct ArgbRow {
  const char* name;
  uint32_t codec;      // "AvCodecCompression"
  uint32_t signalFormat, width, height;
  const char* encode;  // ffmpeg's coder options
  AVCodecID id;
  // Played 4:2:2 pictures: the card's chroma is interpolated, ffmpeg's
  // repeated, which on this source's sharp colour edges costs ~10 dB.
  double recPsnr, playPsnr;
  uint32_t codedWidth = 0;   // samples a line the coder takes, when fewer than the card's
};
const ArgbRow kArgbRows[] = {
    {"ProRes 4444", 0x61703468u, 0x11A04219u, 720, 576, "-c:v prores_ks -profile:v 4 -pix_fmt yuv444p10le",
     AV_CODEC_ID_PRORES, 40, 40},
    {"ProRes 422 HQ", 0x61706368u, 0x11A04219u, 720, 576, "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le",
     AV_CODEC_ID_PRORES, 40, 28},
    {"DNxHR HQ", 0x646E7268u, 0x11A04219u, 720, 576, "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p",
     AV_CODEC_ID_DNXHD, 40, 28},
    {"DV25", 0x35327664u, 0x11A04219u, 720, 576, "-c:v dvvideo -pix_fmt yuv420p", AV_CODEC_ID_DVVIDEO, 30, 26},
    {"ProRes 422 HQ 1080", 0x61706368u, 0x1380B219u, 1920, 1080, "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le",
     AV_CODEC_ID_PRORES, 40, 28},
    {"DNxHR HQ 1080", 0x646E7268u, 0x1380B219u, 1920, 1080, "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p",
     AV_CODEC_ID_DNXHD, 40, 28},
    // 1440 samples a line, narrowed from and widened back to the card's 1920.
    {"DVCPRO HD", 0x64687664u, 0x1380B219u, 1920, 1080, "-c:v dvvideo -pix_fmt yuv422p", AV_CODEC_ID_DVVIDEO, 30, 26,
     1440},
};

// One row a process, so CTest runs the rows side by side.
class DeckLinkArgbRow : public DeckLinkTest, public ::testing::WithParamInterface<ArgbRow> {};

TEST_P(DeckLinkArgbRow, KeepsTheColours)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlargb", "DLARGB_KEEP");
  constexpr int kFrames = 2;
  const ArgbRow& r = GetParam();
  SCOPED_TRACE(r.name);
  const size_t picture = (size_t)r.width * r.height * 4, planes = (size_t)r.width * r.height * 2;
  const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
  const char* matrix = r.height >= 720 ? "bt709" : "bt601";
  const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v 2";
  // The coded clip's one scale: the coder's raster and the matrix together
  // (ffmpeg applies only the last of two -vf options).
  const std::string coded = r.codedWidth ? std::to_string(r.codedWidth) + ":" + std::to_string(r.height) + ":" : "";
  // The references: the ARGB source in the raster's matrix, the coded
  // frames and ffmpeg's ARGB decode of them.
  RunResult run = runShellIn(
      "dlargb", dir.path,
      "rm -f f*.bin && " + src + " -pix_fmt argb -f rawvideo src.argb && ffmpeg -v error -y -f rawvideo -pix_fmt argb -s " +
          size + " -i src.argb -vf scale=out_color_matrix=" + matrix + ":out_range=tv -pix_fmt yuv422p -f rawvideo src.422 && " +
          "ffmpeg -v error -y -f rawvideo -pix_fmt argb -s " + size + " -r 25 -i src.argb -vf scale=" + coded +
          "out_color_matrix=" + matrix + ":out_range=tv " + r.encode + " -f image2 f%d.bin && ffmpeg -v error -y -f image2 -c:v " +
          avcodec_get_name(r.id) + " -i f%d.bin -vf scale=" + size + ":in_color_matrix=" + matrix +
          " -pix_fmt argb -f rawvideo want.argb");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string argb = readFile(dir.path + "/src.argb"), want422 = readFile(dir.path + "/src.422"),
                    wantArgb = readFile(dir.path + "/want.argb");
  ASSERT_EQ(argb.size(), picture * kFrames);
  ASSERT_EQ(want422.size(), planes * kFrames);
  ASSERT_EQ(wantArgb.size(), picture * kFrames);
  BoardSimReset();
  const int id = addCard({}, 1, 1);
  decklink::SimClearShown(id);
  setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 1);
  AvHandle* h = openFormat(r.signalFormat, 0x80000000u, 8, r.codec);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_pixelFormat, (uint32_t)decklink::bmdFormat8BitARGB);
  ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
  {
    SCOPED_TRACE("record");
    ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, argb, picture, kFrames));
    for (int i = 0; i < kFrames; ++i) {
      DFRAME* v = codedRecFrame(h);
      ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
      const std::string got =
          capturetest::decodedAs422(r.id, std::string((const char*)v->data, v->length), (int)r.width, (int)r.height);
      avPutRecFrame(&h, 1, 1, v);
      ASSERT_EQ(got.size(), planes) << i;
      EXPECT_GE(capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)want422.data() + planes * i, planes),
                r.recPsnr)
          << i;
    }
    transport(h, MCMD_STOP);
  }
  {
    SCOPED_TRACE("play");
    std::vector<SimFrame> shown;
    ASSERT_NO_FATAL_FAILURE(playCodedFiles(h, id, dir.path, kFrames, &shown));
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(shown[i].video.size(), picture) << i;
      EXPECT_GE(capturetest::psnr(shown[i].video.data(), (const uint8_t*)wantArgb.data() + picture * i, picture),
                r.playPsnr)
          << i;
    }
    transport(h, MCMD_STOP);
  }
  close(h);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeckLinkArgbRow, ::testing::ValuesIn(kArgbRows),
                         [](const ::testing::TestParamInfo<ArgbRow>& i) {
                           std::string n;
                           for (const char* c = i.param.name; *c; ++c)
                             if (isalnum((unsigned char)*c)) n += *c;
                           return n;
                         });

// Item 731: the opened compression, the codec code, the compressions the
// encode format offers (RGB rows as the card takes 'R10b' and 'R12B', the
// alternative-compression bit, the rows a picture height rules out) and the
// plain code of "Bits"; a set is the compression of the next OpenVideo.
TEST_F(DeckLinkTest, CompressionsOfferedByEncodeFormat)
{
  struct Row {
    uint32_t signalFormat, bits, encodeFormat, alt;
    bool rgb12;
    uint32_t start, speed;
  } rows[] = {
      {0x11A04219u, 8, 1, 0, false, 0x1003B00u & 0xFFFE77FFu, 0x1000000},
      {0x11A04219u, 10, 2, 0, false, 0x103BB05u & 0xFFFE77FFu, 8192},
      {0x1380B219u, 10, 2, 0, false, 0x103BB05u & 0xFFFFFCFFu, 8192},
      {0x1380B219u, 8, 128, 0, false, (0x101AB00u | 0x44000000u) & 0xFFFFFCFFu, 0x1000000},
      {0x1380B219u, 8, 128, 0, true, (0x101AB00u | 0x44000000u | 0x40000u) & 0xFFFFFCFFu, 0x1000000},
      {0x1380B219u, 8, 0x4000, 1, true, (0x1001000u | 0x44000000u | 0x40000u | 0x80000000u) & 0xFFFFFCFFu, 0x1000000},
      {0x11A04219u, 8, 32, 1, false, 0x80000000u, 0x1000000},
      {0x11A04219u, 8, 0x400000, 0, false, 0x1010B90u & 0xFFFE77FFu, 0x1000000},
  };
  // The board's own answer: the library's limit of what a process offers
  // would take bits off it.
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "LimitCompressionType", 0xFFFFFFFFu);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "encode format 0x" << std::hex << r.encodeFormat << " signal 0x" << r.signalFormat);
    addCard(r.rgb12 ? std::map<std::string, int64_t>{{"uhd", 1}, {"rgb12", 1}} : std::map<std::string, int64_t>{});
    setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", r.alt);
    AvHandle* h = openFormat(r.signalFormat, 0x1000000, r.bits, 0x61706368u);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    b->m_encodeFormat = r.encodeFormat;
    MEDIACMD cmd;
    EXPECT_EQ(getItem(h, 731, &cmd), 0x1000000);
    EXPECT_EQ(cmd.value, 0x1000000);
    EXPECT_EQ((uint32_t)cmd.end, 0x61706368u);
    EXPECT_EQ((uint32_t)cmd.start, r.start);
    EXPECT_EQ((uint32_t)cmd.speed, r.speed);
    // Chosen for the next open; the opened one stands until then.
    EXPECT_EQ(setItem(h, 731, 0x20000), 0x1000000);
    EXPECT_EQ(b->m_compression, 0x20000u);
    close(h);
    BoardSimReset();
  }
}

// The colour description of each queued frame leaves on the card frame: a
// known transfer sets the HDR flag and the EOTF, primaries and matrix the
// colour space (the matrix standing where both name one), a frame without
// a description carries none; the pictures are ffmpeg's, unchanged.
TEST_F(DeckLinkTest, ColourDescriptionAsTheOutputFramesHdrMetadata)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlhdr", "DLHDR_KEEP");
  struct Row {
    uint32_t primaries, transfer, matrix;
    uint32_t flags;
    int64_t eotf, space;
  } rows[] = {
      {9, 16, 9, decklink::bmdFrameContainsHDRMetadata, 0x20000000, fc("2020")},
      {9, 18, 10, decklink::bmdFrameContainsHDRMetadata, 0x40000000, fc("2020")},
      {1, 1, 1, decklink::bmdFrameContainsHDRMetadata, 0, fc("r709")},
      {5, 4, 0, 0, -1, fc("r601")},   // a transfer without an EOTF: no HDR flag
      {9, 0, 6, 0, -1, fc("r601")},
      {0, 0, 0, 0, -1, -1},
  };
  constexpr int kFrames = (int)(sizeof rows / sizeof rows[0]);
  ffmpegPictures("dlhdr", dir.path, "720x486", "30000/1001", kFrames, false);
  const std::string raw = readFile(dir.path + "/pictures.raw");
  constexpr size_t kPicture = 1440 * 486;
  ASSERT_EQ(raw.size(), kPicture * kFrames);
  int id = 0;
  AvHandle* h = openNtscOutput(&id, 0);
  ASSERT_NE(dl(h), nullptr);
  for (int i = 0; i < kFrames; ++i)
    queuePicture(h, raw.data() + (size_t)i * kPicture, kPicture, i, i == 0 ? 2 : i == kFrames - 1 ? 4 : 0, 65520, false,
                 [&](DFRAME* v) {
                   AvFrameStatus* st = avFrameStatusOf(v);
                   st->colourPrimaries = rows[i].primaries;
                   st->colourTransfer = rows[i].transfer;
                   st->colourMatrix = rows[i].matrix;
                 });
  transport(h, MCMD_PLAY);
  ASSERT_TRUE(decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
  ASSERT_TRUE(tickUntilShown(id, kFrames)) << decklink::SimShown(id).size() << " frames shown";
  const std::vector<SimFrame> shown = decklink::SimShown(id);
  const std::vector<decklink::SimFrameMetadata> meta = decklink::SimShownMetadata(id);
  ASSERT_EQ(shown.size(), (size_t)kFrames);
  ASSERT_EQ(meta.size(), shown.size());
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(md5Hex(shown[i].video.data(), shown[i].video.size()), md5Hex((const uint8_t*)raw.data() + i * kPicture, kPicture));
    EXPECT_EQ(meta[i].flags, rows[i].flags);
    EXPECT_EQ(meta[i].eotf, rows[i].eotf);
    EXPECT_EQ(meta[i].colourSpace, rows[i].space);
  }
  transport(h, MCMD_STOP);
  close(h);
}

// Superimpose on (item 306): the paused still and the played frames go to
// the card with their frame number's timecode burnt in at the chosen place,
// as the drawing layer prints that text into ffmpeg's picture, and the
// picture around the texts unchanged.
TEST_F(DeckLinkTest, StillsAndPlayedFramesCarryTheBurntInTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlburn", "DLBURN_KEEP");
  constexpr int kPlayed = 6;   // the play's preroll
  ffmpegPictures("dlburn", dir.path, "720x486", "30000/1001", 1 + kPlayed, false);
  const std::string raw = readFile(dir.path + "/pictures.raw");
  constexpr uint32_t kW = 720, kH = 486, kPitch = 1440, kX = 16, kY = 40;
  constexpr size_t kPicture = (size_t)kPitch * kH;
  ASSERT_EQ(raw.size(), kPicture * (1 + kPlayed));
  int id = 0;
  AvHandle* h = openNtscOutput(&id, 0);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  superimposeAt(&h, kX, kY);
  ASSERT_EQ(b->m_superimpose.load(), 1u);
  auto queue = [&](int i, uint64_t speed, uint32_t flags) {
    queuePicture(h, raw.data() + (size_t)i * kPicture, kPicture, 100 + i, flags, speed, true);
  };
  // The still: paused, every queued frame is shown at once.
  transport(h, MCMD_PLAY);
  transport(h, MCMD_PAUSE);
  queue(0, 65520, 0);
  ASSERT_TRUE(decklink::SimWaitShown(id, 1, 20000)) << "the still was not shown";
  transport(h, MCMD_STOP);
  for (int i = 1; i <= kPlayed; ++i) queue(i, 65520, i == 1 ? 2 : i == kPlayed ? 4 : 0);
  transport(h, MCMD_PLAY);
  ASSERT_TRUE(decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
  ASSERT_TRUE(tickUntilShown(id, 1 + kPlayed)) << decklink::SimShown(id).size() << " frames shown";
  const std::vector<SimFrame> shown = decklink::SimShown(id);
  ASSERT_EQ(shown.size(), (size_t)(1 + kPlayed));
  for (int i = 0; i <= kPlayed; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(shown[i].video.size(), kPicture);
    std::string want = raw.substr((size_t)i * kPicture, kPicture);
    char tc[16];
    tcconvFramesToText(100 + i, b->tcType() | 0x32100u, tc);
    KVDRAW_PICTURE pic{(uint8_t*)&want[0], want.size(), fc("2vuy"), kW, kH, kPitch};
    // In the board's font, the rows down to where its next line starts.
    const uint32_t font = b->m_superimposeFont, cellW = vidPrintGetWidth(font);
    const uint32_t cellH = std::min<uint32_t>(vidPrintGetHeight(font), b->m_textHeight + 4);
    vidPrint(&pic, kX, kY, tc, font);
    const uint8_t* got = shown[i].video.data();
    size_t differ = 0, changed = 0;
    for (uint32_t y = kY; y < kY + cellH; ++y) {
      const size_t at = (size_t)y * kPitch + kX * 2;
      for (size_t k = 0; k < strlen(tc) * cellW * 2; ++k) {
        differ += got[at + k] != (uint8_t)want[at + k];
        changed += (uint8_t)want[at + k] != (uint8_t)raw[(size_t)i * kPicture + at + k];
      }
    }
    EXPECT_GT(changed, 100u) << "the reference text prints nothing";
    EXPECT_EQ(differ, 0u) << "the burnt-in timecode differs from the drawing layer's text";
    // Above the texts and left of them, the picture stands as sent.
    EXPECT_EQ(memcmp(got, raw.data() + (size_t)i * kPicture, (size_t)kY * kPitch), 0);
    for (uint32_t y = kY; y < kY + cellH; ++y)
      EXPECT_EQ(memcmp(got + (size_t)y * kPitch, raw.data() + (size_t)i * kPicture + (size_t)y * kPitch, kX * 2), 0) << y;
  }
  transport(h, MCMD_STOP);
  close(h);
}

// Item 722: the bit depths the opened compression allows for the encode
// format, and the "Bits" it moves to where the depth is not one it takes.
TEST_F(DeckLinkTest, BitDepthsOfTheCompression)
{
  DevioCodecRegister();
  struct Row {
    uint32_t compression, codec, bits, encodeFormat;
    int32_t start;
    uint32_t bitsAfter;
  } rows[] = {
      {4096, 0, 10, 1, 2, 10},                     // CineForm: 10-bit
      {0x8000, 0x646E7271u, 10, 2, 3, 10},         // a 10-bit DNx code: both, its bits kept
      {0x8000, 0x646E7268u, 10, 2, 0, 8},          // an 8-bit DNx code: 8 bits (start as the base answers)
      {0x1000000, 0, 10, 16, 1, 8},
      {0x1000000, 0, 8, 32, 2, 10},
      {0x1000000, 0, 24, 128, 3, 10},
      {0x1000000, 0, 12, 128, 3, 12},
      {0x1000000, 0, 10, 0x4000, 34, 10},
      {0x1000000, 0, 36, 0x4000, 34, 36},
      {0x8000, 0x646E7268u, 10, 0x80000, 3, 8},
      {0x1000000, 0, 10, 0x100000, 32, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "compression 0x" << std::hex << r.compression << " encode format 0x" << r.encodeFormat);
    addCard();
    AvHandle* h = openFormat(0x11A04219u, r.compression, r.bits, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_openedCompression, r.compression);
    b->m_encodeFormat = r.encodeFormat;
    MEDIACMD asked;
    getItem(h, 722, &asked);
    EXPECT_EQ(asked.flags, 0x560u);
    if (r.start) {
      EXPECT_EQ(asked.start, r.start);
    }
    EXPECT_EQ(b->m_bits, r.bitsAfter);
    close(h);
    BoardSimReset();
  }
}

// Item 727 is the board's encode format: a set through avSetMode is what
// items 731 and 722 answer by afterwards, and the next open's tape-style
// record rule; a get names the formats the card can record ('BGRA' and
// 'R10b' rows as the input, or an output-only card's output, takes them).
TEST_F(DeckLinkTest, EncodeFormatSetThroughTheItem)
{
  DevioCodecRegister();
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "LimitCompressionType", 0xFFFFFFFFu);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "LimitVideoEncodeFormat", 0xFFFFFFFFu);
  struct Row {
    const char* name;
    uint32_t encodeFormat;
    int in, out;                  // the card's inputs and outputs
    uint32_t compressions;        // item 731 start (PAL: masked 0xFFFE77FF)
    int32_t depths;               // item 722 start
    uint32_t bitsAfterOpen;       // "Bits" of the next 10-bit 4:2:2 open
  } rows[] = {
      {"MXF DNx", 0x80000, 1, 0, 0x1008080u & 0xFFFE77FFu, 1, 8},
      {"tape", 16, 1, 0, 0x80u, 1, 8},
      {"uncompressed RGB", 128, 1, 0, (0x101AB00u | 0x44000000u) & 0xFFFE77FFu, 3, 10},
      {"output-only card", 256, 0, 1, 0x1002000u & 0xFFFE77FFu, 1, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    addCard({}, r.in, r.out);
    AvHandle* h = openFormat(0x11A04219u, 0x1000000, 10, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    setItem(h, 727, (int32_t)r.encodeFormat);
    MEDIACMD cmd;
    EXPECT_EQ(getItem(h, 727, &cmd), (int32_t)r.encodeFormat);
    EXPECT_EQ((uint32_t)cmd.value, r.encodeFormat);
    EXPECT_EQ((uint32_t)cmd.start, 0x164E21F7u | 0x400u | 0x4000u);
    getItem(h, 731, &cmd);
    EXPECT_EQ((uint32_t)cmd.start, r.compressions);
    getItem(h, 722, &cmd);
    EXPECT_EQ(cmd.start, r.depths);
    // The next open under that encode format: tape-style ones take 8 bits.
    b->m_compression = 0x1000000;
    b->m_bits = 10;
    ASSERT_EQ(b->OpenVideo(1), 0u);
    EXPECT_EQ(b->m_bits, r.bitsAfterOpen);
    close(h);
    BoardSimReset();
  }
}

namespace {

// The computer-display monitor: a display board that keeps each picture
// it is handed (the translator hands them from its own thread), and the
// record it was opened with.
class MonitorDisplay : public FakeBoard {
public:
  MonitorDisplay() : FakeBoard(0, DEVIO_KIND_VGA) {}
  ~MonitorDisplay() override
  {
    for (DFRAME* f : taken) DFrameMem(DFM_FREE, 0, 0, &f);
  }
  int32_t PutPlayFrame(DFRAME** frame, uint32_t, uint64_t, uint32_t) override
  {
    std::lock_guard<std::mutex> g(lock);
    taken.push_back(*frame);
    *frame = nullptr;
    return 0;
  }
  int32_t ClearQueues(bool, bool) override { return 0; }
  int32_t SetMasterBoard(CDevio*) override { return 0; }
  size_t count()
  {
    std::lock_guard<std::mutex> g(lock);
    return taken.size();
  }
  std::mutex lock;
  std::vector<DFRAME*> taken;
  XJQVIDEO opened{};
};

MonitorDisplay* g_monitor = nullptr;
AvHandle g_monitorHandle;

// The display monitor's services answered by a MonitorDisplay while it
// lives (a board opens its monitor with the record it is given).
struct FakeMonitor {
  MonitorDisplay display;
  DevioMonitorServices saved = g_devioMonitorServices;
  FakeMonitor()
  {
    g_monitor = &display;
    memset(&g_monitorHandle, 0, sizeof g_monitorHandle);
    g_monitorHandle.videoBoards[0] = &display;
    g_monitorHandle.videoChannels[0] = 1;
    g_devioMonitorServices = DevioMonitorServices{};
    g_devioMonitorServices.open = [](uint32_t, uint32_t, uint32_t, XJQVIDEO* vid, XJQAUDIO*, uint32_t, void*) {
      g_monitor->opened = *vid;
      return &g_monitorHandle;
    };
    g_devioMonitorServices.setInfo = [](AvHandle*, uint32_t, uint32_t, void*) { return 0u; };
    g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD*) { return 0u; };
    g_devio.displayBoard = 0;
    g_devio.displayValue = 1;
    g_devio.reduceVga[0] = g_devio.reduceVga[1] = 0;
  }
  ~FakeMonitor()
  {
    g_devioMonitorServices = saved;
    g_devio.displayMonitor = nullptr;
    g_monitor = nullptr;
  }
  FakeMonitor(const FakeMonitor&) = delete;
  FakeMonitor& operator=(const FakeMonitor&) = delete;
};

} // namespace

// The monitor of the 0x80000000 row: it is opened with the layout the
// board carries (the 4:2:2 coder's '2vuy' or 'v210', not the row's ARGB) at
// the card's raster, and is handed every picture once, in order, at that
// size: each recorded one, read by that record, is ffmpeg's source in the
// raster's matrix, a picture a long-GOP coder holds back included.
TEST_F(DeckLinkTest, ArgbCodecRowMonitorShowsTheCodersPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlargbmon", "DLARGBMON_KEEP");
  FakeMonitor fake;
  MonitorDisplay& display = fake.display;
  struct Row {
    const char* name;
    uint32_t codec, signalFormat, width, height;
    uint32_t layout;   // what the monitor is opened for
    double minPsnr;
    uint32_t coderWidth = 0;   // samples a line the coder keeps, when fewer than the card's
    int held = 0;              // pictures the coder holds back
  } rows[] = {
      {"DV25", 0x35327664u, 0x11A04219u, 720, 576, fc("2vuy"), 40},
      {"ProRes 422 HQ 1080", 0x61706368u, 0x1380B219u, 1920, 1080, fc("v210"), 40},
      // Recorded at the coder's 1440 samples a line, shown widened back
      // (ffmpeg's reference narrowed and widened alike).
      {"DVCPRO HD", 0x64687664u, 0x1380B219u, 1920, 1080, fc("2vuy"), 35, 1440},
      {"MPEG-2 long GOP", 0x3267706Du, 0x11A04219u, 720, 576, fc("2vuy"), 40, 0, 1},
  };
  constexpr int kFrames = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t mw = r.width;
    const size_t picture = (size_t)r.width * r.height * 4, planes = (size_t)mw * r.height * 2;
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const std::string matrix = r.height >= 720 ? "bt709" : "bt601";
    const std::string narrowed =
        r.coderWidth ? "scale=" + std::to_string(r.coderWidth) + ":" + std::to_string(r.height) + "," : "";
    RunResult run = runShellIn("dlargbmon", dir.path,
                               "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                   ":rate=25 -frames:v 2 -pix_fmt argb -f rawvideo src.argb && ffmpeg -v error -y -f rawvideo "
                                   "-pix_fmt argb -s " + size + " -i src.argb -vf " + narrowed + "scale=" + size +
                                   ":out_color_matrix=" + matrix + ":out_range=tv -pix_fmt yuv422p -f rawvideo src.422");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string argb = readFile(dir.path + "/src.argb"), want = readFile(dir.path + "/src.422");
    ASSERT_EQ(argb.size(), picture * kFrames);
    ASSERT_EQ(want.size(), planes * kFrames);
    BoardSimReset();
    const int id = addCard({}, 1, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 1);
    AvHandle* h = openFormat(r.signalFormat, 0x80000000u, 8, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    // The monitor on (the host's item), bound by the next open.
    setItem(h, 64254, 1, 0xFFFFFFFFu, 0x40);
    ASSERT_EQ(b->m_videoMonitor, 1u);
    b->m_compression = 0x80000000u;
    ASSERT_EQ(b->OpenVideo(1), 0u);
    ASSERT_EQ(b->m_videoMonitorHandle, &g_monitorHandle) << "no monitor bound";
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    const XJQVIDEO& mon = display.opened;
    EXPECT_EQ(mon.bmi.compression, r.layout);
    EXPECT_EQ(mon.bmi.width, (int32_t)mw);
    EXPECT_EQ((uint32_t)abs(mon.bmi.height), r.height);
    const size_t shown = display.count();
    ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, argb, picture, kFrames));
    // The translator hands the monitor each picture before its coded frame
    // (a held picture as the coder takes it in; its frame comes once the
    // clock has run on with the stream still).
    for (int i = 0; i < kFrames; ++i) {
      DFRAME* v = i < kFrames - r.held ? codedRecFrame(h) : heldRecFrame(h);
      ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
      avPutRecFrame(&h, 1, 1, v);
    }
    std::vector<std::string> pictures;
    {
      // The black picture before the record (the board's), then the
      // recorded ones: each once, in order, as large as the monitor's record.
      std::lock_guard<std::mutex> g(display.lock);
      ASSERT_EQ(display.taken.size(), shown + 1 + kFrames);
      for (size_t k = shown; k < display.taken.size(); ++k) {
        const DFRAME* f = display.taken[k];
        EXPECT_EQ(f->length, mon.bmi.sizeImage) << "picture " << k - shown;
        if (k > shown) {
          EXPECT_EQ(f->frameNumber, (int32_t)(k - shown - 1));
          pictures.emplace_back((const char*)f->data, f->length);
        }
      }
    }
    for (int i = 0; i < kFrames; ++i) {
      const bool v210 = r.layout == fc("v210");
      const std::string got = plainAs422(v210, pictures[i].substr(0, v210 ? V210LineBytes(mw) * r.height : planes), (int)mw,
                                         (int)r.height);
      ASSERT_EQ(got.size(), planes) << i;
      EXPECT_GE(capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)want.data() + planes * i, planes), r.minPsnr)
          << i;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

// Played through the translator, each decoded picture reaches the monitor
// once (the translator hands it; the scheduling does not again), at the
// card's raster: DVCPRO HD's narrower decode widened as the card's output
// is. Read by the monitor's record, each is ffmpeg's decode of the clip.
TEST_F(DeckLinkTest, PlayedCodedFramesReachTheMonitorOnce)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlplaymon", "DLPLAYMON_KEEP");
  FakeMonitor fake;
  MonitorDisplay& display = fake.display;
  struct Row {
    const char* name;
    uint32_t compression, signalFormat, width, height;
    const char* encode;   // ffmpeg's coder options
    double minPsnr;
  } rows[] = {
      {"DV25", 256, 0x11A04219u, 720, 576, "-c:v dvvideo -pix_fmt yuv420p", 45},
      {"DVCPRO HD", 2048, 0x1380B219u, 1920, 1080, "-vf scale=1440:1080 -c:v dvvideo -pix_fmt yuv422p", 35},
  };
  constexpr int kFrames = 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    RunResult run = runShellIn("dlplaymon", dir.path,
                               "rm -f f*.bin && ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                   ":rate=25 -frames:v " + std::to_string(kFrames) + " " + r.encode +
                                   " -f image2 f%d.bin && ffmpeg -v error -y -f image2 -c:v dvvideo -i f%d.bin -vf scale=" +
                                   size + " -pix_fmt yuv422p -f rawvideo want.422");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string want = readFile(dir.path + "/want.422");
    const size_t planes = (size_t)r.width * r.height * 2;
    ASSERT_EQ(want.size(), planes * kFrames);
    BoardSimReset();
    const int id = addCard({}, 0, 1);
    decklink::SimClearShown(id);
    // The monitor on from the open (no second open beside a starting
    // translator).
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "VideoMonitor", 1);
    AvHandle* h = openFormat(r.signalFormat, r.compression, 8, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_videoMonitorHandle, &g_monitorHandle) << "no monitor bound";
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    const XJQVIDEO mon = display.opened;
    EXPECT_EQ(mon.bmi.compression, fc("2vuy"));
    EXPECT_EQ(mon.bmi.width, (int32_t)r.width);
    const size_t before = display.count();
    std::vector<SimFrame> shown;
    ASSERT_NO_FATAL_FAILURE(playCodedFiles(h, id, dir.path, kFrames, &shown));
    // The card has shown every frame: whatever its scheduling would hand the
    // monitor it has handed.
    std::vector<const DFRAME*> pictures;
    {
      std::lock_guard<std::mutex> g(display.lock);
      pictures.assign(display.taken.begin() + (std::ptrdiff_t)before, display.taken.end());
    }
    transport(h, MCMD_STOP);
    close(h);
    ASSERT_EQ(pictures.size(), (size_t)kFrames) << "pictures handed to the monitor";
    for (int i = 0; i < kFrames; ++i) {
      const DFRAME* f = pictures[i];
      EXPECT_EQ(f->frameNumber, i);
      ASSERT_EQ(f->length, mon.bmi.sizeImage) << i;
      const std::string got = capturetest::uyvyAs422(std::string((const char*)f->data, f->length), (int)r.width, (int)r.height);
      ASSERT_EQ(got.size(), planes) << i;
      EXPECT_GE(capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)want.data() + planes * i, planes), r.minPsnr)
          << i;
    }
  }
}

namespace {

// The transport mode the status command answers.
int32_t statusMode(AvHandle* h)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_STATUS);
  avSetMode(&h, &cmd);
  return (int32_t)cmd.command;
}

// n more rounds of the board's worker (it runs on its own thread).
bool workerRounds(CBMDeckLink* b, uint64_t n)
{
  const uint64_t from = b->m_workerRounds.load();
  return waitUntil([&] { return b->m_workerRounds.load() >= from + n; });
}

// The play command given and the farm ticked, each tick after two worker
// rounds, until card id's scheduled playback runs.
void playStartedTickByTick(AvHandle* h, CBMDeckLink* b, int id)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_PLAY);
  ASSERT_EQ((int32_t)avSetMode(&h, &cmd), 0);
  bool playing = false;
  for (int t = 0; t < 40 && !(playing = decklink::SimWaitPlaying(id, 0)); ++t) {
    ASSERT_TRUE(workerRounds(b, 2));
    BoardSimTick();
  }
  ASSERT_TRUE(playing || decklink::SimWaitPlaying(id, 20000)) << "playback did not start";
}

// The end answered (the board in pause, the card idle) and nothing left on
// the card or in the play queue (item 20000).
void expectEndAndNothingLeft(AvHandle* h, CBMDeckLink* b)
{
  ASSERT_TRUE(waitUntil([&] { return statusMode(h) == 1; })) << "the end was not answered";
  ASSERT_TRUE(waitUntil([&] { return b->m_deckLinkMode.load() == 0; }));
  MEDIACMD level;
  mcmdBuildGetItem(&level, 20000);
  avSetMode(&h, &level);
  EXPECT_EQ(level.value, 0) << "frames left on the card";
  EXPECT_EQ(level.start, 0) << "frames left in the queue";
}

} // namespace

// A clip put with its end marked and played to its end: the card shows
// every frame of ffmpeg's clip, the last included, byte for byte, and the
// end (the board back in pause, the card idle) is answered only once it has:
// before each tick the worker goes round, and the end must not come while
// a frame is still to be shown. A first frame standing for two shows on two
// ticks, with the last one due next for both. The queues and the card are
// empty after.
TEST_F(DeckLinkTest, ClipPlayedToItsEndShowsItsLastFrame)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlclipend", "DLCLIPEND_KEEP");
  constexpr int kMost = 10;
  constexpr size_t kPicture = 720 * 576 * 2;
  const std::vector<std::string> want =
      ffmpegRawClip("dlclipend", dir.path, "testsrc2=size=720x576:rate=25", "-frames:v 10 -pix_fmt uyvy422", "clip.uyvy");
  ASSERT_EQ(want.size(), (size_t)kMost);
  const std::string clip = readFile(dir.path + "/clip.uyvy");
  ASSERT_EQ(clip.size(), kPicture * kMost);
  static constexpr struct {
    int frames, firstRepeat;
  } kRows[] = {{2, 1}, {3, 1}, {10, 1}, {2, 2}};
  for (const auto& row : kRows) {
    const int frames = row.frames;
    SCOPED_TRACE(std::to_string(frames) + " frames, the first standing for " + std::to_string(row.firstRepeat));
    // The pictures the card should show, a tick each.
    std::vector<int> order;
    for (int i = 0; i < frames; ++i) order.insert(order.end(), i == 0 ? (size_t)row.firstRepeat : 1u, i);
    BoardSimReset();
    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    AvHandle* h = openFormat(0x11A04219u, 0x1000000, 8, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_pixelFormat, fc("2vuy"));
    for (int i = 0; i < frames; ++i)
      ASSERT_NO_FATAL_FAILURE(queuePicture(h, clip.data() + (size_t)i * kPicture, kPicture, i,
                                           i == 0 ? 2 : i == frames - 1 ? 4 : 0, 65520, true,
                                           [&](DFRAME* v) { v->framesLeft = i == 0 ? row.firstRepeat : 1; }));
    // Each tick seen by whole rounds of the worker, so an early end would
    // show here.
    ASSERT_NO_FATAL_FAILURE(playStartedTickByTick(h, b, id));
    for (int t = 0; decklink::SimShown(id).size() < order.size(); ++t) {
      ASSERT_LT(t, (int)order.size() + 20) << decklink::SimShown(id).size() << " frames shown";
      ASSERT_TRUE(workerRounds(b, 2));
      ASSERT_EQ(statusMode(h), 2) << "the end answered with " << decklink::SimShown(id).size() << " frames shown";
      const uint64_t before = decklink::SimOutputTicks(id);
      BoardSimTick();
      ASSERT_TRUE(decklink::SimWaitOutputTicks(id, before + 1, 20000)) << "the output did not tick";
    }
    // The last frame's completion ends the play without a further tick.
    ASSERT_NO_FATAL_FAILURE(expectEndAndNothingLeft(h, b));
    const std::vector<SimFrame> shown = decklink::SimShown(id);
    ASSERT_EQ(shown.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(shown[i].video.size(), kPicture) << "tick " << i;
      EXPECT_EQ(md5Hex(shown[i].video.data(), kPicture), want[(size_t)order[i]]) << "tick " << i;
    }
    EXPECT_EQ(b->m_outFrame.load(), frames - 1);
    transport(h, MCMD_STOP);
    close(h);
  }
}

// A PAL card bound to a test monitor, playing ten frames of their own
// bytes, two of them shown.
class DeckLinkMonitorTest : public DeckLinkTest {
protected:
  static constexpr size_t kPicture = 720 * 576 * 2;
  void playWatched(TestDisplayMonitor& display, AvHandle*& h, CBMDeckLink*& b)
  {
    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "VideoMonitor", 1);
    h = openFormat(0x11A04219u, 0x1000000, 8, 0);
    b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_videoMonitorHandle, &display.handle) << "no monitor bound";
    display.watched = b;
    std::vector<uint8_t> picture(kPicture);
    for (int i = 0; i < 10; ++i) {
      memset(picture.data(), 0x40 + i, kPicture);
      ASSERT_NO_FATAL_FAILURE(queuePicture(h, picture.data(), kPicture, i, i == 0 ? 2 : 0, 65520));
    }
    ASSERT_NO_FATAL_FAILURE(playStartedTickByTick(h, b, id));
    ASSERT_TRUE(tickUntilShown(id, 2)) << decklink::SimShown(id).size() << " frames shown";
  }
};

// A caller that watches the transport asks its state over and over: none of
// those queries reaches the display monitor as a command (each, taken as
// the play it answers, would start the monitor's play again). A pause
// reaches the monitor once the card stands, with the frame it stands on.
TEST_F(DeckLinkMonitorTest, MonitorHearsThePauseOnceTheOutputStandsAndNoStateQuery)
{
  TestDisplayMonitor display(kPicture);
  AvHandle* h = nullptr;
  CBMDeckLink* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(playWatched(display, h, b));
  expectQueriesQuietThenPauseOnce(
      h, display, [&] { transport(h, MCMD_PAUSE); }, [&] { return b->Frame(nullptr, nullptr, 0); });
  transport(h, MCMD_STOP);
  close(h);
}

// A card that pauses itself on a dropped frame (production mode, no start
// pending) tells its monitor once, as a caller's pause would: the preview,
// fed ahead of the output, stands on the board's frame instead of playing
// on through what it was given.
TEST_F(DeckLinkMonitorTest, MonitorHearsTheCardsOwnPauseOnADroppedFrameOnce)
{
  TestDisplayMonitor display(kPicture);
  AvHandle* h = nullptr;
  CBMDeckLink* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(playWatched(display, h, b));
  const uint32_t production = g_devioSettings.productionMode;
  g_devioSettings.productionMode = 3;
  b->m_lastStart = 0xFFFFFFFFu;
  b->m_pendingStart = 0xFFFFFFFFu;
  display.forgetCommands();
  decklink::IDeckLinkMutableVideoFrame* f = nullptr;
  ASSERT_EQ(b->m_output->CreateVideoFrame(720, 576, 1440, decklink::bmdFormat8BitYUV, 0, &f), decklink::S_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->m_videoOutput->ScheduledFrameCompleted(f, 2), decklink::S_OK);
  f->Release();
  g_devioSettings.productionMode = production;
  EXPECT_EQ(b->m_transportMode.load(), 1);
  const auto told = display.commands();
  ASSERT_EQ(told.size(), 1u) << "the monitor hears the card's own pause once";
  EXPECT_EQ(told[0].command, 1);
  EXPECT_EQ(told[0].flags & 0x40u, 0x40u);
  EXPECT_EQ(told[0].value, b->Frame(nullptr, nullptr, 0));
  EXPECT_GE(told[0].value, 0);
  transport(h, MCMD_STOP);
  close(h);
}

using previewthumb::askForPreview;
using previewthumb::thumbnailOf;

// Thumbnails of the 0x80000000 row: the preview pictures are the carried
// ones (BGRA for an RGB coder, the 4:2:2 coder's '2vuy' or 'v210'), and the
// thumbnail the host asks for is ffmpeg's scaled picture of the card's ARGB
// source (the scalers and the 4:2:2 round trip differ a little; a picture
// read by another pitch or layout is noise).
TEST_F(DeckLinkTest, ArgbCodecRowThumbnailIsTheScaledSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlargbthumb", "DLARGBTHUMB_KEEP");
  struct Row {
    const char* name;
    uint32_t codec, signalFormat, width, height, thumbWidth, thumbHeight;
    double minPsnr;
  } rows[] = {
      {"ProRes 4444", 0x61703468u, 0x11A04219u, 720, 576, 180, 144, 32},
      {"DV25", 0x35327664u, 0x11A04219u, 720, 576, 180, 144, 32},
      {"D-10", 0x3031446Du, 0x11A04219u, 720, 576, 180, 144, 32},
      {"ProRes 422 HQ 1080", 0x61706368u, 0x1380B219u, 1920, 1080, 240, 136, 28},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t picture = (size_t)r.width * r.height * 4, thumb = (size_t)r.thumbWidth * r.thumbHeight * 4;
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    RunResult run = runShellIn("dlargbthumb", dir.path,
                               "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                   ":rate=25 -frames:v 1 -pix_fmt argb -f rawvideo src.argb && ffmpeg -v error -y -f rawvideo "
                                   "-pix_fmt argb -s " + size + " -i src.argb -vf scale=" + std::to_string(r.thumbWidth) +
                                   ":" + std::to_string(r.thumbHeight) + " -pix_fmt bgra -f rawvideo thumb.bgra");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string argb = readFile(dir.path + "/src.argb"), want = readFile(dir.path + "/thumb.bgra");
    ASSERT_EQ(argb.size(), picture);
    ASSERT_EQ(want.size(), thumb);
    BoardSimReset();
    const int id = addCard();
    setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 1);
    AvHandle* h = openFormat(r.signalFormat, 0x80000000u, 8, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_pixelFormat, (uint32_t)decklink::bmdFormat8BitARGB);
    EXPECT_EQ(b->m_vid.bytesPerLine, b->m_capture.bytesPerLine) << "the record's lines are not the carried pictures'";
    askForPreview(h);
    std::vector<SimFrame> feed(2);
    for (SimFrame& f : feed) {
      f.video.assign(picture, 0);
      memcpy(f.video.writable(), argb.data(), picture);
      f.audioChannels = 0;
    }
    // Recorded: the preview takes a copy of each picture the translator codes.
    BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, feed);
    transport(h, MCMD_RECORD);
    for (size_t i = 0; i < feed.size(); ++i) ASSERT_NO_FATAL_FAILURE(step(id));
    const std::vector<uint8_t> got = thumbnailOf(h, (int32_t)r.thumbWidth, (int32_t)r.thumbHeight);
    ASSERT_EQ(got.size(), thumb) << "no thumbnail answered";
    EXPECT_GE(capturetest::psnr(got.data(), (const uint8_t*)want.data(), thumb), r.minPsnr);
    transport(h, MCMD_STOP);
    close(h);
  }
}

// The I420 row's preview and monitor pictures are the card's '2vuy' ones
// (the record's line is the luma plane's): the monitor is opened for '2vuy'
// at the card's raster and each recorded picture it is handed is ffmpeg's
// uyvy422 source; the thumbnail is ffmpeg's scaled picture of the last.
TEST_F(DeckLinkTest, I420RowPreviewAndMonitorShowTheCardsPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dli420mon", "DLI420MON_KEEP");
  FakeMonitor fake;
  MonitorDisplay& display = fake.display;
  constexpr int kFrames = 2, kW = 720, kH = 576, kTw = 180, kTh = 144;
  constexpr size_t kCard = (size_t)kW * kH * 2, kThumb = (size_t)kTw * kTh * 4;
  RunResult run = runShellIn("dli420mon", dir.path,
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 2 -pix_fmt uyvy422 "
                             "-f rawvideo card.raw && ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 720x576 "
                             "-i card.raw -vf scale=180:144 -pix_fmt bgra -f rawvideo thumb.bgra");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string card = readFile(dir.path + "/card.raw"), thumbs = readFile(dir.path + "/thumb.bgra");
  ASSERT_EQ(card.size(), kCard * kFrames);
  ASSERT_EQ(thumbs.size(), kThumb * kFrames);
  BoardSimReset();
  const int id = addCard({}, 1, 0);
  AvHandle* h = openFormat(0x11A04219u, 0x20000000u, 8, 0);
  CBMDeckLink* b = dl(h);
  ASSERT_NE(b, nullptr);
  setItem(h, 64254, 1, 0xFFFFFFFFu, 0x40);
  b->m_compression = 0x20000000u;
  ASSERT_EQ(b->OpenVideo(1), 0u);
  ASSERT_EQ(b->m_videoMonitorHandle, &g_monitorHandle) << "no monitor bound";
  ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
  XJQVIDEO info{};
  ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
  EXPECT_EQ(info.bmi.compression, 0x30323449u);
  EXPECT_EQ(info.bytesPerLine, (uint32_t)kW) << "the record's line is the luma plane's";
  const XJQVIDEO& mon = display.opened;
  EXPECT_EQ(mon.bmi.compression, fc("2vuy"));
  EXPECT_EQ(mon.bmi.width, kW);
  EXPECT_EQ(abs(mon.bmi.height), kH);
  EXPECT_EQ(mon.bytesPerLine, (uint32_t)kW * 2);
  askForPreview(h);
  const size_t shown = display.count();
  ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, card, kCard, kFrames));
  for (int i = 0; i < kFrames; ++i) {
    DFRAME* v = codedRecFrame(h);
    ASSERT_NE(v, nullptr) << "frame " << i << " was not made";
    avPutRecFrame(&h, 1, 1, v);
  }
  {
    // The board's black picture, then each recorded one.
    std::lock_guard<std::mutex> g(display.lock);
    ASSERT_EQ(display.taken.size(), shown + 1 + kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const DFRAME* f = display.taken[shown + 1 + i];
      ASSERT_GE(f->length, kCard) << i;
      EXPECT_GE(capturetest::psnr(f->data, (const uint8_t*)card.data() + kCard * i, kCard), 60.0) << i;
    }
  }
  LogCapture log;
  const std::vector<uint8_t> got = thumbnailOf(h, kTw, kTh);
  EXPECT_EQ(got.size(), kThumb) << "no thumbnail answered";
  if (got.size() == kThumb) {
    // The two YUV-to-RGB conversions and scalers differ (about 30 dB); the
    // picture before it is about 21 dB away.
    EXPECT_GE(capturetest::psnr(got.data(), (const uint8_t*)thumbs.data() + kThumb * (kFrames - 1), kThumb), 27.0);
  }
  EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << log.text();
  transport(h, MCMD_STOP);
  close(h);
}

// The scope takes the record the board's pictures are read by when the
// video opens: a plain row's record, and for the 0x80000000 row the layout
// the board carries (not the codec the record names). Each recorded picture
// the scope is handed, read by that record, is ffmpeg's source (in the
// raster's matrix for the ARGB rows).
TEST_F(DeckLinkTest, ScopeIsGivenTheRecordOfTheRecordedPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlscope", "DLSCOPE_KEEP");
  TestScope seen;
  struct Row {
    const char* name;
    uint32_t compression, codec, signalFormat, width, height;
    uint32_t layout;   // the pictures the scope is handed
    double minPsnr;
  } rows[] = {
      {"4:2:2 8-bit", 0x1000000u, 0, 0x11A04219u, 720, 576, fc("2vuy"), 60},
      {"DV25 of ARGB", 0x80000000u, 0x35327664u, 0x11A04219u, 720, 576, fc("2vuy"), 40},
      {"ProRes 422 HQ 1080 of ARGB", 0x80000000u, 0x61706368u, 0x1380B219u, 1920, 1080, fc("v210"), 40},
      // Coded 1440 wide: the scope gets the narrowed pictures widened back.
      {"DVCPRO HD", 2048, 0, 0x1380B219u, 1920, 1080, fc("2vuy"), 35},
  };
  constexpr int kFrames = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool argb = r.compression == 0x80000000u;
    const size_t picture = (size_t)r.width * r.height * (argb ? 4 : 2), planes = (size_t)r.width * r.height * 2;
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const std::string matrix = r.height >= 720 ? "bt709" : "bt601";
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v 2";
    RunResult run = runShellIn("dlscope", dir.path,
                               argb ? src + " -pix_fmt argb -f rawvideo src.raw && ffmpeg -v error -y -f rawvideo "
                                            "-pix_fmt argb -s " + size + " -i src.raw -vf scale=out_color_matrix=" +
                                            matrix + ":out_range=tv -pix_fmt yuv422p -f rawvideo src.422"
                                    : src + " -pix_fmt uyvy422 -f rawvideo src.raw && " + src +
                                            " -pix_fmt yuv422p -f rawvideo src.422");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string raw = readFile(dir.path + "/src.raw"), want = readFile(dir.path + "/src.422");
    ASSERT_EQ(raw.size(), picture * kFrames);
    ASSERT_EQ(want.size(), planes * kFrames);
    BoardSimReset();
    const int id = addCard();
    setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 1);
    seen.Clear();
    AvHandle* h = openFormat(r.signalFormat, r.compression, 8, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_scope, TestScope::engine());
    XJQVIDEO info{};
    {
      std::lock_guard<std::mutex> g(seen.lock);
      ASSERT_GE(seen.videoInfos, 1) << "the scope was given no record";
      info = seen.video;
    }
    EXPECT_EQ(info.bmi.compression, r.layout);
    EXPECT_EQ(info.bmi.width, (int32_t)r.width);
    EXPECT_EQ((uint32_t)abs(info.bmi.height), r.height);
    const uint32_t row = r.layout == fc("v210") ? V210LineBytes(r.width) : r.width * 2;
    EXPECT_EQ(info.bytesPerLine, row);
    ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, raw, picture, kFrames));
    if (b->m_codecFlag) {
      for (int i = 0; i < kFrames; ++i) {
        DFRAME* v = codedRecFrame(h);
        ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
        avPutRecFrame(&h, 1, 1, v);
      }
    }
    std::vector<std::string> pictures;
    {
      // The translator hands the scope each picture before its coded frame.
      std::lock_guard<std::mutex> g(seen.lock);
      ASSERT_GE(seen.pictures.size(), (size_t)kFrames);
      pictures.assign(seen.pictures.end() - kFrames, seen.pictures.end());
    }
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_GE(pictures[i].size(), (size_t)row * r.height) << i;
      const std::string lines = pictures[i].substr(0, (size_t)row * r.height);
      const std::string got = plainAs422(r.layout == fc("v210"), lines, (int)r.width, (int)r.height);
      ASSERT_EQ(got.size(), planes) << i;
      EXPECT_GE(capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)want.data() + planes * i, planes), r.minPsnr)
          << i;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

// A clip whose last frame the card never completes as shown or dropped:
// flushed off the card unshown while playback runs on, or never taken
// (every scheduling fails). The end then comes from the card's clock: not
// while its stream time is short of the last frame's slot end (the worker
// goes round before each tick), and without a further tick once it has
// reached it. The card shows what it was given, and nothing is left after.
TEST_F(DeckLinkTest, ClipEndByTheCardsClockWhenTheLastFrameNeverCompletes)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("dlclipclock", "DLCLIPCLOCK_KEEP");
  constexpr int kFrames = 2;
  constexpr size_t kPicture = 720 * 576 * 2;
  const std::vector<std::string> want =
      ffmpegRawClip("dlclipclock", dir.path, "testsrc2=size=720x576:rate=25", "-frames:v 2 -pix_fmt uyvy422", "clip.uyvy");
  ASSERT_EQ(want.size(), (size_t)kFrames);
  const std::string clip = readFile(dir.path + "/clip.uyvy");
  ASSERT_EQ(clip.size(), kPicture * kFrames);
  static const struct {
    const char* name;
    bool scheduleFails;   // else the last frame is flushed
    size_t shown;
  } kRows[] = {{"last frame flushed", false, 1}, {"scheduling fails", true, 0}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    BoardSimReset();
    std::map<std::string, int64_t> features;
    if (row.scheduleFails) features["fail.ScheduleVideoFrame"] = 1;
    const int id = addCard(features, 1, 1);
    decklink::SimClearShown(id);
    if (!row.scheduleFails) {
      decklink::SimCompleteNextAs(id, 0, kFrames - 1);
      decklink::SimCompleteNextAs(id, 3, 1);
    }
    AvHandle* h = openFormat(0x11A04219u, 0x1000000, 8, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < kFrames; ++i)
      ASSERT_NO_FATAL_FAILURE(queuePicture(h, clip.data() + (size_t)i * kPicture, kPicture, i,
                                           i == 0 ? 2 : i == kFrames - 1 ? 4 : 0, 65520, true));
    ASSERT_NO_FATAL_FAILURE(playStartedTickByTick(h, b, id));
    // The whole clip is prerolled before the card starts: its last slot's end is known.
    const uint64_t outEnd = b->m_outEnd.load();
    ASSERT_NE(outEnd, UINT64_MAX);
    for (int t = 0;; ++t) {
      ASSERT_LT(t, 40) << "the card's clock did not reach the last slot's end";
      ASSERT_TRUE(workerRounds(b, 2));
      decklink::BMDTimeValue now = 0;
      ASSERT_EQ(b->m_output->GetScheduledStreamTime(b->m_vid.rate, &now, nullptr), decklink::S_OK);
      if (now >= 0 && (uint64_t)now >= outEnd) break;
      ASSERT_EQ(statusMode(h), 2) << "the end answered at stream time " << now << " before " << outEnd;
      const uint64_t before = decklink::SimOutputTicks(id);
      BoardSimTick();
      ASSERT_TRUE(decklink::SimWaitOutputTicks(id, before + 1, 20000)) << "the output did not tick";
    }
    ASSERT_NO_FATAL_FAILURE(expectEndAndNothingLeft(h, b));
    const std::vector<SimFrame> shown = decklink::SimShown(id);
    ASSERT_EQ(shown.size(), row.shown);
    for (size_t i = 0; i < shown.size(); ++i) {
      ASSERT_EQ(shown[i].video.size(), kPicture) << i;
      EXPECT_EQ(md5Hex(shown[i].video.data(), kPicture), want[i]) << i;
    }
    EXPECT_EQ(b->m_outFrame.load(), kFrames - 1);
    transport(h, MCMD_STOP);
    close(h);
  }
}

// Long-GOP MPEG-2 and D-10 (IMX) on the 0x80000000 row: the coder opens for
// '2vuy', so the card's ARGB reaches it converted (BT.601 at PAL). Recorded,
// the coded frames joined are one stream that ffmpeg decodes to its own
// 4:2:2 picture of the ARGB source (D-10 codes 608 lines: the picture is
// the 576 under the 32 lines of blanking), each with its own frame number;
// the picture a long-GOP encoder holds back comes out once the record
// stream is still. Played, ffmpeg's coded clip leaves the card as ffmpeg's
// ARGB decode of it.
TEST_F(DeckLinkTest, ArgbCodecRowLongGopAndD10)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlargbmpeg", "DLARGBMPEG_KEEP");
  struct Row {
    const char* name;
    uint32_t codec;       // "AvCodecCompression"
    const char* crop;     // ffmpeg's filter to the 576 picture lines of a decode
    const char* encode;   // ffmpeg's coder of the played clip, from 4:2:2 of the picture
    double recPsnr, playPsnr;
    int held;             // pictures the decoder holds back
  } rows[] = {
      {"MPEG-2 long GOP", 0x3267706Du, "null",
       "-c:v mpeg2video -g 15 -bf 0 -b:v 50M -maxrate 50M -bufsize 2M -pix_fmt yuv422p", 40, 28, 1},
      {"D-10", 0x3031446Du, "crop=720:576:0:32",
       "-vf pad=720:608:0:32 -c:v mpeg2video -g 1 -flags +ildct+low_delay -intra_vlc 1 -non_linear_quant 1 -qmax 28 -q:v 2 "
       "-pix_fmt yuv422p",
       40, 28, 0},
  };
  constexpr int kFrames = 3, kFed = 4;   // played, recorded
  constexpr uint32_t kWidth = 720, kHeight = 576;
  constexpr size_t kPicture = (size_t)kWidth * kHeight * 4, kPlanes = (size_t)kWidth * kHeight * 2;
  const std::string size = "720x576";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The source in ARGB and its 4:2:2 in BT.601; the played clip coded a
    // frame a file from that 4:2:2, and ffmpeg's ARGB decode of it.
    const std::string raw = "ffmpeg -v error -y -f rawvideo -s " + size + " -r 25 ";
    RunResult run = runShellIn(
        "dlargbmpeg", dir.path,
        "rm -f f*.bin && ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
            std::to_string(kFed) + " -pix_fmt argb -f rawvideo src.argb && " + raw +
            "-pix_fmt argb -i src.argb -vf scale=out_color_matrix=bt601:out_range=tv -pix_fmt yuv422p -f rawvideo src.422 && " +
            raw + "-pix_fmt yuv422p -i src.422 -frames:v " + std::to_string(kFrames) + " " + r.encode +
            " -f image2 f%d.bin && ffmpeg -v error -y -f image2 -c:v mpeg2video -i f%d.bin -vf " + r.crop +
            ",scale=in_color_matrix=bt601 -pix_fmt argb -f rawvideo want.argb");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string argb = readFile(dir.path + "/src.argb"), want422 = readFile(dir.path + "/src.422"),
                      wantArgb = readFile(dir.path + "/want.argb");
    ASSERT_EQ(argb.size(), kPicture * kFed);
    ASSERT_EQ(want422.size(), kPlanes * kFed);
    ASSERT_EQ(wantArgb.size(), kPicture * kFrames);
    BoardSimReset();
    const int id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 1);
    AvHandle* h = openFormat(0x11A04219u, 0x80000000u, 8, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_pixelFormat, (uint32_t)decklink::bmdFormat8BitARGB);
    ASSERT_EQ(b->GetNativeFourCC(), fc("2vuy"));
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    {
      SCOPED_TRACE("record");
      ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, argb, kPicture, kFed));
      std::string stream;
      for (int i = 0; i < kFed; ++i) {
        // Every picture served but the last one's frame: the clock runs on
        // with no picture coming, the record stream is still, and the
        // frame a long-GOP encoder holds comes out.
        DFRAME* v = i == kFed - 1 ? heldRecFrame(h) : codedRecFrame(h);
        ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
        EXPECT_EQ(v->frameNumber, i);
        stream.append((const char*)v->data, v->length);
        avPutRecFrame(&h, 1, 1, v);
      }
      transport(h, MCMD_STOP);
      writeFile(dir.path + "/rec.m2v", stream);
      RunResult dec = runShellIn("dlargbmpeg", dir.path,
                                 "ffmpeg -v error -y -f mpegvideo -i rec.m2v -vf " + std::string(r.crop) +
                                     " -pix_fmt yuv422p -f rawvideo rec.422");
      ASSERT_EQ(dec.status, 0) << dec.err;
      const std::string got = readFile(dir.path + "/rec.422");
      ASSERT_EQ(got.size(), kPlanes * kFed) << "ffmpeg decoded another number of pictures";
      for (int i = 0; i < kFed; ++i)
        EXPECT_GE(capturetest::psnr((const uint8_t*)got.data() + kPlanes * i, (const uint8_t*)want422.data() + kPlanes * i,
                                    kPlanes),
                  r.recPsnr)
            << i;
    }
    {
      SCOPED_TRACE("play");
      std::vector<SimFrame> shown;
      ASSERT_NO_FATAL_FAILURE(playCodedFiles(h, id, dir.path, kFrames, &shown, r.held));
      for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(shown[i].video.size(), kPicture) << i;
        EXPECT_GE(capturetest::psnr(shown[i].video.data(), (const uint8_t*)wantArgb.data() + kPicture * i, kPicture),
                  r.playPsnr)
            << i;
      }
      transport(h, MCMD_STOP);
    }
    close(h);
  }
}

namespace {

// The uncompressed RGB rows (0x4000, 0x100000) over the card's 8-bit ARGB,
// each with ffmpeg's pixel format of the picture its record describes.
struct RgbRow {
  const char* name;
  uint32_t compression, bits;
  const char* host;
  uint32_t bytes;   // a pixel's
};
constexpr RgbRow kRgbRows[] = {
    {"0x100000 at 24 bits", 0x100000, 24, "bgr24", 3},
    {"0x100000 at 32 bits", 0x100000, 32, "argb", 4},
    {"0x4000 at 24 bits", 0x4000, 24, "bgr24", 3},
};
constexpr uint32_t kRgbW = 720, kRgbH = 576;

// ffmpeg's testsrc2 pictures at PAL made ARGB (what the card carries), then
// converted by ffmpeg into format: its testsrc2 made straight into bgr24
// takes another scaler path, so every reference is made from the ARGB.
std::string rgbSourcePictures(int frames, const char* format)
{
  const std::string argb = "ffmpeg -v error -f lavfi -i testsrc2=s=720x576:r=25 -frames:v " + std::to_string(frames) +
                           " -f rawvideo -pix_fmt argb -";
  if (!strcmp(format, "argb")) return runBytes(argb);
  return runBytes(argb + " | ffmpeg -v error -f rawvideo -pix_fmt argb -s 720x576 -i - -f rawvideo -pix_fmt " + format +
                  " -");
}

// A record on a card fed the ARGB pictures of argb (card bytes each) through
// an unplugged input: a black frame first (the record starts with the second
// tick), pictures 0 and 1, the cable out for cut ticks (what arrives
// meanwhile is lost, the frames are marked without source and item 417
// answers 0), then picture 2; nothing is dropped as "Input missing".
struct UnpluggedRecord : DeckLinkTest {
  static void run(int id, AvHandle* h, CBMDeckLink* b, const std::string& argb, size_t card, int cut, LogCapture& log);
};

void UnpluggedRecord::run(int id, AvHandle* h, CBMDeckLink* b, const std::string& argb, size_t card, int cut,
                          LogCapture& log)
{
  auto fed = [&](int i) {
    SimFrame f;
    f.video.assign(card, 0);
    if (i >= 0) memcpy(f.video.writable(), argb.data() + card * (size_t)i, card);
    f.audioChannels = 0;
    return f;
  };
  BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, {fed(-1), fed(0), fed(1)});
  transport(h, MCMD_RECORD);
  for (int t = 0; t < 3; ++t) ASSERT_NO_FATAL_FAILURE(step(id));
  EXPECT_FALSE(b->m_noSource.load());
  const int64_t now = BoardSimNow();
  BoardSimDevice(Kit::DeckLink, 0)->CutInput(1, now + 1, now + 1 + cut);
  BoardSimDevice(Kit::DeckLink, 0)->FeedInput(1, {fed(0), fed(0), fed(2)});
  MEDIACMD got;
  for (int t = 0; t < cut; ++t) {
    ASSERT_NO_FATAL_FAILURE(step(id));
    EXPECT_TRUE(b->m_noSource.load()) << t;
    EXPECT_EQ(getItem(h, 417, &got), 0) << t;
  }
  ASSERT_NO_FATAL_FAILURE(step(id));
  EXPECT_FALSE(b->m_noSource.load());
  EXPECT_EQ(log.count("BMD: Input missing!"), 0u);
}

} // namespace

// An input unplugged mid-record on the uncompressed RGB rows: the card's
// frames without source are of the board's size in the card's ARGB lines,
// so they go on as black frames marked without source (item 417 answers
// 0) rather than being dropped as "Input missing"; the record goes on and
// the pictures after re-plugging are ffmpeg's conversion of what the card
// carries.
TEST_F(DeckLinkTest, RgbRowsRecordOnThroughAnUnpluggedInput)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  constexpr uint32_t kW = kRgbW, kH = kRgbH;
  constexpr int kPictures = 3, kCut = 2;
  const std::string argb = rgbSourcePictures(kPictures, "argb");
  const size_t card = (size_t)kW * kH * 4;
  ASSERT_EQ(argb.size(), card * kPictures);
  for (const RgbRow& r : kRgbRows) {
    SCOPED_TRACE(r.name);
    const std::string host = rgbSourcePictures(kPictures, r.host);
    const size_t picture = (size_t)kW * kH * r.bytes;
    ASSERT_EQ(host.size(), picture * kPictures);
    BoardSimReset();
    LogCapture log;
    const int id = addCard();
    AvHandle* h = openFormat(0x11A04219u, r.compression, r.bits, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(UnpluggedRecord::run(id, h, b, argb, card, kCut, log));
    // Recorded: pictures 0 and 1, the two frames without source (the
    // card's black), picture 2.
    const std::vector<uint8_t> black(picture, 0);
    const int want[] = {0, 1, -1, -1, 2};
    int frames = 0;
    for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) {
      const int n = v->frameNumber;
      if (n >= 0 && n < 5) {
        ++frames;
        EXPECT_EQ(v->length, picture) << n;
        const uint8_t* expect = want[n] < 0 ? black.data() : (const uint8_t*)host.data() + picture * (size_t)want[n];
        EXPECT_EQ(md5Hex(v->data, std::min<size_t>(v->length, picture)), md5Hex(expect, picture)) << n;
      }
      avPutRecFrame(&h, 1, 1, v);
    }
    EXPECT_EQ(frames, 5);
    transport(h, MCMD_STOP);
    close(h);
  }
}

// An input unplugged mid-record on the ARGB codec row: the card's frames
// without source are of the board's size in the card's ARGB lines (the
// record's lines hold the coder's 4:2:2), so they go on marked without
// source and coded as the card's black, and the record goes on. Decoded,
// the frames before and after the cut are ffmpeg's 4:2:2 of the source,
// the cut ones ffmpeg's of the card's black.
TEST_F(DeckLinkTest, ArgbCodecRowRecordsOnThroughAnUnpluggedInput)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("dlargbcut", "DLARGBCUT_KEEP");
  struct Row {
    const char* name;
    uint32_t codec;   // "AvCodecCompression"
    AVCodecID id;
    double minPsnr;
  } rows[] = {
      {"DV25 ('2vuy' coder)", 0x35327664u, AV_CODEC_ID_DVVIDEO, 40},
      {"ProRes 422 HQ ('v210' coder)", 0x61706368u, AV_CODEC_ID_PRORES, 40},
  };
  constexpr uint32_t kW = 720, kH = 576;
  constexpr int kPictures = 3, kCut = 2, kBlack = kPictures;
  constexpr size_t kCard = (size_t)kW * kH * 4, kPlanes = (size_t)kW * kH * 2;
  // The source pictures and, after them, the card's black (ARGB zeros),
  // each made 4:2:2 by ffmpeg as the coder takes it.
  RunResult run = runShellIn(
      "dlargbcut", dir.path,
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " + std::to_string(kPictures) +
          " -pix_fmt argb -f rawvideo src.argb && head -c " + std::to_string(kCard) +
          " /dev/zero >> src.argb && ffmpeg -v error -y -f rawvideo -pix_fmt argb -s 720x576 -i src.argb -vf "
          "scale=out_color_matrix=bt601:out_range=tv -pix_fmt yuv422p -f rawvideo src.422");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string argb = readFile(dir.path + "/src.argb"), want = readFile(dir.path + "/src.422");
  ASSERT_EQ(argb.size(), kCard * (kPictures + 1));
  ASSERT_EQ(want.size(), kPlanes * (kPictures + 1));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BoardSimReset();
    LogCapture log;
    const int id = addCard();
    setDword(KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 1);
    AvHandle* h = openFormat(0x11A04219u, 0x80000000u, 8, r.codec);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_pixelFormat, (uint32_t)decklink::bmdFormat8BitARGB);
    ASSERT_NE(b->m_argbLayout.load(), 0u) << "the coder takes no 4:2:2";
    ASSERT_TRUE(b->m_codec && b->m_codec->IsRunning()) << "no translator";
    ASSERT_NO_FATAL_FAILURE(UnpluggedRecord::run(id, h, b, argb, kCard, kCut, log));
    const int expect[] = {0, 1, kBlack, kBlack, 2};
    for (int i = 0; i < 5; ++i) {
      DFRAME* v = codedRecFrame(h);
      ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
      EXPECT_EQ(v->frameNumber, i);
      const std::string picture =
          capturetest::decodedAs422(r.id, std::string((const char*)v->data, v->length), (int)kW, (int)kH);
      avPutRecFrame(&h, 1, 1, v);
      ASSERT_EQ(picture.size(), kPlanes) << i << ": the frame does not decode";
      EXPECT_GE(capturetest::psnr((const uint8_t*)picture.data(), (const uint8_t*)want.data() + kPlanes * expect[i], kPlanes),
                r.minPsnr)
          << i;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}

// The uncompressed RGB rows (0x4000, 0x100000) at 24 and 32 bits take the
// card's 8-bit ARGB. Recorded, a frame holds the picture its record
// describes: at 24 bits three bytes a pixel in the masks' order (ffmpeg's
// bgr24), at 32 the card's ARGB (ffmpeg's argb). Played, the host's
// picture of that record leaves the card as ffmpeg's argb of the source
// (alpha opaque at 24 bits).
TEST_F(DeckLinkTest, UncompressedRgbRowsKeepTheirRecordsPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  constexpr int kFrames = 3;
  constexpr uint32_t kW = kRgbW, kH = kRgbH;
  const std::string argb = rgbSourcePictures(kFrames, "argb");
  ASSERT_EQ(argb.size(), (size_t)kW * kH * 4 * kFrames);
  for (const RgbRow& r : kRgbRows) {
    SCOPED_TRACE(r.name);
    const std::string host = rgbSourcePictures(kFrames, r.host);
    const size_t picture = (size_t)kW * kH * r.bytes, card = (size_t)kW * kH * 4;
    ASSERT_EQ(host.size(), picture * kFrames);
    // Record.
    BoardSimReset();
    int id = addCard();
    AvHandle* h = openFormat(0x11A04219u, r.compression, r.bits, 0);
    CBMDeckLink* b = dl(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_pixelFormat, (uint32_t)decklink::bmdFormat8BitARGB);
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, 0u);
    EXPECT_EQ(info.bmi.bitCount, r.bits);
    EXPECT_EQ(info.bytesPerLine, kW * r.bytes);
    EXPECT_EQ(info.bmi.sizeImage, picture);
    ASSERT_NO_FATAL_FAILURE(recordPictures(h, id, argb, card, kFrames));
    int frames = 0;
    for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) {
      const int n = v->frameNumber;
      if (n >= 0 && n < kFrames) {
        ++frames;
        EXPECT_EQ(v->length, picture) << n;
        EXPECT_EQ(md5Hex(v->data, std::min<size_t>(v->length, picture)),
                  md5Hex((const uint8_t*)host.data() + picture * n, picture))
            << n;
      }
      avPutRecFrame(&h, 1, 1, v);
    }
    EXPECT_EQ(frames, kFrames);
    transport(h, MCMD_STOP);
    close(h);
    // Play.
    BoardSimReset();
    id = addCard({}, 1, 1);
    decklink::SimClearShown(id);
    h = openFormat(0x11A04219u, r.compression, r.bits, 0);
    ASSERT_NE(dl(h), nullptr);
    for (int i = 0; i < kFrames; ++i)
      queuePicture(h, host.data() + picture * i, picture, i, i == 0 ? 2 : i == kFrames - 1 ? 4 : 0, 65520);
    ASSERT_NO_FATAL_FAILURE(playUntilShown(h, id, kFrames));
    const std::vector<SimFrame> shown = decklink::SimShown(id);
    ASSERT_EQ(shown.size(), (size_t)kFrames);
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(shown[i].video.size(), card) << i;
      EXPECT_EQ(md5Hex(shown[i].video.data(), card), md5Hex((const uint8_t*)argb.data() + card * i, card)) << i;
    }
    transport(h, MCMD_STOP);
    close(h);
  }
}
