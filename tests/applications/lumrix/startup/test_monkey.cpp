// The automatic-run options file: a table of files and what the look-ups
// answer, the question (answered through the prompt hook) and the WARNING
// lines of a file that skips it; and the path helper beside it.
#include <gtest/gtest.h>

#include "startup/qmonkeyrunner.h"
#include "startuptest.h"

namespace {

using starttest::Scratch;

// Builds a file with a single named set. Both enabled and actions go in as raw XML without
// escaping, so callers pass well-formed child elements, and the name decides whether a runner
// asking for "lumrix" finds its set.
std::string monkeyFile(const std::string& name, const std::string& enabled, const std::string& actions)
{
  return "<?xml version=\"1.0\"?>\n<runs>\n <monkey name=\"" + name + "\">\n  <action name=\"enabled\">" + enabled +
         "</action>\n" + actions + " </monkey>\n</runs>\n";
}

// The two differ only in the nevermind element: with it the table below expects no question,
// without it the prompt.
const char kOn[] = "<release>1</release><value type=\"bool\">1</value>";
const char kOnUnasked[] = "<release>1</release><nevermind>1</nevermind><value type=\"bool\">1</value>";

// Apart from openfile and fullscreen, the entries are edge cases: playstate comes twice, titlesafe
// has a value but is switched off, and badmask is hex without its 0x prefix.
const std::string kActions =
    "  <action name=\"openfile\"><value type=\"string\">/media/clip.mxf</value></action>\n"
    "  <action name=\"fullscreen\"><value type=\"bool\">1</value></action>\n"
    "  <action name=\"playstate\"><value type=\"int\">1</value></action>\n"
    "  <action name=\"playstate\"><value type=\"int\">2</value></action>\n"
    "  <action name=\"titlesafe\"><enabled type=\"bool\">0</enabled><value type=\"bool\">1</value></action>\n"
    "  <action name=\"mask\"><value type=\"hex\">0x1F</value></action>\n"
    "  <action name=\"badmask\"><value type=\"hex\">1F</value></action>\n";

// The table fills this by position, so the order of the fields matters: {true, true, 2} means
// loose, the clip's path found, and playstate 2.
struct Answers {
  bool loose;
  bool openfile;
  int playstate; // -1: not found
};

class Monkey : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m.ok());
    // Set before the log is opened, so that its lines land in the scratch folder, where the tests
    // read them back.
    setenv("LUMRIX_LOG_DIR", (m.dir() + "/log").c_str(), 1);
    ASSERT_EQ(ErrLogSetFileName("lumrix", nullptr), 0);
  }
  void TearDown() override
  {
    ErrLogClose();
    unsetenv("LUMRIX_PROMPT_ANSWER");
  }
  std::string path() const { return m.dir() + "/MonkeyRunner.xml"; }
  // isLoose() comes first, so the question is settled before any look-up. After a No the look-ups
  // are expected to fail as well.
  Answers ask(QMonkeyRunner& r)
  {
    Answers a{};
    a.loose = r.isLoose();
    QString file;
    a.openfile = r.getString("openfile", &file) && file == "/media/clip.mxf";
    a.playstate = -1;
    int state = 0;
    if (r.getInt("playstate", &state)) a.playstate = state;
    return a;
  }
  Scratch m;
};

TEST_F(Monkey, FilesAndAnswers)
{
  // Being loose and answering look-ups are separate results. A No gives {false, false, -1},
  // whereas a set whose enabled value is 0 is not loose but still gives the path and playstate 2,
  // without a question.
  const struct Case {
    const char* what;
    std::string text; // empty: no file
    const char* answer;
    Answers expected;
    bool asked;
  } cases[] = {
      {"no file", "", "Yes", {false, false, -1}, false},
      {"not XML", "<runs><monkey", "Yes", {false, false, -1}, false},
      {"another program's set", monkeyFile("other", kOn, kActions), "Yes", {false, false, -1}, false},
      {"switched on, Yes", monkeyFile("lumrix", kOn, kActions), "Yes", {true, true, 2}, true},
      {"switched on, No", monkeyFile("lumrix", kOn, kActions), "No", {false, false, -1}, true},
      {"never mind the question", monkeyFile("lumrix", kOnUnasked, kActions), "No", {true, true, 2}, false},
      {"debug switch only", monkeyFile("lumrix", "<debug>1</debug><value type=\"bool\">1</value>", kActions), "Yes",
       {false, false, -1}, false},
      {"enabled 0", monkeyFile("lumrix", "<release>1</release><value type=\"bool\">0</value>", kActions), "Yes",
       {false, true, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row shares one path, so an earlier row's file must not stand in for a row without one.
    std::filesystem::remove(path());
    if (!c.text.empty()) starttest::writeFile(path(), c.text);
    // The log grows over all rows; only the text past this offset belongs to the current one.
    const size_t logged = m.logText().size();
    setenv("LUMRIX_PROMPT_ANSWER", c.answer, 1);
    QMonkeyRunner r(QString::fromStdString(path()), "lumrix");
    const Answers a = ask(r);
    EXPECT_EQ(a.loose, c.expected.loose);
    EXPECT_EQ(a.openfile, c.expected.openfile);
    EXPECT_EQ(a.playstate, c.expected.playstate);
    const std::string log = m.logText().substr(logged);
    // Compared with the flag, so a missing question and an unexpected one both fail.
    EXPECT_EQ(log.find("Prompt: : This app has a monkey, let it loose?") != std::string::npos, c.asked)
        << log;
    // Asked once only.
    r.isLoose();
    const std::string again = m.logText().substr(logged);
    // Rows that never asked pass at once; otherwise a second match after the first means that the
    // repeated isLoose() prompted again.
    size_t first = again.find("let it loose?");
    EXPECT_TRUE(first == std::string::npos || again.find("let it loose?", first + 1) == std::string::npos);
  }
}

TEST_F(Monkey, ValuesOfAFileThatDoesNotAsk)
{
  starttest::writeFile(path(), monkeyFile("lumrix", kOnUnasked, kActions));
  QMonkeyRunner r(QString::fromStdString(path()), "lumrix");
  EXPECT_TRUE(r.isRelease());
  EXPECT_FALSE(r.isDebug());
  EXPECT_TRUE(r.isLoose());
  bool full = false;
  EXPECT_TRUE(r.getBool("fullscreen", &full));
  EXPECT_TRUE(full);
  // A null target is allowed when only the presence of the action matters.
  EXPECT_TRUE(r.getBool("fullscreen", nullptr));
  // An action switched off fails although it has a value.
  bool title = false;
  EXPECT_FALSE(r.getBool("titlesafe", &title));
  // Unlike titlesafe, this action is not in the file at all.
  EXPECT_FALSE(r.getBool("actionsafe", &title));
  unsigned long mask = 0;
  EXPECT_TRUE(r.getHex("mask", &mask));
  EXPECT_EQ(mask, 0x1Ful);
  // A marker value: the failed look-up must leave the caller's variable as it was.
  mask = 7;
  EXPECT_FALSE(r.getHex("badmask", &mask));
  EXPECT_EQ(mask, 7ul);
  int state = 0;
  EXPECT_TRUE(r.getInt("playstate", &state));
  EXPECT_EQ(state, 2); // the later of two actions wins
  const std::string log = m.logText();
  EXPECT_NE(log.find("WARNING(lumrix): " + path() + " switches the automatic run on without asking"), std::string::npos)
      << log;
  // The log shows the parsed value, not the file's text: 1 becomes "true" and 0x1F becomes "0x1f".
  for (const char* line : {"applies \"fullscreen\" = \"true\" without asking", "applies \"mask\" = \"0x1f\" without asking",
                           "applies \"playstate\" = \"2\" without asking"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // A look-up that fails must not be reported as applied.
  EXPECT_EQ(log.find("applies \"titlesafe\""), std::string::npos);
}

TEST_F(Monkey, BesideTheProgram)
{
  // The program's own folder and name; no file lies beside the test program.
  QMonkeyRunner r;
  EXPECT_EQ(r.applicationName(), QString("test_lumrix_startup"));
  EXPECT_EQ(r.filePath(), QCoreApplication::applicationDirPath() + "/MonkeyRunner.xml");
  EXPECT_TRUE(r.isUnavailable());
  EXPECT_FALSE(r.isLoose());
}

TEST(ToBackslashes, LinuxPathsKeepTheirSeparators)
{
  QString p = "/media/clips/a.mxf";
  toBackslashes(p);
  EXPECT_EQ(p, QString("/media/clips/a.mxf"));
}

} // namespace
