// The analysis table viewer: one table of an SQLite file at a time, chosen
// in a box that lists the file's tables. The file is opened read-only and
// stays open while the dialog shows it, so every row can be scrolled to;
// nothing is written back. And the "Targets" widget: a Cancel button that
// closes its parent.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QPushButton;
class QSqlTableModel;
class QTableView;

class QTableDialog : public QDialog {
  Q_OBJECT
public:
  QTableDialog(const QString& name, const QString& path, QWidget* parent = nullptr);
  QTableDialog(const QString& name, const QString& path, const QStringList& tables, QWidget* parent = nullptr);
  ~QTableDialog() override;

  QTableView* tableView() const { return m_view; }
  QComboBox* tableBox() const { return m_box; }
  QString connectionName() const { return m_connection; }
  // The model the view shows (null before a table could be selected).
  QSqlTableModel* model() const { return m_model; }

public slots:
  void onIndexChanged(int index);

protected:
  void resizeEvent(QResizeEvent*) override;

private:
  void build(const QStringList& tables);
  bool openConnection();

  QTableView* m_view = nullptr;
  QComboBox* m_box = nullptr;
  QString m_connection;
  QString m_path;
  QSqlTableModel* m_model = nullptr;
};

class QTargetsView : public QWidget {
  Q_OBJECT
public:
  explicit QTargetsView(QWidget* parent);
  QPushButton* cancelButton() const { return m_cancel; }

signals:
  void cancelMenu();

protected:
  void resizeEvent(QResizeEvent*) override;

private:
  QPushButton* m_cancel = nullptr;
};
