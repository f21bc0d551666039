// The main window's release check against a version service on loopback
// (python3's http.server serving reply files): the boxes each reply gives,
// what "Download" opens, and the 14-day rule of the automatic check on a
// clock the test sets.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <QAction>
#include <QDesktopServices>
#include <QSettings>
#include <QUrl>

#include "shell/mainwindow.h"
#include "shell/updatecheck.h"
#include "shelltestenv.h"
#include "skips.h"
#include "startup/qpluginloadthread.h"

namespace {

// A file that does not exist reads as an empty string, which Service relies on while its server
// has not written anything yet.
std::string slurp(const std::string& path)
{
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// python3 -m http.server on 127.0.0.1 at a port of the system's choice.
class Service {
public:
  // The child sends its output to files and becomes the server; the parent reads the chosen port
  // from the first of them. It looks up to 1000 times, 10 ms apart, and the port stays 0 if the
  // server does not start, which SetUp checks. The child leaves by _exit so that it does not run
  // the exit handlers of the test process it was forked from.
  explicit Service(const std::string& dir) : m_dir(dir)
  {
    m_pid = fork();
    if (m_pid == 0) {
      const std::string out = dir + "/server.out", err = dir + "/server.err";
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
      // With -u python does not buffer its output, so the line with the port reaches the file at
      // once.
      execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
             (dir + "/www").c_str(), (char*)nullptr);
      _exit(127);
    }
    // "Serving HTTP on 127.0.0.1 port N (...)"
    for (int i = 0; i < 1000 && m_port == 0; ++i) {
      const std::string t = slurp(dir + "/server.out");
      const size_t at = t.find(" port ");
      // " port " has six characters, so atoi starts at the first digit and stops at the blank
      // after the number.
      if (at != std::string::npos) m_port = atoi(t.c_str() + at + 6);
      if (!m_port) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Waiting after the signal reaps the child, so no server outlives its test.
  ~Service()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  int port() const { return m_port; }
  // Requests served so far (one log line each).
  int requests() const
  {
    // http.server logs its requests to stderr. The quote before GET picks out the request lines,
    // so a 404, which logs an error line too, still counts once.
    const std::string t = slurp(m_dir + "/server.err");
    int n = 0;
    for (size_t at = t.find("\"GET "); at != std::string::npos; at = t.find("\"GET ", at + 1)) ++n;
    return n;
  }

private:
  std::string m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
};

// Records what the desktop would open.
class Opener : public QObject {
  Q_OBJECT
public:
  QStringList opened;
public slots:
  // QDesktopServices calls this slot by the name given in setUrlHandler(), so renaming it means
  // changing the string in SetUp too.
  void open(const QUrl& url) { opened << url.toString(); }
};

// Seconds since the epoch as the window's check sees them; the tests move in whole days of 86400
// seconds.
qint64 g_now = 0;
qint64 testClock() { return g_now; }
constexpr qint64 kDay = 86400;

class UpdateCheck : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
    if (!shelltest::haveTool("python3")) GTEST_SKIP() << "python3 is missing";
    std::filesystem::create_directories(scratch.dir() + "/www");
    write("newer.json", R"({"version": "8.1.160", "download": "https://127.0.0.1/get/lumrix-8.1.160.deb",
                           "message": "Lumrix 8.1 is out"})");
    write("newer-http.json", R"({"version": "9.0.1", "download": "http://127.0.0.1/get/lumrix.deb"})");
    write("newer-elsewhere.json", R"({"version": "9.0.1", "download": "https://downloads.example.org/lumrix.deb"})");
    write("current.json", R"({"version": "8.0.154", "message": "Lumrix is up to date"})");
    write("older.json", R"({"version": "7.9.999", "message": "Lumrix is up to date"})");
    write("garbled.json", "<html>Service moved</html>");
    service.reset(new Service(scratch.dir()));
    ASSERT_GT(service->port(), 0) << slurp(scratch.dir() + "/server.err");
    ErrLogSetFileName("test_shell_update", nullptr);
    // Both schemes are caught, so a page opened against the rules is recorded and fails the test
    // instead of starting a browser.
    QDesktopServices::setUrlHandler("https", &opener, "open");
    QDesktopServices::setUrlHandler("http", &opener, "open");
    // One hour into day 20000, the number the tests expect to be stored as the day of the last
    // check.
    g_now = 20000 * kDay + 3600;
    updatecheck::setClock(testClock);
    win.reset(new MainWindow);
  }
  void TearDown() override
  {
    // The window goes first, while the clock, the URL handlers, the log and the service it may use
    // are still there.
    win.reset();
    QPluginLoadThread::finishPreload();
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    updatecheck::setClock(nullptr);
    unsetenv("LUMRIX_PROMPT_ANSWER");
    ErrLogClose();
    service.reset();
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(scratch.dir() + "/www/" + name) << text; }
  // Points the configured service address at one reply file; a name that was not written makes the
  // server answer 404.
  void useReply(const std::string& name)
  {
    std::string address = "http://127.0.0.1:" + std::to_string(service->port()) + "/" + name;
    uint32_t len = 0;
    kvCFGValueString(KV_CFG_SHARED, "XJQ\\Config", "VersionService", &address[0], &len, 1);
  }
  // Joins the .log files found under the scratch directory. The tests note its size before a step
  // and take the text after that point as what the step logged, which holds as long as one such
  // file grows at its end.
  std::string log() const
  {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.dir()))
      if (e.path().extension() == ".log") all += slurp(e.path().string());
    return all;
  }
  // The value is a day number, not seconds; a missing one converts to 0.
  static QVariant lastUpdate() { return QSettings("Corvane", "lumrix").value("LastUpdateTime"); }

  shelltest::Scratch scratch;
  std::unique_ptr<Service> service;
  std::unique_ptr<MainWindow> win;
  Opener opener;
};

// Each row stores an old day, triggers the menu action with a prepared answer and then looks at
// the log, the opened pages and the stored day. These are read right after trigger(), so the check
// and its box have to be over when it returns.
TEST_F(UpdateCheck, OnDemandShowsTheBoxOfEachReply)
{
  const std::string newBox = "Prompt: Lumrix: A new version is available. / Version: 8.1.160  / Would you like to "
                             "download now?";
  struct Case {
    const char* reply;
    const char* answer;
    // Looked for anywhere in the new log text, so a part of the prompt such as "Version: 9.0.1" is
    // enough.
    std::string box;  // the logged prompt line
    const char* opened;
  } cases[] = {
      {"newer.json", "Download", newBox, "https://127.0.0.1/get/lumrix-8.1.160.deb"},
      {"newer.json", "Cancel", newBox, nullptr},
      {"current.json", "Ok", "Prompt: Lumrix: Lumrix is up to date", nullptr},
      {"older.json", "Ok", "Prompt: Lumrix: Lumrix is up to date", nullptr},
      {"missing.json", "Ok", "Prompt: Lumrix: the version service answered HTTP 404", nullptr},
      {"garbled.json", "Ok", "Prompt: Lumrix: the version service's reply could not be read", nullptr},
      // Only a secure page of the service's own host is opened.
      {"newer-http.json", "Download", "Version: 9.0.1", nullptr},
      {"newer-elsewhere.json", "Download", "Version: 9.0.1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + " answered " + c.answer);
    // 12345 differs from the clock's day 20000, so an unwanted store shows.
    QSettings("Corvane", "lumrix").setValue("LastUpdateTime", quint64(12345));
    opener.opened.clear();
    useReply(c.reply);
    setenv("LUMRIX_PROMPT_ANSWER", c.answer, 1);
    const size_t before = log().size();
    win->m_updateAction->trigger();
    const std::string shown = log().substr(before);
    EXPECT_NE(shown.find(c.box), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("Prompt answered: ") + c.answer), std::string::npos) << shown;
    EXPECT_EQ(opener.opened, c.opened ? QStringList{c.opened} : QStringList());
    // Only a chosen download stores the day.
    const bool downloaded = std::string(c.answer) == "Download";
    // The answer decides, not the page: newer-http.json answered Download opens nothing, yet 20000
    // is stored.
    EXPECT_EQ(lastUpdate().toULongLong(), downloaded ? quint64(20000) : quint64(12345));
  }
  // No service set: the warning says so.
  std::string none;
  uint32_t len = 1;
  kvCFGValueString(KV_CFG_SHARED, "XJQ\\Config", "VersionService", &none[0], &len, 1);
  setenv("LUMRIX_PROMPT_ANSWER", "Ok", 1);
  const size_t before = log().size();
  win->m_updateAction->trigger();
  EXPECT_NE(log().substr(before).find("Prompt: Lumrix: no version service is set"), std::string::npos);
}

TEST_F(UpdateCheck, AutomaticCheckAsksAtMostOnceInFourteenDays)
{
  useReply("newer.json");
  setenv("LUMRIX_PROMPT_ANSWER", "Later", 1);
  // First start: the day is stored, nothing asked.
  QSettings("Corvane", "lumrix").remove("LastUpdateTime");
  win->checkForUpdatesAuto();
  EXPECT_EQ(lastUpdate().toULongLong(), 20000u);
  EXPECT_EQ(service->requests(), 0);

  struct Case {
    quint64 stored;
    // Stored day 19987 is 13 days back and stays quiet; 19986 is 14 days back and asks. Day 20005
    // lies ahead of the clock: in unsigned arithmetic 20000 - 20005 would wrap to a huge age, and
    // the row makes sure that it does not ask.
    bool asks;
  } cases[] = {{20000 - 13, false}, {20000 - 14, true}, {20000 - 400, true}, {20005, false}, {20000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("stored day " + std::to_string(c.stored));
    QSettings("Corvane", "lumrix").setValue("LastUpdateTime", c.stored);
    // The service counts over the whole test, so each row compares with the count before it.
    const int asked = service->requests();
    const size_t before = log().size();
    win->checkForUpdatesAuto();
    EXPECT_EQ(service->requests() - asked, c.asks ? 1 : 0);
    // Unlike the check on demand, an automatic query stores the day even when the answer is Later.
    EXPECT_EQ(lastUpdate().toULongLong(), c.asks ? 20000u : c.stored);
    const std::string shown = log().substr(before);
    EXPECT_EQ(shown.find("Prompt answered: Later") != std::string::npos, c.asks) << shown;
  }
  EXPECT_TRUE(opener.opened.isEmpty());

  // A failure shows nothing; the next query comes 14 days on.
  useReply("garbled.json");
  // Twenty days back makes the check due, so the change to 20000 shows that a query with an
  // unreadable reply also starts a new interval.
  QSettings("Corvane", "lumrix").setValue("LastUpdateTime", quint64(20000 - 20));
  const size_t before = log().size();
  win->checkForUpdatesAuto();
  EXPECT_EQ(log().substr(before).find("Prompt:"), std::string::npos);
  EXPECT_EQ(lastUpdate().toULongLong(), 20000u);
}

}  // namespace

#include "test_shell_update.moc"
