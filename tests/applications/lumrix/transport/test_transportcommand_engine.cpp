// The command bar with a real engine open on an ffmpeg clip: the state
// highlight follows the state only while an engine is open.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "transport_support.h"

using transporttest::ThemeScope;

namespace {

// Generates a five-frame clip with ffmpeg, opens a preview engine on it and checks which command
// button is selected for a series of states, first with the engine installed and then with it
// removed. The scratch object is created before the engine is opened, so configuration and logs
// already point at the temporary folder, and its destructor deletes that folder together with the
// clip. The engine handle is shared state: it is set before the bar is built and cleared before
// the engine is closed. Without ffmpeg the test is skipped.
bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The engine's configuration and log in a scratch folder, removed afterwards.
struct EngineScratch {
  EngineScratch()
  {
    std::string d = "/tmp/lumrix-transport-engine-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so d holds the real name only on success. On failure
    // dir stays empty, which the test asserts against before using it.
    if (mkdtemp(d.data())) dir = d;
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  ~EngineScratch()
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

}  // namespace

TEST(TransportCommandEngine, StateHighlightFollowsTheOpenEngine)
{
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ThemeScope theme("corvaneqc");
  EngineScratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  const std::string clip = scratch.dir + "/clip.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -pix_fmt yuv420p '" + clip +
                    "'").c_str()),
            0);
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);  // memory renderer, no window
  KVPREVIEW engine = nullptr;
  ASSERT_EQ(KVPreview_Open(widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine), 0);
  {
    PreviewEngineSwap swap;
    *swap.handle() = engine;
  }

  QWidget owner;
  QTransportCommand bar(&owner);
  const struct {
    int state;
    const char* selected;
  } cases[] = {{3, "reverse_five"}, {1, "pause"}, {9, "forward_fast"}, {6, "forward_play"}, {42, "stop"}, {0, "stop"}};
  const char* const all[] = {"reverse_fast", "reverse_five", "reverse_one", "reverse_play", "pause",
                             "stop",         "forward_play", "forward_one", "forward_five", "forward_fast"};
  for (const auto& c : cases) {
    bar.setState(c.state);
    // Wrapping id in QByteArray compares the text rather than two pointers. All ten buttons are
    // checked, so the previous case's highlight must also have gone.
    for (const char* id : all) EXPECT_EQ(bar.button(id)->isSelected(), QByteArray(id) == c.selected) << c.state << id;
  }

  // The volume slider reaches the engine without a fault (values 0..200).
  for (int v : {0, 200, 100}) bar.volumeSliderWidget()->setValue(v);

  {
    PreviewEngineSwap swap;
    *swap.handle() = nullptr;
  }
  KVPreview_Close(engine);
  // With an engine, state 3 selected reverse_five; the same call now has to fall back to stop.
  bar.setState(3);
  EXPECT_TRUE(bar.button("stop")->isSelected());
  EXPECT_FALSE(bar.button("reverse_five")->isSelected());
}
