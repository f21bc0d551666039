// The analysis database through the head-less tool and the reader: a
// .qc.db made with the sqlite3 program, its events in the XML event report
// (checked by xmllint against what sqlite3 lists), hostile texts and column
// names, and files that are no database.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "analysisdb.h"
#include "qcframetables.h"
#include "qctestenv.h"

namespace {

using qctest::quoted;
using qctest::run;
using qctest::trimmed;

// Builds a database with the sqlite3 program, runs qccheck on a tiny clip as a separate process,
// and holds the XML report it writes against what sqlite3 or a literal says. qccheck gets only the
// media path, so the database has to lie beside the clip under the name analysisDbPathFor derives
// from it. The helpers put their files into m_scratch, which is new for each test, since
// googletest constructs the fixture again. QcDatabase also opens databases in this process, to
// check the reader without the tool, and the last test does so on a file made by createAnalysisDb.
class AnalysisDb : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The macro returns from the function it stands in, by FAIL() or GTEST_SKIP(), so it needs a
    // void function. Standing in SetUp, it also keeps the test body from running.
    QC_NEED_TOOL("sqlite3");
    QC_NEED_TOOL("xmllint");
    QC_NEED_TOOL("ffmpeg");
    // Without a scratch folder path() would yield names in the root directory, such as
    // "/clip.y4m", so the test has to end here.
    ASSERT_TRUE(m_scratch.ok());
  }
  // A small clip the report is written for.
  std::string clip(const std::string& name)
  {
    const std::string path = m_scratch.path(name);
    // Two frames of 64x48 keep the run short. The container follows from the extension of the
    // name.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv420p " + quoted(path);
    EXPECT_EQ(system(cmd.c_str()), 0);
    return path;
  }
  // Runs SQL through the sqlite3 program; its output.
  std::string sql(const std::string& db, const std::string& text, const char* mode = "-csv")
  {
    // The SQL goes in through standard input from a file, so its quotes need no escaping for the
    // shell. The file is rewritten on each call. Callers that compare values pass "-list", because
    // CSV output would put quotes around some texts.
    const std::string file = m_scratch.path("stmt.sql");
    qctest::writeFile(file, text);
    int status = -1;
    const std::string out = run("sqlite3 " + std::string(mode) + " " + quoted(db) + " < " + quoted(file), &status);
    EXPECT_EQ(status, 0) << text;
    return out;
  }
  qctest::Scratch m_scratch;
};

// Five events, of which 'Hidden' has export 0, so a report holds four. The fourth name mixes
// markup, both quote marks and char(1), which XML 1.0 cannot carry even escaped; its details hold
// char(11) for the same reason. The fifth tries text outside ASCII.
const char kEvents[] =
    "INSERT INTO qc_event (name, starttc, tcstring, startframe, endframe, ivalue, fvalue, severity, type, location, "
    "details, export) VALUES "
    "('Black frame', '10:00:00:00', '10:00:00:00', 0, 3, 16, 0.5, 'critical', 'video', 'frame', 'all black', 1),"
    "('Silence', '10:00:01:05', '10:00:01:05', 30, 80, 0, -60.25, 'warning', 'audio', 'A1', 'below -60 dB', 1),"
    "('Hidden', '10:00:02:00', '10:00:02:00', 50, 51, 0, 0, 'info', 'video', '', '', 0),"
    "('<b>&amp; \"x\"'' ' || char(1) || ' </b>', '10:00:03:00', '10:00:03:00', 75, 75, 1, 1e-7, 's', 't', 'l', "
    "'d' || char(11) || 'e', 1),"
    "('Überschrift 日本', '10:00:04:10', '10:00:04:10', 110, 120, 2, 3.0, 's', 't', 'l', 'd', 1);\n";

TEST_F(AnalysisDb, EventReportHoldsWhatSqliteLists)
{
  // The second dot shows that only the last extension is dropped: cutting at the first one would
  // give "take.qc.db".
  const std::string media = clip("take.final.y4m");
  const std::string db = m_scratch.path("take.final.qc.db");
  EXPECT_EQ(QDir::fromNativeSeparators(analysisDbPathFor(QString::fromStdString(media))).toStdString(), db);
  sql(db, std::string(qcframetables::kCreateMeta) + ";\n" + qcframetables::kCreateEvent + ";\n" + kEvents +
              "INSERT INTO qc_meta VALUES ('count', '99'), ('System Total Frames', '50'), ('Meta Universal Name', 'urn:x');\n");
  // Nothing here creates this folder, so the tool has to do it before it can write the report.
  const std::string out = m_scratch.path("reports");
  int status = -1;
  const std::string said =
      run(qctest::toolCommand("qccheck") + " " + quoted(media) + " --report " + quoted(out) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(said.find("report: " + out + "/take.final.xml\n"), std::string::npos) << said;
  const std::string report = out + "/take.final.xml";
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(report))) << said;
  // Checks that the report parses at all, before XPath queries rely on it.
  run("xmllint --noout " + quoted(report), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trimmed(run("xmllint --xpath 'name(/*)' " + quoted(report))), "lumrixqc_events");
  // Every event sqlite3 lists for reports, in order, with its name and time code.
  const std::string rows = sql(db, "SELECT count(*) FROM qc_event WHERE export = 1;\n", "-list");
  // The count comes from sqlite3 and is then pinned to 4, since a count of 0 on both sides would
  // agree and leave the loop below with nothing to check.
  const int count = atoi(rows.c_str());
  EXPECT_EQ(count, 4);
  EXPECT_EQ(atoi(run("xmllint --xpath 'count(/lumrixqc_events/event)' " + quoted(report)).c_str()), count);
  // XPath positions start at 1 and SQL offsets at 0, so event[3] pairs with OFFSET 2. That is the
  // name with the markup, as 'Hidden' is filtered out before it.
  for (int i = 1; i <= count; ++i) {
    SCOPED_TRACE(i);
    const std::string offset = std::to_string(i - 1);
    // sqlite3 hands the texts back as they are stored; the report carries
    // them with the characters XML cannot hold replaced.
    const std::string name = trimmed(sql(db, "SELECT replace(replace(name, char(1), '\xEF\xBF\xBD'), char(11), '') FROM qc_event WHERE export = 1 ORDER BY id LIMIT 1 OFFSET " + offset + ";\n", "-list"));
    // Three columns are joined into one text so that one comparison covers them: "10:00:00:00|0|3"
    // for the first event.
    const std::string tc = trimmed(sql(db, "SELECT tcstring || '|' || startframe || '|' || endframe FROM qc_event WHERE export = 1 ORDER BY id LIMIT 1 OFFSET " + offset + ";\n", "-list"));
    const std::string at = "/lumrixqc_events/event[" + std::to_string(i) + "]/";
    // string() gives the text with its entities resolved, so a name escaped twice, or not at all,
    // would differ from the stored one.
    EXPECT_EQ(trimmed(run("xmllint --xpath 'string(" + at + "name)' " + quoted(report))), name);
    EXPECT_EQ(trimmed(run("xmllint --xpath 'concat(" + at + "tcstring, \"|\", " + at + "startframe, \"|\", " + at +
                          "endframe)' " + quoted(report))),
              tc);
  }
  EXPECT_EQ(trimmed(run("xmllint --xpath 'string(/lumrixqc_events/event[2]/fvalue)' " + quoted(report))), "-60.25");
  // Silence runs from frame 30 to 80 and 80 - 30 = 50: the end frame is not counted in.
  EXPECT_EQ(trimmed(run("xmllint --xpath 'string(/lumrixqc_events/event[2]/duration)' " + quoted(report))), "50");

  QcDatabase qc;
  QString error;
  ASSERT_TRUE(qc.open(QString::fromStdString(db), &error)) << error.toStdString();
  EXPECT_EQ(qc.framesToExpect(), 100); // count + 1 beats the smaller total
  EXPECT_EQ(qc.universalLocator(), QString("urn:x"));
  // A name without a row in qc_meta reads as 0.
  EXPECT_EQ(qc.metaNumber("fr_count"), 0);
  QList<QcEvent> all;
  // With false the event marked export 0 is listed too, hence five here against four in the
  // report.
  ASSERT_TRUE(qc.events(false, all, &error));
  EXPECT_EQ(all.size(), 5);
  // A range report is named after it.
  EXPECT_EQ(eventReportName("/m/take.final.mxf", 10, 20), QString("take.final_10-20.xml"));
}

TEST_F(AnalysisDb, HostileColumnNamesChangeNothing)
{
  // The table made below has its thirteen columns in the usual order under other names, so values
  // can only be found by position. The first name closes a quoted identifier and goes on with DROP
  // TABLE qc_meta; pasted unescaped into a statement, it would remove the table whose row is read
  // back at the end.
  const std::string media = clip("clip.y4m");
  const std::string db = m_scratch.path("clip.qc.db");
  // Same positions, names made to break SQL or XML built from them.
  sql(db, std::string(qcframetables::kCreateMeta) +
              ";\nCREATE TABLE qc_event (id integer primary key, \"name\"\"); DROP TABLE qc_meta; --\" varchar, "
              "\"<tc>\" varchar, \"a b\" varchar, \"'\" integer, \"&\" integer, \"x\"\"y\" integer, \"1\" double, "
              "s varchar, t varchar, l varchar, d varchar, export int);\n"
              "INSERT INTO qc_event VALUES (NULL, 'Freeze', '01:00:00:00', '01:00:00:00', 5, 9, 0, 0, 'w', 'v', 'l', 'd', 1);\n"
              "INSERT INTO qc_meta VALUES ('count', '9');\n");
  const std::string out = m_scratch.path("out");
  int status = -1;
  run(qctest::toolCommand("qccheck") + " " + quoted(media) + " --report " + quoted(out) + " >/dev/null 2>&1", &status);
  const std::string report = out + "/clip.xml";
  run("xmllint --noout " + quoted(report), &status);
  ASSERT_EQ(status, 0);
  // The elements keep their fixed names although the columns are called otherwise: the text of
  // column "a b" arrives as tcstring.
  EXPECT_EQ(trimmed(run("xmllint --xpath 'string(/lumrixqc_events/event[1]/name)' " + quoted(report))), "Freeze");
  EXPECT_EQ(trimmed(run("xmllint --xpath 'string(/lumrixqc_events/event[1]/tcstring)' " + quoted(report))), "01:00:00:00");
  EXPECT_EQ(trimmed(sql(db, "SELECT value FROM qc_meta WHERE name = 'count';\n", "-list")), "9"); // still there
}

TEST_F(AnalysisDb, NoDatabaseIsAnError)
{
  const std::string media = clip("clip.y4m");
  const std::string out = m_scratch.path("out");
  const struct {
    const char* what;
    std::string bytes; // of clip.qc.db; null: no file
    // Tells a file that is absent from one that is empty, as both cases have no bytes. SQLite
    // takes a file of zero length for a valid empty database, so that case gets as far as the
    // missing event table.
    bool exists;
    const char* words;
  } cases[] = {
      {"missing", "", false, "no analysis database"},
      {"text", "this is no database at all, just text that is long enough to fill a page header........", true,
       "not an analysis database"},
      {"cut", "SQLite format 3", true, "not an analysis database"},
      {"empty database", "", true, "no event table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = m_scratch.path("clip.qc.db");
    // Clears what the previous case left. On the first pass there is nothing to remove, and the
    // result is not looked at.
    std::remove(db.c_str());
    if (c.exists) qctest::writeFile(db, c.bytes);
    int status = -1;
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output is dropped. The other way round both would be dropped and grep would see nothing.
    const std::string said = run(qctest::toolCommand("qccheck") + " " + quoted(media) + " --report " + quoted(out) +
                                     " 2>&1 >/dev/null | grep '^qccheck:'",
                                 &status);
    EXPECT_NE(said.find(c.words), std::string::npos) << said;
    // A second run without the pipe, because the status of a pipeline is that of its last command,
    // which was grep above.
    run(qctest::toolCommand("qccheck") + " " + quoted(media) + " --report " + quoted(out) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(out + "/clip.xml")));
  }
}

TEST_F(AnalysisDb, MadeDatabaseHasEveryTable)
{
  const std::string db = m_scratch.path("new.qc.db");
  QString error;
  ASSERT_TRUE(createAnalysisDb(QString::fromStdString(db), &error)) << error.toStdString();
  EXPECT_FALSE(createAnalysisDb(QString::fromStdString(db), &error)); // never over an existing file
  // Position 0 means that the listing begins with this name; a missing name would give npos and
  // fail as well.
  EXPECT_EQ(trimmed(sql(db, ".tables\n", "-list")).find("qc_data"), 0u);
  const std::string tables = sql(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;\n", "-list");
  EXPECT_EQ(tables, "qc_data\nqc_event\nqc_fr_data\nqc_fr_legend\nqc_legend\nqc_meta\n");
  // Equal minimum and maximum show that all nine legend rows hold -1.
  EXPECT_EQ(trimmed(sql(db, "SELECT count(*) || ',' || min(displayrule) || ',' || max(displayrule) FROM qc_fr_legend;\n", "-list")),
            "9,-1,-1");
  // WAL mode is kept in the database file, so a new connection from another program still sees it.
  EXPECT_EQ(trimmed(sql(db, "PRAGMA journal_mode;\n", "-list")), "wal");
  QcDatabase qc;
  ASSERT_TRUE(qc.open(QString::fromStdString(db), &error));
  EXPECT_EQ(qc.tables(), QStringList({"qc_data", "qc_event", "qc_fr_data", "qc_fr_legend", "qc_legend", "qc_meta"}));
  EXPECT_EQ(qc.framesToExpect(), 0);
  EXPECT_EQ(qc.universalLocator(), QString());
  QList<QcEvent> events;
  // An event table without rows is a success with an empty list, unlike a database that lacks the
  // table.
  EXPECT_TRUE(qc.events(true, events, &error));
  EXPECT_TRUE(events.isEmpty());
}

} // namespace
