// The transport strip on clips of the other broadcast formats (29.97
// drop-frame, 1080i, 720p50), made by ffmpeg: clicks give the state and
// speed of their commands, steps land on the frame whose pixels ffmpeg
// decodes there, the LTC text is ffprobe's start timecode plus the
// position (frame numbers dropped where drop-frame drops them), and a
// timecode typed under LTC goes to the frame it names, whose picture
// equals ffmpeg's framemd5 of that frame; the meter menu offers the
// channel pairs of the file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QAction>
#include <QCryptographicHash>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kv_ctrl_base/transportmini/qtransportmini.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "configscratch.h"
#include "madeonce.h"
#include "numberedclip.h"
#include "qtwait.h"
#include "toolrun.h"
#include "transport_support.h"

using lumrixtest::addFrames;
using lumrixtest::haveTool;
using lumrixtest::run;
using lumrixtest::waitPumping;
using lumrixtest::widen;
using transporttest::ThemeScope;

namespace {

// The pictures carry their frame number: 11 columns, bit i in column i,
// white over black in the upper half for a 1 and the inverse in the lower.
// Every edge lies on an 8-pixel block border, so the picture decodes to
// two flat levels only, and a black-or-white reading of it is exact.
constexpr int kBits = 11, kThumbW = 44;

struct Format {
  const char* what;
  int width, height;
  const char* rate;
  int fps;  // nominal
  bool drop, interlaced;
  int channels;
  const char* start;  // -timecode
  int tcType;         // the engine's
  int fiveSeconds;    // the transport's five-second step for it
  int frames;         // enough for that step and the typed targets
};

const Format kFormats[] = {
    {"29.97 drop-frame, 8 channels", 720, 486, "30000/1001", 30, true, false, 8, "01:00:59;00", 4, 150, 200},
    {"1080i, 8 channels", 1920, 1080, "25", 25, false, true, 8, "00:59:59:00", 8, 125, 170},
    {"720p50, 2 channels", 1280, 720, "50", 50, false, false, 2, "23:00:00:00", 16, 250, 290},
};

// ffmpeg's command that writes the clip, but for the output path.
std::string clipCommand(const Format& f)
{
  // Even block counts: the colour source rounds odd sizes down.
  const int bw = f.width / 8, bh = (f.height + 15) / 16 * 2, column = bw / kBits;
  const std::string lum =
      "if(gte(X," + std::to_string(column * kBits) + "),16," + lumrixtest::numberedLuma(column, bh / 2) + ")";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=black:size=" + std::to_string(bw) + "x" +
                    std::to_string(bh) + ":rate=" + f.rate + " -f lavfi -i sine=r=48000 -frames:v " +
                    std::to_string(f.frames) + " -vf \"format=yuv444p,geq=lum='" + lum +
                    "':cb=128:cr=128,scale=iw*8:ih*8:flags=neighbor,crop=" + std::to_string(f.width) + ":" +
                    std::to_string(f.height) + ":0:0,format=yuv422p\" -c:v mpeg2video -g 1 -bf 0 -qscale:v 2 ";
  if (f.interlaced) cmd += "-flags +ildct+ilme -top 1 ";
  return cmd + "-c:a pcm_s16le -ac " + std::to_string(f.channels) + " -shortest -timecode '" + f.start + "' ";
}

// ffmpeg's framemd5 of a black-or-white reading of every frame of a file.
const char kBinary[] = "-vf \"format=gray,lut=y='if(gt(val,128),255,0)'\" -f framemd5";

std::vector<std::string> frameMd5s(const std::string& path)
{
  std::vector<std::string> md5s;
  const std::string out = run("ffmpeg -v error -i '" + path + "' -an " + kBinary + " -");
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 1));
    while (!md5s.back().empty() && md5s.back()[0] == ' ') md5s.back().erase(0, 1);
  }
  return md5s;
}

class Owner : public QWidget {
  Q_OBJECT
public:
public slots:
  void onClickOpen() {}
};

}  // namespace

class TransportFormats : public transporttest::EngineStripTest {
protected:
  static void SetUpTestSuite()
  {
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) return;
    s_dir = lumrixtest::freshConfig("lumrix-transportformats");
    if (s_dir.empty()) return;
    const std::string& d = s_dir;
    // Each process of the program (one a case) takes the clips and their
    // readings made by the first.
    for (const Format& f : kFormats) {
      const std::string make = clipCommand(f);
      const std::string clip = d + "/" + std::to_string(f.width) + "x" + std::to_string(f.height) + ".mxf";
      if (!lumrixtest::madeOnceAt(make, clip,
                                  [&](const std::string& p) { return system((make + "'" + p + "'").c_str()) == 0; }))
        continue;
      s_clips[f.what] = clip;
      const std::string sums = lumrixtest::madeOnce(std::string("frame md5s ") + kBinary + " of " + make, ".md5",
                                                    [&](const std::string& p) {
                                                      std::ofstream out(p);
                                                      for (const std::string& m : frameMd5s(clip)) out << m << '\n';
                                                      return bool(out.flush());
                                                    });
      if (sums.empty()) {
        s_md5s[f.what] = frameMd5s(clip);
        continue;
      }
      std::ifstream in(sums);
      for (std::string m; std::getline(in, m);) s_md5s[f.what].push_back(m);
    }
  }
  static void TearDownTestSuite() { lumrixtest::removeConfig(s_dir); }

  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
    theme.reset(new ThemeScope("corvaneqc"));
  }
  void TearDown() override { close(); }

  void open(const Format& f)
  {
    const std::string& clip = s_clips[f.what];
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    // The sound may end the file a few frames early; the steps stay 10 below.
    ASSERT_GE(s_md5s[f.what].size(), size_t(f.frames - 10));
    owner.reset(new Owner);
    // The 11 columns take whole 8-pixel blocks of the picture's width.
    const int column = f.width / 8 / kBits * 8;
    openStrip(clip, owner.get(), {kBits, kThumbW, double(column * kBits) / f.width, true}, true);
  }
  void close()
  {
    closeStrip();
    owner.reset();
  }

  QStatusWidget* status() { return bar->commandBar()->statusWidget(); }
  // The display shows the frame, its pixels carry its number, and the
  // engine's picture of it reads as ffmpeg's decode of that frame.
  void expectShown(const Format& f, int frame)
  {
    ASSERT_NO_FATAL_FAILURE(expectDrawn(frame));
    const std::string bmp = s_dir + "/shown.bmp";
    ASSERT_EQ(KVPreview_SaveCurFrame(engine, widen(bmp).c_str(), -1), 0);
    // The same black-or-white reading, as the 8-bit grey rows framemd5 sums.
    const QImage picture(QString::fromStdString(bmp));
    ASSERT_EQ(picture.size(), QSize(f.width, f.height));
    QByteArray grey(f.width * f.height, 0);
    for (int y = 0; y < f.height; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
      for (int x = 0; x < f.width; ++x) grey[y * f.width + x] = char(qGray(row[x]) > 128 ? 255 : 0);
    }
    const std::string md5 = QCryptographicHash::hash(grey, QCryptographicHash::Md5).toHex().toStdString();
    ASSERT_LT(size_t(frame), s_md5s[f.what].size());
    EXPECT_EQ(md5, s_md5s[f.what][size_t(frame)]) << "the picture at " << frame << " is not ffmpeg's";
  }

  static std::string s_dir;
  static std::map<std::string, std::string> s_clips;
  static std::map<std::string, std::vector<std::string>> s_md5s;
  std::unique_ptr<ThemeScope> theme;
  std::unique_ptr<Owner> owner;
};

std::string TransportFormats::s_dir;
std::map<std::string, std::string> TransportFormats::s_clips;
std::map<std::string, std::vector<std::string>> TransportFormats::s_md5s;

TEST_F(TransportFormats, ClicksGiveTheStateAndSpeedOfTheirCommands)
{
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.what);
    open(f);
    if (HasFatalFailure()) return;
    // The opened file's channels (ffprobe's count) decide the pairs the
    // meter menu offers.
    const int channels = std::stoi("0" + run("ffprobe -v error -select_streams a:0 -show_entries stream=channels "
                                             "-of csv=p=0 '" + s_clips[f.what] + "'"));
    ASSERT_EQ(channels, f.channels);
    QStringList offered;
    for (QAction* a : status()->selectAudioMenu()->actions())
      if (a->isVisible()) offered << a->text();
    QStringList expected;
    for (int first = 1; first == 1 || first <= channels; first += 2)
      expected << QString("Audio %1/%2").arg(first).arg(first + 1);
    EXPECT_EQ(offered, expected);
    const struct {
      bool onMini;
      const char* id;
      int state;
      double speed;
    } cases[] = {
        {false, "forward_play", 2, 1.0},   {false, "pause", 1, 0.0},          {false, "reverse_play", 2, -1.0},
        {false, "forward_fast", 2, 10.0},  {false, "forward_fast", 2, 20.0},  {false, "reverse_fast", 2, -10.0},
        {true, "mini_forward_play", 2, 1.0}, {true, "mini_pause", 1, 0.0}, {true, "mini_reverse_play", 2, -1.0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id);
      if (c.onMini != bar->isMini()) bar->setMini(c.onMini);
      if (c.speed == 1.0 || c.speed == -1.0 || c.state == 1) pauseAt(f.frames / 2);
      click(c.onMini ? mini(c.id) : button(c.id));
      EXPECT_TRUE(waitPumping([&] { return KVPreview_CurState(engine) == c.state; })) << KVPreview_CurState(engine);
      if (c.state == 2) {
        EXPECT_EQ(KVPreview_CurSpeed(engine), c.speed);
      }
    }
    bar->setMini(false);
    pauseAt(0);
    close();
  }
}

TEST_F(TransportFormats, StepsLandOnFfmpegsFrameAndTheLtcIsTheStartPlusThePosition)
{
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.what);
    open(f);
    if (HasFatalFailure()) return;
    const std::string start = run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" +
                                  s_clips[f.what] + "'");
    ASSERT_EQ(start, f.start);
    status()->actSetLtc();
    ASSERT_EQ(bar->engineTcSource(), 1);
    EXPECT_EQ(bar->tcType(), f.tcType);
    const struct {
      const char* id;
      Qt::KeyboardModifiers mods;
      int from, to;
    } cases[] = {
        {"forward_one", Qt::NoModifier, 10, 11},
        {"forward_one", Qt::ShiftModifier, 10, 20},
        {"reverse_one", Qt::ControlModifier, 40, 35},
        {"forward_five", Qt::NoModifier, 20, 20 + f.fiveSeconds},
        {"reverse_five", Qt::NoModifier, 20 + f.fiveSeconds, 20},
        // Over the minute: drop-frame skips two frame numbers there.
        {"forward_one", Qt::ShiftModifier, 25, 35},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.id) + " to " + std::to_string(c.to));
      pauseAt(c.from);
      click(button(c.id), c.mods);
      expectShown(f, c.to);
      EXPECT_EQ(position(), c.to);
      bar->updateStatus();
      const std::string want = addFrames(start, c.to, f.fps, f.drop);
      EXPECT_EQ(status()->ltcText().toStdString(), want);
      EXPECT_EQ(status()->timecodeText().toStdString(), want) << "the LTC source is shown";
    }
    close();
  }
}

TEST_F(TransportFormats, ATimecodeTypedUnderLtcGoesToTheFrameItNames)
{
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.what);
    open(f);
    if (HasFatalFailure()) return;
    // The source chosen from the source menu, as the user does.
    QAction* ltc = nullptr;
    for (QAction* a : status()->tcSourceMenu()->actions())
      if (a->text() == "LTC") ltc = a;
    ASSERT_NE(ltc, nullptr);
    ltc->trigger();
    ASSERT_EQ(bar->engineTcSource(), 1);
    pauseAt(3);
    for (const int target : {f.fps * 2 + 7, 5, f.fps * 2 + 7 + f.fps / 2}) {
      SCOPED_TRACE(target);
      const std::string typed = addFrames(f.start, target, f.fps, f.drop);
      QTest::mouseClick(status()->timecodeLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 10));
      QMaskEdit* entry = status()->gotoEntry();
      ASSERT_TRUE(entry->isVisible()) << "a click on the timecode opens the entry";
      QTest::keyClick(entry, Qt::Key_Home);
      std::string digits;
      for (char ch : typed)
        if (ch >= '0' && ch <= '9') digits += ch;
      QTest::keyClicks(entry, QString::fromStdString(digits));
      QTest::keyClick(entry, Qt::Key_Return);
      EXPECT_FALSE(entry->isVisible());
      expectShown(f, target);
      bar->updateStatus();
      EXPECT_EQ(status()->ltcText().toStdString(), typed);
    }
    close();
  }
}

#include "test_transportformats.moc"
