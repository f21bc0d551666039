/*
 * Hands title and owner to QToolWidget and logs its calls; number goes no further than the log,
 * and neither method changes any state.
 */
#include "placeholders/qaudiochannelswidget.h"

#include "placeholders/calllog.h"

QAudioChannelsWidget::QAudioChannelsWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QAudioChannelsWidget::QAudioChannelsWidget", title, number, owner);
}

void QAudioChannelsWidget::refreshChannels()
{
  calllog::call("QAudioChannelsWidget::refreshChannels");
}

void QAudioChannelsWidget::applySelectedScene()
{
  calllog::call("QAudioChannelsWidget::applySelectedScene");
}
