// mfCompareFiles over files of the test plug-in.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "hosttest.h"

namespace {

// Checks a comparison of two media files through both of its results, the return value and the
// report text. A base file is written once and a second file is rewritten for each row, so that
// one parameter at a time differs; the text must then name that difference. A second test forces
// an overlong report to show where it is cut.
struct Case {
  const char* second;      // content of the second file; the first is the base
  uint32_t result;
  const char* says;        // part of the text
};

TEST(HostCompare, SaysWhatDiffers)
{
  hosttest::useTestPlugins();
  const std::string base = "TFK1 w=32 h=8 frames=4 pairs=2 seed=1";
  const std::string first = hosttest::writeFile("cmp_a.tfk", base + "\n");
  // Two channel pairs are four channels, mask 0xF, and one pair is 0x3. The first row repeats the
  // base and must return 0.
  const Case cases[] = {
    {"TFK1 w=32 h=8 frames=4 pairs=2 seed=1", 0, "files match: 4 frames"},
    {"TFK1 w=32 h=8 frames=4 pairs=2 seed=2", 1, "video: 4 of 4 frames differ, the first at frame 0"},
    {"TFK1 w=16 h=8 frames=4 pairs=2 seed=1", 1, "picture size differs: 32x8 and 16x8"},
    {"TFK1 w=32 h=8 frames=5 pairs=2 seed=1", 1, "length differs: 4 and 5 frames"},
    {"TFK1 w=32 h=8 frames=4 pairs=1 seed=1", 1, "audio channels differ: 0xF and 0x3"},
    {"TFK1 w=32 h=8 frames=4 pairs=2 seed=1 rate=30", 1, "frame rate differs: 25/1 and 30/1"},
  };
  for (const Case& c : cases) {
    const std::string second = hosttest::writeFile("cmp_b.tfk", std::string(c.second) + "\n");
    char text[4096];
    // Filled with a non-zero byte, so the terminator found below must come from the call.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(mfCompareFiles(first.c_str(), second.c_str(), text), c.result) << c.second;
    ASSERT_NE(memchr(text, 0, sizeof text), nullptr);
    EXPECT_NE(std::string(text).find(c.says), std::string::npos) << c.second << ": " << text;
  }
  char text[4096];
  EXPECT_EQ(mfCompareFiles(first.c_str(), "/nonexistent/clip.tfk", text), KVERR_MF_CANNOT_OPEN);
  EXPECT_NE(std::string(text).find("cannot open /nonexistent/clip.tfk"), std::string::npos) << text;
  EXPECT_EQ(mfCompareFiles(nullptr, first.c_str(), text), KVERR_MF_CANNOT_OPEN);
  EXPECT_EQ(mfCompareFiles(first.c_str(), first.c_str(), nullptr), 0u);  // no text wanted
}

TEST(HostCompare, TextStaysInsideItsBuffer)
{
  hosttest::useTestPlugins();
  // A name long enough that the report would not fit 4096 bytes.
  std::string longName(3000, 'n');
  // Each path has 3019 characters: one would fit in 4096 bytes, two cannot.
  const std::string a = "/nonexistent/" + longName + "_a.tfk";
  const std::string b = "/nonexistent/" + longName + "_b.tfk";
  // The 16 extra bytes are a guard that must still hold 'x' afterwards.
  char text[4096 + 16];
  memset(text, 'x', sizeof text);
  EXPECT_EQ(mfCompareFiles(a.c_str(), b.c_str(), text), KVERR_MF_CANNOT_OPEN);
  // 4095 characters and the terminator fill the 4096 bytes exactly.
  EXPECT_EQ(strlen(text), 4095u);
  for (size_t i = 4096; i < sizeof text; ++i) EXPECT_EQ(text[i], 'x');
}

} // namespace
