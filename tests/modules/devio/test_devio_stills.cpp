// The still effects of the monitor feed (field change and dissolve) through
// the pixconv routines the library's load hook registers.
#include <gtest/gtest.h>

#include <string.h>

#include "deviomonitor.h"
#include "fakeboard.h"
#include "framemem.h"

namespace {

class StillTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    m_savedMon = g_devioMonitorServices;
    // Only the still effects as loading registered them; no monitor handle
    // is bound, so the feed stops after the effect.
    g_devioMonitorServices = DevioMonitorServices{};
    g_devioMonitorServices.changeField = m_savedMon.changeField;
    g_devioMonitorServices.dissolve = m_savedMon.dissolve;
    m_board = new FakeBoard(0, DEVIO_KIND_DECKLINK);
    m_board->m_vid.bmi.width = kWidth;
    m_board->m_vid.bmi.height = -kHeight; // a top-down picture: the magnitude counts
    m_board->m_vid.bmi.compression = 0x32767579u; // 'yuv2'
    m_board->m_vid.bytesPerLine = kPitch;
    m_board->m_vid.bmi.sizeImage = kPitch * kHeight;
  }
  void TearDown() override
  {
    m_board->m_value300 = 0; // frees the still
    DFRAME* f = picture(0, 0);
    m_board->AddVidMon(f, 1);
    DFrameMem(DFM_FREE, 0, 0, &f);
    delete m_board;
    g_devioMonitorServices = m_savedMon;
    DevioStoreTest::TearDown();
  }
  // A picture whose row y is filled with base + y.
  DFRAME* picture(int32_t number, uint8_t base)
  {
    DFRAME* f = fakeFrame(number, 1, kPitch * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) memset(f->data + y * kPitch, base + y, kPitch);
    f->length = kPitch * kHeight;
    return f;
  }

  static constexpr int32_t kWidth = 16;
  static constexpr uint32_t kHeight = 6, kPitch = 40; // rows wider than the 32 bytes of the pixels
  FakeBoard* m_board = nullptr;
  DevioMonitorServices m_savedMon{};
};

TEST_F(StillTest, LoadingRegistersBothEffects)
{
  EXPECT_NE(m_savedMon.changeField, nullptr);
  EXPECT_NE(m_savedMon.dissolve, nullptr);
}

TEST_F(StillTest, FieldChangeModesInterleaveFrameAndStill)
{
  ASSERT_NE(g_devioMonitorServices.changeField, nullptr);
  struct Case {
    int32_t value;
    uint32_t stillParity; // rows of this parity come from the still
  };
  const Case cases[] = {{1, 1}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    m_board->m_value300 = c.value;
    DFRAME* still = picture(1, 0x10);
    EXPECT_EQ(m_board->AddVidMon(still, 1), 0); // becomes the still, unchanged
    ASSERT_NE(m_board->m_freezeFrame, nullptr);
    EXPECT_EQ(still->data[0], 0x10);
    DFRAME* live = picture(2, 0x60);
    EXPECT_EQ(m_board->AddVidMon(live, 1), 0);
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint8_t want = uint8_t((y % 2 == c.stillParity ? 0x10 : 0x60) + y);
      EXPECT_EQ(live->data[y * kPitch], want) << y;
      EXPECT_EQ(live->data[y * kPitch + kPitch - 1], want) << y;
    }
    m_board->m_value300 = 0;
    m_board->AddVidMon(live, 1);
    EXPECT_EQ(m_board->m_freezeFrame, nullptr);
    DFrameMem(DFM_FREE, 0, 0, &still);
    DFrameMem(DFM_FREE, 0, 0, &live);
  }
}

TEST_F(StillTest, DissolveFadesOverSeveralFramesThenShowsTheStill)
{
  ASSERT_NE(g_devioMonitorServices.dissolve, nullptr);
  m_board->m_value300 = 7;
  DFRAME* still = picture(1, 0x10);
  m_board->AddVidMon(still, 1);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  DFRAME* live = picture(2, 0xE0);
  EXPECT_EQ(m_board->AddVidMon(live, 1), 0);
  // one step: part of the way, not yet the still
  EXPECT_LT(live->data[0], 0xE0);
  EXPECT_GT(live->data[0], 0x10);
  EXPECT_EQ(live->data[kPitch - 1], 0xE0); // row padding is not faded
  int calls = 1;
  while (memcmp(live->data, still->data, kPitch * kHeight) != 0 && calls < 200) {
    m_board->AddVidMon(live, 1);
    ++calls;
  }
  // ends with the still's picture copied over exactly, padding and all
  EXPECT_EQ(0, memcmp(live->data, still->data, kPitch * kHeight));
  EXPECT_GT(calls, 8);
  EXPECT_LT(calls, 200);
  DFrameMem(DFM_FREE, 0, 0, &still);
  DFrameMem(DFM_FREE, 0, 0, &live);
}

} // namespace

namespace {

// A board whose picture is larger than the frames it is given: the effects
// would walk past both buffers, so they leave the frame alone.
TEST_F(StillTest, EffectsNeverWalkPastASmallerFrame)
{
  m_board->m_vid.bmi.height = -int32_t(kHeight * 4);
  for (int32_t mode : {1, 7}) {
    SCOPED_TRACE(mode);
    m_board->m_value300 = mode;
    DFRAME* still = picture(1, 0x10);
    m_board->AddVidMon(still, 1);
    DFRAME* live = picture(2, 0x60);
    EXPECT_EQ(m_board->AddVidMon(live, 1), 0);
    for (uint32_t y = 0; y < kHeight; ++y) EXPECT_EQ(live->data[y * kPitch], uint8_t(0x60 + y)) << y;
    m_board->m_value300 = 0;
    m_board->AddVidMon(live, 1);
    DFrameMem(DFM_FREE, 0, 0, &still);
    DFrameMem(DFM_FREE, 0, 0, &live);
  }
}

} // namespace
