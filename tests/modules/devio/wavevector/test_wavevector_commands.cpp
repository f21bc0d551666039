// The scope items as the application sends them: command blocks through a
// board's mode handler to its engine, and what comes back in the block, on
// the slot and on the shared canvas.
#include <gtest/gtest.h>

#include <string>

#include "scopetest.h"

using namespace scopetest;

namespace {

class ScopeCommands : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices; // the engine's own hooks stay
    board_ = std::make_unique<FakeBoard>(0, DEVIO_KIND_DECKLINK);
    board_->m_vid = videoFormat(720, 576, 0x59565955u, 16, 1440); // UYVY
    engine_ = new CWaveVector(board_.get());
    board_->m_scope = engine_;
    engine_->SetVideoInfo(&board_->m_vid);
  }
  void TearDown() override
  {
    board_->m_scope = nullptr;
    delete engine_;
    board_.reset();
    DevioStoreTest::TearDown();
  }
  int32_t send(Cmd& c) { return board_->CDevio::SetMode(c.c()); }
  ScopeSlot& slot(int i) { return engine_->m_slots[i]; }
  // Gives the engine the canvas through item 64006 (the pointer in the
  // value and speed fields), enabling it.
  void attachCanvas(KVDrawSurface* s)
  {
    const uint64_t p = uint64_t(uintptr_t(s));
    Cmd c = item(15, 64006, 0, 0x40 | 0x10 | 0x100, int32_t(uint32_t(p)));
    c->speed = int32_t(uint32_t(p >> 32));
    c->start = 1;
    send(c);
  }
  std::unique_ptr<FakeBoard> board_;
  CWaveVector* engine_ = nullptr;
};

TEST_F(ScopeCommands, SlotSettingsGoInAndComeBack)
{
  Cmd set = item(15, 64007, 2, 0x40 | 0x100 | 0x400 | 0x10 | 0x20 | 0x2000, 3);
  set->start = int32_t(0x40000002u); // overlay and luma-only: parade comes, luma-only goes
  set->end = 0;
  set->speed = 20;
  set->videoMask = (10u << 16) | 20u;
  set->audioMask = (300u << 16) | 200u;
  set->channel = 77; // the word after the size field
  send(set);
  Cmd get = item(14, 64007, 2);
  EXPECT_EQ(send(get), 3);
  EXPECT_EQ(get->value, 3);
  EXPECT_EQ(uint32_t(get->start), 0x60000000u);
  EXPECT_EQ(get->end, 1) << "intensity 0 is kept as 1";
  EXPECT_EQ(get->speed, 0) << "speed 20 lies outside 25 to 10000";
  EXPECT_EQ(get->videoMask, (10u << 16) | 20u);
  EXPECT_EQ(get->audioMask, (300u << 16) | 200u);
  EXPECT_EQ(get->flags & 0x550u, 0x550u);
  EXPECT_EQ(slot(2).extra, 77);
  EXPECT_EQ(engine_->m_lastFlagsSlot, 2u);
  // Type 3 with luma-only alone keeps it and drops the parade bit.
  Cmd luma = item(15, 64007, 2, 0x40 | 0x100, 3);
  luma->start = int32_t(0x20000002u);
  send(luma);
  send(get);
  EXPECT_EQ(uint32_t(get->start), 0x00000002u);
  const struct {
    int32_t speed, want;
  } speeds[] = {{25, 25}, {10000, 10000}, {10001, 10000}, {24, 10000}};
  for (const auto& c : speeds) {
    Cmd sp = item(15, 64007, 2, 0x10);
    sp->speed = c.speed;
    send(sp);
    send(get);
    EXPECT_EQ(get->speed, c.want) << "speed " << c.speed;
  }
  // Slot -1 is slot 0; slot 6 is refused in all four fields.
  Cmd zero = item(15, 64007, -1, 0x40, 6);
  send(zero);
  EXPECT_EQ(slot(0).type, 6u);
  Cmd bad = item(14, 64007, 6, 0, 5);
  bad->start = bad->end = bad->speed = 9;
  EXPECT_EQ(send(bad), -1);
  EXPECT_EQ(bad->value, -1);
  EXPECT_EQ(bad->start, -1);
  EXPECT_EQ(bad->end, -1);
  EXPECT_EQ(bad->speed, -1);
  EXPECT_EQ(bad->flags & 0x550u, 0x550u);
  Cmd badSet = item(15, 64007, 6, 0x40 | 0x400 | 0x10, 3);
  badSet->end = 5;
  badSet->speed = 100;
  send(badSet); // nothing outside the six slots is written
  for (int i = 0; i < WV_SLOTS; ++i) EXPECT_NE(slot(i).speed, 100) << i;
}

TEST_F(ScopeCommands, PlainSlotAndEngineWords)
{
  send(*std::make_unique<Cmd>(item(15, 64007, 1, 0x40, 6)));
  // 64014: the slot's enabled byte; a slot of type 0 stays off.
  Cmd en = item(14, 64014, 1);
  send(en);
  EXPECT_EQ(en->value, 1);
  Cmd off = item(15, 64014, 1, 0x40, 0);
  send(off);
  send(en);
  EXPECT_EQ(en->value, 0);
  Cmd on4 = item(15, 64014, 4, 0x40, 1);
  send(on4);
  EXPECT_EQ(slot(4).enabled.load(), 0) << "type 0";
  for (int bad : {-1, 6}) {
    Cmd b = item(14, 64014, bad);
    EXPECT_EQ(send(b), -1);
    EXPECT_EQ(b->value, -1);
  }
  // 64011: quality, level (at most 100), the two halves.
  Cmd q = item(15, 64011, 1, 0x40 | 0x100 | 0x400, 50);
  q->start = 150;
  q->end = int32_t(0x00070009);
  send(q);
  Cmd qg = item(14, 64011, 1);
  send(qg);
  EXPECT_EQ(qg->value, 50);
  EXPECT_EQ(qg->start, 100);
  EXPECT_EQ(qg->flags & 0x140u, 0x140u);
  EXPECT_EQ(slot(1).highHalf, 7);
  EXPECT_EQ(slot(1).lowHalf, 9);
  // 64017 option word, 64009.
  Cmd opt = item(15, 64017, 0, 0x40, 0x1234);
  send(opt);
  Cmd og = item(14, 64017, 0);
  send(og);
  EXPECT_EQ(og->value, 0x1234);
  EXPECT_EQ(og->flags & 0x40u, 0x40u);
  Cmd nine = item(14, 64009, 0, 0, 5);
  send(nine);
  EXPECT_EQ(nine->value, 0);
  EXPECT_EQ(nine->flags & 0x40u, 0x40u);
  // 64016: the view words in the board and the engine.
  Cmd view = item(15, 64016, 0, 0x40 | 0x100 | 0x400, 8);
  view->start = 1;
  view->end = 5;
  send(view);
  EXPECT_EQ(engine_->m_viewMatrix.load(), 8u);
  EXPECT_EQ(engine_->m_viewTransfer.load(), 1u);
  EXPECT_EQ(engine_->m_viewThird.load(), 5u);
  Cmd vg = item(14, 64016, 0);
  send(vg);
  EXPECT_EQ(vg->value, 8);
  EXPECT_EQ(vg->start, 1);
  EXPECT_EQ(vg->end, 5);
  EXPECT_EQ(vg->dataMask, 8u);
  EXPECT_EQ(vg->flags & 0x560u, 0x560u);
  // 228: the listened pair in the board and the engine; a board of kind
  // below 2 refuses it.
  Cmd pair = item(15, 228, 0, 0x40, 3);
  send(pair);
  EXPECT_EQ(engine_->m_selectedPair.load(), 3u);
  {
    FakeBoard plain(0, DEVIO_KIND_NONE);
    plain.m_scope = engine_;
    Cmd p2 = item(15, 228, 0, 0x40, 5);
    EXPECT_EQ(plain.CDevio::SetMode(p2.c()), -1);
    plain.m_scope = nullptr;
  }
  EXPECT_EQ(engine_->m_selectedPair.load(), 3u);
  // 64024 to 64026: the sync detector's sample point, distance, server.
  Cmd pt = item(15, 64024, 3);
  pt->start = 11;
  pt->end = 22;
  send(pt);
  Cmd pg = item(14, 64024, 3);
  send(pg);
  EXPECT_EQ(pg->start, 11);
  EXPECT_EQ(pg->end, 22);
  Cmd dist = item(15, 64025, 3);
  dist->start = 2;
  dist->end = 50;
  send(dist);
  EXPECT_FLOAT_EQ(slot(3).distance, 2.5f);
  const std::string names[] = {"ntp.example.org", std::string(200, 'n')};
  for (const std::string& n : names) {
    Cmd srv = item(15, 64026, 3);
    memcpy(srv->data, n.c_str(), n.size() + 1);
    slot(3).clockSelection = 0;
    send(srv);
    EXPECT_EQ(std::string(slot(3).serverName), n.substr(0, 135));
    EXPECT_EQ(slot(3).clockSelection, 0xFFFFFFFFu);
  }
  Cmd badPt = item(15, 64024, 9);
  badPt->start = 1;
  send(badPt); // ignored
  // 64006 get: the canvas pointer in two halves, the enabled byte.
  std::vector<uint8_t> px(16 * 16 * 4);
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDrawType(1, 16, 16, 64, px.data(), &s), 0);
  attachCanvas(s);
  Cmd g6 = item(14, 64006, 0);
  send(g6);
  const uint64_t p = uint64_t(uint32_t(g6->value)) | uint64_t(uint32_t(g6->speed)) << 32;
  EXPECT_EQ(p, uint64_t(uintptr_t(s)));
  EXPECT_EQ(g6->start, 1);
  EXPECT_EQ(g6->flags & 0x550u, 0x550u);
  Cmd disable = item(15, 64006, 0, 0x100);
  disable->start = 0;
  send(disable);
  EXPECT_EQ(engine_->m_enabled.load(), 0);
  engine_->StopThread();
  engine_->SetDraw(nullptr);
  ReleaseDraw(s);
}

TEST_F(ScopeCommands, SettingsChangeRestartsTheSlot)
{
  Cmd hist = item(15, 64007, 0, 0x40 | 0x100, 6);
  hist->start = 4;
  send(hist);
  ScopePicture* p = nullptr;
  ASSERT_EQ(engine_->MakeScopePicture(&p, 8, 8, 0, true), 0);
  engine_->PublishScopePicture(0, &p, 6);
  ASSERT_EQ(engine_->PublishedCount(0), 1u);
  Cmd same = item(15, 64007, 0, 0x100, 6);
  same->start = 4;
  send(same);
  EXPECT_EQ(engine_->PublishedCount(0), 1u) << "the same settings keep the list";
  same->start = 5;
  send(same);
  EXPECT_NE(slot(0).pictures, nullptr);
  EXPECT_EQ(engine_->PublishedCount(0), 1u) << "a type change on a picture type keeps its list";
  // A plane type: other settings drop the renderer's target.
  Cmd wave = item(15, 64007, 1, 0x40 | 0x100, 3);
  wave->start = 2;
  send(wave);
  uint8_t target[64];
  engine_->SetPlaneTarget(1, target, sizeof(target), 5);
  Cmd again = item(15, 64007, 1, 0x100, 3);
  again->start = 2;
  send(again);
  EXPECT_EQ(slot(1).target, target);
  again->start = 0x20000000;
  send(again);
  EXPECT_EQ(slot(1).target, nullptr);
  EXPECT_EQ(slot(1).pictures, nullptr);
  EXPECT_EQ(slot(1).type, 3u);
}

// The canvas the application shares: a slot's rectangle turns black when
// it is set or moved, and turning a slot off clears the canvas.
TEST_F(ScopeCommands, RectanglesAndTypeZeroOnTheCanvas)
{
  const int CW = 200, CH = 100;
  std::vector<uint8_t> px(size_t(CW) * CH * 4, 0x80);
  KVDrawSurface* s = nullptr;
  ASSERT_EQ(GetDrawType(1, CW, CH, CW * 4, px.data(), &s), 0);
  attachCanvas(s);
  engine_->StopThread(); // nothing but the commands draws here
  auto black = [&] {
    size_t n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0 && px[i + 3] == 0xFF;
    return n;
  };
  auto isBlack = [&](int x, int y) {
    const uint8_t* q = &px[(size_t(y) * CW + x) * 4];
    return q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0xFF;
  };
  Cmd type = item(15, 64007, 1, 0x40, 6);
  send(type);
  const struct {
    uint32_t x, y, w, h;
    size_t total; // black pixels after the move
  } moves[] = {
      {50, 10, 40, 20, 40 * 20},
      {100, 50, 10, 10, 40 * 20 + 10 * 10},       // the old place stays black
      {190, 95, 20, 20, 40 * 20 + 10 * 10 + 10 * 5}, // held to the canvas
  };
  uint32_t seen = kvdrawWaitChange(s, 0xFFFFFFFFu, 0);
  for (const auto& m : moves) {
    Cmd rect = item(15, 64007, 1, 0x20);
    rect->videoMask = m.x << 16 | m.y;
    rect->audioMask = m.w << 16 | m.h;
    send(rect);
    EXPECT_EQ(black(), m.total) << m.x << "," << m.y;
    EXPECT_TRUE(isBlack(int(m.x), int(m.y)));
    const uint32_t now = kvdrawWaitChange(s, seen, 0);
    EXPECT_NE(now, seen) << "viewers are told";
    seen = now;
  }
  EXPECT_FALSE(isBlack(49, 10));
  EXPECT_FALSE(isBlack(90, 10));
  // Type 0: the canvas is cleared (transparent) and the slot is off.
  Cmd none = item(15, 64007, 1, 0x40, 0);
  send(none);
  size_t clear = 0;
  for (uint8_t b : px) clear += b == 0;
  EXPECT_EQ(clear, px.size());
  Cmd en = item(14, 64014, 1);
  send(en);
  EXPECT_EQ(en->value, 0);
  engine_->SetDraw(nullptr);
  ReleaseDraw(s);
  // Without a canvas, type 0 leaves the slot's byte set.
  send(type);
  send(none);
  send(en);
  EXPECT_EQ(en->value, 1);
}

// Item 64019 by scope type: what each answers, and for which a record is
// built and copied.
TEST_F(ScopeCommands, PictureRequestAnswersByType)
{
  const struct {
    uint32_t type;
    int32_t result, value;
    uint32_t flags; // the whole flag word after the request, 0: not checked
    bool record;
  } cases[] = {
      {2, 2, 2, 0, true},           {3, 3, 3, 0x2550, true},       {4, 4, 4, 0x2550, true},
      {6, 6, 6, 0x2000, true},      {7, 7, 7, 0x2550, true},       {12, 12, 12, 0x2550, false},
      {17, 0, 17, 0, false},        {18, 0, 18, 0, false},         {32, 0, 32, 0, false},
      {22, 22, 22, 0x2550, true},   {23, 23, 23, 0x2550, true},    {24, 24, 24, 0x2550, true},
      {29, 29, 29, 0x2550, true},   {30, 30, 30, 0x2550, true},    {16, 16, 16, 0x2550, true},
      {8, 0, 0, 0x40, false},       {25, 0, 0, 0x40, false},       {26, 0, 0, 0x40, false},
      {27, 0, 0, 0x40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Cmd t = item(15, 64007, 2, 0x40 | 0x100 | 0x400, int32_t(c.type));
    t->start = 0x30;
    t->end = 40;
    send(t);
    Cmd lv = item(15, 64011, 2, 0x100);
    lv->start = 60;
    send(lv);
    Cmd rq(sizeof(MeterLayout));
    rq->command = 14;
    rq->item = 64019;
    rq->value = 2;
    rq->start = 640;
    rq->end = 480;
    rq->dataMask = 5; // not the slot of this item
    memset(rq->data, 0xEE, 8);
    EXPECT_EQ(send(rq), c.result);
    EXPECT_EQ(rq->value, c.value);
    if (c.flags) {
      EXPECT_EQ(rq->flags, c.flags);
    }
    // The status scope's answer carries the data flag but no record.
    if (c.type != 12) {
      EXPECT_EQ((rq->flags & 0x2000) != 0, c.record);
    }
    uint32_t head;
    memcpy(&head, rq->data, 4);
    EXPECT_EQ(head != 0xEEEEEEEEu, c.record) << "record copied";
    if (c.result) {
      EXPECT_EQ(rq->videoMask, 0x1401u);
      EXPECT_EQ(rq->start, 0x30) << "the settings word";
      EXPECT_EQ(rq->speed, 60) << "the level";
    }
  }
  // 16-bit samples for a 10-bit packed source.
  XJQVIDEO v210 = videoFormat(1280, 720, 0x30313276u, 20, 3456);
  engine_->SetVideoInfo(&v210);
  Cmd t = item(15, 64007, 2, 0x40, 3);
  send(t);
  Cmd rq(sizeof(WaveGraticule));
  rq->command = 14;
  rq->item = 64019;
  rq->value = 2;
  rq->start = 640;
  rq->end = 480;
  send(rq);
  EXPECT_EQ(rq->videoMask, 0x1403u);
  // A slot outside the six, or off.
  for (int32_t bad : {6, -1, 4}) {
    Cmd b(sizeof(WaveGraticule));
    b->command = 14;
    b->item = 64019;
    b->value = bad;
    EXPECT_EQ(send(b), 0);
    EXPECT_EQ(b->value, 0);
  }
}

// The vector graticule the request builds follows the colour-matrix word
// the application set with 64016, else the picture height.
TEST_F(ScopeCommands, VectorGraticuleFollowsTheMatrixWord)
{
  const struct {
    uint32_t word;
    int32_t lines, matrix;
  } cases[] = {{0, 576, 2},   {0, 720, 8},    {2, 1080, 2}, {0x40000008u, 576, 8}, {0x80, 576, 8},
               {0x40, 1080, 16}, {16, 576, 16}, {0x40000020u, 1080, 16}, {7, 486, 2}, {7, 1080, 8}};
  Cmd t = item(15, 64007, 0, 0x40, 2);
  send(t);
  for (const auto& c : cases) {
    XJQVIDEO v = videoFormat(c.lines == 576 || c.lines == 486 ? 720 : 1920, c.lines, 0x59565955u, 16, 3840);
    engine_->SetVideoInfo(&v);
    Cmd view = item(15, 64016, 0, 0x40, int32_t(c.word));
    send(view);
    Cmd rq(sizeof(VectorGraticule));
    rq->command = 14;
    rq->item = 64019;
    rq->value = 0;
    rq->start = 800;
    rq->end = 600;
    EXPECT_EQ(send(rq), 2);
    VectorGraticule g;
    memcpy(&g, rq->data, sizeof(g));
    EXPECT_EQ(g.matrix, c.matrix) << "word " << c.word << ", " << c.lines << " lines";
    EXPECT_EQ(g.radius, g.radius2);
  }
}

} // namespace

namespace {

// An overlay the stacked builder makes (the overlay bit without the parade
// bit) is one graticule: its PQ and HLG scales span it, not a third of it.
TEST_F(ScopeCommands, OverlaidGraticuleCarriesTheWholeLuminanceScale)
{
  for (uint32_t transfer : {1u, 0x4000u}) {
    SCOPED_TRACE(transfer);
    Cmd view = item(15, 64016, 0, 0x100);
    view->start = int32_t(transfer);
    send(view);
    Cmd t = item(15, 64007, 0, 0x40, 3);
    send(t);
    Cmd flags = item(15, 64007, 0, 0x100, 0); // the value field is not 3: stored as sent
    flags->start = int32_t(0x40000000u);
    send(flags);
    ASSERT_EQ(slot(0).settings.load(), 0x40000000u);
    Cmd rq(sizeof(WaveGraticule));
    rq->command = 14;
    rq->item = 64019;
    rq->value = 0;
    rq->start = 640;
    rq->end = 480;
    send(rq);
    WaveGraticule g;
    memcpy(&g, rq->data, sizeof(g));
    ASSERT_GT(g.countA, 22u);
    const double top = g.area.top, bottom = g.area.bottom, span = bottom - top;
    ASSERT_GT(span, 0.6 * 480);
    EXPECT_GT(g.a[21].y1, bottom - 0.2 * span) << "code 64 near the bottom";
    EXPECT_LT(g.a[g.countA - 1].y1, top + 0.2 * span) << "code 940 near the top";
  }
}

} // namespace
