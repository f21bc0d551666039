/*
 * Logs the calls made to the track list panel and holds no track data.
 */
#include "placeholders/qtrackinfowidget.h"

#include "placeholders/calllog.h"

// The number is only logged; the base receives title and owner.
QTrackInfoWidget::QTrackInfoWidget(const QString& title, int number, QWidget* owner) : QToolWidget(title, owner)
{
  calllog::call("QTrackInfoWidget::QTrackInfoWidget", title, number, owner);
}

void QTrackInfoWidget::loadMedia(int mode)
{
  calllog::call("QTrackInfoWidget::loadMedia", mode);
}

void QTrackInfoWidget::clear()
{
  calllog::call("QTrackInfoWidget::clear");
}
