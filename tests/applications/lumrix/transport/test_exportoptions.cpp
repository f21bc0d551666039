// The "Export Options" dialog run as its caller runs it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/viewselect/qviewselect.h"
#include "export/qexportview.h"
#include "kv_ctrl_base/conformqc/exportgroup.h"
#include "transport_support.h"

namespace {

// Runs `act` on the dialog once it is the active modal window.
void whenShown(const std::function<void(QViewSelect*)>& act)
{
  // choose() does not return until the dialog has ended, so the action has to be queued before it
  // is called. The timer fires inside the dialog's own event loop, every 10 ms, and has no effect
  // until a QViewSelect is the active modal widget.
  QTimer* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = qobject_cast<QViewSelect*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // The timer is stopped before `act` runs, so `act` runs once even if it processes events
    // itself. The timer is emitting at this moment, so it is released with deleteLater() and not
    // deleted here.
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start(10);
}

}  // namespace

// A stored group, so that the editor does not ask for a first name.
void storeGroup()
{
  QExportGroup g;
  g.name = "Deliver";
  QExportValues step;
  step.server = "Direct Local Process";
  step.profile = "create md5";
  step.wexlProfile = "md5";
  step.target = "/out/a";
  g.steps << step;
  // A failed ASSERT returns from storeGroup() only; the calling test is marked failed but goes on.
  ASSERT_TRUE(g.save());
}

TEST(ExportOptions, TheEditorGetsTheListsAndItsRunRequestEndsTheDialog)
{
  transporttest::app();
  storeGroup();
  QStringList targets{"/out/a", "/out/b"}, profiles{"XDCAM"};
  // It starts as the opposite of the expected result, so a true afterwards was written by
  // choose().
  bool ran = false;
  whenShown([](QViewSelect* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QString("Export Options"));
    EXPECT_EQ(dialog->size(), QSize(500 + dpiPadding(), 340));
    QExportView* view = dialog->exportView();
    EXPECT_EQ(view->targets(), QStringList({"/out/a", "/out/b"}));
    EXPECT_EQ(view->profiles(), QStringList({"XDCAM"}));
    EXPECT_EQ(view->geometry(), dialog->rect()) << "the view fills the dialog";
    EXPECT_EQ(view->groupBox()->currentText(), QString("Deliver"));
    emit view->runProcess();
  });
  QViewSelect::choose(nullptr, "Export Options", targets, profiles, &ran);
  EXPECT_TRUE(ran);
  EXPECT_EQ(targets, QStringList({"/out/a", "/out/b"}));
  EXPECT_EQ(profiles, QStringList({"XDCAM"}));
}

TEST(ExportOptions, CloseRunsNothingAndKeepsTheLists)
{
  transporttest::app();
  storeGroup();
  QStringList targets{"/out/a"}, profiles{"XDCAM"};
  // It starts true here, so the false checked below must have been written.
  bool ran = true;
  whenShown([](QViewSelect* dialog) { QTest::mouseClick(dialog->exportView()->closeButton(), Qt::LeftButton); });
  QViewSelect::choose(nullptr, "Export Options", targets, profiles, &ran);
  EXPECT_FALSE(ran);
  EXPECT_EQ(targets, QStringList({"/out/a"}));
  EXPECT_EQ(profiles, QStringList({"XDCAM"}));
  // No place for the answer: the dialog still runs.
  whenShown([](QViewSelect* dialog) { dialog->close(); });
  // Each whenShown() serves one dialog, so this second run needed one of its own.
  QViewSelect::choose(nullptr, "Export Options", targets, profiles, nullptr);
  EXPECT_EQ(targets, QStringList({"/out/a"}));
}

