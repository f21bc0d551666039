// Set-up of the file check tests: the owner stand-in with the main
// window's slots the panels call, and ffmpeg clips made once per program.
#pragma once

#include <QDir>
#include <QEvent>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

namespace filechecktest {

class Owner : public QWidget {
  Q_OBJECT
public:
  int opens = 0;
  QStringList loads;

public slots:
  void onTrackVisible(QString, bool) {}
  void onKeyEvent(QObject*, QEvent*) {}
  void onDelayedLoad(const QStringList&) {}
  void onClickOpen() { ++opens; }
  void onFileSubmitted(QString file) { loads << file; }
};

}  // namespace filechecktest
