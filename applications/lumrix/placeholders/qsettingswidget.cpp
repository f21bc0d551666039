/*
 * Answers each compare and 3D call with one log entry; no settings are loaded or cleared and no
 * state links the calls, so their order does not matter here.
 */
#include "placeholders/qsettingswidget.h"

#include "placeholders/calllog.h"

QSettingsWidget::QSettingsWidget(QWidget* parent) : QWidget(parent)
{
  calllog::call("QSettingsWidget::QSettingsWidget", parent);
}

void QSettingsWidget::loadCompare() { calllog::call("QSettingsWidget::loadCompare"); }

void QSettingsWidget::updateCompare() { calllog::call("QSettingsWidget::updateCompare"); }

void QSettingsWidget::load3D() { calllog::call("QSettingsWidget::load3D"); }

void QSettingsWidget::removeMode() { calllog::call("QSettingsWidget::removeMode"); }

void QSettingsWidget::clear() { calllog::call("QSettingsWidget::clear"); }
