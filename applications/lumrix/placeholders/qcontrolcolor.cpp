/*
 * Logs construction and each read of the values, which go out as a copy.
 */
#include "placeholders/qcontrolcolor.h"

#include "placeholders/calllog.h"

QControlColor::QControlColor(QWidget* parent) : QWidget(parent) { calllog::call("QControlColor::QControlColor", parent); }

QControlColorValues QControlColor::values() const
{
  calllog::call("QControlColor::values");
  return m_values;
}
