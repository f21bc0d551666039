// Scope engine core: settings, slot commands, published pictures, the feed
// queues and format rules, and the workers' start and stop.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "kvaudiopairs.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

// Fixture that counts live scope pictures around each test. The count is taken after the base
// class has set up and compared after the test body has ended, so engines local to the body are
// already destroyed and must have freed their lists, worker pictures and unpublished pictures. A
// test that makes a picture has to publish it or free it itself, or the final comparison fails.
class ScopeEngine : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices; // the engine's own hooks stay
    // A starting count, not an assumed zero, keeps pictures that already existed out of the
    // comparison.
    baseline_ = WvPlaneCount();
  }
  void TearDown() override
  {
    // EXPECT lets the base TearDown run even when the counts differ.
    EXPECT_EQ(WvPlaneCount(), baseline_) << "scope pictures left behind";
    DevioStoreTest::TearDown();
  }
  uint32_t baseline_ = 0;
};

TEST_F(ScopeEngine, FirstEngineWritesItsSettings)
{
  { CWaveVector e(nullptr); }
  // 99 is none of the expected values, so a read that left v untouched would show. The engine in
  // the block above is already gone, so the values come from the store.
  uint32_t v = 99;
  ASSERT_TRUE(getDword("XJQ\\Advanced\\DevIO", "ShowFPS", &v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(getDword("XJQ\\Advanced\\DevIO", "VectorScopeDPXMatrix", &v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(getDword("XJQ\\Advanced\\DevIO", "PlayAudioComputerSpeakers", &v));
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(getDword("XJQ\\Config", "HSScopeCalibration", &v));
  EXPECT_EQ(v, 0u);
  // An invalid DPX matrix is used as sRGB; the store keeps what it holds.
  setDword("XJQ\\Advanced\\DevIO", "VectorScopeDPXMatrix", 5);
  CWaveVector e(nullptr);
  EXPECT_EQ(e.m_dpxMatrix, 0x1000u);
  ASSERT_TRUE(getDword("XJQ\\Advanced\\DevIO", "VectorScopeDPXMatrix", &v));
  EXPECT_EQ(v, 5u);
}

TEST_F(ScopeEngine, SlotCommandTable)
{
  CWaveVector e(nullptr);
  // Type 3 with bits 30 and 1: luma-only goes, parade comes.
  Cmd set = item(15, 64007, 1, 0x40 | 0x100 | 0x400 | 0x10, 3);
  // Bit 1 does not survive and bit 29 takes its place: 0x40000002 goes in and 0x60000000 is read
  // back below.
  set->start = int32_t(0x40000002u);
  set->end = 0;
  set->speed = 20;
  e.SetMode(set.c());
  Cmd get = item(14, 64007, 1);
  EXPECT_EQ(e.SetMode(get.c()), 3);
  EXPECT_EQ(uint32_t(get->start), 0x60000000u);
  EXPECT_EQ(get->end, 1) << "intensity 0 is kept as 1";
  EXPECT_EQ(get->speed, 0) << "speed 20 is out of range";
  // Flag 0x10 alone is enough to carry the speed. 10000 is accepted where 20 above left the speed
  // at 0.
  Cmd speed = item(15, 64007, 1, 0x10);
  speed->speed = 10000;
  e.SetMode(speed.c());
  e.SetMode(get.c());
  EXPECT_EQ(get->speed, 10000);
  // Level 150 is kept as 100.
  Cmd level = item(15, 64011, 1, 0x40 | 0x100 | 0x400, 50);
  level->start = 150;
  // One word carries two settings: the upper 16 bits of 0x00070009 give highHalf 7, the lower 16
  // bits give lowHalf 9.
  level->end = int32_t(0x00070009);
  e.SetMode(level.c());
  EXPECT_EQ(e.GetScopeIntensity(1), 100);
  EXPECT_EQ(e.GetScopeQuality(1), 50);
  EXPECT_EQ(e.m_slots[1].highHalf, 7);
  EXPECT_EQ(e.m_slots[1].lowHalf, 9);
  // Slot 6 is refused in all four fields; -1 means slot 0.
  Cmd bad = item(14, 64007, 6);
  // The refusal shows in the return value as well as in the four fields, so a caller may check
  // either.
  EXPECT_EQ(e.SetMode(bad.c()), -1);
  EXPECT_EQ(bad->value, -1);
  EXPECT_EQ(bad->start, -1);
  EXPECT_EQ(bad->end, -1);
  EXPECT_EQ(bad->speed, -1);
  Cmd zero = item(15, 64007, -1, 0x40, 6);
  e.SetMode(zero.c());
  EXPECT_EQ(e.m_slots[0].type, 6u);
  // Rectangle from the two mask words.
  Cmd rect = item(15, 64007, 2, 0x20);
  // Each mask packs two 16-bit numbers. videoMask holds x above y, audioMask holds width above
  // height, so the slot gets 10, 20, 300 and 200.
  rect->videoMask = (10u << 16) | 20u;
  rect->audioMask = (300u << 16) | 200u;
  e.SetMode(rect.c());
  EXPECT_EQ(e.m_slots[2].x, 10);
  EXPECT_EQ(e.m_slots[2].y, 20);
  EXPECT_EQ(e.m_slots[2].width, 300);
  EXPECT_EQ(e.m_slots[2].height, 200);
  // The direct call takes the type first and the slot second. Here it is slot 7 that is out of
  // range.
  EXPECT_EQ(e.SetScopeType(1, 7), -1);
}

TEST_F(ScopeEngine, PictureListsFollowTheType)
{
  CWaveVector e(nullptr);
  e.SetScopeType(6, 0);
  ASSERT_NE(e.m_slots[0].pictures, nullptr);
  for (int i = 0; i < 11; ++i) {
    ScopePicture* p = nullptr;
    ASSERT_EQ(e.MakeScopePicture(&p, 8, 8, 0, true), 0);
    e.PublishScopePicture(0, &p, 6);
    // Publishing takes the picture over and clears the caller's pointer, so the caller must not
    // free it afterwards.
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(e.PublishedCount(0), 10u) << "the eleventh frees the oldest";
  // Eleven pictures were made and ten are alive, which shows that the one dropped from the list
  // was really freed and not just unlinked.
  EXPECT_EQ(WvPlaneCount(), baseline_ + 10);
  EXPECT_EQ(e.TrimScopePictures(0), 0);
  EXPECT_EQ(e.PublishedCount(0), 1u);
  // The same settings twice keep the list; other settings rebuild it.
  e.SetScopeFlags(4, 0);
  e.SetScopeFlags(4, 0);
  EXPECT_NE(e.m_slots[0].pictures, nullptr);
  // A plane type has no list: publishing frees at once, no new-picture flag.
  e.SetScopeType(3, 0);
  EXPECT_EQ(e.m_slots[0].pictures, nullptr);
  // Cleared first, so that the publishes to the list type above cannot decide the check below.
  e.m_newPicture = 0;
  ScopePicture* p = nullptr;
  e.MakeScopePicture(&p, 8, 8, 0, true);
  e.PublishScopePicture(0, &p, 3);
  EXPECT_EQ(e.m_newPicture.load(), 0);
  // Back at the baseline: the picture left by the trim went with the list when the type changed,
  // and the one just published was freed at once.
  EXPECT_EQ(WvPlaneCount(), baseline_);
  // Row pitches by target kind.
  const struct {
    // Kind 14 packs 48 pixels into 128 bytes and rounds up to whole groups: 1920 / 48 = 40 groups
    // give 5120 bytes, while 1280 needs 27 groups and gives 3456. The other kinds are plain
    // multiples of the width: 3, 6, 8 and 4 bytes a pixel.
    uint32_t kind, width, pitch;
  } pitches[] = {{14, 1920, 5120}, {14, 1280, 3456}, {5, 100, 300}, {31, 100, 600}, {32, 100, 800}, {1, 100, 400}};
  for (const auto& c : pitches) {
    e.SetPlaneTarget(1, nullptr, 0, c.kind);
    ScopePicture* q = nullptr;
    // Height comes before width in this call. The target has no memory behind it; its kind is
    // enough to settle the pitch.
    ASSERT_EQ(e.MakeScopePicture(&q, 4, c.width, 1, false), 0);
    EXPECT_EQ(q->pitch, c.pitch) << "kind " << c.kind << " width " << c.width;
    // This picture was never published, so it still belongs to the test.
    CWaveVector::FreeScopePicture(q);
  }
}

TEST_F(ScopeEngine, VideoFormatRules)
{
  CWaveVector e(nullptr);
  const struct {
    int32_t w, h;
    uint32_t pitch;
    int32_t wantW;
    uint32_t blanking;
  } cases[] = {
      {1920, 1112, 3840, 1920, 32}, {1920, 1080, 3840, 1920, 0}, {720, 486, 1440, 720, 0},
      {720, 512, 1440, 720, 26},    {640, 486, 1440, 720, 0},    {640, 486, 1280, 640, 0}, // frames too narrow for 720
  };
  for (const auto& c : cases) {
    // The height goes in negative and is expected back positive. The pitch decides the 640 cases:
    // 1440 bytes hold 720 two-byte pixels, so the width is widened to 720, while 1280 bytes hold
    // just 640. Blanking is the excess over the picture height: 1112 - 1080 = 32 and 512 - 486 =
    // 26.
    XJQVIDEO v = videoFormat(c.w, -c.h, 0x32767579u, 16, c.pitch);
    e.SetVideoInfo(&v);
    EXPECT_EQ(e.m_video.bmi.width, c.wantW) << c.w << "x" << c.h << " pitch " << c.pitch;
    EXPECT_EQ(e.m_video.bmi.height, c.h);
    EXPECT_EQ(e.m_blankingLines, c.blanking) << c.w << "x" << c.h;
    if (c.wantW == 720) {
      EXPECT_EQ(e.m_video.bytesPerLine, 1440u);
    }
  }
  // These bounds come from the last table entry, 640x486 with a pitch of 1280. Appending a case
  // changes what is expected here.
  uint32_t l, t, r, b;
  e.GetActiveArea(&l, &t, &r, &b);
  EXPECT_EQ(r, 640u);
  EXPECT_EQ(b, 486u);
}

TEST_F(ScopeEngine, QueuesKeepTheNewest)
{
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(16, 2, 0x32767579u, 16, 32);
  e.SetVideoInfo(&v);
  e.m_enabled = 1; // frames are taken; the workers start with the first
  const uint64_t before = liveFrames();
  uint8_t px[64] = {};
  DFRAME* a = frameOf(px, 64);
  DFRAME* b = frameOf(px, 64);
  a->frameNumber = 1;
  b->frameNumber = 2;
  e.AddVideoFrame(a);
  e.AddVideoFrame(b);
  // AddVideoFrame does not take over the caller's reference, so the test frees its own frames.
  // Frames put in with d_ListAddHead further down are instead left for the queue to free.
  freeFrame(a);
  freeFrame(b);
  // A worker may already have taken the frame, so an empty queue is valid too. If a frame is still
  // there, it must be the newer one.
  EXPECT_LE(d_ListCount(&e.m_videoQ), 1u);
  if (auto* head = static_cast<DFRAME*>(d_ListHead(&e.m_videoQ))) {
    EXPECT_EQ(head->frameNumber, 2);
  }
  // Audio: two a pair, the pair count bounds the index.
  e.SetScopeType(19, 3); // an audio scope, so the analysis queue fills
  e.SetAudioPairs(2);
  XJQAUDIO au;
  memset(&au, 0, sizeof(au));
  au.wfx.bitsPerSample = 16;
  au.wfx.samplesPerSec = 48000;
  e.SetAudioInfo(&au);
  // The block size is written back into the caller's structure: two channels of 16 bits make 4
  // bytes.
  EXPECT_EQ(au.wfx.blockAlign, 4);
  for (int i = 0; i < 3; ++i) {
    DFRAME* f = frameOf(px, 64);
    f->frameNumber = 10 + i;
    e.AddAudioFrame(f, 0);
    freeFrame(f);
  }
  // With two pairs set, the valid indices are 0 and 1, so index 2 must leave its queue empty.
  DFRAME* over = frameOf(px, 64);
  e.AddAudioFrame(over, 2);
  freeFrame(over);
  EXPECT_LE(d_ListCount(&e.m_audioQ[0]), 2u);
  EXPECT_EQ(d_ListCount(&e.m_audioQ[2]), 0u);
  // Exact counts can be checked only once no worker can take frames. Stopping leaves the queues
  // filled: of frames 10, 11 and 12 the oldest was dropped, and 11 is now at the tail.
  e.StopThread();
  EXPECT_EQ(d_ListCount(&e.m_audioQ[0]), 2u);
  EXPECT_EQ(static_cast<DFRAME*>(d_ListTail(&e.m_audioQ[0]))->frameNumber, 11);
  // Taking: with pair 1 alone holding a frame the take goes on; with pair 0
  // alone it stops.
  e.SetVideoInfo(nullptr); // empties every queue
  DFRAME* one = frameOf(px, 64);
  d_ListAddHead(&e.m_audioQ[1], one);
  DFRAME* got[WV_AUDIO_PAIRS] = {};
  uint32_t stamps[WV_AUDIO_PAIRS] = {};
  EXPECT_EQ(e.TakeAudioFrames(got, stamps), 0);
  EXPECT_NE(got[1], nullptr);
  // Taken frames belong to the caller, which has to release them for the live count to match at
  // the end.
  CWaveVector::ReleaseAudioFrames(got);
  e.SetVideoInfo(nullptr);
  DFRAME* zero = frameOf(px, 64);
  d_ListAddHead(&e.m_audioQ[0], zero);
  EXPECT_EQ(e.TakeAudioFrames(got, stamps), -1);
  e.SetVideoInfo(nullptr);
  EXPECT_EQ(liveFrames(), before);
}

// A board announces its format again after a frame in it has come (the
// feed takes a new format from the frame itself): the paused picture is
// kept for the scopes; another format still empties the queue.
TEST_F(ScopeEngine, AFormatAnnouncedAgainKeepsTheFrameTakenInIt)
{
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(16, 2, 0x32767579u, 16, 32);
  e.SetVideoInfo(&v);
  e.m_enabled = 1;
  const uint64_t before = liveFrames();
  uint8_t px[64] = {};
  DFRAME* a = frameOf(px, 64);
  a->frameNumber = 7;
  e.AddVideoFrame(a);
  freeFrame(a);
  // A separate structure with equal contents, so the format has to be recognised by its values and
  // not by its address.
  XJQVIDEO again = v;
  e.SetVideoInfo(&again);
  ASSERT_EQ(d_ListCount(&e.m_videoQ), 1u);
  EXPECT_EQ(static_cast<DFRAME*>(d_ListHead(&e.m_videoQ))->frameNumber, 7);
  XJQVIDEO other = videoFormat(16, 4, 0x32767579u, 16, 32);
  e.SetVideoInfo(&other);
  EXPECT_EQ(d_ListCount(&e.m_videoQ), 0u);
  // The workers are stopped before counting, so none can still be holding a frame.
  e.StopThread();
  EXPECT_EQ(liveFrames(), before);
}

TEST_F(ScopeEngine, ChannelLevelsAndGain)
{
  // Peaks per channel of four pairs, on the 0..65535 scale.
  CWaveVector e(nullptr);
  XJQAUDIO au;
  memset(&au, 0, sizeof(au));
  au.wfx.bitsPerSample = 16;
  au.wfx.samplesPerSec = 48000;
  e.SetAudioInfo(&au);
  e.SetAudioPairs(2);
  // Samples alternate between the two channels of a pair, and a level is twice the largest
  // magnitude. -32768 would give 65536 and is capped at 65535; -200 gives 400. In the second pair
  // 7 gives 14 and -8 gives 16.
  int16_t p0[8] = {100, -200, 16384, 5, -32768, 0, 0, 0};
  int16_t p1[8] = {1, 2, 3, 4, 5, 6, 7, -8};
  DFRAME* frames[WV_AUDIO_PAIRS] = {frameOf(p0, sizeof(p0)), frameOf(p1, sizeof(p1))};
  e.ComputeAudioLevels(frames, 0);
  EXPECT_EQ(e.m_levels[0], 65535);
  EXPECT_EQ(e.m_levels[1], 400);
  EXPECT_EQ(e.m_levels[2], 14);
  EXPECT_EQ(e.m_levels[3], 16);
  CWaveVector::ReleaseAudioFrames(frames);
  int16_t g[4] = {-3, 3, 30000, -30000};
  // The count is in samples, so g[2] and g[3] stay untouched here. Halves are cut toward zero:
  // -1.5 becomes -1 and 1.5 becomes 1.
  AudioGain16(g, 2, 0.5f);
  EXPECT_EQ(g[0], -1);
  EXPECT_EQ(g[1], 1);
  AudioGain16(g + 2, 2, 2.0f);
  EXPECT_EQ(g[2], 32767) << "gain saturates";
  EXPECT_EQ(g[3], -32768);
}

TEST_F(ScopeEngine, RecordCopiedOnlyWhenTheBlockHoldsIt)
{
  CWaveVector e(nullptr);
  XJQVIDEO sd = videoFormat(720, 576, 0x32767579u, 16, 1440);
  e.SetVideoInfo(&sd);
  e.SetScopeType(2, 0);
  // The 76 bytes are the command block's header, which counts toward its size. A total of 8408
  // bytes is just enough for the record and 8407 is one too few. The call returns the slot's type,
  // 2, in both cases; flag 0x2000 alone tells whether the record was copied.
  for (uint32_t size : {8407u - 76u, 8408u - 76u}) {
    Cmd c(size);
    c->command = 14;
    c->item = 64019;
    c->value = 0;
    c->start = 1024;
    c->end = 768;
    // A known pattern makes a partial copy into the short block visible.
    memset(c->data, 0xEE, 16);
    EXPECT_EQ(e.SetMode(c.c()), 2);
    const bool copied = (c->flags & 0x2000) != 0;
    EXPECT_EQ(copied, size + 76 == 8408) << size + 76;
    if (copied) {
      VectorGraticule g;
      memcpy(&g, c->data, sizeof(g));
      EXPECT_EQ(g.width, 1024);
      EXPECT_EQ(g.height, 768);
      EXPECT_EQ(g.matrix, 2) << "576 lines: BT.601";
    } else {
      EXPECT_EQ(c->data[0], 0xEE) << "nothing written past a short block";
    }
  }
  XJQVIDEO hd = videoFormat(1280, 720, 0x32767579u, 16, 2560);
  e.SetVideoInfo(&hd);
  Cmd c(sizeof(VectorGraticule));
  c->command = 14;
  c->item = 64019;
  c->start = 1000;
  c->end = 1000;
  e.SetMode(c.c());
  VectorGraticule g;
  memcpy(&g, c->data, sizeof(g));
  EXPECT_EQ(g.matrix, 8) << "720 lines: BT.709";
}

TEST_F(ScopeEngine, StopEndsEveryWorkerWhileFramesFlow)
{
  // Six busy slots fed from another thread; deleting the engine joins all
  // workers (none is terminated) and frees every frame and picture.
  const uint64_t before = liveFrames();
  // Held by pointer so that the engine can be destroyed before the frames are counted. The
  // explicit reset also matters for target, which is declared later and would otherwise be
  // destroyed while the engine could still draw into it.
  auto e = std::make_unique<CWaveVector>(nullptr);
  XJQVIDEO v = videoFormat(64, 32, 0x32767579u, 16, 128);
  e->SetVideoInfo(&v);
  const uint32_t types[WV_SLOTS] = {6, 3, 2, 4, 19, 8};
  std::vector<uint8_t> target(64 * 32 * 6);
  for (int i = 0; i < WV_SLOTS; ++i) {
    e->SetScopeType(types[i], i);
    Cmd c(sizeof(WaveGraticule));
    c->command = 14;
    c->item = 64019;
    c->value = i;
    c->start = 256;
    c->end = 256;
    e->SetMode(c.c());
  }
  e->SetPlaneTarget(1, target.data(), 64 * 32 * 2, 5);
  e->Enable(true);
  std::vector<uint8_t> px(128 * 32, 0x80);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
      e->AddVideoFrame(f);
      freeFrame(f);
      std::this_thread::yield();
    }
  });
  // This has to stay an EXPECT: an ASSERT would return with the feeder still joinable, and
  // destroying such a thread ends the process.
  EXPECT_TRUE(waitFor(*e, [&] { return e->PublishedCount(0) > 0 && e->m_slots[1].contentStamp != 0; }));
  // The feeder uses the engine through a reference, so it must be joined before the engine is
  // deleted.
  stop = true;
  feeder.join();
  e.reset(); // the workers are mid-cycle: each ends and is joined

  EXPECT_EQ(liveFrames(), before);
}

} // namespace

namespace {

TEST_F(ScopeEngine, DrawingSurfaceServices)
{
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(1920, 1080, 0x32767579u, 16, 3840);
  e.SetVideoInfo(&v);
  uint32_t l, t, r, b;
  // Right and bottom beyond the frame are cut to its size, 1920 and 1080.
  e.SetActiveArea(0, 0, 5000, 5000);
  e.GetActiveArea(&l, &t, &r, &b);
  EXPECT_EQ(r, 1920u);
  EXPECT_EQ(b, 1080u);
  // All ones in right and bottom select the whole frame, and the 100 and 50 given for left and top
  // are dropped.
  e.SetActiveArea(100, 50, 0xFFFFFFFFu, 0xFFFFFFFFu);
  e.GetActiveArea(&l, &t, &r, &b);
  EXPECT_EQ(l, 0u);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(r, 1920u);
  EXPECT_EQ(b, 1080u);
  // Grab requests: one pending at a time, the value at most 100.
  EXPECT_EQ(e.RequestStillGrab("/tmp/x.png", "png", 250), 1);
  EXPECT_EQ(e.m_grabValue, 100);
  EXPECT_EQ(e.RequestStillGrab("/tmp/y.png", "png", 5), 0);
  // Stream events: the ten newest.
  for (int i = 0; i < 11; ++i) e.AddStreamEvent(i, 1700000000 + i, "event", uint32_t(i));
  EXPECT_EQ(e.StreamEventCount(), 10u);
}

TEST_F(ScopeEngine, GetDataStaysInTheDataArea)
{
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(64, 4, 0x32767579u, 16, 128);
  e.SetVideoInfo(&v);
  std::vector<uint8_t> px(128 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
  DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
  // The frame goes straight into the queue of an engine that was never enabled, so it stays there
  // for the read.
  d_ListAddHead(&e.m_videoQ, f);
  Cmd c = item(14, 64012, 8);
  c->value = 7; // start
  c->start = 1;
  c->end = 3;
  e.SetMode(c.c());
  EXPECT_EQ(c->videoMask, 4u) << "start rounded to a pixel pair group";
  EXPECT_EQ(c->audioMask, 1u);
  EXPECT_EQ(c->speed, 16);
  const uint16_t* w = reinterpret_cast<const uint16_t*>(c->data);
  EXPECT_EQ(w[0], 128 + 8);
  EXPECT_EQ(w[8], uint8_t(256 + 8));
  // A request far larger than the block is cut at the block's data area.
  Cmd big = item(14, 64012, -1);
  // The block declares 100 data bytes after its 76-byte header. The pattern set right behind them
  // must survive the read.
  big->size = 76 + 100;
  big->start = 0;
  big->end = 4;
  memset(big->data + 100, 0x5A, 16);
  e.SetMode(big.c());
  EXPECT_EQ(big->data[100], 0x5A);
  EXPECT_LE(big->value, 100);
  e.SetVideoInfo(&v); // frees the frame
}

TEST_F(ScopeEngine, PicturesGoToTheirRectangleOnTheCanvas)
{
  CWaveVector e(nullptr);
  std::vector<uint8_t> canvas(200 * 100 * 4, 0);
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDrawType(1, 200, 100, 800, canvas.data(), &s), 0);
  e.SetDraw(s);
  e.SetScopeType(6, 1);
  // Packed like the mask words of the slot command: x 50 above y 10, then width 40 above height
  // 20.
  e.SetScopeSize(1, (50u << 16) | 10u, (40u << 16) | 20u);
  // The change number is read before publishing, with no waiting, so that a different number
  // afterwards proves the publish was announced.
  const uint32_t seen = kvdrawWaitChange(s, 0xFFFFFFFFu, 0);
  ScopePicture* p = nullptr;
  ASSERT_EQ(e.MakeScopePicture(&p, 4, 4, 1, true), 0);
  for (uint32_t i = 0; i < 16; ++i) memcpy(p->buf + 4 * i, "\x10\x20\x30\xFF", 4);
  e.PublishScopePicture(1, &p, 6);
  EXPECT_NE(kvdrawWaitChange(s, seen, 0), seen) << "viewers are told";
  size_t inside = 0, outside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      // The 4x4 picture has to be stretched over the whole rectangle: 40 x 20 = 800 lit pixels
      // inside, none outside. The first byte of the fill colour, 0x10, marks a pixel as lit on the
      // zeroed canvas.
      const bool in = x >= 50 && x < 90 && y >= 10 && y < 30;
      const bool lit = canvas[(size_t(y) * 200 + x) * 4] == 0x10;
      inside += in && lit;
      outside += !in && lit;
    }
  EXPECT_EQ(inside, 40u * 20u);
  EXPECT_EQ(outside, 0u);
  // The engine outlives this point, so it must let go of the surface before the surface is
  // released.
  e.SetDraw(nullptr);
  ReleaseDraw(s);
}

} // namespace
