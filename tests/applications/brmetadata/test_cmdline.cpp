// brmetadata's command line: usage, help, the time option, missing and
// over-long arguments, the closing line and the exit status.
#include <gtest/gtest.h>

#include "brmetadata_test_util.h"

namespace {

using bmt::Result;

const std::string kProgram = BRMETADATA_PROGRAM;

Result brm(const std::string& cwd, const std::vector<std::string>& args) { return bmt::runProgram(kProgram, cwd, args); }

TEST(BrmetadataCommandLine, HelpAndUsage)
{
  bmt::TempDir dir;
  const Result help = brm(dir.path, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: " + kProgram + " -i <sourcefile> -t <targetfile>"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Version: 8.0.154\n"), std::string::npos);
  EXPECT_NE(help.out.find("Extract metadata information from GXF, MXF, AVI, etc"), std::string::npos);
  // The caption library's types, wrapped before 40 characters of names.
  EXPECT_NE(help.out.find("\t  100=SubRip, 101=WebVTT, "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("124=DVD_SCC, 125=DVD_SCC_DF, \n"), std::string::npos);
  EXPECT_EQ(help.out.substr(help.out.size() - 9), "Complete\n");

  // Command lines refused with the usage text and status 255.
  const std::string longPath(5000, 'a');
  const std::vector<std::vector<std::string>> refused = {
    {},                                  // nothing
    {"-c", "3"},                         // no source
    {"-i"},                              // value missing at the end
    {"-Y", "-i", "x"},                   // unknown letter
    {"-:", "-i", "x"},                   // ':'
    {"-i", longPath},                    // over-long path
    {"-r", "01:00:00:00:00:00:00", "-i", "x"}, // over-long timecode
    {"-e", "0", "-i", "x"},              // picon every 0 frames
    {"-M", "-3", "-i", "x"},             // negative channel
  };
  for (const auto& args : refused) {
    const Result r = brm(dir.path, args);
    EXPECT_EQ(r.status, 255) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(r.out.find("Usage: "), std::string::npos) << (args.empty() ? "(none)" : args[0]);
  }
}

TEST(BrmetadataCommandLine, TimeOptionEndsAtOnce)
{
  bmt::TempDir dir;
  const Result r = brm(dir.path, {"-b", "-i", dir / "missing.mov", "-c", "3"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 21u) << r.out; // "\n0x" + 16 digits + " \n"
  EXPECT_EQ(r.out.substr(0, 3), "\n0x");
  EXPECT_EQ(r.out.substr(19), " \n");
}

TEST(BrmetadataCommandLine, SourceAloneAndMissingSource)
{
  bmt::TempDir dir;
  bmt::writeFile(dir / "some.scc", "Scenarist_SCC V1.0\r\n");
  const Result alone = brm(dir.path, {"-i", "some.scc"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_NE(alone.out.find("Version: 8.0.154"), std::string::npos);
  EXPECT_EQ(alone.out.substr(alone.out.size() - 10), "\nComplete\n");
  const Result quiet = brm(dir.path, {"-qi", "some.scc"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");

  const Result missing = brm(dir.path, {"-i", "nothere.mov", "-c", "3"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.out.find("ERROR:  Source file <" + dir.path + "/nothere.mov> does not exist\n"),
            std::string::npos)
    << missing.out;
  EXPECT_NE(missing.out.find("Error -1 (0xFFFFFFFF) extracting metadata from <" + dir.path + "/nothere.mov>"),
            std::string::npos);
  // A pattern is not checked for existence; the conversion then fails on
  // its own, with a message and a status.
  const Result pattern = brm(dir.path, {"-i", "no*.mov", "-c", "3"});
  EXPECT_NE(pattern.status, 0);
  EXPECT_EQ(pattern.out.find("does not exist"), std::string::npos);
  EXPECT_NE(pattern.out.find("ERROR"), std::string::npos);
}

} // namespace
