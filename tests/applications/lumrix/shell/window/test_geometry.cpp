// The base window's saved geometry: what a close in each window state
// writes, and what the next start makes of it, lost screens included; the
// font scaling on screens of high resolution.
#include <gtest/gtest.h>

#include <memory>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "kv_app_base/style/kvtheme.h"
#include "shell/mainwindowkv.h"
#include "shelltestenv.h"

namespace {

class Geometry : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
  }
  static QVariant stored(const char* key)
  {
    QSettings s("Corvane", "lumrix");
    return s.value(key);
  }
  static void store(const char* key, const QVariant& v)
  {
    QSettings s("Corvane", "lumrix");
    s.setValue(key, v);
  }
  static void closeIt(MainWindowKV& w)
  {
    QCloseEvent e;
    QCoreApplication::sendEvent(&w, &e);
  }
  static QRect primary() { return QGuiApplication::primaryScreen()->geometry(); }

  shelltest::Scratch scratch;
};

TEST_F(Geometry, FirstStartIsCentred1080x720)
{
  MainWindowKV w;
  EXPECT_EQ(w.size(), QSize(1080, 720));
  const QPoint c = primary().center();
  EXPECT_EQ(w.pos(), QPoint(c.x() - 1080 / 2, c.y() - 720 / 2));
  EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
}

struct CloseCase {
  const char* name;
  Qt::WindowState state;
  int fullscreen;       // written
  bool positionWritten; // the normal geometry of this run
};

class GeometryClose : public Geometry, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(GeometryClose, WritesWhatTheStateAllows)
{
  const CloseCase& c = GetParam();
  const QRect earlier(31, 41, 700, 500);
  store("position", earlier);
  {
    MainWindowKV w;
    w.setGeometry(60, 70, 900, 650);
    w.setWindowState(c.state);
    closeIt(w);
  }
  EXPECT_EQ(stored("fullscreen").toInt(), c.fullscreen);
  EXPECT_EQ(stored("position").toRect(), c.positionWritten ? QRect(60, 70, 900, 650) : earlier);
}

INSTANTIATE_TEST_SUITE_P(States, GeometryClose,
                         ::testing::Values(CloseCase{"normal", Qt::WindowNoState, 0, true},
                                           CloseCase{"maximized", Qt::WindowMaximized, 0, false},
                                           CloseCase{"fullscreen", Qt::WindowFullScreen, 1, false},
                                           CloseCase{"minimized", Qt::WindowMinimized, 0, false}),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

TEST_F(Geometry, NextStartRestoresTheNormalGeometry)
{
  {
    MainWindowKV w;
    w.setGeometry(50, 60, 400, 300);
    closeIt(w);
  }
  {
    MainWindowKV w;
    EXPECT_EQ(w.geometry(), QRect(50, 60, 400, 300));
    w.setWindowState(Qt::WindowMaximized);
    closeIt(w);
  }
  // Closed maximized: back at the normal geometry, not maximized.
  MainWindowKV w;
  EXPECT_EQ(w.geometry(), QRect(50, 60, 400, 300));
  EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
}

TEST_F(Geometry, ClosedInFullScreenStartsMaximized)
{
  store("position", QRect(20, 30, 400, 300));
  store("fullscreen", 1);
  MainWindowKV w;
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  EXPECT_FALSE(w.windowState() & Qt::WindowFullScreen);
  EXPECT_EQ(w.normalGeometry().size(), QSize(400, 300));
}

TEST_F(Geometry, PositionWithoutFullscreenKeyIsTakenUnchecked)
{
  store("position", QRect(20000, 20000, 300, 200));
  MainWindowKV w;
  EXPECT_EQ(w.geometry(), QRect(20000, 20000, 300, 200));
}

struct LostCase {
  const char* name;
  QSize size;
};

class GeometryLost : public Geometry, public ::testing::WithParamInterface<LostCase> {};

// A position on a screen that is gone comes back onto the primary screen:
// centred when it fits, else within 10 pixels of its edges.
TEST_P(GeometryLost, ComesBackOntoThePrimaryScreen)
{
  const QSize size = GetParam().size;
  store("position", QRect(QPoint(20000, 20000), size));
  store("fullscreen", 0);
  MainWindowKV w;
  const QRect s = primary();
  const int width = size.width() > s.width() ? s.width() - 20 : size.width();
  const int height = size.height() > s.height() ? s.height() - 20 : size.height();
  const int x = size.width() > s.width() ? 10 : s.center().x() - size.width() / 2;
  const int y = size.height() > s.height() ? 10 : s.center().y() - size.height() / 2;
  EXPECT_EQ(w.geometry(), QRect(x, y, width, height));
  EXPECT_TRUE(s.contains(w.geometry().topLeft()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeometryLost,
                         ::testing::Values(LostCase{"fits", QSize(300, 200)}, LostCase{"wider", QSize(5000, 200)},
                                           LostCase{"taller", QSize(300, 5000)},
                                           LostCase{"larger", QSize(5000, 5000)}),
                         [](const ::testing::TestParamInfo<LostCase>& i) { return std::string(i.param.name); });

TEST_F(Geometry, PingAndMessagesAskToActivate)
{
  MainWindowKV w;
  QStringList got;
  QObject::connect(&w, &MainWindowKV::activateOther, [&](QString m) { got << m; });
  QMetaObject::invokeMethod(&w, "ping", Q_ARG(QString, "hello?"));
  QMetaObject::invokeMethod(&w, "receivedMessage", Q_ARG(int, 7), Q_ARG(QByteArray, QByteArray("file=/a b\xc3\xa9.mxf")));
  EXPECT_EQ(got, QStringList({"hello?", QString::fromUtf8("file=/a b\xc3\xa9.mxf")}));
  EXPECT_STREQ(w.metaObject()->className(), "MainWindowKV");
}

struct DpiCase {
  int dpi;
  int before;
  int after;
};

class GeometryDpi : public Geometry, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(GeometryDpi, FontScalesFrom120Dpi)
{
  const DpiCase c = GetParam();
  resetDpiState();
  setScreenProbe([c] {
    KvScreenFacts f;
    f.logicalDpiY = c.dpi;
    f.desktop = QRect(0, 0, 1920, 1080);
    return f;
  });
  QFont f = QApplication::font();
  f.setPointSize(c.before);
  QApplication::setFont(f);
  {
    MainWindowKV w;
    EXPECT_EQ(w.font().pointSize(), c.after);
  }
  setScreenProbe({});
  resetDpiState();
}

INSTANTIATE_TEST_SUITE_P(Dpi, GeometryDpi,
                         ::testing::Values(DpiCase{96, 9, 9}, DpiCase{110, 9, 9}, DpiCase{120, 8, 10},
                                           DpiCase{144, 9, 13}));

} // namespace
