/*
 * Draws one drive tile, runs its folder tree and keeps its free space up to date. setDrive chains
 * a file system model, a sorting proxy and the tree view; a folder picked there leaves as
 * optionSelected with a trailing slash. driveInfo has a pool thread read the sizes, and
 * sizesAnswered stores them back on the GUI thread. The two sides share a Query object, which may
 * outlive the tile. The painting code takes its text and bar positions from the same helpers that
 * report them to callers.
 */
#include "mediadriveitem.h"

#include <algorithm>
#include <mutex>

#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRunnable>
#include <QSortFilterProxyModel>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>

#include "browserpictures.h"
#include "kvlog.h"
#include "kvos.h"
#include "mediatypes.h"
#include "mounttable.h"

namespace {

// Own pool: a query stuck on a hung network mount holds one of its threads,
// never the GUI thread nor the application's global pool. Never deleted, so
// leaving the program does not wait for such a query.
QThreadPool* queryPool()
{
  // Built once, on first use. While 16 queries hang, further ones wait in the pool's queue.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(16);
    return p;
  }();
  return pool;
}

// Measuring and painting must use the same sizes, 14 for the name and 8 for the free text, or the
// cut made in shownName would not fit what is drawn.
QFont tileFont(const QFont& base, int points, bool bold)
{
  QFont f(base);
  f.setStyleHint(QFont::Serif, QFont::PreferDefault);
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

} // namespace

// The tile a worker answers to; the tile's destructor clears it under the
// lock, so an answer is posted only to a living tile.
struct QMediaDriveItem::Query {
  // Guards tile; a worker holds it over both the null test and the post, so the tile cannot go
  // away between them.
  std::mutex lock;
  QMediaDriveItem* tile = nullptr;
};

QMediaDriveItem::QMediaDriveItem(int row, int column, QSize size, QWidget* parent)
  : QWidget(parent), m_row(row), m_column(column), m_tileSize(size), m_expandedSize(size),
    m_query(std::make_shared<Query>())
{
  // Needs no lock: no worker has the query yet.
  m_query->tile = this;
  m_tree = new QTreeView(this);
  applyTreePalette();
  m_tree->setSortingEnabled(true);
  m_tree->header()->hide();
  m_tree->hide();
  resize(size);
}

QMediaDriveItem::~QMediaDriveItem()
{
  {
    // From here on a worker finds null and drops its answer. An answer already posted is discarded
    // by Qt together with the tile.
    std::lock_guard<std::mutex> g(m_query->lock);
    m_query->tile = nullptr;
  }
  // The model's gatherer thread asks the icon provider, a member that goes
  // before the children would: the model goes first.
  releaseModels();
}

void QMediaDriveItem::setDrive(QString path, QObject* receiver, const char* slot, QFileSystemModel* model)
{
  m_rootPath = m_currentPath = m_folder = m_name = path;
  // A tile with a hidden tree gets its paths and nothing more: no model, no connection to the
  // receiver and no size query.
  if (m_treeHidden) {
    m_tree->hide();
    return;
  }
  QModelIndex index;
  if (!model) {
    m_ownsModel = true;
    model = new QKvFileSystemModel(this);
    model->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    index = model->setRootPath(path);
    model->setIconProvider(&m_iconProvider);
  } else {
    // A model passed in stays the caller's; releaseModels deletes only one made here.
    m_ownsModel = false;
  }
  m_model = model;
  if (!m_proxy) {
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
  }
  m_proxy->setSourceModel(m_model);
  m_proxy->sort(0, Qt::AscendingOrder);
  m_tree->setModel(m_proxy);
  if (!index.isValid()) index = m_model->index(m_rootPath, 0);
  // The tree works on the proxy, so an index of the file system model must be mapped before the
  // tree can use it.
  m_tree->setRootIndex(m_proxy->mapFromSource(index));
  if (!m_selectionModel) {
    m_selectionModel = new QItemSelectionModel(m_proxy, this);
    // Comes after setModel, which gives the view a selection model of its own.
    m_tree->setSelectionModel(m_selectionModel);
    connect(m_selectionModel, &QItemSelectionModel::selectionChanged, this,
            &QMediaDriveItem::directorySelectionChanged);
  }
  // Leaves only the name column; size, type and date are hidden.
  for (int c : {3, 2, 1}) m_tree->hideColumn(c);
  m_tree->sortByColumn(0, Qt::AscendingOrder);
  connect(m_tree, &QTreeView::expanded, this, &QMediaDriveItem::directorySelectionExpanded);
  if (receiver && slot) connect(this, SIGNAL(optionSelected(QString)), receiver, slot);
  m_tree->setGeometry(rect().adjusted(0, 36, 0, 0));
  m_tree->hide();
  if (!m_poll) {
    m_poll = new QTimer(this);
    m_poll->setInterval(30000);
    connect(m_poll, &QTimer::timeout, this, &QMediaDriveItem::driveInfo);
  }
  // The poll timer is not started here but by the first driveInfo, which then repeats every 30
  // seconds.
  if (m_totalBytes == 0 && m_freeBytes == 0) QTimer::singleShot(100, this, &QMediaDriveItem::driveInfo);
}

void QMediaDriveItem::driveInfo()
{
  if (m_poll && !m_poll->isActive()) m_poll->start();
  // A question still open on a hung volume makes the timer's further ticks do nothing, so queries
  // do not pile up.
  if (m_asking || m_rootPath.isEmpty()) return;
  m_asking = true;
  const QByteArray root = m_rootPath.toUtf8();
  const bool wantTotal = m_totalBytes == 0;
  std::shared_ptr<Query> q = m_query;
  // The worker gets copies and a share of the Query, never this, because the tile may be gone when
  // the volume answers.
  queryPool()->start(QRunnable::create([q, root, wantTotal] {
    const quint64 total = wantTotal ? xjqGetDiskTotalSpace(root.constData()) : 0;
    const quint64 free = xjqGetDiskFreeSpace(root.constData());
    // Locked only after the slow calls; otherwise the destructor, on the GUI thread, would wait
    // for a hung volume.
    std::lock_guard<std::mutex> g(q->lock);
    if (QMediaDriveItem* t = q->tile)
      QMetaObject::invokeMethod(t, [t, total, free] { t->sizesAnswered(total, free); }, Qt::QueuedConnection);
  }));
}

void QMediaDriveItem::sizesAnswered(quint64 total, quint64 free)
{
  m_asking = false;
  ++m_answered;
  // The first total that is not 0 is kept; until then each query asks for it again.
  if (m_totalBytes == 0) m_totalBytes = total;
  if (free != m_freeBytes) {
    m_freeBytes = free;
    m_freeText = QStringLiteral("%1 free of %2").arg(formatSize(m_freeBytes), formatSize(m_totalBytes));
    update();
  }
}

void QMediaDriveItem::directorySelectionChanged(const QItemSelection& selected, const QItemSelection&)
{
  // A cleared selection chooses no folder.
  const QModelIndex i = m_selectionModel->currentIndex();
  if (!i.isValid() || selected.isEmpty()) return;
  QString path = i.data(QFileSystemModel::FilePathRole).toString();
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  m_currentPath = m_folder = path;
  emit optionSelected(path);
}

void QMediaDriveItem::directorySelectionExpanded(const QModelIndex&) {}

void QMediaDriveItem::setMode(int mode, QSize size)
{
  m_mode = mode;
  if (mode == 2) m_expandedSize = size;
}

// Returns the size the tile should take and leaves the resizing to the caller. The expanded size
// comes only from the call that switches the selection on in mode 2 with the tree allowed; other
// calls return the plain tile size.
QSize QMediaDriveItem::setSelected(bool on)
{
  QSize result = m_tileSize;
  if (on != m_selected) {
    m_selected = on;
    if (m_mode == 2 && m_tree && !m_treeHidden) {
      if (on) {
        m_tree->show();
        result = m_expandedSize;
      } else {
        m_tree->hide();
      }
    }
    update();
  }
  return result;
}

void QMediaDriveItem::resizeTile(QSize size)
{
  if (size == this->size()) return;
  resize(size);
}

void QMediaDriveItem::clearFolderSelection()
{
  if (m_tree->isVisible() && m_selectionModel && m_selectionModel->currentIndex().isValid()) {
    // This reports an empty selection, which directorySelectionChanged ignores, so no
    // optionSelected goes out.
    m_selectionModel->clear();
    // Back at the root: a later click reports the root, not the old folder.
    m_currentPath = m_folder = m_rootPath;
  }
}

void QMediaDriveItem::showFolder(const QString& driveName, const QString& folder)
{
  if (m_mode == 2) expandToFolder(folder, driveName);
}

void QMediaDriveItem::expandToFolder(const QString& folder, const QString& driveName)
{
  if (!m_tree || !m_model) return;
  // Otherwise setCurrentIndex would run directorySelectionChanged and optionSelected would go out
  // twice; the single emit is at the end.
  m_selectionModel->blockSignals(true);
  ErrOut("expandToFolder %s on %s\n", folder.toUtf8().constData(), driveName.toUtf8().constData());
  // The drive's mount point is a prefix of the folder; the tree shows the
  // rest, so the current index moves to the folder itself.
  QString clean = folder;
  while (clean.size() > 1 && clean.endsWith(QLatin1Char('/'))) clean.chop(1);
  const QModelIndex src = m_model->index(clean, 0);
  if (src.isValid()) {
    const QModelIndex pi = m_proxy->mapFromSource(src);
    for (QModelIndex up = pi.parent(); up.isValid(); up = up.parent()) m_tree->expand(up);
    m_selectionModel->setCurrentIndex(pi, QItemSelectionModel::ClearAndSelect);
    m_tree->scrollTo(pi);
  }
  m_selectionModel->blockSignals(false);
  // "/media/usb//" was cut to "/media/usb" for the lookup and becomes "/media/usb/" here, while
  // "/" stays as it is. The folder is stored and reported even when the model does not know it.
  const QString joined = clean == QLatin1String("/") ? clean : clean + QLatin1Char('/');
  m_currentPath = m_folder = joined;
  emit optionSelected(joined);
}

void QMediaDriveItem::setDescription(const QString& text)
{
  m_description = text;
  setToolTip(text);
}

void QMediaDriveItem::setShowDescription(bool on)
{
  m_showDescription = on;
  update();
}

void QMediaDriveItem::setDriveIcon(const QString& drive)
{
  for (const browser::MountEntry& e : browser::driveMounts())
    if (e.target == drive) {
      m_driveIconName = browser::driveIconName(e);
      m_drivePicture = browser::picture(m_driveIconName);
      return;
    }
  m_driveIconName = QStringLiteral(":/images/drive_video.png");
  m_drivePicture = browser::picture(m_driveIconName);
}

// Can be called again, since the pointers are cleared. The selection model goes before the proxy
// it was built on, and expandToFolder does nothing once m_model is null.
void QMediaDriveItem::releaseModels()
{
  if (m_ownsModel) delete m_model;
  m_model = nullptr;
  if (m_tree) m_tree->setModel(nullptr);
  delete m_selectionModel;
  m_selectionModel = nullptr;
  delete m_proxy;
  m_proxy = nullptr;
}

namespace {
// Room kept between the name and the free-space text.
constexpr int kNameGap = 8;
}

QString QMediaDriveItem::shownName() const
{
  const QRect all = rect().adjusted(8, 4, -4, -4);
  int room = all.width();
  if (m_freeBytes != 0 && m_totalBytes != 0) {
    // The free text ends 8 pixels inside the right edge.
    const int freeWidth = QFontMetrics(tileFont(font(), 8, false)).horizontalAdvance(m_freeText);
    // On a tile 360 wide with a free text of 90, the text starts at 359 - 8 - 90 = 261, and the
    // name gets 261 - 8 - 8 = 245 pixels. A very narrow tile gives 0, not a negative width.
    room = std::max(0, (rect().right() - 8 - freeWidth) - kNameGap - all.left());
  }
  return QFontMetrics(tileFont(font(), 14, false)).elidedText(m_name, Qt::ElideMiddle, room);
}

QRect QMediaDriveItem::nameRect(bool large) const
{
  QRect r = rect().adjusted(8, 4, -4, -4);
  if (large) {
    const QFontMetrics fm(tileFont(font(), 14, false));
    const QRect b = fm.boundingRect(shownName());
    r.setWidth(b.width());
    // The height of the whole name, cut or not, so the bar stays put.
    r.setHeight(fm.boundingRect(m_name).height());
  } else {
    r.setWidth(36);
  }
  return r;
}

void QMediaDriveItem::applyTreePalette()
{
  QPalette p = palette();
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, Qt::white);
  p.setColor(QPalette::Highlight, QColor(68, 132, 241));
  setPalette(p);
}

void QMediaDriveItem::connectFolderSelected(QObject* receiver, const char* slot)
{
  connect(this, SIGNAL(optionSelected(QString)), receiver, slot);
}

void QMediaDriveItem::mousePressEvent(QMouseEvent* e)
{
  if (e->button() == Qt::LeftButton) emit cellClicked(m_row, m_column);
}

void QMediaDriveItem::mouseReleaseEvent(QMouseEvent*) {}
void QMediaDriveItem::enterEvent(QEvent*) { update(); }
void QMediaDriveItem::leaveEvent(QEvent*) { update(); }

void QMediaDriveItem::resizeEvent(QResizeEvent*)
{
  // Keeps the top 36 pixels for name and bar and one pixel free at the other edges: a 336 x 316
  // tile gets a 334 x 279 tree.
  if (m_tree && !m_treeHidden) m_tree->setGeometry(QRect(1, 36, width() - 2, height() - 37));
}

QRect QMediaDriveItem::barRect() const
{
  QRect bar = rect().adjusted(3, 2, -4, -3);
  // setTop moves only the upper edge, so the height must be set after it. The tile's width alone
  // fixes the bar's: 360 gives 353.
  bar.setTop(nameRect(true).bottom() + 3);
  bar.setHeight(3);
  return bar;
}

int QMediaDriveItem::usedWidth() const
{
  // A total of 0 (a volume that cannot be asked) has no share to show.
  if (m_freeBytes == 0 || m_totalBytes == 0) return 0;
  const QRect bar = barRect();
  // With a 353 pixel bar, a total of 1000 and 250 free, the free part is 88.25, cut to 88, and 265
  // are used. Capping free at the total keeps the result from going negative.
  const double freePart = (double)bar.width() * (double)std::min(m_freeBytes, m_totalBytes) / (double)m_totalBytes;
  return bar.width() - (int)freePart;
}

void QMediaDriveItem::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(105, 105, 105));
  p.setRenderHint(QPainter::Antialiasing, true);
  if (m_selected) {
    QLinearGradient g(rect().topLeft(), rect().bottomLeft());
    g.setColorAt(0, QColor(84, 84, 84));
    g.setColorAt(1, QColor(48, 48, 48));
    p.fillRect(rect(), g);
    p.setBrush(Qt::NoBrush);
    QPen pen(QColor(210, 210, 210));
    pen.setWidthF(1.35);
    p.setPen(pen);
    p.drawRect(rect().adjusted(2, 2, -2, -2));
  } else {
    p.fillRect(rect().adjusted(0, 2, 0, -2), QColor(36, 36, 36));
  }
  const QRect r = nameRect(true);
  p.setFont(tileFont(font(), 14, false));
  p.setPen(Qt::black);
  const QString name = shownName();
  p.drawText(r, Qt::AlignLeft | Qt::AlignTop, name);
  p.setPen(Qt::white);
  // The white copy, one pixel up and left of the black one, leaves a shadow.
  p.drawText(r.translated(-1, -1), Qt::AlignLeft | Qt::AlignTop, name);
  if (m_freeBytes == 0 || m_totalBytes == 0) return;
  QRect fr = rect().adjusted(2, 8, -8, -2);
  fr.setHeight(r.height());
  p.setFont(tileFont(font(), 8, false));
  p.drawText(fr, Qt::AlignRight | Qt::AlignVCenter, m_freeText);
  const QRect bar = barRect();
  // The gradient spans the whole bar but is filled only up to usedWidth, so the colour at the end
  // shows how full the drive is: 265 of 353 ends between yellow and orange.
  QLinearGradient g(bar.topLeft(), bar.topRight());
  g.setColorAt(0, QColor(65, 105, 225));
  g.setColorAt(0.4, QColor(102, 204, 0));
  g.setColorAt(0.6, QColor(255, 255, 102));
  g.setColorAt(0.9, QColor(255, 128, 0));
  g.setColorAt(1, QColor(204, 0, 0));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(bar.left(), bar.top(), usedWidth(), bar.height()), g);
}
