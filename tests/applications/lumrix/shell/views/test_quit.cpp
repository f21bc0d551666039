// Ctrl+W on the window with a clip open, inside the application's event
// loop: the shutdown runs (engine closed, settings written) before the loop
// ends.
#include <QSettings>
#include <QTimer>

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;
using ShellQuit = WindowClip;

TEST_F(ShellQuit, CtrlWShutsDownThenEndsTheEventLoop)
{
  MainWindow& w = withClip(30);
  ASSERT_NE(g_previewEngine, nullptr);
  w.displayWave();
  ASSERT_FALSE(QSettings("Corvane", "lumrix").contains("scopemode"));

  bool closedBeforeEnd = false;
  bool engineGone = false;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
    closedBeforeEnd = w.m_closed;
    engineGone = g_previewEngine == nullptr;
  });
  QTimer::singleShot(0, [&] { key(Qt::Key_W, Qt::ControlModifier); });
  // A loop that Ctrl+W does not end is ended here, failing below.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(60000);
  const int rc = QCoreApplication::exec();
  EXPECT_EQ(rc, 0) << "the event loop did not end";
  EXPECT_TRUE(closedBeforeEnd);
  EXPECT_TRUE(engineGone);
  EXPECT_TRUE(w.m_closed);
  EXPECT_EQ(g_previewEngine, nullptr);
  QSettings s("Corvane", "lumrix");
  EXPECT_EQ(s.value("scopemode").toInt(), 1);
}

} // namespace
