// The "Compare" tool panel: a fixed-size frame round the compare settings,
// refreshed by the window when media is opened or closed.
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QSettingsWidget;

class QCompareToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QCompareToolWidget(const QString& title, int number, QWidget* owner);

  void loadCompare();
  void updateCompare();
  QSettingsWidget* settings() const { return m_settings; }

signals:
  void loadFile(QString file);

protected:
  // Return and Enter commit the row being edited, Escape hides the panel:
  // neither reaches the main window, which quits on both.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QSettingsWidget* m_settings = nullptr;
};
