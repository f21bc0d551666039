#include "placeholders/qsettingswidget.h"

#include "placeholders/calllog.h"

QSettingsWidget::QSettingsWidget(QWidget* parent) : QWidget(parent)
{
  calllog::call("QSettingsWidget::QSettingsWidget", parent);
}

void QSettingsWidget::loadCompare() { calllog::call("QSettingsWidget::loadCompare"); }

void QSettingsWidget::updateCompare() { calllog::call("QSettingsWidget::updateCompare"); }
