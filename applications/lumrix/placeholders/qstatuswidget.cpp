/*
 * Places the status by its element name in the theme and passes on mode changes and the engine's
 * timecode type. A new name or a theme change goes through reloadTheme, which reads m_name; the
 * remaining calls are only logged.
 */
#include "qstatuswidget.h"

#include <cstring>

#include "calllog.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"

QStatusWidget::QStatusWidget(QWidget* parent) : QWidget(parent) { resize(200, 40); }

void QStatusWidget::setElementName(const char* name)
{
  // A null name counts as empty. strncpy pads a short name with zeros, so nothing of a longer
  // earlier one remains.
  std::strncpy(m_name, name ? name : "", sizeof m_name - 1);
  reloadTheme(false);
}

void QStatusWidget::reloadTheme(bool notify)
{
  // Starts from the origin, so the previous theme's point is not carried over.
  m_pos = QPoint(0, 0);
  getLayoutPoint("panel", m_name, m_pos);
  if (notify) emit callReposition();
}

void QStatusWidget::layoutChildren() { calllog::add("QStatusWidget::layoutChildren()"); }

void QStatusWidget::shutdown() { calllog::add("QStatusWidget::shutdown()"); }

void QStatusWidget::setModeText(QString text)
{
  m_mode = text;
  emit modeChanged(text);
}

// Without an engine the answer is 4.
int QStatusWidget::tcType() { return g_previewEngine ? KVPreview_CurTcType(g_previewEngine, 0) : 4; }

void QStatusWidget::setMediaName(QString name) { calllog::add("QStatusWidget::setMediaName(" + name + ")"); }

void QStatusWidget::refreshMeterChannels() { calllog::add("QStatusWidget::refreshMeterChannels()"); }

void QStatusWidget::updateFormatSummary(bool highlight)
{
  calllog::add("QStatusWidget::updateFormatSummary(" + calllog::text(highlight) + ")");
}

void QStatusWidget::clearFormatHighlight() { calllog::add("QStatusWidget::clearFormatHighlight()"); }

void QStatusWidget::onBriscaThemeChanged()
{
  // The new point is read and callReposition sent before the children are laid out.
  reloadTheme(true);
  layoutChildren();
}
