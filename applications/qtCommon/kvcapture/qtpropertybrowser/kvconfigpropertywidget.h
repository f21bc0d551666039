// Editing surface of a settings list: one settings-tree row per parameter,
// the edited copy of the list, and the few rows that act at once (engine
// items 306, 64016 and 64021, the store, the application settings).
#pragma once

#include <QDialog>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "kv_ctrl_base/conformqc/qparam.h"

class QPushButton;
class QSettingsTreeWidget;

// A choice: (label, code) entries in the order they are offered. Labels may
// share a code; the first of them is the one shown for it.
typedef QVector<QPair<QString, quint32>> QConfigChoices;
Q_DECLARE_METATYPE(QConfigChoices)

inline bool isConfigChoice(const QVariant& value) { return value.userType() == qMetaTypeId<QConfigChoices>(); }

class kvConfigPropertyWidget : public QWidget {
  Q_OBJECT
public:
  explicit kvConfigPropertyWidget(QWidget* parent = nullptr);
  kvConfigPropertyWidget(const QParamList& params, QWidget* parent = nullptr);
  ~kvConfigPropertyWidget() override;

  // Replaces the edited list and rebuilds the tree; a new editing pass.
  void setParams(const QParamList& params);
  QParamList editedParams() const { return m_params; }
  // An edit that needs the settings applied with a media reopen.
  bool isChanged() const { return m_changed; }
  void clear();
  // Frees the tree; the widget is not filled again afterwards.
  void release();
  QSettingsTreeWidget* tree() const { return m_tree; }

  // A row's title, its words as a reader reads them: "disableIP-video"
  // gives "Disable IP Video", "SD-aspect-ratio16by9" "SD Aspect Ratio 16:9",
  // "a_b-c" "A BC".
  static QString titleFromParts(const QString& name);
  // The label beside a check row's box: what ticking it does.
  static QString checkLabel(const QString& title);
  // "DisableIP Video" gives "disableip-video" (lookups ignore case).
  static QString keyFromTitle(const QString& title);

public slots:
  // Check, line and path rows, by row title.
  void onValueChanged(QVariant value, QString name);
  void onValueChanged(int value, quint32 gsItem);
  // Choice rows: title, engine item, chosen code.
  void onValueChanged(QString name, quint32 gsValue, quint32 value);

signals:
  void updateParam(int index, QParam param);
  void updateParams(int count);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  // The parameter a row title stands for.
  QString paramNameOf(const QString& title) const;
  // A value the store cannot take: the row shows the kept value again.
  bool refused(const QString& title, const QVariant& value, const QParam& kept);

  bool m_changed = false;
  QParamList m_params;
  QSettingsTreeWidget* m_tree = nullptr;
};

// A stand-alone host of one widget with "Accept" and "Close".
class kvConfigPropertyDialog : public QDialog {
  Q_OBJECT
public:
  explicit kvConfigPropertyDialog(const QParamList& params);

  kvConfigPropertyWidget* widget() const { return m_widget; }

public slots:
  void onAccept();
  void onCancel();

protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QPushButton* m_accept;
  QPushButton* m_close;
  kvConfigPropertyWidget* m_widget;
};
