// The frame-data panel over the real engine playing ffmpeg clips to the
// memory renderer: the words the panel shows at a chosen pixel and line
// against ffmpeg's own crop of the same picture, the labels and line
// numbers beside them, the mosaic against ffmpeg's BT.709 RGB of that
// crop, the request pacing and the area the panel publishes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QScrollArea>
#include <QSignalSpy>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qglassbutton.h"
#include "kv_ctrl_base/controls/qlineselectedit.h"
#include "kv_ctrl_base/framedataview/framedataarea.h"
#include "kv_ctrl_base/framedataview/qframeancview.h"
#include "kv_ctrl_base/framedataview/qframedataview.h"
#include "kv_ctrl_base/framedataview/qframedatawidget.h"
#include "kv_ctrl_base/framedataview/qframepixelviewer.h"
#include "kv_ctrl_base/framedataview/samplerequest.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "shellengine.h"
#include "shelltestenv.h"

namespace {

bool waitPumping(const std::function<bool()>& cond, int ms = 30000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

std::vector<uint8_t> readAll(const std::string& path)
{
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

int g_now = 1000;
int fakeClock() { return g_now; }

class FrameDataPanel : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!shelltest::haveTool("ffmpeg")) return;
    s_scratch = new shelltest::Scratch("/tmp/lumrix-framedata-XXXXXX");
    s_bars = s_scratch->dir() + "/bars.y4m";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 -frames:v 3 "
                            "-pix_fmt yuv422p '" + s_bars + "'";
    if (system(cmd.c_str()) != 0) s_bars.clear();
  }
  static void TearDownTestSuite()
  {
    delete s_scratch;
    s_scratch = nullptr;
  }
  void SetUp() override
  {
    if (!shelltest::haveTool("ffmpeg")) {
      if (getenv("CI")) FAIL() << "ffmpeg not found";
      GTEST_SKIP() << "ffmpeg not found";
    }
    ASSERT_NE(s_scratch, nullptr);
    ASSERT_FALSE(s_bars.empty());
    shelltest::app();
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
    frameDataArea = FrameDataArea();
  }
  void TearDown() override
  {
    QFrameDataWidget::setClock(nullptr);
    shelltest::closeEngine();
  }
  // ffmpeg's crop of the bars at (x, y), 16 x 32, as pix_fmt.
  std::vector<uint8_t> crop(const std::string& clip, int x, int y, const char* pixFmt, const char* extra = "",
                            int w = 16)
  {
    const std::string out = s_scratch->dir() + "/crop.raw";
    const std::string cmd = "ffmpeg -v error -y -i '" + clip + "' -frames:v 1 -vf crop=" + std::to_string(w) + ":32:" + std::to_string(x) +
                            ":" + std::to_string(y) + extra + " -pix_fmt " + pixFmt + " -f rawvideo '" + out + "'";
    if (system(cmd.c_str()) != 0) return {};
    return readAll(out);
  }
  // A panel on the open engine at (pixel, line), refreshed until an
  // answer came.
  bool fetch(QFrameDataWidget& w, int pixel, int line)
  {
    w.resize(1800, 720);
    w.show();
    w.setFrameSize(1920, 1080);
    w.startPixelEdit()->setValue(pixel);
    w.startLineEdit()->setValue(line);
    // The scope engine keeps frames once asked: the first request enables
    // it, a seek brings a frame.
    int seeks = 0;
    return waitPumping([&] {
      w.refreshData(true);
      if (w.lastBytes() > 0) return true;
      KVPreview_Seek(g_previewEngine, (seeks++ / 50) % 2);
      return false;
    });
  }
  static shelltest::Scratch* s_scratch;
  static std::string s_bars;
};

shelltest::Scratch* FrameDataPanel::s_scratch = nullptr;
std::string FrameDataPanel::s_bars;

} // namespace

// Pixel 1202, line 300 of 8-bit 4:2:2 bars: the 1024 words from pixel 1200
// are ffmpeg's UYVY crop there, labelled Cb-U Y0 Cr-V Y1 on lines 300 to
// 331; the mosaic is ffmpeg's BT.709 RGB of the crop.
TEST_F(FrameDataPanel, ShowsTheWordsOfFfmpegsCrop)
{
  ASSERT_TRUE(shelltest::openEngine(s_bars));
  const std::vector<uint8_t> uyvy = crop(s_bars, 1200, 300, "uyvy422");
  ASSERT_EQ(uyvy.size(), 1024u);
  QFrameDataWidget w;
  ASSERT_TRUE(fetch(w, 1202, 300));
  EXPECT_EQ(w.lastFormat(), framedata::Format422);
  EXPECT_EQ(w.lastFirstPixel(), 1200);
  EXPECT_EQ(w.lastBytes(), 2048);
  EXPECT_EQ(w.columnHeader()->firstPixel(), 1200);
  const QList<QFrameData*>& cells = w.grid()->cells();
  ASSERT_EQ(cells.size(), 1024);
  for (int n = 0; n < 1024; ++n) ASSERT_EQ(cells.at(n)->value(), uyvy[size_t(n)]) << "word " << n;
  EXPECT_EQ(w.grid()->labels(), QStringList({"Cb-U", "Y0", "Cr-V", "Y1"}));
  EXPECT_EQ(w.columnHeader()->labels(), QStringList({"Cb-U", "Y0", "Cr-V", "Y1"}));
  for (int k = 0; k < 32; ++k) EXPECT_EQ(w.grid()->rowHeader()->rowNumber(k), 300 + k);

  const std::vector<uint8_t> rgb = crop(s_bars, 1200, 300, "rgb24", ",scale=in_color_matrix=bt709:in_range=tv:flags=neighbor");
  ASSERT_EQ(rgb.size(), 16u * 32u * 3u);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 16; ++c) {
      const QColor got = w.pixelViewer()->cellColor(c, r);
      const uint8_t* p = &rgb[size_t((r * 16 + c) * 3)];
      EXPECT_NEAR(got.red(), p[0], 4) << c << "," << r;
      EXPECT_NEAR(got.green(), p[1], 4) << c << "," << r;
      EXPECT_NEAR(got.blue(), p[2], 4) << c << "," << r;
    }
  // The panel as painted: the corner cell names the first pixel read.
  const QImage shot = w.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  if (const char* keep = getenv("LUMRIX_FRAMEDATA_SHOT")) shot.save(QString::fromLocal8Bit(keep));
}

// Opened and left paused on its first picture, with no step, seek or play:
// the panel's own requests bring the words of the picture on screen.
TEST_F(FrameDataPanel, PausedFirstPictureWithoutAStep)
{
  ASSERT_TRUE(shelltest::openEngine(s_bars));
  const std::vector<uint8_t> uyvy = crop(s_bars, 1200, 300, "uyvy422");
  ASSERT_EQ(uyvy.size(), 1024u);
  QFrameDataWidget w;
  w.resize(1800, 720);
  w.show();
  w.setFrameSize(1920, 1080);
  w.startPixelEdit()->setValue(1202);
  w.startLineEdit()->setValue(300);
  ASSERT_TRUE(waitPumping([&] {
    w.refreshData(true);
    return w.lastBytes() > 0;
  }, 10000)) << "no words of the paused first picture";
  EXPECT_NE(KVPreview_CurState(g_previewEngine), KVPREVIEW_STATE_PLAY);
  const QList<QFrameData*>& cells = w.grid()->cells();
  ASSERT_EQ(cells.size(), 1024);
  for (int n = 0; n < 1024; ++n) ASSERT_EQ(cells.at(n)->value(), uyvy[size_t(n)]) << "word " << n;
}

// While the engine stands still every tick asks; a forced call always
// asks; frozen, hidden or shut down nothing is asked.
TEST_F(FrameDataPanel, PacesItsRequests)
{
  ASSERT_TRUE(shelltest::openEngine(s_bars));
  QFrameDataWidget::setClock(fakeClock);
  QFrameDataWidget w;
  ASSERT_TRUE(fetch(w, 0, 0));
  KVPreview_Pause(g_previewEngine);
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PAUSE; }));
  int sent = w.requestsSent();
  w.refreshData(false);
  EXPECT_EQ(w.requestsSent(), ++sent);
  w.refreshData(false);
  EXPECT_EQ(w.requestsSent(), ++sent);
  // Playing: at most one request an interval, the interval exceeded.
  KVPreview_PlayAtSpeed(g_previewEngine, 0.02); // slow: the short clip stays playing
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PLAY; }));
  w.refreshData(false);
  EXPECT_EQ(w.requestsSent(), sent);
  g_now += 100;
  w.refreshData(false);
  EXPECT_EQ(w.requestsSent(), sent);
  g_now += 1;
  w.refreshData(false);
  EXPECT_EQ(w.requestsSent(), ++sent);
  w.refreshData(true);
  EXPECT_EQ(w.requestsSent(), ++sent);
  w.onFreeze();
  w.refreshData(true);
  EXPECT_EQ(w.requestsSent(), sent);
  w.onFreeze();
  w.hide();
  w.refreshData(true);
  EXPECT_EQ(w.requestsSent(), sent);
  w.show();
  w.shutdown();
  w.refreshData(true);
  EXPECT_EQ(w.requestsSent(), sent);
}

// Show Area publishes the shown area; a pixel change reports the area's
// line, a line change the new line, no change nothing.
TEST_F(FrameDataPanel, PublishesItsArea)
{
  ASSERT_TRUE(shelltest::openEngine(s_bars));
  QFrameDataWidget w;
  ASSERT_TRUE(fetch(w, 0, 0));
  QSignalSpy lines(&w, SIGNAL(dataLineChanged(int)));
  w.startLineEdit()->setValue(300);
  w.refreshData(true);
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines.takeFirst().at(0).toInt(), 300);
  w.startPixelEdit()->setValue(1202);
  w.refreshData(true);
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines.takeFirst().at(0).toInt(), 300);
  w.refreshData(true);
  EXPECT_EQ(lines.count(), 0);
  w.showAreaBox()->setChecked(true);
  EXPECT_TRUE(frameDataArea.show);
  EXPECT_EQ(frameDataArea.x, 1202);
  EXPECT_EQ(frameDataArea.y, 300);
  EXPECT_EQ(frameDataArea.width, 16);
  EXPECT_EQ(frameDataArea.height, 32);
  w.refreshData(true);
  EXPECT_EQ(frameDataArea.x, 1200); // the first pixel read
}

// Show ANC swaps the grid for the ancillary-data view, hides the editors
// and the column header, shows Reset and asks with flags 0x210000; Freeze
// reads "Thaw"; Hex while in hex changes nothing.
TEST_F(FrameDataPanel, ShowAncFreezeAndHex)
{
  ASSERT_TRUE(shelltest::openEngine(s_bars));
  QFrameDataWidget w;
  ASSERT_TRUE(fetch(w, 0, 0));
  EXPECT_EQ(w.request()->flags & 0x210000u, 0x10000u);
  EXPECT_EQ(w.request()->item, 64012);
  EXPECT_EQ(w.request()->dataMask, 32u);
  EXPECT_EQ(w.request()->size, framedata::kRequestBytes);
  EXPECT_EQ(w.scrollArea()->widget(), w.grid());
  w.showAncBox()->click();
  EXPECT_FALSE(w.startPixelEdit()->isVisible());
  EXPECT_FALSE(w.columnHeader()->isVisible());
  EXPECT_TRUE(w.resetButton()->isVisible());
  EXPECT_EQ(w.scrollArea()->widget(), w.ancView());
  w.refreshData(true);
  EXPECT_EQ(w.request()->flags & 0x210000u, 0x210000u);
  w.showAncBox()->click();
  EXPECT_EQ(w.scrollArea()->widget(), w.grid());
  EXPECT_TRUE(w.startPixelEdit()->isVisible());
  EXPECT_FALSE(w.resetButton()->isVisible());
  EXPECT_EQ(w.ancView()->parentWidget(), static_cast<QWidget*>(&w)); // kept, not deleted

  w.onShowHex();
  EXPECT_TRUE(w.grid()->hex());
  w.onShowDec();
  EXPECT_FALSE(w.grid()->hex());
  w.onFreeze();
  EXPECT_EQ(w.freezeButton()->text(), "Thaw");
  w.onFreeze();
  EXPECT_EQ(w.freezeButton()->text(), "Freeze");
}

// Ranges follow the source size and never go negative.
TEST(FrameDataRanges, FollowTheSourceSize)
{
  shelltest::app();
  QFrameDataWidget w;
  struct Case {
    int width, height, pixelMax, lineMax;
  } cases[] = {{3840, 2160, 3824, 2128}, {1920, 1080, 1904, 1048}, {8, 8, 0, 0}};
  for (const Case& c : cases) {
    w.setFrameSize(c.width, c.height);
    w.startPixelEdit()->setValue(100000);
    w.startLineEdit()->setValue(100000);
    EXPECT_EQ(w.startPixelEdit()->value(), c.pixelMax) << c.width;
    EXPECT_EQ(w.startLineEdit()->value(), c.lineMax) << c.height;
    w.startPixelEdit()->setValue(-5);
    EXPECT_EQ(w.startPixelEdit()->value(), 0);
  }
}

// Other picture layouts through the engine, as the file holds them: 10-bit
// 4:2:2 (v210) words are ffmpeg's yuv422p10le crop in Cb Y Cr Y order,
// format 4096; 32-bit RGB words are ffmpeg's rgba crop, R G B A, from the
// top row down; the mosaic is ffmpeg's BT.709 RGB of the crop.
TEST_F(FrameDataPanel, ShowsTenBitAndRgbLayouts)
{
  struct Case {
    const char* name;
    const char* make;
    int format;
    int firstPixel; // asked at 1202
    QStringList labels;
  } cases[] = {
      {"v210.mov", "-c:v v210", framedata::Format422Ten, 1200, {"Cb-U", "Y0", "Cr-V", "Y1"}},
      {"argb.mov", "-c:v rawvideo -pix_fmt argb", framedata::FormatRGBA, 1202, {"R", "G", "B", "A"}},
      {"rgba.mov", "-c:v rawvideo -pix_fmt rgba", framedata::FormatRGBA, 1202, {"R", "G", "B", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = s_scratch->dir() + "/" + c.name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 -frames:v 3 " +
                            std::string(c.make) + " '" + clip + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<uint16_t> want;
    int pixels = 16;
    if (c.format == framedata::Format422Ten) {
      const std::vector<uint8_t> planes = crop(clip, 1200, 300, "yuv422p10le");
      ASSERT_EQ(planes.size(), 2u * (16 * 32 + 2 * 8 * 32));
      auto word = [&](size_t i) { return uint16_t(planes[2 * i] | planes[2 * i + 1] << 8); };
      for (int r = 0; r < 32; ++r)
        for (int j = 0; j < 8; ++j) {
          want.push_back(word(16 * 32 + size_t(r * 8 + j)));          // Cb
          want.push_back(word(size_t(r * 16 + 2 * j)));                // Y0
          want.push_back(word(16 * 32 + 8 * 32 + size_t(r * 8 + j))); // Cr
          want.push_back(word(size_t(r * 16 + 2 * j + 1)));            // Y1
        }
    } else {
      pixels = 8;
      const std::vector<uint8_t> rgba = crop(clip, 1202, 300, "rgba", "", pixels);
      ASSERT_EQ(rgba.size(), 1024u);
      want.assign(rgba.begin(), rgba.end());
    }
    ASSERT_TRUE(shelltest::openEngine(clip));
    QFrameDataWidget w;
    ASSERT_TRUE(fetch(w, 1202, 300));
    EXPECT_EQ(w.lastFormat(), c.format);
    EXPECT_EQ(w.lastFirstPixel(), c.firstPixel);
    EXPECT_EQ(w.lastBytes(), 2048);
    const QList<QFrameData*>& cells = w.grid()->cells();
    ASSERT_EQ(cells.size(), 1024);
    for (int n = 0; n < 1024; ++n) ASSERT_EQ(cells.at(n)->value(), want[size_t(n)]) << "word " << n;
    EXPECT_EQ(w.grid()->labels(), c.labels);
    EXPECT_EQ(w.columnHeader()->labels(), c.labels);

    const std::vector<uint8_t> rgb = crop(clip, c.firstPixel, 300, "rgb24",
                                          ",scale=in_color_matrix=bt709:in_range=tv:flags=neighbor", pixels);
    ASSERT_EQ(rgb.size(), size_t(pixels) * 32u * 3u);
    for (int r = 0; r < 32; ++r)
      for (int x = 0; x < pixels; ++x) {
        const QColor got = w.pixelViewer()->cellColor(x, r);
        const uint8_t* p = &rgb[size_t((r * pixels + x) * 3)];
        EXPECT_NEAR(got.red(), p[0], 4) << x << "," << r;
        EXPECT_NEAR(got.green(), p[1], 4) << x << "," << r;
        EXPECT_NEAR(got.blue(), p[2], 4) << x << "," << r;
      }
  }
}
