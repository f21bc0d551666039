/*
 * Logs its construction and the closing notice, and does nothing further.
 */
#include "placeholders/qcontrolview.h"

#include "placeholders/calllog.h"

QControlView::QControlView(QWidget* parent) : QWidget(parent) { calllog::call("QControlView::QControlView", parent); }

void QControlView::closing() { calllog::call("QControlView::closing"); }
