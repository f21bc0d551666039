// The export control view over the real engine on an ffmpeg-made MXF: the
// range it loads against ffprobe, typed in and out timecodes against
// ffmpeg's select of those frames, and local steps through a stub copy
// tool (its arguments as one list; a step arriving while one runs waits).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>

#include "export/qcontrolview.h"
#include "export/qwexlcopyprocess.h"
#include "exportgroup.h"
#include "exportui.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/controls/qrangeslider.h"
#include "kv_ctrl_base/mediapreview/qframepreview.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kvconfigkeys.h"
#include "kvcfg.h"
#include "profileworker.h"
#include "qtwait.h"
#include "toolrun.h"

using exportui::Modals;
using lumrixtest::waitPumping;

namespace {

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

QImage ffmpegFrame(const std::string& file, int n)
{
  const std::string bytes = lumrixtest::runBytes("ffmpeg -v error -i '" + file + "' -vf \"select=eq(n\\," +
                                                 std::to_string(n) + ")\" -frames:v 1 -pix_fmt bgra -f rawvideo -");
  if (bytes.size() != size_t(720) * 576 * 4) return QImage();
  QImage img(720, 576, QImage::Format_RGB32);
  for (int y = 0; y < 576; ++y) memcpy(img.scanLine(y), bytes.data() + size_t(y) * 720 * 4, 720 * 4);
  return img;
}

double psnr(const QImage& a, const QImage& b)
{
  if (a.size() != b.size() || a.isNull()) return 0;
  double se = 0;
  long n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) se += d * d;
      n += 3;
    }
  return se == 0 ? 99 : 10 * log10(255.0 * 255.0 / (se / n));
}

// Types the eight digits into the editor as the user does, then Enter.
void typeTimecode(QMaskEdit* e, const QString& digits)
{
  e->setFocus();
  e->setCursorPosition(0);
  QTest::keyClicks(e, digits);
  QTest::keyClick(e, Qt::Key_Return);
}

class ControlView : public ::testing::Test {
protected:
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
    exportui::app();
    ASSERT_TRUE(m_dir.isValid());
    m_clip = m_dir.filePath("clip.mxf").toStdString();
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 100 -c:v mpeg2video "
                      "-pix_fmt yuv422p -b:v 30M -g 12 -bf 2 '" + m_clip + "' </dev/null").c_str()),
              0);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
    openInPlayer(m_clip);
    QSettings s("Corvane", "lumrix");
    s.setValue("WatchFolders/programFolder", m_dir.path());
    exportui::clearGroups();
  }
  void TearDown() override
  {
    setMediaFile(QString());
    {
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    if (m_engine) KVPreview_Close(m_engine);
    QSettings("Corvane", "lumrix").remove("WatchFolders/programFolder");
  }
  // The player's file: an engine on `path` (the one before closed).
  void openInPlayer(const std::string& path)
  {
    KVPREVIEW next = nullptr;
    ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &next), 0);
    {
      PreviewEngineSwap swap;
      *swap.handle() = next;
    }
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = next;
    m_clip = path;
    setMediaFile(QString::fromStdString(path));
  }
  // A stub copy tool: writes its arguments one a line, then "--"; for the
  // profile "hold" it then waits for a line on the fifo.
  void writeStub()
  {
    m_log = m_dir.filePath("calls.log");
    m_fifo = m_dir.filePath("go");
    ASSERT_EQ(mkfifo(m_fifo.toLocal8Bit().constData(), 0600), 0);
    QFile f(m_dir.filePath("wexlcopy"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + m_log + "'; done\necho -- >> '" + m_log +
             "'\n[ \"$6\" = hold ] && read x < '" + m_fifo + "'\nexit 0\n")
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QList<QStringList> calls() const
  {
    QFile f(m_log);
    QList<QStringList> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    QStringList one;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line == "--") {
        out << one;
        one.clear();
      } else if (!line.isEmpty()) {
        one << QString::fromUtf8(line);
      }
    }
    return out;
  }
  void release()
  {
    const int fd = ::open(m_fifo.toLocal8Bit().constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }
  // The view shown in a window of its own, loaded with the player's file.
  void showView(QWidget& host, QControlView*& view)
  {
    view = new QControlView(&host);
    host.resize(640, 180);
    view->setGeometry(0, 0, 640, 180);
    host.show();
    ASSERT_TRUE(waitPumping([&] { return view->sourcePath() == QString::fromStdString(m_clip); },
                            std::chrono::seconds(20)));
  }

  QTemporaryDir m_dir;
  std::string m_clip;
  QString m_log, m_fifo;
  KVPREVIEW m_engine = nullptr;
};

TEST_F(ControlView, TypedInAndOutPointsShowFfmpegsPicturesOfThoseFrames)
{
  QWidget host;
  QControlView* view = nullptr;
  showView(host, view);
  const int frames = std::stoi(lumrixtest::run("ffprobe -v error -count_frames -select_streams v -show_entries "
                                               "stream=nb_read_frames -of csv=p=0 '" + m_clip + "'"));
  const int last = frames - 1;
  EXPECT_EQ(view->inEditor()->getTimecode(), 0);
  EXPECT_EQ(view->outEditor()->getTimecode(), last);
  EXPECT_EQ(view->rangeSlider()->minimum(), 0);
  EXPECT_EQ(view->rangeSlider()->maximum(), last);
  EXPECT_EQ(view->rangeSlider()->high(), last);
  EXPECT_TRUE(view->button("process")->isEnabled());

  typeTimecode(view->inEditor(), "00000112"); // 00:00:01:12 at 25 fps: frame 37
  typeTimecode(view->outEditor(), "00000305"); // 00:00:03:05: frame 80
  EXPECT_EQ(view->rangeSlider()->low(), 37);
  EXPECT_EQ(view->rangeSlider()->high(), 80);
  for (const auto& [preview, frame] : {std::pair<QFramePreview*, int>{view->inPreview(), 37},
                                       std::pair<QFramePreview*, int>{view->outPreview(), 80}}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(preview->currentFrame(), frame);
    const double db = psnr(preview->picture(), ffmpegFrame(m_clip, frame));
    EXPECT_GE(db, 40.0);
    EXPECT_LT(psnr(preview->picture(), ffmpegFrame(m_clip, frame + 6)), db) << "another frame differs more";
  }
  // An out point past the end is lowered to the last frame.
  typeTimecode(view->outEditor(), "00100000");
  EXPECT_EQ(view->rangeSlider()->high(), last);
  EXPECT_EQ(view->outEditor()->getTimecode(), last);

  // Frames: the same points as frame numbers.
  view->setFrameType("Frames");
  EXPECT_EQ(view->inEditor()->displayMode(), int(QMaskEdit::Frames));
  EXPECT_EQ(view->inEditor()->text().remove(':'), "00000037");
  EXPECT_EQ(view->button("frame_type")->label(), "Frames");
  view->setFrameType("Absolute");

  // set_in at or past the out point changes nothing; set_out marks the position.
  KVPreview_Seek(m_engine, last);
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurPosition(m_engine, nullptr) == last; }));
  QTest::mouseClick(view->button("set_in"), Qt::LeftButton);
  EXPECT_EQ(view->rangeSlider()->low(), 37);
  KVPreview_Seek(m_engine, 60);
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurPosition(m_engine, nullptr) == 60; }));
  QTest::mouseClick(view->button("set_out"), Qt::LeftButton);
  EXPECT_EQ(view->rangeSlider()->high(), 60);
  EXPECT_EQ(view->outPreview()->currentFrame(), 60);
  EXPECT_GE(psnr(view->outPreview()->picture(), ffmpegFrame(m_clip, 60)), 40.0);
  view->closing();
}

// The frame-type menu as the user picks it: "LTC" shows each point as the
// timecode of the source's own start plus the frame, "VITC" likewise with
// the vertical-interval start, "Absolute" the bare count again. An MXF
// whose timecode track starts at 01:00:00:00 (90000 frames at 25 fps,
// read back by ffprobe) has both starts there; a movie with that track and
// a camera sidecar whose LTC starts at 02:00:00:00 has two.
TEST_F(ControlView, LtcAndVitcShowThePointsAsTheSourcesOwnTimecodes)
{
  const std::string sidecarLtc = "00000002"; // frames, seconds, minutes, hours: 02:00:00:00
  struct Case {
    const char* name;
    std::string make;
    const char* ltcIn;
    const char* ltcOut;
    const char* vitcIn;
  };
  const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 ";
  const std::string mxf = m_dir.filePath("tc.mxf").toStdString(), mov = m_dir.filePath("tc.mov").toStdString();
  const Case cases[] = {
      {"mxf", src + "-c:v mpeg2video -pix_fmt yuv422p -g 12 -timecode 01:00:00:00 '" + mxf + "'", "01:00:00:00",
       "01:00:01:24", "01:00:00:00"},
      {"mov", src + "-c:v mjpeg -q:v 5 -timecode 01:00:00:00 '" + mov + "'", "01:00:00:00", "01:00:01:24",
       "02:00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system((c.make + " </dev/null").c_str()), 0);
    const std::string path = std::string(c.name) == "mxf" ? mxf : mov;
    if (path == mov) {
      QFile side(m_dir.filePath("tcM01.XML"));
      ASSERT_TRUE(side.open(QIODevice::WriteOnly));
      side.write(QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta "
                         "xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">\n"
                         "  <Duration value=\"50\"/>\n  <LtcChangeTable tcFps=\"25\" halfStep=\"false\">\n"
                         "    <LtcChange frameCount=\"0\" value=\"%1\" status=\"increment\"/>\n"
                         "  </LtcChangeTable>\n</NonRealTimeMeta>\n")
                     .arg(QString::fromStdString(sidecarLtc))
                     .toUtf8());
    }
    // The reference start, as ffmpeg wrote it.
    const std::string probed = lumrixtest::run("ffprobe -v error -show_entries format_tags=timecode:stream_tags=timecode "
                                               "-of default=nw=1:nk=1 '" + path + "'");
    ASSERT_EQ(probed.substr(0, 11), "01:00:00:00") << probed;
    openInPlayer(path);
    QWidget host;
    QControlView* view = nullptr;
    showView(host, view);
    ASSERT_EQ(view->outEditor()->getTimecode(), 49);
    auto pick = [&](const QString& entry) {
      Modals m;
      m.choose(entry);
      QTest::mouseClick(view->button("frame_type"), Qt::LeftButton);
      EXPECT_TRUE(m.done());
      EXPECT_EQ(view->button("frame_type")->label(), entry);
    };
    pick("LTC");
    EXPECT_EQ(view->inEditor()->displayMode(), int(QMaskEdit::Ltc));
    EXPECT_EQ(view->inEditor()->text(), c.ltcIn);
    EXPECT_EQ(view->outEditor()->text(), c.ltcOut);
    EXPECT_EQ(view->inEditor()->getTimecode(), 0) << "the frame kept";
    // Typed in the source's timecode, the point is that frame of the file.
    typeTimecode(view->inEditor(), QString(c.ltcIn).remove(':').replace(7, 1, "5"));
    EXPECT_EQ(view->rangeSlider()->low(), 5);
    EXPECT_EQ(view->inPreview()->currentFrame(), 5);
    typeTimecode(view->inEditor(), "00000000");
    EXPECT_EQ(view->rangeSlider()->low(), 0) << "a timecode before the start is frame 0";
    typeTimecode(view->inEditor(), QString(c.ltcIn).remove(':').replace(5, 1, "3"));
    EXPECT_EQ(view->rangeSlider()->low(), 49) << "an in point past the out point stops there";
    EXPECT_EQ(view->inEditor()->text(), c.ltcOut);
    typeTimecode(view->inEditor(), QString(c.ltcIn).remove(':'));
    pick("VITC");
    EXPECT_EQ(view->inEditor()->displayMode(), int(QMaskEdit::Vitc));
    EXPECT_EQ(view->inEditor()->text(), c.vitcIn);
    pick("Absolute");
    EXPECT_EQ(view->inEditor()->text(), "00:00:00:00");
    EXPECT_EQ(view->outEditor()->text(), "00:00:01:24");
    view->closing();
  }
}

TEST_F(ControlView, AChosenGroupRunsItsStepsThroughTheCopyToolOneAfterAnother)
{
  writeStub();
  QExportGroup g;
  g.name = "Local";
  QExportValues a, b;
  a.server = b.server = kDirectLocalProcess;
  a.profile = "Wrap clip - Same as source";
  a.wexlProfile = "my wrap"; // a blank: still one argument
  a.target = m_dir.filePath("out1");
  b.profile = b.wexlProfile = "md5";
  b.target = m_dir.filePath("out2");
  g.steps << a << b;
  ASSERT_TRUE(g.save());
  QWidget host;
  QControlView* view = nullptr;
  showView(host, view);
  typeTimecode(view->inEditor(), "00000010");
  view->captionEdit()->setText(m_dir.filePath("cap tions.scc"));
  Modals m;
  m.choose("Local");
  QTest::mouseClick(view->button("process"), Qt::LeftButton);
  ASSERT_TRUE(waitPumping([&] { return calls().size() == 2; }, std::chrono::seconds(20)));
  const QString src = QString::fromStdString(m_clip);
  EXPECT_EQ(calls()[0], QStringList({"-s", src, "-t", a.target + "/clip.mxf", "-p", "my wrap", "-absin", "10",
                                     "-absout", "99", "-cc", m_dir.filePath("cap tions.scc"), "-fg"}));
  EXPECT_EQ(calls()[1].mid(4, 2), QStringList({"-p", "md5"}));

  // A step that comes while the copy tool still runs waits for it; the
  // window goes on meanwhile.
  QFile::remove(m_log);
  view->sendExportProcess(kDirectLocalProcess, "hold", m_dir.filePath("q1"), src, 1, 2, 0, "", "");
  ASSERT_TRUE(waitPumping([&] { return calls().size() == 1; }, std::chrono::seconds(20)));
  view->sendExportProcess(kDirectLocalProcess, "hold", m_dir.filePath("q2"), src, 3, 4, 0, "", "");
  lumrixtest::pump(50);
  EXPECT_EQ(calls().size(), 1) << "the second step waits for the first";
  release();
  ASSERT_TRUE(waitPumping([&] { return calls().size() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(calls()[1].value(3), m_dir.filePath("q2") + "/clip.mxf");
  release();
  ASSERT_TRUE(waitPumping([&] { return !view->copyJob()->isRunning(); }, std::chrono::seconds(20)));

  // No copy tool: the step is refused with its path.
  QFile::remove(m_dir.filePath("wexlcopy"));
  view->sendExportProcess(kDirectLocalProcess, "md5", m_dir.filePath("x"), src, 1, 2, 0, "", "");
  ASSERT_TRUE(waitPumping([&] { return !m.warnings.isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(m.warnings.value(0),
            QString("Failed to locate or start WexlCopy application (%1).").arg(m_dir.filePath("wexlcopy")));
  view->closing();
}

} // namespace
