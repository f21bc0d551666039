// The engine plays an ffmpeg clip to the display board (memory renderer)
// with the superimposed texts on, and a viewer asks for the thumbnail every
// 40 ms the whole time, as the application's video surface does after every
// open: the board's play thread and the caller's thread both burn texts into
// pictures. The texts land inside the picture and nothing breaks; the
// sanitizer builds watch the memory and the threads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../memoryboardtest.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"

namespace {

constexpr int32_t kThumbItem = 1000007;
constexpr int32_t kSuperimposeItem = 306;
constexpr int32_t kW = 320, kH = 180;

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool waitFor(const std::function<bool()>& cond, int seconds = 20)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// A get block for the thumbnail item with room for a w x h x 4 picture.
struct ThumbBlock {
  ThumbBlock(int32_t w, int32_t h) : bytes(MEDIACMD_HEADER_SIZE + size_t(w) * h * 4 + 128, 0)
  {
    MEDIACMD* c = cmd();
    initMediaCmd(c, MCMD_GET_ITEM);
    c->size = (uint32_t)bytes.size();
    c->item = kThumbItem;
    c->start = w;
    c->end = h;
  }
  MEDIACMD* cmd() { return reinterpret_cast<MEDIACMD*>(bytes.data()); }
  const uint8_t* pixels() { return bytes.data() + MEDIACMD_HEADER_SIZE; }
  std::vector<uint8_t> bytes;
};

class ThumbnailDuringPlay : public pe_env::MemoryBoardTest {
protected:
  ThumbnailDuringPlay() : MemoryBoardTest("pe-thumb") {}
  void TearDown() override
  {
    closeEngine();
    kvOSSetCpuStatPath(nullptr);
    MemoryBoardTest::TearDown();
  }

  std::string makeClip(int frames)
  {
    const std::string path = m_dir + "/clip.y4m";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" +
                            std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(frames) +
                            " -pix_fmt yuv422p '" + path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return path;
  }

  void superimpose(int32_t on)
  {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_SET_ITEM);
    c.item = kSuperimposeItem;
    c.value = on;
    c.start = 0;          // the line layout from a corner
    c.videoMask = 8;      // x
    c.audioMask = 8;      // y
    c.flags = 0x40u | 0x100u | 0x20u;
    KVPreview_SetMode(m_engine, &c);
  }

  // The thumbnail of the picture shown (1 answered, else the item's answer).
  int32_t thumbnail(ThumbBlock* b)
  {
    KVPreview_SetMode(m_engine, b->cmd());
    return b->cmd()->value;
  }

  // The still of `frame` once the display shows it, as a full-size thumbnail.
  bool stillOf(int32_t frame, std::vector<uint8_t>* out)
  {
    KVPreview_Seek(m_engine, frame);
    return waitFor([&] {
      if (KVPreview_CurPosition(m_engine, nullptr) != frame) return false;
      ThumbBlock b(kW, kH);
      if (thumbnail(&b) != 1 || b.cmd()->speed != frame) return false;
      out->assign(b.pixels(), b.pixels() + size_t(kW) * kH * 4);
      return true;
    });
  }

};

TEST_F(ThumbnailDuringPlay, TextsAreBurntIntoThePictureAndPollingDuringPlayIsSafe)
{
  const std::string clip = makeClip(50);
  ASSERT_EQ(KVPreview_Open(widen(clip).c_str(), nullptr, (int32_t)KVPREVIEW_MODE_LOOP, KVPREVIEW_OPEN_DEFAULT,
                           &m_engine),
            0);
  ASSERT_NE(m_engine, nullptr);
  ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);

  // The same frame without and with the texts: they change a block of the
  // picture near the corner they start from, and only there.
  superimpose(0);
  std::vector<uint8_t> plain, texted;
  ASSERT_TRUE(stillOf(10, &plain));
  superimpose(1);
  ASSERT_TRUE(stillOf(11, &texted));
  ASSERT_TRUE(stillOf(10, &texted));
  uint32_t changed = 0, minX = kW, minY = kH, maxX = 0, maxY = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const size_t i = (size_t(y) * kW + x) * 4;
      if (abs(plain[i] - texted[i]) + abs(plain[i + 1] - texted[i + 1]) + abs(plain[i + 2] - texted[i + 2]) < 24)
        continue;
      ++changed;
      minX = std::min<uint32_t>(minX, x);
      maxX = std::max<uint32_t>(maxX, x);
      minY = std::min<uint32_t>(minY, y);
      maxY = std::max<uint32_t>(maxY, y);
    }
  EXPECT_GT(changed, 500u) << "no superimposed text in the picture";
  EXPECT_LT(changed, uint32_t(kW * kH / 2));
  EXPECT_GE(minX, 4u);
  EXPECT_LE(maxX - minX + 1, uint32_t(kW));

  // Play in a loop and poll every 40 ms, as the video surface does. CI runs
  // this for a minute under the sanitizers.
  const char* ci = getenv("CI");
  const int seconds = (ci && strcmp(ci, "true") == 0) ? 60 : 6;
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(m_engine) == KVPREVIEW_STATE_PLAY; }));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  uint32_t answered = 0, asked = 0;
  while (std::chrono::steady_clock::now() < until) {
    // two sizes, so the cache does not answer every time; a fresh block each
    // time, as the answer rewrites the size word
    ThumbBlock t((asked % 3) ? kW / 2 : kW, (asked % 3) ? kH / 2 : kH);
    if (thumbnail(&t) == 1) ++answered;
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_EQ(KVPreview_CurState(m_engine), KVPREVIEW_STATE_PLAY);
  EXPECT_GT(answered, asked / 4) << answered << " of " << asked;
  EXPECT_EQ(KVPreview_Pause(m_engine), 0);
}

// The engine's load figure (item 20002) and the thumbnail's refusal at 98
// read the machine's tick counters: counters of a saturated machine give 99
// and refused thumbnails; a calm machine's give pictures.
TEST_F(ThumbnailDuringPlay, LoadFigureAndTheThumbnailRefusalReadTheTickCounters)
{
  const std::string stat = m_dir + "/stat";
  // Written whole and renamed over: the display's play thread reads the
  // counters too, at any moment.
  auto counters = [&](const char* line) {
    const std::string tmp = stat + ".new";
    FILE* f = fopen(tmp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s\n", line);
    fclose(f);
    ASSERT_EQ(rename(tmp.c_str(), stat.c_str()), 0);
  };
  ASSERT_EQ(KVPreview_Open(widen(makeClip(10)).c_str(), nullptr, (int32_t)KVPREVIEW_MODE_NORMAL,
                           KVPREVIEW_OPEN_DEFAULT, &m_engine),
            0);
  std::vector<uint8_t> still;
  ASSERT_TRUE(stillOf(3, &still));
  auto load = [&] {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_GET_ITEM);
    c.item = 20002;
    KVPreview_SetMode(m_engine, &c);
    return c.value;
  };
  counters("cpu  600 100 300 8500 500 0 0 0");
  kvOSSetCpuStatPath(stat.c_str());
  EXPECT_EQ(load(), 10); // since the machine started
  counters("cpu  98600 100 1300 9000 500 0 0 0");
  EXPECT_EQ(load(), 99);
  KVPreview_Seek(m_engine, 4);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) == 4; }));
  ThumbBlock refused(kW / 4, kH / 4);
  EXPECT_EQ(thumbnail(&refused), -1);
  // Calm again: far more idle ticks.
  counters("cpu  98600 100 1300 10009000 500 0 0 0");
  EXPECT_TRUE(waitFor([&] {
    ThumbBlock t(kW / 4, kH / 4);
    return thumbnail(&t) == 1;
  }));
}

} // namespace
