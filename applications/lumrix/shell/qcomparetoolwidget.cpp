/*
 * Wraps the settings widget in a fixed-size tool window: load and update calls go down to it, its
 * loadFile signal comes out unchanged, and a resize stretches it over the whole area. The event
 * filter picks out Return, Enter and Escape and leaves everything else to the base class.
 */
#include "shell/qcomparetoolwidget.h"

#include <QKeyEvent>
#include <QPainter>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/comparepanel/qsettingswidget.h"

QCompareToolWidget::QCompareToolWidget(const QString& title, int /*number*/, QWidget* owner)
    : QToolWidget(title, owner)
{
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint |
                 Qt::WindowCloseButtonHint);
  m_settings = new QSettingsWidget(this);
  connect(m_settings, SIGNAL(loadFile(QString)), this, SIGNAL(loadFile(QString)));
  restoreSettings(true, true);
  setFixedSize(580 + dpiPadding(), 520);
}

void QCompareToolWidget::loadCompare() { m_settings->loadCompare(); }

void QCompareToolWidget::updateCompare() { m_settings->updateCompare(); }

bool QCompareToolWidget::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    // Press and release are both swallowed, but only the press hides, so no lone Escape release
    // travels on after the panel has gone.
    if (key == Qt::Key_Escape) {
      if (event->type() == QEvent::KeyPress) hide();
      return true;
    }
  }
  return QToolWidget::eventFilter(watched, event);
}

void QCompareToolWidget::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(155, 155, 155));
}

void QCompareToolWidget::resizeEvent(QResizeEvent* event)
{
  QToolWidget::resizeEvent(event);
  m_settings->setGeometry(rect());
}
