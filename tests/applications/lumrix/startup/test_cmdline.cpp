// The command line: a table of argument lists and what they give.
#include <gtest/gtest.h>

#include <QStringList>

#include "startup/cmdline.h"
#include "startuptest.h"

namespace {

using starttest::Scratch;

CommandLine parse(std::vector<std::string> args)
{
  std::vector<const char*> argv{"lumrix"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(int(argv.size()), argv.data());
}

QStringList qlist(const std::vector<std::string>& v)
{
  QStringList l;
  for (const std::string& s : v) l.append(QString::fromStdString(s));
  return l;
}

TEST(CommandLine, NamesAndUrls)
{
  Scratch s;
  ASSERT_TRUE(s.ok());
  const std::string d = s.dir();
  for (const char* f : {"/My Clip.mxf", "/Clip A.mxf", "/a.mxf", "/b.mxf"}) starttest::writeFile(d + f, "x");

  const struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
    bool validation;
  } cases[] = {
      // A URL split by the shell at its blanks is one name: every further
      // argument belongs to it, options included.
      {{"lumrix://" + d + "/My", "Clip.mxf", "-v"}, {d + "/My Clip.mxf -v"}, false},
      {{"lumrix://" + d + "/My", "Clip.mxf"}, {d + "/My Clip.mxf"}, false},
      {{"lumrix://" + d + "/Clip%20A.mxf/"}, {d + "/Clip A.mxf"}, false},
      // No drive-letter repair: Linux paths have no drives.
      {{"lumrix://C/Media/Clip%20A.mxf/"}, {"C/Media/Clip A.mxf"}, false},
      // A network source in the first place is a source, not a lumrix URL.
      {{"srt://host:9000", "-v"}, {"srt://host:9000"}, true},
      {{"-vfoo", d + "/a.mxf"}, {d + "/a.mxf"}, true},
      {{"-Z", "-", d + "/a.mxf"}, {d + "/a.mxf"}, false},
      // Names that are neither files nor sources are dropped.
      {{d + "/none.mxf", d + "/a.mxf", "udp://239.0.0.1:5000"}, {d + "/a.mxf", "udp://239.0.0.1:5000"}, false},
      {{"-v", d + "/a.mxf", d + "/b.mxf"}, {d + "/a.mxf", d + "/b.mxf"}, true},
      {{"-g", "/p", "-b", "/f", "-T", "/t", "-s", "any thing"},
       {"passdir$/p", "faildir$/f", "Targetdir-/t", "any thing"},
       false},
      // The lumrix: form later on the line, split at a blank: joined again;
      // the joined part is then looked at alone and dropped.
      {{"-m", "lumrix://" + d + "/My", "Clip.mxf"}, {d + "/My Clip.mxf"}, false},
      {{"-m", "lumrix://" + d + "/a.mxf"}, {d + "/a.mxf"}, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " | ";
    SCOPED_TRACE(trace);
    const CommandLine cl = parse(c.args);
    EXPECT_EQ(cl.names, qlist(c.names));
    EXPECT_EQ(cl.flags.validation, c.validation);
  }
}

TEST(CommandLine, OptionValues)
{
  Scratch s;
  ASSERT_TRUE(s.ok());
  const std::string a = s.dir() + "/a.y4m";
  starttest::writeFile(a, "x");

  CommandLine cl = parse({"-t", std::string(40, '1'), "-c", "250", "-f", "-o", "-B", "9000", "-d", "rules", "-p",
                          "P", "-n", "eth0", "-x", "42", "-F", "word", "-C", "-h", "-P", "-w", "-X"});
  EXPECT_EQ(cl.options.startTimecode, QString(29, '1'));
  EXPECT_EQ(cl.options.startFrame, 250);
  EXPECT_TRUE(cl.options.fullScreen);
  EXPECT_TRUE(cl.options.timecodeOverlayOff);
  EXPECT_EQ(cl.options.streamPort, 9000);
  EXPECT_EQ(cl.validationOption, QString("RULES"));
  EXPECT_EQ(cl.profile, QString("P"));
  EXPECT_EQ(cl.netInterface, QString("eth0"));
  EXPECT_TRUE(cl.flags.remoteClient);
  EXPECT_EQ(cl.options.remoteClientId, 42u);
  EXPECT_TRUE(cl.names.isEmpty());
  EXPECT_TRUE(cl.warnings.isEmpty());

  // A port that is no number gives 0; nothing set keeps the neutral values.
  EXPECT_EQ(parse({"-B", "abc"}).options.streamPort, 0);
  const CommandLine none = parse({});
  EXPECT_EQ(none.options.streamPort, -1);
  EXPECT_EQ(none.options.startFrame, -1);
  EXPECT_EQ(none.options.remoteClientId, 0u);
  EXPECT_TRUE(isCheckedWindowedRun(none.flags));

  // -i takes two values, and lists only those that exist.
  cl = parse({"-i", a, s.dir() + "/missing.y4m"});
  EXPECT_TRUE(cl.flags.comparison);
  EXPECT_EQ(cl.names, QStringList{QString::fromStdString(a)});
  EXPECT_EQ(cl.compareArgs.size(), 2);
  cl = parse({"-i", a});
  EXPECT_TRUE(cl.flags.comparison);
  EXPECT_EQ(cl.compareArgs.size(), 1);
  EXPECT_FALSE(cl.warnings.isEmpty());

  // An option whose value is missing is reported, not read past the end.
  cl = parse({"-v", "-p"});
  EXPECT_TRUE(cl.flags.validation);
  EXPECT_TRUE(cl.profile.isEmpty());
  ASSERT_EQ(cl.warnings.size(), 1);
  EXPECT_TRUE(cl.warnings.at(0).contains("-p"));

  EXPECT_TRUE(parse({"WeXl"}).flags.remoteClient);
  EXPECT_TRUE(parse({"--help"}).help);

  const struct {
    std::vector<std::string> args;
    bool checked, headless;
  } runs[] = {{{}, true, false},          {{"-a"}, false, false}, {{"-m"}, false, false}, {{"wexl"}, false, false},
              {{"-x", "1"}, false, false}, {{"-v"}, false, true}, {{"-i", a, a}, false, true}};
  for (const auto& r : runs) {
    const CommandLine c = parse(r.args);
    EXPECT_EQ(isCheckedWindowedRun(c.flags), r.checked) << (r.args.empty() ? "" : r.args[0]);
    EXPECT_EQ(isHeadlessRun(c.flags), r.headless) << (r.args.empty() ? "" : r.args[0]);
  }
}

} // namespace
