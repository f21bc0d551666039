// The tool panel frame driven as the user meets it: shown and hidden, keys
// typed into it, files dropped on it, its place kept across a restart, and
// its background painted under the dim overlay.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/toolwidget/qtoolwidget.h"
#include "panels_support.h"

using panelstest::Owner;

namespace {

// A panel that counts the keys it gets to act on itself.
class KeyPanel : public QToolWidget {
public:
  using QToolWidget::QToolWidget;
  // Stays at 0 while the owner takes each key first. Both handlers below add to it, so a single
  // click that got through would count 2: one press and one release.
  int ownKeys = 0;

protected:
  // The base handler is not called, so counting is all that happens to a key that gets this far.
  void keyPressEvent(QKeyEvent*) override { ++ownKeys; }
  void keyReleaseEvent(QKeyEvent*) override { ++ownKeys; }
};

// Base classes are constructed before members, so AppFirst has done its part by the time `owner`
// is built. Turning it into a member declared after `owner` would lose that order.
class ToolWidgetTest : public ::testing::Test, panelstest::AppFirst {
protected:
  // The settings and the dim level outlive a single test, so each test starts by resetting both.
  // TearDown puts the dim level back once more for whatever test runs next in the same program.
  void SetUp() override
  {
    panelstest::clearSettings();
    setDim(0);
  }
  void TearDown() override { setDim(0); }
  // Handed to each panel as its second constructor argument. The panels are locals of the test
  // bodies, so they are gone before this member is destroyed.
  Owner owner;
};


// Sends a drag enter and a drop of `data`; answers whether each was taken.
struct DropResult {
  bool enterAccepted;
  bool dropAccepted;
};
// Takes over `data`, which must come from new. The events are sent directly, in the order of a
// real drag, so no drag session or mouse is needed.
DropResult dragAndDrop(QWidget* target, QMimeData* data)
{
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // Cleared first, so that a true result can only come from the handling of the event and not from
  // the state it was built in.
  enter.setAccepted(false);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  drop.setAccepted(false);
  QApplication::sendEvent(target, &drop);
  DropResult result{enter.isAccepted(), drop.isAccepted()};
  // Both events hold only a pointer to the data, so it may go only after the second one has been
  // handled.
  delete data;
  return result;
}

}  // namespace

TEST_F(ToolWidgetTest, FirstStartOpensAtTheDefaultPlaceHiddenAndSized)
{
  QToolWidget panel("Media Info", &owner);
  EXPECT_TRUE(panel.isWindow());
  EXPECT_EQ(panel.windowTitle(), QString("Media Info"));
  const Qt::WindowFlags flags = panel.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // SetUp emptied the settings and restoreSettings has not run yet, so this place comes from the
  // constructor alone.
  EXPECT_EQ(panel.pos(), QPoint(100, 100));
  // Both flags ask for stored values, but there are none: the size falls back to 640 by 540 and
  // the panel stays hidden.
  panel.restoreSettings(true, true);
  EXPECT_EQ(panel.size(), QSize(640, 540));
  EXPECT_FALSE(panel.isVisible());
  EXPECT_TRUE(owner.visibility.isEmpty());
}

TEST_F(ToolWidgetTest, PlaceAndVisibilitySurviveARestart)
{
  // Differs from the default place and the default size in all four numbers, so a later match can
  // only come from the store.
  const QRect place(230, 170, 500, 300);
  {
    QToolWidget panel("Export Media", &owner);
    panel.restoreSettings(true, true);
    panel.setGeometry(place);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Must come before close(). The panel is closed by the next line, yet the store has to say
    // "visible" afterwards, or the panel would not reappear at the next start.
    panel.closing();  // what the main window does at its shutdown
    panel.close();
  }
  {
    // Read after the panel's block has ended, through a settings object of the test's own, so the
    // values are checked in the store and not in the panel.
    QSettings settings("Corvane", "lumrix");
    EXPECT_TRUE(settings.value("Export Media/visible").toBool());
    EXPECT_EQ(settings.value("Export Media/geometry").toRect(), place);
  }
  QToolWidget again("Export Media", &owner);
  EXPECT_NE(again.pos(), QPoint(100, 100));  // a saved panel is not moved
  again.restoreSettings(true, true);
  EXPECT_TRUE(again.isVisible());
  EXPECT_EQ(again.geometry(), place);
  // Both flags off: default size, hidden, whatever was stored.
  QToolWidget third("Export Media", &owner);
  third.restoreSettings(false, false);
  EXPECT_EQ(third.size(), QSize(640, 540));
  EXPECT_FALSE(third.isVisible());
}

TEST_F(ToolWidgetTest, StoredVisibleWithoutTheVisibilityFlagStaysHidden)
{
  // A panel ends up shown only when the store says true and the flag is on. {true, flag off} hides
  // it, {true, flag on} shows it, and {false, flag on} and a missing key with the flag on both
  // hide it.
  struct Case {
    QVariant stored;  // invalid: no key
    bool flag;
    bool shown;
  } cases[] = {{QVariant(true), false, false}, {QVariant(true), true, true}, {QVariant(false), true, false},
               {QVariant(), true, false}};
  for (const Case& c : cases) {
    panelstest::clearSettings();
    QSettings settings("Corvane", "lumrix");
    if (c.stored.isValid()) settings.setValue("Audio Meters/visible", c.stored);
    settings.sync();
    QToolWidget panel("Audio Meters", &owner);
    panel.show();  // visible before, so "hidden" is a real hide
    panel.restoreSettings(true, c.flag);
    EXPECT_EQ(panel.isVisible(), c.shown) << c.stored.toString().toStdString() << " " << c.flag;
  }
}

TEST_F(ToolWidgetTest, TwoPanelsOfOneTitleShareTheirGroup)
{
  QToolWidget first("Compare", &owner);
  first.setGeometry(QRect(300, 200, 400, 250));
  // Saved by hand while `first` is still alive, so `second` finds the geometry without waiting for
  // the other panel to close.
  first.saveSettings();
  QToolWidget second("Compare", &owner);
  second.restoreSettings(true, false);
  EXPECT_EQ(second.geometry(), QRect(300, 200, 400, 250));
}

TEST_F(ToolWidgetTest, ShowAndHideReachTheMainWindow)
{
  QToolWidget panel("Data View", &owner);
  panel.restoreSettings(true, true);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  panel.hide();
  // One entry for each change, as the title and 1 or 0. The restoreSettings call above left the
  // panel hidden and so added none.
  EXPECT_EQ(owner.visibility, QStringList({"Data View:1", "Data View:0"}));
  // Only the last entry is checked below: the owner has to hear of the show, however many entries
  // it makes.
  panel.setTrackVisible(true);
  EXPECT_EQ(owner.visibility.last(), QString("Data View:1"));
}

TEST_F(ToolWidgetTest, AWindowShownOffTheDesktopComesBack)
{
  QToolWidget panel("Watch Folder", &owner);
  panel.restoreSettings(true, true);
  panel.move(-5000, -5000);
  panel.show();
  const QPoint at = panel.pos();
  // The exact place depends on the desktop, so the test asks only that both coordinates moved back
  // from -5000. The size must come through unchanged.
  EXPECT_GT(at.x(), -5000);
  EXPECT_GT(at.y(), -5000);
  EXPECT_EQ(panel.size(), QSize(640, 540));
}

TEST_F(ToolWidgetTest, KeysGoToTheMainWindowNotThePanel)
{
  KeyPanel panel("Audio Routing", &owner);
  panel.restoreSettings(true, true);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QTest::keyClick(&panel, Qt::Key_Space);
  QTest::keyClick(&panel, Qt::Key_J);
  EXPECT_EQ(panel.ownKeys, 0);
  // keyClick sends a press and a release, so two clicks make four events. The assert also guards
  // the indexing below.
  ASSERT_EQ(owner.keys.size(), 4);
  EXPECT_EQ(owner.keys[0], QEvent::KeyPress);
  EXPECT_EQ(owner.keys[1], QEvent::KeyRelease);
  // The owner is told which object the key was meant for, here the panel itself.
  EXPECT_EQ(owner.keyObjects[0], &panel);
}

TEST_F(ToolWidgetTest, DroppedFilesOpenThroughTheMainWindow)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Only names are made here, no files: the test looks at which paths are passed on, not at their
  // content.
  const QString clip = dir.filePath("clip one.mxf");
  const QString second = dir.filePath("b.mov");
  QToolWidget panel("File Check", &owner);
  // Each inner list in `loads` is one request to the owner, so two files dropped together are one
  // load of two paths. Web addresses are left out: a mixed drop loads the local clip alone, and a
  // drop of only an address is accepted but loads nothing. With drops disabled the enter is still
  // taken and only the drop is refused.
  struct Case {
    const char* what;
    QList<QUrl> urls;
    QStringList text;  // plain text instead of URLs when set
    bool disabled;
    bool enter, drop;
    QList<QStringList> loads;
  } cases[] = {
      {"local file and web address",
       {QUrl::fromLocalFile(clip), QUrl("https://example.com/a.mxf")}, {}, false, true, true, {{clip}}},
      {"two local files", {QUrl::fromLocalFile(clip), QUrl::fromLocalFile(second)}, {}, false, true, true,
       {{clip, second}}},
      {"web address only", {QUrl("ftp://example.com/a.mxf")}, {}, false, true, true, {}},
      {"plain text", {}, {"just text"}, false, false, false, {}},
      {"drops disabled", {QUrl::fromLocalFile(clip)}, {}, true, true, false, {}},
  };
  for (const Case& c : cases) {
    // One panel and one owner serve all cases, so the recorded loads and the disabled switch are
    // set anew for each.
    owner.loads.clear();
    panel.setDropsDisabled(c.disabled);
    // Freed by dragAndDrop, so it must not be touched after that call.
    auto* data = new QMimeData;
    if (c.text.isEmpty())
      data->setUrls(c.urls);
    else
      data->setText(c.text.first());
    const DropResult r = dragAndDrop(&panel, data);
    EXPECT_EQ(r.enterAccepted, c.enter) << c.what;
    EXPECT_EQ(r.dropAccepted, c.drop) << c.what;
    EXPECT_EQ(owner.loads, c.loads) << c.what;
  }
}

TEST_F(ToolWidgetTest, BackgroundIsPaintedUnderTheDimOverlay)
{
  QToolWidget panel("Wave/Vectorscope", &owner);
  panel.resize(64, 48);
  for (int dim : {0, 120, 230}) {
    setDim(dim);
    // grab() renders the panel without showing it. Both images use RGB32, so their pixel values
    // can be compared directly.
    const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The same fill and overlay drawn on an image of our own.
    QImage expected(shot.size(), QImage::Format_RGB32);
    expected.fill(QColor(55, 55, 55));
    {
      QPainter p(&expected);
      // Draws with the level given to setDim above, the same one the panel was painted with.
      kvDrawDim(&p, expected.rect());
    }
    ASSERT_EQ(shot.size(), QSize(64, 48));
    // Two opposite corners and one inner point show that the fill and the overlay reach the whole
    // area.
    EXPECT_EQ(shot.pixel(0, 0), expected.pixel(0, 0)) << dim;
    EXPECT_EQ(shot.pixel(63, 47), expected.pixel(63, 47)) << dim;
    EXPECT_EQ(shot.pixel(30, 20), expected.pixel(30, 20)) << dim;
    // Checked against plain numbers too, since the comparison above would also hold if the overlay
    // drew nothing on either image. At level 0 the fill stays 55, and at 120 and 230 the red part
    // must fall below it.
    if (dim == 0) EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(55, 55, 55));
    else EXPECT_LT(qRed(shot.pixel(5, 5)), 55) << dim;
  }
}

namespace {

// A worker that runs until asked to stop.
class Spinner : public QThread {
public:
  // Written by the worker and read by the test thread, hence atomic.
  std::atomic<bool> started{false};
  void run() override
  {
    // Set before the loop, so a true value means the thread is busy. The loop has no event loop
    // and watches only for the interruption request, so quit() alone would not end it.
    started = true;
    while (!isInterruptionRequested()) QThread::msleep(1);
  }
};

}  // namespace

TEST(TerminateThreads, StopsEveryListedThreadAndEmptiesTheList)
{
  // This test has no fixture, so it sets up the application itself.
  panelstest::app();
  EXPECT_TRUE(toolThreads().isEmpty());
  terminateThreads();  // an empty list is nothing to do
  auto* spinner = new Spinner;
  auto* loop = new QThread;  // an event loop, ended by quit
  // A QPointer turns null when its object is destroyed, which lets the test see the deletion
  // without touching freed memory. The threads are on the heap because terminateThreads deletes
  // them.
  QPointer<QThread> spinnerAlive(spinner), loopAlive(loop);
  spinner->start();
  loop->start();
  // Waits at most 10000 naps of one millisecond, about ten seconds, so a thread that does not
  // start fails the test instead of hanging it.
  for (int i = 0; i < 10000 && !spinner->started; ++i) QThread::msleep(1);
  ASSERT_TRUE(spinner->started.load());
  // The null entry sits in the middle on purpose: it has to be skipped, and the thread after it
  // still has to be stopped.
  toolThreads() << spinner << nullptr << loop;
  terminateThreads();
  EXPECT_TRUE(toolThreads().isEmpty());
  EXPECT_TRUE(spinnerAlive.isNull());
  EXPECT_TRUE(loopAlive.isNull());
}
