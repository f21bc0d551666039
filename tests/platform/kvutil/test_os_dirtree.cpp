// MakeDirStructure: the folders a path leads through are made, the last
// part is left as the file's name; compared with what the file system then
// holds.
#include "kvos.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class DirTree : public ::testing::Test {
protected:
  void SetUp() override
  {
    char t[] = "/tmp/kvutil-dirtree-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    root = t;
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
};

TEST_F(DirTree, MakesTheFoldersBeforeTheLastPart)
{
  const struct {
    const char* path;     // below the root
    const char* folder;   // made, below the root
    const char* notMade;  // not made; null: none to check
  } cases[] = {
      {"/a/b/c/file.jpg", "/a/b/c", "/a/b/c/file.jpg"},
      {"/d/e/", "/d/e", nullptr},
      {"/f\\g\\h.txt", "/f/g", "/f/g/h.txt"},
      {"/i//j/k", "/i/j", "/i/j/k"},
      {"/plain.txt", "", "/plain.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = root + c.path;
    EXPECT_EQ(MakeDirStructure(path.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(root + c.folder));
    if (c.notMade) {
      EXPECT_FALSE(fs::exists(root + c.notMade));
    }
    // Again: the folders exist already.
    EXPECT_EQ(MakeDirStructure(path.c_str()), 0);
  }
}

TEST_F(DirTree, RefusesBadNamesAndFilesInTheWay)
{
  EXPECT_EQ(MakeDirStructure(nullptr), -1);
  EXPECT_EQ(MakeDirStructure(""), -1);
  // A bare name has no folders to make.
  EXPECT_EQ(MakeDirStructure("name.txt"), 0);
  { std::ofstream(root + "/file") << "x"; }
  EXPECT_EQ(MakeDirStructure((root + "/file/below/x.jpg").c_str()), -1);
  EXPECT_FALSE(fs::exists(root + "/file/below"));
  EXPECT_TRUE(fs::is_regular_file(root + "/file"));
}

} // namespace
