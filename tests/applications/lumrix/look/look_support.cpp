#include "look_support.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmap>
#include <QSettings>

#include <stdlib.h>

#include "../../../support/scratch_cleanup.h"

namespace looktest {

namespace {

QString& scratch()
{
  static QString folder;
  return folder;
}

QMutex warningMutex;
QStringList* capturedWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
  {
    QMutexLocker lock(&warningMutex);
    // The offscreen platform's note on every shown window is no fault of ours.
    if (capturedWarnings && (type == QtWarningMsg || type == QtCriticalMsg) &&
        !message.contains("propagateSizeHints"))
      capturedWarnings->append(message);
  }
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QApplication* app()
{
  static QApplication* application = nullptr;
  if (application) return application;
  char tmpl[] = "/tmp/lumrix-look-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  scratch() = QString::fromLocal8Bit(dir ? dir : "/tmp");
  if (dir) lumrixtest::removeAtExit(dir);
  setenv("XDG_CONFIG_HOME", scratch().toLocal8Bit().constData(), 1);
  static int argc = 1;
  static char name[] = "test_lumrix_look";
  static char* argv[] = {name, nullptr};
  application = new QApplication(argc, argv);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch());
  initLookResources();
  return application;
}

QString scratchFolder()
{
  app();
  return scratch();
}

ScreenScope::ScreenScope(int dpi, QSize size, QPoint origin)
{
  app();
  resetDpiState();
  const QRect desktop(origin, size);
  setScreenProbe([dpi, desktop] {
    KvScreenFacts facts;
    facts.logicalDpiY = dpi;
    facts.desktop = desktop;
    return facts;
  });
}

ScreenScope::~ScreenScope()
{
  setScreenProbe({});
  resetDpiState();
}

WarningCapture::WarningCapture()
{
  QMutexLocker lock(&warningMutex);
  capturedWarnings = new QStringList;
  previousHandler = qInstallMessageHandler(captureHandler);
}

WarningCapture::~WarningCapture()
{
  qInstallMessageHandler(previousHandler);
  QMutexLocker lock(&warningMutex);
  delete capturedWarnings;
  capturedWarnings = nullptr;
}

QStringList WarningCapture::warnings() const
{
  QMutexLocker lock(&warningMutex);
  return capturedWarnings ? *capturedWarnings : QStringList();
}

LookScope::LookScope(const QString& theme, int dim)
{
  app();
  ckvTheme(theme);
  setDim(dim);
}

LookScope::~LookScope()
{
  ckvTheme(QString());
  setDim(0);
}

QImage grab(QWidget* widget)
{
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace looktest

namespace looktest {

QImage grabOn(QWidget* widget, const QColor& background)
{
  QImage image(widget->size(), QImage::Format_ARGB32);
  image.fill(background);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace looktest
