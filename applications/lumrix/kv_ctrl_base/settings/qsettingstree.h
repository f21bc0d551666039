// The settings tree: named rows (column 0) with a typed editor, a text or a
// badge label in column 1. Callers add rows through typed adders that wire
// the editor to their slot, then find rows by the exact name of a top-level
// row to read or set values. loadParams shows a parameter list in the tree.
#pragma once

#include <QStringList>
#include <QTreeWidget>
#include <QVariant>

#include "kv_ctrl_base/conformqc/qparam.h"
#include "qsettingstreeitems.h"

class QSmartLabel;

class QSettingsTreeItem : public QTreeWidgetItem {
public:
  // Which widget sits in column 1.
  enum Kind { Plain = 0, Check = 1, Int = 2, String = 3, Choice = 4, Slider = 5, Path = 6 };

  explicit QSettingsTreeItem(QTreeWidget* tree);
  QSettingsTreeItem(QTreeWidget* tree, QTreeWidgetItem* after);
  explicit QSettingsTreeItem(QTreeWidgetItem* parent);

  QString key() const { return m_key; }
  void setKey(const QString& key) { m_key = key; }
  int editorKind() const { return m_kind; }
  void setEditorKind(int kind) { m_kind = kind; }

private:
  QString m_key;
  int m_kind = 0;
};

class QSettingsTreeWidget : public QTreeWidget {
  Q_OBJECT
public:
  explicit QSettingsTreeWidget(QWidget* parent = nullptr);
  QSettingsTreeWidget(const QStringList& headers, QWidget* parent = nullptr);

  // Adders. A slot (or a name-form slot) counts only with a receiver.
  QSettingsTreeItem* addItem(const QString& name, const QString& value, QTreeWidgetItem* parent = nullptr);
  QSettingsTreeItem* addLabelItem(const QString& name);
  void insertItem(int index, const QString& name, const QString& value);
  void addEmptyItem(const QString& name, QTreeWidgetItem* parent = nullptr);
  QSettingsTreeCheckBox* addCheckItem(const QString& name, quint32 id, QObject* receiver, const char* slot,
                                      const char* slotByName = nullptr, QTreeWidgetItem* parent = nullptr);
  QSettingsTreeLineEdit* addIntItem(const QString& name, quint32 id, QObject* receiver, const char* slot,
                                    const char* slotByName = nullptr, QTreeWidgetItem* parent = nullptr);
  QSettingsTreeLineEdit* addStringItem(const QString& name, quint32 id, QObject* receiver, const char* slot,
                                       const char* slotByName = nullptr, QTreeWidgetItem* parent = nullptr);
  QSettingsTreePathWidget* addPathItem(const QString& name, QObject* receiver, const char* slotByName,
                                       QTreeWidgetItem* parent = nullptr);
  QDataComboBox* addDataComboItem(const QString& name, quint32 id, QObject* receiver, const char* slot,
                                  QTreeWidgetItem* parent = nullptr);
  QSettingsComboBox* addSettingsComboItem(const QString& name, quint32 id, QObject* receiver, const char* slot,
                                          QTreeWidgetItem* parent = nullptr);
  // `signal` is the slider's report to forward: its valueChanged(int,
  // quint32) or its sliderReleased(int, quint32).
  QDataSlider* addSliderItem(const QString& name, quint32 id, const char* signal, QObject* receiver, const char* slot,
                             QTreeWidgetItem* parent = nullptr);

  // Finders: the first top-level row of that name whose kind fits.
  QSettingsTreeItem* findItem(const QString& name) const;
  QSettingsTreeCheckBox* findCheckBox(const QString& name) const;
  QSettingsTreeLineEdit* findLineEdit(const QString& name) const;
  QComboBox* findComboBox(const QString& name) const;
  QDataSlider* findSlider(const QString& name) const;

  // Setters by name; none of them reports.
  void setCheckItem(const QString& name, bool checked);
  void setItemNumber(const QString& name, int value);
  void setItemString(const QString& name, const QString& text);
  void setItemInt(const QString& name, int count);     // info badge
  void setItemIndex(const QString& name, int count);   // warning badge
  void setItemChecked(const QString& name, int count); // error badge
  // Empties the choice rows of that name; an empty name empties them all.
  void clearComboItems(const QString& name = QString());

  // The value of the first top-level row of that name, by its kind; an
  // invalid QVariant when there is none.
  QVariant itemValue(const QString& name) const;
  QVariant itemValueAt(int index) const;

  // Shows a parameter list: read-only, grouped by the first word of each
  // title; or editable, with a check box, a rule choice and a value editor
  // per parameter, wired to the parent widget's onSubItemStateChanged slots.
  // Adds to the rows already there. May fill an empty file type.
  void loadParams(QParamList& params, bool editable);
  QSettingsTreeItem* addTypeItem(bool editable);

public slots:
  // Enables or disables the editors of every top-level row but the first.
  void onEnable(bool value);

private:
  void setUp();
  QSettingsTreeItem* newRow(const QString& name, int kind, QTreeWidgetItem* parent);
  QSettingsTreeItem* topRow(int i) const;
  QWidget* findEditor(const QString& name, int kind1, int kind2 = -1) const;
  template <class F> void forEachLabel(const QString& name, F f);
};

// Title of a parameter name: the parts between "-", then between "_", with
// an upper-case first letter, joined by blanks ("video-width": Video Width).
QString paramTitle(const QString& name);
// Orders parameters by their titles, in upper case, one leading and one
// trailing blank left out.
bool paramTitleLess(const QParam& a, const QParam& b);
