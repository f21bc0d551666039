// Board creation at open with recording boards registered in the slots of
// the cascade; slots left empty stand for back-ends that are not built.
#include <array>
#include <string>
#include <thread>

#include "devio.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"

namespace {

struct SlotConfig {
  int32_t kind = DEVIO_KIND_NONE;
  int32_t openResult = 0;
  uint32_t videoChannels = 1;
  uint32_t audioChannels = 0;
  uint32_t syncPriority = 0;
  int created = 0;
  int liveAtCreation = -1;
  uint32_t lastFlags = 0;
  const void* lastName = nullptr;
};
std::array<SlotConfig, DEVIO_SLOT_COUNT> g_slots;
std::vector<int32_t> g_created; // slots in creation order

template <int Slot>
CDevio* makeBoard(uint32_t flags)
{
  SlotConfig& c = g_slots[Slot];
  c.created++;
  c.liveAtCreation = ApiBoard::live();
  g_created.push_back(Slot);
  ApiBoard* b = new ApiBoard(flags, c.kind);
  b->defaultOpenResult = c.openResult;
  b->videoChannels = c.videoChannels;
  b->audioChannels = c.audioChannels;
  b->syncPriority = c.syncPriority;
  b->onOpen = [](FakeBoard& f) { g_slots[Slot].lastFlags = f.opens.back().flags; };
  return b;
}

template <int Slot>
void reg(int32_t kind, int32_t openResult = 0)
{
  g_slots[Slot].kind = kind;
  g_slots[Slot].openResult = openResult;
  DevioRegisterBoardKind(Slot, &makeBoard<Slot>, nullptr);
}

class OpenTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    DFRAMEMEM_STATS st;
    DFrameMemGetStats(&st);
    m_pool = st.poolSize;
    g_devioApi = DevioInterfaceState{};
    g_devioApi.hardwareScanned = 1;
    g_devioSettings = DevioProcessSettings{};
    g_devio.openHandles = g_devio.previewHandles = 0;
    for (auto& s : g_slots) s = SlotConfig{};
    g_created.clear();
    for (int i = 0; i < DEVIO_SLOT_COUNT; ++i) DevioRegisterBoardKind(i, nullptr, nullptr);
  }
  void TearDown() override
  {
    if (h) avClose(&h);
    EXPECT_EQ(ApiBoard::live(), 0);
    for (int i = 0; i < DEVIO_SLOT_COUNT; ++i) DevioRegisterBoardKind(i, nullptr, nullptr);
    DFrameMem(DFM_SET_POOL, uint32_t(m_pool), 0, nullptr);
    g_devioApi = DevioInterfaceState{};
    DevioStoreTest::TearDown();
  }
  AvHandle* h = nullptr;
  uint64_t m_pool = 0;
};

TEST_F(OpenTest, NoBackEndBuiltOpensNothing)
{
  EXPECT_EQ(avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(avOpen(0xFFFFFFFF, 3, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(avOpen(0, 0, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(g_devioApi.processHandle, nullptr);
  EXPECT_EQ(g_devioApi.openCalls, 0);
}

TEST_F(OpenTest, PreviewOnlyOpensTheDisplayAlone)
{
  LogCapture log;
  reg<DEVIO_SLOT_DECKLINK>(DEVIO_KIND_DECKLINK);
  reg<DEVIO_SLOT_VGA>(DEVIO_KIND_VGA);
  h = avOpen(1, 0, 0xC0000100u, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_DECKLINK].created, 0);
  ASSERT_NE(h->videoBoards[0], nullptr);
  EXPECT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_VGA);
  EXPECT_EQ(h->audioBoards[0], nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_VGA].lastFlags & AV_OPEN_NO_AUDIO, AV_OPEN_NO_AUDIO);
  EXPECT_EQ(g_devioApi.processHandle, h);
  EXPECT_EQ(log.count("Internal channel forced to VGA preview (0xC0040100)"), 1u);
  EXPECT_EQ(g_devio.openHandles, 1);
  EXPECT_EQ(avClose(&h), 0u);
  EXPECT_EQ(g_devio.openHandles, 0);
}

TEST_F(OpenTest, AFailedBoardIsGoneBeforeTheNextStep)
{
  reg<DEVIO_SLOT_DECKLINK>(DEVIO_KIND_DECKLINK, -1);
  reg<DEVIO_SLOT_MATROX>(DEVIO_KIND_MATROX);
  reg<DEVIO_SLOT_VGA>(DEVIO_KIND_VGA);
  h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ((std::vector<int32_t>{DEVIO_SLOT_DECKLINK, DEVIO_SLOT_MATROX}), g_created);
  EXPECT_EQ(g_slots[DEVIO_SLOT_MATROX].liveAtCreation, 0);
  EXPECT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_MATROX);
  EXPECT_EQ(h->videoBoards[1], nullptr);
  EXPECT_EQ(g_devioApi.hardwareOpen, 1);
}

TEST_F(OpenTest, ChannelLimitLeavesNothingOpen)
{
  LogCapture log;
  reg<DEVIO_SLOT_MATROX>(DEVIO_KIND_MATROX);
  EXPECT_EQ(avOpen(1, 0, 1, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_MATROX].created, 1);
  EXPECT_EQ(ApiBoard::live(), 0);
  EXPECT_EQ(g_devioApi.processHandle, nullptr);
  EXPECT_EQ(log.count("Attempt to open channel 1 only 0 channels exist"), 1u);
  setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 1);
  h = avOpen(1, 0, 1, nullptr, nullptr, 0, nullptr);
  EXPECT_NE(h, nullptr);
}

// The engine opens its output on one thread while its loader opens boards
// on another: every open counts once and the count comes back to nothing.
TEST_F(OpenTest, OpensOnSeveralThreadsBalanceTheirCount)
{
  reg<DEVIO_SLOT_VGA>(DEVIO_KIND_VGA);
  constexpr int kThreads = 4, kRounds = 40;
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&opened] {
      for (int i = 0; i < kRounds; ++i) {
        AvHandle* own = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
        if (!own) continue;
        ++opened;
        ReadProcessSettings();
        avClose(&own);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(opened.load(), kThreads * kRounds);
  EXPECT_EQ(g_devioApi.openCalls, 0);
  EXPECT_EQ(ApiBoard::live(), 0);
}

TEST_F(OpenTest, AudioMaskLimitedForTwoBoards)
{
  LogCapture log;
  reg<DEVIO_SLOT_MATROX>(DEVIO_KIND_MATROX);
  h = avOpen(3, 0xFF, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->videoCount, 2u);
  EXPECT_EQ(h->audioMask, 15u);
  EXPECT_EQ(log.count("only 2 channels of audio per board or 6 on single out"), 1u);
}

TEST_F(OpenTest, NameDrivenBoards)
{
  reg<DEVIO_SLOT_SHMEM>(DEVIO_KIND_SHMEM);
  reg<DEVIO_SLOT_FABRIC>(DEVIO_KIND_FABRIC);
  std::string shm = std::string(AV_SHMEM_IDENTIFIER) + "Assimilate";
  h = avOpen(1, 0, AV_OPEN_NAME, &shm[0], nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_SHMEM].lastFlags & 0xFFu, 4u);
  avClose(&h);

  // "mtx:" with a channel number tries the fabric although it is disabled.
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableMatroxFabric", 1);
  setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 4);
  char mtx[] = "mtx:studio-feed";
  h = avOpen(1, 0, AV_OPEN_NAME | 2, mtx, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_FABRIC);
  avClose(&h);

  // A name that is no source at all is refused before any board.
  char bogus[] = "/no/such/file.mov";
  EXPECT_EQ(avOpen(1, 0, AV_OPEN_NAME, bogus, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_SHMEM].created + g_slots[DEVIO_SLOT_FABRIC].created, 2);
}

// A channel's "SourceName" setting names the source its unnamed opens take
// (a caller that opens by number reaches a board found only by name); it is
// checked as a caller's name is, and other channels are not touched.
TEST_F(OpenTest, ConfiguredSourceNameOpensANameDrivenBoard)
{
  reg<DEVIO_SLOT_AJA>(DEVIO_KIND_AJA);
  reg<DEVIO_SLOT_FABRIC>(DEVIO_KIND_FABRIC);
  setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 4);
  struct Case {
    const char* channel0;   // SourceName of channel 0 (nullptr: none)
    const char* channel1;
    uint32_t channel;       // opened
    int32_t kind;           // DEVIO_KIND_NONE: the open fails
  } cases[] = {
      {nullptr, nullptr, 0, DEVIO_KIND_AJA},
      {"mtx://play", nullptr, 0, DEVIO_KIND_FABRIC},
      {"", nullptr, 0, DEVIO_KIND_AJA},
      {nullptr, "mtx://play", 0, DEVIO_KIND_AJA},
      {nullptr, "mtx://rec", 1, DEVIO_KIND_FABRIC},
      {"/no/such/file.mov", nullptr, 0, DEVIO_KIND_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel0 ? c.channel0 : "-") + " " + (c.channel1 ? c.channel1 : "-"));
    setString(KVCFG_XJQ_INTERNAL0, "SourceName", c.channel0 ? c.channel0 : "");
    setString(KVCFG_XJQ_INTERNAL_PREFIX "1", "SourceName", c.channel1 ? c.channel1 : "");
    g_slots[DEVIO_SLOT_FABRIC].lastFlags = 0;
    h = avOpen(1, 0, c.channel, nullptr, nullptr, 0, nullptr);
    if (c.kind == DEVIO_KIND_NONE) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->videoBoards[0]->m_boardKind, c.kind);
    if (c.kind == DEVIO_KIND_FABRIC) {
      EXPECT_NE(g_slots[DEVIO_SLOT_FABRIC].lastFlags & AV_OPEN_NAME, 0u);
    }
    avClose(&h);
  }
}

TEST_F(OpenTest, MasterIsTheHighestPriorityEarlierOnATie)
{
  reg<DEVIO_SLOT_MATROX>(DEVIO_KIND_MATROX);
  g_slots[DEVIO_SLOT_MATROX].syncPriority = 5;
  h = avOpen(3, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  auto* first = static_cast<ApiBoard*>(h->videoBoards[0]);
  auto* second = static_cast<ApiBoard*>(h->videoBoards[1]);
  EXPECT_EQ(first->master, first);
  EXPECT_EQ(second->master, first);
  avClose(&h);
  second = nullptr;
  // A strictly higher priority wins.
  g_slots[DEVIO_SLOT_MATROX].syncPriority = 1;
  h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<ApiBoard*>(h->videoBoards[0])->master, h->videoBoards[0]);
}

TEST_F(OpenTest, DisplayFirstEvenForAudioOnly)
{
  reg<DEVIO_SLOT_MATROX>(DEVIO_KIND_MATROX);
  reg<DEVIO_SLOT_VGA>(DEVIO_KIND_VGA);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "ForceVGAFirst", 1);
  h = avOpen(0, 3, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_VGA);
  EXPECT_EQ(g_slots[DEVIO_SLOT_MATROX].created, 0);
}

TEST_F(OpenTest, HardwareOnlyRefusesTheDisplay)
{
  reg<DEVIO_SLOT_VGA>(DEVIO_KIND_VGA);
  EXPECT_EQ(avOpen(1, 0, AV_OPEN_HW_ONLY, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(ApiBoard::live(), 0);
  EXPECT_EQ(g_devio.openHandles, 0);
}

TEST_F(OpenTest, ScreenCaptureUsesPcAudioOrItsOwn)
{
  LogCapture log;
  reg<DEVIO_SLOT_SCREENCAP>(DEVIO_KIND_SCREENCAP);
  g_slots[DEVIO_SLOT_SCREENCAP].audioChannels = 3;
  reg<DEVIO_SLOT_WASAPI>(DEVIO_KIND_WASAPI, -1);
  reg<DEVIO_SLOT_WAVE>(DEVIO_KIND_WAVE);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "NoInternalAudioVideo", 1);
  h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_WASAPI].created, 1);
  EXPECT_EQ(g_slots[DEVIO_SLOT_WAVE].created, 0);
  EXPECT_EQ(h->audioBoards[0], h->videoBoards[0]);
  EXPECT_EQ(h->audioChannels[0], 3u);
  EXPECT_EQ(log.count("NULL AUDIO"), 1u);
  // The shared object is closed and deleted once.
  EXPECT_EQ(avClose(&h), 0u);
}

TEST_F(OpenTest, AudioOnlyOpenGetsOnePcAudioBoard)
{
  reg<DEVIO_SLOT_VGA>(DEVIO_KIND_VGA);
  reg<DEVIO_SLOT_WAVE>(DEVIO_KIND_WAVE);
  g_slots[DEVIO_SLOT_WAVE].audioChannels = 3;
  h = avOpen(0, 3, AV_OPEN_NO_VIDEO, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->videoBoards[0], nullptr);
  ASSERT_NE(h->audioBoards[0], nullptr);
  EXPECT_EQ(h->audioBoards[0]->m_boardKind, DEVIO_KIND_WAVE);
  EXPECT_EQ(h->audioBoards[1], nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_VGA].created, 0);
  // An audio-only handle is not counted as an open video handle.
  EXPECT_EQ(g_devio.openHandles, 0);
  avClose(&h);
  EXPECT_EQ(g_devio.openHandles, 0);
  g_slots[DEVIO_SLOT_WAVE].openResult = -1;
  EXPECT_EQ(avOpen(0, 3, AV_OPEN_NO_VIDEO, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST_F(OpenTest, SlotsOutOfRangeAreRefused)
{
  EXPECT_EQ(DevioRegisterBoardKind(-1, &makeBoard<0>, nullptr), -1);
  EXPECT_EQ(DevioRegisterBoardKind(DEVIO_SLOT_COUNT, &makeBoard<0>, nullptr), -1);
  EXPECT_FALSE(DevioBoardKindRegistered(DEVIO_SLOT_VGA));
  // A probe that answers false skips the step without making a board.
  DevioRegisterBoardKind(DEVIO_SLOT_VGA, &makeBoard<DEVIO_SLOT_VGA>, [](uint32_t) { return false; });
  EXPECT_EQ(avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(g_slots[DEVIO_SLOT_VGA].created, 0);
}

} // namespace
