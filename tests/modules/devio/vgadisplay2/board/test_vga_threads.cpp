// Display board: frames put from a producer thread while format changes and
// mode commands come from another (run under the thread checker).
#include <atomic>
#include <chrono>
#include <thread>

#include "vgaboardtest.h"

using namespace vgatest;

namespace {

struct Layout {
  uint32_t fcc;
  int32_t w, h;
  uint32_t pitch;
  uint16_t bits;
  uint8_t blue[4]; // the repeating blue of an empty frame
};

const Layout kLayouts[] = {
    {0, 128, 64, 512, 32, {0xFF, 0x00, 0x00, 0xFF}},         // BGRA
    {VGA_FCC_2VUY, 64, 32, 128, 16, {240, 41, 110, 41}},       // U Y V Y
};

XJQVIDEO videoOf(const XJQVIDEO& base, const Layout& l)
{
  XJQVIDEO v = base;
  v.bmi.compression = v.fccHandler = l.fcc;
  v.bmi.width = l.w;
  v.bmi.height = l.h;
  v.bmi.bitCount = l.bits;
  v.bytesPerLine = l.pitch;
  v.bmi.sizeImage = l.pitch * (uint32_t)l.h;
  v.frame = XJQRECT{0, 0, l.w, l.h};
  return v;
}

// Which layout an empty frame was filled for: its length and every byte
// must agree with one of them (-1: a mixture, a torn read of the format).
int layoutOfBlue(const DFRAME* f)
{
  for (int i = 0; i < 2; ++i) {
    const Layout& l = kLayouts[i];
    if (f->length != l.pitch * (uint32_t)l.h) continue;
    bool same = true;
    for (uint32_t b = 0; b < f->length && same; ++b) same = f->data[b] == l.blue[b & 3];
    if (same) return i;
  }
  return -1;
}

} // namespace

TEST_F(VgaBoardTest, FramesPutWhileTheFormatAndModesChangeTakeOneWholeLayout)
{
  open(VGA_OPEN_MEM_ONLY | VGA_OPEN_FOLLOW);
  const XJQVIDEO base = board->m_vid;
  ASSERT_EQ(board->SetInfo(&base), 0);
  board->m_deinterlace = 9; // field work on every frame, sized by the layout
  setState(2, MEDIACMD_SPEED_UNIT);

  constexpr int kPuts = 400;
  constexpr int kChanges = 200;
  std::atomic<bool> producerDone{false};
  int bad = 0, refused = 0, seen[2] = {0, 0};
  std::thread producer([&] {
    for (int i = 0; i < kPuts; ++i) {
      DFRAME* f = picture(i, 32768);
      if (!f) break;
      f->length = 0;
      memset(f->data, 0, f->capacity);
      if (board->PutPlayFrame(&f, 1, 0, 1) != 0) {
        ++refused;
        if (f) DFrameMem(DFM_FREE, 0, 0, &f);
        continue;
      }
      DFRAME* q = nullptr;
      {
        VgaListLock lock(board->m_playQ);
        q = static_cast<DFRAME*>(d_ListRemoveTail(board->m_playQ));
      }
      if (!q) continue;
      const int which = layoutOfBlue(q);
      if (which < 0) ++bad;
      else ++seen[which];
      DFrameMem(DFM_FREE, 0, 0, &q);
    }
    producerDone = true;
  });

  // Format changes, de-interlace choices and transport commands meanwhile.
  for (int i = 0; i < kChanges || !producerDone.load(); ++i) {
    const XJQVIDEO v = videoOf(base, kLayouts[i & 1]);
    board->SetInfo(&v);
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 64021;
    c.value = (i & 2) ? 9 : 0;
    c.flags = MCMDF_VALUE;
    board->SetMode(&c);
    if ((i & 7) == 0) play();
    if (i > 100000) break; // bounded: the producer has long finished
  }
  producer.join();

  EXPECT_EQ(bad, 0) << "frames filled from a torn layout";
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(seen[0] + seen[1] + bad, kPuts);
}

// The play thread's side: each frame it shows goes through PrepFrame (stereo
// compose, labels, burn-in, the renderer's DrawFrame) while the format
// changes on the caller's thread.
TEST_F(VgaBoardTest, FramesPreparedWhileTheFormatChangesReadOneLayout)
{
  open(VGA_OPEN_MEM_ONLY | VGA_OPEN_FOLLOW); // following: SetInfo takes the caller's layout
  const XJQVIDEO base = board->m_vid;
  ASSERT_EQ(board->SetInfo(&base), 0);
  setState(1, MEDIACMD_SPEED_UNIT);
  board->m_superimposeCC = 1; // caption labels drawn into each frame, sized by the layout
  board->m_captionFlags = 0x5u;

  constexpr int kFrames = 400;
  std::atomic<bool> playerDone{false};
  int prepared = 0, seen[2] = {0, 0};
  // One frame made again and again: nothing but the board is shared.
  DFRAME* f = picture(0, 32768);
  ASSERT_NE(f, nullptr);
  // The two threads take turns loosely: each frame waits for a format
  // change newer than the last, so the preparing overlaps the next change.
  std::atomic<int> changes{0}, done{0};
  std::thread player([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; i < kFrames; ++i) {
      while (changes.load() <= i / 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
      f->frameNumber = i;
      f->positionFlags = 0;
      f->length = 32768;
      board->PrepFrame(f);
      if (f->positionFlags & 0x8u) ++prepared; // marked prepared
      ++seen[VgaDisplay().pictureWidth.load() == kLayouts[1].w ? 1 : 0];
      ++done;
    }
    playerDone = true;
  });

  // The changes keep pace with the player too: run ahead, they left it a
  // free run under one layout on a loaded machine. The first 20 go in
  // lock step (each layout shown for two whole frames), the rest overlap
  // the preparing.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int i = 0; i < 200 || !playerDone.load(); ++i) {
    while (i < 200 && done.load() < (i < 20 ? 2 * i : 2 * (i - 1)) && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    const XJQVIDEO v = videoOf(base, kLayouts[i & 1]);
    EXPECT_EQ(board->SetInfo(&v), 0);
    ++changes;
    if (i > 100000) break; // bounded: the player has long finished
  }
  player.join();
  DFrameMem(DFM_FREE, 0, 0, &f);

  EXPECT_EQ(prepared, kFrames);
  EXPECT_GE(draw->draws, kFrames);
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0) << "the format never changed under the player";
}
