#include "qviewselect.h"

#include "kv_app_base/style/kvtheme.h"
#include "export/qexportview.h"

QViewSelect::QViewSelect(QWidget* parent) : QDialog(parent)
{
  view = new QExportView(this);
  connect(view, SIGNAL(runProcess()), this, SLOT(onRunProcess()));
  setFixedSize(500 + dpiPadding(), 340);
  runFlag = 0;
  setResult(0);
}

QViewSelect::~QViewSelect() = default;

void QViewSelect::setLists(QStringList targets, QStringList profiles) { view->setLists(targets, profiles); }

void QViewSelect::reposition()
{
  view->setGeometry(rect());
  view->layoutControls();
}

void QViewSelect::onRunProcess()
{
  runFlag = 1;
  setResult(1);
  close();
}

void QViewSelect::resizeEvent(QResizeEvent*) { reposition(); }

// The caller's lists come back as the export view holds them when the
// dialog closes, so that the user's edits are not lost.
void QViewSelect::choose(QWidget* parent, const QString& title, QStringList& targets, QStringList& profiles, bool* ran)
{
  QViewSelect dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLists(targets, profiles);
  targets.clear();
  profiles.clear();
  dialog.exec();
  targets = dialog.view->targets();
  profiles = dialog.view->profiles();
  if (ran) *ran = dialog.runFlag != 0;
}
