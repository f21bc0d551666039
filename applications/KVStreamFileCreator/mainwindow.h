// The window of KVStreamFileCreator: folders on the left, the chosen
// folder's files on the right (clicks build the selection), the target
// directory list (kept in the settings), and the buttons that make plain or
// encoded stream files for the selection or copy the files themselves.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QVector>

class QComboBox;
class QFileSystemModel;
class QPushButton;
class QTextEdit;
class QTreeView;

class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  QComboBox* combo_URL = nullptr;
  QPushButton* button_Connect = nullptr;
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

private:
  void buildWidgets();
  void storeTargets();
  // The target folder with its separator, or empty after a message.
  bool checkSelection(QString* targetDir);
  void writeStreams(bool encode);
};

// Window mode of the program: the event loop's result.
int runWindow(int argc, char** argv);
