// The loopback recording board against a fake capture endpoint: formats,
// the cadence of its frames, the staging and queue bounds, filler frames
// and the interface rules.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../fakeboard.h"
#include "../surroundboard.h"
#include "devioloudness.h"
#include "audiowasapi.h"
#include "vclock.h"

namespace {

// Drives the loopback recording board by hand, feeding it packets of known size and checking the
// frames it hands out. Packets are pushed into the fake client, ReaderPass moves them into the
// board's staging buffer, FramePass cuts frames from there into the record queue, and GetRecFrame
// takes them out. Most tests open the board without its threads, so each pass runs just when the
// test calls it. The expected order is open, set the rate, set the mode, feed, then run the frame
// pass.
struct Packet {
  std::vector<uint8_t> bytes;
  uint32_t frames;
  uint32_t flags;
  uint64_t position;
};

class FakeClient : public ILoopbackClient {
public:
  XJQWAVEFORMAT mix{};
  std::deque<Packet> packets;
  Packet held;
  uint64_t position = 0;
  int gets = 0;
  bool started = false;

  // Packets follow each other without gaps: each takes the current position, which then moves on
  // by its frame count. The default blockAlign of 4 fits 16-bit stereo; other formats have to pass
  // their own, or the byte count will not match the frame count.
  void push(uint32_t frames, uint8_t fill, uint32_t blockAlign = 4, uint32_t flags = 0)
  {
    packets.push_back({std::vector<uint8_t>(frames * blockAlign, fill), frames, flags, position});
    position += frames;
  }
  int32_t GetMixFormat(XJQWAVEFORMAT* f) override
  {
    *f = mix;
    return LB_S_OK;
  }
  int32_t IsFormatSupported(const XJQWAVEFORMAT*, XJQWAVEFORMAT*, bool* has) override
  {
    *has = false;
    return LB_S_OK;
  }
  int32_t Initialize(const XJQWAVEFORMAT*) override { return LB_S_OK; }
  int32_t Start() override
  {
    started = true;
    return LB_S_OK;
  }
  int32_t Stop() override
  {
    started = false;
    return LB_S_OK;
  }
  int32_t GetCurrentPadding(uint32_t* frames) override
  {
    *frames = 0; // the test hands packets one by one
    return LB_S_OK;
  }
  int32_t GetNextPacketSize(uint32_t* frames) override
  {
    *frames = packets.empty() ? 0 : packets.front().frames;
    return LB_S_OK;
  }
  int32_t GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* pos, uint64_t* qpc) override
  {
    ++gets;
    if (packets.empty()) return LB_S_BUFFER_EMPTY;
    // The packet is copied into held before it is popped because the caller gets a bare pointer to
    // its bytes. That pointer stays good until the next successful GetBuffer. The time is derived
    // from the position in 100 ns units at 48 kHz: position 1920 gives 400000, which is 40 ms.
    held = packets.front();
    packets.pop_front();
    *data = held.bytes.data();
    *frames = held.frames;
    *flags = held.flags;
    *pos = held.position;
    *qpc = held.position * 10000000ull / 48000ull;
    return LB_S_OK;
  }
  int32_t ReleaseBuffer(uint32_t) override { return LB_S_OK; }
  bool WaitForPacket(uint32_t) override { return !packets.empty(); }
};

// Activate copies mix into the new client, so a test has to change mix before it opens the board.
// The client pointer follows the latest activation and is null until then, which is why feed needs
// an open board.
class FakeSystem : public ILoopbackSystem {
public:
  XJQWAVEFORMAT mix{3, 2, 48000, 384000, 8, 32, 0};
  bool noDefault = false;
  FakeClient* client = nullptr;
  int32_t ListRenderEndpoints(std::vector<std::string>* names) override
  {
    names->push_back("Speakers");
    return LB_S_OK;
  }
  int32_t GetDefaultEndpoint(std::string* id, std::string* name) override
  {
    if (noDefault) return LB_E_NOTFOUND;
    *id = "speakers";
    *name = "Speakers";
    return LB_S_OK;
  }
  int32_t Activate(const std::string&, ILoopbackClient** out) override
  {
    client = new FakeClient();
    client->mix = mix;
    *out = client;
    return LB_S_OK;
  }
};

// A master holding ten video frames, so the audio queue may hold twelve.
class DeepMaster : public FakeBoard {
public:
  uint32_t BufsInRecQ(uint32_t, uint32_t) override { return 10; }
};

class WasapiBoardTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    LoopbackSetSystem(&fake);
  }
  void TearDown() override
  {
    // The board goes first, while the fake system it was opened on is still installed.
    board.reset();
    LoopbackSetSystem(nullptr);
    DevioStoreTest::TearDown();
  }
  CAudioWASAPI* open(uint32_t flags = 0x400000, int32_t expect = 0)
  {
    board = std::make_unique<CAudioWASAPI>();
    // This has to be set before Open, which otherwise starts the threads; they would then compete
    // with the passes the test runs itself.
    board->m_noThreads = true;
    EXPECT_EQ(board->Open(3, 0, flags, nullptr), expect);
    return board.get();
  }
  // The frame rate is rate divided by scale, so 30000 and 1001 give about 29.97 frames a second.
  // FrameThreadStart is called directly because no frame thread runs in these tests.
  void setRate(uint32_t rate, uint32_t scale)
  {
    XJQVIDEO v{};
    v.rate = rate;
    v.scale = scale;
    ASSERT_EQ(board->SetInfo(&v), 0);
    board->FrameThreadStart();
  }
  static MEDIACMD cmd(int32_t command, int32_t speed = 0)
  {
    MEDIACMD c;
    // Clearing the whole command first leaves item and value at zero for tests that do not set
    // them.
    memset(&c, 0, sizeof c);
    c.marker = MEDIACMD_MARKER;
    c.size = sizeof c;
    c.command = command;
    c.speed = speed;
    return c;
  }
  // Feeds packets through the reader (the first one only sets the base).
  void feed(uint32_t packets, uint32_t frames, uint8_t fill)
  {
    fake.client->push(1, 0);
    board->ReaderPass();
    for (uint32_t i = 0; i < packets; ++i) {
      fake.client->push(frames, fill, board->m_aud.wfx.blockAlign);
      board->ReaderPass();
    }
  }
  // Empties the queue of the first pair (mask 3) and returns the frame lengths in bytes, oldest
  // call first. A frame taken from the board belongs to the caller, so each one is freed here.
  std::vector<uint32_t> drainLengths()
  {
    std::vector<uint32_t> out;
    DFRAME* f = nullptr;
    while (board->GetRecFrame(&f, 0, 3) == 0) {
      out.push_back(f->length);
      DFrameMem(DFM_FREE, 0, 0, &f);
    }
    return out;
  }

  FakeSystem fake;
  std::unique_ptr<CAudioWASAPI> board;
};

TEST_F(WasapiBoardTest, FormatFollowsTheMixFormat)
{
  struct {
    uint16_t channels;
    uint32_t rate;
    uint32_t mask, block;
  } cases[] = {{1, 48000, 1, 2}, {2, 44100, 3, 4}, {6, 48000, 3, 4}};
  for (auto& c : cases) {
    fake.mix.channels = c.channels;
    fake.mix.samplesPerSec = c.rate;
    CAudioWASAPI* b = open();
    EXPECT_EQ(b->m_audioChannels, c.mask);
    EXPECT_EQ(b->m_aud.wfx.blockAlign, c.block);
    EXPECT_EQ(b->m_aud.wfx.samplesPerSec, c.rate);
    EXPECT_EQ(b->m_aud.wfx.bitsPerSample, 16u);
    EXPECT_EQ(b->m_aud.wfx.formatTag, 1u);
    EXPECT_EQ(b->m_boardKind, DEVIO_KIND_WASAPI);
    EXPECT_EQ(b->GetSyncPriority(), 2u);
    XJQAUDIO a{};
    EXPECT_EQ(b->GetAudioInfo(&a), 0);
    EXPECT_STREQ(a.name, "WASAPI-Audio");
    // The suggested buffer is half a second of sound: 4 bytes x 48000 / 2 is 96000 for the stereo
    // block at 48 kHz.
    EXPECT_EQ(a.suggestedBufferSize, c.block * c.rate / 2);
    board.reset();
  }
}

TEST_F(WasapiBoardTest, OpenNeedsTheLoopbackFlagAndADevice)
{
  // These boards are built without open(), so m_noThreads keeps its default and the check that no
  // thread runs after a failed Open means something. The first Open fails for the missing flag
  // although the fake endpoint is there.
  board = std::make_unique<CAudioWASAPI>();
  EXPECT_EQ(board->Open(3, 0, 0, nullptr), -1);
  EXPECT_FALSE(board->ThreadsRunning());
  board.reset();
  fake.noDefault = true;
  // The capture has to exist before Open is called, since the message is logged during the call.
  LogCapture log;
  board = std::make_unique<CAudioWASAPI>();
  EXPECT_EQ(board->Open(3, 0, 0x400000, nullptr), -1);
  EXPECT_FALSE(board->ThreadsRunning());
  EXPECT_NE(log.text().find("Unable to open WSAPI record"), std::string::npos);
}

TEST_F(WasapiBoardTest, ThreadsStartAndStop)
{
  board = std::make_unique<CAudioWASAPI>();
  EXPECT_EQ(board->Open(3, 0, 0x400000, nullptr), 0);
  EXPECT_TRUE(board->ThreadsRunning());
  EXPECT_EQ(board->Close(), 0);
  EXPECT_FALSE(board->ThreadsRunning());
}

TEST_F(WasapiBoardTest, FramesFollowTheAudioCadence)
{
  struct {
    uint32_t rate, scale;
    std::vector<uint32_t> samples;
  } cases[] = {
      {25, 1, {1920, 1920, 1920}},
      {30000, 1001, {1601, 1602, 1601, 1602, 1602}},
  };
  for (auto& c : cases) {
    CAudioWASAPI* b = open();
    DeepMaster master;
    // The deep master raises the queue limit to twelve; with the board as its own master, the
    // older of the five frames would be dropped before they are read.
    b->m_master = &master;
    setRate(c.rate, c.scale);
    MEDIACMD m = cmd(3);
    b->SetMode(&m);
    uint32_t total = 1; // a frame is cut once more than its samples are staged
    for (uint32_t n : c.samples) total += n;
    feed(1, total, 0x20);
    b->FramePass();
    std::vector<uint32_t> expect;
    // Lengths are compared in bytes, 4 to a stereo sample pair: 1601 becomes 6404.
    for (uint32_t n : c.samples) expect.push_back(n * 4);
    EXPECT_EQ(drainLengths(), expect) << c.rate;
    // The board is destroyed before master goes out of scope at the end of this round, because it
    // holds a pointer to it.
    board.reset();
  }
}

TEST_F(WasapiBoardTest, StagingIsBoundedAndNothingIsProducedOutsideRecordStates)
{
  CAudioWASAPI* b = open();
  setRate(25, 1);
  MEDIACMD m = cmd(0);
  b->SetMode(&m);
  feed(20, 1000, 0x11); // 80 KB offered to a 32 KB buffer
  // The reader stages sound in this state too, and stops exactly at the limit however much more is
  // offered.
  EXPECT_EQ(b->m_staged, WASAPI_STAGING_BYTES);
  m = cmd(1);
  b->SetMode(&m);
  // Far more than one frame of 7680 bytes is staged, yet this state neither cuts a frame nor uses
  // up the staged bytes.
  EXPECT_TRUE(b->FramePass()); // idles
  EXPECT_EQ(b->m_staged, WASAPI_STAGING_BYTES);
  EXPECT_TRUE(drainLengths().empty());
}

// Fakes a gap by moving the board's clock fields back instead of waiting. The last frame is 200 ms
// old, past the limit of 100 ms (2.5 x 40), and the 100 staged bytes are far short of a frame of
// 7680. The pass then queues one full-length frame of zeros and throws the staged remainder away.
TEST_F(WasapiBoardTest, FillerFrameOfSilenceAfterMissingAudio)
{
  CAudioWASAPI* b = open();
  setRate(25, 1);
  MEDIACMD m = cmd(3);
  b->SetMode(&m);
  const uint32_t now = vsyncGetCurMs();
  b->m_timeBase = now - 400;
  b->m_lastFrameTime = now - 200; // beyond 2.5 periods of 40 ms
  b->m_staged = 100;
  EXPECT_FALSE(b->FramePass());
  EXPECT_EQ(b->m_fillers, 1u);
  EXPECT_EQ(b->m_staged, 0u);
  DFRAME* f = nullptr;
  ASSERT_EQ(b->GetRecFrame(&f, 0, 3), 0);
  ASSERT_EQ(f->length, 1920u * 4);
  for (uint32_t i = 0; i < f->length; ++i) ASSERT_EQ(f->data[i], 0) << i;
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(WasapiBoardTest, RecordQueueIsBoundedByTheMaster)
{
  CAudioWASAPI* b = open();
  setRate(25, 1);
  MEDIACMD m = cmd(3);
  b->SetMode(&m);
  // Five frames are 38400 bytes, more than the 32 KB staging buffer takes, and a frame also needs
  // more than its own samples staged. Both limits leave four frames to cut.
  feed(5, 1920, 0x33); // five frames' worth (the cadence cuts four)
  b->FramePass();
  // The master (the board itself) holds no video: at most 2 + 1 frames stay
  // after one pass, the oldest being dropped first.
  EXPECT_EQ(d_ListCount(b->m_audioRecQ[0]), 3u);
  // With no further full frame staged, this pass only trims: the queue goes from three down to the
  // limit of two.
  b->FramePass();
  EXPECT_EQ(d_ListCount(b->m_audioRecQ[0]), 2u);
}

TEST_F(WasapiBoardTest, RecordAndPlayFrameRules)
{
  CAudioWASAPI* b = open();
  DFRAME* f = nullptr;
  EXPECT_EQ(b->GetRecFrame(nullptr, 0, 3), 2);
  EXPECT_EQ(b->GetRecFrame(&f, 0, 0xC), 1);
  EXPECT_EQ(b->GetRecFrame(&f, 1, 0), 1);

  // Two ways of handling a played frame: mask 0xC selects the second pair, which is only metered
  // and freed, while mask 3 selects the first pair, whose frame is kept in the play queue. In both
  // cases the caller gives the frame up.
  ASSERT_EQ(DFrameMem(DFM_ALLOC, 64, DFRAME_RECORD_SIZE, &f), 0);
  int16_t* s = reinterpret_cast<int16_t*>(f->data);
  for (int i = 0; i < 16; ++i) s[i] = (int16_t)(i % 2 ? -3000 : 1000);
  f->length = 32;
  EXPECT_EQ(b->PutPlayFrame(&f, 0, 0, 0xC), 0); // pair 1 metered, the frame freed
  EXPECT_EQ(f, nullptr);
  // The left peak is in the low 16 bits and the right peak in the high 16. Each is the sample's
  // size doubled, as 32768 maps to 65536: 1000 gives 2000, and -3000 gives 6000.
  EXPECT_EQ(b->m_pairLevelA[1] & 0xFFFF, 2000); // level words: 65536 full scale
  EXPECT_EQ((b->m_pairLevelA[1] >> 16) & 0xFFFF, 6000);
  // The earlier call cleared f, so this one passes a null frame and is refused.
  EXPECT_EQ(b->PutPlayFrame(&f, 0, 0, 0xC), -1);

  ASSERT_EQ(DFrameMem(DFM_ALLOC, 64, DFRAME_RECORD_SIZE, &f), 0);
  f->length = 32;
  EXPECT_EQ(b->PutPlayFrame(&f, 0, 0, 3), 0); // to the base: queued
  EXPECT_EQ(d_ListCount(b->m_audioPlayQ[0]), 1u);
}

// 5.1 and 7.1 played to the board, each video frame's pairs handed on one
// at a time as the engine does: the surround loudness group reads all the
// source's channels together, integrated and true peak as ffmpeg's ebur128
// reads the same samples (not each pair as a stereo signal of its own).
TEST_F(WasapiBoardTest, SurroundLoudnessReadsEverySourceChannelAsFfmpeg)
{
  surroundref::BoardRoad<CAudioWASAPI> road;
  road.open = [&](int) { return open(); };
  road.feed = [&](CAudioWASAPI* b, const surroundref::Surround& sig) {
    for (int n = 0; n < surroundref::frames(sig); ++n)
      for (int p = 0; p < sig.channels / 2; ++p) {
        const std::vector<int16_t> pair = surroundref::pairOf(sig, n, p);
        DFRAME* f = nullptr;
        ASSERT_EQ(DFrameMem(DFM_ALLOC, (uint32_t)(pair.size() * 2), DFRAME_RECORD_SIZE, &f), 0);
        memcpy(f->data, pair.data(), pair.size() * 2);
        f->length = (uint32_t)(pair.size() * 2);
        // All pairs of one video frame carry the same number; only the mask tells them apart. It
        // moves up two bits per pair, so p = 0, 1, 2, 3 give 0x3, 0xC, 0x30 and 0xC0.
        f->frameNumber = n;
        ASSERT_EQ(b->PutPlayFrame(&f, 0, 0, 3u << (2 * p)), 0);
      }
  };
  road.close = [&](CAudioWASAPI* b) {
    // Nothing plays the queued frames of the first pair, so they are taken off and freed before
    // the board goes.
    DFRAME* f = nullptr;
    while ((f = static_cast<DFRAME*>(d_ListRemoveTail(b->m_audioPlayQ[0])))) DFrameMem(DFM_FREE, 0, 0, &f);
    board.reset();
  };
  surroundref::expectSurroundLikeFfmpeg(m_dir, road);
}

TEST_F(WasapiBoardTest, CommandsAndItems)
{
  CAudioWASAPI* b = open();
  MEDIACMD m = cmd(3);
  m.speed = 65520;
  EXPECT_EQ(b->SetMode(&m), 0);
  EXPECT_EQ(b->m_state.command, 3);
  // Command 12 writes the current state over the caller's own struct, which is how command 3 and
  // its speed come back. The unsupported command 7 is answered with -1.
  MEDIACMD back = cmd(12);
  EXPECT_EQ(b->SetMode(&back), 0);
  EXPECT_EQ(back.command, 3);
  EXPECT_EQ(back.speed, 65520);
  MEDIACMD other = cmd(7);
  EXPECT_EQ(b->SetMode(&other), -1);
  // Items 200 and 201 answer 32 whatever value is sent with them, while items 20 and 900 give the
  // sent value back.
  struct {
    int32_t command, item, value, answer;
  } items[] = {{14, 200, 0, 32}, {15, 200, 9, 32}, {15, 201, 3, 32}, {15, 20, 6, 6}, {14, 900, 4, 4}};
  for (auto& k : items) {
    MEDIACMD c = cmd(k.command);
    c.item = k.item;
    c.value = k.value;
    EXPECT_EQ(b->SetMode(&c), k.answer) << k.item;
  }
  // The starting value of 5 shows that the call sets the time to zero even when it returns
  // failure.
  uint32_t t = 5;
  EXPECT_EQ(b->SyncGetLocal(&t, 0, 0), -1); // nothing recorded yet
  EXPECT_EQ(t, 0u);
}

} // namespace
