/*
 * The panel stretches a single control view over its whole area at a fixed height of 180, and
 * shutdown reaches the view before the base.
 */
#include "qexporttoolwidget.h"

#include "kv_app_base/style/kvtheme.h"
#include "qcontrolview.h"

QExportToolWidget::QExportToolWidget(const QString& title, int, QWidget* owner) : QToolWidget(title, owner)
{
  m_view = new QControlView(this);
  restoreSettings(true, true);
  setMinimumSize(520 + dpiPadding(), 180);
  setMaximumHeight(180);
}

void QExportToolWidget::resizeEvent(QResizeEvent*) { m_view->setGeometry(rect()); }

void QExportToolWidget::closing()
{
  m_view->closing();
  QToolWidget::closing();
}
