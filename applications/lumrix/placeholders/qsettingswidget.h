// Stand-in: the stereo-3D and compare settings tree that fills the compare
// panel. Logs every call (placeholders/calllog.h).
#pragma once

#include <QWidget>

class QSettingsWidget : public QWidget {
  Q_OBJECT
public:
  explicit QSettingsWidget(QWidget* parent);

  void loadCompare();
  void updateCompare();
  void load3D();
  void removeMode();
  void clear();

signals:
  void loadFile(QString file);
};
