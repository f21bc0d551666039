/*
 * Keeps an element name and looks up its layout point in the theme.
 */
#include "qstatusminiwidget.h"

#include <cstring>

#include "calllog.h"
#include "kv_app_base/style/kvtheme.h"

QStatusMiniWidget::QStatusMiniWidget(QWidget* parent) : QWidget(parent) { resize(200, 40); }

void QStatusMiniWidget::setElementName(const char* name)
{
  calllog::add(QString("QStatusMiniWidget::setElementName(%1)").arg(QString::fromUtf8(name ? name : "")));
  // Copies at most 259 bytes, so the last byte of the zero-filled m_name stays 0 and the text is
  // always terminated.
  std::strncpy(m_name, name ? name : "", sizeof m_name - 1);
  m_pos = QPoint(0, 0);
  getLayoutPoint("panel", m_name, m_pos);
}
