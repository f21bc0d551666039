/*
 * Logs its construction and each loadFile call by path, and opens no media.
 */
#include "placeholders/kvmediapropertywidget.h"

#include "placeholders/calllog.h"

kvMediaPropertyWidget::kvMediaPropertyWidget(const QString& path, QWidget* parent) : QWidget(parent)
{
  calllog::call("kvMediaPropertyWidget::kvMediaPropertyWidget", path);
}

void kvMediaPropertyWidget::loadFile(const QString& path, MFHANDLE* media)
{
  calllog::call("kvMediaPropertyWidget::loadFile", path);
  // The caller gets a null handle instead of whatever the variable held before; media itself may
  // be null.
  if (media) *media = nullptr;
}
