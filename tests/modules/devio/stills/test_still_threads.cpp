// A still picture loaded through item 64013 on the caller's thread while
// the board's frame thread mixes the current still into every frame: each
// frame gets one whole still, never one being replaced or freed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fakeboard.h"
#include "framemem.h"
#include "mediacmd.h"

namespace {

constexpr int32_t kWidth = 720, kHeight = 486;
constexpr uint32_t kPitch = 1440, kBytes = kPitch * kHeight; // 699840: the board's own size

class StillThreadTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    m_board = new FakeBoard(0, DEVIO_KIND_DECKLINK);
    m_board->m_vid.bmi.width = kWidth;
    m_board->m_vid.bmi.height = kHeight;
    m_board->m_vid.bmi.compression = 0x32767579u; // 'yuv2'
    m_board->m_vid.bmi.bitCount = 16;
    m_board->m_vid.bytesPerLine = kPitch;
    m_board->m_vid.bmi.sizeImage = kBytes;
  }
  void TearDown() override
  {
    delete m_board;
    DevioStoreTest::TearDown();
  }
  std::string still(uint8_t value)
  {
    const std::string path = m_dir + "/still" + std::to_string(value) + ".raw";
    std::vector<uint8_t> bytes(kBytes, value);
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return path;
  }
  FakeBoard* m_board = nullptr;
};

TEST_F(StillThreadTest, StillLoadedWhileFramesPassIsNeverTorn)
{
  const uint8_t values[2] = {0x11, 0x77};
  const std::string paths[2] = {still(values[0]), still(values[1])};
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = 64013;
  cmd.flags = 0x40 | 0x2000;
  ASSERT_TRUE(mcmdSetName(&cmd, "raw", paths[0].c_str()));
  m_board->SetMode(&cmd);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  m_board->m_value300 = 3; // the still's picture replaces each frame's

  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, frames{0};
  std::thread frameThread([&] {
    DFRAME* f = fakeFrame(0, 1, kBytes);
    ASSERT_NE(f, nullptr);
    while (!done) {
      memset(f->data, 0xEE, kBytes);
      f->length = kBytes;
      m_board->AddVidMon(f, 1);
      const uint8_t first = f->data[0];
      if ((first != values[0] && first != values[1]) || f->data[kBytes - 1] != first || f->data[kBytes / 2] != first)
        ++torn;
      ++frames;
    }
    DFrameMem(DFM_FREE, 0, 0, &f);
  });
  for (int i = 0; i < 200; ++i) {
    MEDIACMD load = cmd;
    ASSERT_TRUE(mcmdSetName(&load, "raw", paths[i % 2].c_str()));
    m_board->SetMode(&load);
  }
  // Loads done: let the frame thread see the last one too.
  const int seen = frames.load();
  while (frames.load() < seen + 3) std::this_thread::yield();
  done = true;
  frameThread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(frames.load(), 3);
  m_board->m_value300 = 0;
}

} // namespace
