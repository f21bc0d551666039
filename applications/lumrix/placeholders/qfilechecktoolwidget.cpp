/*
 * Turns drops off at construction and remembers the last file given; validate is only logged, and
 * no check is started.
 */
#include "placeholders/qfilechecktoolwidget.h"

#include "placeholders/calllog.h"

QFileCheckToolWidget::QFileCheckToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QFileCheckToolWidget::QFileCheckToolWidget", title, number, owner);
  setDropsDisabled(true);
}

void QFileCheckToolWidget::setFile(QString file, bool validate)
{
  calllog::call("QFileCheckToolWidget::setFile", file, validate);
  m_file = file;
}
