/*
 * Logs the panel's construction, the data-line size and the line selection with all their
 * arguments; none of these values is kept here.
 */
#include "placeholders/qdataviewtoolwidget.h"

#include "placeholders/calllog.h"

QDataViewToolWidget::QDataViewToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QDataViewToolWidget::QDataViewToolWidget", title, number, owner);
}

void QDataViewToolWidget::setDataLine(int width, int height)
{
  calllog::call("QDataViewToolWidget::setDataLine", width, height);
}

void QDataViewToolWidget::updateLineSelect(bool on, int line, int field)
{
  calllog::call("QDataViewToolWidget::updateLineSelect", on, line, field);
}
