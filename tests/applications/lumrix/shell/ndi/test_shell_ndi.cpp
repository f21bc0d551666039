// NDI source discovery of the main window over a stand-in NDI runtime: the
// names the runtime reports reach the window's "Open url" list and stay
// there, the store's switch turns the search off and on, and a window
// closed during the first long wait ends its search with that wait.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QSettings>

#include "ndifind.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "shell/mainwindow.h"
#include "shell/qthreadndi.h"
#include "shelltestenv.h"
#include "startup/qpluginloadthread.h"

namespace {

using Counter = int (*)();

struct Fake {
  Counter creates = nullptr, destroys = nullptr, waits = nullptr;
};

const Fake& fake()
{
  static const Fake f = [] {
    Fake f;
    if (ndifindUseRuntime(FAKE_NDI_RUNTIME) != 0) return f;
    void* h = dlopen(FAKE_NDI_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return f;
    f.creates = reinterpret_cast<Counter>(dlsym(h, "fakendiCreates"));
    f.destroys = reinterpret_cast<Counter>(dlsym(h, "fakendiDestroys"));
    f.waits = reinterpret_cast<Counter>(dlsym(h, "fakendiWaits"));
    return f;
  }();
  return f;
}

// Runs the window's events until cond holds (a search looks about every
// 11 s, so the bound is generous).
bool waitFor(const std::function<bool()>& cond, int seconds = 60)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class NdiSearch : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
    ASSERT_NE(fake().creates, nullptr) << "the stand-in runtime does not load: " << FAKE_NDI_RUNTIME;
    m_sources = scratch.dir() + "/sources.txt";
    setSources("");
    setenv("FAKENDI_SOURCES", m_sources.c_str(), 1);
    // The log of this case in its own folder.
    ErrLogSetFileName("test_shell_ndi", nullptr);
  }
  void TearDown() override
  {
    win.reset();
    QPluginLoadThread::finishPreload();
    unsetenv("FAKENDI_SOURCES");
    ErrLogClose();
  }
  void setSources(const std::string& lines)
  {
    const std::string tmp = m_sources + ".new";
    std::ofstream(tmp) << lines;
    std::filesystem::rename(tmp, m_sources);  // the runtime never reads half a list
  }
  static uint32_t storedSwitch()
  {
    uint32_t v = 77;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "EnableNDISearch", &v, 0);
    return v;
  }
  // Lines of the logs holding text.
  int logged(const std::string& text) const
  {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.dir())) {
      if (e.path().extension() != ".log") continue;
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    }
    return n;
  }

  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
  std::string m_sources;
};

TEST_F(NdiSearch, NamesGatherAndNeverLeave)
{
  setSources("STUDIO-A (Cam 1)\nSTUDIO-B (Ëdit)\n");
  win.reset(new MainWindow);
  const QStringList both = {"ndi://STUDIO-A (Cam 1)", QString::fromUtf8("ndi://STUDIO-B (Ëdit)")};
  ASSERT_TRUE(waitFor([&] { return win->m_ndiNames == both; })) << win->m_ndiNames.join("|").toStdString();
  // The switch was absent: the search wrote its default.
  EXPECT_EQ(storedSwitch(), 1u);

  // One source leaves and one differing only in case comes: the window
  // keeps both it had and adds the new one.
  setSources("STUDIO-A (Cam 1)\nstudio-a (cam 1)\n");
  const QStringList three = both + QStringList{"ndi://studio-a (cam 1)"};
  ASSERT_TRUE(waitFor([&] { return win->m_ndiNames == three; })) << win->m_ndiNames.join("|").toStdString();

  const int made = fake().creates(), gone = fake().destroys();
  win->closing(false);
  EXPECT_EQ(fake().destroys() - gone, 1) << "the search ended without destroying its finder";
  EXPECT_EQ(fake().creates(), made);
}

TEST_F(NdiSearch, SwitchedOffLogsOnceAndRestartsWhenTurnedOn)
{
  uint32_t off = 0;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "EnableNDISearch", &off, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  setSources("ROOM (Main)\n");
  const int made = fake().creates();
  win.reset(new MainWindow);
  ASSERT_TRUE(waitFor([&] { return win->m_ndiThread && win->m_ndiThread->isFinished(); }));
  EXPECT_EQ(fake().creates(), made) << "a finder was made with the search off";
  EXPECT_TRUE(win->m_ndiNames.isEmpty());
  EXPECT_EQ(logged("WARNING(gen): NDI Search Disabled"), 1);

  // Turned on in the settings panel and accepted: the panel asks for the
  // check and a new search finds the source.
  win->ensureToolPanels(); // a started program makes it after its first picture
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "EnableNDISearch", &on, 1);
  QMetaObject::invokeMethod(win->m_configPanel, "checkNDI");
  ASSERT_TRUE(waitFor([&] { return win->m_ndiNames == QStringList{"ndi://ROOM (Main)"}; }))
      << win->m_ndiNames.join("|").toStdString();
  EXPECT_EQ(fake().creates(), made + 1);
  EXPECT_EQ(logged("NDI Search Disabled"), 1);

  // A check while that search runs leaves it alone.
  QThreadNDI* running = win->m_ndiThread;
  QMetaObject::invokeMethod(win->m_configPanel, "checkNDI");
  EXPECT_EQ(win->m_ndiThread, running);
  EXPECT_EQ(fake().creates(), made + 1);
}

TEST_F(NdiSearch, ClosingDuringTheFirstWaitEndsWithIt)
{
  const int waits = fake().waits(), gone = fake().destroys();
  win.reset(new MainWindow);
  // No source: the first wait runs its whole 10 s.
  ASSERT_TRUE(waitFor([&] { return fake().waits() > waits; }));
  win->closing(false);
  // The search ended (its finder destroyed) before the close went on, well
  // inside the close's own 20 s bound.
  EXPECT_EQ(fake().destroys() - gone, 1);
  EXPECT_TRUE(win->m_ndiNames.isEmpty());
}

}  // namespace
