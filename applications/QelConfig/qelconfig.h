// QelConfig: editor of the shared configuration store (config.xml in the
// configuration folder), through the kvCFG* calls only. The tree shows the
// keys under "Brantor", "XJQ" and "Sendrel"; the table the text and number
// values of the current key; the search tab values by name across the
// store. Changes go to the open store in memory; Apply writes the file.
#pragma once

#include <QMainWindow>
#include <QStandardItem>
#include <QString>

#include "kvcfg.h"
#include "newvaluedialog.h"

class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// A search result: the value's full path, and the tree item of its key.
class SearchResultItem : public QStandardItem {
public:
  SearchResultItem(const QString& path, QTreeWidgetItem* key) : QStandardItem(path), keyItem(key) {}
  QTreeWidgetItem* keyItem;
};

class QelConfig : public QMainWindow {
  Q_OBJECT
public:
  explicit QelConfig(QWidget* parent = nullptr);
  ~QelConfig() override;

  static QString styleSheetText();
  // "(0x0000001a)\t26"
  static QString shownNumber(uint32_t value);

  QString keyPath(QTreeWidgetItem* item) const;
  bool isModified() const { return m_modified; }
  QString storePath() const { return m_storePath; }

  // Widgets, by their object names.
  QTabWidget* tabWidget = nullptr;
  QTreeWidget* configTree = nullptr;
  QTableView* valueList = nullptr;
  QLineEdit* valueData = nullptr;
  QPushButton* hexButton = nullptr;
  QToolButton* browseButton = nullptr;
  QPushButton* newButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QLineEdit* searchInput = nullptr;
  QTableView* searchResults = nullptr;
  QPushButton* reloadButton = nullptr;
  QPushButton* applyButton = nullptr;
  QPushButton* closeButton = nullptr;
  NewValueDialog* newValueDialog = nullptr;
  QStandardItemModel* valueModel = nullptr;
  QSortFilterProxyModel* valueProxy = nullptr;
  QStandardItemModel* searchModel = nullptr;

public slots:
  void loadConfig();
  void onKeyChanged(QTreeWidgetItem* item);
  void fillValueList(const QString& key);
  void onValueClicked(const QModelIndex& index);
  void onSearchTextChanged(const QString& text);
  void onSearchResultActivated(const QModelIndex& index);
  void onValueEdited(const QString& text);
  void onHexClicked();
  void browseForValue(bool folder);
  void onAddNewValue(NewValueDialog::Type type, const QString& name, const QString& data);
  void onDeleteClicked();
  void onApplyClicked();
  void onReloadClicked();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void buildWidgets();
  void addKeyItems(const QString& key, QTreeWidgetItem* parent);
  void searchKeys(QTreeWidgetItem* item, const QString& text);
  void convertNumberText();
  void deleteEntry(const QString& key, const QString& name);
  QString textValue(const QString& key, const QString& name, const QString& text, bool write);
  uint32_t numberValue(const QString& key, const QString& name, uint32_t number, bool write, bool mark);
  void setModified();
  // Answers true when the store file was written.
  bool save();
  // Calls fn(name, kind) for each text or number value of key (kind 1 text,
  // 2 number).
  template <class Fn>
  void forEachValue(const QString& key, Fn fn);

  KVCFGHANDLE m_store = 0;
  QString m_storePath;
  bool m_modified = false;
  int m_valueRow = -1;
  int m_valueKind = 0;
  QString m_key;
  QString m_valueName;
  bool m_hex = false;
  bool m_updating = false;
  QTreeWidgetItem* m_top[3] = {};
};
