#include "kv_app_base/least/qipvideoconfig.h"

#include <QApplication>
#include <QDebug>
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

// The dialog takes the application's look; it carries no style sheet.
QIPVideoConfig::QIPVideoConfig(QWidget* parent) : QDialog(parent) { build(); }

QIPVideoConfig::QIPVideoConfig(bool standalone, QWidget* parent) : QDialog(parent), m_standalone(standalone)
{
  build();
}

void QIPVideoConfig::build()
{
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
