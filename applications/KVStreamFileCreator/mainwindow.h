// The window of KVStreamFileCreator: folders on the left, the chosen
// folder's files on the right (clicks build the selection), the target
// directory list (kept in the settings), and the buttons that make plain or
// encoded stream files for the selection or copy the files themselves.
#pragma once

#include <QPointer>
#include <QMainWindow>
#include <QHash>
#include <QPersistentModelIndex>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class AddDialog;
class ParamDialog;
class ConfigDialog;
class TamsDialog;
struct TamsNodeData;
class PartialRestoreDialog;
class URL;
class QComboBox;
class QStandardItem;
class QStandardItemModel;
class QFileSystemModel;
class QPushButton;
class QTextEdit;
class QTreeView;

// Folders of a listing for the tree ("Folder"), or the files of one folder
// for the file view ("File").
class TreeSortFilterProxyModel : public QSortFilterProxyModel {
  Q_OBJECT
public:
  explicit TreeSortFilterProxyModel(const QString& kind) : m_kind(kind) {}
  void setFolder(const QModelIndex& folder);
protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
private:
  QString m_kind;
  QPersistentModelIndex m_folder;
};

// One object of a listing: its s3:// name and size.
struct ListedEntry {
  QString name;
  qint64 size;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  QComboBox* combo_URL = nullptr;
  QPushButton* button_Add = nullptr;
  QPushButton* button_Params = nullptr;
  QPushButton* button_Tams = nullptr;
  QPushButton* button_Connect = nullptr;
  QPushButton* button_URL_Remove = nullptr;
  QPushButton* config_button = nullptr;
  QTreeView* treeView = nullptr;
  QTreeView* fileView = nullptr;
  QTextEdit* textbox_Status = nullptr;
  QComboBox* combo_TargetDir = nullptr;
  QPushButton* button_TargetDir_Remove = nullptr;
  QPushButton* button_MakeStream = nullptr;
  QPushButton* button_LocalizeFile = nullptr;
  QPushButton* button_EncryptStream = nullptr;
  QPushButton* button_PartialFile = nullptr;
  QPushButton* button_Exit = nullptr;

  QFileSystemModel* fsModel = nullptr;
  QFileSystemModel* fileListModel = nullptr;
  QString currentName, currentPath;
  QVector<QString> selectedNames, selectedPaths;
  bool localMode = true;
  QList<URL*> urlList;
  AddDialog* addDialog = nullptr;
  // The newest "Set Params" dialog; each press makes a new one.
  // The dialog of the last press; null once it closed (a dialog still
  // open when the window goes is a child and goes with it).
  QPointer<ParamDialog> paramDialog;
  TamsDialog* tamsDialog = nullptr;
  ConfigDialog* configDialog = nullptr;
  bool tamsMode = false;
  QString tamsEndpoint;
  QStandardItemModel* itemModel = nullptr;
  TreeSortFilterProxyModel* folderProxy = nullptr;
  TreeSortFilterProxyModel* fileProxy = nullptr;
  int entryCount = 0;
  PartialRestoreDialog* restoreDialog = nullptr;
  // Folder of the outside copy tool wexlcopy: the program's own.
  QString toolDir;
  // Shows "Partial File Restore" when wexlcopy lies in toolDir.
  void updatePartialButton();

  // The stream file's name for a selected name: one file-name component,
  // its extension kept (clip.mxf.stream); empty when the name is not usable.
  static QString streamFileName(const QString& name);

public slots:
  void addTarget();
  void on_button_TargetDir_Remove_clicked();
  void on_treeView_clicked(const QModelIndex& index);
  void on_fileView_clicked(const QModelIndex& index);
  void on_button_MakeStream_clicked();
  void on_button_EncryptStream_clicked();
  void on_button_LocalizeFile_clicked();
  void on_button_Connect_clicked();
  void on_updateStatus(const QString& status);
  void on_button_Add_clicked();
  void onAddUrl(const QString& key, const QString& secret, const QString& region, const QString& bucket,
                const QString& site);
  void on_button_Params_clicked();
  void onUpdateUrl(const QString& key, const QString& secret, const QString& region, const QString& bucket,
                   URL* target, int index);
  void on_button_URL_Remove_clicked();
  void on_button_PartialFile_clicked();
  void on_button_Tams_clicked();
  void onAddTams(const QString& tams, const QString& endpoint, const QString& oauth, const QString& id,
                 const QString& secret);
  void on_button_config_clicked();
  void on_showWorkerMessage(const QString& title, const QString& message);

signals:
  // A bucket listing ended (all its objects are in the views).
  void listingFinished(bool ok);
  // A worker's message is about to be shown.
  void workerMessage(const QString& title, const QString& message);

private:
  void buildWidgets();
  void storeTargets();
  // The target folder with its separator, or empty after a message.
  bool checkSelection(QString* targetDir);
  void writeStreams(bool encode);
  void loadSources();
  void listBucket(const QString& location);
  void addListed(const QVector<ListedEntry>& batch, int generation);
  void finishListing(int generation, bool ok);
  void showFolderFiles(const QModelIndex& sourceFolder);
  void openTams(const QString& itemText);
  void addTamsFlows(const QString& endpoint, const QList<TamsNodeData>& rows, int generation);
  void rebuildSources();
  QStandardItem* folderItem(const QString& relative);

  QString m_listRoot;  // location of the bucket being listed, with '/'
  QHash<QString, QStandardItem*> m_folders;
  int m_generation = 0;
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};

// Window mode of the program: the event loop's result.
int runWindow(int argc, char** argv);
