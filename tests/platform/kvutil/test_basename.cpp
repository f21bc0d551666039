// GetBaseName: the base of a numbered frame name, within the caller's buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kvutil.h"

namespace {

TEST(BaseName, NumberedStillNamesGiveTheirBase)
{
  const struct {
    const char* path;
    int numbered;
    const char* base;
  } cases[] = {
      {"/media/reel 1/frame_0001.dpx", 1, "frame_"},
      {"frame0001.DPX", 1, "frame"},
      {"/a/b/00001.tif", 1, ""},
      {"/a/shot.v2.0100.tiff", 1, "shot.v2."},
      {"/a/title_12.tga", 1, "title_"},
      {"/a/still.png", 0, ""},       // no digits: one picture, not a run
      {"/a/clip0001.mov", 0, ""},    // a movie, not a still
      {"/a/frame_0001", 0, ""},      // no extension
      {"/a/0001.dpx/", 0, ""},       // a folder's path
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    char out[260];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(GetBaseName(c.path, out, sizeof out), c.numbered) << c.path;
    EXPECT_STREQ(out, c.base) << c.path;
  }
}

TEST(BaseName, LongPathsFitAndSmallBuffersAreRefused)
{
  // Far past 260 bytes: the folder does not count, only the name.
  const std::string path = "/" + std::string(5000, 'f') + "/" + std::string(300, 'n') + "_0001.dpx";
  char big[400];
  EXPECT_EQ(GetBaseName(path.c_str(), big, sizeof big), 1);
  EXPECT_EQ(std::string(big), std::string(300, 'n') + "_");
  char small[8];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(GetBaseName(path.c_str(), small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(GetBaseName("/a/frame_1.dpx", small, 7), 1);
  EXPECT_STREQ(small, "frame_");
  EXPECT_EQ(GetBaseName("/a/frame_1.dpx", small, 6), 0);
  EXPECT_EQ(GetBaseName(nullptr, small, sizeof small), 0);
  EXPECT_EQ(GetBaseName("/a/frame_1.dpx", nullptr, 10), 0);
}

} // namespace
