// The OpenGL check of a windowed start, as the real program under Xvfb: the
// version it logs is glxinfo's, and a driver that offers too old a version
// gets the box, whose Close ends the program with 255 and whose Yes has the
// next start ask for the software renderer.
#include <gtest/gtest.h>

#include <regex>

#include "kvutil.h"
#include "startuptest.h"
#include "xvfb.h"

namespace {

using starttest::Scratch;

class OpenGLCheck : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!starttest::haveTool("Xvfb") || !starttest::haveTool("glxinfo")) GTEST_SKIP() << "Xvfb or glxinfo is not installed";
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(x.ok());
  }
  std::map<std::string, std::string> display(std::map<std::string, std::string> more = {}) const
  {
    more["DISPLAY"] = x.display();
    more["QT_QPA_PLATFORM"] = "xcb";
    more["LIBGL_ALWAYS_SOFTWARE"] = "1";
    return more;
  }
  // "major.minor" of the version glxinfo -B reports on the display.
  std::string glxinfoVersion(const std::string& extraEnv = "") const
  {
    const std::string out = starttest::capture("env DISPLAY=" + x.display() + " LIBGL_ALWAYS_SOFTWARE=1 " + extraEnv +
                                               " glxinfo -B 2>/dev/null");
    std::smatch match;
    const std::regex line("OpenGL version string: ([0-9]+)\\.([0-9]+)");
    if (!std::regex_search(out, match, line)) return std::string();
    return match[1].str() + "." + match[2].str();
  }
  // The version the program logged.
  std::string loggedVersion() const
  {
    std::smatch match;
    const std::string log = m.logText();
    const std::regex line("Found OpenGL version ([0-9]+)\\.([0-9]+)");
    if (!std::regex_search(log, match, line)) return std::string();
    return match[1].str() + "." + match[2].str();
  }
  Scratch m;
  lumrixtest::Xvfb x;
};

TEST_F(OpenGLCheck, LogsTheDriversVersion)
{
  const std::string expected = glxinfoVersion();
  ASSERT_FALSE(expected.empty());
  starttest::Started p(m, {}, display());
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(starttest::waitForLog(m, "Found OpenGL version", &p)) << m.logText();
  EXPECT_EQ(loggedVersion(), expected);
  EXPECT_EQ(m.logText().find("Prompt:"), std::string::npos);
  // Asked to stop once its window is up (the stop handler comes with the
  // window), the program ends in order.
  ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &p)) << m.logText();
  p.signal(SIGTERM);
  const int status = p.wait();
  EXPECT_NE(status, -1);
  EXPECT_LT(status, 128) << "ended by a signal";
}

TEST_F(OpenGLCheck, TooOldADriverGetsTheBox)
{
  const std::string old = glxinfoVersion("MESA_GL_VERSION_OVERRIDE=1.5");
  ASSERT_EQ(old, "1.5");
  const std::string box = "Prompt: lumrix Failed: Failed to find a compatible OpenGL for your video driver. / Found "
                          "version 1.5. / If you can update your GPU/Driver, press Close";

  starttest::Run r = m.run({}, display({{"MESA_GL_VERSION_OVERRIDE", "1.5"}, {"LUMRIX_PROMPT_ANSWER", "Close"}}));
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(m.logText().find(box), std::string::npos) << m.logText();
  EXPECT_NE(m.logText().find("Prompt answered: Close"), std::string::npos);
  EXPECT_EQ(loggedVersion(), "1.5");
  uint32_t chosen = 0;
  kvCFGClose(KV_CFG_SHARED, 0);
  EXPECT_NE(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "SoftwareOpenGL", &chosen, 0), 0);

  // Yes: the choice is stored, nothing else changes, the program ends with 0.
  r = m.run({}, display({{"MESA_GL_VERSION_OVERRIDE", "1.5"}, {"LUMRIX_PROMPT_ANSWER", "Yes"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(m.logText().find("Prompt answered: Yes"), std::string::npos);
  kvCFGClose(KV_CFG_SHARED, 0);
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "SoftwareOpenGL", &chosen, 0), 0);
  EXPECT_EQ(chosen, 1u);
  kvCFGClose(KV_CFG_SHARED, 0);

  // The next start asks for the software renderer before Qt loads OpenGL,
  // and passes the check.
  std::map<std::string, std::string> env = display();
  env.erase("LIBGL_ALWAYS_SOFTWARE");
  env["LIBGL_ALWAYS_SOFTWARE"] = "";
  std::filesystem::remove(m.dir() + "/log/lumrix.log");
  starttest::Started p(m, {}, env);
  ASSERT_TRUE(starttest::waitForLog(m, "Found OpenGL version", &p)) << m.logText();
  EXPECT_EQ(loggedVersion(), glxinfoVersion());
  EXPECT_NE(m.logText().find("LIBGL_ALWAYS_SOFTWARE=1"), std::string::npos);
  EXPECT_EQ(m.logText().find("Prompt:"), std::string::npos);
  p.signal(SIGTERM);
  EXPECT_NE(p.wait(), -1);
}

} // namespace
