// The runs without a window, as the real program: -i compares two files
// and writes the acknowledgement file, -v validates a file against a QC
// profile and moves it, and the store values a run protects are as they
// were afterwards.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "kvutil.h"
#include "profiles.h"
#include "startup/headless.h"
#include "startuptest.h"

namespace {

using starttest::quoted;
using starttest::Scratch;

class Headless : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!starttest::haveTool("ffmpeg") || !starttest::haveTool("ffprobe") || !starttest::haveTool("xmllint"))
      GTEST_SKIP() << "ffmpeg, ffprobe or xmllint is not installed";
    ASSERT_TRUE(m.ok());
  }
  // The text of one element of an XML file, by xmllint.
  std::string xpath(const std::string& file, const std::string& element) const
  {
    return starttest::capture("xmllint --xpath 'string(//" + element + ")' " + quoted(file));
  }
  Scratch m;
};

TEST_F(Headless, ComparisonWritesAnAcknowledgement)
{
  const std::string a = starttest::makeY4m(m.dir(), "a.y4m");
  ASSERT_FALSE(a.empty());
  // One frame changed by ffmpeg, and an identical copy under a name with
  // the characters XML must escape.
  const std::string b = m.dir() + "/b.y4m";
  ASSERT_EQ(starttest::shell("ffmpeg -v error -y -i " + quoted(a) +
                             " -vf \"drawbox=enable='eq(n,2)':x=0:y=0:w=16:h=16:c=red:t=fill\" -pix_fmt yuv420p " +
                             quoted(b)),
            0);
  const std::string same = m.dir() + "/same & <copy> 'é'.y4m";
  ASSERT_EQ(starttest::shell("cp " + quoted(a) + " " + quoted(same)), 0);

  starttest::Run r = m.run({"-i", a, b});
  EXPECT_NE(r.status, 0);
  const std::string ack = m.dir() + "/b.ack";
  ASSERT_TRUE(starttest::exists(ack));
  EXPECT_EQ(starttest::shell("xmllint --noout " + quoted(ack)), 0);
  EXPECT_NE(xpath(ack, "RESULT"), "0");
  EXPECT_FALSE(xpath(ack, "RESULT").empty());
  EXPECT_NE(xpath(ack, "COMMENT"), "Passed");
  EXPECT_NE(xpath(ack, "COMMENT").find("frame 2"), std::string::npos) << xpath(ack, "COMMENT");
  EXPECT_EQ(r.out.find("Passed"), std::string::npos);

  r = m.run({"-i", a, same});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string sameAck = m.dir() + "/same & <copy> 'é'.ack";
  ASSERT_TRUE(starttest::exists(sameAck));
  EXPECT_EQ(starttest::shell("xmllint --noout " + quoted(sameAck)), 0);
  EXPECT_EQ(xpath(sameAck, "RESULT"), "0");
  EXPECT_EQ(xpath(sameAck, "COMMENT"), "Passed");
  EXPECT_EQ(xpath(sameAck, "FILENAME2"), same);
  EXPECT_EQ(xpath(sameAck, "SRC2PATH"), same);
  EXPECT_EQ(xpath(sameAck, "ACKPATH"), sameAck);
  EXPECT_EQ(xpath(sameAck, "FILENAME1"), a);

  // A missing file, or one name only: an error, never a comparison of a
  // file with itself.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-i", a, m.dir() + "/missing.y4m"}, std::vector<std::string>{"-i", a},
        std::vector<std::string>{"-i", m.dir(), a}}) {
    SCOPED_TRACE(args.back());
    r = m.run(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("Passed"), std::string::npos);
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_FALSE(starttest::exists(m.dir() + "/missing.ack"));
  // Files that do not hold media: the host's refusal, written down.
  const std::string junk = m.dir() + "/junk.y4m";
  starttest::writeFile(junk, "not a clip");
  r = m.run({"-i", a, junk});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(starttest::shell("xmllint --noout " + quoted(m.dir() + "/junk.ack")), 0);
  EXPECT_NE(xpath(m.dir() + "/junk.ack", "RESULT"), "0");
}

TEST_F(Headless, AcknowledgementLines)
{
  const std::string text = ackFileText("/m/a&b.mxf", "/m/c.mxf", -2, "x < y", "/m/c.ack", "Wed Jan 02 02:03:55 1980");
  EXPECT_EQ(text, "<?xml version='1.0' encoding='UTF-8'?>\n<ACKNOWLEDGE>\n  <DETAILS>\n\t<FILE>\n"
                  "\t  <FILENAME1>/m/a&amp;b.mxf</FILENAME1>\n\t  <FILENAME2>/m/c.mxf</FILENAME2>\n"
                  "\t  <RESULT>-2</RESULT>\n\t  <COMMENT>x &lt; y</COMMENT>\n\t  <SRCPATH>/m/a&amp;b.mxf</SRCPATH>\n"
                  "\t  <SRC2PATH>/m/c.mxf</SRC2PATH>\n\t  <ACKPATH>/m/c.ack</ACKPATH>\n"
                  "\t  <TIME>Wed Jan 02 02:03:55 1980</TIME>\n\t</FILE>\n  </DETAILS>\n</ACKNOWLEDGE>");
  // The comment of a match is "Passed", whatever the comparison wrote.
  EXPECT_NE(ackFileText("a", "b", 0, "files match", "b.ack", "t").find("<COMMENT>Passed</COMMENT>"),
            std::string::npos);
  EXPECT_EQ(ackFilePath("/m/clip.v2.mxf"), QString("/m/clip.v2.ack"));
  EXPECT_EQ(ackFilePath("clip.mxf"), QString("clip.ack"));
  // Non-zero results stay non-zero in the eight bits of an exit status.
  for (long r : {1L, -1L, 256L, long(int32_t(0xE8023000u)), 0x100L})
    EXPECT_NE(exitStatusOf(r) & 0xFF, 0) << r;
  EXPECT_EQ(exitStatusOf(0), 0);
}

TEST_F(Headless, ValidationMovesTheFile)
{
  const std::string clip = uitest::makeSizedClip(m.dir(), "clip.mxf", 720, 576);
  ASSERT_FALSE(clip.empty());
  const auto size = uitest::probeSize(clip);
  ASSERT_EQ(size, std::make_pair(720, 576));
  uitest::writeEqualsRule("P", "video-width", size.first);
  uitest::writeEqualsRule("P", "video-height", size.second);
  uitest::writeEqualsRule("W", "video-width", size.first + 16);
  uitest::writeEqualsRule("W", "video-height", size.second);
  const std::string pass = m.dir() + "/pass", fail = m.dir() + "/fail";

  starttest::Run r = m.run({"-v", "-p", "P", "-g", pass, "-b", fail, clip});
  EXPECT_EQ(r.status, 0) << r.out << r.err << m.logText();
  EXPECT_TRUE(starttest::exists(pass + "/clip.mxf"));
  EXPECT_FALSE(starttest::exists(clip));
  EXPECT_NE(r.out.find("Passed"), std::string::npos);

  ASSERT_EQ(starttest::shell("mv " + quoted(pass + "/clip.mxf") + " " + quoted(clip)), 0);
  r = m.run({"-v", "-p", "W", "-g", pass, "-b", fail, clip});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(starttest::exists(fail + "/clip.mxf"));
  EXPECT_FALSE(starttest::exists(clip));
  EXPECT_NE(r.out.find("Failed"), std::string::npos);

  // With two names the last is validated; the first stays where it is.
  const std::string other = uitest::makeSizedClip(m.dir(), "other.mxf", 720, 576);
  ASSERT_EQ(starttest::shell("mv " + quoted(fail + "/clip.mxf") + " " + quoted(clip)), 0);
  r = m.run({"-v", "-p", "P", "-g", pass, other, clip});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(starttest::exists(pass + "/clip.mxf"));
  EXPECT_TRUE(starttest::exists(other));

  // No media file, or nothing to validate against: non-zero, nothing moved.
  r = m.run({"-v", "-p", "P", "-g", pass, m.dir() + "/none.mxf"});
  EXPECT_NE(r.status, 0);
  r = m.run({"-v", "-g", pass, other});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(starttest::exists(other));
}

// The values a run overrides or protects, written before the runs.
struct StoreValue {
  const char* key;
  const char* name;
  uint32_t value;
};
constexpr StoreValue kProtected[] = {
    {"XJQ\\Advanced\\DevIO", "ProductionMode", 2},
    {"XJQ\\Advanced\\DevIO", "EnableAmbrelOut", 0},
    {"XJQ\\Advanced\\XJQUNC", "UseBothBoardChannels", 1},
    {"XJQ\\Internal0", "SignalFormat", 7},
    {"XJQ\\Internal0", "VideoChannels", 3},
};

void writeProtected(const Scratch& m)
{
  for (const StoreValue& v : kProtected) {
    uint32_t x = v.value;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, v.key, v.name, &x, 1), 0);
  }
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  kvCFGClose(KV_CFG_SHARED, 0);
  QSettings ambrel(QStringLiteral("Corvane"), QStringLiteral("Ambrel"));
  ambrel.setValue("URL", "srt://keep.example:7000");
  ambrel.setValue("Type", 4);
  ambrel.sync();
  (void)m;
}

void expectProtected(const Scratch& m)
{
  kvCFGClose(KV_CFG_SHARED, 0);
  for (const StoreValue& v : kProtected) {
    uint32_t x = 0xABCDu;
    EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, v.key, v.name, &x, 0), 0) << v.name;
    EXPECT_EQ(x, v.value) << v.name;
  }
  // Values that were absent stay absent.
  uint32_t x = 0;
  EXPECT_NE(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Internal0", "AudioBits", &x, 0), 0);
  const std::string file = starttest::readFile(m.storeFile());
  EXPECT_EQ(file.find("webrtc"), std::string::npos);
  QSettings ambrel(QStringLiteral("Corvane"), QStringLiteral("Ambrel"));
  ambrel.sync();
  EXPECT_EQ(ambrel.value("URL").toString(), QString("srt://keep.example:7000"));
  EXPECT_EQ(ambrel.value("Type").toInt(), 4);
}

TEST_F(Headless, StoreValuesAreAsTheyWereAfterRuns)
{
  writeProtected(m);
  const std::string a = starttest::makeY4m(m.dir(), "a.y4m");
  ASSERT_FALSE(a.empty());
  starttest::Run r = m.run({"-B", "9000", "-i", a, a});
  EXPECT_EQ(r.status, 0);
  // The run saw its own stream output and production mode.
  EXPECT_NE(m.logText().find("Stream output of this run: webrtc://0.0.0.0:9000 (type 11), production mode 0"),
            std::string::npos)
      << m.logText();
  expectProtected(m);
  r = m.run({"-v", "-p", "none", a});
  EXPECT_NE(r.status, 0);
  expectProtected(m);
  // Every start marks full screen without exclusive output.
  uint32_t x = 0;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "DisableFullScreenXO", &x, 0), 0);
  EXPECT_EQ(x, 1u);
}

} // namespace

namespace {

TEST_F(Headless, StoreValuesSurviveAKilledStreamRun)
{
  writeProtected(m);
  const std::string a = starttest::makeY4m(m.dir(), "a.y4m");
  ASSERT_FALSE(a.empty());
  const std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
  {
    // Killed while its window is up: the run-only values die with it.
    starttest::Started p(m, {"-m", "-B", "9000", a}, offscreen);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &p)) << m.logText();
    EXPECT_NE(m.logText().find("Stream output of this run: webrtc://0.0.0.0:9000"), std::string::npos);
    p.signal(SIGKILL);
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
  }
  expectProtected(m);
  {
    // Asked to stop, it closes its window and puts the values back itself.
    std::filesystem::remove(m.dir() + "/log/lumrix.log");
    const std::string errors = m.dir() + "/stderr.txt";
    starttest::Started p(m, {"-m", "-B", "9001", a}, offscreen, errors);
    ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &p)) << m.logText();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << starttest::readFile(errors);
    EXPECT_NE(m.logText().find("Stop requested by a signal"), std::string::npos) << m.logText();
  }
  expectProtected(m);
}

} // namespace

namespace {

TEST_F(Headless, HelpAndAStartWithoutADisplay)
{
  starttest::Run r = m.run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: lumrix"), std::string::npos);
  EXPECT_NE(r.out.find("-v "), std::string::npos);
  // A window needs a display: a clear error, no crash.
  r = m.run({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
  // An option without its value is reported.
  r = m.run({"-v", "-p"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("option -p needs 1 value"), std::string::npos) << r.err;
  // The log names the version and every argument.
  EXPECT_NE(m.logText().find("lumrix Version: 8.0.154"), std::string::npos);
  EXPECT_NE(m.logText().find(std::string(LUMRIX_PROGRAM) + " -v -p "), std::string::npos);
}

} // namespace
