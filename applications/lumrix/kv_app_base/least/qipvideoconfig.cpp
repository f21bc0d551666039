#include "kv_app_base/least/qipvideoconfig.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"

bool closeEngineForReload()
{
  KVPREVIEW engine;
  {
    PreviewEngineSwap swap;
    engine = *swap.handle();
    *swap.handle() = nullptr;
  }
  if (!engine) return false;
  qDebug() << "Closing Preview File";
  KVPreview_Close(engine);
  setMediaFile(QString());
  return true;
}

QIPVideoConfig::QIPVideoConfig(QWidget* parent) : QDialog(parent) { build(":/theme/default.qss"); }

QIPVideoConfig::QIPVideoConfig(bool standalone, QWidget* parent) : QDialog(parent), m_standalone(standalone)
{
  build(standalone ? ":/resources/default.qss" : ":/theme/default.qss");
}

void QIPVideoConfig::build(const char* styleSheet)
{
  QFile sheet(styleSheet);
  if (sheet.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(sheet.readAll()));
  setWindowTitle(tr("IP Video"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(tr("IP video flows are set up with the tools of the IP video board."), this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* close = new QPushButton(tr("Close"), this);
  connect(close, SIGNAL(clicked()), this, SLOT(reject()));
  layout->addWidget(close);
  m_reloadPending = false;
}

void QIPVideoConfig::refreshFromPlayer(bool) {}

void QIPVideoConfig::reloadMedia()
{
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString path = getMediaFile();
  if (closeEngineForReload()) emit loadFile(path);
  QCoreApplication::processEvents();
  QApplication::restoreOverrideCursor();
}
