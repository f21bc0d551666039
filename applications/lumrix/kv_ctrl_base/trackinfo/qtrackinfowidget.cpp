#include "qtrackinfowidget.h"

#include <algorithm>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/conformqc/qmetaconform.h"
#include "kv_ctrl_base/conformqc/qparamrule.h"
#include "kv_ctrl_base/filecheck/qfilechecktree.h"
#include "kv_ctrl_base/settings/qsettingstree.h"

QTrackInfoWidget::QTrackInfoWidget(const QString& title, QWidget* owner) : QToolWidget(title, owner) { build(); }

QTrackInfoWidget::QTrackInfoWidget(const QString& title, int, QWidget* owner) : QToolWidget(title, owner)
{
  build();
}

void QTrackInfoWidget::build()
{
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_view = new QFileCheckTreeWidget(this);
  m_view->resultTree()->setObjectName("list-track-info");
  m_view->resultTree()->setAcceptDrops(true);
  m_view->resultTree()->setRootIsDecorated(true);
  restoreSettings(true, true);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  setMinimumSize(220 + dpiPadding(), 300);
}

QTrackInfoWidget::~QTrackInfoWidget() = default;

QSettingsTreeWidget* QTrackInfoWidget::tree() const { return m_view->resultTree(); }

void QTrackInfoWidget::clear() { tree()->clear(); }

void QTrackInfoWidget::loadMedia(int) { loadMedia(); }

void QTrackInfoWidget::loadMedia()
{
  tree()->clear();
  const QString path = getOpenFilePath();
  m_view->setFile(path);
  m_view->checker()->path = path;
  if (path.isEmpty()) return;
  QParamList params = m_view->checker()->checkFile(path);
  // A file the host cannot read leaves the panel empty, not a bare Type row.
  if (params.isEmpty()) return;
  if (params.size() > 1) std::stable_sort(params.begin(), params.end(), paramTitleLess);
  tree()->loadParams(params, false);
  tree()->expandAll();
}

QString QTrackInfoWidget::value(const QString& name) const
{
  // The tree shows "video-width" as the row "Width" under the group "Video".
  const QString title = keyToTitle(name);
  for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* group = tree()->topLevelItem(i);
    const QString word = group->text(0);
    if (word.isEmpty() || !title.startsWith(word)) continue;
    QString rest = title.mid(word.size());
    if (rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
    for (int c = 0; c < group->childCount(); ++c)
      if (group->child(c)->text(0) == rest) return group->child(c)->text(1);
  }
  return QString();
}

void QTrackInfoWidget::styleItem(QTreeWidgetItem* item)
{
  if (!item) return;
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  const QBrush brush(QColor(35, 225, 215).lighter(150));
  item->setForeground(0, brush);
  item->setForeground(1, brush);
  item->setTextAlignment(0, Qt::AlignLeft);
  item->setTextAlignment(1, Qt::AlignCenter);
}

void QTrackInfoWidget::resizeEvent(QResizeEvent* event)
{
  QToolWidget::resizeEvent(event);
  m_view->setGeometry(rect());
}
