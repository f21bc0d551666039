// The guard of the application-wide engine handle: threads that call the
// engine through it never meet an engine being closed, while the GUI thread
// opens, replaces and closes engines under it (run under the thread
// sanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "kv_app_base/least/appengine.h"
#include "mediacmd.h"
#include "shelltestenv.h"

namespace {

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Opens through the swap, as the open path does.
KVPREVIEW openUnderSwap(const std::string& path)
{
  PreviewEngineSwap swap;
  KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, swap.handle());
  return g_previewEngine;
}

// Clears the handle, then closes, as close and shutdown do.
void closeUnderSwap()
{
  PreviewEngineSwap swap;
  KVPREVIEW e = g_previewEngine;
  g_previewEngine = nullptr;
  if (e) KVPreview_Close(e);
}

TEST(EngineGuard, NoEngineAnswersZeroAndLeavesTheBlock)
{
  ASSERT_EQ(g_previewEngine, nullptr);
  MEDIACMD c;
  mcmdBuildGetItem(&c, MCMD_ITEM_FIELD_LINES);
  const MEDIACMD before = c;
  EXPECT_EQ(mcmdSetMode(nullptr, &c), 0);
  EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
  PreviewEngineUse use;
  EXPECT_FALSE(use);
}

// Holds nest on one thread, and the swapping thread may take them.
TEST(EngineGuard, HoldsNestAndTheSwapperMayUse)
{
  {
    PreviewEngineUse a;
    PreviewEngineUse b;
    EXPECT_EQ(a.engine(), b.engine());
  }
  {
    PreviewEngineSwap s;
    PreviewEngineSwap inner;
    PreviewEngineUse use;
    MEDIACMD c;
    mcmdBuildGetItem(&c, MCMD_ITEM_FIELD_LINES);
    EXPECT_EQ(mcmdSetMode(nullptr, &c), 0);
  }
  // A thread inside its own call may still swap (upgrade).
  {
    PreviewEngineUse use;
    PreviewEngineSwap swap;
  }
  // Another thread gets its hold once the swap has ended.
  std::atomic<bool> got{false};
  std::thread t;
  {
    PreviewEngineSwap swap;
    t = std::thread([&] {
      PreviewEngineUse use;
      got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
  }
  t.join();
  EXPECT_TRUE(got.load());
}

// A caller thread keeps asking the engine through the exported entry while
// the main thread opens, replaces and closes real engines.
TEST(EngineGuard, CallersNeverMeetAClosingEngine)
{
  if (!shelltest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  shelltest::Scratch s;
  ASSERT_TRUE(s.ok());
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  const std::string a = shelltest::makeClip(s.dir(), "a.y4m", 5, 160, 120);
  const std::string b = shelltest::makeClip(s.dir(), "b.y4m", 5, 176, 144);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, calls{0};
  std::atomic<int> wrongWidth{0};
  std::vector<std::thread> callers;
  for (int k = 0; k < 2; ++k)
    callers.emplace_back([&] {
      while (!stop) {
        MEDIACMD c;
        mcmdBuildGetItem(&c, MCMD_ITEM_FIELD_LINES);
        mcmdSetMode(nullptr, &c);
        {
          PreviewEngineUse use;
          if (use) {
            const int32_t w = KVPreview_SourceWidth(use.engine());
            if (w != 160 && w != 176) ++wrongWidth;
            ++answered;
          }
        }
        ++calls;
        std::this_thread::yield();
      }
    });
  for (int round = 0; round < 4; ++round) {
    ASSERT_NE(openUnderSwap(round % 2 ? b : a), nullptr) << "round " << round;
    // The second open replaces (or re-uses) the engine under the callers.
    ASSERT_NE(openUnderSwap(round % 2 ? a : b), nullptr) << "round " << round;
    const int before = answered;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered < before + 5 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    closeUnderSwap();
  }
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(g_previewEngine, nullptr);
  EXPECT_GT(answered.load(), 0);
  EXPECT_GT(calls.load(), answered.load() / 2);
  EXPECT_EQ(wrongWidth.load(), 0);
}

} // namespace
