/*
 * A table of one row or one column serves as a strip, and addItem appends a cell holding a
 * QMediaDriveItem widget for each entry. Selection lives in the tiles, not in the table:
 * selectCell marks one tile, unmarks the others and in mode 2 can give the chosen one the height
 * the rest leave free. Clicks arrive through cellTriggered and folder choices through
 * cellOptionSelected, and both end in itemActivated. Two timers poll the mouse to fade the two end
 * buttons and to scroll while it rests on one. fillDriveTable rebuilds the tiles and then restores
 * the folder that was selected or held pending.
 */
#include "mediadriveselect.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTimer>

#include "browserbuttons.h"
#include "flickcharm.h"
#include "mediadriveitem.h"
#include "mounttable.h"
#include "tilewidgets.h"

namespace {

// addItem and findItem compare against these exact texts, and in mode 2 the tiles carry them as
// their names.
const QString kRecent = QStringLiteral("Recent");
const QString kMyVideos = QStringLiteral("My Videos");

} // namespace

QMediaDriveSelect::QMediaDriveSelect(bool vertical, QSize itemSize, QWidget* parent)
  : QTableWidget(parent), m_vertical(vertical), m_itemWidth(itemSize.width()), m_itemHeight(itemSize.height()),
    m_itemSize(itemSize), m_specialSize(itemSize)
{
  m_back = new QRollOverButton(this);
  m_back->setCornerFlags(true, true, false, false);
  m_forward = new QRollOverButton(this);
  m_forward->setCornerFlags(false, false, vertical, !vertical);
  // The timers tick only while the strip is shown (showEvent/hideEvent).
  m_fadeTimer = new QTimer(this);
  m_fadeTimer->setInterval(33);
  connect(m_fadeTimer, &QTimer::timeout, this, &QMediaDriveSelect::fade);
  m_scrollTimer = new QTimer(this);
  m_scrollTimer->setInterval(10);
  connect(m_scrollTimer, &QTimer::timeout, this, &QMediaDriveSelect::scroll);
  m_flick = new FlickCharm(this);
  QHeaderView* hidden;
  if (vertical) {
    m_back->setImage(QStringLiteral(":/images/up.png"));
    m_forward->setImage(QStringLiteral(":/images/down.png"));
    setColumnCount(1);
    setRowCount(0);
    verticalHeader()->hide();
    setHorizontalHeaderLabels({QStringLiteral("Items")});
    hidden = horizontalHeader();
  } else {
    m_back->setImage(QStringLiteral(":/images/left.png"));
    m_forward->setImage(QStringLiteral(":/images/right.png"));
    setColumnCount(0);
    setRowCount(1);
    horizontalHeader()->hide();
    setVerticalHeaderLabels({QStringLiteral("Items")});
    hidden = verticalHeader();
  }
  hidden->setSectionResizeMode(QHeaderView::Fixed);
  hidden->setSectionsClickable(false);
  hidden->setStretchLastSection(false);
  hidden->hide();
  // Just the fixed axis has a section so far: the column of a vertical strip or the row of a
  // horizontal one. addItem sizes the sections of the other axis as it inserts them.
  if (columnCount() > 0) setColumnWidth(0, m_itemWidth);
  if (rowCount() > 0) setRowHeight(0, m_itemHeight);
  browser::setUpTileTable(this, QColor(105, 105, 105), Qt::white);
  connect(this, &QTableWidget::cellClicked, this, &QMediaDriveSelect::cellTriggered);
  m_flick->activateOn(this);
  setFocusPolicy(Qt::StrongFocus);
}

// The tiles release their models while the table and its cells still exist. After shutdown there
// are no tiles left and this does nothing.
QMediaDriveSelect::~QMediaDriveSelect() { clearItems(); }

bool QMediaDriveSelect::timersRunning() const
{
  return (m_fadeTimer && m_fadeTimer->isActive()) || (m_scrollTimer && m_scrollTimer->isActive());
}

void QMediaDriveSelect::showEvent(QShowEvent* e)
{
  QTableWidget::showEvent(e);
  if (m_fadeTimer) m_fadeTimer->start();
  if (m_scrollTimer) m_scrollTimer->start();
}

void QMediaDriveSelect::hideEvent(QHideEvent* e)
{
  QTableWidget::hideEvent(e);
  if (m_fadeTimer) m_fadeTimer->stop();
  if (m_scrollTimer) m_scrollTimer->stop();
}

// Appends one tile at the end of the strip and reports its cell through row and column when these
// are given. The result is 0 on both paths; a skipped "My Videos" shows in row and column being
// left unchanged.
int QMediaDriveSelect::addItem(QString path, QString description, int* row, int* column)
{
  QString working = path;
  bool special = false;
  if (m_itemMode == 2) {
    if (path == kMyVideos) {
      // "My Videos" stands for the platform's movies folder and gets no tile when that folder is
      // missing. The check comes before the insertion, so no empty cell is left behind.
      working = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
      if (working.isEmpty() || !QFileInfo(working).isDir()) return 0;
    } else if (path == kRecent) {
      special = true;
    }
  }
  int r = 0, c = 0;
  if (m_vertical) {
    r = rowCount();
    insertRow(r);
    setRowHeight(r, m_itemHeight);
  } else {
    c = columnCount();
    insertColumn(c);
    setColumnWidth(c, m_itemWidth);
  }
  auto* tile = new QMediaDriveItem(r, c, QSize(m_itemWidth, m_itemHeight), this);
  tile->setPreviewHeight(m_previewHeight);
  tile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tile->setDescription(description);
  tile->setShowDescription(m_showDescriptions);
  tile->setMode(m_itemMode, special ? m_specialSize : m_itemSize);
  if (m_itemMode == 2) {
    tile->setTreeHidden(special);
    connect(tile, &QMediaDriveItem::cellClicked, this, &QMediaDriveSelect::cellTriggered);
    // The tile browses working but is named path. For "My Videos" the drive is thus the movies
    // folder, while findItem still matches the tile by its label.
    tile->setDrive(working, this, SLOT(cellOptionSelected(QString)));
    tile->setName(path);
    tile->setDriveIcon(working);
  }
  tile->setShowNameOnHover(m_showNamesOnHover);
  setCellWidget(r, c, tile);
  if (row) *row = r;
  if (column) *column = c;
  return 0;
}

// Gives null for a cell without a tile and for a position outside the table, so the loops test the
// result before using it.
QMediaDriveItem* QMediaDriveSelect::tileAt(int row, int column) const
{
  return qobject_cast<QMediaDriveItem*>(cellWidget(row, column));
}

QMediaDriveItem* QMediaDriveSelect::tileAt(int index) const
{
  return m_vertical ? tileAt(index, 0) : tileAt(0, index);
}

int QMediaDriveSelect::tileCount() const { return m_vertical ? rowCount() : columnCount(); }

void QMediaDriveSelect::clearItems()
{
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c)
      if (QMediaDriveItem* t = tileAt(r, c)) {
        // The models go first because removeCellWidget also disposes of the tile widget.
        t->releaseModels();
        removeCellWidget(r, c);
      }
  if (m_vertical) {
    // The axis that grows drops to 0 while the other keeps its single section, so addItem can
    // insert into the emptied strip straight away.
    setRowCount(0);
    setColumnCount(1);
  } else {
    setColumnCount(0);
    setRowCount(1);
  }
}

// Takes down tiles, timers and buttons ahead of the widget itself. The pointers are set to null
// because show, hide and resize events and the two timer slots may still be called afterwards, and
// they test them.
void QMediaDriveSelect::shutdown()
{
  clearItems();
  delete m_scrollTimer;
  m_scrollTimer = nullptr;
  delete m_fadeTimer;
  m_fadeTimer = nullptr;
  delete m_back;
  m_back = nullptr;
  delete m_forward;
  m_forward = nullptr;
}

// Asks the tiles which one is selected and returns its index along the strip, or -1 when none is.
int QMediaDriveSelect::currentItem() const
{
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c)
      if (QMediaDriveItem* t = tileAt(r, c))
        if (t->isSelected()) return indexOf(r, c);
  return -1;
}

void QMediaDriveSelect::selectCell(int row, int column, bool byClick, bool toggle)
{
  (void)toggle; // single selection only: a toggle has nothing to add
  // With free selection off, a click lands on the first cell whichever tile was hit. Calls with
  // byClick false keep their target.
  if (byClick && !m_freeSelection) row = column = 0;
  // An already selected tile is left as it is, so selectFolder can call this before moving within
  // the drive that is open.
  if (indexOf(row, column) == currentItem()) return;
  int remaining = 0;
  // The height left for the chosen tile while the others keep theirs: a strip 600 high with four
  // tiles of 60 leaves 600 - 3 * 60 = 420. Without a tile in the first cell it stays 0, and the
  // size from setSelected is used unchanged.
  if (QMediaDriveItem* first = tileAt(0, 0)) remaining = height() - (tileCount() - 1) * first->tileHeight();
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c) {
      QMediaDriveItem* t = tileAt(r, c);
      if (!t) continue;
      QSize s;
      if (r == row && c == column) {
        s = t->setSelected(true);
        // A strip too short for the others' normal heights would leave the
        // chosen tile with no height at all: it keeps its normal one.
        if (remaining != 0 && !t->isTreeHidden()) s.setHeight(std::max(remaining, t->tileHeight()));
      } else {
        s = t->setSelected(false);
      }
      if (m_itemMode == 2) {
        if (m_vertical) setRowHeight(r, s.height());
        t->resizeTile(s);
      }
    }
}

// The first click on a tile selects it and reports its current path. A click on the tile already
// selected goes back to the top of its drive: the root path is reported and the folder selection
// in the tree is cleared.
void QMediaDriveSelect::cellTriggered(int row, int col)
{
  QMediaDriveItem* t = tileAt(row, col);
  if (!t) return;
  QString path;
  if (t->isSelected()) {
    path = t->rootPath();
    t->clearFolderSelection();
  } else {
    selectCell(row, col, true, false);
    path = t->currentPath();
  }
  emit itemActivated(path, true);
}

void QMediaDriveSelect::cellOptionSelected(QString item) { emit itemActivated(item, false); }

// path is both input and output: on success it is replaced by the name of the matching tile, on
// failure it stays untouched.
bool QMediaDriveSelect::findItem(QString& path, int* row, int* column) const
{
  // The special tiles match by their whole name; a drive by the longest
  // mount point its tile stands for that holds the path.
  int bestR = -1, bestC = -1, bestLen = -1;
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c) {
      QMediaDriveItem* t = tileAt(r, c);
      if (!t) continue;
      const QString n = t->name();
      int len = -1;
      if (n == path) len = n.size();
      else if (n != kRecent && n != kMyVideos && !browser::driveOf(path, {n}).isEmpty()) len = n.size();
      // The longer name wins: for "/media/usb/a", a tile "/" scores 1 and a tile "/media/usb"
      // scores 10, so the stick is chosen over the root. Between equal lengths the first tile
      // stays.
      if (len > bestLen) {
        bestLen = len;
        bestR = r;
        bestC = c;
      }
    }
  if (bestLen < 0) return false;
  path = tileAt(bestR, bestC)->name();
  if (row) *row = bestR;
  if (column) *column = bestC;
  return true;
}

// Unlike findItem, this takes only an exact match with the path a tile currently shows, not with
// its name or a parent folder.
bool QMediaDriveSelect::findItemByPath(const QString& path, int* row, int* column) const
{
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c)
      if (QMediaDriveItem* t = tileAt(r, c))
        if (t->currentPath() == path) {
          if (row) *row = r;
          if (column) *column = c;
          return true;
        }
  return false;
}

void QMediaDriveSelect::selectFolder(const QString& path)
{
  if (m_itemMode != 2) return;
  int r = 0, c = 0;
  if (path.compare(kRecent, Qt::CaseInsensitive) == 0 || path.compare(kMyVideos, Qt::CaseInsensitive) == 0) {
    QString p = path;
    if (findItem(p, &r, &c)) selectCell(r, c, false, false);
    return;
  }
  // A path that does not exist is dropped here and does not become the pending folder.
  if (!QFileInfo::exists(path)) return;
  QString drive = path;
  if (!findItem(drive, &r, &c)) {
    // The folder exists but no tile covers it yet. It is kept until fillDriveTable next rebuilds
    // the strip and tries again.
    m_pendingFolder = path;
    return;
  }
  // The tile is selected before its tree is moved to the folder. By now findItem has turned drive
  // into the tile's name.
  selectCell(r, c, false, false);
  tileAt(r, c)->showFolder(drive, path);
}

// Hands the held folder out once; a second call returns an empty string until selectFolder stores
// another.
QString QMediaDriveSelect::takePendingFolder()
{
  QString p = m_pendingFolder;
  m_pendingFolder.clear();
  return p;
}

QString QMediaDriveSelect::itemName(int row, int column) const
{
  QMediaDriveItem* t = tileAt(row, column);
  return t ? t->name() : QString();
}

QString QMediaDriveSelect::itemFolder(int row, int column) const
{
  QMediaDriveItem* t = tileAt(row, column);
  return t ? t->folder() : QString();
}

QString QMediaDriveSelect::itemPath(int row, int column) const
{
  QMediaDriveItem* t = tileAt(row, column);
  return t ? t->currentPath() : QString();
}

void QMediaDriveSelect::removeItemAt(int index)
{
  // The models are released while the tile is still in its cell, since removing the row or column
  // takes the widget with it.
  if (QMediaDriveItem* t = tileAt(index)) t->releaseModels();
  if (m_vertical) removeRow(index);
  else removeColumn(index);
}

void QMediaDriveSelect::removeItem(const QString& name)
{
  QString p = name;
  int r = 0, c = 0;
  if (findItem(p, &r, &c)) removeItemAt(indexOf(r, c));
}

void QMediaDriveSelect::setItemSize(QSize size)
{
  m_itemWidth = size.width();
  m_itemHeight = size.height();
  for (int r = 0; r < rowCount(); ++r) setRowHeight(r, m_itemHeight);
  for (int c = 0; c < columnCount(); ++c) setColumnWidth(c, m_itemWidth);
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c)
      if (QMediaDriveItem* t = tileAt(r, c)) t->resizeTile(size);
}

void QMediaDriveSelect::setItemMode(int mode, QSize size)
{
  m_itemMode = mode;
  // Existing tiles take this size at once. Of the tiles added later in mode 2, "Recent" gets it
  // and the others get the size given to the constructor.
  m_specialSize = size;
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c)
      if (QMediaDriveItem* t = tileAt(r, c)) t->setMode(mode, size);
}

// Values outside the range are pulled to its ends: 1 becomes 2 and 40 becomes 16.
void QMediaDriveSelect::setScrollStep(int step) { m_scrollStep = std::clamp(step, 2, 16); }

void QMediaDriveSelect::setShowDescriptions(bool on)
{
  m_showDescriptions = on;
  for (int i = 0; i < tileCount(); ++i)
    if (QMediaDriveItem* t = tileAt(i)) t->setShowDescription(on);
}

void QMediaDriveSelect::setPreviewHeight(int h)
{
  m_previewHeight = h;
  for (int i = 0; i < tileCount(); ++i)
    if (QMediaDriveItem* t = tileAt(i)) t->setPreviewHeight(h);
}

void QMediaDriveSelect::fade()
{
  if (!m_back || !m_forward) return;
  int sum = 0;
  for (int i = 0; i < tileCount(); ++i)
    if (QMediaDriveItem* t = tileAt(i)) sum += m_vertical ? t->height() : t->width();
  // When the tiles fit there is nothing to scroll and the opacity stays as it is. Four tiles of 60
  // add up to 240, so a strip 300 high stops here.
  if ((m_vertical ? height() : width()) >= sum) return;
  double x = m_back->opacity();
  if (underMouse()) {
    // One tick changes the opacity by 0.1, so at 33 ms the way from 0 to 0.8 takes about 0.3 s.
    // The value is read from the back button and given to both, which keeps them alike.
    if (x >= 0.8) return;
    x += 0.1;
  } else {
    if (x <= 0) return;
    x -= 0.1;
  }
  m_back->setOpacity(x);
  m_forward->setOpacity(x);
}

void QMediaDriveSelect::scroll()
{
  if (!m_back || !m_forward) return;
  // The cursor is polled rather than followed through mouse events, so the strip keeps moving
  // while the mouse rests on a button.
  const QPoint at = mapFromGlobal(QCursor::pos());
  int delta = 0;
  // A fully faded button does not scroll, although the mouse may be over its area.
  if (m_back->geometry().contains(at) && m_back->opacity() > 0) delta = m_scrollStep;
  else if (m_forward->geometry().contains(at) && m_forward->opacity() > 0) delta = -m_scrollStep;
  if (delta == 0) return;
  if (m_vertical) m_flick->stepVertical(delta, this);
  else m_flick->stepHorizontal(delta, this);
}

void QMediaDriveSelect::resizeEvent(QResizeEvent* e)
{
  QTableWidget::resizeEvent(e);
  if (m_vertical) {
    // The first row goes back to its normal height before fitSelectedItem runs. In the other order
    // a selected first tile would lose the height just fitted to it.
    if (rowCount() > 0) setRowHeight(0, m_itemHeight);
    fitSelectedItem();
    if (m_back) m_back->setGeometry(0, 0, 64, 36);
    if (m_forward) m_forward->setGeometry(0, height() - 36, 64, 36);
  } else {
    if (columnCount() > 0) setColumnWidth(0, m_itemWidth);
    if (m_back) m_back->setGeometry(0, 0, 36, 42);
    if (m_forward) m_forward->setGeometry(width() - 36, 0, 36, 42);
  }
  refreshLayout();
}

void QMediaDriveSelect::fitSelectedItem()
{
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c) {
      QMediaDriveItem* t = tileAt(r, c);
      if (!t || !t->isSelected()) continue;
      // The same sum as in selectCell: five tiles of 60 in a strip 500 high leave 500 - 240 = 260.
      // At a height of 280 just 40 would remain, so the tile keeps its normal 60.
      int h = height() - t->tileHeight() * (rowCount() - 1);
      if (t->isTreeHidden() || h < t->tileHeight()) h = t->tileHeight();
      t->resizeTile(QSize(t->tileSize().width(), h));
      setRowHeight(r, h);
      viewport()->update();
      return;
    }
}

void QMediaDriveSelect::refreshLayout()
{
  if (m_vertical && rowCount() > 0) {
    const int last = rowCount() - 1, h = rowHeight(last);
    // Setting a section to the size it already has does nothing, so the last one shrinks by a
    // pixel and grows back. This makes the table lay out its cells again with the sizes unchanged.
    setRowHeight(last, h - 1);
    setRowHeight(last, h);
  } else if (!m_vertical && columnCount() > 0) {
    const int last = columnCount() - 1, w = columnWidth(last);
    setColumnWidth(last, w - 1);
    setColumnWidth(last, w);
  }
}

// Accepting the event without calling the base class turns off the table's keyboard navigation and
// keeps the key from reaching the parent widget.
void QMediaDriveSelect::keyPressEvent(QKeyEvent* e) { e->accept(); }

namespace browser {

void fillDriveTable(QMediaDriveSelect* table, const QStringList& drives)
{
  QString remembered;
  const int cur = table->currentItem();
  // The path has to be read before clearItems removes the tile that knows it. A pending folder
  // then takes precedence, being a request that could not be met earlier.
  if (cur >= 0) remembered = table->tileAt(cur) ? table->tileAt(cur)->currentPath() : QString();
  const QString pending = table->takePendingFolder();
  if (!pending.isEmpty()) remembered = pending;
  table->clearItems();
  for (const QString& d : drives) table->addItem(d, QString());
  // If the rebuilt strip still has no tile for the folder, selectFolder holds it again for the
  // next rebuild.
  if (!remembered.isEmpty()) table->selectFolder(remembered);
}

} // namespace browser
