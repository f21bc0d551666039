/*
 * Builds the browser window and joins its panes to two workers: an opener, which hands over media
 * handles, and a scanner, which delivers preview images. An activated folder goes to both workers
 * first and to the view after them. An activated file leaves its name, and the handle taken from
 * the view, in the browser before mediaSelected goes out; selectedMedia then gives that handle to
 * the host or closes it. saveState begins a choice, selectedMedia ends it, and stopThreads ends
 * the workers for good.
 */
#include "mediabrowser.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMetaType>
#include <QSettings>
#include <QStyle>

#include "clipcore.h"
#include "drivewatch.h"
#include "hostitems.h"
#include "mediadriveselect.h"
#include "mediafileitem.h"
#include "mediafiletable.h"
#include "mediaopener.h"
#include "mediapreview.h"
#include "mediascanner.h"
#include "export/qconversiongroups.h"
#include "qdrivelisting.h"
#include "recentlist.h"

namespace {

constexpr int kDriveWidth = 360;

QSettings browserSettings() { return QSettings(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev")); }

} // namespace

QMediaBrowser::QMediaBrowser(QWidget* parent) : QWidget(parent) { init(QString(), 0); }
QMediaBrowser::QMediaBrowser(int options, QWidget* parent) : QWidget(parent) { init(QString(), options); }
QMediaBrowser::QMediaBrowser(const QString& name, QWidget* parent) : QWidget(parent) { init(name, 0); }
QMediaBrowser::QMediaBrowser(const QString& name, int options, QWidget* parent) : QWidget(parent)
{
  init(name, options);
}

QMediaBrowser::~QMediaBrowser()
{
  // The threads must not be destroyed while they run.
  stopThreads();
}

void QMediaBrowser::init(const QString& name, int options)
{
  m_optionsMode = options;
  m_name = name;
  qRegisterMetaType<QOpenRequest*>("QOpenRequest*");
  qRegisterMetaType<QMediaFileItem*>("QMediaFileItem*");
  connect(this, &QMediaBrowser::populateDrives, this, &QMediaBrowser::onPopulateDrives);

  m_opener = new QMediaOpener(this);
  // A direct call runs mfLoaded on whichever thread emits, and that thread gets the bool answer
  // back at once.
  connect(m_opener, &QMediaOpener::mfLoaded, this, &QMediaBrowser::mfLoaded, Qt::DirectConnection);
  m_scanner = new QMediaScanner(this);
  // The emitting thread sleeps until the GUI thread has run onImageReady and its bool is back; an
  // emit from the GUI thread itself would deadlock.
  connect(m_scanner, qOverload<QString, QString, int, int, QImage>(&QMediaScanner::imageReady), this,
          &QMediaBrowser::onImageReady, Qt::BlockingQueuedConnection);

  m_drives = new QMediaDriveSelect(true, QSize(kDriveWidth, 38), this);
  m_drives->setScrollStep(4);
  m_drives->setShowNamesOnHover(false);
  m_drives->setItemMode(2, QSize(336, 316));
  connect(m_drives, &QMediaDriveSelect::itemActivated, this, &QMediaBrowser::onSourceTreeChanged);

  m_view = new QMediaFileSelect(QSize(148, 148), this);
  m_view->setTileReleaseGuard([this] { clearWorkers(); });
  connect(m_view, &QMediaFileSelect::showConversions, this, &QMediaBrowser::onShowConversions,
          Qt::DirectConnection);

  m_preview = new QMediaPreview(this);
  // Without options m_options, m_conversions and m_profiles stay null together, so later code
  // tests m_options for all of them.
  if (m_optionsMode) {
    m_view->setDragEnabled(true);
    m_options = new QMediaOptions(false, this);
    m_conversions = new QConversionGroups(this);
    m_conversions->hide();
    m_profiles = new QMediaProfiles(this);
    m_profiles->hide();
  } else {
    m_view->setDragEnabled(false);
  }

  m_hasRecent = browser::hasRecent();
  // The poll compares whole drive lists, so a drive swapped for another at
  // the same count is seen too.
  m_watch = new QDriveWatch(this);
  connect(m_watch, &QDriveWatch::drivesChanged, this, [this](QStringList d) {
    m_driveList = d;
    emit populateDrives();
  });
  m_watch->start(m_hasRecent);
  m_opener->getReady();
  // With a parent widget the scanner stays idle until saveState is called with startScanner set.
  if (!parentWidget()) m_scanner->getReady();
}

int QMediaBrowser::recentIndex(const QString& file) { return browser::recentIndex(file); }

void QMediaBrowser::setBrowserStyle(QStyle* style)
{
  setStyle(style);
  m_view->setStyle(style);
  m_preview->setPreviewStyle(style);
}

void QMediaBrowser::watchDrives() { m_watch->watchDrives(); }

void QMediaBrowser::onAddDrives(QStringList drives)
{
  // The strip's order is Recent (if there is one), My Videos, then the drives: {"/"} becomes
  // {"Recent", "My Videos", "/"}.
  m_driveList = drives;
  m_driveList.prepend(QStringLiteral("My Videos"));
  if (m_hasRecent) m_driveList.prepend(QStringLiteral("Recent"));
  // The strip's held-back folder belongs to the poll's rebuild.
  const QString pending = m_drives->takePendingFolder();
  browser::fillDriveTable(m_drives, m_driveList);
  if (!pending.isEmpty()) m_drives->selectFolder(pending);
}

void QMediaBrowser::onPopulateDrives() { browser::fillDriveTable(m_drives, m_driveList); }

void QMediaBrowser::clearWorkers()
{
  browser::AbortBracket abort;
  m_opener->clear();
  m_scanner->clear();
}

void QMediaBrowser::closeMedia()
{
  // Clearing m_media below makes a repeated call do nothing, so the paths that end or replace a
  // choice can all call this.
  if (!m_media) return;
  MFHANDLE h = static_cast<MFHANDLE>(m_media);
  mfClose(&h);
  m_media = nullptr;
}

void QMediaBrowser::onSourceTreeChanged(QString path, bool)
{
  // The test uses the view's path, not m_currentFolder: the end of a choice empties the view but
  // keeps m_currentFolder, so the same folder can be loaded again for the next one.
  if (path == m_view->path()) return;
  {
    // The inner block ends the abort before the view gets the path, so work the view then asks for
    // does not start under it.
    browser::AbortBracket abort;
    m_currentFolder = path;
    m_preview->clear();
    m_opener->setPath(path);
    m_scanner->setPath(path);
  }
  m_view->setPath(m_currentFolder);
}

void QMediaBrowser::onSourceFolderChanged(QString path) { m_drives->selectFolder(path); }

void QMediaBrowser::onSourceFileSelected(QMediaFileItem* item)
{
  if (item)
    m_preview->showItem(item);
  else
    m_preview->clear();
}

void QMediaBrowser::onSourceFilePreviewChanged(QImage image) { m_preview->setImage(image); }

// The order matters: the workers are emptied first, the old handle is closed before m_media is
// overwritten, and the new one is taken while the view still has its selection. mediaSelected
// comes last, when the host can read the finished state.
void QMediaBrowser::onSourceFileChanged(QString file)
{
  m_currentFile = file;
  browser::addRecent(file);
  clearWorkers();
  if (!m_currentFile.isEmpty()) {
    closeMedia();
    m_media = m_view->takeSelectedMedia();
  }
  m_view->setPath(QString());
  emit mediaSelected();
}

// Reports a file without a handle: m_media and the recent list are left alone.
void QMediaBrowser::onTrySourceFileChanged(QString file)
{
  qDebug() << "Try to open file:" << file;
  m_currentFile = file;
  clearWorkers();
  m_view->setPath(QString());
  emit mediaSelected();
}

void QMediaBrowser::onOpenRequest(int row, int col, QMediaFileItem* item, bool clearScanner)
{
  // Done even when item is null, so a request can serve just to empty the scanner.
  if (clearScanner) m_scanner->clear();
  if (item) m_opener->openRequest(row, col, item->metaData());
}

bool QMediaBrowser::mfLoaded(void** pMF, int row, int col, QString path)
{
  return m_view->mfLoaded(pMF, row, col, path);
}

void QMediaBrowser::onPreviewRequest(int row, int col, long pos, long max, QMediaFileItem* item)
{
  if (item) m_scanner->previewRequest(row, col, pos, max, item->metaData());
}

void QMediaBrowser::onPreviewCancel(int row, int col, long pos, long max, QMediaFileItem* item)
{
  if (item) m_scanner->previewCancel(row, col, pos, max, item->metaData());
}

bool QMediaBrowser::onImageReady(QString path, QString preview, int row, int col, QImage image)
{
  const bool current = m_view->onImageReady(path, preview, row, col, image);
  if (current) m_preview->setImage(image);
  return current;
}

void QMediaBrowser::onShowPreview()
{
  m_preview->show();
  if (m_options) {
    m_conversions->hide();
    m_profiles->hide();
  }
}

void QMediaBrowser::onShowConversions()
{
  if (!m_options) return;
  m_preview->hide();
  m_conversions->show();
  m_profiles->hide();
  if (!m_options->isConversionSelected()) m_options->selectConversion();
}

void QMediaBrowser::onShowProfiles()
{
  if (!m_options) return;
  m_preview->hide();
  m_conversions->hide();
  m_profiles->show();
}

void QMediaBrowser::saveState(bool restorePath, bool startScanner)
{
  // The last folder is restored only for a named browser, and only if it still exists as a
  // directory.
  if (restorePath && !m_name.isEmpty()) {
    QSettings s = browserSettings();
    if (s.childGroups().contains(m_name)) {
      s.beginGroup(m_name);
      if (s.childKeys().contains(QStringLiteral("lastpath"))) {
        const QString last = s.value(QStringLiteral("lastpath")).toString();
        if (!last.isEmpty() && QFileInfo(last).isDir()) onSourceFolderChanged(last);
      }
    }
  }
  closeMedia();
  m_currentFile.clear();
  if (startScanner && !m_stopped && !m_scanner->isRunning()) m_scanner->getReady();
  show();
}

void QMediaBrowser::selectedMedia(void** pMF)
{
  ++m_choicesEnded;
  // Hidden first: the clear's waits handle events, and the release of the
  // Escape whose press ends this choice must not end another.
  hide();
  {
    browser::AbortBracket abort;
    m_opener->clear();
  }
  m_view->setPath(QString());
  // With no handle held, *pMF is not written, so the caller should set it to null beforehand.
  if (!m_media) return;
  if (pMF) {
    *pMF = m_media;
    // The caller owns the handle now; a pointer kept here would be closed a second time by
    // closeMedia.
    m_media = nullptr;
  } else {
    closeMedia();
  }
}

void QMediaBrowser::stopThreads()
{
  if (m_stopped) return;
  m_stopped = true;
  // Opens and frame reads in progress give up at once: nothing they would
  // bring is wanted any more.
  browser::AbortBracket abort;
  if (m_driveListing) m_driveListing->closing();
  m_watch->stop();
  // Disconnected before the workers end: the scanner's blocking delivery needs the GUI thread,
  // which is busy in this function.
  disconnect(m_scanner, nullptr, this, nullptr);
  disconnect(m_opener, nullptr, this, nullptr);
  m_scanner->end();
  m_opener->end();
  if (m_options) {
    m_profiles->closing();
    m_conversions->closing();
  }
  m_preview->closing();
  m_view->stopWatching();
  m_drives->shutdown();
  // A handle no host took is not kept past the end.
  closeMedia();
}

// Press and release of Escape are both swallowed and each emits noMediaSelected, so one keystroke
// can report twice and the receiver must allow for it.
bool QMediaBrowser::eventFilter(QObject* watched, QEvent* event)
{
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    emit noMediaSelected();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void QMediaBrowser::paintEvent(QPaintEvent*) {}

void QMediaBrowser::resizeEvent(QResizeEvent*)
{
  // At 1088 x 486 the right column is 432 wide and starts at 656. The strip's right() is 2 + 360 -
  // 1 = 361, where the view starts, 1088 - 432 - 360 = 296 wide. With options, a 24 pixel bar
  // leaves 462 for the pages, which share one rectangle because one shows at a time.
  const int w = width(), h = height();
  const int column = kDriveWidth + 72;
  m_drives->setGeometry(2, 2, kDriveWidth, h);
  if (m_options) {
    m_options->setGeometry(w - column, 0, column, 24);
    m_preview->setGeometry(w - column, 24, column, h - 24);
    m_conversions->setGeometry(m_preview->geometry());
    m_profiles->setGeometry(m_preview->geometry());
  } else {
    m_preview->setGeometry(w - column, 0, column, h);
  }
  m_view->setGeometry(m_drives->geometry().right(), 0, w - m_preview->width() - m_drives->width(), h);
}
