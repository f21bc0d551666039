// The window on the offscreen platform, with home, settings and store in a
// private folder: the first start's target list, the target list kept in
// the settings, and Make, Encrypt and Localize over files picked in the
// file view (the stream files hold the picked paths or decode to them; the
// localized copy is cmp-equal to an ffmpeg-made clip).
#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "mainwindow.h"
#include "kvsfctest.h"
#include "programrun.h"
#include "streamfile.h"
#include "toolrun.h"

using namespace lumrixtest;

namespace {


void answerNextBox(QString* text)
{
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    *text = box->text();
    box->accept();
  });
}

std::string decode(const std::string& bytes)
{
  if (bytes.compare(0, 2, ":x") != 0) return "(plain)";
  const char* key = streamfile::kDefaultStreamKey;
  unsigned char* out = nullptr;
  uint32_t len = 0;
  if (kvXCDecode(key, uint32_t(strlen(key) + 1), bytes.data() + 2, uint32_t(bytes.size() - 2), nullptr, 0, &out,
                 &len) != KV_XC_OK)
    return "(bad)";
  std::string s(reinterpret_cast<char*>(out), len);
  kvXCFree(out);
  return s;
}

class StreamWindow : public ::testing::Test {
protected:
  ProgramTempDir dir{"kvsfc_win", "KEEP_KVSFC_TEST"};
  std::string home, media, out;
  void SetUp() override
  {
    home = dir / "home";
    media = home + "/media";
    out = dir / "out";
    kvsfctest::useFolders(home, dir / "settings", dir / "cfg");
    for (const std::string& d : {media, out}) mkdir(d.c_str(), 0755);
    QStandardPaths::setTestModeEnabled(false);
  }
  void TearDown() override { kvCFGClose(KV_CFG_SHARED, 0); }

  // Shows the media folder's files and clicks the named ones.
  void pick(MainWindow& w, const QStringList& names)
  {
    const QModelIndex folder = w.fsModel->index(QString::fromStdString(media));
    w.on_treeView_clicked(folder);
    ASSERT_NE(w.fileListModel, nullptr);
    QSignalSpy loaded(w.fileListModel, &QFileSystemModel::directoryLoaded);
    const QModelIndex root = w.fileView->rootIndex();
    if (w.fileListModel->rowCount(root) < names.size()) {
      ASSERT_TRUE(loaded.wait(20000));
    }
    for (const QString& n : names) {
      const QModelIndex at = w.fileListModel->index(QString::fromStdString(media) + "/" + n);
      ASSERT_TRUE(at.isValid()) << n.toStdString();
      w.fileView->scrollTo(at);
      QTest::mouseClick(w.fileView->viewport(), Qt::LeftButton, {}, w.fileView->visualRect(at).center());
    }
  }
};

TEST_F(StreamWindow, FirstStartAndTheTargetList)
{
  QSettings("Corvane", "KVStreamFileCreator").clear();
  MainWindow w;
  const QString h = QString::fromStdString(home);
  ASSERT_EQ(w.combo_TargetDir->count(), 2);
  EXPECT_EQ(w.combo_TargetDir->itemText(0), h + "/Documents");
  EXPECT_EQ(w.combo_TargetDir->itemText(1), h);
  EXPECT_EQ(w.combo_URL->itemText(w.combo_URL->count() - 1), h);
  EXPECT_EQ(w.combo_URL->currentIndex(), w.combo_URL->count() - 1);
  EXPECT_FALSE(w.button_PartialFile->isVisibleTo(&w));
  EXPECT_EQ(w.windowTitle(), "KVStreamFileCreator");

  auto stored = [] { return QSettings("Corvane", "KVStreamFileCreator").value("TargetDirectories").toStringList(); };
  w.combo_TargetDir->setCurrentText(h);
  QTest::keyClick(w.combo_TargetDir->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(stored(), (QStringList{h + "/Documents", h})) << "a known text adds nothing, the list is stored";
  w.combo_TargetDir->setCurrentText(QString::fromStdString(out));
  w.addTarget();
  EXPECT_EQ(stored(), (QStringList{h + "/Documents", h, QString::fromStdString(out)}));
  w.combo_TargetDir->setCurrentText("/no/such/entry");
  w.on_button_TargetDir_Remove_clicked();
  EXPECT_EQ(stored().size(), 3);
  w.combo_TargetDir->setCurrentText(h + "/Documents");
  w.on_button_TargetDir_Remove_clicked();
  EXPECT_EQ(stored(), (QStringList{h, QString::fromStdString(out)}));

  MainWindow again;
  EXPECT_EQ(again.combo_TargetDir->count(), 2) << "the stored list comes back";
}

TEST_F(StreamWindow, MakeEncryptAndLocalizeThePickedFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "cmp");
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v mpeg4 " +
                    shellQuote(media + "/clip.mov"))
                     .c_str()),
            0);
  writeFile(media + "/clip.mxf", "mxf stand-in");
  QSettings("Corvane", "KVStreamFileCreator").clear();
  MainWindow w;
  w.show();
  QString text;

  answerNextBox(&text);
  QTest::mouseClick(w.button_MakeStream, Qt::LeftButton);
  EXPECT_EQ(text, "ERROR: No file selected");

  pick(w, {"clip.mxf", "clip.mov"});
  ASSERT_EQ(w.selectedNames.size(), 2);
  w.combo_TargetDir->setCurrentText("   ");
  text.clear();
  answerNextBox(&text);
  QTest::mouseClick(w.button_EncryptStream, Qt::LeftButton);
  EXPECT_EQ(text, "ERROR: No target directory selected");

  w.combo_TargetDir->setCurrentText(QString::fromStdString("  " + out + "  "));
  QTest::mouseClick(w.button_MakeStream, Qt::LeftButton);
  EXPECT_EQ(readFile(out + "/clip.mxf.stream"), media + "/clip.mxf");
  EXPECT_EQ(readFile(out + "/clip.mov.stream"), media + "/clip.mov") << "each keeps its own name";

  QTest::mouseClick(w.button_EncryptStream, Qt::LeftButton);
  EXPECT_EQ(decode(readFile(out + "/clip.mxf.stream")), media + "/clip.mxf");
  EXPECT_EQ(decode(readFile(out + "/clip.mov.stream")), media + "/clip.mov");

  QTest::mouseClick(w.button_LocalizeFile, Qt::LeftButton);
  EXPECT_EQ(system(("cmp -s " + shellQuote(media + "/clip.mov") + " " + shellQuote(out + "/clip.mov")).c_str()), 0);
  EXPECT_EQ(readFile(out + "/clip.mxf"), "mxf stand-in");

  // A second click on a picked file drops it from the selection.
  const QModelIndex mxf = w.fileListModel->index(QString::fromStdString(media + "/clip.mxf"));
  QTest::mouseClick(w.fileView->viewport(), Qt::LeftButton, {}, w.fileView->visualRect(mxf).center());
  EXPECT_EQ(w.selectedNames, QVector<QString>{"clip.mov"});
  pick(w, {});
  EXPECT_TRUE(w.selectedNames.isEmpty()) << "a new folder starts a new selection";
}

TEST(StreamWindowNames, OneComponentWithItsExtension)
{
  EXPECT_EQ(MainWindow::streamFileName("clip.mxf"), "clip.mxf.stream");
  EXPECT_EQ(MainWindow::streamFileName("a.b.mxf"), "a.b.mxf.stream");
  EXPECT_EQ(MainWindow::streamFileName("../x"), "");
  EXPECT_EQ(MainWindow::streamFileName("/x"), "");
  EXPECT_EQ(MainWindow::streamFileName(".."), "");
}

}  // namespace
