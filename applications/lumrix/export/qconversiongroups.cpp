/*
 * Gathers the local files of a drag as it enters the panel and holds that one list through the
 * moves and the drop. Later handlers test it, rewrite its paths or, when the drag leaves, empty
 * it. They never read the URLs again, so the filter on entry decides what can be dropped.
 */
#include "qconversiongroups.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

QConversionGroups::QConversionGroups(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void QConversionGroups::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(127, 127, 127, 255));
}

void QConversionGroups::resizeEvent(QResizeEvent*) {}

void QConversionGroups::dragEnterEvent(QDragEnterEvent* e)
{
  // A completed drop keeps its paths until another drag enters, so the old list must go before new
  // files are added.
  m_dropped.clear();
  if (e->mimeData()->hasUrls())
    for (const QUrl& u : e->mimeData()->urls()) {
      const QFileInfo f(u.toLocalFile());
      // Files only: folders and programs are not material to convert.
      if (!u.toLocalFile().isEmpty() && f.isFile() && !f.isExecutable()) m_dropped.append(f.filePath());
    }
  if (!m_dropped.isEmpty()) e->acceptProposedAction();
}

void QConversionGroups::dragMoveEvent(QDragMoveEvent* e)
{
  if (e->mimeData()->hasUrls() && !m_dropped.isEmpty()) e->acceptProposedAction();
}

void QConversionGroups::dragLeaveEvent(QDragLeaveEvent* e)
{
  e->accept();
  m_dropped.clear();
}

void QConversionGroups::dropEvent(QDropEvent* e)
{
  if (!rect().contains(e->pos()) || m_dropped.isEmpty()) return;
  e->acceptProposedAction();
  // Paths change form only here, so on Windows C:/a/b.mov becomes C:\a\b.mov at the drop.
  for (QString& p : m_dropped) p = QDir::toNativeSeparators(p);
}
