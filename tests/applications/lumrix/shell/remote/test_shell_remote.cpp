// Remote control of the main window: the exported command entries as a
// loaded library finds them, the web server binding over stand-in server
// libraries, and our web server driven with curl on loopback (its token,
// its refusals, load and status against the engine's own answers, and the
// close of the running program).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "kv_app_base/least/appengine.h"
#include "shell/mainwindow.h"
#include "shell/mcmdentries.h"
#include "shell/webserver.h"
#include "qtwait.h"
#include "shelltestenv.h"
#include "startup/qpluginloadthread.h"
#include "toolrun.h"
#include "xvfb.h"

using lumrixtest::pump;
using lumrixtest::slurp;
using lumrixtest::waitPumping;

namespace {

// A status of 0 means curl printed no code or 000, as it does when no HTTP answer came. json()
// turns a body that is not a JSON object into an empty object, so a missing field shows up as a
// default value.
struct Reply {
  int status = 0;
  std::string body;
  QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
};

// curl on its own thread while this one keeps the window's events turning
// (the server's requests reach the window as queued signals).
Reply curl(const std::string& dir, const std::string& args)
{
  // Each call in the same directory uses this one file. It is removed first, since a request that
  // ends without a body would otherwise be read back with the text of the one before.
  const std::string out = dir + "/curl.out";
  std::remove(out.c_str());
  // The body goes to the file and -w prints the status code on standard output, so the pipe
  // carries the code alone. args goes into the shell command as it is: callers pass anything
  // variable through quoted().
  const std::string cmd = "curl -s -m 60 -o '" + out + "' -w '%{http_code}' " + args;
  // code is a plain string filled by the other thread, so it may be read only after join(); this
  // flag is what the waiting loop polls meanwhile.
  std::atomic<bool> done{false};
  std::string code;
  std::thread t([&] {
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[64];
      while (fgets(buf, sizeof buf, p)) code += buf;
      pclose(p);
    }
    done = true;
  });
  // curl gives up after 60 seconds, half of this wait, so events normally keep turning until the
  // request is over. join() below turns no events: a request still in need of the window's thread
  // would be stuck there.
  waitPumping([&] { return done.load(); }, std::chrono::seconds(120));
  t.join();
  Reply r;
  r.status = atoi(code.c_str());
  r.body = slurp(out);
  return r;
}

// The server's connection file beside the store.
struct Connection {
  int port = 0;
  std::string token;
  std::string address;
};
// Text that is not a complete JSON object, such as a file still being written, gives port 0 and an
// empty token. Callers take a port above 0 as the sign that the server has published itself.
Connection readConnection(const std::string& storeDir)
{
  Connection c;
  const QJsonObject o =
      QJsonDocument::fromJson(QByteArray::fromStdString(slurp(storeDir + "/xjqhttpd2.json"))).object();
  c.port = o.value("port").toInt();
  c.token = o.value("token").toString().toStdString();
  c.address = o.value("address").toString().toStdString();
  return c;
}

// Makes one shell word of any text in single quotes. A quote inside closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s)
{
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// The space at the end lets callers append url() or post() directly.
std::string withToken(const Connection& c) { return "-H " + quoted("Authorization: Bearer " + c.token) + " "; }
std::string url(const Connection& c, const char* path)
{
  return quoted("http://127.0.0.1:" + std::to_string(c.port) + path);
}
// --data-binary sends the body unchanged, but curl would take one starting with @ as the name of a
// file to send. The bodies used here start with a brace or a bracket.
std::string post(const Connection& c, const std::string& body)
{
  return "-X POST -H 'Content-Type: application/json' --data-binary " + quoted(body) + " " + url(c, "/command");
}

// The listening sockets on that port, as ss shows them.
std::vector<std::string> listeners(int port)
{
  std::vector<std::string> found;
  if (FILE* p = popen("ss -ltnH", "r")) {
    char line[512];
    // The colon belongs to the compared ending, so that port 8080 does not match an address ending
    // in :18080.
    const std::string tail = ":" + std::to_string(port);
    while (fgets(line, sizeof line, p)) {
      std::string l = line;
      // columns: State Recv-Q Send-Q Local:Port Peer:Port
      char local[256] = {0};
      // The width 255 leaves room for the terminating zero in the 256 bytes of local. Lines with
      // fewer than four columns are skipped.
      if (sscanf(line, "%*s %*s %*s %255s", local) != 1) continue;
      std::string loc = local;
      if (loc.size() > tail.size() && loc.compare(loc.size() - tail.size(), tail.size(), tail) == 0)
        found.push_back(loc);
    }
    pclose(p);
  }
  // The list is also empty when ss gives no output, so an empty answer proves a closed port only
  // after the same port has been seen here while open.
  return found;
}

// Fixture for the tests that build the window inside the test process. SetUp leaves the window
// out, so that a test can first choose a server library or call the entries with no window;
// window() builds it when asked.
class Remote : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
    ErrLogSetFileName("test_shell_remote", nullptr);
  }
  // The order matters: the media is closed while window and engine still exist, then the window
  // goes, and the log is closed last so that it can take what the earlier steps write. The library
  // choice and FAKEWEB_CALLS belong to the whole process and would otherwise reach the next test.
  void TearDown() override
  {
    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    QPluginLoadThread::finishPreload();
    webserver::useLibrary(nullptr);
    unsetenv("FAKEWEB_CALLS");
    ErrLogClose();
  }
  // Joins the .log files found under the scratch directory. Tests that note the size and later cut
  // the text there rely on it growing at its end.
  std::string log() const
  {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.dir()))
      if (e.path().extension() == ".log") all += slurp(e.path().string());
    return all;
  }
  // reset() destroys the old window after the new one has been built, so a test that wants a
  // second window calls win.reset() first to keep the two from overlapping.
  MainWindow& window()
  {
    win.reset(new MainWindow);
    pump(20);
    return *win;
  }
  std::string clip(const char* name, int frames = 30)
  {
    return shelltest::makeClip(scratch.dir(), name, frames, 320, 240);
  }
  // Looks at the result without turning events in between: a direct openMedia must have the engine
  // and the current file in place when it returns, unlike a load sent through the entries, which
  // runs later.
  bool open(MainWindow& w, const std::string& path)
  {
    w.openMedia({QString::fromStdString(path)});
    return g_previewEngine != nullptr && w.currentFile() == QString::fromStdString(path);
  }

  // Declared before win, and so destroyed after it: the window can still use its files while it
  // goes.
  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
};

// ---------------------------------------------------------------------------
// The binding's edge cases over stand-in server libraries.

TEST_F(Remote, BindingWithoutAServerLibraryLogsNothing)
{
  // Neither the directory nor the library exists, which stands for a machine without the web
  // server.
  webserver::useLibrary((scratch.dir() + "/none/libxjqhttpd2.so").c_str());
  MainWindow& w = window();
  EXPECT_FALSE(webserver::isBound());
  EXPECT_TRUE(w.isEnabled());
  // The window is destroyed before the log is read, so that lines written on the way down are
  // checked too.
  win.reset();
  const std::string l = log();
  EXPECT_EQ(l.find("WebServer"), std::string::npos) << l;
  EXPECT_EQ(l.find("Initialing"), std::string::npos) << l;
}

TEST_F(Remote, BindingOfStandInLibraries)
{
  struct Case {
    const char* library;
    std::vector<std::string> calls; // the entries called, window built and destroyed
    std::vector<const char*> logged;
    bool bound;
  } cases[] = {
      // A failing initialisation unloads the library; nothing is started.
      {FAKEWEB_INITFAIL, {"xjqInit"}, {"Initialing [WebServer]", "Fail Load Init <WebServer>"}, false},
      // No xjqHttpdCallback: accepted, handed the entry, started and stopped.
      {FAKEWEB_NOCALLBACK,
       {"xjqInit", "httpdSetMediaCmd", "xjqStart", "xjqQuit"},
       {"Initialing [WebServer]", "Free <WebServer>"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const std::string calls = scratch.dir() + "/calls.txt";
    std::remove(calls.c_str());
    setenv("FAKEWEB_CALLS", calls.c_str(), 1);
    webserver::useLibrary(c.library);
    // Both cases write to the same log. Without this mark, the "Initialing [WebServer]" line of
    // the first case would satisfy the check of the second.
    const size_t before = log().size();
    window();
    EXPECT_EQ(webserver::isBound(), c.bound);
    win.reset();
    EXPECT_FALSE(webserver::isBound());
    std::string want;
    for (const std::string& s : c.calls) want += s + "\n";
    EXPECT_EQ(slurp(calls), want);
    const std::string l = log().substr(before);
    for (const char* line : c.logged) EXPECT_NE(l.find(line), std::string::npos) << line << "\n" << l;
    // A library whose initialisation failed was not started, so destroying the window must not
    // report it as freed.
    if (!c.bound) {
      EXPECT_EQ(l.find("Free <WebServer>"), std::string::npos) << l;
    }
  }
  // Stop with nothing bound.
  const size_t before = log().size();
  EXPECT_EQ(webserver::stop(), -1);
  EXPECT_EQ(log().size(), before);
}

// ---------------------------------------------------------------------------
// The exported entries.

TEST(RemoteProgramEntries, ProgramExportsBothEntriesByName)
{
  LUMRIX_NEED_TOOLS("nm");
  std::string out;
  // The dynamic symbol table is where dlsym(RTLD_DEFAULT) looks, as entryplugin.cpp does. A
  // function that is in the program but not exported to that table could not be found by a
  // plug-in.
  if (FILE* p = popen("nm -D --defined-only '" LUMRIX_PROGRAM "'", "r")) {
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    pclose(p);
  }
  // T marks a global function in the code section. The space before and the line end after the
  // name rule out longer names, and a mangled C++ name would not match either.
  EXPECT_NE(out.find(" T mcmdSetMode\n"), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find(" T mcmdhttpSetMode\n"), std::string::npos) << out.substr(0, 2000);
}

TEST_F(Remote, EntriesWithoutWindowOrEngineDoNothing)
{
  // The test means something only if no earlier test left a window behind.
  ASSERT_EQ(g_mainWindow, nullptr);
  MEDIACMD c;
  initMediaCmd(&c, MCMD_STATUS);
  const MEDIACMD before = c;
  EXPECT_EQ(mcmdSetMode(nullptr, &c), 0);
  EXPECT_EQ(mcmdhttpSetMode(nullptr, &c), 0);
  EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
  // 77 and 88 are arbitrary marks: with no engine the call answers 0 and must leave both variables
  // as they were.
  uint32_t first = 77, second = 88;
  EXPECT_EQ(mcmdGetValue(8, &first, &second), 0);
  EXPECT_EQ(first, 77u);
  EXPECT_EQ(second, 88u);
  EXPECT_EQ(mcmdSetValue(306, 0), 0);

  // A plug-in's close request before the window exists: nothing is queued
  // for the window built afterwards.
  void* plugin = dlopen(ENTRY_PLUGIN, RTLD_NOW);
  ASSERT_NE(plugin, nullptr) << dlerror();
  auto send = (int32_t(*)(int32_t, const char*))dlsym(plugin, "pluginSend");
  ASSERT_NE(send, nullptr);
  // pluginSend answers -1000 when it finds no entry and starts from -1001 before the call, so 0
  // shows that the entry was found and answered. It joins its thread, so the entry has returned by
  // now.
  EXPECT_EQ(send(18, nullptr), 0);
  EXPECT_EQ(send(7, "/nowhere/clip.y4m"), 0);
  MainWindow& w = window();
  w.show();
  // Gives a close or load wrongly kept from the calls above time to reach the window; checked at
  // once, the window would look untouched either way.
  pump(300);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.m_closed);
  EXPECT_TRUE(w.currentFile().isEmpty());
  dlclose(plugin);
}

TEST_F(Remote, PluginFindsTheEntryAndItsLoadRunsOnTheWindow)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string a = clip("first.y4m"), b = clip("second.y4m");
  ASSERT_FALSE(a.empty() || b.empty());
  MainWindow& w = window();
  ASSERT_TRUE(open(w, a));

  // Status through the entry: the engine's own answers, left in the block,
  // with the engine's current frame.
  KVPreview_Seek(g_previewEngine, 9);
  // The seek need not be done when the call returns. The value of 9 expected in the block below
  // depends on this wait.
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 9; }));
  MEDIACMD viaEntry, direct;
  initMediaCmd(&viaEntry, MCMD_STATUS);
  initMediaCmd(&direct, MCMD_STATUS);
  // Two separate blocks are filled, one through the entry and one by the engine itself, with
  // nothing turning events between the calls; the fields compared below must agree.
  EXPECT_EQ(mcmdhttpSetMode(nullptr, &viaEntry), KVPreview_SetMode(g_previewEngine, &direct));
  EXPECT_EQ(viaEntry.end, direct.end);
  EXPECT_EQ(viaEntry.end, KVPreview_Duration(g_previewEngine));
  EXPECT_EQ(viaEntry.speed, direct.speed);
  EXPECT_EQ(viaEntry.flags, direct.flags);
  EXPECT_EQ(viaEntry.value, 9);
  char name[4096] = {0};
  EXPECT_GE(mcmdGetName(&viaEntry, name, sizeof name), 0);
  EXPECT_STREQ(name, a.c_str());

  // An item the engine does not answer.
  uint32_t first = 5, second = 6;
  EXPECT_EQ(mcmdGetValue(99999, &first, &second), -1);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(second, 6u);

  void* plugin = dlopen(ENTRY_PLUGIN, RTLD_NOW);
  ASSERT_NE(plugin, nullptr) << dlerror();
  auto send = (int32_t(*)(int32_t, const char*))dlsym(plugin, "pluginSend");
  ASSERT_NE(send, nullptr);
  // The entry answers at once; the open runs later, on the window's thread.
  EXPECT_EQ(send(7, b.c_str()), 0);
  // Must stay ahead of any pumping. pluginSend blocks this thread without turning its events, so
  // the queued load cannot have run yet and the first clip is still open.
  EXPECT_EQ(w.currentFile(), QString::fromStdString(a));
  ASSERT_TRUE(waitPumping([&] { return w.currentFile() == QString::fromStdString(b); }));
  EXPECT_TRUE(w.windowTitle().endsWith(" - second.y4m")) << w.windowTitle().toStdString();
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(KVPreview_Duration(g_previewEngine), 30);
  dlclose(plugin);
}

// ---------------------------------------------------------------------------
// Our web server in the window's process.

TEST_F(Remote, ServerAnswersOnlyAuthorisedWellFormedRequestsOnLoopback)
{
  LUMRIX_NEED_TOOLS("curl");
  LUMRIX_NEED_TOOLS("ss");
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string a = clip("kept.y4m");
  ASSERT_FALSE(a.empty());
  MainWindow& w = window();
  ASSERT_TRUE(webserver::isBound());
  ASSERT_TRUE(open(w, a));
  KVPreview_Seek(g_previewEngine, 4);
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 4; }));

  const std::string file = scratch.dir() + "/xjqhttpd2.json";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The file holds the token, so no one but its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Connection c = readConnection(scratch.dir());
  ASSERT_GT(c.port, 0);
  ASSERT_EQ(c.token.size(), 64u);
  EXPECT_EQ(listeners(c.port), std::vector<std::string>{"127.0.0.1:" + std::to_string(c.port)});

  std::string wrong = c.token;
  // Changes one character and keeps the length of 64, so the token can be refused only for its
  // content. An 'a' becomes 'b', anything else becomes 'a'.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  const std::string b = scratch.dir() + "/other.y4m";
  // A well-formed load, so the 401 cases that post it have nothing wrong but their authorisation.
  const std::string load = "{\"command\":7,\"name\":\"" + b + "\"}";
  // The 401 cases vary the authorisation; the later ones carry the right token and fail on the
  // body or the path. 4294967296 is 2 to the power of 32, one more than 32 bits can hold.
  struct Case {
    const char* what;
    std::string args;
    int status;
  } cases[] = {
      {"no token", post(c, load), 401},
      {"another token", "-H " + quoted("Authorization: Bearer " + wrong) + " " + post(c, load), 401},
      {"a short token", "-H " + quoted("Authorization: Bearer " + c.token.substr(0, 63)) + " " + post(c, load), 401},
      {"token without Bearer", "-H " + quoted("Authorization: " + c.token) + " " + post(c, load), 401},
      {"status without token", url(c, "/status"), 401},
      {"malformed body", withToken(c) + post(c, "{\"command\":7,"), 400},
      {"not an object", withToken(c) + post(c, "[7]"), 400},
      {"no command", withToken(c) + post(c, "{\"name\":\"x\"}"), 400},
      {"unknown field", withToken(c) + post(c, "{\"command\":7,\"path\":\"x\"}"), 400},
      {"name not a text", withToken(c) + post(c, "{\"command\":7,\"name\":5}"), 400},
      {"value beyond 32 bits", withToken(c) + post(c, "{\"command\":1,\"value\":4294967296}"), 400},
      {"name beyond the block", withToken(c) + post(c, "{\"command\":7,\"name\":\"" + std::string(4200, 'n') + "\"}"),
       400},
      {"oversized body", withToken(c) + post(c, "{\"command\":7,\"name\":\"" + std::string(20000, 'n') + "\"}"), 400},
      {"no such request", withToken(c) + url(c, "/nowhere"), 404},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Reply r = curl(scratch.dir(), k.args);
    EXPECT_EQ(r.status, k.status) << r.body;
    EXPECT_FALSE(r.json().value("error").toString().isEmpty()) << r.body;
  }
  // Nothing happened: the same file at the same frame, the window open.
  pump(200);
  // These checks come after the pump because an accepted request reaches the window as a queued
  // signal; without it, a load let through by mistake could still be waiting.
  EXPECT_EQ(w.currentFile(), QString::fromStdString(a));
  EXPECT_EQ(KVPreview_CurPosition(g_previewEngine, nullptr), 4);
  EXPECT_FALSE(w.m_closed);
  EXPECT_EQ(log().find(c.token), std::string::npos) << "the token is never logged";

  // The server's file goes with the window.
  win->onCloseMedia();
  win.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(listeners(c.port).empty());
}

TEST_F(Remote, ServerLoadsOnTheWindowAndAnswersTheEnginesState)
{
  LUMRIX_NEED_TOOLS("curl");
  LUMRIX_NEED_TOOLS("ffmpeg");
  // The lengths differ, 30 and 40 frames, so the duration at the end tells which clip the engine
  // has open.
  const std::string a = clip("one.y4m", 30), b = clip("two.y4m", 40);
  ASSERT_FALSE(a.empty() || b.empty());
  MainWindow& w = window();
  ASSERT_TRUE(open(w, a));
  const Connection c = readConnection(scratch.dir());
  ASSERT_GT(c.port, 0);

  // Paused at a frame: position and speed as the engine gives them.
  KVPreview_Seek(g_previewEngine, 12);
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 12; }));
  Reply r = curl(scratch.dir(), withToken(c) + url(c, "/status"));
  ASSERT_EQ(r.status, 200) << r.body;
  QJsonObject o = r.json();
  EXPECT_EQ(o.value("value").toInt(), KVPreview_CurPosition(g_previewEngine, nullptr));
  EXPECT_EQ(o.value("end").toInt(), KVPreview_Duration(g_previewEngine));
  EXPECT_EQ(KVPreview_CurState(g_previewEngine), KVPREVIEW_STATE_PAUSE);
  EXPECT_EQ(o.value("speed").toInt(), 0);
  EXPECT_EQ(o.value("name").toString(), QString::fromStdString(a));

  // Play through the server, then the state it answers is the engine's.
  r = curl(scratch.dir(), withToken(c) + post(c, "{\"command\":2,\"flags\":16,\"speed\":65520}"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The reply to the play command does not prove that the engine is playing yet, so the status is
  // asked for only once the state has changed. It must then answer the same speed that was sent.
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PLAY; }));
  r = curl(scratch.dir(), withToken(c) + url(c, "/status"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().value("speed").toInt(), 65520);
  KVPreview_Pause(g_previewEngine);

  // Load: answered at once, opened on the window's thread.
  r = curl(scratch.dir(), withToken(c) + post(c, "{\"command\":7,\"name\":\"" + b + "\"}"));
  ASSERT_EQ(r.status, 200) << r.body;
  // A result of 0 says that the command was taken, not that the file is open; the wait that
  // follows covers the open itself.
  EXPECT_EQ(r.json().value("result").toInt(), 0);
  ASSERT_TRUE(waitPumping([&] { return w.currentFile() == QString::fromStdString(b); }));
  EXPECT_TRUE(w.windowTitle().endsWith(" - two.y4m")) << w.windowTitle().toStdString();
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(KVPreview_Duration(g_previewEngine), 40);
  const std::string l = log();
  EXPECT_NE(l.find("command 7 from 127.0.0.1"), std::string::npos) << l;
}

// ---------------------------------------------------------------------------
// The program itself, closed by the server's command 18.

TEST(RemoteProgram, CloseRequestRunsTheShutdownAndTheProgramExits)
{
  LUMRIX_NEED_TOOLS("curl");
  LUMRIX_NEED_TOOLS("ffmpeg");
  LUMRIX_NEED_TOOLS("Xvfb");
  shelltest::app();
  shelltest::Scratch scratch;
  const std::string dir = scratch.dir();
  for (const char* sub : {"/cfg", "/log", "/xdg"}) std::filesystem::create_directories(dir + sub);
  const std::string clip = shelltest::makeClip(dir, "clip.y4m", 20, 320, 240);
  ASSERT_FALSE(clip.empty());
  // Kept in a static pointer and not deleted, so the X server's object outlives this test.
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb("1920x1200x24");
  ASSERT_TRUE(x->ok()) << "Xvfb did not start";

  const pid_t pid = fork();
  // The child only prepares its surroundings and becomes the program. It leaves by _exit on
  // failure, so that the exit handlers and unwritten output copied from the test process do not
  // run twice: 126 means no directory, 127 no program.
  if (pid == 0) {
    setenv("DISPLAY", x->display().c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LUMRIX_CONFIG_DIR", (dir + "/cfg").c_str(), 1);
    setenv("LUMRIX_LOG_DIR", (dir + "/log").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int devnull = open("/dev/null", O_RDWR);
    const int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err >= 0 ? err : devnull, 2);
    execl(LUMRIX_PROGRAM, LUMRIX_PROGRAM, clip.c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  bool ended = false;
  auto reap = [&](int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ended && std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ended;
  };
  const std::string logFile = dir + "/log/lumrix.log";
  Connection c;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!reap(0) && std::chrono::steady_clock::now() < until) {
    const std::string t = slurp(logFile);
    c = readConnection(dir + "/cfg");
    // Both are needed: the command below takes the port and token from the connection file, and
    // the close is to be tested with the clip open.
    if (c.port > 0 && t.find("dpO-Open Finished") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(ended) << slurp(logFile) << slurp(dir + "/stderr.txt");
  ASSERT_GT(c.port, 0) << slurp(logFile);
  EXPECT_EQ(listeners(c.port), std::vector<std::string>{"127.0.0.1:" + std::to_string(c.port)});

  const Reply r = curl(dir, withToken(c) + post(c, "{\"command\":18}"));
  EXPECT_EQ(r.status, 200) << r.body;
  // Generous for a loaded machine: the close itself takes well under 2 s.
  if (!reap(60)) {
    // SIGKILL cannot be caught, so the blocking waitpid returns and no child is left behind when
    // FAIL ends the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "lumrix did not end\n" << slurp(logFile);
  }
  // The exit code has a meaning only after a normal exit; a program ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status)) << slurp(logFile) << slurp(dir + "/stderr.txt");
  EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(logFile);
  const std::string l = slurp(logFile);
  EXPECT_NE(l.find("BEGIN SHUTDOWN PROCEDURE"), std::string::npos) << l;
  EXPECT_NE(l.find("END SHUTDOWN PROCEDURE"), std::string::npos) << l;
  EXPECT_NE(l.find("Free <WebServer>"), std::string::npos) << l;
  // The start file's first picture did not wait for the server's start.
  const size_t shown = l.find("First picture shown"), started = l.find("Initialing [WebServer]");
  ASSERT_NE(shown, std::string::npos) << l;
  EXPECT_LT(shown, started) << l;
  // XDG_CONFIG_HOME pointed the child at a directory that was new and empty, so these keys can
  // only come from this run.
  QSettings s(QString::fromStdString(dir + "/xdg/Corvane/lumrix.conf"), QSettings::IniFormat);
  EXPECT_TRUE(s.contains("viewmode") && s.contains("scopemode") && s.contains("titlesafe"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/cfg/xjqhttpd2.json"));
}

} // namespace
