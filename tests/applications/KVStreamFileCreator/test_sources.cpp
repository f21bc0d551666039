// S3 sources of the window: credentials files read by their names before
// "=", written owner-only; a bucket added through "New S3" is saved,
// listed against s3rver (tree and files equal to curl's ListObjectsV2, each
// folder once) and its objects made into stream files and localized
// (cmp-equal to the object); removing the source removes its file.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringList>
#include <QTextEdit>
#include <QTreeView>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "mainwindow.h"
#include "kvsfctest.h"
#include "programrun.h"
#include "s3rver.h"
#include "sources.h"
#include "streamfile.h"
#include "toolrun.h"

using namespace lumrixtest;

namespace {


class Sources : public ::testing::Test {
protected:
  ProgramTempDir dir{"kvsfc_src", "KEEP_KVSFC_TEST"};
  std::string cfg;
  void SetUp() override
  {
    cfg = dir / "cfg";
    kvsfctest::useFolders(dir / "home", dir / "settings", cfg);
  }
  void TearDown() override { kvCFGClose(KV_CFG_SHARED, 0); }
};

TEST_F(Sources, CredentialsFilesByTheirNames)
{
  const QString host = QString::fromStdString(streamfile::defaultEndpoint());
  struct Case {
    const char* what;
    const char* text;
    bool source;
    const char *key, *secret, *region, *site;
  } cases[] = {
    {"key, secret and region", "AWSAccessKeyId=AK\r\nAWSSecretKey=SK\r\nAWSRegion=eu-west-1\r\n", true, "AK", "SK",
     "eu-west-1", nullptr},
    {"key and region only count one", "AWSAccessKeyId=AK\r\nAWSRegion=eu\r\n", false, "", "", "", ""},
    {"key and site, no secret", "AWSAccessKeyId=AK\nSite=s3.example\n", true, "AK", "", "", "s3.example"},
    {"comments and blanks", "#AWSSecretKey=no\n%AWSSecretKey=no\n AWSAccessKeyId = AK \nAWSSecretKey= SK\n", true,
     "AK", "SK", "", nullptr},
    {"a value naming a kind is no name", "Name=MySite\nAWSAccessKeyId=AK\nAWSSecretKey=SK\n", true, "AK", "SK", "",
     nullptr},
    {"a value holding SecretKey sets nothing", "AWSAccessKeyId=AK\nComment=SecretKey\n", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(cfg + "/media.csv", c.text);
    Credentials got;
    ASSERT_EQ(readCredentials(QString::fromStdString(cfg + "/media.csv"), &got), c.source);
    if (!c.source) continue;
    EXPECT_EQ(got.key, c.key);
    EXPECT_EQ(got.secret, c.secret);
    EXPECT_EQ(got.region, c.region);
    EXPECT_EQ(got.site, c.site ? QString(c.site) : host);
  }

  URL u("AK", "S/K+", "", "media", "", 0);
  EXPECT_EQ(u.url, "s3://AK:S/K+@" + host + "/media");
  ASSERT_EQ(u.writeCredentials(), 0);
  const std::string path = cfg + "/media.csv";
  EXPECT_EQ(readFile(path), "AWSAccessKeyId=AK\r\nAWSSecretKey=S/K+\r\nSite=" + host.toStdString() + "\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  chmod(path.c_str(), 0644);
  ASSERT_EQ(u.writeCredentials(), 0);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a rewrite makes it private again";
  EXPECT_EQ(URL("AK", "SK", "", "../x", "", 0).writeCredentials(), -1) << "a bucket names one file";
}

TEST_F(Sources, AddConnectMakeLocalizeRemove)
{
  LUMRIX_NEED_TOOLS("s3rver", "curl", "cmp");
  S3Server s3("media");
  ASSERT_TRUE(s3.ok());
  const std::string obj = dir / "obj.bin";
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += char(i * 7 + (i >> 9));
  writeFile(obj, bytes);
  for (const char* k : {"a.mxf", "b.mov", "c.wav", "dir/d.mxf", "dir/e.mxf", "dir/sub/f.mxf"})
    ASSERT_EQ(s3.put(k, obj), 200);
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "S3DisableSSL", &on, 1);
  QSettings("Corvane", "KVStreamFileCreator").clear();

  MainWindow w;
  w.show();
  ASSERT_EQ(w.combo_URL->count(), 1);
  QTest::mouseClick(w.button_Add, Qt::LeftButton);
  ASSERT_NE(w.addDialog, nullptr);
  w.addDialog->keyEdit->setText("S3RVER");
  w.addDialog->secretEdit->setText("S3RVER");
  w.addDialog->bucketEdit->setText("/media/");
  w.addDialog->siteEdit->setText(QString::fromStdString(s3.host() + "/"));
  QTest::mouseClick(w.addDialog->acceptButton, Qt::LeftButton);
  EXPECT_EQ(w.addDialog->keyEdit->text(), "");
  ASSERT_EQ(w.combo_URL->count(), 2);
  EXPECT_EQ(w.combo_URL->currentIndex(), 0);
  EXPECT_EQ(w.combo_URL->currentText(), QString::fromStdString(s3.host() + " - media"));
  struct stat st;
  ASSERT_EQ(stat((cfg + "/media.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  QSignalSpy done(&w, &MainWindow::listingFinished);
  QStringList statuses;
  const auto watch = QObject::connect(w.textbox_Status, &QTextEdit::textChanged, [&] {
    const QString now = w.textbox_Status->toPlainText();
    if (statuses.isEmpty() || statuses.last() != now) statuses << now;
  });
  QTest::mouseClick(w.button_Connect, Qt::LeftButton);
  EXPECT_EQ(w.textbox_Status->toPlainText(), "Connecting");
  ASSERT_TRUE(done.wait(30000));
  QObject::disconnect(watch);
  EXPECT_TRUE(done.at(0).at(0).toBool());
  // One batch: the count and the last object added (never the key or the
  // secret), then the end.
  EXPECT_EQ(statuses, (QStringList{"Connecting", QString::fromStdString("Count: 6 | Adding: " + s3.host() +
                                                                        "/media/dir/sub/f.mxf"),
                                   "Count: 6 | Finished"}));

  // The tree: the root, dir once, dir/sub once.
  QAbstractItemModel* tree = w.treeView->model();
  ASSERT_EQ(tree->rowCount(), 1);
  const QModelIndex root = tree->index(0, 0);
  EXPECT_EQ(root.data().toString(), "media");
  ASSERT_EQ(tree->rowCount(root), 1);
  const QModelIndex dirIndex = tree->index(0, 0, root);
  EXPECT_EQ(dirIndex.data().toString(), "dir");
  EXPECT_EQ(tree->rowCount(dirIndex), 1);
  auto files = [&] {
    std::set<std::string> names;
    QAbstractItemModel* m = w.fileView->model();
    if (!m) return names;
    for (int r = 0; r < m->rowCount(w.fileView->rootIndex()); ++r)
      names.insert(m->index(r, 0, w.fileView->rootIndex()).data().toString().toStdString());
    return names;
  };
  // The files of each folder, against curl's listing of the bucket.
  const std::string xml = run(s3.curl(shellQuote(s3.http() + "?list-type=2")));
  std::set<std::string> top, inDir;
  for (size_t at = 0; (at = xml.find("<Key>", at)) != std::string::npos; ++at) {
    const std::string key = xml.substr(at + 5, xml.find("</Key>", at) - at - 5);
    if (key.find('/') == std::string::npos) top.insert(key);
    else if (key.rfind("dir/", 0) == 0 && key.find('/', 4) == std::string::npos) inDir.insert(key.substr(4));
  }
  EXPECT_EQ(files(), top);
  w.on_treeView_clicked(dirIndex);
  EXPECT_EQ(files(), inDir);

  // Pick dir/d.mxf, make its stream file and localize it.
  QAbstractItemModel* fm = w.fileView->model();
  for (int r = 0; r < fm->rowCount(w.fileView->rootIndex()); ++r) {
    const QModelIndex at = fm->index(r, 0, w.fileView->rootIndex());
    if (at.data().toString() == "d.mxf") w.on_fileView_clicked(at);
  }
  ASSERT_EQ(w.selectedPaths.size(), 1);
  EXPECT_EQ(w.selectedPaths[0].toStdString(), s3.name("dir/d.mxf"));
  const std::string out = dir / "out";
  mkdir(out.c_str(), 0755);
  w.combo_TargetDir->setCurrentText(QString::fromStdString(out));
  QTest::mouseClick(w.button_MakeStream, Qt::LeftButton);
  const std::string stream = readFile(out + "/d.mxf.stream");
  ASSERT_EQ(stream.compare(0, 2, ":x"), 0) << "a location with credentials is encoded";
  unsigned char* plain = nullptr;
  uint32_t len = 0;
  const char* key = streamfile::kDefaultStreamKey;
  ASSERT_EQ(kvXCDecode(key, uint32_t(strlen(key) + 1), stream.data() + 2, uint32_t(stream.size() - 2), nullptr, 0,
                       &plain, &len),
            KV_XC_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), s3.name("dir/d.mxf"));
  kvXCFree(plain);
  QTest::mouseClick(w.button_LocalizeFile, Qt::LeftButton);
  run(s3.curl("-o " + shellQuote(dir / "ref.bin") + " " + shellQuote(s3.http() + "/dir/d.mxf")));
  EXPECT_EQ(system(("cmp -s " + shellQuote(out + "/d.mxf") + " " + shellQuote(dir / "ref.bin")).c_str()), 0);

  // Remove: the entry and its credentials file go.
  w.combo_URL->setCurrentIndex(0);
  QTest::mouseClick(w.button_URL_Remove, Qt::LeftButton);
  EXPECT_EQ(w.combo_URL->count(), 1);
  EXPECT_FALSE(exists(cfg + "/media.csv"));
  MainWindow again;
  EXPECT_EQ(again.combo_URL->count(), 1) << "not back at the next start";
}

// "Set Params" edits the selected source in place: a source added with a
// key s3rver does not know fails to list, the corrected key lists it; a
// renamed bucket replaces its credentials file; a TAMS entry becomes an S3
// entry; the local root and a source gone from the list are handled.
TEST_F(Sources, SetParamsReplacesTheSelectedSource)
{
  LUMRIX_NEED_TOOLS("s3rver", "curl");
  S3Server s3("media");
  ASSERT_TRUE(s3.ok());
  const std::string obj = dir / "obj.bin";
  writeFile(obj, "0123456789");
  ASSERT_EQ(s3.put("a.mxf", obj), 200);
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "S3DisableSSL", &on, 1);
  writeFile(cfg + "/repo.amazonaws.com.json", "{}");
  QSettings("Corvane", "KVStreamFileCreator").clear();

  MainWindow w;
  w.show();
  ASSERT_EQ(w.combo_URL->count(), 2) << "the TAMS entry and the local root";
  QTest::mouseClick(w.button_Params, Qt::LeftButton);
  EXPECT_TRUE(w.paramDialog.isNull()) << "the local root has no parameters";

  w.onAddUrl("NOBODY", "wrong", "eu-west-1", "media", QString::fromStdString(s3.host()));
  ASSERT_EQ(w.combo_URL->currentIndex(), 1);
  QSignalSpy done(&w, &MainWindow::listingFinished);
  QTest::mouseClick(w.button_Connect, Qt::LeftButton);
  ASSERT_TRUE(done.wait(30000));
  EXPECT_FALSE(done.at(0).at(0).toBool()) << "an unknown key is refused";

  QTest::mouseClick(w.button_Params, Qt::LeftButton);
  QPointer<ParamDialog> d = w.paramDialog;
  ASSERT_FALSE(d.isNull());
  EXPECT_EQ(d->windowTitle(), "Set Params");
  EXPECT_EQ(d->size(), QSize(500, 200));
  EXPECT_EQ(d->keyEdit->text(), "NOBODY");
  EXPECT_EQ(d->secretEdit->text(), "wrong");
  EXPECT_EQ(d->secretEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d->regionEdit->text(), "eu-west-1");
  EXPECT_EQ(d->bucketEdit->text(), "media");
  EXPECT_EQ(d->findChildren<QLineEdit*>().size(), 4) << "no site row";
  EXPECT_EQ(d->bucketEdit->geometry(), QRect(62, 100, 400, 24));
  EXPECT_EQ(d->acceptButton->geometry(), QRect(178, 168, 80, 24));
  EXPECT_EQ(d->cancelButton->geometry(), QRect(266, 168, 80, 24));
  d->keyEdit->setText("S3RVER");
  d->secretEdit->setText("S3RVER");
  QTest::mouseClick(d->acceptButton, Qt::LeftButton);
  ASSERT_EQ(w.combo_URL->count(), 3);
  EXPECT_EQ(w.combo_URL->currentIndex(), 1);
  EXPECT_EQ(w.combo_URL->currentText(), QString::fromStdString(s3.host() + " - media"));
  EXPECT_EQ(readFile(cfg + "/media.csv"), "AWSAccessKeyId=S3RVER\r\nAWSSecretKey=S3RVER\r\nAWSRegion=eu-west-1\r\nSite=" +
                                              s3.host() + "\r\n");
  done.clear();
  QTest::mouseClick(w.button_Connect, Qt::LeftButton);
  ASSERT_TRUE(done.wait(30000));
  EXPECT_TRUE(done.at(0).at(0).toBool());
  EXPECT_EQ(w.textbox_Status->toPlainText(), "Count: 1 | Finished");

  // A renamed bucket: its file replaces the old one, so one source returns.
  QTest::mouseClick(w.button_Params, Qt::LeftButton);
  // Each press a new dialog (the accepted one may be gone, its address
  // given to the new one).
  ASSERT_FALSE(w.paramDialog.isNull());
  ASSERT_TRUE(d.isNull() || d.data() != w.paramDialog.data()) << "each press a new dialog";
  w.paramDialog->bucketEdit->setText("other");
  QTest::mouseClick(w.paramDialog->acceptButton, Qt::LeftButton);
  EXPECT_EQ(w.combo_URL->itemText(1), QString::fromStdString(s3.host() + " - other"));
  EXPECT_TRUE(exists(cfg + "/other.csv"));
  EXPECT_FALSE(exists(cfg + "/media.csv"));

  // Cancel changes nothing.
  QTest::mouseClick(w.button_Params, Qt::LeftButton);
  w.paramDialog->bucketEdit->setText("third");
  QTest::mouseClick(w.paramDialog->cancelButton, Qt::LeftButton);
  EXPECT_EQ(w.combo_URL->itemText(1), QString::fromStdString(s3.host() + " - other"));
  EXPECT_FALSE(exists(cfg + "/third.csv"));

  // The TAMS entry opens empty and becomes an S3 entry on its host; its
  // repository file stays.
  w.combo_URL->setCurrentIndex(0);
  QTest::mouseClick(w.button_Params, Qt::LeftButton);
  EXPECT_EQ(w.paramDialog->keyEdit->text(), "");
  EXPECT_EQ(w.paramDialog->bucketEdit->text(), "");
  w.paramDialog->bucketEdit->setText("clips");
  QTest::mouseClick(w.paramDialog->acceptButton, Qt::LeftButton);
  EXPECT_EQ(w.combo_URL->itemText(0), "repo.amazonaws.com - clips");
  EXPECT_EQ(w.urlList[0]->kind, 0);
  EXPECT_TRUE(exists(cfg + "/clips.csv"));
  EXPECT_TRUE(exists(cfg + "/repo.amazonaws.com.json"));

  // The list rebuilt while the dialog is open: the edit becomes a new
  // source instead of replacing whatever now sits at its index.
  w.combo_URL->setCurrentIndex(1);
  QTest::mouseClick(w.button_Params, Qt::LeftButton);
  QPointer<ParamDialog> stale = w.paramDialog;
  w.onAddTams("https://repo.amazonaws.com", "", "", "", "");
  const int before = w.combo_URL->count();
  const QString root = w.combo_URL->itemText(before - 1);
  stale->bucketEdit->setText("late");
  QTest::mouseClick(stale->acceptButton, Qt::LeftButton);
  EXPECT_EQ(w.combo_URL->count(), before + 1);
  EXPECT_EQ(w.combo_URL->currentText(), QString::fromStdString(s3.host() + " - late"));
  EXPECT_EQ(w.combo_URL->itemText(w.combo_URL->count() - 1), root) << "root stays last";
}

TEST_F(Sources, TransportSettingsAreSavedAsToggled)
{
  LUMRIX_NEED_TOOLS("xmllint");
  MainWindow w;
  QTest::mouseClick(w.config_button, Qt::LeftButton);
  ASSERT_NE(w.configDialog, nullptr);
  EXPECT_TRUE(w.configDialog->verifySsl->isChecked()) << "certificates are checked unless switched off";
  EXPECT_FALSE(w.configDialog->disableSsl->isChecked());
  auto stored = [&](const char* name) {
    return run("xmllint --xpath \"string(//Key[@name='Default']/Value[@name='" + std::string(name) + "']/@value)\" " +
               shellQuote(cfg + "/config.xml"));
  };
  w.configDialog->verifySsl->click();
  EXPECT_EQ(stored("S3VerifySSL"), "0");
  w.configDialog->verifySsl->click();
  EXPECT_EQ(stored("S3VerifySSL"), "1");
  w.configDialog->disableSsl->click();
  EXPECT_EQ(stored("S3DisableSSL"), "1");
  QTest::mouseClick(w.configDialog->acceptButton, Qt::LeftButton);
  EXPECT_FALSE(w.configDialog->isVisible());
}

TEST_F(Sources, TenThousandObjectsArriveInBatches)
{
  LUMRIX_NEED_TOOLS("s3rver", "md5sum");
  S3Server s3("big");
  ASSERT_TRUE(s3.ok());
  for (int d = 0; d < 100; ++d)
    for (int f = 0; f < 100; ++f) {
      char key[64];
      snprintf(key, sizeof key, "d%02d/f%04d.mxf", d, d * 100 + f);
      s3.lay(key, "x");
    }
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "S3DisableSSL", &on, 1);
  QSettings("Corvane", "KVStreamFileCreator").clear();
  MainWindow w;
  w.onAddUrl("S3RVER", "S3RVER", "", "big", QString::fromStdString(s3.host()));
  QSignalSpy done(&w, &MainWindow::listingFinished);
  QSignalSpy statusChanges(w.textbox_Status, &QTextEdit::textChanged);
  QTest::mouseClick(w.button_Connect, Qt::LeftButton);
  ASSERT_TRUE(done.wait(120000));
  EXPECT_EQ(w.textbox_Status->toPlainText(), "Count: 10000 | Finished");
  // The GUI thread took the objects batch by batch, between other events.
  EXPECT_GE(statusChanges.count(), 10000 / 500);
  QAbstractItemModel* tree = w.treeView->model();
  const QModelIndex root = tree->index(0, 0);
  ASSERT_EQ(tree->rowCount(root), 100) << "each folder once";
  EXPECT_EQ(tree->index(42, 0, root).data().toString(), "d42");
  w.on_treeView_clicked(tree->index(42, 0, root));
  EXPECT_EQ(w.fileView->model()->rowCount(w.fileView->rootIndex()), 100);
}

// The listing's Name column fits the folder names shown as folders are
// opened: a folder deep down is not cut off.
TEST_F(Sources, TheNameColumnFitsFoldersOpenedDeepDown)
{
  LUMRIX_NEED_TOOLS("s3rver");
  S3Server s3("deep");
  ASSERT_TRUE(s3.ok());
  s3.lay("a/b/c/a_folder_with_a_rather_long_name_deep_down/f.mxf", "x");
  s3.lay("g.mxf", "x");
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "S3DisableSSL", &on, 1);
  QSettings("Corvane", "KVStreamFileCreator").clear();
  MainWindow w;
  w.show();
  w.onAddUrl("S3RVER", "S3RVER", "", "deep", QString::fromStdString(s3.host()));
  QSignalSpy done(&w, &MainWindow::listingFinished);
  QTest::mouseClick(w.button_Connect, Qt::LeftButton);
  ASSERT_TRUE(done.wait(30000));
  QAbstractItemModel* tree = w.treeView->model();
  // What the shown names need (the view's own measure, public in its base).
  auto needed = [&] { return static_cast<QAbstractItemView*>(w.treeView)->sizeHintForColumn(0); };
  QModelIndex at = tree->index(0, 0);
  for (const char* name : {"a", "b", "c", "a_folder_with_a_rather_long_name_deep_down"}) {
    ASSERT_EQ(tree->rowCount(at), 1) << name;
    at = tree->index(0, 0, at);
    ASSERT_EQ(at.data().toString(), name);
    w.treeView->expand(at.parent());
    EXPECT_GE(w.treeView->columnWidth(0), needed()) << name << " cut off";
  }
  const int open = w.treeView->columnWidth(0);
  w.treeView->collapse(tree->index(0, 0, tree->index(0, 0)));
  EXPECT_LT(w.treeView->columnWidth(0), open) << "narrower once the deep folders are closed";
  EXPECT_GE(w.treeView->columnWidth(0), needed());
}

}  // namespace
