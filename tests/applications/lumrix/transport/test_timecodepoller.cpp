// The timecode poller: a channel-less poller formats frame counts in the
// open engine's timecode type (checked against the engine's own timecode of
// an ffmpeg clip and ffprobe's start timecode); a poller on a channel
// follows a channel table of the test's own.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <QImage>
#include <QSignalSpy>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/qtimecode/qtimecode.h"
#include "kv_ctrl_base/transporttchint/qtransporttchint.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "configscratch.h"
#include "qtwait.h"
#include "toolrun.h"
#include "transport_support.h"
#include "xjqengine.h"

using lumrixtest::run;
using lumrixtest::widen;
using lumrixtest::waitPumping;

namespace {

// A channel table of the test's own: channel 3 exists. Read and written on
// the GUI thread only (the poller calls the engine there).
struct FakeChannel {
  // The values are all different, so an expectation shows which engine call a number came from.
  // `ready` is what the poll call answers.
  int tc = 100, v1 = 7, v2 = 9, type = 8, ready = 1;
  int reads39 = 0, reads41 = 0, reads42 = 0, polls = 0;
  int size50 = 0;
} g_fake;

// The comma operator counts the read and then yields the value. Any channel but 3 answers -1 and
// is not counted.
int32_t fake39(int32_t ch) { return ch == 3 ? (++g_fake.reads39, g_fake.tc) : -1; }
int32_t fake41(int32_t ch) { return ch == 3 ? (++g_fake.reads41, g_fake.v1) : -1; }
int32_t fake42(int32_t ch) { return ch == 3 ? (++g_fake.reads42, g_fake.v2) : -1; }
// Channels other than 3 get type 4, the one the poller also reports when it has no channel and no
// engine.
int32_t fake72(int32_t ch) { return ch == 3 ? g_fake.type : 4; }
// It succeeds for any channel as long as a record pointer is passed, and leaves the record
// untouched.
int32_t fake43(int32_t, void* record) { return record ? 0 : -1; }
// The size is kept so that a test can check what the poller passed. The result 11 differs from v2,
// which is 9, so the two sources of value 2 can be told apart.
int32_t fake50(int32_t, void*, void*, int32_t size, int32_t) { return g_fake.size50 = size, 11; }
// The call is counted before it answers, even when the answer is "not ready", so `polls` works as
// a tick counter for the tests.
int32_t fake185() { return ++g_fake.polls, g_fake.ready; }

// All entries are handed out under one generic function type. A caller has to cast the result back
// to the real signature before calling it, as the casts in the first test do. Ordinals outside the
// list give nullptr.
XjqEngineProc fakeLookup(int ordinal)
{
  switch (ordinal) {
  case 39: return reinterpret_cast<XjqEngineProc>(fake39);
  case 41: return reinterpret_cast<XjqEngineProc>(fake41);
  case 42: return reinterpret_cast<XjqEngineProc>(fake42);
  case 43: return reinterpret_cast<XjqEngineProc>(fake43);
  case 50: return reinterpret_cast<XjqEngineProc>(fake50);
  case 72: return reinterpret_cast<XjqEngineProc>(fake72);
  case 185: return reinterpret_cast<XjqEngineProc>(fake185);
  default: return nullptr;
  }
}

// Installs the fake lookup for the life of the object. Declare it before the poller: locals are
// destroyed in reverse order, so the poller and its clock are gone before the lookup is taken
// away.
struct FakeTable {
  FakeTable()
  {
    // The counters and values are reset before the lookup is installed, so nothing carries over
    // from an earlier test.
    g_fake = FakeChannel();
    xjqEngineSetLookup(fakeLookup);
  }
  ~FakeTable() { xjqEngineSetLookup(nullptr); }
};

}  // namespace

TEST(TimecodePoller, WithoutAChannelItOnlyFormats)
{
  transporttest::app();
  QTimecode tc(-1, nullptr);  // registers uint32_t for the spies below
  EXPECT_FALSE(tc.isPolling());
  QSignalSpy three(&tc, SIGNAL(changed(uint32_t, uint32_t, uint32_t)));
  QSignalSpy text(&tc, SIGNAL(changed(QString)));
  tc.setChannel(-1);
  ASSERT_EQ(three.count(), 1);
  EXPECT_EQ(three.at(0).at(0).toUInt(), 0u);
  EXPECT_EQ(three.at(0).at(1).toUInt(), 0u);
  // This is -1 seen as an unsigned number: the third value is absent, while the first two are 0.
  EXPECT_EQ(three.at(0).at(2).toUInt(), 0xFFFFFFFFu);
  ASSERT_EQ(text.count(), 1);
  EXPECT_EQ(text.at(0).at(0).toString(), QString("00:00:00;00")) << "drop-frame without an engine";
  EXPECT_FALSE(tc.isPolling());
  EXPECT_EQ(tc.tcType(), 4);
  tc.setValue2(1234);
  // Selectors 0, 1 and 2 are the stored values. Only value 2 was set, so selector 7 falling back
  // to value 0 gives 0 and not 1234.
  EXPECT_EQ(tc.value(2), 1234);
  EXPECT_EQ(tc.value(7), 0) << "any other selector is value 0";
  EXPECT_TRUE(tc.formatFrames(100, 2).isEmpty());
  // The built-in engine has no channels and nothing to poll.
  const XjqPollFn ready = reinterpret_cast<XjqPollFn>(xjqEngineProc(185));
  // No FakeTable exists in this test, so these lookups reach the built-in engine.
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready(), 0);
  EXPECT_EQ(reinterpret_cast<XjqChannelFn>(xjqEngineProc(39))(0), -1);
  EXPECT_EQ(xjqEngineProc(40), nullptr);
}

TEST(TimecodePoller, ChannelTicksReportChangesOnly)
{
  transporttest::app();
  FakeTable table;
  QTimecode tc(-1, nullptr);
  QSignalSpy three(&tc, SIGNAL(changed(uint32_t, uint32_t, uint32_t)));
  QSignalSpy text(&tc, SIGNAL(changed(QString)));
  // Setting the channel reads it at once: the values and both signals are checked below before the
  // event loop has run.
  tc.setChannel(3);
  EXPECT_TRUE(tc.isPolling());
  EXPECT_EQ(tc.value(0), 100);
  EXPECT_EQ(tc.value(1), 7);
  EXPECT_EQ(tc.value(2), 11) << "the channel record read gives value 2";
  EXPECT_EQ(g_fake.size50, 4114);
  ASSERT_EQ(three.count(), 1);
  // The signal carries 9, which fake42 returned, although value(2) is already 11 from fake50.
  EXPECT_EQ(three.at(0).at(0).toUInt(), 100u);
  EXPECT_EQ(three.at(0).at(2).toUInt(), 9u);
  ASSERT_EQ(text.count(), 1);

  // Ticks that read the same value emit nothing and refresh nothing.
  const int reads41 = g_fake.reads41;
  // Waiting for two more polls proves that one whole tick has finished: both run on the GUI
  // thread, so the second can only begin after the first is done.
  const int polls = g_fake.polls;
  ASSERT_TRUE(waitPumping([&] { return g_fake.polls >= polls + 2; })) << "the clock never ticks";
  EXPECT_EQ(text.count(), 1);
  EXPECT_EQ(g_fake.reads41, reads41);

  // A new value: both signals; value 2 equal to value 1 keeps the three-value one back.
  g_fake.tc = 101;
  ASSERT_TRUE(waitPumping([&] { return text.count() == 2; }));
  // Both signals belong to the same tick, so once the text has arrived the other count can be read
  // without waiting.
  EXPECT_EQ(three.count(), 2);
  // The second value is set before the timecode. No tick can fall in between, because ticks are
  // handled only while events are pumped.
  g_fake.v2 = g_fake.v1;
  g_fake.tc = 102;
  ASSERT_TRUE(waitPumping([&] { return text.count() == 3; }));
  EXPECT_EQ(three.count(), 2);
  // A value 2 of -1 holds the three-value signal back as well, while the text still follows the
  // timecode.
  g_fake.v2 = -1;
  g_fake.tc = 103;
  ASSERT_TRUE(waitPumping([&] { return text.count() == 4; }));
  EXPECT_EQ(three.count(), 2);
  EXPECT_EQ(tc.value(0), 103);

  // Nothing to poll: the value stays.
  g_fake.ready = 0;
  // fake185 keeps counting while it answers 0, so the ticks can be awaited although none of them
  // may pick up 104.
  const int polled = g_fake.polls;
  g_fake.tc = 104;
  ASSERT_TRUE(waitPumping([&] { return g_fake.polls >= polled + 2; }));
  EXPECT_EQ(tc.value(0), 103);
}

TEST(TimecodePoller, DestroyingAPollingPollerStopsItsClock)
{
  transporttest::app();
  FakeTable table;
  // Whether a tick is already queued at the delete depends on timing, so the sequence is repeated.
  for (int i = 0; i < 5; ++i) {
    auto* tc = new QTimecode(3, nullptr);
    EXPECT_TRUE(tc->isPolling());
    QCoreApplication::processEvents();
    delete tc;  // joins the clock; a queued tick is dropped
  }
  // If a tick outlived its poller, it would be delivered here.
  QCoreApplication::processEvents();
}

TEST(TimecodePoller, TextsFollowTheEnginesTimecodeOfAnFfmpegClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  transporttest::app();
  const lumrixtest::ConfigScratch scratch("lumrix-tcpoller");
  const std::string& d = scratch.dir();
  ASSERT_FALSE(d.empty());
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  // The separator selects the counting: ';' means drop-frame, used for 30000/1001, where timecode
  // counts 30 frames to the second and skips numbers to keep up with the clock.
  const struct {
    const char* rate;
    const char* start;
    int type;
    int fps;
    char sep;
  } cases[] = {{"25", "01:02:03:04", 8, 25, ':'}, {"30000/1001", "10:00:10;00", 4, 30, ';'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // Both rounds write the same file. The engine is closed at the end of a round, before ffmpeg
    // overwrites the clip.
    const std::string clip = d + "/tc.mxf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=" + std::string(c.rate) +
                      " -frames:v 40 -c:v mpeg2video -g 1 -timecode '" + c.start + "' '" + clip + "'")
                         .c_str()),
              0);
    const std::string probed = run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + clip + "'");
    ASSERT_EQ(probed, c.start);
    KVPREVIEW engine = nullptr;
    ASSERT_EQ(KVPreview_Open(widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine), 0);
    {
      // The swap ends with this block, before the poller is built and asks for the open engine.
      PreviewEngineSwap swap;
      *swap.handle() = engine;
    }
    QTimecode tc(-1, nullptr);
    EXPECT_EQ(tc.tcType(), c.type);
    // Frame 31 crosses a second in both cases: 01:02:03:04 becomes 01:02:04:10 at 25, and
    // 10:00:10;00 becomes 10:00:11;01 at 30.
    for (int frame : {0, 3, 31}) {
      // ffprobe's start plus the frame.
      const std::string want = lumrixtest::addFrames(probed, frame, c.fps, c.sep == ';');
      KVPreview_Seek(engine, frame);
      char text[64] = "";
      int32_t ltc = -1;
      // The seek takes effect later, so the engine is asked again until it shows the wanted text.
      // `ltc` then holds the count that belongs to that text.
      ASSERT_TRUE(waitPumping([&] {
        text[0] = 0;
        ltc = KVPreview_CurTC(engine, 1, text);
        return std::string(text) == want;
      })) << frame << ": the engine shows " << text << ", ffprobe's start gives " << want;
      tc.setValue1(ltc);
      EXPECT_EQ(tc.text(1).toStdString(), std::string(want)) << frame;
    }
    // The hint shows the same timecode with its sign.
    QTransportTcHint hint;
    hint.setFrames(-KVPreview_CurTC(engine, 1, nullptr));
    tc.setValue1(KVPreview_CurTC(engine, 1, nullptr));
    EXPECT_EQ(hint.text(), "-" + tc.text(1));
    {
      // The shared handle is cleared before the engine is closed, so nobody can reach a closed
      // engine through it.
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    KVPreview_Close(engine);
  }
}

TEST(TimecodeHint, WidthFollowsTheTextsLengthOnly)
{
  transporttest::app();
  QTransportTcHint hint;
  hint.setFrames(0);
  EXPECT_EQ(hint.text(), QString("+00:00:00;00"));
  const int width = hint.width();
  EXPECT_GT(width, 0);
  hint.setFrames(-1234);
  // 1234 frames are 41 * 30 + 4. Drop-frame skips no number in the first minute, so plain division
  // gives the text.
  EXPECT_EQ(hint.text(), QString("-00:00:41;04"));
  EXPECT_EQ(hint.width(), width) << "changing digits do not resize it";
  // Pixels: the white outline and the dark box.
  hint.resize(hint.size());
  const QImage img = hint.grab().toImage();
  EXPECT_GT(img.pixelColor(0, img.height() / 2).red(), 150) << "the outline";
  EXPECT_EQ(img.pixelColor(2, 2).rgb(), QColor(75, 75, 75).rgb()) << "the box";
}
