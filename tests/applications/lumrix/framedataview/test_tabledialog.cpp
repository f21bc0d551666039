// The analysis table viewer on a branalyze quality database and on a
// sqlite3-made file: the tables as sqlite3 lists them, every row reachable
// by scrolling, the view not editable and the file left as it was.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSqlTableModel>
#include <QTableView>

#include "kv_ctrl_base/framedataview/qtabledialog.h"
#include "shelltestenv.h"

namespace {

std::string runOut(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string sha(const std::string& p) { return runOut("sha256sum '" + p + "' | cut -d' ' -f1"); }

// sqlite3's user tables in the file's own order.
QStringList sqliteTables(const std::string& db)
{
  const QString out = QString::fromStdString(
      runOut("sqlite3 '" + db + "' \"SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'\""));
  return out.split('\n', Qt::SkipEmptyParts);
}

int sqliteCount(const std::string& db, const QString& table)
{
  return std::stoi(runOut("sqlite3 '" + db + "' 'SELECT count(*) FROM \"" + table.toStdString() + "\"'"));
}

class TableDialog : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!shelltest::haveTool("sqlite3") || !shelltest::haveTool("ffmpeg")) return;
    s_scratch = new shelltest::Scratch("/tmp/lumrix-tables-XXXXXX");
    const std::string d = s_scratch->dir();
    s_made = d + "/made.db";
    const std::string sql = "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT); "
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<1000) "
                            "INSERT INTO big SELECT x, 'row ' || x FROM c; "
                            "CREATE TABLE \"with space\"(a, b); INSERT INTO \"with space\" VALUES (1, 'one'), (2, 'two'); "
                            "CREATE TABLE empty(z);";
    const std::string script = d + "/made.sql";
    FILE* f = fopen(script.c_str(), "wb");
    if (f) {
      fputs(sql.c_str(), f);
      fclose(f);
    }
    if (!f || system(("sqlite3 '" + s_made + "' < '" + script + "'").c_str()) != 0) s_made.clear();
#ifdef BRANALYZE_PROGRAM_PATH
    const char* prog = BRANALYZE_PROGRAM_PATH;
    {
      const std::string a = d + "/a.y4m", b = d + "/b.y4m";
      s_qc = d + "/clip.qc.db";
      const std::string mk = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 4 -pix_fmt yuv420p ";
      if (system((mk + "'" + a + "'").c_str()) != 0 ||
          system((mk + "-vf noise=alls=20 '" + b + "'").c_str()) != 0 ||
          system(("cd '" + d + "' && '" + prog + "' -q -a a.y4m -b b.y4m -p 0 -s 0 -m 0 -o '" + s_qc + "' > /dev/null").c_str()) != 0)
        s_qc.clear();
    }
#endif
  }
  static void TearDownTestSuite()
  {
    delete s_scratch;
    s_scratch = nullptr;
  }
  void SetUp() override
  {
    for (const char* tool : {"sqlite3", "ffmpeg", "sha256sum"})
      if (!shelltest::haveTool(tool)) {
        if (getenv("CI")) FAIL() << tool << " not found";
        GTEST_SKIP() << tool << " not found";
      }
    ASSERT_NE(s_scratch, nullptr);
    shelltest::app();
  }
  // Every table through the box, every row by scrolling to the last.
  void checkAll(const std::string& db)
  {
    const std::string before = sha(db);
    {
      QTableDialog d("qc", QString::fromStdString(db));
      d.show();
      EXPECT_EQ(d.windowTitle(), "qcTblDia");
      EXPECT_EQ(d.tableView()->objectName(), "m_tableView");
      EXPECT_EQ(d.size(), QSize(640, 480));
      EXPECT_EQ(d.tableView()->geometry(), QRect(0, 24, 640, 456));
      const QStringList want = sqliteTables(db);
      QStringList got;
      for (int i = 0; i < d.tableBox()->count(); ++i) got << d.tableBox()->itemText(i);
      ASSERT_EQ(got, want);
      for (int i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].toStdString());
        d.tableBox()->setCurrentIndex(i);
        QSqlTableModel* m = d.model();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->tableName(), want[i]);
        d.tableView()->scrollToBottom();
        while (m->canFetchMore()) m->fetchMore();
        EXPECT_EQ(m->rowCount(), sqliteCount(db, want[i]));
        EXPECT_EQ(d.tableView()->editTriggers(), QAbstractItemView::NoEditTriggers);
        if (m->rowCount() > 0) {
          // A write through the model is refused by the read-only file.
          m->setData(m->index(0, 0), 424242);
          EXPECT_FALSE(m->submitAll());
        }
      }
    }
    EXPECT_EQ(sha(db), before);
  }
  static shelltest::Scratch* s_scratch;
  static std::string s_made, s_qc;
};

shelltest::Scratch* TableDialog::s_scratch = nullptr;
std::string TableDialog::s_made, TableDialog::s_qc;

} // namespace

TEST_F(TableDialog, SqliteMadeFile)
{
  ASSERT_FALSE(s_made.empty());
  checkAll(s_made);
  // 1000 rows: the last one reachable.
  QTableDialog d("made", QString::fromStdString(s_made));
  d.tableBox()->setCurrentIndex(0);
  QSqlTableModel* m = d.model();
  while (m->canFetchMore()) m->fetchMore();
  ASSERT_EQ(m->rowCount(), 1000);
  EXPECT_EQ(m->data(m->index(999, 1)).toString(), "row 1000");
}

TEST_F(TableDialog, BranalyzeQualityDatabase)
{
#ifndef BRANALYZE_PROGRAM_PATH
  GTEST_SKIP() << "branalyze not built";
#endif
  ASSERT_FALSE(s_qc.empty());
  checkAll(s_qc);
}

// A file without tables: an empty box and no model; a table that cannot be
// selected keeps the view on the one before.
TEST_F(TableDialog, NoTablesAndBadNames)
{
  const std::string none = s_scratch->dir() + "/none.db";
  ASSERT_EQ(system(("sqlite3 '" + none + "' 'PRAGMA user_version=1;'").c_str()), 0);
  {
    QTableDialog d("none", QString::fromStdString(none));
    EXPECT_EQ(d.tableBox()->count(), 0);
    EXPECT_EQ(d.tableView()->model(), nullptr);
  }
  QTableDialog d("given", QString::fromStdString(s_made), QStringList{"big", "no such table"});
  ASSERT_NE(d.model(), nullptr);
  QAbstractItemModel* first = d.tableView()->model();
  d.tableBox()->setCurrentIndex(1);
  EXPECT_EQ(d.tableView()->model(), first);
}

TEST(TargetsView, CancelClosesTheParent)
{
  shelltest::app();
  QWidget parent;
  parent.show();
  QTargetsView t(&parent);
  EXPECT_EQ(t.objectName(), "Targets");
  t.resize(300, 200);
  t.show();
  EXPECT_EQ(t.cancelButton()->geometry(), QRect(214, 170, 80, 24));
  t.cancelButton()->click();
  EXPECT_FALSE(parent.isVisible());
}
