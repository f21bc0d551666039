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
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QThreadPool>
#include <QSettings>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include "kvutil.h"
#include "partialrestore.h"
#include "sources.h"
#include "tams.h"
#include "streamfile.h"

static void initResources() { Q_INIT_RESOURCE(KVStreamFileCreator); }

namespace {

constexpr int kPathRole = Qt::UserRole + 1;
// Objects handed to the window at once: few enough that adding them never
// holds the GUI thread long.
constexpr int kBatch = 500;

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

  itemModel = new QStandardItemModel(this);
  folderProxy = new TreeSortFilterProxyModel("Folder");
  fileProxy = new TreeSortFilterProxyModel("File");
  folderProxy->setSourceModel(itemModel);
  fileProxy->setSourceModel(itemModel);
  qRegisterMetaType<QVector<ListedEntry>>("QVector<ListedEntry>");
  loadSources();
  combo_URL->addItem(root);
  combo_URL->setCurrentIndex(combo_URL->count() - 1);
  connect(button_Exit, &QPushButton::clicked, qApp, &QApplication::quit);
  // A listing's Name column fits the folders shown, deeper ones too once
  // opened.
  auto fitNames = [this] {
    if (treeView->model() == folderProxy) treeView->resizeColumnToContents(0);
  };
  connect(treeView, &QTreeView::expanded, this, fitNames);
  connect(treeView, &QTreeView::collapsed, this, fitNames);
  fileView->setSelectionMode(QAbstractItemView::MultiSelection);
  qRegisterMetaType<QList<TamsNodeData>>("QList<TamsNodeData>");
  connect(config_button, &QPushButton::clicked, this, &MainWindow::on_button_config_clicked);
  toolDir = QCoreApplication::applicationDirPath();
  updatePartialButton();
  QMetaObject::connectSlotsByName(this);
}

MainWindow::~MainWindow()
{
  // A listing still running stops at its next object; its queued batches go
  // with the window.
  m_stop->store(true);
  QThreadPool::globalInstance()->waitForDone();
  delete folderProxy;
  delete fileProxy;
}

void MainWindow::updatePartialButton()
{
  button_PartialFile->setVisible(QFileInfo(toolDir + "/wexlcopy").isExecutable());
}

void MainWindow::on_button_PartialFile_clicked()
{
  const QString target = combo_TargetDir->currentText().trimmed();
  // A new selection or target gets a new dialog; one whose copy still runs
  // is kept and refuses a second start.
  if (restoreDialog && !restoreDialog->job->isRunning() &&
      (restoreDialog->property("source").toString() != currentPath ||
       restoreDialog->property("target").toString() != target)) {
    delete restoreDialog;
    restoreDialog = nullptr;
  }
  if (!restoreDialog) {
    restoreDialog = new PartialRestoreDialog(currentPath, target, sourceFrameRate(currentPath), this, toolDir);
    restoreDialog->setProperty("source", currentPath);
    restoreDialog->setProperty("target", target);
  }
  restoreDialog->show();
}

void TreeSortFilterProxyModel::setFolder(const QModelIndex& folder)
{
  m_folder = folder;
  invalidateFilter();
}

bool TreeSortFilterProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const
{
  const QModelIndex at = sourceModel()->index(row, 0, parent);
  const QString kind = at.data(Qt::WhatsThisRole).toString();
  if (m_kind == "Folder") return kind == "Root" || kind == "Folder";
  if (kind == "File") return m_folder.isValid() && parent == QModelIndex(m_folder);
  // The shown folder and the folders that lead to it.
  for (QModelIndex i = m_folder; i.isValid(); i = i.parent())
    if (i == at) return true;
  return false;
}

void MainWindow::loadSources()
{
  const QDir dir(configDir());
  for (const QString& file : dir.entryList({"*.csv"}, QDir::Files)) {
    Credentials c;
    if (!readCredentials(dir.filePath(file), &c)) continue;
    auto* u = new URL(c.key, c.secret, c.region, file.left(file.size() - 4), c.site, 0);
    u->setParent(this);
    urlList << u;
    combo_URL->addItem(u->itemText());
  }
  for (const QString& file : dir.entryList({"*.json"}, QDir::Files)) {
    const QString host = file.left(file.size() - 5);
    if (!tamsHostListed(host)) continue;
    auto* u = new URL({}, {}, {}, {}, host, 1);
    u->setParent(this);
    urlList << u;
    combo_URL->addItem(u->itemText());
  }
  combo_URL->setMaxVisibleItems(12);
}

void MainWindow::rebuildSources()
{
  urlList.clear();
  combo_URL->clear();
  loadSources();
  combo_URL->addItem(homeRoot());
}

void MainWindow::on_button_config_clicked()
{
  if (!configDialog) configDialog = new ConfigDialog(this);
  configDialog->show();
}

void MainWindow::on_button_Tams_clicked()
{
  if (!tamsDialog) {
    tamsDialog = new TamsDialog(this);
    connect(tamsDialog, &TamsDialog::addTams, this, &MainWindow::onAddTams);
  }
  tamsDialog->show();
}

void MainWindow::onAddTams(const QString& tams, const QString& endpoint, const QString& oauth, const QString& id,
                           const QString& secret)
{
  const QString problem = registerTams(tamsHost(tams), endpoint, oauth, id, secret);
  if (!problem.isEmpty()) on_showWorkerMessage("Unable to create file", problem);
  rebuildSources();
}

void MainWindow::on_showWorkerMessage(const QString& title, const QString& message)
{
  // Server replies are shown as they are, never read as rich text.
  emit workerMessage(title, message);
  QMessageBox box(QMessageBox::Information, title, message, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void MainWindow::openTams(const QString& itemText)
{
  treeView->setModel(nullptr);
  fileView->setModel(nullptr);
  const QString host = itemText.section("//", 1, 1);
  localMode = false;
  tamsMode = true;
  itemModel->clear();
  itemModel->setHorizontalHeaderLabels({"Label", "Id", "Format", "Created"});
  m_folders.clear();
  auto* root = new QStandardItem(style()->standardIcon(QStyle::SP_DirIcon), itemText);
  root->setData("Root", Qt::WhatsThisRole);
  root->setData(host, kPathRole);
  root->setEditable(false);
  itemModel->invisibleRootItem()->appendRow(root);
  treeView->setColumnWidth(0, 150);
  const int generation = m_generation;
  QPointer<MainWindow> self(this);
  auto stop = m_stop;
  QThreadPool::globalInstance()->start([self, host, generation, stop] {
    auto message = [&](const QString& title, const QString& text, const QString& status) {
      if (stop->load()) return;
      QMetaObject::invokeMethod(self, [s = self, title, text, status, generation] {
        if (!s || generation != s->m_generation) return;
        s->on_updateStatus(status);
        s->on_showWorkerMessage(title, text);
      }, Qt::QueuedConnection);
    };
    QString configPath;
    const QString endpoint = ::tamsEndpoint(host, &configPath);
    if (endpoint.isEmpty()) {
      ErrOut("ERROR: Unable to open TAMS config file <%s> ", configPath.toUtf8().constData());
      message("ERROR: Unable to open TAMS config file",
              QString("ERROR: Unable to open TAMS config file <%1>").arg(configPath), "Finished");
      return;
    }
    QMetaObject::invokeMethod(self, [s = self, generation] {
      if (s && generation == s->m_generation) s->on_updateStatus("Connecting");
    }, Qt::QueuedConnection);
    const QString location = "https://" + host + endpoint + "flows?limit=300";
    const QByteArray loc = location.toUtf8();
    KVHANDLE h = kvOSCreateFile(loc.constData(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                                nullptr);
    if (h == KV_INVALID_HANDLE_VALUE) {
      const uint32_t e = kvOSGetLastError();
      ErrOut("ERROR: Unable to open <%s>, error %u 0x%08X ", loc.constData(), e, e);
      message("ERROR: Unable to open", QString("ERROR: Unable to open <%1>").arg(location), "Finished");
      return;
    }
    const int64_t size = kvOSGetFileSizeEx(h, nullptr);
    if (size >= 0 && size <= 9) {
      const uint32_t e = kvOSGetLastError();
      ErrOut("ERROR: Flow too small <%s>, error %u 0x%08X ", loc.constData(), e, e);
      kvOSCloseFile(h);
      message("ERROR: Flow too small", QString("ERROR: Flow too small <%1>").arg(location), "Finished");
      return;
    }
    QByteArray body(int(size < 0 ? 0x100000 : size), '\0');
    uint32_t got = 0;
    kvOSSeek(h, 0);
    const bool read = kvOSReadFile(h, body.data(), uint32_t(body.size()), &got, nullptr) != 0;
    kvOSCloseFile(h);
    if (!read) {
      const uint32_t e = kvOSGetLastError();
      ErrOut("ERROR: Error reading flow <%s>, error %u 0x%08X ", loc.constData(), e, e);
      message("ERROR: Error reading flow", QString("ERROR: Error reading flow <%1>").arg(location), "Finished");
      return;
    }
    body.truncate(int(got));
    bool isArray = false;
    const QList<TamsNodeData> rows = groupFlows(body, &isArray);
    if (rows.isEmpty()) {
      message("ERROR: Unable to read flow", QString::fromUtf8(body), "ERROR trying to connect");
      return;
    }
    if (stop->load()) return;
    QMetaObject::invokeMethod(self, [s = self, endpoint, rows, generation] {
      if (s) s->addTamsFlows(endpoint, rows, generation);
    }, Qt::QueuedConnection);
  });
}

void MainWindow::addTamsFlows(const QString& endpoint, const QList<TamsNodeData>& rows, int generation)
{
  if (generation != m_generation) return;
  on_updateStatus("Adding flows to display");
  tamsEndpoint = endpoint;
  QStandardItem* parent = itemModel->item(0);
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const TamsNodeData& d : rows) {
    auto* label = new QStandardItem(fileIcon, d.label);
    label->setData("File", Qt::WhatsThisRole);
    label->setData(QVariant::fromValue(d), kPathRole);
    QList<QStandardItem*> row{label, new QStandardItem(d.id), new QStandardItem(d.format),
                              new QStandardItem(d.created)};
    for (QStandardItem* i : row) i->setEditable(false);
    parent->appendRow(row);
    on_updateStatus("Adding: " + d.label);
  }
  on_updateStatus("Finished");
  treeView->setModel(folderProxy);
  showFolderFiles(folderProxy->mapToSource(folderProxy->index(0, 0)));
  emit listingFinished(true);
}

void MainWindow::on_button_Add_clicked()
{
  if (!addDialog) {
    addDialog = new AddDialog(this);
    connect(addDialog, &AddDialog::addUrl, this, &MainWindow::onAddUrl);
  }
  addDialog->show();
}

void MainWindow::onAddUrl(const QString& key, const QString& secret, const QString& region, const QString& bucket,
                          const QString& site)
{
  auto* u = new URL(key, secret, region, bucket, site, 0);
  u->setParent(this);
  if (u->writeCredentials() != 0)
    QMessageBox::warning(this, "KVStreamFileCreator",
                         QString("Could not write the credentials file\n%1\nThe source lasts until the program ends.")
                           .arg(u->credentialsPath()),
                         QMessageBox::Ok);
  urlList << u;
  const int at = qMax(0, combo_URL->count() - 1);
  combo_URL->insertItem(at, u->itemText());
  combo_URL->setCurrentIndex(at);
}

void MainWindow::on_button_Params_clicked()
{
  const int at = combo_URL->currentIndex();
  if (at < 0 || at >= urlList.size()) return;
  paramDialog = new ParamDialog(this, at, urlList[at]);
  paramDialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(paramDialog, &ParamDialog::updateUrl, this, &MainWindow::onUpdateUrl);
  paramDialog->show();
}

void MainWindow::onUpdateUrl(const QString& key, const QString& secret, const QString& region, const QString& bucket,
                             URL* target, int index)
{
  // The entry is found by its pointer: the list may have been rebuilt while
  // the dialog was open, and then the index no longer names it. A target no
  // longer listed becomes a new source, as "New S3" would add it.
  const int at = urlList.indexOf(target);
  if (at < 0) {
    onAddUrl(key, secret, region, bucket, target ? target->site : QString());
    return;
  }
  Q_UNUSED(index);
  auto* u = new URL(key, secret, region, bucket, target->site, 0);
  u->setParent(this);
  if (u->writeCredentials() != 0) {
    QMessageBox::warning(this, "KVStreamFileCreator",
                         QString("Could not write the credentials file\n%1\nThe source lasts until the program ends.")
                           .arg(u->credentialsPath()),
                         QMessageBox::Ok);
  } else if (!(target->kind & 0xFF) && target->credentialsPath() != u->credentialsPath()) {
    // A renamed bucket replaces the old source rather than leaving it to
    // come back at the next start.
    QFile::remove(target->credentialsPath());
  }
  urlList[at] = u;
  combo_URL->setCurrentIndex(at);
  combo_URL->setItemText(at, u->itemText());
}

void MainWindow::on_button_URL_Remove_clicked()
{
  const int at = combo_URL->findText(combo_URL->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (at < 0) return;
  if (at < urlList.size()) {
    // The saved source goes with it: its credentials file for a bucket.
    URL* u = urlList[at];
    const QString path = (u->kind & 0xFF) ? configDir() + u->site + ".json" : u->credentialsPath();
    const QByteArray p = path.toUtf8();
    if (kvOSFileExists(p.constData()) && kvOSDeleteFile(p.constData()) != 0)
      QMessageBox::information(this, "Unable to delete file", QString("Unable to delete file <%1>").arg(path),
                               QMessageBox::Ok);
    urlList.removeAt(at);
  }
  combo_URL->removeItem(at);
}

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
  button_Params = button("button_Params", "Params");
  row1->addWidget(button_Params);
  button_Tams = button("button_Tams", "New Tams");
  row1->addWidget(button_Tams);
  button_Add = button("button_Add", "New S3");
  row1->addWidget(button_Add);
  button_Connect = button("button_Connect", "Connect");
  row1->addWidget(button_Connect);
  row1->addItem(new QSpacerItem(40, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));
  config_button = button("config_button", "Config");
  row1->addWidget(config_button);
  button_URL_Remove = button("button_URL_Remove", "Remove");
  row1->addWidget(button_URL_Remove);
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
  entryCount = 0;
  const int at = combo_URL->currentIndex();
  if (at < 0) {
    ErrOut("ERROR: Invalid URL selection");
    return;
  }
  selectedNames.clear();
  selectedPaths.clear();
  ++m_generation;
  if (combo_URL->currentText().contains("tamss://")) {
    openTams(combo_URL->currentText());
    return;
  }
  tamsMode = false;
  const QString location = at < urlList.size() ? urlList[at]->url : combo_URL->currentText().trimmed();
  if (at < urlList.size() && kvOSIsNetworkSource(location.toUtf8().constData())) {
    treeView->setModel(nullptr);
    fileView->setModel(nullptr);
    on_updateStatus("Connecting");
    listBucket(location);
    return;
  }
  localMode = true;
  const QString folder = location.isEmpty() ? homeRoot() : location;
  treeView->setModel(fsModel);
  treeView->setRootIndex(fsModel->setRootPath(folder));
  fileView->setModel(nullptr);
}

void MainWindow::listBucket(const QString& location)
{
  localMode = false;
  itemModel->clear();
  itemModel->setHorizontalHeaderLabels({"Name", "Size", "Kind", "Date"});
  m_folders.clear();
  m_listRoot = location.endsWith('/') ? location : location + "/";
  auto* root = new QStandardItem(style()->standardIcon(QStyle::SP_DirIcon), location.section('/', -1));
  root->setData("Root", Qt::WhatsThisRole);
  root->setData(location, kPathRole);
  root->setEditable(false);
  itemModel->invisibleRootItem()->appendRow(root);
  m_folders.insert(QString(), root);
  treeView->setColumnWidth(0, 150);

  // The listing runs in the pool; batches of objects come back queued to the
  // GUI thread, which builds the items.
  const QByteArray name = location.toUtf8();
  const int generation = m_generation;
  QPointer<MainWindow> self(this);
  auto stop = m_stop;
  QThreadPool::globalInstance()->start([self, name, generation, stop] {
    struct Ctx {
      QPointer<MainWindow> self;
      int generation;
      std::shared_ptr<std::atomic<bool>> stop;
      QVector<ListedEntry> batch;
      void flush()
      {
        if (batch.isEmpty() || stop->load()) return;
        QVector<ListedEntry> b;
        b.swap(batch);
        QMetaObject::invokeMethod(self, [s = self, b, g = generation] {
          if (s) s->addListed(b, g);
        }, Qt::QueuedConnection);
      }
    } ctx{self, generation, stop, {}};
    const int64_t n = kvOSRecurseDirectory(
      name.constData(),
      [](void* user, const char* entry, int64_t size) {
        auto* c = static_cast<Ctx*>(user);
        c->batch.push_back({QString::fromUtf8(entry), size});
        if (c->batch.size() >= kBatch) c->flush();
        return c->stop->load() ? 1 : 0;
      },
      &ctx);
    ctx.flush();
    if (stop->load()) return;
    const bool ok = n >= 0;
    QMetaObject::invokeMethod(self, [s = self, generation, ok] {
      if (s) s->finishListing(generation, ok);
    }, Qt::QueuedConnection);
  });
}

QStandardItem* MainWindow::folderItem(const QString& relative)
{
  auto it = m_folders.constFind(relative);
  if (it != m_folders.constEnd()) return *it;
  const int cut = relative.lastIndexOf('/');
  QStandardItem* parent = folderItem(cut < 0 ? QString() : relative.left(cut));
  auto* item = new QStandardItem(style()->standardIcon(QStyle::SP_DirIcon), relative.mid(cut + 1));
  item->setData("Folder", Qt::WhatsThisRole);
  item->setData(m_listRoot + relative, kPathRole);
  item->setEditable(false);
  parent->appendRow(item);
  m_folders.insert(relative, item);
  return item;
}

void MainWindow::addListed(const QVector<ListedEntry>& batch, int generation)
{
  if (generation != m_generation || batch.isEmpty()) return;
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const ListedEntry& e : batch) {
    if (!e.name.startsWith(m_listRoot)) continue;
    const QString relative = e.name.mid(m_listRoot.size());
    const int cut = relative.lastIndexOf('/');
    QStandardItem* parent = folderItem(cut < 0 ? QString() : relative.left(cut));
    auto* item = new QStandardItem(fileIcon, relative.mid(cut + 1));
    item->setData("File", Qt::WhatsThisRole);
    item->setData(e.name, kPathRole);
    item->setEditable(false);
    parent->appendRow(item);
  }
  entryCount += batch.size();
  // The status names host, bucket and object, never the credentials.
  char host[KV_S3_TEXT_MAX], bucket[KV_S3_TEXT_MAX], object[KV_S3_TEXT_MAX];
  const QString last = kvOSAwsParse(batch.back().name.toUtf8().constData(), nullptr, nullptr, host, bucket, object) == 0
                         ? QString("%1/%2/%3").arg(host, bucket, QString::fromUtf8(object))
                         : QString();
  textbox_Status->setText(QString("Count: %1 | Adding: %2").arg(entryCount).arg(last));
}

void MainWindow::finishListing(int generation, bool ok)
{
  if (generation != m_generation) return;
  textbox_Status->setText(ok ? QString("Count: %1 | Finished").arg(entryCount)
                             : QString("Count: %1 | Listing failed").arg(entryCount));
  treeView->setModel(folderProxy);
  const QModelIndex root = folderProxy->index(0, 0);
  treeView->expand(root);
  treeView->resizeColumnToContents(0);
  showFolderFiles(folderProxy->mapToSource(root));
  emit listingFinished(ok);
}

void MainWindow::showFolderFiles(const QModelIndex& sourceFolder)
{
  fileProxy->setFolder(sourceFolder);
  fileView->setModel(fileProxy);
  const QModelIndex at = fileProxy->mapFromSource(sourceFolder);
  if (at.isValid()) fileView->setRootIndex(at);
  else fileView->setModel(nullptr);
}

void MainWindow::on_updateStatus(const QString& status)
{
  if (status != "Connecting" && status != "Finished") ++entryCount;
  textbox_Status->setText(status == "Connecting" ? status : QString("Count: %1 | %2").arg(entryCount).arg(status));
}

void MainWindow::on_treeView_clicked(const QModelIndex& index)
{
  if (!index.isValid()) return;
  if (!localMode) {
    showFolderFiles(folderProxy->mapToSource(index));
    return;
  }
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
  if (!index.isValid()) return;
  const QModelIndex first = index.sibling(index.row(), 0);
  if (localMode) {
    if (!fileListModel) return;
    currentName = fileListModel->fileName(first);
    currentPath = fileListModel->filePath(first);
  } else if (tamsMode) {
    const QModelIndex src = fileProxy->mapToSource(first);
    if (!src.isValid() || !src.data(kPathRole).canConvert<TamsNodeData>()) return;
    const TamsNodeData d = src.data(kPathRole).value<TamsNodeData>();
    currentName = d.id;
    currentPath = d.label;
  } else {
    const QModelIndex src = fileProxy->mapToSource(first);
    if (!src.isValid()) return;
    currentName = src.data().toString();
    currentPath = src.data(kPathRole).toString();
  }
  // A click toggles the file in the selection.
  const int at = selectedPaths.indexOf(currentPath);
  if (at < 0) {
    selectedNames.push_back(currentName);
    selectedPaths.push_back(currentPath);
  } else {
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
    // A flow: named after its label, naming the store's flow by its id.
    const QString name = streamFileName(tamsMode ? selectedPaths[i] : selectedNames[i]);
    const std::string location = tamsMode ? (combo_URL->currentText() + tamsEndpoint + "flows/" + selectedNames[i])
                                              .toStdString()
                                          : selectedPaths[i].toStdString();
    if (name.isEmpty() ||
        !streamfile::writeStreamFile((dir + name).toStdString(), location,
                                     encode || streamfile::hasCredentials(location)))
      failed << (tamsMode ? selectedPaths[i] : selectedNames[i]);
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
    if (name != selectedNames[i] || !streamfile::copyLocation(selectedPaths[i].toStdString(), (dir + name).toStdString()))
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
