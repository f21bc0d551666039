#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"

QScopeConfig::QScopeConfig(const QString& group, QWidget* parent) : QDialog(parent), settingsGroup(group)
{
  m_controls = new QControlGroup(this);
  m_controls->applyTheme();
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  if (!s.childGroups().contains(QStringLiteral("quadrants"))) {
    writeDefaults();
    return;
  }
  const int stored = s.value(QStringLiteral("quadrants/count_quad"), 2).toInt();
  if (stored == 1 || stored == 2 || stored == 3 || stored == 4 || stored == 6) m_layout = stored;
}

void QScopeConfig::applyTheme()
{
  if (m_controls) m_controls->applyTheme();
}

QControlGroup::QControlGroup(QWidget* parent) : QWidget(parent)
{
  QVBoxLayout* column = new QVBoxLayout(this);
  for (int i = 0; i < 13; ++i) {
    options[i] = new QCheckBox(this);
    column->addWidget(options[i]);
  }
  auto caption = [&](const char* text) {
    QLabel* l = new QLabel(tr(text), this);
    column->addWidget(l);
    return l;
  };
  auto spin = [&](double low, double high) {
    QDoubleSpinBox* b = new QDoubleSpinBox(this);
    b->setRange(low, high);
    b->setDecimals(3);
    column->addWidget(b);
    return b;
  };
  m_lblIntensity = caption("Intensity");
  m_lblGratBrightness = caption("Graticule");
  m_lblMag = caption("Mag");
  m_spinMag = spin(0.25, 5.0);
  m_lblPanX = caption("Pan X");
  m_spinPanX = spin(0.0, 1.0);
  m_lblPanY = caption("Pan Y");
  m_spinPanY = spin(0.0, 1.0);
}

QString QControlGroup::captionSheet(int dim)
{
  QString sheet;
  appendStyleColor(sheet, "color", QColor(234, 234, 234, 255 - dim));
  appendStyleColor(sheet, "background-color", QColor(240, 240, 240, 0));
  appendStyleColor(sheet, "border-color", QColor(0, 0, 0, 255 - dim));
  return sheet;
}

QString QControlGroup::spinBoxSheet()
{
  QString sheet;
  appendStyleColor(sheet, "color", QColor(234, 234, 234, 255));
  appendStyleColor(sheet, "background-color", QColor(0, 0, 0, 255));
  appendStyleColor(sheet, "border-color", QColor(234, 234, 234, 255));
  sheet += QString("font: %1pt \"Tahoma\";").arg(scaleForDpi(12, true));
  return sheet;
}

void QControlGroup::applyTheme()
{
  const QString caption = captionSheet(qBound(0, getDim(), 255));
  for (QLabel* l : {m_lblMag, m_lblPanX, m_lblPanY, m_lblGratBrightness, m_lblIntensity})
    if (l) l->setStyleSheet(caption);
  const QString spin = spinBoxSheet();
  for (QDoubleSpinBox* b : {m_spinMag, m_spinPanX, m_spinPanY})
    if (b) b->setStyleSheet(spin);
}
