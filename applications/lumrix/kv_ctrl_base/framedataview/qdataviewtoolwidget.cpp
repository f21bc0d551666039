/*
 * Puts the frame-data panel in a window of its own and relays between it and its surroundings. A
 * start line chosen in the panel leaves as reflectOnScope; in the other direction updateLineSelect
 * may send a request to the engine. Closing raises a flag that hideEvent reads, so the flag has to
 * be set before the window hides.
 */
#include "kv_ctrl_base/framedataview/qdataviewtoolwidget.h"

#include <QResizeEvent>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/framedataview/qframedatawidget.h"
#include "mediacmd.h"

QDataViewToolWidget::QDataViewToolWidget(const QString& title, int, QWidget* owner) : QToolWidget(title, owner)
{
  m_closing = false;
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  setMouseTracking(true);
  m_data = new QFrameDataWidget(this);
  resize(m_data->size());
  connect(m_data, SIGNAL(dataLineChanged(int)), this, SLOT(updateScope(int)));
  connect(this, SIGNAL(trackVisible(QString, bool)), this, SLOT(onTrackVisible(QString, bool)));
  connect(this, SIGNAL(fileLoad()), m_data, SLOT(onAncReset()));
  m_data->setActive(false);
  restoreSettings(true, true);
  setMinimumSize(dpiPadding() + 250, 325);
  // Qt holds back the resize event of a window that is not yet shown, so the panel is fitted here
  // once by hand.
  m_data->setGeometry(0, 0, width(), height());
}

void QDataViewToolWidget::setDataLine(int width, int height)
{
  m_data->setFrameSize(width, height);
  m_data->refreshData(true);
}

void QDataViewToolWidget::closing()
{
  m_closing = true;
  m_data->shutdown();
  // Closed full screen, the stored geometry keeps its windowed value.
  if (!isFullScreen()) QToolWidget::closing();
}

void QDataViewToolWidget::updateScope(int startLine) { emit reflectOnScope(true, startLine, -1); }

void QDataViewToolWidget::updateLineSelect(bool, int, int max)
{
  // Only a negative max, the value updateScope itself emits, leads to a request; zero or more
  // returns without touching the counter.
  if (max >= 0) return;
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.flags = 0x10040;
  cmd.speed = 0x7FFFFFFF;
  cmd.item = 700;
  ++m_lineSelectRequests;
  mcmdSetMode(nullptr, &cmd);
}

void QDataViewToolWidget::onTrackVisible(QString, bool) {}
void QDataViewToolWidget::onLineSelectChanged(bool) {}
void QDataViewToolWidget::onLineValueChanged(int) {}
void QDataViewToolWidget::resetLinevalue() {}

void QDataViewToolWidget::resizeEvent(QResizeEvent*) { m_data->setGeometry(0, 0, width(), height()); }

void QDataViewToolWidget::showEvent(QShowEvent* event)
{
  // Unlike the other panels it is not moved back onto the desktop.
  QWidget::showEvent(event);
  setTrackVisible(true);
}

void QDataViewToolWidget::hideEvent(QHideEvent* event)
{
  QWidget::hideEvent(event);
  // A hide that belongs to closing leaves the track's visible state as it was; a plain hide clears
  // it.
  if (!m_closing) setTrackVisible(false);
}
