#include "qscopeconfig.h"

#include <QCheckBox>
#include <QVBoxLayout>

QScopeConfig::QScopeConfig(const QString& group, QWidget* parent) : QDialog(parent), settingsGroup(group) {}

QControlGroup::QControlGroup(QWidget* parent) : QWidget(parent)
{
  QVBoxLayout* column = new QVBoxLayout(this);
  for (int i = 0; i < 13; ++i) {
    options[i] = new QCheckBox(this);
    column->addWidget(options[i]);
  }
}
