// QProfileEditor: the QC profile editor, the parent widget of its settings
// tree; the tree's rule editors report to its onSubItemStateChanged slots.
#pragma once

#include <QWidget>

#include "kv_ctrl_base/conformqc/qparamrule.h"

class QSettingsTreeWidget;
class QTreeWidgetItem;

class QProfileEditor : public QWidget {
  Q_OBJECT
public:
  explicit QProfileEditor(QWidget* parent = nullptr) : QWidget(parent) {}

  // Loads the parameters a metadata profile may test, with neutral values,
  // into the tree in editable form: the 62 video, audio and system keys and
  // one key per metadata field. Adds to the rows already there.
  static void defaultParams(QSettingsTreeWidget* tree);

public slots:
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, const QString& text);
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, int value);
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, QParamRule::Rule rule);
  void onSubItemStateChanged(QTreeWidgetItem* item, int column, Qt::CheckState state);
};
