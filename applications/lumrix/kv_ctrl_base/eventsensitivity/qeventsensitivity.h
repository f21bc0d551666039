// QEventSensitivity: the dialog that edits the event sensitivity limits: the
// events in a tree ("Audio/Video", "Ancillary"), the selected event's Enable
// box and one editor per parameter; Reset All, Load... and Save... of ".evt"
// presets; OK writes the limits to the configuration store.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

#include "kv_ctrl_base/conformqc/eventlimits.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QShaderRange;
class QTreeWidget;
class QTreeWidgetItem;

class QEventSensitivity : public QDialog {
  Q_OBJECT
public:
  // (parent, caption, start path, filter) gives the chosen file, empty when
  // cancelled; a head-less run answers through it.
  using FileAsker = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
  static void setFileAskers(FileAsker open, FileAsker save);

  explicit QEventSensitivity(QWidget* parent = nullptr);
  ~QEventSensitivity() override;

  QTreeWidget* tree() const { return m_tree; }
  QTreeWidgetItem* eventItem(const QString& text) const;
  const QList<EventLimits>& events() const { return m_events; }
  QString lastPresetPath() const { return m_lastPreset; }
  QShaderRange* range(int slot) const { return m_ranges.value(slot); }
  QLabel* rangeLabel(int slot) const { return m_labels.value(slot); }
  QPushButton* resetButton(int slot) const { return m_resets.value(slot); }
  QComboBox* typeBox() const { return m_typeBox; }
  QCheckBox* criticalBox() const { return m_critical; }
  QCheckBox* enableBox() const { return m_enable; }
  QPushButton* okButton() const { return m_ok; }
  QPushButton* cancelButton() const { return m_cancel; }
  QPushButton* resetAllButton() const { return m_resetAll; }
  QPushButton* loadButton() const { return m_load; }
  QPushButton* saveButton() const { return m_save; }

signals:
  void refreshEventViewLimits();

public slots:
  void onOkay();
  void onCancel();
  void onItemChanged(QTreeWidgetItem* item, QTreeWidgetItem* previous);
  void onValueChangedFloat(float value);
  void onValueChangedInt(int value);
  void onValueChangedCheckBox(int value);
  void onResetAll();
  void onLoadPreset();
  void onSavePreset();
  void onEnableCheckBoxToggled(bool on);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  EventLimits* currentEvent();
  void storeEditors(EventLimits& event);
  void applyTypeState();
  void resetSlot(int slot);
  void saveLimits();
  QString presetFolder(bool make) const;

  int m_result = 0;
  bool m_updating = false;
  QString m_lastPreset;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  QPushButton* m_resetAll;
  QPushButton* m_load;
  QPushButton* m_save;
  QTreeWidget* m_tree;
  QTreeWidgetItem* m_avGroup;
  QTreeWidgetItem* m_ancGroup;
  QList<EventLimits> m_events;
  QList<QLabel*> m_labels;
  QList<QShaderRange*> m_ranges;
  QList<QPushButton*> m_resets;
  QLabel* m_typeLabel;
  QComboBox* m_typeBox;
  QCheckBox* m_critical;
  QCheckBox* m_enable;
};

// Runs the dialog modally with that title; true when it ended with OK.
bool showEventSensitivity(QWidget* parent, const QString& title);
