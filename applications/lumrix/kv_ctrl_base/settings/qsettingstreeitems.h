// The editors that sit in the value column of a settings tree row. Each one
// turns a user change into one signal carrying the new value and either the
// caller's 32-bit row id (id form) or the row name (name form). Setting a
// value from code never reports.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

#include "kv_ctrl_base/conformqc/qparamrule.h"

class QPushButton;
class QSlider;
class QTreeWidgetItem;

class QSettingsTreeCheckBox : public QCheckBox {
  Q_OBJECT
public:
  explicit QSettingsTreeCheckBox(QWidget* parent = nullptr);

  // Check state and label ("Enabled"/"Disabled", or the fixed label);
  // no signal.
  void setValue(bool checked);
  // A label that stays whatever the state: what ticking the box does.
  void setFixedLabel(const QString& label);
  // Stores the row name and switches to the name form.
  void setName(const QString& name);
  void setId(quint32 id) { m_id = id; }
  quint32 id() const { return m_id; }
  QString name() const { return m_name; }

signals:
  void clicked(bool checked, quint32 id);
  void clicked(QVariant checked, QString name);

private slots:
  void onValueChanged(bool checked);

private:
  quint32 m_id = 0;
  bool m_byName = false;
  QString m_name;
  QString m_fixedLabel;

  void relabel();
};

// A line edit that reports a changed text once, on Return or when it loses
// the focus; in integer mode the text is sent as a number (0 when it is
// none).
class QSettingsTreeLineEdit : public QWidget {
  Q_OBJECT
public:
  explicit QSettingsTreeLineEdit(QWidget* parent = nullptr);

  void setIntMode(bool on) { m_intMode = on; }
  bool intMode() const { return m_intMode; }
  void setName(const QString& name);
  void setId(quint32 id) { m_id = id; }
  quint32 id() const { return m_id; }
  // The inner line edit's text; the last committed text stays as it was.
  void setText(const QString& text);
  QString text() const;
  QLineEdit* lineEdit() const { return m_edit; }

signals:
  void returnPressed(int value, quint32 id);
  void returnPressed(QString text, quint32 id);
  void returnPressed(QVariant value, QString name);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private slots:
  void onReturnPressed();

private:
  QString m_committed;
  bool m_intMode = false;
  quint32 m_id = 0;
  bool m_byName = false;
  QString m_name;
  QLineEdit* m_edit;
};

// A path with a "..." button that asks for an existing file.
class QSettingsTreePathWidget : public QWidget {
  Q_OBJECT
public:
  // Asks for a file: (caption, start folder, filter) gives the chosen path,
  // empty when cancelled. Replaceable so that a head-less run can answer.
  using FileChooser = std::function<QString(const QString&, const QString&, const QString&)>;
  static void setFileChooser(FileChooser chooser);

  explicit QSettingsTreePathWidget(QWidget* parent = nullptr);

  void setName(const QString& name) { m_name = name; }
  QString name() const { return m_name; }
  void setPath(const QString& path);
  QString path() const;
  QLineEdit* lineEdit() const { return m_edit; }
  QPushButton* browseButton() const { return m_button; }

signals:
  void edited(QVariant path, QString name);

protected:
  void resizeEvent(QResizeEvent* event) override;

private slots:
  void onBrowse();
  void onReturnPressed();

private:
  QString m_name;
  QLineEdit* m_edit;
  QPushButton* m_button;
};

// A choice whose change reports the new index, the row id and the entry's
// data as an unsigned number.
class QDataComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit QDataComboBox(QWidget* parent = nullptr);

  void setId(quint32 id) { m_id = id; }
  quint32 id() const { return m_id; }
  // Selects the first entry whose data equals `data`, without a report; no
  // such entry leaves the selection alone.
  void setCurrentData(quint32 data);

signals:
  void currentIndexChanged(int index, quint32 id, quint32 data);

private slots:
  void onCurrentIndexChanged(int index);

private:
  quint32 m_id = 0;
};

// The same choice reporting the row name instead of the index.
class QSettingsComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit QSettingsComboBox(QWidget* parent = nullptr);

  void setId(quint32 id) { m_id = id; }
  quint32 id() const { return m_id; }
  void setName(const QString& name) { m_name = name; }
  QString name() const { return m_name; }
  void setCurrentData(quint32 data);

signals:
  void currentIndexChanged(QString name, quint32 id, quint32 data);

private slots:
  void onCurrentIndexChanged(int index);

private:
  quint32 m_id = 0;
  QString m_name;
};

// A horizontal slider with its value written beside it.
class QDataSlider : public QWidget {
  Q_OBJECT
public:
  explicit QDataSlider(QWidget* parent = nullptr);

  void setId(quint32 id) { m_id = id; }
  quint32 id() const { return m_id; }
  void setRange(int min, int max);
  void setMaximum(int max);
  int maximum() const;
  int value() const;
  // Sets the value and its text without a report.
  void setValue(int value);
  QSlider* slider() const { return m_slider; }
  QLineEdit* valueText() const { return m_text; }

signals:
  void valueChanged(int value, quint32 id);
  void sliderReleased(int value, quint32 id);

protected:
  void resizeEvent(QResizeEvent* event) override;

private slots:
  void onValueChanged(int value);
  void onSliderReleased();

private:
  void connectSlider();
  void disconnectSlider();

  QSlider* m_slider;
  QLineEdit* m_text;
  quint32 m_id = 0;
};

// Rule editors of an editable parameter row: each reports for its row and
// column through subItemStateChanged.
class QTreeWidgetCheckBox : public QCheckBox {
  Q_OBJECT
public:
  QTreeWidgetCheckBox(QTreeWidgetItem* item, int column, QWidget* parent = nullptr);
  QTreeWidgetItem* item() const { return m_item; }
  int column() const { return m_column; }

signals:
  void subItemStateChanged(QTreeWidgetItem* item, int column, Qt::CheckState state);

public slots:
  void emitItemStateChanged();

private:
  QTreeWidgetItem* m_item;
  int m_column;
};

class QTreeWidgetComboBox : public QComboBox {
  Q_OBJECT
public:
  QTreeWidgetComboBox(QTreeWidgetItem* item, int column, QWidget* parent = nullptr);
  QTreeWidgetItem* item() const { return m_item; }
  int column() const { return m_column; }

signals:
  void subItemStateChanged(QTreeWidgetItem* item, int column, QParamRule::Rule rule);

public slots:
  void emitItemStateChanged(int index);

private:
  QTreeWidgetItem* m_item;
  int m_column;
};

class QTreeWidgetLineEdit : public QLineEdit {
  Q_OBJECT
public:
  QTreeWidgetLineEdit(QTreeWidgetItem* item, int column, QWidget* parent = nullptr);
  QTreeWidgetItem* item() const { return m_item; }
  int column() const { return m_column; }

signals:
  void subItemStateChanged(QTreeWidgetItem* item, int column, const QString& text);

public slots:
  void emitItemStateChanged(const QString& text);

private:
  QTreeWidgetItem* m_item;
  int m_column;
};

class QTreeWidgetSpinBox : public QSpinBox {
  Q_OBJECT
public:
  QTreeWidgetSpinBox(QTreeWidgetItem* item, int column, QWidget* parent = nullptr);
  QTreeWidgetItem* item() const { return m_item; }
  int column() const { return m_column; }

signals:
  void subItemStateChanged(QTreeWidgetItem* item, int column, int value);

public slots:
  void emitItemStateChanged(int value);

private:
  QTreeWidgetItem* m_item;
  int m_column;
};
