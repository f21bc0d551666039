// Stand-in: the "File Check" panel, which checks the file against a QC
// profile. Keeps what it is told and logs every call (placeholders/calllog.h).
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QFileCheckToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QFileCheckToolWidget(const QString& title, int number, QWidget* owner);

  void setFile(QString file, bool validate);

  QString file() const { return m_file; }

signals:
  void loadFile(QString file);
  void processQuit();

private:
  QString m_file;
};
