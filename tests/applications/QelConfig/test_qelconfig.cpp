// QelConfig on the offscreen platform over a store written to a private
// configuration folder: the key tree, value table and search as the store
// holds them; edits, the number base, adding and deleting, Apply (the file
// passes xmllint and xmllint reads the change back, as does a fresh
// kvCFGOpen), a failing save, Reload, and Close with unsaved changes.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "processapp.h"

#include "configscratch.h"
#include "kvutil.h"
#include "qelconfig.h"
#include "toolrun.h"

using namespace lumrixtest;

namespace {

QApplication* app() { return processApplication("test_qelconfig"); }

// Answers the next message box with `button` and keeps its text.
void answerNextBox(QMessageBox::StandardButton button, QString* text = nullptr, int* count = nullptr)
{
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (text) *text = box->text();
    if (count) ++*count;
    if (QAbstractButton* b = box->button(button)) b->click();
    else box->reject();
  });
}

class QelConfigTest : public ::testing::Test {
protected:
  std::unique_ptr<ConfigScratch> scratch;
  std::string store;
  std::unique_ptr<QelConfig> w;

  void SetUp() override
  {
    app();
    scratch = std::make_unique<ConfigScratch>("qelconfig");
    store = scratch->dir() + "/config.xml";
    KVCFGHANDLE h = kvCFGOpen(store.c_str(), 0);
    auto text = [&](const char* key, const char* name, const char* value) {
      uint32_t len = 0;
      kvCFGValueString(h, key, name, const_cast<char*>(value), &len, 1);
    };
    auto number = [&](const char* key, const char* name, uint32_t value) { kvCFGValueDword(h, key, name, &value, 1); };
    text("Brantor", "TopCam", "held by the top key");
    text("Brantor\\Zeta", "Note", "z");
    text("Brantor\\PlugIns\\kvx_MXF", "CamName", "A-cam");
    number("Brantor\\PlugIns\\kvx_MXF", "Threads", 26);
    number("Brantor\\PlugIns\\kvx_MOV", "Camera", 255);
    kvCFGAddKeyString(h, "Brantor\\Alpha\\Deep", nullptr, nullptr, 0, 0);
    text("XJQ\\Config", "OutputDir", "/media/qc");
    number("XJQ\\Config", "CAMERA_COUNT", 3);
    kvCFGAddKeyString(h, "Sendrel", nullptr, nullptr, 0, 0);
    ASSERT_EQ(kvCFGSave(h, nullptr, 0), 0);
    kvCFGClose(h, 0);
    w = std::make_unique<QelConfig>();
    w->show();
  }
  void TearDown() override
  {
    kvCFGDisableSave(0);
    if (w && w->isVisible()) {
      if (w->isModified()) answerNextBox(QMessageBox::Discard);
      w->close();
    }
    w.reset();
    scratch.reset();
  }

  QTreeWidgetItem* item(const QString& path)
  {
    const QStringList parts = path.split('\\');
    QTreeWidgetItem* at = nullptr;
    for (int i = 0; i < w->configTree->topLevelItemCount(); ++i)
      if (w->configTree->topLevelItem(i)->text(0) == parts[0]) at = w->configTree->topLevelItem(i);
    for (int p = 1; at && p < parts.size(); ++p) {
      QTreeWidgetItem* next = nullptr;
      for (int c = 0; c < at->childCount(); ++c)
        if (at->child(c)->text(0) == parts[p]) next = at->child(c);
      at = next;
    }
    return at;
  }
  QStringList children(const QString& path)
  {
    QStringList names;
    if (QTreeWidgetItem* i = item(path))
      for (int c = 0; c < i->childCount(); ++c) names << i->child(c)->text(0);
    return names;
  }
  QStringList rows(QAbstractItemModel* m)
  {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString() + "=" + m->index(r, 1).data().toString();
    return out;
  }
  void selectKey(const QString& path)
  {
    QTreeWidgetItem* i = item(path);
    ASSERT_NE(i, nullptr) << path.toStdString();
    w->configTree->setCurrentItem(i);
  }
  void clickValue(const QString& name)
  {
    QAbstractItemModel* m = w->valueList->model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->index(r, 0).data().toString() == name) {
        const QRect rect = w->valueList->visualRect(m->index(r, 0));
        QTest::mouseClick(w->valueList->viewport(), Qt::LeftButton, {}, rect.center());
        return;
      }
    ADD_FAILURE() << "no row " << name.toStdString();
  }
  void type(const QString& text)
  {
    w->valueData->selectAll();
    QTest::keyClicks(w->valueData, text);
  }
  // The value as the store file holds it, read by xmllint.
  std::string fileValue(const std::string& key, const std::string& name)
  {
    std::string xpath = "string(/LumrixConfig";
    size_t at = 0;
    while (true) {
      size_t next = key.find('\\', at);
      xpath += "/Key[@name='" + key.substr(at, next - at) + "']";
      if (next == std::string::npos) break;
      at = next + 1;
    }
    xpath += "/Value[@name='" + name + "']/@value)";
    return run("xmllint --xpath \"" + xpath + "\" " + store);
  }
};

TEST_F(QelConfigTest, TreeAndValuesAsTheStoreHoldsThem)
{
  ASSERT_EQ(w->configTree->topLevelItemCount(), 3);
  EXPECT_EQ(w->configTree->topLevelItem(0)->text(0), "Brantor");
  EXPECT_EQ(w->configTree->topLevelItem(1)->text(0), "XJQ");
  EXPECT_EQ(w->configTree->topLevelItem(2)->text(0), "Sendrel");
  EXPECT_EQ(children("Brantor"), (QStringList{"Alpha", "PlugIns", "Zeta"})) << "sorted, no values";
  EXPECT_EQ(children("Brantor\\PlugIns"), (QStringList{"kvx_MXF", "kvx_MOV"})) << "store order below";
  EXPECT_EQ(children("Brantor\\PlugIns\\kvx_MXF"), QStringList{}) << "a key of values only is a leaf";
  EXPECT_EQ(children("Brantor\\Alpha"), QStringList{"Deep"});
  EXPECT_EQ(w->tabWidget->currentIndex(), 0);
  EXPECT_FALSE(w->applyButton->isEnabled());
  EXPECT_FALSE(w->reloadButton->isEnabled());

  selectKey("Brantor\\PlugIns\\kvx_MXF");
  EXPECT_EQ(rows(w->valueList->model()), (QStringList{"CamName=A-cam", "Threads=(0x0000001a)\t26"}));
  clickValue("Threads");
  EXPECT_EQ(w->valueData->text(), "26");
  EXPECT_TRUE(w->hexButton->isVisibleTo(w.get()));
  EXPECT_FALSE(w->browseButton->isVisibleTo(w.get()));
  QTest::mouseClick(w->hexButton, Qt::LeftButton);
  EXPECT_EQ(w->valueData->text(), "0x0000001a");
  EXPECT_EQ(w->hexButton->text(), "D");
  QTest::mouseClick(w->hexButton, Qt::LeftButton);
  EXPECT_EQ(w->valueData->text(), "26");
  EXPECT_EQ(w->hexButton->text(), "H");
  EXPECT_FALSE(w->isModified()) << "switching the base changes nothing";
  clickValue("CamName");
  EXPECT_EQ(w->valueData->text(), "A-cam");
  EXPECT_TRUE(w->browseButton->isVisibleTo(w.get()));
  EXPECT_FALSE(w->hexButton->isVisibleTo(w.get()));

  selectKey("XJQ\\Config");
  EXPECT_EQ(w->valueData->text(), "") << "another key leaves no value selected";
  EXPECT_EQ(rows(w->valueList->model()), (QStringList{"CAMERA_COUNT=(0x00000003)\t3", "OutputDir=/media/qc"}));
}

TEST_F(QelConfigTest, SearchListsValuesBelowTheTopKeysAndGoesToThem)
{
  QTest::keyClicks(w->searchInput, "cam");
  EXPECT_EQ(rows(w->searchModel), (QStringList{"Brantor\\PlugIns\\kvx_MXF\\CamName=A-cam",
                                               "Brantor\\PlugIns\\kvx_MOV\\Camera=(0x000000ff)\t255",
                                               "XJQ\\Config\\CAMERA_COUNT=(0x00000003)\t3"}));
  w->searchInput->clear();
  EXPECT_EQ(w->searchModel->rowCount(), 6) << rows(w->searchModel).join("|").toStdString();

  w->tabWidget->setCurrentIndex(1);
  w->searchInput->setText("camera");
  ASSERT_EQ(w->searchModel->rowCount(), 2);
  w->onSearchResultActivated(w->searchModel->index(0, 0));
  EXPECT_EQ(w->tabWidget->currentIndex(), 0);
  EXPECT_EQ(w->configTree->currentItem(), item("Brantor\\PlugIns\\kvx_MOV"));
  EXPECT_TRUE(item("Brantor\\PlugIns")->isExpanded());
  EXPECT_TRUE(item("Brantor")->isExpanded());
  EXPECT_EQ(w->valueList->currentIndex().data().toString(), "Camera");
  EXPECT_EQ(w->valueData->text(), "255");
}

TEST_F(QelConfigTest, EditsApplyToTheFile)
{
  LUMRIX_NEED_TOOLS("xmllint");
  selectKey("Brantor\\PlugIns\\kvx_MXF");
  clickValue("CamName");
  type("B-cam");
  EXPECT_TRUE(w->applyButton->isEnabled());
  EXPECT_TRUE(w->reloadButton->isEnabled());
  EXPECT_EQ(rows(w->valueList->model())[0], "CamName=B-cam");

  clickValue("Threads");
  QTest::mouseClick(w->hexButton, Qt::LeftButton);
  type("10");  // hexadecimal without its prefix
  EXPECT_EQ(rows(w->valueList->model())[1], "Threads=(0x00000010)\t16");
  type("0x20");
  EXPECT_EQ(rows(w->valueList->model())[1], "Threads=(0x00000020)\t32");
  type("zz");
  EXPECT_EQ(rows(w->valueList->model())[1], "Threads=(0x00000000)\t0");
  QTest::mouseClick(w->hexButton, Qt::LeftButton);
  type("4000000000");
  EXPECT_EQ(fileValue("Brantor\\PlugIns\\kvx_MXF", "CamName"), "A-cam") << "nothing written before Apply";

  QTest::mouseClick(w->applyButton, Qt::LeftButton);
  EXPECT_FALSE(w->applyButton->isEnabled());
  EXPECT_FALSE(w->reloadButton->isEnabled());
  EXPECT_FALSE(w->isModified());
  EXPECT_EQ(system(("xmllint --noout " + store).c_str()), 0);
  EXPECT_EQ(fileValue("Brantor\\PlugIns\\kvx_MXF", "CamName"), "B-cam");
  EXPECT_EQ(fileValue("Brantor\\PlugIns\\kvx_MXF", "Threads"), "4000000000");
  KVCFGHANDLE h = kvCFGOpen(store.c_str(), 0);
  char buf[260] = {};
  uint32_t len = sizeof buf, n = 0;
  EXPECT_EQ(kvCFGValueString(h, "Brantor\\PlugIns\\kvx_MXF", "CamName", buf, &len, 0), 0);
  EXPECT_STREQ(buf, "B-cam");
  EXPECT_EQ(kvCFGValueDword(h, "Brantor\\PlugIns\\kvx_MXF", "Threads", &n, 0), 0);
  EXPECT_EQ(n, 4000000000u);
  kvCFGClose(h, 0);
}

TEST_F(QelConfigTest, FailedSaveNamesTheStoreAndKeepsApply)
{
  selectKey("XJQ\\Config");
  clickValue("OutputDir");
  type("/srv/out");
  kvCFGDisableSave(1);
  QString text;
  answerNextBox(QMessageBox::Ok, &text);
  QTest::mouseClick(w->applyButton, Qt::LeftButton);
  EXPECT_EQ(text, QString("Unable to save config.xml.\nDo you have the correct permissions for:\n") +
                    QString::fromStdString(store));
  EXPECT_TRUE(w->applyButton->isEnabled());
  EXPECT_TRUE(w->isModified());
  kvCFGDisableSave(0);

  // Reload drops the change and leaves the buttons as they were.
  w->onReloadClicked();
  EXPECT_TRUE(w->applyButton->isEnabled());
  selectKey("XJQ\\Config");
  EXPECT_EQ(rows(w->valueList->model())[1], "OutputDir=/media/qc");
}

TEST_F(QelConfigTest, AddAndDelete)
{
  LUMRIX_NEED_TOOLS("xmllint");
  selectKey("XJQ\\Config");
  NewValueDialog* d = w->newValueDialog;
  auto add = [&](int type, const char* name, const char* value) {
    QTest::mouseClick(w->newButton, Qt::LeftButton);
    EXPECT_TRUE(d->isVisible());
    d->typeComboBox->setCurrentIndex(type);
    d->nameLineEdit->setText(name);
    d->valueLineEdit->setText(value);
    d->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->typeComboBox->currentIndex(), 0);
    EXPECT_EQ(d->nameLineEdit->text(), "");
  };
  add(0, "Label", "hello");
  add(1, "HexTyped", "0x10");
  add(1, "Count", "42");
  add(2, "Sub", "");
  EXPECT_EQ(rows(w->valueList->model()),
            (QStringList{"CAMERA_COUNT=(0x00000003)\t3", "Count=(0x0000002a)\t42", "HexTyped=(0x00000000)\t0",
                         "Label=hello", "OutputDir=/media/qc"}));
  EXPECT_EQ(children("XJQ\\Config"), QStringList{"Sub"});
  QTest::mouseClick(w->applyButton, Qt::LeftButton);
  EXPECT_EQ(fileValue("XJQ\\Config", "Count"), "42");
  EXPECT_EQ(fileValue("XJQ\\Config", "Label"), "hello");

  // A sub-key added with no tree item current still counts as a change.
  w->configTree->setCurrentItem(nullptr);
  add(2, "Loose", "");
  EXPECT_TRUE(w->applyButton->isEnabled());
  QTest::mouseClick(w->applyButton, Qt::LeftButton);
  EXPECT_EQ(run("xmllint --xpath \"count(//Key[@name='Config']/Key[@name='Loose'])\" " + store), "1");

  // Deleting a value: No keeps it, Yes removes it.
  selectKey("XJQ\\Config");
  clickValue("Label");
  QString text;
  answerNextBox(QMessageBox::No, &text);
  QTest::mouseClick(w->deleteButton, Qt::LeftButton);
  EXPECT_EQ(text, "Are you sure you want to delete the key \"Label\"\n\nfrom \"XJQ\\Config\"");
  EXPECT_EQ(w->valueList->model()->rowCount(), 5);
  answerNextBox(QMessageBox::Yes);
  QTest::mouseClick(w->deleteButton, Qt::LeftButton);
  EXPECT_EQ(w->valueList->model()->rowCount(), 4);
  EXPECT_TRUE(w->applyButton->isEnabled());

  // With no value selected the tree key goes, from its parent.
  selectKey("Brantor\\PlugIns\\kvx_MOV");
  answerNextBox(QMessageBox::Yes, &text);
  QTest::mouseClick(w->deleteButton, Qt::LeftButton);
  EXPECT_EQ(text, "Are you sure you want to delete the key \"kvx_MOV\"\n\nfrom \"Brantor\\PlugIns\"");
  EXPECT_EQ(children("Brantor\\PlugIns"), QStringList{"kvx_MXF"});
  QTest::mouseClick(w->applyButton, Qt::LeftButton);
  EXPECT_EQ(system(("xmllint --noout " + store).c_str()), 0);
  EXPECT_EQ(run("xmllint --xpath \"count(//Key[@name='kvx_MOV'])\" " + store), "0");
  EXPECT_EQ(fileValue("XJQ\\Config", "Label"), "");
}

TEST_F(QelConfigTest, CloseWithChangesAsks)
{
  LUMRIX_NEED_TOOLS("xmllint");
  QTest::mouseClick(w->closeButton, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible()) << "no changes: closes without asking";
  w->show();

  selectKey("XJQ\\Config");
  clickValue("OutputDir");
  type("/srv/a");
  int asked = 0;
  answerNextBox(QMessageBox::Cancel, nullptr, &asked);
  QTest::mouseClick(w->closeButton, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(w->isVisible()) << "Cancel keeps the window";

  answerNextBox(QMessageBox::Save, nullptr, &asked);
  QTest::mouseClick(w->closeButton, Qt::LeftButton);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(fileValue("XJQ\\Config", "OutputDir"), "/srv/a");

  w->show();
  clickValue("OutputDir");
  type("/srv/b");
  answerNextBox(QMessageBox::Discard, nullptr, &asked);
  QTest::mouseClick(w->closeButton, Qt::LeftButton);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(fileValue("XJQ\\Config", "OutputDir"), "/srv/a") << "Discard writes nothing";
}

TEST(QelConfigStart, MissingStoreWarnsAndIsCreatedOnApply)
{
  app();
  ConfigScratch scratch("qelconfig-new");
  QString text;
  answerNextBox(QMessageBox::Ok, &text);
  QelConfig w;
  EXPECT_EQ(text, "Error locating master config file.\nDefault will be created.");
  EXPECT_EQ(w.storePath(), QString::fromStdString(scratch.dir() + "/config.xml"));
  EXPECT_EQ(w.configTree->topLevelItemCount(), 3);
}

}  // namespace
