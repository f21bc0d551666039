// mfGuessFileType over the test plug-ins, and the numbered still types the
// host knows without a reader.
#include <gtest/gtest.h>

#include <string>

#include "hosttest.h"

namespace {

TEST(HostGuessType, ByPatternWithoutOpening)
{
  hosttest::useTestPlugins();
  // Nothing is opened: the names need not exist.
  EXPECT_EQ(mfGuessFileType("/nonexistent/clip.tfk", 0), 9101u); // the rival of higher rank
  EXPECT_EQ(mfGuessFileType("/nonexistent/clip.tfw", 0), 9002u);
  EXPECT_EQ(mfGuessFileType("/nonexistent/notes.txt", 0), 0u);
  EXPECT_EQ(mfGuessFileType("", 0), 0u);
  EXPECT_EQ(mfGuessFileType(nullptr, 0), 0u);
  EXPECT_EQ(mfOpenHandles(), 0u);
}

TEST(HostGuessType, NumberedStillsAreSequenceTypesWithoutAReader)
{
  hosttest::useTestPlugins();
  const struct {
    const char* name;
    const char* shortName;
  } cases[] = {
      {"/r/frame_0001.dpx", "DPX"}, {"/r/frame_0001.tif", "TIFF"}, {"/r/frame_0001.TIFF", "TIFF"},
      {"/r/title_0001.tga", "TGA"}, {"/r/shot.0001.exr", "EXR"},   {"/r/a_01.png", "PNG"},
  };
  for (const auto& c : cases) {
    const uint32_t type = mfGuessFileType(c.name, 0);
    EXPECT_GE(type, MF_TYPE_STILL_FIRST) << c.name;
    EXPECT_LE(type, MF_TYPE_STILL_LAST) << c.name;
    char patterns[256] = {}, shortName[256] = {}, longName[256] = {};
    uint32_t flags = 0, reserved = 7;
    ASSERT_EQ(mfGetFileTypeInfo(type, patterns, shortName, longName, &flags, &reserved), 0u) << c.name;
    EXPECT_STREQ(shortName, c.shortName);
    EXPECT_NE(flags & FTI_SEQUENCE, 0u) << c.name;
    EXPECT_EQ(flags & (FTI_READ | FTI_WRITE), 0u) << c.name; // no reader: nothing opens them
    EXPECT_EQ(reserved, 0u);
    // The caller's form: three zeros, the flags word and 0.
    uint32_t only = 0;
    ASSERT_EQ(mfGetFileTypeInfo(type, nullptr, nullptr, nullptr, &only, nullptr), 0u);
    EXPECT_EQ(only, flags);
  }
  // A plug-in's own type keeps its own flags.
  uint32_t flags = 0;
  ASSERT_EQ(mfGetFileTypeInfo(9001, nullptr, nullptr, nullptr, &flags, nullptr), 0u);
  EXPECT_EQ(flags, 0x61u);
  EXPECT_NE(mfGetFileTypeInfo(MF_TYPE_STILL_LAST + 1, nullptr, nullptr, nullptr, &flags, nullptr), 0u);
}

} // namespace
