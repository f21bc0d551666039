// The "Export Options" dialog run as its caller runs it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/viewselect/qviewselect.h"
#include "placeholders/qexportview.h"
#include "transport_support.h"

namespace {

// Runs `act` on the dialog once it is the active modal window.
void whenShown(const std::function<void(QViewSelect*)>& act)
{
  QTimer* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = qobject_cast<QViewSelect*>(QApplication::activeModalWidget());
    if (!dialog) return;
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start(10);
}

}  // namespace

TEST(ExportOptions, CreateRunsTheProcessAndTheEditedListsComeBack)
{
  transporttest::app();
  QStringList targets{"/out/a", "/out/b"}, profiles{"XDCAM"};
  bool ran = false;
  whenShown([](QViewSelect* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QString("Export Options"));
    EXPECT_EQ(dialog->size(), QSize(500 + dpiPadding(), 340));
    QExportView* view = dialog->exportView();
    EXPECT_EQ(view->targets(), QStringList({"/out/a", "/out/b"}));
    EXPECT_EQ(view->geometry(), dialog->rect()) << "the view fills the dialog";
    view->editLists({"/out/c"}, {"XDCAM", "ProRes"});
    QTest::mouseClick(view->createButton(), Qt::LeftButton);
  });
  QViewSelect::choose(nullptr, "Export Options", targets, profiles, &ran);
  EXPECT_TRUE(ran);
  EXPECT_EQ(targets, QStringList({"/out/c"}));
  EXPECT_EQ(profiles, QStringList({"XDCAM", "ProRes"}));
}

TEST(ExportOptions, CloseRunsNothingAndKeepsTheLists)
{
  transporttest::app();
  QStringList targets{"/out/a"}, profiles{"XDCAM"};
  bool ran = true;
  whenShown([](QViewSelect* dialog) { QTest::mouseClick(dialog->exportView()->closeButton(), Qt::LeftButton); });
  QViewSelect::choose(nullptr, "Export Options", targets, profiles, &ran);
  EXPECT_FALSE(ran);
  EXPECT_EQ(targets, QStringList({"/out/a"}));
  EXPECT_EQ(profiles, QStringList({"XDCAM"}));
  // No place for the answer: the dialog still runs.
  whenShown([](QViewSelect* dialog) { dialog->close(); });
  QViewSelect::choose(nullptr, "Export Options", targets, profiles, nullptr);
  EXPECT_EQ(targets, QStringList({"/out/a"}));
}

