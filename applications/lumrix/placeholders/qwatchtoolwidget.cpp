/*
 * Logs the construction of the watch folder panel; the number goes only into that log.
 */
#include "placeholders/qwatchtoolwidget.h"

#include "placeholders/calllog.h"

QWatchToolWidget::QWatchToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QWatchToolWidget::QWatchToolWidget", title, number, owner);
}
