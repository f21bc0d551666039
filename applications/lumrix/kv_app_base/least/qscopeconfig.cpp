#include "qscopeconfig.h"

#include <QCheckBox>
#include <QSettings>
#include <QVBoxLayout>

QScopeConfig::QScopeConfig(const QString& group, QWidget* parent) : QDialog(parent), settingsGroup(group)
{
  QSettings s;
  if (!s.childGroups().contains(QStringLiteral("quadrants"))) {
    writeDefaults();
    return;
  }
  const int stored = s.value(QStringLiteral("quadrants/count_quad"), 2).toInt();
  if (stored == 1 || stored == 2 || stored == 3 || stored == 4 || stored == 6) m_layout = stored;
}

QControlGroup::QControlGroup(QWidget* parent) : QWidget(parent)
{
  QVBoxLayout* column = new QVBoxLayout(this);
  for (int i = 0; i < 13; ++i) {
    options[i] = new QCheckBox(this);
    column->addWidget(options[i]);
  }
}
