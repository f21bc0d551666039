// The ASIO board against a fake driver class: driver selection, the
// channel table, buffer filling per sample type, the start delay and the
// interface rules; and against a JACK server started for the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../fakeboard.h"
#include "../surroundboard.h"
#include "devioloudness.h"
#include "audioasio.h"
#include "vclock.h"

// Opens the ASIO board on a driver made here and drives it by hand: a test sets g_config, opens
// the board, starts play, queues frames and calls tick, which runs the board's buffer callback in
// the test's own thread. It then looks at the driver's buffers, the board's queues and the metered
// frames. The settings and the pointer to the newest driver are globals, so the settings must be
// made before opening and the pointer used only afterwards. The JACK tests swap the driver entry
// for the real class; there callbacks come by themselves and the test polls.
extern char** environ;

namespace {

// What the driver reports about itself. SetUp restores the defaults, so each test changes only
// what it is about.
struct FakeConfig {
  int32_t inputs = 2;
  int32_t outputs = 8;
  int32_t type = ASIOSTInt16LSB;
  int32_t buffer = 64;
  // Outputs without an entry here are called "Out" and their number.
  std::vector<std::string> outputNames;
  bool initOk = true;
};
FakeConfig g_config;

class FakeAsio : public IASIO {
public:
  // The newest living driver, not owned. It is null once that driver is gone, so a test must open
  // a board before using it.
  static FakeAsio* last;
  FakeAsio() { last = this; }
  ~FakeAsio() override
  {
    // Only the newest instance clears the pointer; an older one that dies later must not wipe out
    // its successor.
    if (last == this) last = nullptr;
  }
  ASIOBool init(void*) override { return g_config.initOk; }
  void getDriverName(char* n) override { snprintf(n, 32, "Fake"); }
  int32_t getDriverVersion() override { return 3; }
  void getErrorMessage(char* t) override { snprintf(t, 124, "fake failed"); }
  ASIOError start() override
  {
    started = true;
    return ASE_OK;
  }
  ASIOError stop() override
  {
    started = false;
    return ASE_OK;
  }
  ASIOError getChannels(int32_t* i, int32_t* o) override
  {
    *i = g_config.inputs;
    *o = g_config.outputs;
    return ASE_OK;
  }
  ASIOError getLatencies(int32_t* i, int32_t* o) override
  {
    *i = *o = 0;
    return ASE_OK;
  }
  // Minimum, maximum and preferred size are the same and the step is 0, so the board has a single
  // size to choose.
  ASIOError getBufferSize(int32_t* a, int32_t* b, int32_t* p, int32_t* g) override
  {
    *a = *b = *p = g_config.buffer;
    *g = 0;
    return ASE_OK;
  }
  ASIOError canSampleRate(double) override { return ASE_OK; }
  ASIOError getSampleRate(double* r) override
  {
    *r = 48000;
    return ASE_OK;
  }
  ASIOError setSampleRate(double) override { return ASE_OK; }
  ASIOError getSamplePosition(int64_t* p, int64_t* t) override
  {
    *p = 0;
    *t = 0;
    return ASE_OK;
  }
  ASIOError getChannelInfo(ASIOChannelInfo* ci) override
  {
    ci->type = g_config.type;
    ci->channelGroup = 0;
    std::string name = "Out " + std::to_string(ci->channel);
    if (!ci->isInput && ci->channel < (int32_t)g_config.outputNames.size()) name = g_config.outputNames[(size_t)ci->channel];
    snprintf(ci->name, sizeof ci->name, "%s", name.c_str());
    return ASE_OK;
  }
  ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, const ASIOCallbacks* cb) override
  {
    // The callbacks are copied, so tick doesn't depend on how long the caller's struct lives.
    callbacks = *cb;
    channels.clear();
    for (int32_t i = 0; i < count; ++i) {
      channels.push_back(infos[i].channelNum);
      // Room for both halves at 8 bytes a sample, more than the sample types used here need. The
      // 0xEE filling makes silence visible: zeros in a buffer must have been written by the board.
      // When the outer list grows, the inner vectors are moved and keep their memory, so the
      // pointers handed out stay valid.
      storage.emplace_back((size_t)size * 2 * 8, 0xEE);
      infos[i].buffers[0] = storage.back().data();
      infos[i].buffers[1] = storage.back().data() + (size_t)size * 8;
      buffers.push_back(infos[i]);
    }
    return ASE_OK;
  }
  ASIOError disposeBuffers() override { return ASE_OK; }
  // Says that the driver has no use for the ready signal, which ASIO lets a driver decline.
  ASIOError outputReady() override { return ASE_NotPresent; }

  // One buffer switch of half 0.
  void tick()
  {
    ASIOTime t{};
    t.flags = kSystemTimeValid | kSamplePositionValid;
    // Always half 0, so a later tick writes over the same memory and a pointer from half() shows
    // the new samples.
    callbacks.bufferSwitchTimeInfo(&t, 0, 1);
  }
  // k counts the buffers in the order they were created, not by the driver's channel number. Each
  // channel has its own buffer, so pair 1 starts at k = 2.
  const uint8_t* half(int k) const { return static_cast<const uint8_t*>(buffers[(size_t)k].buffers[0]); }

  bool started = false;
  ASIOCallbacks callbacks{};
  std::vector<int32_t> channels;
  std::vector<std::vector<uint8_t>> storage;
  std::vector<ASIOBufferInfo> buffers;
};
FakeAsio* FakeAsio::last = nullptr;

IASIO* makeFake() { return new FakeAsio(); }

class AsioBoardTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    // The base class goes first, as the driver entries are written to the store it prepares.
    DevioStoreTest::SetUp();
    g_config = FakeConfig{};
    AsioRegisterDriverClass("{FAKE}", makeFake);
    addDriver("Fake", "{FAKE}", "Fake Driver");
  }
  void TearDown() override
  {
    // The board goes first, while its driver class is still registered and the store still exists.
    board.reset();
    AsioRegisterDriverClass("{FAKE}", nullptr);
    DevioStoreTest::TearDown();
  }
  static void addDriver(const char* key, const char* clsid, const char* desc)
  {
    std::string k = std::string("Software\\ASIO\\") + key;
    kvCFGAddKeyString(KV_CFG_SHARED, k.c_str(), "clsid", clsid, 0, 0);
    kvCFGAddKeyString(KV_CFG_SHARED, k.c_str(), "description", desc, 0, 0);
  }
  CAudioASIO* open(uint32_t mask, int32_t expect = 0)
  {
    board = std::make_unique<CAudioASIO>();
    // Set before Open so that no worker meters in the background; the tests call MeterPass
    // themselves and can count the frames. The fixture owns the board, and the returned pointer is
    // good until the next reset or open.
    board->m_noWorker = true;
    EXPECT_EQ(board->Open(mask, 0, 0, nullptr), expect);
    return board.get();
  }
  static MEDIACMD cmd(int32_t command, int32_t speed = 0)
  {
    MEDIACMD c;
    // Fields not set here stay zero; marker and size identify the struct to its receiver.
    memset(&c, 0, sizeof c);
    c.marker = MEDIACMD_MARKER;
    c.size = sizeof c;
    c.command = command;
    c.speed = speed;
    return c;
  }
  // Builds a frame of 16-bit stereo, 4 bytes per pair of samples, so 64 samples are 256 bytes. The
  // frame then belongs to the board's queue; the returned pointer is only for filling it before
  // the next tick.
  DFRAME* queue(int pair, uint32_t samples, int16_t left, int16_t right, int32_t number = 0)
  {
    DFRAME* f = nullptr;
    EXPECT_EQ(DFrameMem(DFM_ALLOC, samples * 4, DFRAME_RECORD_SIZE, &f), 0);
    int16_t* s = reinterpret_cast<int16_t*>(f->data);
    for (uint32_t i = 0; i < samples; ++i) {
      s[2 * i] = left;
      s[2 * i + 1] = right;
    }
    f->length = samples * 4;
    f->frameNumber = number;
    d_ListAddHead(board->m_audioPlayQ[pair], f);
    return f;
  }
  // SetMode may set a start delay. It is cancelled here so that the first tick already delivers
  // sound.
  void play()
  {
    MEDIACMD c = cmd(2, 65520);
    ASSERT_EQ(board->SetMode(&c), 0);
    board->m_playUntilMs = 0;
  }

  std::unique_ptr<CAudioASIO> board;
};

TEST_F(AsioBoardTest, ChannelMaskTable)
{
  struct {
    uint32_t mask;
    int32_t outputs;
    int32_t outBuffers;
    uint32_t channels;
    int extraQueues;
  } cases[] = {
      {0x3, 8, 2, 0x3, 0},        {0xF, 8, 4, 0xF, 1},     {0x3F, 8, 6, 0x3F, 2},
      {0xFF, 8, 8, 0xFF, 3},      {0xFFFF, 24, 16, 0xFFFF, 7}, {0x7, 8, 6, 0x3F, 2},
      {0xFFFFFFFFu, 24, 6, 0x3F, 2}, // 24 channels: a mask not in the table
      {0xFFFFFFFFu, 32, 30, 0xFFFF, 15}, // 32 channels (the buffer list keeps room for 2 inputs)
  };
  for (auto& c : cases) {
    // Must be set before opening, as the board asks the driver for its channels then.
    g_config.outputs = c.outputs;
    g_config.inputs = c.outputs;
    CAudioASIO* b = open(c.mask);
    EXPECT_EQ(b->m_outBuffers, c.outBuffers) << std::hex << c.mask;
    EXPECT_EQ(b->m_audioChannels, c.channels) << std::hex << c.mask;
    int queues = 0;
    // Starts at 1, as only queues besides that of the first pair are counted: 4 buffers give 1, 6
    // give 2.
    for (int q = 1; q < DEVIO_AUDIO_PAIRS; ++q)
      if (b->m_audioPlayQ[q]) ++queues;
    EXPECT_EQ(queues, c.extraQueues) << std::hex << c.mask;
    // Two input buffers in each case, however many inputs the driver offers.
    EXPECT_EQ(b->m_inBuffers, 2);
    board.reset();
  }
}

TEST_F(AsioBoardTest, SurroundOutputsStartAtChannelTwo)
{
  g_config.outputNames = {"Front L", "Front R", "Center", "LFE", "Rear L", "Rear R", "Side L", "Side R"};
  CAudioASIO* b = open(0xF);
  EXPECT_EQ(b->m_hasSurround, 1);
  ASSERT_NE(FakeAsio::last, nullptr);
  // The four buffers take channels 2 to 5, here Center to Rear R.
  EXPECT_EQ(FakeAsio::last->channels[0], 2);
  EXPECT_EQ(FakeAsio::last->channels[3], 5);
  board.reset();
  b = open(0x3); // two buffers are always channels 0 and 1
  EXPECT_EQ(FakeAsio::last->channels[0], 0);
}

TEST_F(AsioBoardTest, SecondBoardAndMissingDriver)
{
  open(3);
  CAudioASIO second;
  second.m_noWorker = true;
  // While one board is open, a second is refused with its own code, -10, and not with the -1 of a
  // failed driver.
  EXPECT_EQ(second.Open(3, 0, 0, nullptr), -10);
  board.reset();
  g_config.outputs = g_config.inputs = 0;
  open(3, -1);
  board.reset();
  // Back to the defaults, so that only the failed init can be the cause of the next error.
  g_config = FakeConfig{};
  g_config.initOk = false;
  open(3, -1);
}

TEST_F(AsioBoardTest, DirectXDriverIsOnlyTheFallback)
{
  // Only skipped and fallback entries besides a DirectX one.
  kvCFGDeleteValue(KV_CFG_SHARED, "Software\\ASIO", "Fake");
  addDriver("Adobe", "{FAKE}", "Adobe ASIO");
  addDriver("DX", "{FAKE}", "ASIO DirectX Full Duplex");
  AsioDriverCatalog c;
  // Both entries are listed by the constructor; the choice between them is made only in Load.
  ASSERT_EQ(c.m_entries.size(), 2u);
  EXPECT_TRUE(c.Load(""));
  EXPECT_EQ(c.m_entries[(size_t)c.m_current].name, "ASIO DirectX Full Duplex");
  c.CloseCurrent();
  addDriver("Real", "{FAKE}", "Real Card");
  // The list is built with the catalog, so each added driver needs a new catalog to be seen.
  AsioDriverCatalog d;
  EXPECT_TRUE(d.Load(""));
  EXPECT_EQ(d.m_entries[(size_t)d.m_current].name, "Real Card");
  // Entries whose class is not registered are not listed.
  addDriver("Gone", "{NOT-THERE}", "Gone");
  AsioDriverCatalog e;
  for (const AsioDriverEntry& x : e.m_entries) EXPECT_NE(x.name, "Gone");
}

TEST_F(AsioBoardTest, FillsEachIntegerSampleType)
{
  struct {
    int32_t type;
    uint32_t bytes;
    std::vector<uint8_t> left; // first sample of the left buffer
  } cases[] = {
      {ASIOSTInt16LSB, 2, {0x34, 0x12}},
      {ASIOSTInt24LSB, 3, {0x00, 0x34, 0x12}},
      {ASIOSTInt32LSB, 4, {0x00, 0x00, 0x34, 0x12}},
  };
  for (auto& c : cases) {
    g_config.type = c.type;
    CAudioASIO* b = open(3);
    play();
    // Left and right differ, so swapped channels would show. The 64 samples fill the buffer
    // exactly, and one tick uses the frame up.
    queue(0, 64, 0x1234, -1);
    FakeAsio::last->tick();
    const uint8_t* l = FakeAsio::last->half(0);
    // Wider types hold the 16 bits at the top: 0x1234 becomes 0x123400 in 24 bits and 0x12340000
    // in 32, low byte first.
    EXPECT_EQ(std::vector<uint8_t>(l, l + c.bytes), c.left) << c.type;
    EXPECT_EQ(std::vector<uint8_t>(l + 63 * c.bytes, l + 64 * c.bytes), c.left) << c.type;
    EXPECT_EQ(b->MeterPass(), 1u); // the used-up frame is metered and freed
    EXPECT_EQ(b->m_pairLevelA[0] & 0xFFFF, 2 * 0x1234); // level word of 0x1234
    board.reset();
  }
}

// 5.1 and 7.1 played through the driver's buffers: the frames the board
// has played are metered, and the surround loudness group reads all the
// source's channels together, integrated and true peak as ffmpeg's ebur128
// reads the same samples.
TEST_F(AsioBoardTest, SurroundLoudnessOfThePlayedFramesAsFfmpeg)
{
  surroundref::BoardRoad<CAudioASIO> road;
  road.open = [&](int channels) {
    g_config.buffer = (int32_t)surroundref::kFrameSamples;  // one video frame a buffer
    // One bit for each channel: 6 channels give 0x3F and 8 give 0xFF.
    CAudioASIO* b = open((1u << channels) - 1);
    play();
    return b;
  };
  road.feed = [&](CAudioASIO* b, const surroundref::Surround& sig) {
    const int frames = surroundref::frames(sig);
    // Two ticks more than there are frames, so that the last queued frames are also used up and
    // reach the meter.
    for (int n = 0; n < frames + 2; ++n) {
      if (n < frames)
        for (int p = 0; p < sig.channels / 2; ++p) {
          const std::vector<int16_t> pair = surroundref::pairOf(sig, n, p);
          // The pair is interleaved, so its frame has half as many samples as the vector has
          // values. The queued zeros are overwritten before the tick plays them.
          DFRAME* f = queue(p, (uint32_t)(pair.size() / 2), 0, 0, n);
          memcpy(f->data, pair.data(), pair.size() * 2);
        }
      FakeAsio::last->tick();
      // Metering goes on until nothing is left, so each video frame is measured before the next is
      // queued.
      while (b->MeterPass() > 0) {
      }
    }
  };
  road.close = [&](CAudioASIO*) { board.reset(); };
  surroundref::expectSurroundLikeFfmpeg(m_dir, road);
}

TEST_F(AsioBoardTest, FloatDriverGetsSilence)
{
  g_config.type = ASIOSTFloat32LSB;
  open(3);
  play();
  queue(0, 64, 0x1234, 0x1234);
  FakeAsio::last->tick();
  const uint8_t* l = FakeAsio::last->half(0);
  // The buffer began as 0xEE and the queued frame isn't silent, so zeros prove that the board
  // wrote silence for a sample type it doesn't convert.
  for (int i = 0; i < 64 * 4; ++i) ASSERT_EQ(l[i], 0) << i;
}

TEST_F(AsioBoardTest, StartDelayIsSilentThenSoundStarts)
{
  CAudioASIO* b = open(3);
  b->m_playDelay = 1;
  b->m_playDelayScale = 1;
  // A frame period of ten seconds makes the delay far longer than the test runs, so the first tick
  // surely falls within it.
  b->m_framePeriodMs = 10000.0;
  MEDIACMD c = cmd(2, 65520);
  // SetMode is called directly because play() would cancel the delay.
  ASSERT_EQ(b->SetMode(&c), 0);
  ASSERT_NE(b->m_playUntilMs, 0u);
  queue(0, 64, 0x1111, 0x1111);
  FakeAsio::last->tick();
  const int16_t* l = reinterpret_cast<const int16_t*>(FakeAsio::last->half(0));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(l[i], 0) << i;
  EXPECT_EQ(d_ListCount(b->m_audioPlayQ[0]), 1u); // still waiting
  b->m_playUntilMs = vsyncGetCurMs() - 1;         // the delay has passed
  FakeAsio::last->tick();
  EXPECT_EQ(l[0], 0x1111);
  EXPECT_EQ(d_ListCount(b->m_audioPlayQ[0]), 0u);
}

TEST_F(AsioBoardTest, PairsKeepTheirOwnPositions)
{
  g_config.buffer = 32;
  CAudioASIO* b = open(0xF);
  play();
  queue(0, 64, 100, 100, 5);
  queue(1, 16, 200, 200, 5); // a shorter frame for pair 1
  FakeAsio::last->tick();
  const int16_t* p0 = reinterpret_cast<const int16_t*>(FakeAsio::last->half(0));
  // Buffer 2 is the left channel of pair 1.
  const int16_t* p1 = reinterpret_cast<const int16_t*>(FakeAsio::last->half(2));
  EXPECT_EQ(p0[31], 100);
  EXPECT_EQ(p1[15], 200);
  EXPECT_EQ(p1[16], 0); // pair 1 ran out: silence, pair 0 goes on
  // The position is in bytes: 32 samples of 4 bytes are 128, half of the 256-byte frame.
  EXPECT_EQ(b->m_pairIndex[0], 32u * 4);
}

TEST_F(AsioBoardTest, SyncAfterClearAnswersMinusOne)
{
  CAudioASIO* b = open(3);
  play();
  queue(0, 64, 1, 1, 42);
  FakeAsio::last->tick();
  uint32_t t = 0;
  // The frame is heard at once (no output latency): it is the one answered.
  for (int i = 0; i < 100 && b->SyncGetLocal(&t, 0, 0) < 0; ++i) kvOSSleep(1);
  EXPECT_EQ(b->SyncGetLocal(&t, 0, 0), 42);
  // With 1 as the second argument the answer is twice the frame number.
  EXPECT_EQ(b->SyncGetLocal(&t, 1, 0), 84);
  b->ClearPlayQ();
  EXPECT_EQ(b->SyncGetLocal(&t, 0, 0), -1);
}

TEST_F(AsioBoardTest, StoppedBoardDrainsItsQueues)
{
  CAudioASIO* b = open(3);
  MEDIACMD c = cmd(1);
  ASSERT_EQ(b->SetMode(&c), 0);
  queue(0, 64, 5, 5);
  FakeAsio::last->tick();
  // A stopped board still takes frames off the queue, so they don't pile up, and hands them on to
  // be metered and freed.
  EXPECT_EQ(d_ListCount(b->m_audioPlayQ[0]), 0u);
  EXPECT_EQ(b->MeterPass(), 1u);
}

TEST_F(AsioBoardTest, MessagesAndCommands)
{
  CAudioASIO* b = open(3);
  // Selector 1 asks whether the selector given as value is supported; the others are the messages
  // themselves. An unknown one, such as 99, is answered with 0.
  struct {
    int32_t selector, value, answer;
  } msgs[] = {{1, 2, 1}, {1, 4, 0}, {1, 10, 1}, {2, 0, 2}, {3, 0, 1}, {5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {99, 0, 0}};
  for (auto& m : msgs) EXPECT_EQ(b->Message(m.selector, m.value), m.answer) << m.selector;
  // The message only notes the request. The driver is reopened later in SetMode, outside the
  // driver's own callback.
  EXPECT_EQ(b->m_resetRequest, 1);
  MEDIACMD c = cmd(12);
  EXPECT_EQ(b->SetMode(&c), 0); // the reset request reopens the driver
  EXPECT_EQ(b->m_resetRequest, 0);
  c = cmd(7);
  EXPECT_EQ(b->SetMode(&c), -1);
  XJQAUDIO a{};
  EXPECT_EQ(b->GetAudioInfo(&a), 0);
  EXPECT_STREQ(a.name, "ASIO-Audio");
  EXPECT_EQ(a.wfx.channels, 2u);
}

// ---------------------------------------------------------------------------
// JACK.

class JackServer {
public:
  JackServer()
  {
    // The process number keeps test runs at the same time from sharing a server. The name goes
    // into the environment as well, where the JACK client of this process looks for it.
    m_name = "lumrix-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    std::vector<std::string> args = {"jackd", "-n", m_name, "-d", "dummy", "-r", "48000", "-p", "256"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change before the spawn.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Success only means that the process was started; the server may not accept clients yet. The
    // call returns its error directly, and -1 keeps the destructor from signalling a process that
    // isn't there.
    if (posix_spawnp(&m_pid, "jackd", &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~JackServer()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int st = 0;
      // Waiting leaves no zombie behind and makes sure that the server has ended before the next
      // test.
      waitpid(m_pid, &st, 0);
    }
    unsetenv("JACK_DEFAULT_SERVER");
  }
  bool started() const { return m_pid > 0; }

private:
  std::string m_name;
  pid_t m_pid = -1;
};

TEST_F(AsioBoardTest, JackDriverPlaysQueuedFrames)
{
  JackServer server;
  if (!server.started()) GTEST_SKIP() << "jackd could not be started";
  kvCFGDeleteValue(KV_CFG_SHARED, "Software\\ASIO", "Fake");
  addDriver("JACK", ASIO_JACK_CLSID, "JACK Audio Connection Kit");
  board = std::make_unique<CAudioASIO>();
  int32_t r = -1;
  // The server needs a moment to come up; the driver never starts one.
  for (int i = 0; i < 100 && (r = board->Open(3, 0, 0, nullptr)) != 0; ++i) {
    // Each try gets a new board, so nothing is left over from a failed Open. 100 tries at 50 ms
    // allow about five seconds.
    board.reset();
    kvOSSleep(50);
    board = std::make_unique<CAudioASIO>();
  }
  if (r != 0) GTEST_SKIP() << "the JACK dummy server did not come up";
  // The period given to jackd with -p.
  EXPECT_EQ(board->m_bufferSize, 256);
  EXPECT_EQ(board->m_outBuffers, 2);
  MEDIACMD c = cmd(2, 65520);
  ASSERT_EQ(board->SetMode(&c), 0);
  board->m_playUntilMs = 0;
  // Four frames of 1920 samples last 160 ms at 48 kHz, well within the two seconds of polling
  // below.
  for (int i = 0; i < 4; ++i) queue(0, 1920, 1000, -1000, i);
  bool drained = false;
  for (int i = 0; i < 400 && !drained; ++i) {
    drained = d_ListCount(board->m_audioPlayQ[0]) == 0;
    kvOSSleep(5);
  }
  EXPECT_TRUE(drained) << "the JACK callbacks did not take the frames";
  // The board is closed here while the server still runs; the server ends with this scope, but the
  // fixture's board would live until TearDown.
  EXPECT_EQ(board->Close(), 0);
}

TEST_F(AsioBoardTest, MissingJackServerIsAnErrorAtOpen)
{
  // A name that no server has, so a JACK server already running on the machine can't be reached.
  setenv("JACK_DEFAULT_SERVER", "lumrix-no-such-server", 1);
  // Without this the ordinary driver could be opened and hide the JACK error.
  kvCFGDeleteValue(KV_CFG_SHARED, "Software\\ASIO", "Fake");
  addDriver("JACK", ASIO_JACK_CLSID, "JACK Audio Connection Kit");
  open(3, -1);
  // Removed again so that later tests in this process don't look for the missing server.
  unsetenv("JACK_DEFAULT_SERVER");
}

} // namespace
