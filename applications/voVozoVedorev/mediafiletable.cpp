/*
 * Fills a grid of tile widgets from a folder listing or the stored recent list and keeps it in
 * step with the view's width, the selection and the disk. setPath empties the grid, gathers the
 * entries and hands each to addEntry, which takes the next free cell and asks the owner through
 * signals to open media or make a preview. Results come back through mfLoaded and onImageReady
 * with the cell and path they belong to, and the path decides, since the grid may have changed
 * meanwhile. A new column count rebuilds the tiles around the same media-info objects.
 */
#include "mediafiletable.h"

#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QThread>

#include "folderentries.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "tilewidgets.h"
#include "mediafileitem.h"

namespace {

using browser::connectIfOffered;
using browser::loadPicture;

// Such a tile stands for a folder while the file loaded for it is its current one, so results are
// matched on currentFile() as well as on the tile's own path.
bool isPathBound(const QMediaFileItem* t)
{
  return t->isMediaFolder() || t->isSequenceFolder();
}

// setPath reads this store and onRemove edits it, so both must open it under the same names.
// QSettings cannot be copied; returning it by value relies on C++17 building it directly in the
// caller.
QSettings recentSettings() { return QSettings(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev")); }

} // namespace

QMediaFileSelect::QMediaFileSelect(QSize tileSize, QWidget* parent)
    : QTableWidget(parent), m_cellSize(tileSize), m_gridTileSize(tileSize)
{
  m_sideMarkers << QStringLiteral(".xml") << QStringLiteral(".picon") << QStringLiteral(".qc.db");
  // The parent is known only as a QWidget, so its slots are named by signature text. A changed
  // parameter list has to be changed in these strings too, as the compiler does not compare them.
  connectIfOffered(this, SIGNAL(openRequest(int, int, QMediaFileItem*, bool)), parent,
                   SLOT(onOpenRequest(int, int, QMediaFileItem*, bool)));
  connectIfOffered(this, SIGNAL(previewRequest(int, int, long, long, QMediaFileItem*)), parent,
                   SLOT(onPreviewRequest(int, int, long, long, QMediaFileItem*)));
  connectIfOffered(this, SIGNAL(previewCancel(int, int, long, long, QMediaFileItem*)), parent,
                   SLOT(onPreviewCancel(int, int, long, long, QMediaFileItem*)));
  connectIfOffered(this, SIGNAL(pathChanged(QString)), parent, SLOT(onSourceFolderChanged(QString)));
  connectIfOffered(this, SIGNAL(fileActivated(QString)), parent, SLOT(onSourceFileChanged(QString)));
  connectIfOffered(this, SIGNAL(tryFileActivated(QString)), parent, SLOT(onTrySourceFileChanged(QString)));
  connectIfOffered(this, SIGNAL(fileSelected(QMediaFileItem*)), parent, SLOT(onSourceFileSelected(QMediaFileItem*)));
  connect(this, &QMediaFileSelect::resetPath, this, &QMediaFileSelect::onResetPath);
  connect(this, &QMediaFileSelect::resize, this, &QMediaFileSelect::onResize);
  connect(this, &QTableWidget::cellDoubleClicked, this, &QMediaFileSelect::onCellDoubleClicked);
  connect(this, &QTableWidget::currentCellChanged, this, &QMediaFileSelect::onCurrentCellChanged);
  QTableWidget::setColumnCount(0);
  setTileColumns(3);
  setTileRows(0);
  verticalHeader()->hide();
  setHorizontalHeaderLabels({QStringLiteral("items")});
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->hide();
  setColumnWidth(0, m_cellSize.width());
  browser::setUpTileTable(this, QColor(255, 255, 255), QColor(205, 205, 205));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_watcher = new QFileSystemWatcher(this);
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &QMediaFileSelect::onDirectoryChanged);
  setFocusPolicy(Qt::StrongFocus);
  // The table filters its own events, so eventFilter sees Enter and Ctrl+Up before the table's key
  // handling does.
  installEventFilter(this);
}

// The cell widgets still exist here; the base class destroys them only after this body has run.
QMediaFileSelect::~QMediaFileSelect()
{
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c)
      if (QMediaFileItem* t = tileAt(r, c)) t->release();
}

// Gives null outside the grid, which covers the -1 that currentRow() and currentColumn() return
// when nothing is current. Callers pass those values in unchecked and test only the result.
QMediaFileItem* QMediaFileSelect::tileAt(int row, int col) const
{
  if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return nullptr;
  return qobject_cast<QMediaFileItem*>(cellWidget(row, col));
}

void QMediaFileSelect::guardRelease()
{
  if (m_releaseGuard) m_releaseGuard();
}

// Tiles from (fromRow, fromCol) on are released now and deleted later by
// the table, never inside a handler that may still run on them.
void QMediaFileSelect::releaseTiles(int fromRow, int fromCol)
{
  for (int r = fromRow; r < rowCount(); ++r)
    for (int c = fromCol; c < columnCount(); ++c)
      if (QMediaFileItem* t = tileAt(r, c)) {
        t->release();
        removeCellWidget(r, c);
        t->deleteLater();
      }
}

void QMediaFileSelect::setTileColumns(int n)
{
  const int have = columnCount();
  if (n < have) {
    // Released while the cells still exist: once the column count drops, tileAt can no longer
    // reach these tiles.
    releaseTiles(0, n);
    setColumnCount(n);
  } else if (n > have) {
    setColumnCount(n);
    for (int r = 0; r < rowCount(); ++r)
      for (int c = have; c < n; ++c) setCellWidget(r, c, new QMediaFileItem(r, c, m_cellSize, m_recentMode, this));
    applyCellSize();
    updateScrollRange();
  }
}

// Keeps a tile in each cell, empty until filled, which nextFreeCell depends on. New tiles take
// m_cellSize and m_recentMode as they stand, so both must be right before the grid grows.
void QMediaFileSelect::setTileRows(int n)
{
  const int have = rowCount();
  if (n < have) {
    releaseTiles(n, 0);
    setRowCount(n);
  } else if (n > have) {
    setRowCount(n);
    for (int r = have; r < n; ++r)
      for (int c = 0; c < columnCount(); ++c) setCellWidget(r, c, new QMediaFileItem(r, c, m_cellSize, m_recentMode, this));
    applyCellSize();
    updateScrollRange();
  }
}

void QMediaFileSelect::applyCellSize()
{
  for (int r = 0; r < rowCount(); ++r) setRowHeight(r, m_cellSize.height());
  // The columns always fit beside the vertical scroll bar the rows need:
  // the view never scrolls sideways, so at its least width the tiles give
  // up their margins instead of the last column going under the edge.
  int width = m_cellSize.width();
  if (!m_recentMode && columnCount() > 0) {
    int room = this->width();
    // The product is taken in 64 bits so that a very long list cannot overflow int. Example: a
    // view 605 wide with three 200-wide columns and a 17-wide bar has room for 588, so each column
    // becomes 196.
    if ((qint64)rowCount() * m_cellSize.height() > height())
      room -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    width = std::max(1, std::min(width, room / columnCount()));
  }
  for (int c = 0; c < columnCount(); ++c) setColumnWidth(c, width);
}

void QMediaFileSelect::updateScrollRange()
{
  if (QScrollBar* v = verticalScrollBar()) {
    v->setSingleStep(1);
    v->setPageStep(1);
  }
}

// Takes the first tile, row by row, that holds no valid entry, and appends a row when all are
// taken. The cell counts as free until its tile is filled, so fill it before asking again or the
// same cell comes back.
void QMediaFileSelect::nextFreeCell(int* row, int* col)
{
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c) {
      QMediaFileItem* t = tileAt(r, c);
      if (t && !t->isValid()) {
        *row = r;
        *col = c;
        return;
      }
    }
  const int r = rowCount();
  insertRow(r);
  for (int c = 0; c < columnCount(); ++c) setCellWidget(r, c, new QMediaFileItem(r, c, m_cellSize, m_recentMode, this));
  applyCellSize();
  *row = r;
  *col = 0;
}

// The first match in row order wins. A media folder answers to its current file as well as to its
// own path.
QMediaFileItem* QMediaFileSelect::findItem(const QString& path) const
{
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c) {
      QMediaFileItem* t = tileAt(r, c);
      if (!t || !t->isValid()) continue;
      if ((t->isMediaFolder() && browser::samePath(t->currentFile(), path)) || browser::samePath(t->absoluteFilePath(), path))
        return t;
    }
  return nullptr;
}

QStringList QMediaFileSelect::watchedFolders() const { return m_watcher->directories(); }

void QMediaFileSelect::stopWatching()
{
  // Qt warns when removePaths gets an empty list, hence the test.
  if (!m_watcher->directories().isEmpty()) m_watcher->removePaths(m_watcher->directories());
  if (rowCount() > 0) guardRelease();
  setTileRows(0);
}

void* QMediaFileSelect::takeSelectedMedia()
{
  QMediaFileItem* t = tileAt(currentRow(), currentColumn());
  return t ? t->takeMediaHandle() : nullptr;
}

void QMediaFileSelect::resizeEvent(QResizeEvent*)
{
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Kept up to date in grid mode too, so that a later switch to the recent list finds a width that
  // fits.
  m_wideTileSize = QSize(width() - bar, 92);
  relayout();
}

// Picks the largest column count from 16 down that fits the width, but never below 2. With
// 200-wide tiles a view 650 wide gets 3 columns, since 4 would need 800. The recent list has a
// single wide column.
void QMediaFileSelect::relayout()
{
  int n;
  if (m_recentMode) {
    m_cellSize = m_wideTileSize.isValid() ? m_wideTileSize : QSize(width(), 92);
    n = 1;
  } else {
    m_cellSize = m_gridTileSize;
    n = 16;
    while (width() < n * m_cellSize.width() && n > 2) --n;
  }
  // onResize runs inside this emit and rebuilds the tiles, so m_cellSize has to be set before it
  // and the cell sizes applied after it.
  if (n != m_columns) emit resize(n);
  applyCellSize();
  if (rowCount() > 0) {
    const int last = rowCount() - 1, h = rowHeight(last);
    // Setting an unchanged height does nothing in Qt; going one pixel down and back makes the view
    // lay its rows out again.
    setRowHeight(last, h - 1);
    setRowHeight(last, h);
  }
}

// Re-flows the entries in their old order: the fifth of five sits at row 1, column 1 with three
// columns and at row 2, column 0 with two. Cells reported earlier may thus be stale, which is why
// decideHandle can search by path.
void QMediaFileSelect::onResize(int colMax)
{
  QString selected;
  if (QMediaFileItem* t = tileAt(currentRow(), currentColumn())) selected = t->absoluteFilePath();
  QList<QMetaData*> metas;
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c) {
      QMediaFileItem* t = tileAt(r, c);
      // The media-info objects are taken out before the tiles go, so they outlive them and no
      // entry has to be scanned again.
      if (t && t->isValid()) metas.append(t->takeMetaData());
    }
  // Rows go first, so that changing the columns creates no tiles.
  setTileRows(0);
  setTileColumns(colMax);
  m_columns = colMax;
  if (metas.isEmpty()) return;
  setTileRows(1);
  int curR = -1, curC = -1;
  for (QMetaData* m : metas) {
    int r, c;
    nextFreeCell(&r, &c);
    QMediaFileItem* t = tileAt(r, c);
    t->setCell(r, c);
    t->setMetaData(m);
    t->setDragEnabled(m_dragEnabled);
    if (!selected.isEmpty() && browser::samePath(m->absoluteFilePath(), selected)) {
      curR = r;
      curC = c;
      // Cleared so that only the first matching entry becomes current.
      selected.clear();
    }
  }
  // Left until the tiles are filled, because onCurrentCellChanged turns away from a tile without a
  // valid entry.
  if (curR >= 0) setCurrentCell(curR, curC);
}

// Setting the current path again does not reload; onResetPath does that. An empty path leaves the
// grid empty and unwatched.
void QMediaFileSelect::setPath(const QString& newPath)
{
  if (!m_watcher->directories().isEmpty()) m_watcher->removePaths(m_watcher->directories());
  if (newPath == m_path) return;
  if (rowCount() > 0) guardRelease();
  m_path = newPath;
  setTileRows(0);
  if (m_path.isEmpty()) return;
  QFileInfoList entries;
  std::vector<browser::FolderEntry> classified;
  if (m_path.compare(QLatin1String("Recent"), Qt::CaseInsensitive) == 0) {
    if (!m_recentMode) {
      // The mode is switched while the grid is empty, so the re-flow moves nothing and the tiles
      // made by addEntry get the right size and removable flag.
      m_recentMode = true;
      relayout();
    }
    QSettings s = recentSettings();
    if (s.childGroups().contains(QStringLiteral("recent"))) {
      s.beginGroup(QStringLiteral("recent"));
      for (const QString& k : s.childKeys()) {
        browser::FolderEntry e;
        e.info = QFileInfo(s.value(k).toString());
        e.kind = mediaScanType(e.info, &e.folderKind);
        classified.push_back(e);
      }
      s.endGroup();
    }
  } else {
    if (m_recentMode) {
      m_recentMode = false;
      relayout();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const browser::FolderListing l = browser::listFolder(m_path);
    m_dirType = l.dirType;
    // The listing's own path replaces the one asked for, and from here on it is the path watched
    // and reported.
    m_path = l.path;
    m_listing = l.listing;
    classified = l.entries;
    QApplication::restoreOverrideCursor();
  }
  for (const browser::FolderEntry& e : classified) addEntry(e.info, e.kind, e.folderKind, e.sequence);
  m_watcher->addPath(m_recentMode ? QStringLiteral("Recent") : m_path);
}

// The tile is filled first, because its kind decides the rest. Media, sequences and media folders
// are sent to be opened and show a picture already on disk if there is one; a plain image only
// asks for a preview. Other kinds, such as folders, request nothing.
void QMediaFileSelect::addEntry(const QFileInfo& entry, long kind, detectDirType folderKind, bool sequence)
{
  int row, col;
  nextFreeCell(&row, &col);
  QMediaFileItem* tile = tileAt(row, col);
  if (!tile) return;
  const bool media = tile->setFileItem(entry, kind, folderKind, sequence);
  (void)media;
  if (tile->isMediaFile()) {
    emit openRequest(row, col, tile, false);
    tile->setDragEnabled(m_dragEnabled);
    const QString picon = piconFile(tile->absoluteFilePath());
    if (!picon.isEmpty() && QFileInfo::exists(picon)) tile->onImageReady(loadPicture(picon), picon);
  } else if (tile->isSequenceFolder() || tile->isSequenceImage()) {
    emit openRequest(row, col, tile, false);
    tile->setDragEnabled(m_dragEnabled);
    const QString pic = tile->isSequenceImage() ? tile->absoluteFilePath() : tile->currentFile();
    if (!pic.isEmpty() && QFileInfo(pic).isFile()) tile->onImageReady(loadPicture(pic), pic);
  } else if (tile->isImageFile()) {
    emit previewRequest(row, col, 0, 100, tile);
  } else if (tile->isMediaFolder()) {
    emit openRequest(row, col, tile, false);
    tile->setDragEnabled(m_dragEnabled);
    const QString picon = piconFile(tile->currentFile());
    if (!picon.isEmpty() && QFileInfo::exists(picon)) tile->onImageReady(loadPicture(picon), picon);
  }
}

void QMediaFileSelect::onResetPath()
{
  const QString p = m_path;
  // Without this setPath would see an unchanged path and return early.
  m_path.clear();
  setPath(p);
}

// Compares paths only: a file rewritten under the same name changes neither set, while a rename
// counts as one gone and one new. A new subfolder rebuilds the grid.
void QMediaFileSelect::onDirectoryChanged(const QString& folder)
{
  // The entries as sets (no "." or ".."): what vanished, what appeared.
  const QFileInfoList fresh = browser::watchedEntries(folder);
  QSet<QString> now, before;
  for (const QFileInfo& f : fresh) now.insert(f.absoluteFilePath());
  for (const QFileInfo& f : m_listing)
    if (f.fileName() != QLatin1String("..")) before.insert(f.absoluteFilePath());
  bool rebuild = false;
  auto matters = [](const QFileInfo& f) {
    if (f.isDir()) return true;
    if (browser::isSideFile(f)) return false;
    return browser::isPictureSuffix(f.suffix()) || browser::isMediaSuffix(f.suffix());
  };
  for (const QString& p : before - now) {
    const QFileInfo gone(p);
    // Gone: its kind as it was listed.
    for (const QFileInfo& f : m_listing)
      if (f.absoluteFilePath() == p) rebuild = rebuild || matters(f);
    (void)gone;
  }
  for (const QString& p : now - before) rebuild = rebuild || matters(QFileInfo(p));
  if (rebuild) {
    onResetPath();
    return;
  }
  // Only side files or other files changed: keep the tiles, follow the listing.
  QFileInfoList kept;
  // The parent entry is carried over by hand, since the fresh entries leave it out.
  for (const QFileInfo& f : m_listing)
    if (f.fileName() == QLatin1String("..")) kept.append(f);
  kept.append(fresh);
  m_listing = kept;
}

void QMediaFileSelect::onCurrentCellChanged(int curRow, int curCol, int prevRow, int prevCol)
{
  QMediaFileItem* prev = tileAt(prevRow, prevCol);
  QMediaFileItem* cur = tileAt(curRow, curCol);
  if (prevRow != -1 && prevCol != -1 && prev) {
    if (cur && !cur->isValid()) {
      // Goes back to the previous tile, as an empty one cannot be current. This calls the slot
      // again with the roles swapped, and that inner call deselects the empty tile and reports the
      // selection.
      setCurrentCell(prevRow, prevCol);
      prev->setSelected(true);
      return;
    }
    prev->setSelected(false);
  }
  if (cur) {
    cur->setSelected(true);
    // Null tells the owner that the current tile holds no media.
    emit fileSelected(cur->isMedia() ? cur : nullptr);
  }
}

void QMediaFileSelect::onCellClicked(int row, int col)
{
  if (row == currentRow() && col == currentColumn()) return;
  QMediaFileItem* t = tileAt(row, col);
  if (t && t->isValid()) setCurrentCell(row, col);
}

void QMediaFileSelect::onCellDoubleClicked(int row, int col)
{
  QMediaFileItem* t = tileAt(row, col);
  if (!t) return;
  if (t->isMediaFolder()) {
    // A media folder with fewer than two files opens its file directly; with more it is entered
    // like a folder.
    if (t->metaData()->fileCount() < 2)
      emit fileActivated(t->currentFile());
    else
      emit pathChanged(t->absoluteFilePath());
  } else if (t->metaData() && t->metaData()->scanType() == scanParent) {
    qDebug() << "Parent folder:" << t->absoluteFilePath();
    emit pathChanged(QFileInfo(t->absoluteFilePath()).absoluteFilePath());
  } else if (t->isFolder()) {
    emit pathChanged(t->absoluteFilePath());
  } else if (t->isMedia()) {
    emit fileActivated(t->absoluteFilePath());
  } else {
    emit tryFileActivated(t->absoluteFilePath());
  }
}

bool QMediaFileSelect::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Enter || k->key() == Qt::Key_Return) {
      onCellDoubleClicked(currentRow(), currentColumn());
      return true;
    }
    if (k->key() == Qt::Key_Up && k->modifiers() == Qt::ControlModifier) {
      QString p = m_path;
      // QFileInfo::path() only strips a trailing separator if there is one, so it is cut first:
      // "D:/media/clips/" leads to "D:/media". A bare "C:/" shrinks to two characters and goes
      // nowhere.
      if (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\'))) p.chop(1);
      if (p.size() > 2) emit pathChanged(QFileInfo(p).path());
    }
  }
  return QTableWidget::eventFilter(watched, event);
}

// The cell is only a hint. If its tile is empty or shows another file, the tile is looked up by
// path; false means that no tile took the handle.
bool QMediaFileSelect::decideHandle(void** pMF, int row, int col, const QString& path)
{
  QMediaFileItem* t = tileAt(row, col);
  if (!t || !t->isValid()) t = findItem(path);
  if (!t) return false;
  bool taken = false;
  if (isPathBound(t) && browser::samePath(t->currentFile(), path)) {
    taken = t->setMediaHandle(pMF);
  } else if (browser::samePath(t->absoluteFilePath(), path)) {
    taken = t->setMediaHandle(pMF);
  } else if (QMediaFileItem* other = findItem(path)) {
    t = other;
    taken = t->setMediaHandle(pMF);
  }
  // Compares the tile's own cell, not the arguments, since the lookup may have found it elsewhere.
  // The owner hears of the selection again because its media has only now arrived.
  if (taken && t->row() == currentRow() && t->column() == currentColumn()) emit fileSelected(t);
  return taken;
}

bool QMediaFileSelect::mfLoaded(void** pMF, int row, int col, QString path)
{
  if (!pMF || !*pMF) return false;
  // A blocking queued call to the thread it is made from would deadlock, so the GUI thread decides
  // directly.
  if (QThread::currentThread() == thread()) return decideHandle(pMF, row, col, path);
  // The grid belongs to the GUI thread: the decision is made there while
  // the opener waits.
  bool taken = false;
  // Capturing by reference works because the caller's frame waits here. The GUI thread must not be
  // waiting for that same worker, or neither goes on.
  QMetaObject::invokeMethod(this, [&] { taken = decideHandle(pMF, row, col, path); }, Qt::BlockingQueuedConnection);
  return taken;
}

// The result says whether the picture went to the current tile, not whether it was used. A picture
// whose cell now shows another path is dropped without a search. Call it on the GUI thread, as it
// touches widgets directly.
bool QMediaFileSelect::onImageReady(QString path, QString preview, int row, int col, QImage image)
{
  QMediaFileItem* t = tileAt(row, col);
  if (!t) return false;
  const bool current = row == currentRow() && col == currentColumn();
  if ((isPathBound(t) && browser::samePath(t->currentFile(), path)) || browser::samePath(t->absoluteFilePath(), path)) {
    t->onImageReady(image, preview);
    return current;
  }
  return false;
}

bool QMediaFileSelect::onImageReady(QString path, QString preview, int row, int col, const uchar* data, int width, int height)
{
  QMediaFileItem* t = tileAt(row, col);
  // Raw pixels are matched on the tile's own path alone, not on a folder's current file.
  if (!t || !browser::samePath(t->absoluteFilePath(), path)) return false;
  t->onImageReady(data, preview, width, height);
  return row == currentRow() && col == currentColumn();
}

void QMediaFileSelect::onTrackChanged(int row, int col, bool on, int pos, int max, QString)
{
  QMediaFileItem* t = tileAt(row, col);
  if (!t) return;
  if (on)
    emit previewRequest(row, col, pos, max, t);
  else
    emit previewCancel(row, col, 0, max, t);
}

void QMediaFileSelect::onRemove(int row, int col)
{
  QMediaFileItem* t = tileAt(row, col);
  if (!t) return;
  const QString p = t->absoluteFilePath();
  QSettings s = recentSettings();
  if (!s.childGroups().contains(QStringLiteral("recent"))) return;
  s.beginGroup(QStringLiteral("recent"));
  const QStringList keys = s.childKeys();
  int removed = -1;
  for (int i = 0; i < keys.size(); ++i)
    if (browser::samePath(s.value(keys[i]).toString(), p)) {
      s.remove(keys[i]);
      removed = i;
      break;
    }
  if (removed >= 0) {
    // Closes the gap by moving each later entry down one number. With keys 000 to 003 and 001
    // removed, 002 moves to 001 and 003 to 002. The position in the key list serves as the number,
    // so the keys must run from 000 in order.
    for (int i = removed; i < keys.size() - 1; ++i) {
      const QString next = QString::asprintf("%03i", i + 1);
      if (!keys.contains(next)) continue;
      s.setValue(QString::asprintf("%03i", i), s.value(next));
      s.remove(next);
    }
  }
  s.endGroup();
  // Sent after the edits, as the reload reads the store again. It replaces the tiles, perhaps the
  // one whose click led here, which is why releaseTiles defers deletion.
  if (removed >= 0) emit resetPath();
}
