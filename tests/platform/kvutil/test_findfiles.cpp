// Counting the files of a name pattern: frame files of a folder by prefix
// and extension, in any case, folders and other names left out.
#include "kvos.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(FindFilesNumber, CountsTheFilesAPatternMatches)
{
  char tmpl[] = "/tmp/kvutil_findfiles_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  for (const char* f : {"frame0000001.dpx", "frame0000002.dpx", "FRAME0000003.DPX", "frame0000004.yuv", "other.dpx",
                        "frame.txt"})
    std::ofstream(dir / f) << "x";
  fs::create_directory(dir / "frame0000005.dpx");  // a folder is no frame
  const std::string d = dir.string();
  const struct {
    std::string pattern;
    int32_t count;
  } kCases[] = {
      {d + "/frame*.dpx", 3},
      {d + "/frame*.yuv", 1},
      {d + "/frame*.tif", 0},
      {d + "/*.dpx", 4},
      {d + "/frame000000?.dpx", 3},
      {d + "\\frame*.dpx", 3},
      {d + "/missing/frame*.dpx", -1},
      {"", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FindFilesNumber(c.pattern.c_str(), 0, 0), c.count);
  }
  EXPECT_EQ(FindFilesNumber(nullptr, 0, 0), -1);
  fs::remove_all(dir);
}

} // namespace
