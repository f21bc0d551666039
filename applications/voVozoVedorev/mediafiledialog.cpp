/*
 * Wraps one QMediaBrowser in a dialog and turns its selection, or Escape, into a call of close().
 * closeEvent then runs saveAndStop, which reads the result, stores geometry and folder under the
 * dialog's name and stops the browser's threads. A cancel has to be marked before close(), because
 * the result is read during that call.
 */
#include "mediafiledialog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRect>
#include <QSettings>
#include <QTimer>

#include "mediabrowser.h"

namespace {

QSettings browserSettings() { return QSettings(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev")); }

} // namespace

QMediaFileDialog::QMediaFileDialog(QWidget* parent) : QDialog(parent) { init(QString()); }

QMediaFileDialog::QMediaFileDialog(const QString& name, QWidget* parent) : QDialog(parent) { init(name); }

// Covers a dialog destroyed without having been closed. The browser is a child widget and still
// exists at this point.
QMediaFileDialog::~QMediaFileDialog() { m_browser->stopThreads(); }

void QMediaFileDialog::init(const QString& name)
{
  m_name = name;
  m_browser = new QMediaBrowser(name, 1, this);
  setMinimumSize(QMediaBrowser::minimumBrowserSize());
  connect(m_browser, &QMediaBrowser::mediaSelected, this, &QMediaFileDialog::onMediaSelected);
  bool restored = false;
  if (!m_name.isEmpty()) {
    QSettings s = browserSettings();
    if (s.childGroups().contains(m_name)) {
      s.beginGroup(m_name);
      if (s.childKeys().contains(QStringLiteral("geometry"))) {
        const QRect r = s.value(QStringLiteral("geometry")).toRect();
        if (r.isValid()) {
          setGeometry(r);
          restored = true;
        }
      }
    }
  }
  if (!restored) resize(1240, 720);
  // The dialog filters its own events so that Escape does not reach QDialog, whose handling would
  // call reject() instead of going through close().
  installEventFilter(this);
  m_cancelled = false;
}

void QMediaFileDialog::showDialog()
{
  m_browser->saveState(true, true);
  show();
}

void QMediaFileDialog::setDialogStyle(QStyle* style)
{
  setStyle(style);
  m_browser->setBrowserStyle(style);
}

void QMediaFileDialog::onMediaSelected() { close(); }

void QMediaFileDialog::onCancelled()
{
  m_cancelPending = false;
  m_cancelled = true;
  close();
}

bool QMediaFileDialog::eventFilter(QObject* watched, QEvent* event)
{
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // The press and the release of one Escape cancel once.
    if (!m_cancelPending) {
      m_cancelPending = true;
      // Closing waits until the key event has been handled. With the dialog as context, the call
      // is dropped if the dialog is deleted first.
      QTimer::singleShot(25, this, &QMediaFileDialog::onCancelled);
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void QMediaFileDialog::closeEvent(QCloseEvent* event)
{
  saveAndStop();
  QDialog::closeEvent(event);
}

void QMediaFileDialog::resizeEvent(QResizeEvent*) { m_browser->setGeometry(rect()); }

void QMediaFileDialog::saveAndStop()
{
  // After a cancel the selected file stays empty, so the geometry is stored but the last folder is
  // not.
  if (!m_cancelled) m_selectedFile = m_browser->currentFile();
  if (!m_name.isEmpty()) {
    QSettings s = browserSettings();
    s.beginGroup(m_name);
    s.setValue(QStringLiteral("geometry"), geometry());
    if (!m_selectedFile.isEmpty()) {
      QString folder = m_browser->currentFolder();
      // "Recent" is a list and not a folder on disk, so the chosen file's own folder is stored:
      // "/films/a.mov" gives "/films".
      if (folder.compare(QLatin1String("Recent"), Qt::CaseInsensitive) == 0)
        folder = QFileInfo(m_selectedFile).absolutePath();
      s.setValue(QStringLiteral("lastpath"), folder);
    }
  }
  m_browser->stopThreads();
}
