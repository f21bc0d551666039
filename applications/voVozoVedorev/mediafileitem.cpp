#include "mediafileitem.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QDrag>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "browserbuttons.h"
#include "browserpictures.h"
#include "folderentries.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "tilewidgets.h"
#include "kvlog.h"
#include "maskoverlay.h"

namespace {

using browser::connectIfOffered;
using browser::loadPicture;

// The desktop's icon for a file kind, by its name alone; ours when the
// theme has none.
QPixmap fileIcon(const QString& name)
{
  // The lookup goes by extension, so the file itself is not opened. The object is kept between
  // calls to avoid setting up the MIME database again for every tile.
  static QMimeDatabase db;
  const QMimeType t = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(t.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(t.genericIconName());
  QPixmap pm = icon.isNull() ? QPixmap() : icon.pixmap(64, 64);
  return pm.isNull() ? browser::picture(QStringLiteral(":/images/file.png")) : pm;
}

} // namespace

QMediaFileItem::QMediaFileItem(int row, int column, QSize cellSize, bool removable, QWidget* parent)
    : QWidget(parent), m_row(row), m_column(column), m_cellSize(cellSize), m_removable(removable)
{
  m_folderPicture = new QPixmap(browser::picture(QStringLiteral(":/images/folder128.png")));
  m_parentPicture = new QPixmap(browser::picture(QStringLiteral(":/images/dotdot.png")));
  m_overlay = new QMaskOverlay(QStringLiteral(":/images/folder_mask.png"), this);
  connect(m_overlay, &QMaskOverlay::prev, this, &QMediaFileItem::onPrev);
  connect(m_overlay, &QMaskOverlay::next, this, &QMediaFileItem::onNext);
  m_overlay->hide();
  if (removable) {
    connectIfOffered(this, SIGNAL(remove(int, int)), parent, SLOT(onRemove(int, int)));
    m_removeButton = new QFolderButton(QStringLiteral(":/images/remove.png"), this);
    m_removeButton->setToolTip(QStringLiteral("Remove from recent"));
    m_removeButton->hide();
    connect(m_removeButton, &QPushButton::clicked, this, &QMediaFileItem::onRemove);
  }
  m_metaData = new QMetaData;
  connect(m_metaData, &QMetaData::requestPreview, this, &QMediaFileItem::onRequestPreview);
  setMouseTracking(true);
  connectIfOffered(this, SIGNAL(cellClicked(int, int)), parent, SLOT(onCellClicked(int, int)));
  connectIfOffered(this, SIGNAL(cellDoubleClicked(int, int)), parent, SLOT(onCellDoubleClicked(int, int)));
  connectIfOffered(this, SIGNAL(trackChanged(int, int, bool, int, int, QString)), parent,
                   SLOT(onTrackChanged(int, int, bool, int, int, QString)));
  // The direct connection makes the parent pass the signal on during the emit itself, before
  // onMouseMove goes on to process pending events.
  connectIfOffered(this, SIGNAL(showConversions()), parent, SIGNAL(showConversions()), Qt::DirectConnection);
  connectIfOffered(this, SIGNAL(openRequest(int, int, QMediaFileItem*, bool)), parent,
                   SIGNAL(openRequest(int, int, QMediaFileItem*, bool)));
}

QMediaFileItem::~QMediaFileItem() { release(); }

// The signal is disconnected first so that no preview request reaches the tile while the metadata
// is being torn down.
void QMediaFileItem::dropMetaData()
{
  if (!m_metaData) return;
  disconnect(m_metaData, &QMetaData::requestPreview, this, &QMediaFileItem::onRequestPreview);
  m_metaData->clearThumbnails();
  delete m_metaData;
  m_metaData = nullptr;
}

// Frees what the tile holds but leaves the widget alive, blank and harmless to paint. Pointers are
// set to null as they go, so the destructor can run this again after an earlier call.
void QMediaFileItem::release()
{
  // A drag or hover in progress ends with the tile's entry.
  m_armed = m_dragging = m_scrubbing = false;
  delete m_parentPicture;
  m_parentPicture = nullptr;
  delete m_folderPicture;
  m_folderPicture = nullptr;
  if (m_overlay) {
    m_overlay->release();
    delete m_overlay;
    m_overlay = nullptr;
  }
  if (m_contextMenu) {
    for (QAction* a : m_contextMenu->actions()) {
      m_contextMenu->removeAction(a);
      delete a;
    }
  }
  delete m_removeButton;
  m_removeButton = nullptr;
  delete m_dragPicture;
  m_dragPicture = nullptr;
  dropMetaData();
}

// The tile takes ownership of meta and deletes what it held before. Do not pass the object it
// already holds, because that is deleted first; null leaves the tile blank.
void QMediaFileItem::setMetaData(QMetaData* meta)
{
  dropMetaData();
  m_metaData = meta;
  if (m_metaData) connect(m_metaData, &QMetaData::requestPreview, this, &QMediaFileItem::onRequestPreview);
  update();
}

// Ownership passes to the caller, and the tile no longer answers the object's preview requests.
QMetaData* QMediaFileItem::takeMetaData()
{
  QMetaData* m = m_metaData;
  if (m) disconnect(m, &QMetaData::requestPreview, this, &QMediaFileItem::onRequestPreview);
  m_metaData = nullptr;
  return m;
}

// The signals carry these numbers, so they must be updated whenever the tile moves to another
// cell.
void QMediaFileItem::setCell(int row, int column)
{
  m_row = row;
  m_column = column;
}

void QMediaFileItem::setSelected(bool on)
{
  m_selected = on;
  update();
}

bool QMediaFileItem::setMediaHandle(void** handle)
{
  if (!m_metaData || !handle) return false;
  // The handle moves from the caller to the metadata, and the caller's variable is cleared so that
  // one owner remains. When the method returns false above, the caller still has its handle.
  MFHANDLE h = static_cast<MFHANDLE>(*handle);
  *handle = nullptr;
  return m_metaData->setHandle(h);
}

void* QMediaFileItem::takeMediaHandle() { return m_metaData ? m_metaData->takeHandle() : nullptr; }

void QMediaFileItem::setHovered(bool on)
{
  if (on == m_hovered) return;
  m_hovered = on;
  if (m_removeButton) m_removeButton->setVisible(on);
  update();
}

QString QMediaFileItem::absoluteFilePath() const { return m_metaData ? m_metaData->absoluteFilePath() : QString(); }
QString QMediaFileItem::currentFile() const { return m_metaData ? m_metaData->currentFile() : QString(); }
QString QMediaFileItem::fileName() const { return m_metaData ? m_metaData->fileName() : QString(); }
QString QMediaFileItem::infoText() const { return m_metaData ? m_metaData->previewFile() : QString(); }
bool QMediaFileItem::isValid() const { return m_metaData && !m_metaData->absoluteFilePath().isEmpty(); }
bool QMediaFileItem::kindIs(int kind) const { return isValid() && m_metaData->scanType() == kind; }
bool QMediaFileItem::holdsHandle() const { return m_metaData && m_metaData->hasHandle(); }

bool QMediaFileItem::isMedia() const
{
  if (!isValid()) return false;
  const int k = m_metaData->scanType();
  // This relies on the order of the scan constants: a kind placed between these two counts as
  // media, can be dragged and reacts to hovering.
  return k >= scanMediaFolder && k <= scanMedia;
}

// Describes the entry in the metadata and gives it pictures that can be shown until a preview
// arrives. The new pixmaps are handed over to the metadata; the tile does not delete them itself.
bool QMediaFileItem::setFileItem(const QFileInfo& info, long scanType, detectDirType dirType, bool sequence)
{
  if (!m_metaData) return false;
  qDebug() << "Tile:" << info.completeBaseName();
  browser::FolderEntry e;
  e.info = info;
  e.kind = scanType;
  e.folderKind = dirType;
  e.sequence = sequence;
  const bool result = browser::describeEntry(m_metaData, e);
  m_overlay->setCounter(0, m_metaData->fileCount());
  // For these two kinds the tooltip names the current file inside the folder, and stepTo changes
  // it along with that file.
  if (scanType == scanMediaFolder || scanType == scanSequenceFolder)
    setToolTip(QFileInfo(m_metaData->currentFile()).fileName());
  else
    setToolTip(m_metaData->fileName());
  if (info.isDir()) {
    m_metaData->setThumbnail(new QPixmap(browser::picture(QStringLiteral(":/images/folder128.png"))));
    m_metaData->setIcon(new QPixmap(browser::picture(QStringLiteral(":/images/folder256.png"))));
  } else {
    const QPixmap icon = fileIcon(info.fileName());
    // Small icons are enlarged: one 16 pixels wide becomes 64, while one of 48 keeps its size.
    m_metaData->setThumbnail(new QPixmap(icon.width() > 32 ? icon : icon.scaledToWidth(64)));
    m_metaData->setIcon(new QPixmap(icon.scaledToWidth(64)));
  }
  update();
  return result;
}

void QMediaFileItem::onImageReady(QImage image, QString preview)
{
  if (!m_metaData) return;
  m_metaData->setPreviewFile(preview);
  // The old icon goes before the new image is known to be usable. If the conversion fails, the
  // icon stays empty and the previous thumbnail remains on show.
  m_metaData->setIcon(nullptr);
  QPixmap pm = QPixmap::fromImage(image);
  if (pm.isNull()) {
    ErrOut(" QPixmap::fromImage failed ");
    return;
  }
  m_metaData->setIcon(new QPixmap(pm));
  applyThumbnail();
}

// data must hold cy rows of cx * 4 bytes without padding: 128 by 72 pixels need 512 bytes a row
// and 36864 in all.
void QMediaFileItem::onImageReady(const uchar* data, QString preview, int cx, int cy)
{
  if (!m_metaData || !data || cx <= 0 || cy <= 0) return;
  m_metaData->setPreviewFile(preview);
  const QImage img(data, cx, cy, cx * 4, QImage::Format_RGB32);
  // The QImage only wraps the caller's buffer, so the copy lets that buffer be freed or reused as
  // soon as this returns.
  m_metaData->setIcon(new QPixmap(QPixmap::fromImage(img.copy())));
  applyThumbnail();
}

void QMediaFileItem::applyThumbnail()
{
  const QPixmap* picture = m_metaData->icon();
  if (!picture) return;
  // The height is fixed and the width follows the picture: 1920 by 1080 becomes 128 by 72.
  m_metaData->setThumbnail(new QPixmap(picture->scaledToHeight(72, Qt::SmoothTransformation)));
  if (m_overlay && (m_overlay->isVisible() || isMediaFolder() || isSequenceFolder())) {
    m_overlay->show();
    m_overlay->setPicture(*m_metaData->thumbnail());
    const int files = m_metaData->fileCount();
    if (files < 2) {
      m_overlay->showButtons(false);
    } else {
      // The counter is reset just when the number of files has changed. Otherwise a picture
      // arriving after a step would throw the overlay back to the first file.
      if (m_overlay->count() != files) m_overlay->setCounter(0, files);
      m_overlay->showButtons(true);
    }
  }
  // The drag picture is made once, from the first thumbnail, and later ones do not change it.
  // Until it exists, onMousePress does not start a drag.
  if (!m_dragPicture) m_dragPicture = new QPixmap(*m_metaData->thumbnail());
  update();
}

// index must lie between 0 and fileCount() - 1, which the callers see to. The file is selected
// before the tooltip and the picture are taken from it.
void QMediaFileItem::stepTo(int index)
{
  if (!m_metaData) return;
  m_overlay->setCounter(index, m_metaData->fileCount());
  m_metaData->selectFile(index);
  setToolTip(QFileInfo(m_metaData->currentFile()).fileName());
  showCurrentFile();
}

void QMediaFileItem::onPrev()
{
  if (!m_metaData || m_metaData->fileCount() < 1) return;
  int i = m_overlay->current() - 1;
  // Stepping wraps around: with four files, going back from 0 leads to 3, and onNext goes from 3
  // to 0. The test for an empty list above keeps the index from becoming -1.
  if (i < 0) i = m_metaData->fileCount() - 1;
  stepTo(i);
}

void QMediaFileItem::onNext()
{
  if (!m_metaData || m_metaData->fileCount() < 1) return;
  int i = m_overlay->current() + 1;
  if (i >= m_metaData->fileCount()) i = 0;
  stepTo(i);
}

void QMediaFileItem::onFileSelected(QAction* action)
{
  if (!m_metaData || !action) return;
  qDebug() << "Load this file" << action->text();
  // The menu entries carry bare file names, so the name leads back to the index. If it is not
  // found, the current file stays.
  const int i = m_metaData->indexOfFile(action->text());
  if (i >= 0) stepTo(i);
}

void QMediaFileItem::showCurrentFile()
{
  if (!isMediaFolder()) return;
  // The view is asked to open the file now current, and an existing picture file for it is shown
  // directly. Other kinds of folder leave this method before either step.
  emit openRequest(m_row, m_column, this, true);
  const QString picon = piconFile(m_metaData->currentFile());
  if (!picon.isEmpty() && QFileInfo::exists(picon)) onImageReady(loadPicture(picon), picon);
}

void QMediaFileItem::onRemove() { emit remove(m_row, m_column); }

void QMediaFileItem::onRequestPreview()
{
  // Without a media handle the request is dropped. The values sent are fixed: position -1 and a
  // width of 128.
  if (holdsHandle()) emit trackChanged(m_row, m_column, false, -1, 128, absoluteFilePath());
}

// The area over which mouse moves count as positions along the thumbnail. Its left edge must equal
// the x that paintEvent draws at, because positions are measured from it. For a removable tile
// with a thumbnail of 96 by 72, a is (88 - 72) / 2 = 8 and b is (8 + 128 - 96) / 2 = 20, as in
// paintEvent.
QRect QMediaFileItem::thumbnailTarget() const
{
  const QRect r = rect();
  const QPixmap* t = m_metaData ? m_metaData->thumbnail() : nullptr;
  if (!t) {
    const int in = (r.width() - 128) / 2;
    return r.adjusted(in, in, -in, -in);
  }
  const int tw = t->width(), th = t->height();
  int a, b;
  if (m_removable) {
    a = (88 - th) / 2;
    b = (a + 128 - tw) / 2;
    a += (128 - tw) / 2;
  } else {
    b = (r.width() - tw) / 2;
    a = (128 - th) / 2;
  }
  return r.adjusted(b, a, -b, -a);
}

void QMediaFileItem::onMousePress(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) {
    // Pressing only arms the tile. The release turns that into a click, or a move that is long
    // enough turns it into a drag.
    if (m_dragEnabled && isMedia() && m_dragPicture) {
      m_armed = true;
      m_pressPos = event->pos();
    }
    return;
  }
  if (event->button() == Qt::RightButton && isMediaFolder() && m_metaData->fileCount() > 1) {
    if (!m_contextMenu) {
      m_contextMenu = new QMenu(this);
      auto* style = new IconProxyStyle;
      // QWidget::setStyle does not take ownership, so the menu is made the style's parent and the
      // two go together.
      style->setParent(m_contextMenu);
      m_contextMenu->setStyle(style);
      connect(m_contextMenu, &QMenu::triggered, this, &QMediaFileItem::onFileSelected);
      for (const QString& f : m_metaData->fileList()) {
        QAction* a = m_contextMenu->addAction(QFileInfo(f).fileName());
        const QString picon = piconFile(f);
        if (!picon.isEmpty() && QFileInfo::exists(picon)) a->setIcon(QIcon(picon));
      }
    }
    m_contextMenu->popup(event->globalPos());
  }
}

void QMediaFileItem::onMouseRelease(QMouseEvent*)
{
  // With dragging enabled, a release counts as a click only if the press armed the tile and no
  // drag has used it up. With dragging disabled, the release of any button emits the click.
  if (m_armed) {
    m_armed = false;
    emit cellClicked(m_row, m_column);
  } else if (!m_dragEnabled) {
    emit cellClicked(m_row, m_column);
  }
}

void QMediaFileItem::onMouseDoubleClick(QMouseEvent*) { emit cellDoubleClicked(m_row, m_column); }

void QMediaFileItem::onMouseMove(QMouseEvent* event)
{
  if (m_armed && m_metaData) {
    const QPoint d = event->pos() - m_pressPos;
    // Small movements still belong to a click: an offset of (8, 8) returns here, while (9, 0)
    // begins a drag.
    if (qAbs(d.x()) <= 8 && qAbs(d.y()) <= 8) return;
    m_dragging = true;
    emit showConversions();
    // Pending events may rebuild the view: this tile then stays (tiles are
    // deleted later, never inside a handler) but is released.
    QPointer<QMediaFileItem> self(this);
    QApplication::processEvents();
    if (!self || !m_armed || !m_dragging || !m_metaData) return;
    startDrag();
    return;
  }
  if (!m_scrubbing) return;
  const QRect target = thumbnailTarget();
  if (!target.contains(event->pos()) || !holdsHandle()) return;
  const QPixmap* t = m_metaData->thumbnail();
  const int tw = t ? t->width() : 128;
  m_scrubX = event->pos().x() - target.left();
  // The target area can be wider than the picture, above all on removable tiles. Past the right
  // edge the signal says false with position 0; up to and including the edge it gives the distance
  // from the left.
  if (m_scrubX > tw)
    emit trackChanged(m_row, m_column, false, 0, tw, absoluteFilePath());
  else
    emit trackChanged(m_row, m_column, true, m_scrubX, tw, absoluteFilePath());
}

void QMediaFileItem::startDrag()
{
  const QPoint at = m_pressPos;
  m_pressPos = QPoint(0, 0);
  const QString path = m_metaData->absoluteFilePath();
  auto* mime = new QMimeData;
  QByteArray bytes;
  {
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // Whoever reads this format must take the path first and then the point where the button went
    // down.
    s << path << at;
  }
  mime->setData(QStringLiteral("application/kvFileBrowse/Target"), bytes);
  mime->setUrls({QUrl::fromLocalFile(path)});
  mime->setText(QStringLiteral("%1").arg(path));
  mime->setImageData(m_dragPicture->toImage());
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(*m_dragPicture);
  drag->setHotSpot(QPoint(0, 0));
  // exec runs its own event loop, in which the tile may be deleted, so no member is touched
  // afterwards until the pointer has been checked.
  QPointer<QMediaFileItem> self(this);
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  if (!self) return;
  show();
  m_dragging = m_armed = false;
}

void QMediaFileItem::enterEvent(QEvent*)
{
  if (!isMedia()) return;
  if (holdsHandle()) {
    m_scrubbing = true;
    const QPixmap* t = m_metaData->thumbnail();
    // No position has been measured on entering, hence -1; the positions follow from onMouseMove.
    // leaveEvent sends the same signal with false.
    emit trackChanged(m_row, m_column, true, -1, t ? t->width() : 0, absoluteFilePath());
  }
  if (m_removable) setHovered(true);
}

void QMediaFileItem::leaveEvent(QEvent*)
{
  // Disarming comes before the early return, so it also applies to tiles that were not following
  // the mouse.
  m_armed = false;
  if (!m_scrubbing) return;
  m_scrubbing = false;
  if (holdsHandle()) {
    const QPixmap* t = m_metaData->thumbnail();
    emit trackChanged(m_row, m_column, false, -1, t ? t->width() : 0, absoluteFilePath());
  }
  if (m_removable) setHovered(false);
}

QString QMediaFileItem::shownName(const QFontMetrics& fm, const QRect& box) const
{
  // Wrapped at its word breaks when that fits the label box; a longer name
  // (or one word wider than the box) keeps its start and end on one line.
  const QString name = m_metaData ? m_metaData->fileName() : QString();
  const QRect need = fm.boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, name);
  if (need.width() <= box.width() && need.height() <= box.height()) return name;
  return fm.elidedText(name, Qt::ElideMiddle, box.width());
}

// Works out the name as paintEvent shows it, so the two must use the same boxes. On a removable
// tile the text has 138 pixels to its left and 4 to its right, which makes 142: a tile 400 wide
// leaves 258.
QString QMediaFileItem::shownName() const
{
  QRect t = rect().adjusted(kNameMargin, 0, -kNameMargin, 0);
  t.setTop(rect().bottom() - 36);
  return m_removable ? QFontMetrics(font()).elidedText(fileName(), Qt::ElideMiddle, width() - 142)
                     : shownName(QFontMetrics(font()), t);
}

void QMediaFileItem::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  const QRect r = rect();
  // A tile without an entry, or one already released, is painted plain white, even when it is
  // selected.
  if (!m_metaData || m_metaData->fileName().isEmpty()) {
    p.fillRect(r, QColor(255, 255, 255, 255));
    return;
  }
  if (m_selected) p.fillRect(r, palette().highlight());
  const int kind = m_metaData->scanType();
  const QPixmap* thumb = m_metaData->thumbnail();
  if (thumb && m_folderPicture) {
    const int fw = m_folderPicture->width(), fh = m_folderPicture->height();
    const QPoint folderAt((r.width() - fw) / 2, (128 - fh) / 2);
    // Folders get the folder picture here and not their thumbnail. For media and sequence folders
    // the overlay, a child widget, shows the thumbnail on top.
    if (kind == scanFolder || kind == scanMediaFolder || kind == scanSequenceFolder) {
      p.drawPixmap(folderAt, *m_folderPicture);
      if (kind != scanFolder) {
        QFont f = font();
        f.setPointSize(7);
        p.setFont(f);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(QColor(255, 255, 255, 255));
        p.setBrush(Qt::NoBrush);
        p.drawText(QRect(folderAt.x() + 18, folderAt.y() + 17, fw, 12), Qt::AlignLeft | Qt::AlignTop,
                   m_metaData->label());
      }
    } else {
      // The picture is centred in the upper 128 pixels: 128 by 72 on a tile 160 wide goes to x 16,
      // y 28. Removable tiles use a band 88 high and keep the picture at the left, beside the
      // text.
      int y = (128 - thumb->height()) / 2, x = (r.width() - thumb->width()) / 2;
      if (m_removable) {
        y = (88 - thumb->height()) / 2;
        x = (y + 128 - thumb->width()) / 2;
      }
      p.drawPixmap(x, y, *thumb);
      // The parent entry covers its thumbnail with the folder picture and then the dots, so the
      // order of these two calls matters.
      if (kind == scanParent && m_parentPicture) {
        p.drawPixmap(folderAt, *m_folderPicture);
        p.drawPixmap(folderAt, *m_parentPicture);
      }
    }
  }
  p.setRenderHint(QPainter::TextAntialiasing);
  // The folder label above may have left a white pen and a small font, so both are set again for
  // the name.
  p.setPen(QColor(0, 0, 0, 255));
  p.setFont(font());
  const QFontMetrics fm(font());
  if (m_removable) {
    const QRect t = r.adjusted(138, 4, -4, -4);
    p.drawText(t, Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("%1\n%2").arg(fm.elidedText(m_metaData->fileName(), Qt::ElideMiddle, t.width()),
                                            fm.elidedText(m_metaData->absolutePath(), Qt::ElideMiddle, t.width())));
  } else {
    QRect t = r.adjusted(kNameMargin, 0, -kNameMargin, 0);
    // The name gets the bottom strip: on a tile 168 high it begins at y 131, just below the 128
    // pixels of the picture.
    t.setTop(r.bottom() - 36);
    p.drawText(t, Qt::AlignCenter | Qt::TextWordWrap, shownName(fm, t));
  }
  if (m_removable && m_hovered && !m_selected) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    // An outline one pixel wide reaches one pixel beyond its rectangle to the right and below, so
    // the rectangle is made smaller to stay inside the tile.
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

void QMediaFileItem::resizeEvent(QResizeEvent*)
{
  // The button sits 4 pixels from the top and right edges: at a width of 400 it covers x 372 to
  // 395. The overlay is centred by the cell size from the constructor, not by the tile's present
  // size.
  if (m_removeButton) m_removeButton->setGeometry(width() - 28, 4, 24, 24);
  if (m_overlay) m_overlay->centerIn(m_cellSize);
}
