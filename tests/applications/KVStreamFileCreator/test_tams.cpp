// Media-store repositories: the grouping of flow lists, host and OAuth
// address forms, and through the window against a loopback HTTPS store
// (test CA trusted by the setting): registration, the flow rows, the bearer
// token sent, stream files named after labels (none leaving the target),
// and the messages for a 9-byte body and an object body.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextEdit>
#include <QStringList>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "mainwindow.h"
#include "kvsfctest.h"
#include "programrun.h"
#include "tams.h"
#include "tamsserver.h"
#include "toolrun.h"

using namespace lumrixtest;

namespace {


QStringList rowsOf(const QList<TamsNodeData>& rows)
{
  QStringList out;
  for (const TamsNodeData& d : rows) out << d.label + "|" + d.id + "|" + d.format;
  return out;
}

TEST(TamsFlows, Grouping)
{
  struct Case {
    const char* what;
    const char* body;
    bool array;
    QStringList rows;
  } cases[] = {
    {"members before their collector",
     R"([{"id":"v","label":"video","format":"urn:x-nmos:format:video","collected_by":["m"]},
         {"id":"a","label":"audio","format":"urn:x-nmos:format:audio","collected_by":["m"]},
         {"id":"m","label":"multi","format":"urn:x-nmos:format:multi"}])",
     true, {"multi|m|urn:x-nmos:format:multi"}},
    {"a member only shows its fields", R"([{"id":"v","label":"video","collected_by":["m","n"]}])", true,
     {"video|m|"}},
    {"empty collected_by and no id are dropped", R"([{"id":"v","collected_by":[]},{"label":"x"},{"id":"k"}])", true,
     {"|k|"}},
    {"an object is no list", R"({"flows":[{"id":"k"}]})", false, {}},
    {"not JSON", "<html>", false, {}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(rowsOf(groupFlows(c.body, &ok)), c.rows) << c.what;
    EXPECT_EQ(ok, c.array) << c.what;
  }
  EXPECT_EQ(tamsHost("https://abc.example/Prod/"), "abc.example");
  EXPECT_EQ(tamsHost("abc.example"), "abc.example");
  EXPECT_EQ(tamsOAuthAddress("auth.example/token"), "https://auth.example/token");
  EXPECT_EQ(tamsOAuthAddress("http://auth.example/token"), "https://auth.example/token");
  EXPECT_EQ(tamsOAuthAddress("https://auth.example/token"), "https://auth.example/token");
}

class TamsWindow : public ::testing::Test {
protected:
  ProgramTempDir dir{"kvsfc_tams", "KEEP_KVSFC_TEST"};
  std::string cfg, out;
  void SetUp() override
  {
    cfg = dir / "cfg";
    out = dir / "out";
    mkdir(out.c_str(), 0755);
    kvsfctest::useFolders(dir / "home", dir / "settings", cfg);
  }
  void TearDown() override { kvCFGClose(KV_CFG_SHARED, 0); }
  static void setText(const char* key, const char* name, const std::string& v)
  {
    uint32_t len = 0;
    kvCFGValueString(KV_CFG_SHARED, key, name, const_cast<char*>(v.c_str()), &len, 1);
  }
};

TEST_F(TamsWindow, RegisterConnectMakeAndReplyMessages)
{
  LUMRIX_NEED_TOOLS("python3", "openssl");
  TamsServer tams;
  ASSERT_TRUE(tams.ok());
  setText("Brantor\\KVStreamFileCreator", "TamsDomain", "127.0.0.1");
  setText("Brantor\\Default", "CABundle", tams.ca());
  tams.setFlows(R"([{"id":"v1","label":"cam video","collected_by":["m1"]},
                    {"id":"m1","label":"Camera 1","format":"urn:x-nmos:format:multi"},
                    {"id":"x9","label":"../x","format":"urn:x-nmos:format:data"}])");
  QSettings("Corvane", "KVStreamFileCreator").clear();
  MainWindow w;
  w.show();
  QTest::mouseClick(w.button_Tams, Qt::LeftButton);
  ASSERT_NE(w.tamsDialog, nullptr);
  w.tamsDialog->serverEdit->setText(QString::fromStdString("https://" + tams.host() + "/Prod/"));
  w.tamsDialog->oauthEdit->setText(QString::fromStdString("http://" + tams.host() + "/token"));
  w.tamsDialog->idEdit->setText("tams-client");
  w.tamsDialog->secretEdit->setText("tams-secret");
  QTest::mouseClick(w.tamsDialog->acceptButton, Qt::LeftButton);
  const std::string json = cfg + "/" + tams.host() + ".json";
  struct stat st;
  ASSERT_EQ(stat(json.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(json).find("endpoint"), std::string::npos) << "no endpoint typed";
  char server[260] = {};
  uint32_t len = sizeof server;
  kvCFGValueString(KV_CFG_SHARED, ("Brantor\\OAuth2\\" + tams.host()).c_str(), "oauth2server", server, &len, 0);
  EXPECT_EQ(std::string(server), "https://" + tams.host() + "/token");
  const int at = w.combo_URL->findText(QString::fromStdString("tamss://" + tams.host()));
  ASSERT_GE(at, 0);
  EXPECT_EQ(w.combo_URL->itemText(w.combo_URL->count() - 1), QString::fromStdString(dir / "home"));

  w.combo_URL->setCurrentIndex(at);
  QSignalSpy done(&w, &MainWindow::listingFinished);
  // Every text the status line shows, a repeat of the same text once.
  QStringList statuses;
  const auto watch = QObject::connect(w.textbox_Status, &QTextEdit::textChanged, [&] {
    const QString now = w.textbox_Status->toPlainText();
    if (statuses.isEmpty() || statuses.last() != now) statuses << now;
  });
  QTest::mouseClick(w.button_Connect, Qt::LeftButton);
  ASSERT_TRUE(done.wait(30000));
  QObject::disconnect(watch);
  EXPECT_EQ(statuses, (QStringList{"Connecting", "Count: 1 | Adding flows to display", "Count: 2 | Adding: Camera 1",
                                   "Count: 3 | Adding: ../x", "Count: 3 | Finished"}));
  EXPECT_NE(tams.requests().find("GET /Prod/flows?limit=300 bearer:tok-1"), std::string::npos) << tams.requests();
  QAbstractItemModel* files = w.fileView->model();
  ASSERT_NE(files, nullptr);
  const QModelIndex root = w.fileView->rootIndex();
  ASSERT_EQ(files->rowCount(root), 2);
  EXPECT_EQ(files->index(0, 0, root).data().toString(), "Camera 1");
  EXPECT_EQ(files->index(0, 1, root).data().toString(), "m1");
  EXPECT_EQ(files->index(1, 0, root).data().toString(), "../x");

  w.on_fileView_clicked(files->index(0, 0, root));
  w.on_fileView_clicked(files->index(1, 0, root));
  ASSERT_EQ(w.selectedNames, (QVector<QString>{"m1", "x9"}));
  w.combo_TargetDir->setCurrentText(QString::fromStdString(out));
  QString shown;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->accept();
    }
  });
  QTest::mouseClick(w.button_MakeStream, Qt::LeftButton);
  EXPECT_EQ(readFile(out + "/Camera 1.stream"), "tamss://" + tams.host() + "/Prod/flows/m1");
  EXPECT_NE(shown.indexOf("../x"), -1) << "the label that is no file name is reported";
  EXPECT_FALSE(exists(dir / "x.stream"));

  // Replies that hold no flows: their messages, shown as plain text.
  struct Reply {
    const char* body;
    QString title;
    QString message;
    QString status;  // the status line after the message
  } replies[] = {
    {"[]", "ERROR: Flow too small",
     QString::fromStdString("ERROR: Flow too small <https://" + tams.host() + "/Prod/flows?limit=300>"),
     "Count: 0 | Finished"},
    {R"({"error":"<b>not a list</b>"})", "ERROR: Unable to read flow", R"({"error":"<b>not a list</b>"})",
     "Count: 1 | ERROR trying to connect"},
    {R"([{"id":"m1","label":"Cam)", "ERROR: Unable to read flow", R"([{"id":"m1","label":"Cam)",
     "Count: 1 | ERROR trying to connect"},
    {"<html><b>gateway</b></html>", "ERROR: Unable to read flow", "<html><b>gateway</b></html>",
     "Count: 1 | ERROR trying to connect"},
  };
  for (const Reply& r : replies) {
    tams.setFlows(r.body);
    QSignalSpy message(&w, &MainWindow::workerMessage);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        box->accept();
      }
    });
    closer.start(20);
    QTest::mouseClick(w.button_Connect, Qt::LeftButton);
    ASSERT_TRUE(message.wait(30000)) << r.body;
    EXPECT_EQ(message.at(0).at(0).toString(), r.title);
    EXPECT_EQ(message.at(0).at(1).toString(), r.message);
    EXPECT_EQ(w.textbox_Status->toPlainText(), r.status);
    QTest::qWait(0);
  }
}

}  // namespace
