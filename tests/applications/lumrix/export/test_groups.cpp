// Export groups in the store (read back by Python's configparser too) and
// group runs through the copy tool: a stub wexlcopy in the job programs'
// folder records its arguments; a failing step ends the group.
#include <gtest/gtest.h>

#include <atomic>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "export/qwexlcopyprocess.h"
#include "exportgroup.h"
#include "profileworker.h"
#include "qtwait.h"
#include "toolrun.h"

namespace {

// The folder that holds this program's settings files. It exists from SetUp to TearDown of the
// environment below, so code that runs during static initialisation must not use it.
QTemporaryDir* g_store = nullptr;

// Sets up one application object and one private settings folder for the whole run. The tests
// therefore share a store, and each has to clear or overwrite what it depends on.
class AppEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    // QCoreApplication keeps references to argc and argv, so they have to outlive this function
    // and are static.
    static int argc = 1;
    static char name[] = "test_lumrix_export";
    static char* argv[] = {name, nullptr};
    m_app = new QCoreApplication(argc, argv);
    g_store = new QTemporaryDir();
    // setPath does not affect QSettings objects that already exist, so both formats are redirected
    // here, before a test creates one. The user's own settings stay untouched.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_store->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_store->path());
  }
  void TearDown() override
  {
    delete g_store;
    g_store = nullptr;
    delete m_app;
  }

private:
  QCoreApplication* m_app = nullptr;
};

// googletest takes ownership of the environment and deletes it. The constant exists so that the
// registration runs before main.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Builds a step from its texts. verify is not a parameter and keeps its default of false, so a
// test that needs it sets it afterwards.
QExportValues step(const char* server, const char* profile, const char* wexl, const char* target, bool master = false)
{
  QExportValues v;
  v.server = server;
  v.profile = profile;
  v.wexlProfile = wexl;
  v.target = target;
  v.master = master;
  return v;
}

// Removes the stored groups that an earlier test may have left. sync() writes the change at once,
// so it also reaches a reader outside this process.
void clearGroups()
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.remove(QStringLiteral("ExportProfiles"));
  s.sync();
}

// Saves four steps, compares the raw file with an exact expected text, then loads the group again.
// The exact comparison also proves that no key is written for the master flag.
TEST(ExportGroups, StoredGroupsReadBackThroughTheStoreAndConfigparser)
{
  LUMRIX_NEED_TOOLS("python3");
  clearGroups();
  QExportGroup g;
  g.name = "Deliver";
  g.steps << step("Direct Local Process", "Copy", "", "/media/master", true)
          << step("10.0.0.5", "Copy", "copy", "/srv/a")
          << step("Direct Local Process", "create md5", "md5", "/srv/b")
          << step("Direct Local Process", "copy", "copy", "/srv/c");
  // One step differs in verify, so the stored flag is seen as both true and false.
  g.steps[2].verify = true;
  ASSERT_TRUE(g.save());

  // The store file as another program reads it.
  const QString file = QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")).fileName();
  // RawConfigParser leaves percent signs alone, and chr(92) is the backslash that separates nested
  // keys in the file; it is replaced by "/" for the comparison. The items are printed sorted by
  // key.
  const std::string script =
      "import configparser,sys\n"
      "c=configparser.RawConfigParser()\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "for k,v in sorted(c.items('ExportProfiles')): print(k.replace(chr(92),'/')+'='+v)\n";
  QFile py(g_store->filePath("read.py"));
  ASSERT_TRUE(py.open(QIODevice::WriteOnly));
  py.write(script.c_str());
  py.close();
  const std::string got = lumrixtest::run("python3 '" + py.fileName().toStdString() + "' '" + file.toStdString() + "'");
  std::string want;
  // The expected lines follow the script's sorting: item numbers are padded to three digits, as in
  // item000, and the keys of a step are listed alphabetically.
  for (int i = 0; i < g.steps.size(); ++i) {
    const QExportValues& s = g.steps[i];
    const std::string item = "Deliver/" + QString::asprintf("item%03i", i).toStdString() + "/";
    want += item + "profile=" + s.profile.toStdString() + "\n";
    want += item + "server=" + s.server.toStdString() + "\n";
    want += item + "target=" + s.target.toStdString() + "\n";
    want += item + "verify=" + (s.verify ? "true" : "false") + "\n";
    want += item + "wexlProfile=" + s.wexlProfile.toStdString() + "\n";
  }
  // The captured output has no newline at its end, so the last one is dropped here too.
  want.pop_back();
  EXPECT_EQ(got, want);

  // Read back under the asked name; the master flag is derived.
  QExportGroup back;
  // The lookup ignores case, while the loaded group keeps the name as asked for, here "deliver".
  back.load("deliver");
  EXPECT_EQ(back.name, "deliver");
  ASSERT_EQ(back.steps.size(), 4);
  // A step counts as a master copy when it runs "Copy", in any letter case, as a direct local
  // process. Step 1 has the same profile but a numeric server and is none; step 3 was saved with
  // the flag off and comes back with it on.
  const bool masters[] = {true, false, false, true};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.steps[i].master, masters[i]);
    EXPECT_EQ(back.steps[i].server, g.steps[i].server);
    EXPECT_EQ(back.steps[i].profile, g.steps[i].profile);
    EXPECT_EQ(back.steps[i].wexlProfile, g.steps[i].wexlProfile);
    EXPECT_EQ(back.steps[i].target, g.steps[i].target);
    EXPECT_EQ(back.steps[i].verify, g.steps[i].verify);
  }
  EXPECT_TRUE(firstProfileEnabled(back));

  QExportGroup other;
  other.name = "Proxies";
  other.steps << step("192.168.1.20", "MP4 - HD 720p with a target bitrate of 2.5 mbs", "hd720-2500kbs", "/p");
  ASSERT_TRUE(other.save());
  QList<QExportGroup> all;
  readExportGroups(all);
  EXPECT_EQ(exportGroupNames(all), QStringList({"Deliver", "Proxies"}));
  // Finding a group ignores case too; an unknown name gives a group with neither name nor steps.
  EXPECT_EQ(findExportGroup(all, "PROXIES").steps.size(), 1);
  EXPECT_FALSE(findExportGroup(all, "PROXIES").steps[0].master);
  EXPECT_TRUE(findExportGroup(all, "none").name.isEmpty());
  EXPECT_TRUE(findExportGroup(all, "none").steps.isEmpty());
}

// save() refuses a group that lacks a name or steps and leaves nothing in the store. Loading an
// unknown name is no error: the group keeps that name and has no steps.
TEST(ExportGroups, EmptyAndUnknownGroups)
{
  clearGroups();
  QExportGroup empty;
  EXPECT_FALSE(empty.save());
  empty.name = "NoSteps";
  EXPECT_FALSE(empty.save());
  QExportGroup nameless;
  nameless.steps << step("Direct Local Process", "create md5", "md5", "/o");
  EXPECT_FALSE(nameless.save());
  QList<QExportGroup> all;
  readExportGroups(all);
  EXPECT_TRUE(all.isEmpty());
  QExportGroup unknown;
  unknown.load("Missing");
  EXPECT_EQ(unknown.name, "Missing");
  EXPECT_TRUE(unknown.steps.isEmpty());
  QExportGroup blank;
  blank.load("");
  EXPECT_TRUE(blank.name.isEmpty());
}

// Accepted are exactly four parts of one to three digits, each at most 255. Leading zeros pass up
// to three digits, while signs, blanks and empty parts do not.
TEST(ExportGroups, DottedQuadServers)
{
  const struct {
    const char* text;
    bool quad;
  } cases[] = {
      {"10.0.0.5", true},     {"255.255.255.255", true}, {"010.000.000.001", true}, {"256.0.0.1", false},
      {"1.2.3", false},       {"1.2.3.4.5", false},      {"1..2.3", false},         {"1.2.3.4 ", false},
      {"0001.2.3.4", false},  {"a.b.c.d", false},        {"", false},               {"Direct Local Process", false},
      {"+1.2.3.4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDottedQuad(c.text), c.quad) << c.text;
}

// A stub copy tool in its own folder, named as the job programs' folder
// setting says; it writes its arguments one a line, then "--", and fails
// for the profile "fail".
class CopyTool : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_dir.isValid());
    m_log = m_dir.filePath("calls.log");
    // The arguments start with -s, source, -t, target, -p, profile, so $6 is the profile. Output
    // is appended, so the calls of several steps gather in one log, and "--" is written before the
    // exit code is decided.
    writeStub("wexlcopy",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                  m_log.toStdString() +
                  "'; done\n"
                  "echo -- >> '" +
                  m_log.toStdString() +
                  "'\n"
                  "[ \"$6\" = fail ] && exit 1\n"
                  "exit 0\n");
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    // Points the copy job at the stub's folder, so no installed copy tool is started.
    s.setValue(QStringLiteral("WatchFolders/programFolder"), m_dir.path());
    s.sync();
  }
  void TearDown() override
  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    // The folder goes away with the fixture, so the setting must not outlast the test.
    s.remove(QStringLiteral("WatchFolders/programFolder"));
  }
  void writeStub(const char* name, const std::string& text)
  {
    QFile f(m_dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.c_str());
    f.close();
    // Without the execute permission the stub could not be started as a program.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // The calls the stub saw, each its argument list.
  QList<QStringList> calls() const
  {
    QFile f(m_log);
    QList<QStringList> out;
    // No log means that the tool has not been called yet, so the list is empty.
    if (!f.open(QIODevice::ReadOnly)) return out;
    QStringList one;
    for (const QByteArray& line : f.readAll().split('\n')) {
      // A call is added when its "--" is reached, so one that is still being written is not
      // counted. Blank lines are skipped, and an empty argument would be lost with them.
      if (line == "--") {
        out << one;
        one.clear();
      } else if (!line.isEmpty()) {
        one << QString::fromUtf8(line);
      }
    }
    return out;
  }
  QTemporaryDir m_dir;
  QString m_log;
};

// Each row runs one job and compares the arguments built with those the process received. The
// caption and audio options appear only when their path is not empty, -fg comes last, and the
// server is not passed on.
TEST_F(CopyTool, OneStepGetsItsArgumentsAsAListAndItsExitCodeCounts)
{
  const struct {
    const char* why;
    const char* source;
    const char* profile;
    long in, out;
    const char* cc;
    const char* audio;
    QStringList args;
    bool ok;
  } cases[] = {
      {"plain", "/in/a.mxf", "mov-prores422", 0, 99, "", "",
       {"-s", "/in/a.mxf", "-t", "/out/a.mxf", "-p", "mov-prores422", "-absin", "0", "-absout", "99", "-fg"}, true},
      {"a caption file, a negative in and no shell", "/in/a b $HOME 'q' \"d\";ls.mxf", "mp4-h264", -12, 7,
       "/in/c c.scc", "",
       {"-s", "/in/a b $HOME 'q' \"d\";ls.mxf", "-t", "/out/a.mxf", "-p", "mp4-h264", "-absin", "-12", "-absout", "7",
        "-cc", "/in/c c.scc", "-fg"},
       true},
      {"both files", "/in/a.mxf", "wrap", 5, 6, "/cc", "/a.wav",
       {"-s", "/in/a.mxf", "-t", "/out/a.mxf", "-p", "wrap", "-absin", "5", "-absout", "6", "-cc", "/cc", "-afile",
        "/a.wav", "-fg"},
       true},
      {"a tool that exits 1 fails the step", "/in/a.mxf", "fail", 0, 1, "", "",
       {"-s", "/in/a.mxf", "-t", "/out/a.mxf", "-p", "fail", "-absin", "0", "-absout", "1", "-fg"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The stub appends to its log, so the previous row's call has to go before this one is
    // counted.
    QFile::remove(m_log);
    // A lambda connected without a context object runs in the thread that emits the signal, so the
    // counters are atomic.
    std::atomic<int> complete{0}, failed{0};
    QWexlCopyProcess copy(nullptr);
    QObject::connect(&copy, &QWexlCopyProcess::exportProcessComplete, [&] { ++complete; });
    QObject::connect(&copy, &QWexlCopyProcess::exportProcessFailed, [&] { ++failed; });
    copy.setJob("10.0.0.9", c.source, "/out/a.mxf", c.profile, c.in, c.out, c.cc, c.audio);
    ASSERT_TRUE(copy.wait(60000));
    EXPECT_EQ(copy.arguments(), c.args);
    ASSERT_EQ(calls().size(), 1);
    // Comparing what the stub saw proves that blanks, quotes, ";" and "$HOME" arrive unchanged, as
    // they would not if a shell had parsed the command.
    EXPECT_EQ(calls()[0], c.args);
    EXPECT_EQ(complete.load(), c.ok ? 1 : 0);
    EXPECT_EQ(failed.load(), c.ok ? 0 : 1);
  }
}

// A program that cannot be started has to report failure once and must not report completion, or a
// group would wait or go on wrongly.
TEST_F(CopyTool, AMissingToolFailsTheStep)
{
  QFile::remove(m_dir.filePath("wexlcopy"));
  std::atomic<int> complete{0}, failed{0};
  QWexlCopyProcess copy(nullptr);
  QObject::connect(&copy, &QWexlCopyProcess::exportProcessComplete, [&] { ++complete; });
  QObject::connect(&copy, &QWexlCopyProcess::exportProcessFailed, [&] { ++failed; });
  copy.setJob("", "/in/a.mxf", "/out/a.mxf", "copy", 0, 1, "", "");
  ASSERT_TRUE(copy.wait(60000));
  EXPECT_EQ(complete.load(), 0);
  EXPECT_EQ(failed.load(), 1);
}

// Runs a group the way the export view does: each step the worker hands
// out goes to the copy job once the previous one ended.
struct GroupRun {
  QProfileWorker worker;
  // Declared after the worker it is given, so it is destroyed first.
  QWexlCopyProcess copy{&worker};
  std::atomic<int> failures{0};
  GroupRun()
  {
    // The worker is also the context object, so the lambda runs in the thread the worker object
    // belongs to. A signal from another thread is queued and needs a running event loop, which is
    // why the tests wait with waitPumping.
    QObject::connect(&worker, &QProfileWorker::exportProcess, &worker,
                     [this](QString file, long in, long out, long, QExportValues s, QString cc, QString audio) {
                       // There is one copy job for all steps, so the previous step must have ended
                       // before setJob gives it new arguments.
                       copy.wait();
                       // The step's target is a folder; the file name is taken from the source, so
                       // "/srv/sums" and "clip.mov" give "/srv/sums/clip.mov".
                       const QString target = s.target + "/" + QFileInfo(file).fileName();
                       // A master step is run with the profile "copy", whatever its wexlProfile
                       // holds; here that is empty.
                       copy.setJob(s.server, file, target, s.master ? QStringLiteral("copy") : s.wexlProfile, in, out,
                                   cc, audio);
                     });
    QObject::connect(&worker, &QProfileWorker::exportFailed, &worker, [this](QString) { ++failures; });
  }
  // A running tool is waited for before the worker is told to close, and both happen before the
  // members are destroyed.
  ~GroupRun()
  {
    copy.wait();
    worker.closing();
  }
};

// The third of four steps makes the stub exit with 1, so the log must hold three calls and no
// trace of the last step.
TEST_F(CopyTool, AGroupRunsItsStepsInTurnAndAFailedStepStopsIt)
{
  QExportGroup g;
  g.name = "Deliver";
  g.steps << step("Direct Local Process", "Copy", "", "/media/master", true)
          << step("Direct Local Process", "create md5", "md5", "/srv/sums")
          << step("Direct Local Process", "bad", "fail", "/srv/bad")
          << step("Direct Local Process", "create xmp", "xmp", "/srv/never");
  GroupRun run;
  run.worker.addJob("/media/in/clip.mov", 10, 20, 0, g, "/media/in/clip.scc", "");
  ASSERT_TRUE(lumrixtest::waitPumping([&] { return run.failures.load() == 1; }));
  ASSERT_TRUE(run.worker.wait(60000));
  run.copy.wait();
  // Gives events that are still queued a chance to be handled before the calls are counted.
  lumrixtest::pump(1);
  const QList<QStringList> seen = calls();
  ASSERT_EQ(seen.size(), 3);
  const QStringList want0 = {"-s",     "/media/in/clip.mov", "-t", "/media/master/clip.mov", "-p", "copy", "-absin",
                             "10",     "-absout", "20", "-cc", "/media/in/clip.scc", "-fg"};
  EXPECT_EQ(seen[0], want0);
  // Later steps work on the master copy.
  EXPECT_EQ(seen[1].mid(0, 6), QStringList({"-s", "/media/master/clip.mov", "-t", "/srv/sums/clip.mov", "-p", "md5"}));
  EXPECT_EQ(seen[2].mid(0, 6), QStringList({"-s", "/media/master/clip.mov", "-t", "/srv/bad/clip.mov", "-p", "fail"}));
  EXPECT_TRUE(run.worker.failed());
}

// Without a master step nothing replaces the source, so both steps read the file given to addJob.
TEST_F(CopyTool, AGroupWithoutAMasterCopyWorksOnTheSource)
{
  QExportGroup g;
  g.name = "Sums";
  g.steps << step("Direct Local Process", "create md5", "md5", "/a") << step("Direct Local Process", "create xmp", "xmp", "/b");
  GroupRun run;
  run.worker.addJob("/in/clip.mov", 0, 9, 0, g, "", "");
  // The stub logs its call before it exits, so two calls in the log are not enough: the copy job
  // and the worker must have ended as well.
  ASSERT_TRUE(lumrixtest::waitPumping([&] { return calls().size() == 2 && !run.copy.isRunning() && run.worker.isFinished(); }));
  EXPECT_EQ(run.failures.load(), 0);
  EXPECT_FALSE(run.worker.failed());
  const QList<QStringList> seen = calls();
  EXPECT_EQ(seen[0].mid(0, 6), QStringList({"-s", "/in/clip.mov", "-t", "/a/clip.mov", "-p", "md5"}));
  EXPECT_EQ(seen[1].mid(0, 6), QStringList({"-s", "/in/clip.mov", "-t", "/b/clip.mov", "-p", "xmp"}));
}

// findProcess returns the process id of a running program with the given name, or 0 if there is
// none. The stub has a name of its own, so a copy tool running elsewhere cannot be mistaken for
// it.
TEST_F(CopyTool, ARunningCopyToolIsSeen)
{
  // A stub of its own name waits on its input until that is closed.
  writeStub("wexlprobe-e68", "#!/bin/sh\nread x\n");
  QProcess p;
  p.start(m_dir.filePath("wexlprobe-e68"), QStringList());
  ASSERT_TRUE(p.waitForStarted(60000));
  EXPECT_TRUE(lumrixtest::waitPumping([&] { return QWexlCopyProcess::findProcess("wexlprobe-e68") == p.processId(); }));
  // Closing the channel gives the stub's "read" an end of file, so the script ends by itself and
  // the name must then no longer be found.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(QWexlCopyProcess::findProcess("wexlprobe-e68"), 0);
  EXPECT_EQ(QWexlCopyProcess::findProcess("no-such-tool-e68"), 0);
}

} // namespace
