// The export group editor shown in the "Export Options" dialog: the stored
// export groups in a combo box, the shown group's steps in a step list with
// its actions bar (add, delete, up, down), the "Master Copy" switch and
// "Create". Every change is written to the store at once, so closing the
// dialog loses nothing.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "kv_ctrl_base/conformqc/exportvalues.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The step list's actions bar: four picture buttons in one column.
class QExportActions : public QWidget {
  Q_OBJECT
public:
  explicit QExportActions(QWidget* parent = nullptr);
  QPushButton* button(int i) const { return m_buttons[i]; } // 0 add, 1 del, 2 up, 3 down

signals:
  void add();
  void del();
  void up();
  void down();

public slots:
  void onClickedAdd() { emit add(); }
  void onClickedDel() { emit del(); }
  void onClickedUp() { emit up(); }
  void onClickedDown() { emit down(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QPushButton* m_buttons[4] = {};
};

// The steps of one group, a row per step: server, process, target.
class QExportSummary : public QWidget {
  Q_OBJECT
public:
  explicit QExportSummary(QWidget* parent = nullptr);

  void clear();
  // Appends a row when server and process are set; true when it is the master row.
  bool addProcess(const QString& server, const QString& process, const QString& target);
  void insertMaster(const QString& server, const QString& process, const QString& target);
  void setMasterTarget(const QString& target);
  void removeProcess(int index);
  int removeCurrent();
  bool isMaster(int index) const;
  bool isMasterItem(QTreeWidgetItem* row) const;
  bool moveUp(int& from, int& to);
  bool moveDown(int& from, int& to);
  void setRow(int index, const QString& server, const QString& process, const QString& target);

  QTreeWidget* tree() const { return m_tree; }
  QExportActions* actions() const { return m_actions; }
  int rowCount() const;

signals:
  void processEdit(int index);

public slots:
  void onItemDoubleClicked(QTreeWidgetItem* item, int column);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void exchange(int a, int b);

  QTreeWidget* m_tree = nullptr;
  QExportActions* m_actions = nullptr;
};

class QExportView : public QWidget {
  Q_OBJECT
public:
  explicit QExportView(QWidget* parent);

  void setLists(QStringList clients, QStringList processes);
  void layoutControls();
  // The lists the step dialog offers.
  QStringList targets() const { return m_clients; }
  QStringList profiles() const { return m_processes; }

  static bool hasIllegalCharacters(const QString& name);

  QPushButton* closeButton() const { return m_close; }
  QPushButton* createButton() const { return m_create; }
  QComboBox* groupBox() const { return m_groups; }
  QCheckBox* masterBox() const { return m_master; }
  QExportSummary* summary() const { return m_summary; }
  const QExportGroup& currentGroup() const { return m_group; }
  const QList<QExportGroup>& groupList() const { return m_groupList; }

signals:
  void closeParent();
  void cancelMenu();
  void runProcess();

public slots:
  void onCreateClicked();
  void onCheckMasterCopy(bool checked);
  void onProfileChanged(int index);
  void onProcessEdit(int index);
  void onProcessAdd();
  void onProcessDel();
  void onProcessUp();
  void onProcessDown();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void fillGroups(bool selectFirst);
  QString askFolder(const QString& start);

  QStringList m_clients;
  QStringList m_processes;
  int m_index = -1;
  QExportGroup m_group;
  QList<QExportGroup> m_groupList;
  QPushButton* m_close = nullptr;
  QPushButton* m_create = nullptr;
  QComboBox* m_groups = nullptr;
  QCheckBox* m_master = nullptr;
  QExportSummary* m_summary = nullptr;
};

// Group operations on the editor's working copy; each writes the store.
void addMasterCopy(QExportGroup& group, const QString& folder);
bool removeMasterCopy(QExportGroup& group);
bool removeExportStep(QExportGroup& group, int index);
