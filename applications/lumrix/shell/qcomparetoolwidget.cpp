#include "shell/qcomparetoolwidget.h"

#include <QPainter>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/comparepanel/qsettingswidget.h"

QCompareToolWidget::QCompareToolWidget(const QString& title, int /*number*/, QWidget* owner)
    : QToolWidget(title, owner)
{
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint |
                 Qt::WindowCloseButtonHint);
  m_settings = new QSettingsWidget(this);
  connect(m_settings, SIGNAL(loadFile(QString)), this, SIGNAL(loadFile(QString)));
  restoreSettings(true, true);
  setFixedSize(580 + dpiPadding(), 520);
}

void QCompareToolWidget::loadCompare() { m_settings->loadCompare(); }

void QCompareToolWidget::updateCompare() { m_settings->updateCompare(); }

void QCompareToolWidget::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(155, 155, 155));
}

void QCompareToolWidget::resizeEvent(QResizeEvent* event)
{
  QToolWidget::resizeEvent(event);
  m_settings->setGeometry(rect());
}
