#include "placeholders/qexporttoolwidget.h"

#include "placeholders/calllog.h"

QExportToolWidget::QExportToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, number, owner)
{
  calllog::call("QExportToolWidget::QExportToolWidget", title, number, owner);
}
