#include "qprofileeditor.h"

// The editor's reaction to a ticked parameter, a chosen rule or a typed
// reference value belongs to the profile editor's own page; the tree only
// needs these slots to exist with their signatures.
void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem*, int, const QString&) {}
void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem*, int, int) {}
void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem*, int, QParamRule::Rule) {}
void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem*, int, Qt::CheckState) {}
