/*
 * Hands title and owner to QToolWidget; number is only logged, and refreshSource does nothing
 * beyond its log entry.
 */
#include "placeholders/qaudiotoolwidget.h"

#include "placeholders/calllog.h"

QAudioToolWidget::QAudioToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QAudioToolWidget::QAudioToolWidget", title, number, owner);
}

void QAudioToolWidget::refreshSource()
{
  calllog::call("QAudioToolWidget::refreshSource");
}
