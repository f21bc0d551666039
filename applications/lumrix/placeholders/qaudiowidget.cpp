/*
 * Answers each meter request with a log line and changes no state; construction itself is not
 * logged.
 */
#include "qaudiowidget.h"

#include "calllog.h"

QAudioWidget::QAudioWidget(QWidget* parent) : QWidget(parent) {}

void QAudioWidget::clearMeterCache() { calllog::add("QAudioWidget::clearMeterCache()"); }

void QAudioWidget::updatePairActions() { calllog::add("QAudioWidget::updatePairActions()"); }

void QAudioWidget::updateChannelCount() { calllog::add("QAudioWidget::updateChannelCount()"); }
