// What the settings panel's picture settings do to the picture the board
// shows (the engine on ffmpeg clips, memory renderer, read back through the
// thumbnail item): the colour matrix, the de-interlacer in the store and on
// the board, and the superimposed timecode.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/settings/qsettingstreeitems.h"
#include "kvcapture/qtpropertybrowser/kvconfigpropertywidget.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "skips.h"
#include "toolrun.h"
#include "ui_support.h"

namespace {

// Has to match the size in the bars source of the colour test, because ffmpegBgra and shown both
// turn down a picture whose byte count isn't w * h * 4.
constexpr int kW = 1280, kH = 720;

// Collects raw bytes by count, so zero bytes inside a video frame survive. The exit status isn't
// looked at: a command that can't run gives an empty or short string, and callers have to check
// for that.
std::string output(const std::string& cmd)
{
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Turns each byte into one wide character, which holds for ASCII only. The scratch folder and the
// clip names used here are ASCII.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Peak signal-to-noise ratio in dB over blue, green and red. Each fourth byte, the alpha, is left
// out of both the sum and the count. If every colour byte is off by 1, the mean square is 1 and
// the result is about 48.1; 40 dB is a root mean square error of 2.55 levels.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  // Pictures that can't be compared score 0, so the empty vector from shown() reads as "no match
  // yet" in a wait loop.
  if (a.size() != b.size() || a.empty()) return 0.0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = (double)a[i] - (double)b[i];
    se += d * d;
    ++n;
  }
  // Equal pictures have no error to divide by; 99 stands in for infinity and passes any threshold
  // used here.
  return se == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / (se / n));
}

// The store, the log and the clips in a scratch folder; the memory renderer.
struct Scratch {
  Scratch()
  {
    // The application has to exist before the panels the tests create. The folder variables are
    // set before the shared store is closed and before ForceMem is written, so that write comes
    // after the move to the scratch folder.
    uitest::app();
    uitest::clearSettings();
    std::string d = "/tmp/lumrix-configpictures-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string. If it fails, dir stays empty
    // and the destructor has no folder to remove.
    if (mkdtemp(d.data())) dir = d;
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_PROMPT_ANSWER", "Ok", 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  }
  ~Scratch()
  {
    // The engine goes first, as it has a clip from this folder open, then the store, then the
    // files. Tests declare the Scratch before their panel, so the panel is already destroyed when
    // this runs.
    closeEngine();
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // Makes six 4:2:2 frames from an ffmpeg test source and returns the path, or an empty string
  // when ffmpeg fails. The source goes to the shell without quotes, so it must be one plain word.
  std::string clip(const char* name, const std::string& source)
  {
    const std::string path = dir + "/" + name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + " -frames:v 6 -pix_fmt yuv422p '" + path + "'";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }
  bool open(const std::string& path)
  {
    KVPREVIEW e = nullptr;
    if (KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &e) != 0 || !e)
      return false;
    {
      // The inner scope ends the swap before the media file is set and the engine is asked for a
      // picture.
      PreviewEngineSwap swap;
      *swap.handle() = e;
    }
    setMediaFile(QString::fromStdString(path));
    // The board keeps its pictures for viewers once one asked, as the
    // window's panels do all the time; the still of the open shown again
    // when it came before the first ask.
    MEDIACMD ask;
    // The same item as in shown(), asked at only 16 by 16. The answer isn't used; asking is the
    // point.
    initMediaCmd(&ask, MCMD_GET_ITEM);
    ask.item = 1000007;
    ask.start = 16;
    ask.end = 16;
    KVPreview_SetMode(e, &ask);
    KVPreview_Refresh(e);
    return true;
  }
  // Takes the handle out and leaves null behind before closing the engine, so a second call finds
  // nothing to close.
  void closeEngine()
  {
    KVPREVIEW e;
    {
      PreviewEngineSwap swap;
      e = *swap.handle();
      *swap.handle() = nullptr;
    }
    if (e) KVPreview_Close(e);
    setMediaFile(QString());
  }
  std::string dir;
};

// The picture the board shows now, full size (empty while none).
std::vector<uint8_t> shown(int w, int h)
{
  const uint32_t bytes = (uint32_t)w * h * 4;
  // One block carries both the question and the answer: header and tag, room for the pixels, and
  // one more MEDIACMD of slack. A 1280 by 720 picture needs 3,686,400 bytes for its pixels.
  std::vector<uint8_t> block(MEDIACMD_HEADER_SIZE + MEDIACMD_TAG_SIZE + bytes + sizeof(MEDIACMD));
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.data());
  initMediaCmd(c, MCMD_GET_ITEM);
  c->size = (uint32_t)block.size();
  c->item = 1000007;
  c->start = w;
  c->end = h;
  c->flags = 0x10040;
  KVPreview_SetMode(g_previewEngine, c);
  // Only a reply marked 1 with exactly the full-size byte count is a picture. Anything else
  // becomes an empty vector, which psnr scores 0 and the timecode test reads as -1.
  if (c->value != 1 || c->size != MEDIACMD_HEADER_SIZE + bytes) return {};
  return std::vector<uint8_t>(c->data, c->data + bytes);
}

// Polls about every 10 ms and keeps the Qt event loop turning, because the test blocks the thread
// that would otherwise run it. The condition is tried once more after the deadline, so it must
// bear repeated calls.
bool waitFor(const std::function<bool()>& cond, int ms = 20000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// ffmpeg's BGRA of the first frame in the matrix, each pixel pair sharing
// its chroma as the board's 4:2:2 conversion does.
std::vector<uint8_t> ffmpegBgra(const std::string& path, const char* matrix, int w, int h)
{
  const std::string out = output("ffmpeg -v error -i '" + path + "' -vf scale=in_color_matrix=" + matrix +
                                 ":flags=neighbor+accurate_rnd+full_chroma_int -frames:v 1 -f rawvideo -pix_fmt bgra -");
  // A failed ffmpeg run gives too few bytes and so an empty reference, never a partly filled one.
  if (out.size() != (size_t)w * h * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

QSettingsTreeWidget* treeOf(QConfigToolWidget& panel) { return panel.propertyWidget()->tree(); }

TEST(ConfigPictures, ColourSpaceChoicesShowThePictureInTheirMatrix)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  Scratch s;
  const std::string bars = s.clip("bars.y4m", "smptehdbars=size=1280x720:rate=25");
  ASSERT_FALSE(bars.empty());
  const std::vector<uint8_t> bt601 = ffmpegBgra(bars, "bt601", kW, kH);
  const std::vector<uint8_t> bt709 = ffmpegBgra(bars, "bt709", kW, kH);
  ASSERT_FALSE(bt601.empty());
  // The two matrices give pictures far apart: a picture matches only one.
  ASSERT_LT(psnr(bt601, bt709), 35.0);
  ASSERT_TRUE(s.open(bars));
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.show();
  QComboBox* space = treeOf(panel)->findComboBox("Color Space");
  ASSERT_NE(space, nullptr);
  for (const auto& c : {std::make_pair("CCIR 601 SMPTE", &bt601), std::make_pair("Rec 709 SMPTE", &bt709)}) {
    SCOPED_TRACE(c.first);
    space->setCurrentText(c.first);
    // Kept outside the lambda so that the check after the wait reports the last score reached. The
    // wait is needed because the board may still show the previous matrix just after the choice
    // changes.
    double q = 0;
    waitFor([&] {
      const std::vector<uint8_t> got = shown(kW, kH);
      q = psnr(got, *c.second);
      return q >= 40.0;
    });
    EXPECT_GE(q, 40.0);
  }
}

TEST(ConfigPictures, DeinterlaceChoiceIsTheStoresAndTheBoards)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "xmllint");
  Scratch s;
  const std::string clip = s.clip("clip.y4m", "testsrc2=size=320x240:rate=25");
  ASSERT_TRUE(s.open(clip));
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.show();
  treeOf(panel)->findComboBox("De Interlace Type")->setCurrentText("Yadif");
  panel.reloadCfgSettings(false);
  // The choice is read back in two independent ways, from the board here and from the saved XML
  // below; both must give 8 for Yadif.
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 64021);
  mcmdSetMode(nullptr, &cmd);
  EXPECT_EQ(cmd.value, 8);
  const std::string stored =
      output("xmllint --xpath 'string(//Value[@name=\"DeInterlaceType\"]/@value)' '" + s.dir +
             "/config.xml' 2>/dev/null");
  // Cuts the newline xmllint prints: in "8\n" the last other character is at 0, so one character
  // is kept. With no output the search gives npos, npos + 1 wraps to 0, and the comparison fails
  // without throwing. The grep runs only on failure.
  EXPECT_EQ(stored.substr(0, stored.find_last_not_of("\n") + 1), "8") << output("grep -i -B3 -A3 deinterlace '" + s.dir + "/config.xml'");
}

TEST(ConfigPictures, ABlackClipShowsNoTimecodeUntilSuperimposeIsTicked)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  Scratch s;
  const std::string black = s.clip("black.y4m", "color=black:size=720x576:rate=25");
  ASSERT_TRUE(s.open(black));
  // Highest colour byte of the picture, 0 to 255, or -1 while there is none, so that a missing
  // picture can't pass for a black one.
  auto brightest = [] {
    const std::vector<uint8_t> p = shown(720, 576);
    if (p.empty()) return -1;
    int most = 0;
    for (size_t i = 0; i < p.size(); ++i)
      if (i % 4 != 3) most = std::max(most, (int)p[i]);
    return most;
  };
  ASSERT_TRUE(waitFor([&] { return brightest() >= 0; }));
  const int first = brightest();
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 2) << "burnt in before it was asked for";
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.show();
  // Measured again before the click, so a timecode switched on by the panel itself is told apart
  // from one that was there from the start.
  const int opened = brightest();
  EXPECT_GE(opened, 0);
  EXPECT_LE(opened, 2) << "burnt in by opening the panel";
  QSettingsTreeCheckBox* box = treeOf(panel)->findCheckBox("Superimpose");
  ASSERT_NE(box, nullptr);
  // click() toggles, so a box that was already ticked would be switched off and the rest of the
  // test would mean the opposite.
  ASSERT_FALSE(box->isChecked());
  box->click();
  MEDIACMD get;
  mcmdBuildGetItem(&get, 306);
  mcmdSetMode(nullptr, &get);
  EXPECT_EQ(get.value, 1) << "the board's superimpose switch";
  // Set inside the condition, so the failure message shows the last brightness measured.
  int after = -1;
  EXPECT_TRUE(waitFor([&] { return (after = brightest()) > 100; })) << "no timecode after Superimpose was ticked: " << after;
}

} // namespace
