/*
 * Logs what the panel is told and keeps most of it, as marks keyed by button name and a few flags.
 */
#include "placeholders/qappcontrol.h"

#include "placeholders/calllog.h"

// The owner is logged but not made the Qt parent, so it does not delete this window.
QAppControl::QAppControl(QWidget* owner) : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
  calllog::call("QAppControl::QAppControl", owner);
  resize(150, 400);
}

void QAppControl::mark(const QString& button, bool on)
{
  calllog::call("QAppControl::mark", button, on);
  // Adds the name on first use; isMarked answers false for a name never marked.
  m_marks[button] = on;
}

void QAppControl::setRssHidden(bool hidden)
{
  calllog::call("QAppControl::setRssHidden", hidden);
  m_rssHidden = hidden;
}

void QAppControl::setRssVersion(QString resource) { calllog::call("QAppControl::setRssVersion", resource); }

void QAppControl::setControlsEnabled(bool enabled)
{
  calllog::call("QAppControl::setControlsEnabled", enabled);
  m_controlsEnabled = enabled;
}

void QAppControl::setBusy(bool busy)
{
  calllog::call("QAppControl::setBusy", busy);
  m_busy = busy;
}
