/*
 * Logs the requests made to the settings panel without acting on them; the busy argument and the
 * panel number are recorded but not stored.
 */
#include "placeholders/qconfigtoolwidget.h"

#include "placeholders/calllog.h"

QConfigToolWidget::QConfigToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QConfigToolWidget::QConfigToolWidget", title, number, owner);
}

void QConfigToolWidget::updateColorSettings()
{
  calllog::call("QConfigToolWidget::updateColorSettings");
}

void QConfigToolWidget::reloadCfgSettings(bool busy)
{
  calllog::call("QConfigToolWidget::reloadCfgSettings", busy);
}
