/*
 * Titles the dialog and logs its calls; resetMode puts the stored mode back to 0.
 */
#include "placeholders/qshaderconfig.h"

#include "placeholders/calllog.h"

QShaderConfig::QShaderConfig(QWidget* parent) : QDialog(parent)
{
  calllog::call("QShaderConfig::QShaderConfig", parent);
  setWindowTitle(tr("Display Mode"));
}

void QShaderConfig::resetMode()
{
  calllog::call("QShaderConfig::resetMode");
  m_mode = 0;
}
