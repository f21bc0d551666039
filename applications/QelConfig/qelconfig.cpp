#include "qelconfig.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "kvutil.h"

static void initResources() { Q_INIT_RESOURCE(QelConfig); }

namespace {

constexpr int kNameBuffer = KV_CFG_ENUM_BUFFER;          // names and full paths: 127 characters
constexpr int kTextBuffer = KV_CFG_DEFAULT_TEXT_CAPACITY;  // text values: 259 characters

QByteArray utf8(const QString& s) { return s.toUtf8(); }

// A number as typed. Hexadecimal takes an optional "0x" prefix (so "10" is
// 16 and "0x10" is 16); text that is not a number is 0.
uint32_t parseNumber(const QString& text, bool hex)
{
  QString t = text.trimmed();
  bool ok = false;
  uint32_t v;
  if (hex) {
    if (t.startsWith("0x", Qt::CaseInsensitive)) t = t.mid(2);
    v = t.toUInt(&ok, 16);
  } else {
    v = t.toUInt(&ok, 10);
  }
  return ok ? v : 0;
}

QString hexText(uint32_t v) { return QString("0x%1").arg(v, 8, 16, QChar('0')); }

}  // namespace

QString QelConfig::styleSheetText()
{
  initResources();
  QFile f(":/QelConfig/default.qss");
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray text = f.readAll();
  const int zero = text.indexOf('\0');
  if (zero >= 0) text.truncate(zero);
  return QString::fromUtf8(text);
}

QString QelConfig::shownNumber(uint32_t value)
{
  return QString("(0x%1)\t%2").arg(value, 8, 16, QChar('0')).arg(value);
}

QelConfig::QelConfig(QWidget* parent) : QMainWindow(parent)
{
  buildWidgets();
  browseButton->hide();
  setStyleSheet(styleSheetText());

  connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
  connect(applyButton, &QPushButton::clicked, this, &QelConfig::onApplyClicked);
  connect(reloadButton, &QPushButton::clicked, this, &QelConfig::onReloadClicked);
  connect(newButton, &QPushButton::clicked, newValueDialog, &QWidget::show);
  connect(deleteButton, &QPushButton::clicked, this, &QelConfig::onDeleteClicked);
  connect(hexButton, &QPushButton::clicked, this, &QelConfig::onHexClicked);
  connect(newValueDialog, &NewValueDialog::AddNewValue, this, &QelConfig::onAddNewValue);
  connect(valueList, &QTableView::clicked, this, &QelConfig::onValueClicked);
  connect(valueData, &QLineEdit::textChanged, this, &QelConfig::onValueEdited);
  connect(configTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { onKeyChanged(item); });
  connect(searchInput, &QLineEdit::textChanged, this, &QelConfig::onSearchTextChanged);
  connect(searchResults, &QTableView::doubleClicked, this, &QelConfig::onSearchResultActivated);

  auto table = [](QTableView* view) {
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
  };
  valueModel = new QStandardItemModel(20, 2);
  valueModel->setHorizontalHeaderLabels({"Setting", "Value"});
  valueProxy = new QSortFilterProxyModel;
  valueProxy->setSourceModel(valueModel);
  valueProxy->setSortCaseSensitivity(Qt::CaseInsensitive);
  valueProxy->setDynamicSortFilter(true);
  valueList->setModel(valueProxy);
  table(valueList);
  searchModel = new QStandardItemModel(20, 2);
  searchModel->setHorizontalHeaderLabels({"Setting", "Value"});
  searchResults->setModel(searchModel);
  table(searchResults);

  m_modified = false;
  applyButton->setEnabled(false);
  reloadButton->setEnabled(false);
  loadConfig();
}

QelConfig::~QelConfig()
{
  valueList->setModel(nullptr);
  searchResults->setModel(nullptr);
  delete valueProxy;
  delete valueModel;
  delete searchModel;
  if (m_store) kvCFGClose(m_store, 0);
  m_store = 0;
}

void QelConfig::buildWidgets()
{
  setObjectName("QelConfigClass");
  setWindowTitle("QelConfig");
  resize(650, 460);
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setSpacing(6);
  v->setContentsMargins(11, 11, 11, 11);
  tabWidget = new QTabWidget(central);
  tabWidget->setObjectName("tabWidget");

  auto* advanced = new QWidget;
  advanced->setObjectName("advancedTab");
  auto* h = new QHBoxLayout(advanced);
  h->setSpacing(6);
  h->setContentsMargins(11, 11, 11, 11);
  configTree = new QTreeWidget(advanced);
  configTree->setObjectName("configTree");
  configTree->setMinimumSize(200, 258);
  configTree->setHeaderHidden(true);
  h->addWidget(configTree, 1);
  auto* right = new QVBoxLayout;
  valueList = new QTableView(advanced);
  valueList->setObjectName("valueList");
  right->addWidget(valueList);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  valueData = new QLineEdit(advanced);
  valueData->setObjectName("valueData");
  hexButton = new QPushButton("H", advanced);
  hexButton->setObjectName("hexButton");
  browseButton = new QToolButton(advanced);
  browseButton->setObjectName("browseButton");
  browseButton->setText("...");
  browseButton->setPopupMode(QToolButton::InstantPopup);
  browseButton->setStyleSheet("::menu-indicator{ image: none; }");
  auto* menu = new QMenu(browseButton);
  connect(menu->addAction("Select a file."), &QAction::triggered, this, [this] { browseForValue(false); });
  connect(menu->addAction("Select a folder."), &QAction::triggered, this, [this] { browseForValue(true); });
  browseButton->setMenu(menu);
  newButton = new QPushButton("New", advanced);
  newButton->setObjectName("newButton");
  deleteButton = new QPushButton("Delete", advanced);
  deleteButton->setObjectName("deleteButton");
  for (QWidget* w : {static_cast<QWidget*>(valueData), static_cast<QWidget*>(hexButton),
                     static_cast<QWidget*>(browseButton), static_cast<QWidget*>(newButton),
                     static_cast<QWidget*>(deleteButton)})
    row->addWidget(w);
  right->addLayout(row);
  h->addLayout(right, 4);
  tabWidget->addTab(advanced, "Advanced");

  auto* search = new QWidget;
  search->setObjectName("searchTab");
  auto* sv = new QVBoxLayout(search);
  sv->setSpacing(6);
  sv->setContentsMargins(11, 11, 11, 11);
  searchInput = new QLineEdit(search);
  searchInput->setObjectName("searchInput");
  searchInput->setPlaceholderText("Search for a config key...");
  searchResults = new QTableView(search);
  searchResults->setObjectName("searchResults");
  sv->addWidget(searchInput);
  sv->addWidget(searchResults);
  tabWidget->addTab(search, "Search");
  tabWidget->setCurrentIndex(0);
  v->addWidget(tabWidget);

  auto* bottom = new QHBoxLayout;
  bottom->setObjectName("bottomButtons");
  bottom->setSpacing(6);
  bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  reloadButton = new QPushButton("Reload", central);
  reloadButton->setObjectName("reloadButton");
  applyButton = new QPushButton("Apply", central);
  applyButton->setObjectName("applyButton");
  closeButton = new QPushButton("Close", central);
  closeButton->setObjectName("closeButton");
  bottom->addWidget(reloadButton);
  bottom->addWidget(applyButton);
  bottom->addWidget(closeButton);
  v->addLayout(bottom);
  setCentralWidget(central);
  newValueDialog = new NewValueDialog(this);
}

template <class Fn>
void QelConfig::forEachValue(const QString& key, Fn fn)
{
  const QByteArray k = utf8(key);
  char name[kNameBuffer], unused[kNameBuffer];
  int kind = -1;
  while (kvCFGGetNext(m_store, k.constData(), name, unused, &kind) != -1) {
    if (kind != KV_CFG_KIND_STRING && kind != KV_CFG_KIND_DWORD) continue;
    const QString n = QString::fromUtf8(name);
    const QByteArray path = utf8(key + "\\" + n);
    if (path.size() >= kNameBuffer || kvCFGHasSubKey(m_store, path.constData()) == 1) continue;
    fn(n, kind);
  }
}

void QelConfig::loadConfig()
{
  if (!m_store) {
    char dir[260] = {};
    QString path;
    if (kvOSGetConfigDir(dir, sizeof dir) == 0) {
      path = QString::fromUtf8(dir) + "config.xml";
      if (!kvOSFileExists(utf8(path).constData()))
        QMessageBox::warning(this, "QelConfig", "Error locating master config file.\nDefault will be created.",
                             QMessageBox::Ok);
    }
    ErrOut("Loading config from: <%s> ", utf8(path).constData());
    m_storePath = path;
    m_store = kvCFGOpen(utf8(path).constData(), 0);
  }
  configTree->clear();
  valueModel->removeRows(0, valueModel->rowCount());
  m_updating = true;
  valueData->clear();
  m_updating = false;
  m_valueRow = -1;
  int i = 0;
  for (const char* top : {"Brantor", "XJQ", "Sendrel"}) {
    auto* item = new QTreeWidgetItem(configTree, QStringList{top});
    m_top[i++] = item;
    addKeyItems(top, item);
    item->sortChildren(0, Qt::AscendingOrder);
  }
}

void QelConfig::addKeyItems(const QString& key, QTreeWidgetItem* parent)
{
  const QByteArray k = utf8(key);
  char name[kNameBuffer], unused[kNameBuffer];
  int kind = -1;
  while (kvCFGGetNext(m_store, k.constData(), name, unused, &kind) != -1) {
    if (kind != KV_CFG_KIND_KEY) continue;
    const QString n = QString::fromUtf8(name);
    auto* item = new QTreeWidgetItem(parent, QStringList{n});
    const QString path = key + "\\" + n;
    if (kvCFGHasSubKey(m_store, utf8(path).constData()) == 1) addKeyItems(path, item);
  }
}

QString QelConfig::keyPath(QTreeWidgetItem* item) const
{
  QString path;
  for (QTreeWidgetItem* i = item; i; i = i->parent()) path = path.isEmpty() ? i->text(0) : i->text(0) + "\\" + path;
  return path;
}

void QelConfig::onKeyChanged(QTreeWidgetItem* item)
{
  if (!item) return;
  m_updating = true;
  m_key = keyPath(item);
  fillValueList(m_key);
  valueProxy->sort(0, Qt::AscendingOrder);
  m_updating = false;
}

void QelConfig::fillValueList(const QString& key)
{
  valueModel->removeRows(0, valueModel->rowCount());
  const bool was = m_updating;
  m_updating = true;
  valueData->clear();
  m_updating = was;
  m_valueRow = -1;
  uint32_t last = 0;
  forEachValue(key, [&](const QString& name, int kind) {
    auto* nameItem = new QStandardItem(name);
    nameItem->setData(kind - 1, Qt::UserRole);
    QString shown;
    if (kind == KV_CFG_KIND_STRING) {
      shown = textValue(key, name, {}, false);
    } else {
      last = numberValue(key, name, last, false, false);
      shown = shownNumber(last);
    }
    valueModel->appendRow({nameItem, new QStandardItem(shown)});
  });
}

void QelConfig::onValueClicked(const QModelIndex& index)
{
  if (!index.isValid()) return;
  m_updating = true;
  const QModelIndex first = valueProxy->index(index.row(), 0);
  m_valueName = first.data().toString();
  m_valueRow = index.row();
  m_valueKind = first.data(Qt::UserRole).toInt();
  QString text;
  if (m_valueKind == 0) {
    text = textValue(m_key, m_valueName, {}, false);
  } else {
    const uint32_t v = numberValue(m_key, m_valueName, 260, false, false);
    text = m_hex ? hexText(v) : QString::number(v);
  }
  browseButton->setVisible(m_valueKind == 0);
  hexButton->setVisible(m_valueKind == 1);
  valueData->setText(text);
  m_updating = false;
}

void QelConfig::onSearchTextChanged(const QString& text)
{
  searchModel->removeRows(0, searchModel->rowCount());
  for (QTreeWidgetItem* top : m_top)
    if (top) searchKeys(top, text);
}

void QelConfig::searchKeys(QTreeWidgetItem* item, const QString& text)
{
  for (int c = 0; c < item->childCount(); ++c) {
    QTreeWidgetItem* child = item->child(c);
    const QString key = keyPath(child);
    uint32_t last = 0;
    forEachValue(key, [&](const QString& name, int kind) {
      if (!name.contains(text, Qt::CaseInsensitive)) return;
      QString shown;
      if (kind == KV_CFG_KIND_STRING) {
        shown = textValue(key, name, {}, false);
      } else {
        last = numberValue(key, name, last, false, false);
        shown = shownNumber(last);
      }
      searchModel->appendRow({new SearchResultItem(key + "\\" + name, child), new QStandardItem(shown)});
    });
    if (child->childCount()) searchKeys(child, text);
  }
}

void QelConfig::onSearchResultActivated(const QModelIndex& index)
{
  auto* result = dynamic_cast<SearchResultItem*>(searchModel->item(index.row(), 0));
  if (!result || !result->keyItem) return;
  const QString name = result->text().split('\\').last();
  tabWidget->setCurrentIndex(0);
  configTree->setCurrentItem(result->keyItem);
  for (int r = 0; r < valueProxy->rowCount(); ++r) {
    const QModelIndex at = valueProxy->index(r, 0);
    if (at.data().toString() != name) continue;
    valueList->setCurrentIndex(at);
    valueList->scrollTo(at);
    valueList->selectRow(r);
    onValueClicked(at);
    break;
  }
  for (QTreeWidgetItem* i = result->keyItem; i; i = i->parent()) i->setExpanded(true);
}

QString QelConfig::textValue(const QString& key, const QString& name, const QString& text, bool write)
{
  char buf[kTextBuffer] = {};
  const QByteArray k = utf8(key), n = utf8(name);
  if (write) {
    // Cut at the buffer, on a character boundary.
    QByteArray t = utf8(text);
    if (t.size() >= kTextBuffer) t = utf8(QString::fromUtf8(t.left(kTextBuffer - 1)).remove(QChar::ReplacementCharacter));
    std::memcpy(buf, t.constData(), size_t(t.size()));
    uint32_t len = uint32_t(t.size());
    kvCFGValueString(m_store, k.constData(), n.constData(), buf, &len, 1);
    setModified();
    return QString::fromUtf8(buf);
  }
  uint32_t len = kTextBuffer;
  kvCFGValueString(m_store, k.constData(), n.constData(), buf, &len, 0);
  return QString::fromUtf8(buf);
}

uint32_t QelConfig::numberValue(const QString& key, const QString& name, uint32_t number, bool write, bool mark)
{
  kvCFGValueDword(m_store, utf8(key).constData(), utf8(name).constData(), &number, write ? 1 : 0);
  if (write && mark) setModified();
  return number;
}

void QelConfig::setModified()
{
  m_modified = true;
  applyButton->setEnabled(true);
  reloadButton->setEnabled(true);
}

void QelConfig::onValueEdited(const QString& text)
{
  if (m_updating || m_valueRow < 0) return;
  const QModelIndex first = valueProxy->index(m_valueRow, 0);
  if (!first.isValid()) return;
  const int kind = first.data(Qt::UserRole).toInt();
  QString shown;
  if (kind == 0) {
    shown = textValue(m_key, m_valueName, text, true);
  } else {
    if (text.isEmpty()) return;
    const uint32_t v = numberValue(m_key, m_valueName, parseNumber(text, m_hex), true, true);
    shown = shownNumber(v);
  }
  // The row may move when the proxy sorts again; keep it by its name.
  valueProxy->setData(valueProxy->index(m_valueRow, 1), shown);
  setModified();
}

void QelConfig::onHexClicked()
{
  m_updating = true;
  m_hex = !m_hex;
  hexButton->setText(m_hex ? "D" : "H");
  convertNumberText();
  m_updating = false;
}

void QelConfig::convertNumberText()
{
  const QString t = valueData->text();
  if (m_hex) {
    valueData->setText(hexText(parseNumber(t, false)));
    return;
  }
  QString digits = t.trimmed();
  if (digits.startsWith("0x", Qt::CaseInsensitive)) digits = digits.mid(2);
  bool ok = false;
  const uint32_t v = digits.toUInt(&ok, 16);
  valueData->setText(ok ? QString::number(v) : QString());
}

void QelConfig::browseForValue(bool folder)
{
  if (m_valueRow < 0 || m_valueKind != 0) return;
  QFileDialog dialog(this, QString(), QString(), QString());
  dialog.setFileMode(folder ? QFileDialog::Directory : QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  valueData->setText(dialog.selectedFiles().first());
}

void QelConfig::onAddNewValue(NewValueDialog::Type type, const QString& name, const QString& data)
{
  if (name.isEmpty() || name.contains('\\')) {
    QMessageBox::warning(this, "QelConfig", "A name is needed, without backslashes.", QMessageBox::Ok);
    return;
  }
  switch (type) {
    case NewValueDialog::String:
      textValue(m_key, name, data, true);
      fillValueList(m_key);
      break;
    case NewValueDialog::Numeric:
      setModified();
      numberValue(m_key, name, parseNumber(data, false), true, true);
      fillValueList(m_key);
      break;
    case NewValueDialog::SubKey: {
      kvCFGAddKeyString(m_store, utf8(m_key + "\\" + name).constData(), nullptr, nullptr, 0, 0);
      if (QTreeWidgetItem* cur = configTree->currentItem()) new QTreeWidgetItem(cur, QStringList{name});
      // The store changed whether or not a tree item shows it.
      setModified();
      break;
    }
  }
}

void QelConfig::onDeleteClicked()
{
  QString key, name;
  bool treeKey = false;
  QTreeWidgetItem* cur = configTree->currentItem();
  if (m_valueRow >= 0 && valueList->currentIndex().isValid()) {
    name = valueProxy->index(valueList->currentIndex().row(), 0).data().toString();
    key = m_key;
  } else {
    if (!cur || !cur->parent()) return;
    name = cur->text(0);
    key = keyPath(cur->parent());
    treeKey = true;
  }
  QMessageBox box(QMessageBox::Question, "QelConfig",
                  QString("Are you sure you want to delete the key \"%1\"\n\nfrom \"%2\"").arg(name, key),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::NoButton);
  if (box.exec() != QMessageBox::Yes) return;
  if (treeKey) m_key = key;
  deleteEntry(key, name);
  fillValueList(m_key);
}

void QelConfig::deleteEntry(const QString& key, const QString& name)
{
  kvCFGDeleteValue(m_store, utf8(key).constData(), utf8(name).constData());
  loadConfig();
  setModified();
}

bool QelConfig::save()
{
  if (kvCFGSave(m_store, utf8(m_storePath).constData(), 0) != 0) {
    QMessageBox::warning(this, "QelConfig",
                         QString("Unable to save config.xml.\nDo you have the correct permissions for:\n%1")
                           .arg(QDir::toNativeSeparators(m_storePath)),
                         QMessageBox::Ok);
    return false;
  }
  m_modified = false;
  applyButton->setEnabled(false);
  reloadButton->setEnabled(false);
  return true;
}

void QelConfig::onApplyClicked() { save(); }

void QelConfig::onReloadClicked()
{
  if (m_store) kvCFGClose(m_store, 0);
  m_store = 0;
  loadConfig();
}

void QelConfig::closeEvent(QCloseEvent* event)
{
  if (!m_modified) {
    event->accept();
    return;
  }
  const auto answer = QMessageBox::question(this, "QelConfig", "The configuration has unsaved changes.\nSave them?",
                                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                            QMessageBox::Cancel);
  if (answer == QMessageBox::Discard || (answer == QMessageBox::Save && save())) event->accept();
  else event->ignore();
}
