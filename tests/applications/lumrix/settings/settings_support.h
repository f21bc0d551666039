// Receivers that record every report of the settings tree's editors, in the
// id form, the name form and the rule editors' form.
#pragma once

#include <QKeyEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "kv_ctrl_base/conformqc/qparamrule.h"

#include <ostream>

class QTreeWidgetItem;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class Recorder : public QObject {
  Q_OBJECT
public:
  QStringList calls;

public slots:
  void onBool(bool v, quint32 id) { calls << QString("bool %1 %2").arg(v).arg(id); }
  void onInt(int v, quint32 id) { calls << QString("int %1 %2").arg(v).arg(id); }
  void onString(QString v, quint32 id) { calls << QString("string %1 %2").arg(v).arg(id); }
  void onNamed(QVariant v, QString name)
  {
    calls << QString("named %1 %2 %3").arg(v.typeName()).arg(v.toString()).arg(name);
  }
  void onIndex(int index, quint32 id, quint32 data) { calls << QString("index %1 %2 %3").arg(index).arg(id).arg(data); }
  void onChoice(QString name, quint32 id, quint32 data)
  {
    calls << QString("choice %1 %2 %3").arg(name).arg(id).arg(data);
  }
};

// Stands where the profile editor stands: the parent of the tree.
class RuleOwner : public QWidget {
  Q_OBJECT
public:
  QStringList calls;

public slots:
  void onSubItemStateChanged(QTreeWidgetItem*, int column, const QString& text)
  {
    calls << QString("text %1 %2").arg(column).arg(text);
  }
  void onSubItemStateChanged(QTreeWidgetItem*, int column, int value)
  {
    calls << QString("int %1 %2").arg(column).arg(value);
  }
  void onSubItemStateChanged(QTreeWidgetItem*, int column, QParamRule::Rule rule)
  {
    calls << QString("rule %1 %2").arg(column).arg(int(rule));
  }
  void onSubItemStateChanged(QTreeWidgetItem*, int column, Qt::CheckState state)
  {
    calls << QString("check %1 %2").arg(column).arg(int(state));
  }
};

// A main window as a tool panel sees it: the keys the panel passes on.
class KeyOwner : public QWidget {
  Q_OBJECT
public:
  QList<int> keys;

public slots:
  void onKeyEvent(QObject*, QEvent* e)
  {
    if (e->type() == QEvent::KeyPress) keys << static_cast<QKeyEvent*>(e)->key();
  }
  void onTrackVisible(QString, bool) {}
  void onDelayedLoad(const QStringList&) {}
};
