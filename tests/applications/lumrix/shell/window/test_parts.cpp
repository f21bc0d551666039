// The main window's small parts on the offscreen platform: the video
// container's frame, forwarders and mouse rules, the compare panel, the
// address chooser and the engine poll's interval thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "placeholders/calllog.h"
#include "placeholders/glvideo.h"
#include "kv_ctrl_base/comparepanel/qsettingswidget.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "placeholders/qtimeoutthread.h"
#include "shell/glvideocontainer.h"
#include "shell/qcomparetoolwidget.h"
#include "shell/qmultiinput.h"
#include "shelltestenv.h"

namespace {

class Parts : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
  }
  shelltest::Scratch scratch;
};

TEST_F(Parts, ContainerFrameTogglesWithoutLeavingARing)
{
  QWidget owner;
  GLVideoContainer c(&owner);
  owner.resize(600, 400);
  owner.show();
  c.resize(400, 300);
  EXPECT_EQ(c.border(), 4);
  EXPECT_EQ(c.surface()->geometry(), QRect(0, 0, 400, 300));
  c.setFramed(true);
  EXPECT_EQ(c.surface()->geometry(), QRect(4, 4, 392, 292));
  c.setFramed(false);
  EXPECT_EQ(c.surface()->geometry(), QRect(0, 0, 400, 300));
  c.resize(500, 200);
  EXPECT_EQ(c.surface()->geometry(), QRect(0, 0, 500, 200));
  EXPECT_EQ(c.minimumSizeHint(), QSize(360, 243));
  EXPECT_EQ(c.sizeHint(), c.surface()->sizeHint());
  // The ring is white only while framed.
  c.setFramed(true);
  QImage framed(c.size(), QImage::Format_ARGB32);
  framed.fill(Qt::black);
  c.render(&framed, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  EXPECT_EQ(framed.pixel(1, 1), qRgb(255, 255, 255));
  c.setFramed(false);
  QImage plain(c.size(), QImage::Format_ARGB32);
  plain.fill(Qt::black);
  c.render(&plain, QPoint(), QRegion(), QFlags<QWidget::RenderFlag>());
  EXPECT_NE(plain.pixel(1, 1), qRgb(255, 255, 255));
}

TEST_F(Parts, ContainerForwardsToTheSurface)
{
  QWidget owner;
  GLVideoContainer c(&owner);
  calllog::clear();
  c.setActionSafe(true);
  c.setTitleSafe(true);
  c.setSafeSD(false);
  c.setSafeSDOuter(true);
  c.setGraphicSafe(true);
  c.setPictureFrame(true);
  c.setActiveRegion(false);
  c.setShowTimecode(true);
  c.setFullScreen(true);
  c.setStandardFlag(true);
  c.setShowTips(false);
  c.setNoSignal(true);
  c.setSignalText("No Signal");
  c.updateTimecode(4);
  c.showVolume(50, true);
  c.setFrameRate(25.0);
  EXPECT_EQ(c.SetVideoSize("clip.mxf", 1920, 1080), 0);
  c.freeBuffers();
  c.stopDraw();
  c.updateGL();
  c.attachWorker(nullptr, nullptr);
  EXPECT_EQ(calllog::entries(),
            QStringList({"GLVideo::setActionSafe(true)", "GLVideo::setTitleSafe(true)", "GLVideo::setSafeSD(false)",
                         "GLVideo::setSafeSDOuter(true)", "GLVideo::setGraphicSafe(true)",
                         "GLVideo::setPictureFrame(true)", "GLVideo::setActiveRegion(false)",
                         "GLVideo::setShowTimecode(true)", "GLVideo::setFullScreen(true)",
                         "GLVideo::setStandardFlag(true)", "GLVideo::setShowTips(false)", "GLVideo::setNoSignal(true)",
                         "GLVideo::setSignalText(\"No Signal\")", "GLVideo::updateTimecode(4)",
                         "GLVideo::showVolume(50, true)", "GLVideo::setFrameRate(25)",
                         "GLVideo::SetVideoSize(\"clip.mxf\", 1920, 1080)", "GLVideo::freeBuffers()",
                         "GLVideo::stopDraw()", "GLVideo::updateGL()", "GLVideo::attachWorker(null, null)"}));
  EXPECT_TRUE(c.isActionSafe());
  EXPECT_TRUE(c.isTitleSafe());
  EXPECT_FALSE(c.isSafeSD());
  EXPECT_TRUE(c.isSafeSDOuter());
  EXPECT_EQ(c.surface()->videoName(), QString("clip.mxf"));
  EXPECT_EQ(c.surface()->frameRate(), 25.0);
}

// The container's status text as the window's signal timer sets it for as
// long as a source is open: the call log keeps only its newest entries,
// so a long run does not grow it without end.
TEST_F(Parts, StatusTextsOfALongRunKeepTheCallLogBounded)
{
  QWidget owner;
  GLVideoContainer c(&owner);
  calllog::clear();
  const int calls = calllog::kCapacity + 500;
  for (int i = 0; i < calls; ++i) c.setSignalText(QString("Streaming V %1").arg(i));
  const QStringList kept = calllog::entries();
  ASSERT_EQ(kept.size(), calllog::kCapacity);
  EXPECT_EQ(kept.first(), QString("GLVideo::setSignalText(\"Streaming V %1\")").arg(calls - calllog::kCapacity));
  EXPECT_EQ(kept.last(), QString("GLVideo::setSignalText(\"Streaming V %1\")").arg(calls - 1));
}

// Double clicks and moves act only for the left button and only while an
// engine is open; here none is.
TEST_F(Parts, ContainerMouseIsIgnoredWithoutEngine)
{
  QWidget owner;
  GLVideoContainer c(&owner);
  c.setFramed(true);
  c.resize(200, 200);
  QSignalSpy full(&c, SIGNAL(toggleFull()));
  QSignalSpy hover(&c, SIGNAL(hoverPoint(QMouseEvent*)));
  for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton}) {
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &dbl);
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &move);
  }
  EXPECT_EQ(full.count(), 0);
  EXPECT_EQ(hover.count(), 0);
}

TEST_F(Parts, ComparePanelIsFixedAndForwards)
{
  QWidget owner;
  QCompareToolWidget p("Compare", 0, &owner);
  p.show();
  EXPECT_EQ(p.size(), QSize(580 + dpiPadding(), 520));
  EXPECT_EQ(p.minimumSize(), p.maximumSize());
  EXPECT_TRUE(p.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(p.settings()->geometry(), p.rect());
  QSignalSpy load(&p, SIGNAL(loadFile(QString)));
  emit p.settings()->loadFile("/media/b.mxf");
  ASSERT_EQ(load.count(), 1);
  EXPECT_EQ(load[0][0].toString(), QString("/media/b.mxf"));
  // No engine: no modes are offered, and the pair is forgotten.
  p.loadCompare();
  EXPECT_EQ(p.settings()->tree()->findComboBox("Mode")->count(), 0);
  p.updateCompare();
  EXPECT_TRUE(p.settings()->pair().comparePath.isEmpty());
  EXPECT_TRUE(p.settings()->tree()->itemValue("Comp File").toString().isEmpty());
  QImage img(p.size(), QImage::Format_RGB32);
  p.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  EXPECT_EQ(img.pixel(p.width() / 2, p.height() / 2), qRgb(155, 155, 155));
}

struct ChooserCase {
  const char* name;
  QStringList items;
  QString preselected;
};

class Chooser : public Parts, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(Chooser, PreselectsTheFirstNonEmptyItem)
{
  QMultiInput d(nullptr);
  d.setup("Open url", "Enter the network address", GetParam().items);
  EXPECT_EQ(d.windowTitle(), QString("Open url"));
  EXPECT_EQ(d.size(), QSize(750, 100));
  EXPECT_EQ(d.result(), 0);
  EXPECT_TRUE(d.list()->isEditable());
  EXPECT_EQ(d.list()->count(), GetParam().items.size());
  EXPECT_EQ(d.list()->currentText(), GetParam().preselected);
  d.onAcceptClicked();
  EXPECT_EQ(d.value(), GetParam().preselected);
  EXPECT_EQ(d.result(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Items, Chooser,
    ::testing::Values(ChooserCase{"empty", {}, ""}, ChooserCase{"first", {"srt://a:1", "ndi://b"}, "srt://a:1"},
                      ChooserCase{"leadingEmpty", {"", "", "udp://239.1.1.1:5000", "x"}, "udp://239.1.1.1:5000"}),
    [](const ::testing::TestParamInfo<ChooserCase>& i) { return std::string(i.param.name); });

TEST_F(Parts, ChooserReturnsTypedTextAndLaysOut)
{
  QMultiInput d(nullptr);
  d.setup("Open url", "Enter the network address", {"srt://a:1"});
  d.list()->setEditText("rist://typed:7000");
  d.onAcceptClicked();
  EXPECT_EQ(d.value(), QString("rist://typed:7000"));
  QMultiInput e(nullptr);
  e.setup("t", "l", {});
  e.show();
  e.resize(750, 100);
  QCoreApplication::processEvents();
  QLabel* label = e.findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->geometry(), QRect(4, 4, 742, 24));
  EXPECT_EQ(e.list()->geometry(), QRect(8, 32, 734, 24));
  QList<QPushButton*> buttons = e.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0]->geometry(), QRect(666, 72, 80, 24));
  EXPECT_EQ(buttons[1]->geometry(), QRect(582, 72, 80, 24));
  e.onCancelClicked();
  EXPECT_EQ(e.result(), 0);
  EXPECT_TRUE(e.value().isEmpty());
}

// The interval thread ticks into the GUI thread and stops on request.
TEST_F(Parts, TimeoutThreadTicksAndStops)
{
  QTimeoutThread t(nullptr);
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.interval(), 33u);
  std::atomic<int> ticks{0};
  const Qt::HANDLE gui = QThread::currentThreadId();
  std::atomic<bool> onGui{true};
  QObject::connect(&t, &QTimeoutThread::timeout, shelltest::app(), [&] {
    if (QThread::currentThreadId() != gui) onGui = false;
    ++ticks;
  });
  t.startInterval(5);
  EXPECT_EQ(t.interval(), 15u);
  EXPECT_TRUE(t.isActive());
  t.startFrameInterval(3);
  EXPECT_EQ(t.interval(), 10u);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ticks < 3 && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(ticks.load(), 3);
  EXPECT_TRUE(onGui);
  t.stop();
  EXPECT_TRUE(t.wait(60000));
  EXPECT_FALSE(t.isActive());
}

} // namespace
