#include "mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include "kvutil.h"
#include "streamfile.h"

static void initResources() { Q_INIT_RESOURCE(KVStreamFileCreator); }

namespace {

QSettings settings() { return QSettings("Corvane", "KVStreamFileCreator"); }

QString homeRoot()
{
  const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return home.isEmpty() ? QDir::rootPath() : home;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
  initResources();
  buildWidgets();
  setWindowTitle("KVStreamFileCreator");
  QFile qss(":/resources/default.qss");
  if (qss.open(QIODevice::ReadOnly)) {
    QByteArray text = qss.readAll();
    const int zero = text.indexOf('\0');
    if (zero >= 0) text.truncate(zero);
    setStyleSheet(QString::fromLatin1(text));
  }

  fsModel = new QFileSystemModel(this);
  fsModel->setReadOnly(true);
  fsModel->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
  const QString root = homeRoot();
  treeView->setModel(fsModel);
  treeView->setRootIndex(fsModel->setRootPath(root));

  combo_TargetDir->setEditable(true);
  const QStringList stored = settings().value("TargetDirectories").toStringList();
  if (stored.isEmpty()) {
    combo_TargetDir->addItem(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    combo_TargetDir->addItem(QStandardPaths::standardLocations(QStandardPaths::HomeLocation).value(0));
  } else {
    combo_TargetDir->addItems(stored);
  }
  connect(combo_TargetDir->lineEdit(), &QLineEdit::returnPressed, this, &MainWindow::addTarget);

  combo_URL->addItem(root);
  combo_URL->setCurrentIndex(combo_URL->count() - 1);
  connect(button_Exit, &QPushButton::clicked, qApp, &QApplication::quit);
  fileView->setSelectionMode(QAbstractItemView::MultiSelection);
  button_PartialFile->hide();
  QMetaObject::connectSlotsByName(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildWidgets()
{
  if (objectName().isEmpty()) setObjectName("MainWindow");
  resize(868, 600);
  auto* central = new QWidget(this);
  central->setObjectName("centralwidget");
  auto* v = new QVBoxLayout(central);
  v->setObjectName("verticalLayout");
  auto button = [central](const char* name, const char* text) {
    auto* b = new QPushButton(QApplication::translate("MainWindow", text), central);
    b->setObjectName(name);
    return b;
  };
  auto label = [central](const char* name, const char* text) {
    auto* l = new QLabel(QApplication::translate("MainWindow", text), central);
    l->setObjectName(name);
    l->setMinimumSize(70, 0);
    l->setAlignment(Qt::AlignCenter);
    return l;
  };

  auto* row1 = new QHBoxLayout;
  row1->setObjectName("horizontalLayout");
  row1->addWidget(label("label_URL", "URL:"));
  combo_URL = new QComboBox(central);
  combo_URL->setObjectName("combo_URL");
  combo_URL->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row1->addWidget(combo_URL);
  button_Connect = button("button_Connect", "Connect");
  row1->addWidget(button_Connect);
  row1->addItem(new QSpacerItem(40, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));
  v->addLayout(row1);

  auto* row2 = new QHBoxLayout;
  row2->setObjectName("horizontalLayout_2");
  treeView = new QTreeView(central);
  treeView->setObjectName("treeView");
  fileView = new QTreeView(central);
  fileView->setObjectName("fileView");
  row2->addWidget(treeView);
  row2->addWidget(fileView);
  v->addLayout(row2);

  auto* row3 = new QHBoxLayout;
  row3->setObjectName("horizontalLayout_4");
  row3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  textbox_Status = new QTextEdit(central);
  textbox_Status->setObjectName("textbox_Status");
  textbox_Status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
  textbox_Status->setMaximumSize(200, 20);
  textbox_Status->setMouseTracking(false);
  textbox_Status->setFocusPolicy(Qt::NoFocus);
  textbox_Status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  textbox_Status->setReadOnly(true);
  row3->addWidget(textbox_Status);
  v->addLayout(row3);

  auto* row4 = new QHBoxLayout;
  row4->setObjectName("horizontalLayout_3");
  row4->addWidget(label("label_TargetDir", "Target Dir:"));
  combo_TargetDir = new QComboBox(central);
  combo_TargetDir->setObjectName("combo_TargetDir");
  combo_TargetDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row4->addWidget(combo_TargetDir);
  button_TargetDir_Remove = button("button_TargetDir_Remove", "Remove");
  row4->addWidget(button_TargetDir_Remove);
  v->addLayout(row4);

  auto* grid = new QGridLayout;
  grid->setObjectName("gridLayout");
  button_MakeStream = button("button_MakeStream", "Make Stream File");
  button_LocalizeFile = button("button_LocalizeFile", "Localize File");
  button_EncryptStream = button("button_EncryptStream", "Encrypt Stream File");
  button_PartialFile = button("button_PartialFile", "Partial File Restore");
  button_Exit = button("button_Exit", "Exit");
  button_Exit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button_Exit->setMinimumSize(70, 0);
  grid->addWidget(button_MakeStream, 0, 0);
  grid->addWidget(button_LocalizeFile, 0, 1);
  grid->addWidget(button_EncryptStream, 1, 0);
  grid->addWidget(button_PartialFile, 1, 1);
  grid->addItem(new QSpacerItem(100, 20, QSizePolicy::Preferred, QSizePolicy::Minimum), 1, 2);
  grid->addWidget(button_Exit, 1, 3);
  v->addLayout(grid);
  setCentralWidget(central);
}

void MainWindow::storeTargets()
{
  QStringList all;
  for (int i = 0; i < combo_TargetDir->count(); ++i) all << combo_TargetDir->itemText(i);
  settings().setValue("TargetDirectories", all);
}

void MainWindow::addTarget()
{
  const QString text = combo_TargetDir->currentText();
  if (combo_TargetDir->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) combo_TargetDir->addItem(text);
  storeTargets();
}

void MainWindow::on_button_TargetDir_Remove_clicked()
{
  const int at = combo_TargetDir->findText(combo_TargetDir->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (at >= 0) combo_TargetDir->removeItem(at);
  storeTargets();
}

void MainWindow::on_button_Connect_clicked()
{
  // Local folders: the root of the chosen entry.
  if (combo_URL->currentIndex() < 0) {
    ErrOut("ERROR: Invalid URL selection");
    return;
  }
  localMode = true;
  treeView->setRootIndex(fsModel->setRootPath(combo_URL->currentText()));
  on_updateStatus("Local");
}

void MainWindow::on_updateStatus(const QString& status) { textbox_Status->setText(status); }

void MainWindow::on_treeView_clicked(const QModelIndex& index)
{
  if (!localMode || !index.isValid()) return;
  const QString folder = fsModel->filePath(index);
  if (!fileListModel) {
    fileListModel = new QFileSystemModel(this);
    fileListModel->setReadOnly(true);
    fileListModel->setFilter(QDir::Files | QDir::NoDotAndDotDot);
    fileView->setModel(fileListModel);
  }
  fileView->setRootIndex(fileListModel->setRootPath(folder));
  selectedNames.clear();
  selectedPaths.clear();
  fileView->clearSelection();
}

void MainWindow::on_fileView_clicked(const QModelIndex& index)
{
  if (!localMode || !fileListModel || !index.isValid()) return;
  const QModelIndex first = index.sibling(index.row(), 0);
  currentName = fileListModel->fileName(first);
  currentPath = fileListModel->filePath(first);
  // A click toggles the file in the multi-selection.
  const bool selected = fileView->selectionModel()->isSelected(first);
  const int at = selectedPaths.indexOf(currentPath);
  if (selected && at < 0) {
    selectedNames.push_back(currentName);
    selectedPaths.push_back(currentPath);
  } else if (!selected && at >= 0) {
    selectedNames.remove(at);
    selectedPaths.remove(at);
  }
}

QString MainWindow::streamFileName(const QString& name)
{
  const QString component = QString::fromStdString(streamfile::lastComponent(name.toStdString()));
  if (component.isEmpty() || component != name) return {};
  return component + ".stream";
}

bool MainWindow::checkSelection(QString* targetDir)
{
  if (selectedNames.isEmpty()) {
    QMessageBox::information(this, "ERROR: Missing Parameter", "ERROR: No file selected", QMessageBox::Ok);
    return false;
  }
  QString dir = combo_TargetDir->currentText().trimmed();
  if (dir.isEmpty()) {
    QMessageBox::information(this, "ERROR: Missing Parameter", "ERROR: No target directory selected",
                             QMessageBox::Ok);
    return false;
  }
  if (!dir.endsWith('/') && !dir.endsWith('\\')) dir += '/';
  *targetDir = dir;
  return true;
}

void MainWindow::writeStreams(bool encode)
{
  QString dir;
  if (!checkSelection(&dir)) return;
  QStringList failed;
  for (int i = 0; i < selectedNames.size(); ++i) {
    const QString name = streamFileName(selectedNames[i]);
    const std::string location = selectedPaths[i].toStdString();
    if (name.isEmpty() ||
        !streamfile::writeStreamFile((dir + name).toStdString(), location,
                                     encode || streamfile::hasCredentials(location)))
      failed << selectedNames[i];
  }
  on_updateStatus(failed.isEmpty() ? QString("%1 written").arg(selectedNames.size())
                                   : QString("%1 not written").arg(failed.size()));
  if (!failed.isEmpty())
    QMessageBox::warning(this, "KVStreamFileCreator",
                         QString("Could not write the stream files for:\n%1\nin %2").arg(failed.join("\n"), dir),
                         QMessageBox::Ok);
}

void MainWindow::on_button_MakeStream_clicked() { writeStreams(false); }

void MainWindow::on_button_EncryptStream_clicked() { writeStreams(true); }

void MainWindow::on_button_LocalizeFile_clicked()
{
  QString dir;
  if (!checkSelection(&dir)) return;
  QStringList failed;
  for (int i = 0; i < selectedNames.size(); ++i) {
    const QString name = QString::fromStdString(streamfile::lastComponent(selectedNames[i].toStdString()));
    // 1: an existing file of that name is not replaced.
    if (name != selectedNames[i] ||
        kvOSCopyFile(selectedPaths[i].toUtf8().constData(), (dir + name).toUtf8().constData(), 1) != 0)
      failed << selectedNames[i];
  }
  on_updateStatus(failed.isEmpty() ? QString("%1 copied").arg(selectedNames.size())
                                   : QString("%1 not copied").arg(failed.size()));
  if (!failed.isEmpty())
    QMessageBox::warning(this, "KVStreamFileCreator",
                         QString("Could not copy:\n%1\nto %2").arg(failed.join("\n"), dir), QMessageBox::Ok);
}

int runWindow(int argc, char** argv)
{
  QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QApplication app(argc, argv);
  MainWindow w;
  w.show();
  return app.exec();
}
