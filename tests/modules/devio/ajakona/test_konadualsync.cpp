// A dual-link capture whose two links slip a frame apart: the two inputs of
// a simulated KONA 4 carry the same pictures tick by tick (ffmpeg's v210
// decode of a clip), and one link's ring holds a frame the other has not (a
// link that locked a frame first, or a frame one link lost). The record goes
// on; every frame it keeps is one clip picture on both links, and a link B
// frame with no partner is dropped, logged and counted.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ajastore.h"
#include "devio.h"
#include "dframe.h"
#include "simclip.h"
#include "stderrcapture.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr int kClipFrames = 10;

class KonaDualSync : public KonaByHandTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    // A frame lost at an input is a gap the take keeps here: production
    // mode would stop on it, which is not what these cases look at.
    m_savedMode = g_devioSettings.productionMode;
    addBoard();
    ASSERT_NO_FATAL_FAILURE(openByHand());
    g_devioSettings.productionMode = 0;
    m_aja->SetForceDualLink(1);
    ASSERT_TRUE(m_aja->IsDualLinkMode());
    ASSERT_TRUE(m_b->IsDualCapture());
    ASSERT_FALSE(m_b->SecondLinkWhole());
  }
  void TearDown() override
  {
    g_devioSettings.productionMode = m_savedMode;
    KonaByHandTest::TearDown();
  }
  uint32_t m_savedMode = 0;
};

} // namespace

// Each row feeds both inputs from the record's start and either gives one
// link a frame ahead (fed a tick before the other, its first frame the
// picture before the clip) or pulls one input's cable for one tick mid-take. The
// recorded frames must be the clip pictures the row keeps, in order: link
// A's picture = ffmpeg's frame, and link B's 32 lines behind it = the first
// 32 lines of the same frame. The record never stops.
TEST_F(KonaDualSync, ALinkAFrameAheadCostsAFrameNotTheRecord)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is not installed";
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  const lumrixtest::SimClip* clip = lumrixtest::sharedSimClip(kClipFrames);
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(m_b->m_pictureBytes, clip->frameBytes);
  const size_t linkBLines = m_b->SecondLinkLineBytes();
  ASSERT_EQ(linkBLines, size_t(32 * 5120));

  struct Row {
    const char* what;
    int firstInput;    // 0 none, else this SDI input locks a frame before the other
    int cutInput;      // 0 none, else this SDI input loses clip frame `cutFrame`
    int cutFrame;
    uint32_t earlyDrops;   // link B frames dropped as early
    std::vector<int> kept;
  } rows[] = {
      {"links together", 0, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"link B locks a frame first", 2, 0, 0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Link B's cable a frame behind: link A's older frame is passed over
      // by the one extra transfer, nothing is dropped as early.
      {"link A locks a frame first", 1, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"link A loses frame 4", 0, 1, 4, 1, {0, 1, 2, 3, 5, 6, 7, 8, 9}},
      {"link B loses frame 4", 0, 2, 4, 0, {0, 1, 2, 3, 5, 6, 7, 8, 9}},
  };
  std::vector<SimFrame> pictures;
  for (int n = 0; n < kClipFrames; ++n) {
    SimFrame f;
    f.video = clip->video[size_t(n)];
    pictures.push_back(std::move(f));
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const uint32_t dropsBefore = m_b->m_secondLinkEarlyDrops.load();
    lumrixtest::StderrCapture log;
    ASSERT_NO_FATAL_FAILURE(startRecord());
    if (r.firstInput) {
      // The picture before the clip's first, on that link alone.
      SimFrame before;
      before.video = clip->video[size_t(kClipFrames - 1)];
      m_dev->FeedInput(r.firstInput, {before});
      BoardSimTick();
    }
    m_dev->FeedInput(1, pictures);
    m_dev->FeedInput(2, pictures);
    if (r.cutInput) {
      const int64_t at = BoardSimNow() + 1 + r.cutFrame;
      m_dev->CutInput(r.cutInput, at, at + 1);
    }
    for (int n = 0; n < kClipFrames; ++n) {
      BoardSimTick();
      m_b->RecordStep();
      EXPECT_EQ(m_b->m_transportMode.load(), 3) << "stopped after clip frame " << n;
    }
    std::vector<DFRAME*> got;
    for (DFRAME* f = nullptr; avGetRecFrame(&m_h, 1, 1, &f) == 0 && f; f = nullptr) got.push_back(f);
    m_b->RecStopCirc();
    MEDIACMD c;
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    log.restore();
    const std::string text = log.text();

    EXPECT_EQ(got.size(), r.kept.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i < r.kept.size() && got[i]->length == clip->frameBytes + linkBLines) {
        const std::vector<uint8_t>& want = clip->video[size_t(r.kept[i])];
        EXPECT_EQ(memcmp(got[i]->data, want.data(), clip->frameBytes), 0) << "link A, clip frame " << r.kept[i];
        EXPECT_EQ(memcmp(got[i]->data + clip->frameBytes, want.data(), linkBLines), 0)
            << "link B, clip frame " << r.kept[i];
      } else
        ADD_FAILURE() << "frame " << i << " of " << got[i]->length << " bytes";
      avFreeFrame(&m_h, 1, 1, got[i]);
    }
    EXPECT_EQ(m_b->m_secondLinkEarlyDrops.load() - dropsBefore, r.earlyDrops);
    EXPECT_EQ(text.find("out of sync"), std::string::npos) << text;
    EXPECT_EQ(text.find("early dropped") != std::string::npos, r.earlyDrops != 0) << text;
  }
}
