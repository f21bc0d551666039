// Review recording of the display board: the file name check, the gap
// filling of the review thread's steps, and presented frames reaching it.
#include <vector>

#include "vgaboardtest.h"

namespace {

using namespace vgatest;

struct FakeWriter : VgaReviewWriter {
  static std::vector<int>& written()
  {
    static std::vector<int> w;
    return w;
  }
  static std::string& path()
  {
    static std::string p;
    return p;
  }
  int32_t Open(const char* p, const XJQVIDEO&, const XJQSYSTEM&) override
  {
    path() = p;
    return 0;
  }
  int32_t Write(DFRAME* f) override
  {
    written().push_back(f->data ? f->data[0] : -1);
    return 0;
  }
  void Close() override {}
};
VgaReviewWriter* makeFake() { return new FakeWriter; }

class VgaReviewTest : public VgaBoardTest {
 protected:
  int32_t start(const char* name)
  {
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 1000009;
    c.value = 1;
    mcmdSetName(&c, "test", name);
    return board->SetMode(&c);
  }
  void arrive(int k, uint32_t ms)
  {
    DFRAME* f = picture(k, 4096);
    f->data[0] = (uint8_t)k;
    f->ms = ms;
    ASSERT_TRUE(d_ListAddHead(board->m_qReview, f));
  }
};

TEST_F(VgaReviewTest, FileNamesWithParentStepsAreRefused)
{
  open();
  board->m_makeReviewWriter = makeFake;
  FakeWriter::path().clear();
  EXPECT_EQ(start("/tmp/../etc/review.mp4"), -1);
  EXPECT_TRUE(FakeWriter::path().empty());
  EXPECT_FALSE(board->m_reviewActive.load());
}

TEST_F(VgaReviewTest, GapsAreFilledWithTheLastFrameAtTheBoardRate)
{
  open(); // 25 fps: 40 ms a frame
  board->m_makeReviewWriter = makeFake;
  FakeWriter::written().clear();
  ASSERT_EQ(start("/tmp/review-test.mp4"), 1);
  EXPECT_EQ(FakeWriter::path(), "/tmp/review-test.mp4");
  board->ReviewStart();
  const uint32_t s = board->m_review.start;
  arrive(0, s);
  arrive(1, s + 40);
  arrive(4, s + 160); // frames 2 and 3 never came
  for (int i = 0; i < 3; ++i) board->ReviewPass();
  EXPECT_EQ(FakeWriter::written(), (std::vector<int>{0, 1, 1, 1, 4}));
  clock.now = s + 300;
  board->ReviewFinish();
  // The last picture covers the time up to the stop.
  EXPECT_EQ(FakeWriter::written(), (std::vector<int>{0, 1, 1, 1, 4, 4, 4, 4}));
  EXPECT_EQ(board->m_reviewWriter, nullptr);
}

TEST_F(VgaReviewTest, PresentedFramesAreCopiedForTheRecording)
{
  open();
  board->m_makeReviewWriter = makeFake;
  ASSERT_EQ(start("/tmp/review-feed.mp4"), 1);
  play();
  for (int i = 0; i < 3; ++i) queue(i);
  for (int i = 0; i < 400 && draw->shown.size() < 3; ++i) board->PlayPass();
  ASSERT_EQ(draw->shown.size(), 3u);
  EXPECT_EQ(d_ListCount(board->m_qReview), 3u);
  // Stopping the recording (any other value) ends it and frees the copies.
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 1000009;
  c.value = 0;
  board->SetMode(&c);
  board->ReviewFinish();
  EXPECT_EQ(d_ListCount(board->m_qReview), 0u);
}

} // namespace
