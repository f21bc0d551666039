// Shared handles (mfAddRef), the host's own abort-loads item on a null
// handle, and the picture-run helpers of the folder functions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hosttest.h"
#include "mftools.h"

namespace {

// Checks how long a shared media handle lives, how the abort-loads flag is reached without a
// handle, and how numbered pictures are recognised as runs. Each mfAddRef adds a holder that needs
// its own mfClose, and the last close destroys the object. The plug-in's counters and the count of
// open handles show this from outside, while a small read helper proves that a handle still
// delivers pictures. The abort flag is one global value, so its test sets it back to 0.
bool readsFrame(MFHANDLE* h, uint32_t frame)
{
  std::vector<uint8_t> buf(2048);
  std::unique_ptr<DFRAME> rec(new DFRAME());
  rec->data = buf.data();
  rec->capacity = (uint32_t)buf.size();
  return mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, rec.get(), nullptr) == 0 && rec->length > 0;
}

TEST(HostHolders, AHandleWithTwoHoldersSurvivesOneClose)
{
  hosttest::useTestPlugins();
  TestFakeCounters* c = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(c, nullptr);
  // The counts run on across tests, so the checks compare with these starting values and not with
  // fixed numbers.
  const uint32_t before = mfOpenHandles();
  const int destroyed = c->destroyed;
  MFHANDLE h = hosttest::openRead(hosttest::writeFile("hold_two.tfk", "TFK1 w=32 h=8 frames=4\n"), 9001);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mfOpenHandles(), before + 1);
  ASSERT_EQ(mfAddRef(&h), 0u);
  // Both variables hold the same handle value. mfClose clears the variable it is given, so closing
  // through the copy leaves h usable for the second holder.
  MFHANDLE copy = h;
  EXPECT_EQ(mfClose(&copy), 0u);
  EXPECT_EQ(copy, nullptr);
  // The other holder still reads; the object lives.
  EXPECT_TRUE(readsFrame(&h, 2));
  EXPECT_EQ(c->destroyed.load(), destroyed);
  EXPECT_EQ(mfOpenHandles(), before + 1);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(h, nullptr);
  // Exactly one more than at the start: the first close must not have destroyed the object, and
  // the second must.
  EXPECT_EQ(c->destroyed.load(), destroyed + 1);
  EXPECT_EQ(mfOpenHandles(), before);
}

TEST(HostHolders, AddRefRefusesAHandleThatIsNotOpen)
{
  hosttest::useTestPlugins();
  MFHANDLE none = nullptr;
  hosttest::LogCapture log;
  EXPECT_EQ(mfAddRef(&none), 0xFFFFFFFFu);
  EXPECT_EQ(mfAddRef(nullptr), 0xFFFFFFFFu);
  MFHANDLE h = hosttest::openRead(hosttest::writeFile("hold_gone.tfk", "TFK1 w=32 h=8 frames=4\n"), 9001);
  ASSERT_NE(h, nullptr);
  // Kept because mfClose sets h to null. The stale value is not null, so it can be refused only by
  // finding that it is no longer open.
  MFHANDLE stale = h;
  mfClose(&h);
  EXPECT_EQ(mfAddRef(&stale), 0xFFFFFFFFu);
  EXPECT_NE(log.text().find("mfAddRef: not an open media handle"), std::string::npos);
}

// Holders on two threads read through one handle at once; the host keeps
// their calls apart, and the two closes free the object exactly once.
TEST(HostHolders, HoldersOnTwoThreadsShareOneHandle)
{
  hosttest::useTestPlugins();
  TestFakeCounters* c = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(c, nullptr);
  const int destroyed = c->destroyed, overlaps = c->overlaps;
  const uint32_t before = mfOpenHandles();
  MFHANDLE h = hosttest::openRead(hosttest::writeFile("hold_threads.tfk", "TFK1 w=64 h=16 frames=8\n"), 9001);
  ASSERT_NE(h, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The reference is taken here, before the thread starts. Taken inside the thread, it could
    // come after the opener's close below, when the object might already be gone.
    ASSERT_EQ(mfAddRef(&h), 0u);
    // Each thread closes through its own copy, because mfClose writes null into the variable;
    // hence the mutable lambda.
    MFHANDLE mine = h;
    threads.emplace_back([mine, &failures]() mutable {
      for (int i = 0; i < 300; ++i) {
        if (!readsFrame(&mine, (uint32_t)(i % 8))) ++failures;
        MEDIACMD cmd;
        mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
        cmd.value = 8;
        // A second kind of call between the reads, so that the host has to keep reads and item
        // requests apart, not just reads from one another.
        if (mfSetMode(&mine, &cmd) != 0) ++failures;
      }
      if (mfClose(&mine) != 0) ++failures;
    });
  }
  // The opener lets go while the others still read.
  EXPECT_EQ(mfClose(&h), 0u);
  // The threads make their closes before they end, so the counters are final only after both
  // joins.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(c->overlaps - overlaps, 0);
  EXPECT_EQ(c->destroyed.load(), destroyed + 1);
  EXPECT_EQ(mfOpenHandles(), before);
}

TEST(HostHolders, TheAbortLoadsItemAnswersOnANullHandle)
{
  MFHANDLE none = nullptr;
  MEDIACMD cmd;
  mcmdBuildSetItem(&cmd, MF_ITEM_ABORT_LOADS, 1);
  ASSERT_EQ(mfSetMode(&none, &cmd), 0u);
  // The item and the global are two ways to the same flag, so each set is checked through the
  // variable and then through a get.
  EXPECT_EQ(gdwAbortClipcoreLoad, 1u);
  mcmdBuildGetItem(&cmd, MF_ITEM_ABORT_LOADS);
  ASSERT_EQ(mfSetMode(&none, &cmd), 0u);
  EXPECT_EQ(cmd.value, 1);
  mcmdBuildSetItem(&cmd, MF_ITEM_ABORT_LOADS, 0);
  ASSERT_EQ(mfSetMode(&none, &cmd), 0u);
  EXPECT_EQ(gdwAbortClipcoreLoad, 0u);
  mcmdBuildGetItem(&cmd, MF_ITEM_ABORT_LOADS);
  ASSERT_EQ(mfSetMode(&none, &cmd), 0u);
  EXPECT_EQ(cmd.value, 0);
  // Other items have no host-wide value; a broken block is refused.
  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  EXPECT_EQ(mfSetMode(&none, &cmd), 0xFFFFFFFFu);
  hosttest::LogCapture log;
  MEDIACMD broken{};
  EXPECT_EQ(mfSetMode(&none, &broken), 0xFFFFFFFFu);
  // The refused requests must not have disturbed the flag.
  EXPECT_EQ(gdwAbortClipcoreLoad, 0u);
}

// One expected answer for a path. The two results are independent: a numbered picture without a
// neighbour is in no run but still has a base name.
struct RunCase {
  const char* name;
  bool inRun;        // another picture of its run lies beside it
  const char* base;  // nullptr: no base name
};

TEST(HostHolders, PictureRunsAndTheirBaseNames)
{
  // A folder of its own keeps files of other tests from counting as neighbours.
  const std::string dir = hosttest::tempDir() + "runs/";
  mkdir(dir.c_str(), 0700);
  for (const char* f : {"frame_0001.tif", "frame_0002.tif", "shot0010.DPX", "shot0011.DPX", "still.png", "lone_0001.png",
                        "0001.tga", "0002.tga", "take2.mov", "take3.mov", "frame_0001.png"}) {
    FILE* fp = fopen((dir + f).c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
  }
  // frame_0001.png has only .tif files of the same stem beside it, so it is in no run. For
  // 0002.tga the base is empty yet found, unlike nullptr. take2.mov gets neither answer although
  // take3.mov lies beside it, and missing_0001.tif shows that the base comes from the name without
  // the file existing.
  const RunCase cases[] = {
      {"frame_0001.tif", true, "frame_"},  {"frame_0002.tif", true, "frame_"},
      {"shot0011.DPX", true, "shot"},      {"still.png", false, nullptr},
      {"lone_0001.png", false, "lone_"},   {"0002.tga", true, ""},
      {"take2.mov", false, nullptr},       {"frame_0001.png", false, "frame_"},
      {"missing_0001.tif", false, "missing_"},
  };
  for (const RunCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    const std::string path = dir + rc.name;
    EXPECT_EQ(dkvCheckSequence(path.c_str()) != 0, rc.inRun);
    char base[64];
    // Filled so that the empty string expected on failure must have been written by the call.
    memset(base, 'x', sizeof base);
    const uint32_t ok = dkvGetBaseName(path.c_str(), base, sizeof base);
    if (rc.base) {
      EXPECT_NE(ok, 0u);
      EXPECT_STREQ(base, rc.base);
    } else {
      EXPECT_EQ(ok, 0u);
      EXPECT_STREQ(base, "");
    }
  }
  // A base that does not fit is refused, never cut.
  char small[4];
  // "frame_" needs 7 bytes with its terminator and the buffer has 4. The call returns 0 and leaves
  // an empty string, so a caller never sees a partial base.
  EXPECT_EQ(dkvGetBaseName((dir + "frame_0001.tif").c_str(), small, sizeof small), 0u);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(dkvCheckSequence(nullptr), 0u);
  EXPECT_EQ(dkvGetBaseName(nullptr, small, sizeof small), 0u);
}

} // namespace
