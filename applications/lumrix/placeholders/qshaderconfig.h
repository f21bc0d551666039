// Stand-in: the "Display Mode" dialog, hidden until the window shows it.
// Logs every call (placeholders/calllog.h).
#pragma once

#include <QDialog>

class QShaderConfig : public QDialog {
  Q_OBJECT
public:
  explicit QShaderConfig(QWidget* parent = nullptr);

  void resetMode();
  int mode() const { return m_mode; }

private:
  int m_mode = 0;
};
