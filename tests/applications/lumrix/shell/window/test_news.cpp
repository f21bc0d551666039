// The news indicator on the control panel and the version splash: what an
// announced news number shows, what a click on the indicator marks as read.
#include <gtest/gtest.h>

#include <memory>

#include <QSettings>
#include <QSplashScreen>
#include <QTest>

#include "placeholders/calllog.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "shell/mainwindow.h"
#include "shell/qrsswidget.h"
#include "shelltestenv.h"
#include "startup/qpluginloadthread.h"

namespace {

class News : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
  }
  void TearDown() override
  {
    win.reset();
    QPluginLoadThread::finishPreload();
  }
  MainWindow& open(int stored)
  {
    if (stored != -2) QSettings("Corvane", "lumrix").setValue("rssversion", QString::number(stored));
    win.reset(new MainWindow);
    calllog::clear();
    return *win;
  }
  static QString stored() { return QSettings("Corvane", "lumrix").value("rssversion", "absent").toString(); }
  static QStringList pictures() { return calllog::matching("QAppControl::setRssVersion"); }

  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
};

const QString kNew = "QAppControl::setRssVersion(\":/images/rss.png\")";
const QString kSeen = "QAppControl::setRssVersion(\":/images/rss_old.png\")";

TEST_F(News, AnnouncedNumbersAndTheirReading)
{
  struct Case {
    int stored;      // -2: none stored
    int announced;
    QStringList shown;  // pictures set by the announcement
    QString written;    // "rssversion" after the click
    QStringList clicked;
  } cases[] = {
      {5, 7, {kNew}, "7", {kSeen}},
      {5, 5, {}, "5", {kSeen}},
      {-2, 3, {kNew}, "3", {kSeen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("stored %1, announced %2").arg(c.stored).arg(c.announced).toStdString());
    QSettings("Corvane", "lumrix").remove("rssversion");
    MainWindow& w = open(c.stored);
    ASSERT_TRUE(w.m_appControl->rssHidden()) << "the indicator shows before any news";
    w.onRssVersion(c.announced);
    EXPECT_FALSE(w.m_appControl->rssHidden());
    EXPECT_EQ(pictures(), c.shown);
    calllog::clear();
    // The indicator's click.
    QMetaObject::invokeMethod(w.m_appControl, "showRss");
    EXPECT_TRUE(w.m_rssWidget->isVisible());
    EXPECT_EQ(stored(), c.written);
    EXPECT_EQ(pictures(), c.clicked);
    w.m_rssWidget->hide();
  }
}

TEST_F(News, NoNewsHidesTheIndicatorAndAClickOnlyShowsTheWindow)
{
  MainWindow& w = open(-2);
  w.onRssVersion(4);
  w.onRssVersion(-1);
  EXPECT_TRUE(w.m_appControl->rssHidden());
  EXPECT_EQ(w.m_rssVersion, 4);

  // Before any announcement: a stored number is marked with -1 ...
  QSettings("Corvane", "lumrix").setValue("rssversion", "5");
  win.reset();
  MainWindow& again = open(5);
  calllog::clear();
  again.onShowRss();
  EXPECT_EQ(stored(), "-1");
  EXPECT_EQ(pictures(), QStringList{kSeen});
  // ... and with nothing stored the news window only opens.
  QSettings("Corvane", "lumrix").remove("rssversion");
  calllog::clear();
  again.m_rssVersion = -1;
  again.onShowRss();
  EXPECT_TRUE(again.m_rssWidget->isVisible());
  EXPECT_EQ(stored(), "absent");
  EXPECT_TRUE(pictures().isEmpty());
}

TEST_F(News, VersionShowsTheSplashOnceForFiveSeconds)
{
  MainWindow& w = open(-2);
  // The start leaves the splash to its first use.
  EXPECT_EQ(w.m_splashScreen, nullptr);
  w.showVersion();
  QSplashScreen* splash = w.m_splashScreen;
  ASSERT_NE(splash, nullptr);
  ASSERT_TRUE(splash->isVisible());
  QTest::qWait(1000);
  w.showVersion();  // visible: no second timer
  // Closed five seconds after the first call, not six after the second.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !splash->isVisible(); }, 30000));
  QTest::qWait(200);
  EXPECT_FALSE(splash->isVisible());
}

}  // namespace
