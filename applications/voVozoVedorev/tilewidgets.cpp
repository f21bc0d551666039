/*
 * Helpers for tile views, each usable alone: a string-based signal connection that is skipped when
 * the receiver lacks the member, image loading with a fallback for content that is not recognised,
 * and the common table look.
 */
#include "tilewidgets.h"

#include <QBuffer>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QPixmap>
#include <QTableWidget>

namespace browser {

void connectIfOffered(QObject* sender, const char* signal, QObject* receiver, const char* member,
                      Qt::ConnectionType type)
{
  if (!receiver) return;
  // SIGNAL() and SLOT() put a code digit before the signature; it is skipped here because the
  // meta-object looks up bare normalized signatures.
  const QByteArray m = QMetaObject::normalizedSignature(member + 1);
  const QMetaObject* mo = receiver->metaObject();
  if (mo->indexOfSlot(m) < 0 && mo->indexOfSignal(m) < 0) return;
  QObject::connect(sender, signal, receiver, member, type);
}

QImage loadPicture(const QString& path)
{
  QImage image(path);
  if (!image.isNull()) return image;
  QPixmap pm;
  // The suffix is passed as the format name, so "a.jpg" is read as JPG; the pixmap is then written
  // to PNG in memory and read back as a QImage.
  if (!pm.load(path, QFileInfo(path).suffix().toUpper().toLatin1().constData())) return QImage();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  pm.save(&buf, "PNG");
  image.loadFromData(bytes, "PNG");
  return image;
}

void setUpTileTable(QTableWidget* table, const QColor& base, const QColor& highlight)
{
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectItems);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setFrameShape(QFrame::NoFrame);
  table->setCornerButtonEnabled(false);
  table->setShowGrid(false);
  table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  QPalette p = table->palette();
  p.setColor(QPalette::Text, QColor(255, 255, 255));
  p.setColor(QPalette::HighlightedText, QColor(105, 105, 105));
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(36, 36, 36));
  p.setColor(QPalette::Highlight, highlight);
  table->setPalette(p);
}

} // namespace browser
