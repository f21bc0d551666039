// The scope configuration dialog and its options panel, as far as this
// library needs them: the settings members and the option widgets.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

class QScopeConfig : public QDialog {
  Q_OBJECT
public:
  explicit QScopeConfig(const QString& group, QWidget* parent = nullptr);

  // Geometry from the dialog's settings group when asked; hides the dialog.
  void restoreSettings(bool restoreGeometry);
  // Geometry and visibility into the group, unless saving is suppressed.
  void saveSettings();

  QString settingsGroup;
  bool noSave = false;
};

class QControlGroup : public QWidget {
  Q_OBJECT
public:
  explicit QControlGroup(QWidget* parent = nullptr);

  int scopeType() const;
  // Shows or hides the thirteen option widgets together.
  void setControlsVisible(bool visible);

  int32_t currentScopeType = 1;
  // The histogram calibration, emulation and curve controls, in this order.
  QWidget* options[13] = {};
};
