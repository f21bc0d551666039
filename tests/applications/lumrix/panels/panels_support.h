// Set-up of the panel tests: the window-side tests' shared application and
// settings store, and stand-ins for the owners that record what the panels
// hand them.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QStringList>
#include <QWidget>

#include "../uisupport/ui_support.h"

namespace panelstest {

using uitest::app;
using uitest::clearSettings;
using uitest::ThemeScope;

// A base that makes the application before any widget member exists.
struct AppFirst {
  AppFirst() { app(); }
};

class Owner : public QWidget {
  Q_OBJECT
public:
  QStringList visibility;  // "title:1" / "title:0"
  QList<QEvent::Type> keys;
  QList<QObject*> keyObjects;
  QList<QStringList> loads;

public slots:
  void onTrackVisible(QString title, bool visible) { visibility << title + (visible ? ":1" : ":0"); }
  void onKeyEvent(QObject* object, QEvent* event)
  {
    keyObjects << object;
    keys << event->type();
  }
  void onDelayedLoad(const QStringList& files) { loads << files; }
};

// An owner with the command bar's two signals.
class Bar : public QWidget {
  Q_OBJECT
signals:
  void briscaThemeChanged();
  void callReposition();
};

// A main window stand-in for the control panel: counts update checks and
// the keys that reach it.
class Window : public QWidget {
  Q_OBJECT
public:
  int updates = 0;
  int keys = 0;
public slots:
  int checkForUpdates() { return ++updates; }

protected:
  void keyPressEvent(QKeyEvent*) override { ++keys; }
};

}  // namespace panelstest
