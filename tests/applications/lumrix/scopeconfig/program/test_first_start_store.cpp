// A first start of the real lumrix window with an empty settings folder:
// the scope layout's defaults are in the one application settings file,
// as another program (python3's configparser) reads it, and no second
// settings file appears beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "startuptest.h"
#include "xvfb.h"

namespace {

// Compares for the exact text, so an unset CI or a value such as "1" counts as a local machine.
bool onCi()
{
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

// Every file below a folder, as paths relative to it.
std::vector<std::string> filesBelow(const std::string& dir)
{
  // The error_code overloads report failure through ec instead of throwing, so a folder that can't
  // be opened gives an empty list. An error halfway ends the loop and returns what was gathered up
  // to then. Folders themselves are left out, so an empty subfolder goes unnoticed.
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), dir).string());
  return files;
}

TEST(ScopeStoreProgram, FirstStartWritesTheLayoutDefaultsIntoTheOneSettingsFile)
{
  for (const char* tool : {"Xvfb", "python3"})
    if (!starttest::haveTool(tool)) {
      // On CI a tool that isn't installed has to fail, since a skip there would let the test go
      // unrun without anybody noticing.
      if (onCi()) FAIL() << tool << " is needed";
      GTEST_SKIP() << tool << " is not installed";
    }
  starttest::Scratch m;
  ASSERT_TRUE(m.ok());
  lumrixtest::Xvfb x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  {
    // The inner braces end the program's lifetime before its settings file is examined. Waiting
    // for the log line makes sure start-up got as far as the window before the signal goes out.
    starttest::Started p(m, {}, {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &p)) << m.logText();
    p.signal(SIGTERM);
    const int status = p.wait();
    ASSERT_NE(status, -1) << "did not end";
    // The program has to turn SIGTERM into an ordinary exit. A status of 128 or more is taken as
    // death by the signal, and -1 as still running.
    EXPECT_LT(status, 128) << "ended by a signal";
  }
  const std::string file = m.xdg() + "/Corvane/lumrix.conf";
  ASSERT_TRUE(starttest::exists(file));
  EXPECT_EQ(filesBelow(m.xdg()), std::vector<std::string>{"Corvane/lumrix.conf"});

  const std::string script = m.dir() + "/read.py";
  starttest::writeFile(script,
                       "import configparser, sys\n"
                       "c = configparser.RawConfigParser(strict=False)\n"
                       "c.optionxform = str\n"
                       "c.read(sys.argv[1])\n"
                       "for k in sys.argv[2:]:\n"
                       "    print(k + '=' + c.get('quadrants', k, fallback='<none>'))\n");
  // QSettings writes nested groups in its INI format as a backslash inside the key, so
  // quadrants/quad00/type is quad00\type in section [quadrants].
  const char* keys[][2] = {
      {"count_quad", "2"},          {"last_quad", "00"},           {"quad00\\type", "2"},
      {"quad10\\type", "1"},        {"quad20\\type", "4"},         {"quad01\\type", "2"},
      {"quad11\\type", "4"},        {"quad21\\type", "10"},        {"quad00\\nitsscale", "2560"},
      {"quad21\\nitsscale", "2560"}, {"quad00\\quality", "100"},    {"quad10\\intensity", "50"},
      {"quad00\\graticule", "true"}, {"quad00\\hilox2", "0"},
  };
  std::string cmd = "python3 " + starttest::quoted(script) + " " + starttest::quoted(file);
  for (const auto& k : keys) cmd += " " + starttest::quoted(k[0]);
  // The added newline ends the last line even if the captured output comes without one, because
  // the search below needs it.
  const std::string out = starttest::capture(cmd) + "\n";
  for (const auto& k : keys) {
    SCOPED_TRACE(k[0]);
    // Matching up to the newline keeps a prefix from passing: a stored quad10\type=10 does not
    // satisfy the expected quad10\type=1.
    EXPECT_NE(out.find(std::string(k[0]) + "=" + k[1] + "\n"), std::string::npos) << out;
  }
}

} // namespace
