/*
 * Hands title and owner to QToolWidget and logs all three constructor arguments.
 */
#include "placeholders/qexporttoolwidget.h"

#include "placeholders/calllog.h"

QExportToolWidget::QExportToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QExportToolWidget::QExportToolWidget", title, number, owner);
}
