// The codec translator: ordered delivery with a fake codec whose workers
// finish in scrambled order, the list rules, stop during work, and real
// streams through the FFmpeg codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../fakeboard.h"
#include "../../../platform/codecinfo/streams.h"
#include "codecinfo.h"
#include "deviocodec.h"
#include "kvconfigkeys.h"

namespace {

constexpr uint32_t L(const char (&s)[5])
{
  return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
         (uint32_t)(uint8_t)s[3];
}

// --- Fake codec ------------------------------------------------------------------
// Writes the source's frame number into the destination after a delay that
// scrambles the order in which workers finish.
struct FakeState {
  std::mutex lock;
  std::vector<int32_t> finished; // frame numbers in the order conversions ended
  std::atomic<int> converts{0};
  std::atomic<int> open{0};
  std::atomic<int> delayMs{12};
  std::atomic<bool> block{false}; // conversions wait (bounded) while set
  std::atomic<int> blockMs{3000};  // the bound
  std::atomic<int32_t> failNumber{-1};
};
FakeState g_fake;

struct FakeInst {
  uint32_t mode;
  intptr_t items[32];
};

void* fakeOpen(void*, uint32_t mode, uint32_t, uint32_t, uint32_t)
{
  ++g_fake.open;
  return new FakeInst{mode, {}};
}
void fakeClose(void* p)
{
  --g_fake.open;
  delete static_cast<FakeInst*>(p);
}
std::atomic<intptr_t> g_lastQuality{-1};
int32_t fakeSetItem(void* p, uint32_t item, intptr_t v)
{
  if (item == KVCODEC_ITEM_QUALITY && static_cast<FakeInst*>(p)->mode == KVCODEC_MODE_COMPRESS) g_lastQuality = v;
  if (item < 32) static_cast<FakeInst*>(p)->items[item] = v;
  return 0;
}
int32_t fakeGetItem(void* p, uint32_t item, intptr_t* v)
{
  *v = item < 32 && item != KVCODEC_ITEM_SEQUENTIAL ? static_cast<FakeInst*>(p)->items[item] : 0;
  return 0;
}
int32_t fakeCs(void*, uint32_t) { return 0; }
int32_t fakeSetPriv(void*, const void*, uint32_t*) { return 0; }
int32_t fakeGetPriv(void*, void*, uint32_t* l)
{
  *l = 0;
  return 0;
}
int32_t fakeMeta(void*, const XJQINFO*) { return 0; }
int32_t fakeConvert(void*, DFRAME* src, DFRAME* dst)
{
  const int32_t n = src->frameNumber;
  // Frames 0, 3, 6 ... take longest, so later frames finish first.
  const int d = g_fake.delayMs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(d * ((3 - n % 3) % 3) + 1));
  for (int i = 0; i < g_fake.blockMs / 10 && g_fake.block; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ++g_fake.converts;
  {
    std::lock_guard<std::mutex> g(g_fake.lock);
    g_fake.finished.push_back(n);
  }
  if (n == g_fake.failNumber) return KVCODEC_ERR_DECODE;
  if (!dst->data || dst->capacity < 8) return KVCODEC_ERR_SPACE;
  memcpy(dst->data, &n, sizeof(n));
  memcpy(dst->data + 4, "conv", 4);
  dst->length = 8;
  return 0;
}

const KVCODEC_PROVIDER kFake = {fakeOpen,    fakeClose,   fakeSetItem, fakeGetItem, fakeCs,
                                fakeSetPriv, fakeGetPriv, fakeMeta,    fakeConvert, nullptr, nullptr};

// --- Board ---------------------------------------------------------------------
class CodecBoard : public FakeBoard {
public:
  CodecBoard(uint32_t compression, int32_t w, int32_t h, uint32_t boardNumber = 0) : FakeBoard(boardNumber)
  {
    m_vid.bmi.compression = compression;
    m_vid.bmi.width = w;
    m_vid.bmi.height = h;
    m_vid.bmi.bitCount = 16;
    m_vid.rate = 25;
    m_vid.scale = 1;
    m_vid.quality = 5000;
    m_frameBytesBase = w * h * 2;
  }
  uint32_t GetBoardCount() override { return boards; }
  uint32_t GetNativeFourCC() override { return 0x32767579u; }
  uint32_t GetBitDepth() override { return depth; }
  uint32_t boards = 1;
  uint32_t depth = 8;
};

class CodecTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    DevioCodecRegister();
    {
      std::lock_guard<std::mutex> g(g_fake.lock);
      g_fake.finished.clear();
    }
    g_fake.converts = 0;
    g_fake.delayMs = 12;
    g_fake.block = false;
    g_fake.blockMs = 3000;
    g_fake.failNumber = -1;
    m_live = liveFrames();
  }
  void TearDown() override
  {
    kvcodecSetProvider(nullptr);
    DevioStoreTest::TearDown();
  }
  static DFRAME* frame(int32_t number, uint32_t bytes = 64)
  {
    DFRAME* f = fakeFrame(number, 1, bytes);
    if (f) {
      f->length = bytes < 16 ? bytes : 16;
      memcpy(f->data, &number, sizeof(number));
    }
    return f;
  }
  // Waits (bounded) until the list holds n frames.
  static bool waitCount(d_List* list, uint32_t n, int ms = 20000)
  {
    for (int i = 0; i < ms / 5 && d_ListCount(list) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return d_ListCount(list) >= n;
  }
  static std::vector<int32_t> numbers(d_List* list)
  {
    std::vector<int32_t> v;
    for (DFRAME* f : framesOldestFirst(list)) {
      int32_t n;
      memcpy(&n, f->data, sizeof(n));
      v.push_back(n);
    }
    return v;
  }
  bool leaksSettle()
  {
    for (int i = 0; i < 2000 && liveFrames() != m_live; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return liveFrames() == m_live;
  }
  uint64_t m_live = 0;
};

// Whether the thread has opened the first record-side codec (read under the
// instance lock, as the thread writes the slot).
bool recordCodecOpen(CAVCodec* c)
{
  std::lock_guard<std::mutex> g(c->m_instanceLock);
  return c->m_recCodec[0] != nullptr;
}

TEST_F(CodecTest, ThreadCountTable)
{
  CodecBoard board(L("AVdn"), 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  const uint32_t phys = std::min(32u, kvOSGetNumCpu(0));
  const uint32_t logical = kvOSGetNumCpu(1);
  struct {
    uint32_t code, channels, want;
  } cases[] = {
      {0x3031446D, 1, 1},
      {0x61766331, 2, 1},
      {0x4156646E, 2, 12},
      {0x646E7268, 1, 6},
      {0x61693132, 3, 12},
      {0x6D6A7032, 2, 2 * logical},
      {0x64687664, 2, 2 * phys},
      {0x32314241, 1, std::min(12u, 3 * phys)},
      {0x44484643, 1, std::min(16u, phys)},
      {0x61706368, 1, std::min(32u, logical)},
      {0x76323130, 1, phys},
  };
  for (const auto& k : cases) EXPECT_EQ(c->GetThreadCount(k.code, k.channels), k.want) << std::hex << k.code;
  CAVCodec::Delete(c);
}

// Four boards, at most two internal channels, DNxHD: 12 / 2 = 6 workers;
// board 1 starts at processor 6.
TEST_F(CodecTest, WorkerRuleAndProcessorRange)
{
  kvcodecSetProvider(&kFake);
  setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 2);
  CodecBoard board(0x4156646E, 64, 32, 1);
  board.boards = 4;
  board.m_openFlags = 1; // board number 1
  CAVCodec* c = new CAVCodec(&board, 0);
  EXPECT_EQ(c->OpenCodecs(), 6u);
  EXPECT_EQ(c->m_threadCount.load(), 6u);
  EXPECT_EQ(c->m_playBase, 6u % kvOSGetNumCpu(1));
  EXPECT_EQ(DevioCodecWorkerCount(), 6);
  for (int w = 0; w < 6; ++w) EXPECT_TRUE(c->m_playCodec[w] && c->m_recCodec[w]) << w;
  EXPECT_EQ(c->m_playCodec[6], nullptr);
  CAVCodec::Delete(c);
  EXPECT_EQ(DevioCodecWorkerCount(), 0);
  EXPECT_EQ(g_fake.open.load(), 0);

  // A compression whose count is 1 still gets two workers.
  CodecBoard imx(0x3031446D, 720, 608);
  c = new CAVCodec(&imx, 0);
  EXPECT_EQ(c->OpenCodecs(), 2u);
  CAVCodec::Delete(c);
}

// Picture sizes the instances are given for DV-HD and IMX.
TEST_F(CodecTest, InstanceSizesByFamily)
{
  kvcodecSetProvider(&kFake);
  struct {
    uint32_t code;
    int32_t height, width;
    uint32_t rate, option;
    intptr_t wantH, wantW;
    uint32_t scale = 1;
  } cases[] = {
      {0x64687664, 1080, 1920, 25, 0, 1080, 1440}, {0x64687664, 1080, 1920, 30, 0, 1080, 1280},
      {0x64687664, 1080, 1920, 25000, 0, 1080, 1440, 1000}, {0x64687664, 1080, 1920, 30000, 0, 1080, 1280, 1001},
      {0x64687664, 720, 1280, 50, 0, 720, 960},    {0x64687664, 1080, 1920, 25, 1, 1080, 1920},
      {0x3031446D, 486, 720, 30, 0, 512, 720},     {0x3031446D, 576, 720, 25, 0, 608, 720},
      {0x3031446D, -576, 720, 25, 0, 608, 720},    {0x4156646E, 1080, 1920, 25, 0, 1080, 1920},
  };
  for (const auto& k : cases) {
    CodecBoard board(k.code, k.width, k.height);
    board.m_vid.rate = k.rate;
    board.m_vid.scale = k.scale;
    CAVCodec* c = new CAVCodec(&board, 0);
    c->SetOption(k.option);
    ASSERT_GE(c->OpenCodecs(), 2u);
    for (KVCODEC_HANDLE h : {c->m_playCodec[0], c->m_recCodec[0]}) {
      ASSERT_NE(h, nullptr);
      intptr_t hh = 0, ww = 0;
      codecGetItem(h, KVCODEC_ITEM_HEIGHT, &hh);
      codecGetItem(h, KVCODEC_ITEM_WIDTH, &ww);
      EXPECT_EQ(hh, k.wantH) << std::hex << k.code << std::dec << " " << k.height;
      EXPECT_EQ(ww, k.wantW) << std::hex << k.code << std::dec << " " << k.height;
    }
    CAVCodec::Delete(c);
  }
}

TEST_F(CodecTest, DeliversInArrivalOrderWhenWorkersFinishScrambled)
{
  kvcodecSetProvider(&kFake);
  CodecBoard board(0x4156646E, 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  board.m_codec = c;
  c->StartThread();
  ASSERT_TRUE(c->IsRunning());
  // The board's play path hands frames to the translator while it runs.
  ASSERT_EQ(g_devioServices.codecPlayTarget(c), c->GetCompPlayList());
  const int n = 30;
  for (int i = 0; i < n; ++i) {
    DFRAME* f = frame(i);
    ASSERT_TRUE(d_ListAddHead(c->GetCompPlayList(), f));
  }
  ASSERT_TRUE(waitCount(board.GetPlayQueue(), n));
  std::vector<int32_t> want(n);
  for (int i = 0; i < n; ++i) want[i] = i;
  EXPECT_EQ(numbers(board.GetPlayQueue()), want);
  {
    std::lock_guard<std::mutex> g(g_fake.lock);
    EXPECT_FALSE(std::is_sorted(g_fake.finished.begin(), g_fake.finished.end())) << "workers did finish out of order";
  }
  // Record side: captured frames become file frames on the record queue.
  for (int i = 0; i < n; ++i) ASSERT_TRUE(d_ListAddHead(c->GetCompRecList(), frame(100 + i, 4096)));
  ASSERT_TRUE(waitCount(board.GetRecQueue(), n));
  std::vector<int32_t> got = numbers(board.GetRecQueue());
  for (int i = 0; i < n; ++i) EXPECT_EQ(got[i], 100 + i);
  board.m_codec = nullptr;
  CAVCodec::Delete(c);
  board.ClearQueues(true, true);
  EXPECT_TRUE(leaksSettle());
  EXPECT_EQ(g_fake.open.load(), 0);
}

// Pass-through frames keep their bytes and length and reach no codec; a
// failed conversion is not delivered; a skipped frame with a long record
// backlog is freed unconverted.
TEST_F(CodecTest, PassThroughFailureAndSkipRules)
{
  kvcodecSetProvider(&kFake);
  g_fake.delayMs = 1;
  g_fake.failNumber = 2;
  CodecBoard board(0x4156646E, 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  for (int i = 0; i < 4; ++i) {
    DFRAME* f = frame(i);
    if (i == 1) {
      f->flags |= AVCODEC_F_PASSTHROUGH;
      memcpy(f->data + 4, "PASSPASSPASS", 12);
    }
    d_ListAddHead(c->GetCompPlayList(), f);
  }
  // 17 record frames, the oldest with the skip marker.
  for (int i = 0; i < 17; ++i) {
    DFRAME* f = frame(200 + i, 4096);
    if (i == 0) f->flags |= AVCODEC_F_SKIP;
    d_ListAddHead(c->GetCompRecList(), f);
  }
  c->StartThread();
  ASSERT_TRUE(waitCount(board.GetPlayQueue(), 3));
  ASSERT_TRUE(waitCount(board.GetRecQueue(), 16));
  std::vector<DFRAME*> play = framesOldestFirst(board.GetPlayQueue());
  ASSERT_EQ(play.size(), 3u);
  EXPECT_EQ(play[0]->frameNumber, 0);
  EXPECT_EQ(play[1]->frameNumber, 1);
  EXPECT_EQ(play[1]->length, 16u);
  EXPECT_EQ(memcmp(play[1]->data + 4, "PASSPASSPASS", 12), 0);
  EXPECT_EQ(play[2]->frameNumber, 3) << "the failed frame 2 is not delivered";
  EXPECT_EQ(c->m_failed.load(), 1u);
  std::vector<int32_t> rec = numbers(board.GetRecQueue());
  ASSERT_EQ(rec.size(), 16u);
  EXPECT_EQ(rec.front(), 201) << "the skipped frame was freed";
  CAVCodec::Delete(c);
  board.ClearQueues(true, true);
  EXPECT_TRUE(leaksSettle());
  {
    std::lock_guard<std::mutex> g(g_fake.lock);
    EXPECT_EQ(std::count(g_fake.finished.begin(), g_fake.finished.end(), 1), 0) << "pass-through reached the codec";
    EXPECT_EQ(std::count(g_fake.finished.begin(), g_fake.finished.end(), 200), 0) << "skipped frame converted";
  }
}

TEST_F(CodecTest, FlushMarkerAndFlushKeep)
{
  CodecBoard board(0x4156646E, 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  d_List* list = board.GetPlayQueue();
  for (int i = 0; i < 5; ++i) d_ListAddHead(list, frame(i));
  c->m_flushQ(list, 2);
  EXPECT_EQ(numbers(list), (std::vector<int32_t>{3, 4})) << "the 3 oldest go";
  for (int i = 5; i < 8; ++i) d_ListAddHead(list, frame(i));
  DFRAME* f = frame(9);
  f->positionFlags = AVCODEC_POS_FLUSH | AVCODEC_POS_NO_SPLIT;
  EXPECT_EQ(c->AddToList(list, f), 1);
  EXPECT_EQ(numbers(list), (std::vector<int32_t>{6, 7, 9})) << "two newest kept, then the frame";
  // Frames owned elsewhere are only unlinked.
  DFRAME* foreign = frame(10);
  foreign->flags |= DFRAME_F_FOREIGN;
  d_ListAddHead(list, foreign);
  c->m_clearQ(list);
  EXPECT_EQ(d_ListCount(list), 0u);
  EXPECT_EQ(foreign->link[2], 0u);
  foreign->flags &= ~DFRAME_F_FOREIGN;
  DFrameMem(DFM_FREE, 0, 0, &foreign);
  // Option word and list helpers.
  EXPECT_EQ(c->SetOption(7), 7u);
  EXPECT_EQ(c->SetOption(0xFFFFFFFFu), 7u);
  EXPECT_EQ(c->RecQueuedBytes(), 0u);
  for (int i = 0; i < 3; ++i) d_ListAddHead(c->GetDpxRecList(), frame(i));
  EXPECT_EQ(c->RecQueuedBytes(), 3u * 16u);
  EXPECT_EQ(c->CountRecFrames(), 3u);
  EXPECT_EQ(c->NextPlayList(), nullptr);
  c->ClearRecQ();
  CAVCodec::Delete(c);
  EXPECT_TRUE(leaksSettle());
}

// A job whose turn never comes is dropped with both frames.
TEST_F(CodecTest, JobTimeoutDropsBothFrames)
{
  kvcodecSetProvider(&kFake);
  g_fake.delayMs = 0;
  CodecBoard board(0x4156646E, 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  c->m_turnPolls = 5;
  CodecJob blocker{};
  ASSERT_TRUE(d_ListAddHead(c->m_jobs, &blocker));
  c->StartThread();
  d_ListAddHead(c->GetCompPlayList(), frame(1));
  for (int i = 0; i < 2000 && c->m_dropped.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(c->m_dropped.load(), 1u);
  EXPECT_EQ(d_ListCount(board.GetPlayQueue()), 0u);
  d_ListRemove(c->m_jobs, &blocker);
  CAVCodec::Delete(c);
  EXPECT_TRUE(leaksSettle());
}

// Stopping while jobs are converting returns, and every frame is freed.
TEST_F(CodecTest, StopDuringWorkNeverHangs)
{
  kvcodecSetProvider(&kFake);
  g_fake.block = true; // each conversion waits up to 3 s
  CodecBoard board(0x4156646E, 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  for (int i = 0; i < 20; ++i) d_ListAddHead(c->GetCompPlayList(), frame(i));
  c->StartThread();
  for (int i = 0; i < 400 && d_ListCount(c->m_jobs) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(d_ListCount(c->m_jobs), 2u);
  const auto t0 = std::chrono::steady_clock::now();
  c->ClearPlayQ();
  CAVCodec::Delete(c); // jobs still blocked: the translator outlives its owner
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(10));
  g_fake.block = false;
  board.ClearQueues(true, true);
  EXPECT_TRUE(leaksSettle());
  for (int i = 0; i < 2000 && g_fake.open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_fake.open.load(), 0) << "instances closed by the last job";
  EXPECT_EQ(d_ListCount(board.GetPlayQueue()), 0u) << "late jobs deliver nothing";
}

// A stop whose thread outlasts it (jobs blocked past its wait) lets the
// thread go; the next start opens instances of its own. The ones the
// let-go thread left are closed once, when no job holds them: none lost.
TEST_F(CodecTest, InstancesALetGoThreadLeftAreClosedNotLost)
{
  kvcodecSetProvider(&kFake);
  g_fake.blockMs = 20000;
  g_fake.block = true;
  CodecBoard board(0x4156646E, 64, 32);
  board.m_compression = 4096;  // record and play instances
  CAVCodec* c = new CAVCodec(&board, 0);
  for (int i = 0; i < 20; ++i) d_ListAddHead(c->GetCompPlayList(), frame(i));
  c->StartThread();
  for (int i = 0; i < 400 && d_ListCount(c->m_jobs) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(d_ListCount(c->m_jobs), 2u);
  const int firstSet = g_fake.open.load();
  ASSERT_GT(firstSet, 0);
  c->StopThread();  // the thread still waits for its jobs: let go
  c->ClearPlayQ();
  c->StartThread();
  g_fake.block = false;
  for (int i = 0; i < 2000 && g_fake.open.load() <= firstSet; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(g_fake.open.load(), firstSet) << "the new thread opened instances of its own";
  CAVCodec::Delete(c);
  board.ClearQueues(true, true);
  EXPECT_TRUE(leaksSettle());
  for (int i = 0; i < 2000 && g_fake.open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_fake.open.load(), 0) << "every instance closed, the let-go thread's included";
}

// The board's quality item reaches the running translator and its
// record-side codecs.
TEST_F(CodecTest, QualityItemReachesTranslator)
{
  kvcodecSetProvider(&kFake);
  CodecBoard board(0x4156646E, 64, 32);
  board.m_compression = 4096;
  CAVCodec* c = new CAVCodec(&board, 0);
  board.m_codec = c;
  c->StartThread();
  for (int i = 0; i < 400 && !recordCodecOpen(c); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(recordCodecOpen(c));
  MEDIACMD cmd;
  mcmdBuildSetItem(&cmd, 902, 50);
  board.SetModeFormatItem(&cmd, false);
  EXPECT_EQ(c->GetQuality(), 5000u);
  EXPECT_EQ(g_lastQuality.load(), 5000);
  board.m_codec = nullptr;
  CAVCodec::Delete(c);
}

// Settings from the caller's thread while the translator's thread opens
// and closes its codec instances, start after start: no call reaches a
// closed instance, and every instance is closed at the end.
TEST_F(CodecTest, SettingsWhileTheThreadOpensAndClosesInstances)
{
  kvcodecSetProvider(&kFake);
  CodecBoard board(0x4156646E, 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  XJQVIDEO record = board.m_vid; // private data of the translator's own compression
  record.bmi.size = sizeof record;
  std::thread caller([&] {
    XJQINFO info{};
    uint32_t q = 0;
    while (!done) {
      c->SetQuality(q++ % 10000);
      c->SetNewGuid();
      c->SetMetaData(&info);
      c->SetPrivateData(&record);
      (void)c->GetQuality();
      ++calls;
    }
  });
  for (int i = 0; i < 15; ++i) {
    c->StartThread();
    for (int k = 0; k < 400 && !recordCodecOpen(c); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c->StopThread();
  }
  done = true;
  caller.join();
  EXPECT_GT(calls.load(), 0);
  CAVCodec::Delete(c);
  EXPECT_EQ(g_fake.open.load(), 0);
}

// The identifiers and information record of every open instance.
struct InstanceState {
  std::vector<std::vector<uint8_t>> guids;
  std::vector<std::string> reels;     // information text 76
  std::vector<int32_t> firstNumbers;  // information number 0
};
InstanceState instanceState(CAVCodec* c)
{
  InstanceState s;
  std::lock_guard<std::mutex> g(c->m_instanceLock);
  for (uint32_t w = 0; w < AVCODEC_MAX_WORKERS; ++w)
    for (KVCODEC_HANDLE h : {c->m_recCodec[w], c->m_playCodec[w]}) {
      if (!h) continue;
      intptr_t guid = 0, meta = 0;
      codecGetItem(h, KVCODEC_ITEM_GUID, &guid);
      codecGetItem(h, KVCODEC_ITEM_METADATA, &meta);
      const uint8_t* g16 = reinterpret_cast<const uint8_t*>(guid);
      s.guids.emplace_back(g16, g16 + 16);
      const XJQINFO* info = reinterpret_cast<const XJQINFO*>(meta);
      s.reels.push_back(info && info->text[76] ? info->text[76] : "<none>");
      s.firstNumbers.push_back(info ? info->number[0] : -2);
    }
  return s;
}

// CineForm: each record gives every instance of the board one fresh
// identifier, the instances the thread opens after it included, and each
// instance holds the board's information record.
TEST_F(CodecTest, CineFormRecordsGiveFreshIdentifiersAndTheBoardsInformation)
{
  CodecBoard board(0x44484643u, 640, 360);
  XJQINFO info{};
  for (int32_t& n : info.number) n = -1;
  char reel[] = "Reel 7";
  info.text[76] = reel;
  info.number[0] = 42;
  board.SetBoardInfo(&info);
  CAVCodec* c = new CAVCodec(&board, 0);
  c->SetNewGuid(); // a record before the thread has opened its instances
  c->StartThread();
  for (int k = 0; k < 20000 && !recordCodecOpen(c); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(recordCodecOpen(c));
  const std::vector<uint8_t> zero(16, 0);
  const InstanceState opened = instanceState(c);
  ASSERT_GE(opened.guids.size(), 2u);
  for (size_t i = 0; i < opened.guids.size(); ++i) {
    EXPECT_NE(opened.guids[i], zero) << "instance " << i;
    EXPECT_EQ(opened.guids[i], opened.guids[0]) << "instance " << i;
    EXPECT_EQ(opened.reels[i], "Reel 7") << "instance " << i;
  }
  // Two more records: two more identifiers, each new; the instances hold
  // the record the board hands over.
  std::vector<std::vector<uint8_t>> seen{opened.guids[0]};
  for (int record = 0; record < 2; ++record) {
    info.number[0] = 100 + record;
    c->SetNewGuid();
    c->SetMetaData(&info);
    const InstanceState s = instanceState(c);
    ASSERT_EQ(s.guids.size(), opened.guids.size());
    for (const auto& g : seen) EXPECT_NE(s.guids[0], g) << "record " << record;
    seen.push_back(s.guids[0]);
    for (size_t i = 0; i < s.guids.size(); ++i) {
      EXPECT_EQ(s.guids[i], s.guids[0]) << "record " << record << " instance " << i;
      EXPECT_EQ(s.reels[i], "Reel 7") << "record " << record << " instance " << i;
      EXPECT_EQ(s.firstNumbers[i], 100 + record) << "record " << record << " instance " << i;
    }
  }
  CAVCodec::Delete(c);
}

// A compression without a codec: the thread ends, frames stay for the board.
TEST_F(CodecTest, NoCodecLeavesFramesQueued)
{
  CodecBoard board(L("zzzz"), 64, 32);
  CAVCodec* c = new CAVCodec(&board, 0);
  d_ListAddHead(c->GetCompPlayList(), frame(1));
  c->StartThread();
  for (int i = 0; i < 400 && c->m_running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(c->m_running.load(), 0u);
  EXPECT_EQ(c->m_threadCount.load(), 1u);
  EXPECT_EQ(d_ListCount(c->GetCompPlayList()), 1u);
  c->ClearPlayQ();
  CAVCodec::Delete(c);
  EXPECT_TRUE(leaksSettle());
}

// --- Real streams through the FFmpeg codecs -------------------------------------
struct RealCase {
  const char* name;
  uint32_t code;
  int w, h, frames;
  const char* args;
};

class RealStream : public CodecTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealStream, PlayFramesMatchFfmpeg)
{
  const RealCase& rc = GetParam();
  std::string dir = codectest::TempDir();
  std::string path = dir + "/s.mov";
  codectest::Stream s;
  std::vector<uint8_t> ref;
  if (!codectest::MakeStream(path, rc.w, rc.h, rc.frames, rc.args) || !codectest::ReadPackets(path, &s) ||
      !codectest::Reference(path, "uyvy422", &ref)) {
    codectest::RemoveDir(dir);
    GTEST_SKIP() << "ffmpeg cannot make the stream";
  }
  CodecBoard board(rc.code, rc.w, rc.h);
  CAVCodec* c = new CAVCodec(&board, 0);
  c->StartThread();
  for (const codectest::Packet& p : s.packets) {
    DFRAME* f = frame((int32_t)p.index, (uint32_t)p.data.size());
    memcpy(f->data, p.data.data(), p.data.size());
    f->length = (uint32_t)p.data.size();
    ASSERT_TRUE(d_ListAddHead(c->GetCompPlayList(), f));
  }
  // Long-GOP decoders hold pictures back for reordering; when the stream
  // stops the translator drains them, so the clip's last picture is shown.
  const uint32_t want = (uint32_t)rc.frames;
  for (int i = 0; i < 4000 && d_ListCount(board.GetPlayQueue()) < want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(d_ListCount(board.GetPlayQueue()), want);
  const size_t bytes = (size_t)rc.w * rc.h * 2;
  int32_t last = -1;
  for (DFRAME* f : framesOldestFirst(board.GetPlayQueue())) {
    ASSERT_EQ(f->length, bytes);
    ASSERT_GE(f->frameNumber, 0);
    ASSERT_LT((size_t)f->frameNumber, ref.size() / bytes);
    ASSERT_EQ(f->frameNumber, last + 1) << "display order";
    last = f->frameNumber;
    EXPECT_GE(codectest::Psnr(f->data, ref.data() + (size_t)f->frameNumber * bytes, bytes), 45.0)
        << rc.name << " frame " << f->frameNumber;
  }
  // Played again from the start (a seek back): the drained decoder takes a
  // new stream and gives every picture again, in order.
  if (c->m_playSequential) {
    board.ClearQueues(true, true);
    for (const codectest::Packet& p : s.packets) {
      DFRAME* f = frame((int32_t)p.index, (uint32_t)p.data.size());
      memcpy(f->data, p.data.data(), p.data.size());
      f->length = (uint32_t)p.data.size();
      ASSERT_TRUE(d_ListAddHead(c->GetCompPlayList(), f));
    }
    ASSERT_TRUE(waitCount(board.GetPlayQueue(), want));
    int32_t n = 0;
    for (DFRAME* f : framesOldestFirst(board.GetPlayQueue())) {
      ASSERT_EQ(f->frameNumber, n++) << "second run";
      EXPECT_GE(codectest::Psnr(f->data, ref.data() + (size_t)f->frameNumber * bytes, bytes), 45.0);
    }
  }
  // A corrupt frame is counted and dropped; the stream goes on.
  if (!c->m_playSequential) {
    const uint32_t before = d_ListCount(board.GetPlayQueue());
    DFRAME* bad = frame(1000, 300);
    memset(bad->data, 0x5A, 300);
    bad->length = 300;
    d_ListAddHead(c->GetCompPlayList(), bad);
    DFRAME* good = frame(0, (uint32_t)s.packets[0].data.size());
    memcpy(good->data, s.packets[0].data.data(), s.packets[0].data.size());
    good->length = (uint32_t)s.packets[0].data.size();
    d_ListAddHead(c->GetCompPlayList(), good);
    ASSERT_TRUE(waitCount(board.GetPlayQueue(), before + 1));
    for (int i = 0; i < 400 && c->m_failed.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c->m_failed.load(), 1u);
  }
  CAVCodec::Delete(c);
  board.ClearQueues(true, true);
  EXPECT_TRUE(leaksSettle());
  codectest::RemoveDir(dir);
}

// Record side: captured 2vuy pictures become DNxHR frames through the FFmpeg
// encoder, in order, and decode back close to what was captured.
TEST_F(CodecTest, RecordEncodesCapturedPictures)
{
  const int w = 640, h = 360, n = 8;
  std::string dir = codectest::TempDir();
  std::string path = dir + "/src.mov";
  std::vector<uint8_t> pictures;
  if (!codectest::MakeStream(path, w, h, n, "-c:v prores_ks -profile:v 3") ||
      !codectest::Reference(path, "uyvy422", &pictures)) {
    codectest::RemoveDir(dir);
    GTEST_SKIP() << "ffmpeg cannot make the pictures";
  }
  const size_t bytes = (size_t)w * h * 2;
  CodecBoard board(L("AVdn"), w, h);
  CAVCodec* c = new CAVCodec(&board, 0);
  c->StartThread();
  for (int i = 0; i < n; ++i) {
    DFRAME* f = frame(i, (uint32_t)bytes);
    memcpy(f->data, pictures.data() + (size_t)i * bytes, bytes);
    f->length = (uint32_t)bytes;
    ASSERT_TRUE(d_ListAddHead(c->GetCompRecList(), f));
  }
  ASSERT_TRUE(waitCount(board.GetRecQueue(), n));
  KVDEC_PARAMS p{L("AVdn"), w, h, KVCODEC_CS_2VUY, 1, nullptr, 0};
  KVDECODER* d = kvdecOpen(&p, nullptr);
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> out(bytes);
  int i = 0;
  for (DFRAME* f : framesOldestFirst(board.GetRecQueue())) {
    EXPECT_EQ(f->frameNumber, i) << "arrival order";
    EXPECT_LT(f->length, bytes) << "compressed";
    uint32_t got = 0;
    int64_t tag = 0;
    int32_t r = kvdecDecode(d, f->data, f->length, 1, i, out.data(), (uint32_t)bytes, &got, &tag);
    if (r == KVCODEC_PENDING) r = kvdecDrain(d, out.data(), (uint32_t)bytes, &got, &tag);
    ASSERT_EQ(r, KVCODEC_OK) << kvcodecResultText(r);
    EXPECT_GE(codectest::Psnr(out.data(), pictures.data() + (size_t)i * bytes, bytes), 35.0) << i;
    if (r == KVCODEC_OK) kvdecReset(d);
    ++i;
  }
  kvdecClose(d);
  CAVCodec::Delete(c);
  board.ClearQueues(true, true);
  EXPECT_TRUE(leaksSettle());
  codectest::RemoveDir(dir);
}

const RealCase kReal[] = {
    {"mpeg2_longgop", L("mpg2"), 640, 360, 30, "-c:v mpeg2video -g 15 -bf 2 -q:v 2"},
    {"dnxhr_jobs", L("AVdn"), 640, 360, 12, "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p"},
};
INSTANTIATE_TEST_SUITE_P(Streams, RealStream, ::testing::ValuesIn(kReal),
                         [](const ::testing::TestParamInfo<RealCase>& i) { return std::string(i.param.name); });

} // namespace
