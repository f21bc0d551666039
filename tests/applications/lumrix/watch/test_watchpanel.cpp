// The "Watch Folder" panel, offscreen: the stored job and folders, the
// watch toggle's two requests with the controls locked between them, and
// the layout at a width of 400.
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "watch/qwatchtoolwidget.h"
#include "watchtest.h"

namespace {

// The temporary folder is a member, so each test gets a fresh one and no stored job or folder
// carries over from one test to the next.
class WatchPanel : public ::testing::Test {
protected:
  void SetUp() override
  {
    watchtest::app();
    ASSERT_TRUE(dir.isValid());
    // QSettings takes its path when an object is constructed, so both formats are redirected here,
    // before a test builds a panel or opens the store itself.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
  }
  QTemporaryDir dir;
};

TEST_F(WatchPanel, JobChoiceIsStoredAndRestored)
{
  {
    // The inner block destroys this panel before the next is built, so the second can know the
    // choice only from the store.
    QWatchToolWidget p("Watch Folder", 0, nullptr);
    EXPECT_TRUE(p.sourceField()->text().isEmpty());
    EXPECT_TRUE(p.targetField()->text().isEmpty());
    EXPECT_EQ(p.jobBox()->currentText(), QString("Analysis"));
    ASSERT_EQ(p.jobBox()->count(), 3);
    p.jobBox()->setCurrentIndex(2);
  }
  {
    QWatchToolWidget p("Watch Folder", 0, nullptr);
    EXPECT_EQ(p.jobBox()->currentText(), QString("Make Reference Movie"));
  }
  // Differs from the list's item only in case, and is written before the panel is built because
  // the job is restored during construction.
  QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")).setValue("last_watch_action", "make reference movie");
  QWatchToolWidget p("Watch Folder", 0, nullptr);
  EXPECT_EQ(p.jobBox()->currentIndex(), -1); // no exact match: nothing chosen
}

TEST_F(WatchPanel, TheToggleStartsAndStopsWithTheControlsLockedBetween)
{
  QWatchToolWidget p("Watch Folder", 0, nullptr);
  p.resize(400, 200);
  p.show();
  QSignalSpy start(&p, SIGNAL(startWatch(QString, QString, QString)));
  QSignalSpy stop(&p, SIGNAL(stopWatch()));
  QTest::keyClicks(p.sourceField(), "/in typed");
  QTest::keyClicks(p.targetField(), "/out");
  p.jobBox()->setCurrentIndex(1);
  QTest::mouseClick(p.watchButton(), Qt::LeftButton);
  // The click is delivered synchronously, so the signal is already counted; the assert guards the
  // at(0) reads below.
  ASSERT_EQ(start.count(), 1);
  EXPECT_EQ(start.at(0).at(0).toString(), QString("/in typed"));
  EXPECT_EQ(start.at(0).at(1).toString(), QString("/out"));
  EXPECT_EQ(start.at(0).at(2).toString(), QString("Make RUZuvor"));
  EXPECT_TRUE(p.watchButton()->isSelected());
  for (QWidget* w : {static_cast<QWidget*>(p.sourceField()), static_cast<QWidget*>(p.targetField()),
                     static_cast<QWidget*>(p.jobBox()), static_cast<QWidget*>(p.sourceButton()),
                     static_cast<QWidget*>(p.targetButton())})
    EXPECT_FALSE(w->isEnabled());
  QTest::mouseClick(p.watchButton(), Qt::LeftButton);
  EXPECT_EQ(stop.count(), 1);
  // Still 1: the second click asked for a stop and did not send another start.
  EXPECT_EQ(start.count(), 1);
  EXPECT_TRUE(p.sourceField()->isEnabled());
  EXPECT_TRUE(p.jobBox()->isEnabled());
  // Typed folders are used, not stored.
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  EXPECT_FALSE(s.contains("last_watch_source"));
  EXPECT_FALSE(s.contains("last_watch_target"));
}

TEST_F(WatchPanel, LayoutAtWidth400)
{
  QWatchToolWidget p("Watch Folder", 0, nullptr);
  p.resize(400, 200);
  p.show();
  QCoreApplication::processEvents();
  // A minimum width above 400 would widen the panel and make the rectangles below meaningless, so
  // the test ends here.
  ASSERT_EQ(p.width(), 400);
  // Rows are 24 high with gaps of 5: 6+24+5=35, 35+24+5=64, 64+24+5=93. Across, the field ends at
  // 6+328=334 and the button starts 5 further on, at 339.
  EXPECT_EQ(p.sourceField()->geometry(), QRect(6, 6, 328, 24));
  EXPECT_EQ(p.sourceButton()->geometry(), QRect(339, 6, 60, 24));
  EXPECT_EQ(p.targetField()->geometry().top(), 35);
  EXPECT_EQ(p.jobBox()->geometry(), QRect(6, 64, 388, 24));
  EXPECT_EQ(p.watchButton()->geometry(), QRect(339, 93, 60, 24));
}

} // namespace
