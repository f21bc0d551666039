// The splash frame and its update thread under the offscreen platform, and
// the plug-in preload beside opens of the media-file host.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "clipcore.h"
#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "startup/qpluginloadthread.h"
#include "startup/qsplashframe.h"
#include "startuptest.h"

namespace {

using starttest::Scratch;

// A plain picture for the frame, in a colour the version text does not use.
QString picture(const Scratch& s, int w = 320, int h = 200)
{
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(QColor(40, 40, 40));
  const QString path = QString::fromStdString(s.dir() + "/splash.png");
  img.save(path);
  return path;
}

TEST(Splash, DrawsTheVersionOnThePicture)
{
  Scratch s;
  ASSERT_TRUE(s.ok());
  QSplashFrame frame(picture(s));
  EXPECT_EQ(frame.size(), QSize(320, 200));
  EXPECT_FALSE(frame.isVisible());
  EXPECT_TRUE(frame.messageButton()->isHidden());
  QImage shot(frame.size(), QImage::Format_ARGB32);
  shot.fill(Qt::transparent);
  frame.render(&shot);
  // The version text is drawn in its blue inside the centred box of the
  // version string; outside it the picture is untouched.
  QPainter probe(&shot);
  probe.setFont(getTitleFont());
  const QRect textBox = probe.boundingRect(shot.rect(), Qt::AlignCenter, appVersionString()).adjusted(-1, -1, 1, 1);
  probe.end();
  int blue = 0, stray = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      const bool plain = c.red() == 40 && c.green() == 40 && c.blue() == 40;
      if (textBox.contains(x, y)) blue += c.blue() > c.red() + 40;
      else stray += !plain;
    }
  EXPECT_GT(blue, 10);
  EXPECT_EQ(stray, 0);
  EXPECT_TRUE(appVersionString().startsWith("v8."));
}

TEST(Splash, MessageAndPlacement)
{
  Scratch s;
  ASSERT_TRUE(s.ok());
  QSplashFrame frame(picture(s));
  frame.move(0, 0);
  frame.setMessage("Build Version \"154\"", Qt::black);
  EXPECT_EQ(frame.message(), QString("Build Version \"154\""));
  QFontButton* b = frame.messageButton();
  EXPECT_FALSE(b->isHidden());
  EXPECT_EQ(b->geometry().bottom(), frame.rect().bottom());
  EXPECT_EQ(b->geometry().height(), 25);
  EXPECT_EQ(b->geometry().left(), (frame.width() - b->width()) / 2);
  // Setting it centres the frame on the screen of the point (1, 1).
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(frame.pos(), QPoint(screen.center().x() - frame.width() / 2, screen.center().y() - frame.height() / 2));
  frame.centerOnRect(QRect(100, 100, 200, 100));
  EXPECT_EQ(frame.geometry().center().x() / 10, QRect(100, 100, 200, 100).center().x() / 10);
  frame.clearMessage();
  EXPECT_TRUE(b->isHidden());
  EXPECT_TRUE(frame.message().isEmpty());
  // A stored position whose centre is on no screen leaves the frame alone.
  QSettings st(QStringLiteral("Corvane"), QStringLiteral("splashtest"));
  st.setValue("position", QRect(-90000, -90000, 10, 10));
  st.sync();
  const QPoint before = frame.pos();
  frame.restorePosition("splashtest");
  EXPECT_EQ(frame.pos(), before);
}

TEST(Splash, TimeoutEndsTheThreadAfterOneMoreRefresh)
{
  Scratch s;
  ASSERT_TRUE(s.ok());
  QSplashFrame frame(picture(s));
  QUpdateSplash* t = frame.updateThread();
  // Ending a thread that does not run does nothing.
  t->end();
  EXPECT_FALSE(t->isRunning());
  QMutex lock;
  std::vector<char> order;
  QObject::connect(t, &QUpdateSplash::timeout, t, [&] { QMutexLocker l(&lock); order.push_back('t'); }, Qt::DirectConnection);
  QObject::connect(t, &QUpdateSplash::complete, t, [&] { QMutexLocker l(&lock); order.push_back('c'); }, Qt::DirectConnection);
  frame.showSplash(5);
  EXPECT_TRUE(frame.isVisible());
  frame.setTimeout(40);
  ASSERT_TRUE(t->wait(60000));
  // The queued goAway() hides the frame.
  QTRY_VERIFY_WITH_TIMEOUT(!frame.isVisible(), 60000);
  QMutexLocker l(&lock);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(std::count(order.begin(), order.end(), 'c'), 1);
  EXPECT_EQ(order[order.size() - 2], 'c');
  EXPECT_EQ(order.back(), 't');
  // Shown again, it starts again; a click makes it go.
  l.unlock();
  frame.showSplash(5);
  EXPECT_TRUE(t->isRunning());
  QTest::mouseClick(&frame, Qt::LeftButton);
  EXPECT_FALSE(t->isRunning());
  EXPECT_FALSE(frame.isVisible());
}

TEST(Preload, OpensRightAwayGiveTheSameResult)
{
  Scratch s;
  ASSERT_TRUE(s.ok());
  const std::string clip = starttest::makeY4m(s.dir(), "p.y4m", 3);
  if (clip.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  // An open while the preload loads the plug-ins...
  QPluginLoadThread* t = QPluginLoadThread::startPreload();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QPluginLoadThread::startPreload(), t);
  auto frames = [&] {
    MFHANDLE h = mfOpen(clip.c_str(), 0x80000000u, 1, nullptr, 3, 0x80, 0x80000000u);
    if (!h) return -1;
    XJQSYSTEM sys{};
    mfGetFileInfo(&h, 0xFFFFFFFFu, &sys, nullptr, nullptr, nullptr);
    mfClose(&h);
    return int(sys.totalFrames ? sys.totalFrames : sys.length);
  };
  const int during = frames();
  QPluginLoadThread::finishPreload();
  // ... and one after it.
  EXPECT_EQ(during, frames());
  EXPECT_EQ(during, 3);
  EXPECT_GT(mfPluginCount(), 0u);
}

TEST(Preload, WithoutPlugInsItEndsQuietly)
{
  // A process of its own (started afresh), whose host finds no plug-ins.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsigned found = 0;
        {
          // Gone before exit(), which runs no destructor of this scope.
          Scratch s;
          setenv("LUMRIX_PLUGIN_DIR", (s.dir() + "/none").c_str(), 1);
          QPluginLoadThread::startPreload();
          QPluginLoadThread::finishPreload();
          found = mfPluginCount();
        }
        fprintf(stderr, "plug-ins %u\n", found);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "plug-ins 0");
}

} // namespace
