/*
 * Logs each call to the waveform and vector panel and does no scope work, so starting and stopping
 * leave no state behind and may come in any order. The class declaration is reached through a
 * forwarding header, so a signature changed in kv_ctrl_base/wavevector has to be changed here too.
 */
#include "placeholders/qwavevectortoolwidget.h"

#include "placeholders/calllog.h"

// The base receives only title and owner; the number is just logged.
QWaveVectorToolWidget::QWaveVectorToolWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QWaveVectorToolWidget::QWaveVectorToolWidget", title, number, owner);
}

void QWaveVectorToolWidget::stopScope()
{
  calllog::call("QWaveVectorToolWidget::stopScope");
}

void QWaveVectorToolWidget::startScope()
{
  calllog::call("QWaveVectorToolWidget::startScope");
}

void QWaveVectorToolWidget::clearLineSelect()
{
  calllog::call("QWaveVectorToolWidget::clearLineSelect");
}

void QWaveVectorToolWidget::resetLinevalue()
{
  calllog::call("QWaveVectorToolWidget::resetLinevalue");
}

// Returns 0 on every call, whatever was started or selected before.
int QWaveVectorToolWidget::updateAllScopes()
{
  calllog::call("QWaveVectorToolWidget::updateAllScopes");
  return 0;
}

void QWaveVectorToolWidget::resizeVideo(int width, int height)
{
  calllog::call("QWaveVectorToolWidget::resizeVideo", width, height);
}

void QWaveVectorToolWidget::setVideoSize(QString name, int width, int height)
{
  calllog::call("QWaveVectorToolWidget::setVideoSize", name, width, height);
}

void QWaveVectorToolWidget::mediaSelected()
{
  calllog::call("QWaveVectorToolWidget::mediaSelected");
}

void QWaveVectorToolWidget::ensureDataShown()
{
  calllog::call("QWaveVectorToolWidget::ensureDataShown");
}

void QWaveVectorToolWidget::showLayout()
{
  calllog::call("QWaveVectorToolWidget::showLayout");
}

void QWaveVectorToolWidget::updateLineSelect(bool on, int line, int field)
{
  calllog::call("QWaveVectorToolWidget::updateLineSelect", on, line, field);
}
