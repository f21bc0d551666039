#include "qtrackinfowidget.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/conformqc/qmetaconform.h"

QTrackInfoWidget::QTrackInfoWidget(const QString& title, QWidget* owner) : QToolWidget(title, owner) { build(); }

QTrackInfoWidget::QTrackInfoWidget(const QString& title, int, QWidget* owner) : QToolWidget(title, owner)
{
  build();
}

void QTrackInfoWidget::build()
{
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_checker = new QMetaConform(this);
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName("list-track-info");
  m_tree->setAcceptDrops(true);
  m_tree->setRootIsDecorated(true);
  m_tree->setColumnCount(2);
  m_tree->setHeaderLabels({tr("Name"), tr("Value")});
  restoreSettings(true, true);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  setMinimumSize(220 + dpiPadding(), 300);
}

QTrackInfoWidget::~QTrackInfoWidget() = default;

void QTrackInfoWidget::clear() { m_tree->clear(); }

void QTrackInfoWidget::loadMedia(int) { loadMedia(); }

void QTrackInfoWidget::loadMedia()
{
  m_tree->clear();
  const QString path = getOpenFilePath();
  m_checker->path = path;
  if (path.isEmpty()) return;
  QParamList params = m_checker->checkFile(path);
  if (params.size() > 1)
    std::stable_sort(params.begin(), params.end(), [](const QParam& a, const QParam& b) {
      return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
  for (const QParam& p : params) {
    if (!p.isValid()) continue;
    auto* item = new QTreeWidgetItem(m_tree);
    item->setText(0, p.name);
    item->setText(1, p.value.toString());
  }
}

QString QTrackInfoWidget::value(const QString& name) const
{
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
    if (m_tree->topLevelItem(i)->text(0) == name) return m_tree->topLevelItem(i)->text(1);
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
  m_tree->setGeometry(rect());
}
