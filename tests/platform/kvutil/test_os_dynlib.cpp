// Library loading: program folders and the plug-in folder yes, the working
// folder never. The library used is a copy of this utility library.
#include "kvos.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test stages copies of the shared library that holds kvOSGetMs in a scratch folder, then
// asks kvOSLoadLibrary for them by bare name or by path. The fixture changes two process-wide
// settings, the working folder and LUMRIX_PLUGIN_DIR, so SetUp records both before a test touches
// them and TearDown puts them back. Handles that load are probed with kvOSGetProcAddress or simply
// freed.
class KvOsDynLibTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kvOSGetMs), &info), 0);
    // Made absolute while the old working folder still holds, because dladdr may report a relative
    // path and a test changes folder before the copy could be used again.
    library = fs::canonical(info.dli_fname).string();
    std::string tmpl = (fs::temp_directory_path() / "kvlib-XXXXXX").string();
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    root = tmpl;
    fs::create_directories(root + "/work");
    fs::create_directories(root + "/plugins");
    oldCwd = fs::current_path().string();
    const char* env = std::getenv("LUMRIX_PLUGIN_DIR");
    // Kept apart from the value so that TearDown can tell an unset variable from one set to an
    // empty string.
    hadEnv = env != nullptr;
    if (env) oldEnv = env;
  }
  void TearDown() override
  {
    // Leaves the scratch folder before remove_all deletes it, so the process is not left in a
    // folder that is gone.
    fs::current_path(oldCwd);
    if (hadEnv) setenv("LUMRIX_PLUGIN_DIR", oldEnv.c_str(), 1);
    else unsetenv("LUMRIX_PLUGIN_DIR");
    fs::remove_all(root);
  }

  std::string library, root, oldCwd, oldEnv;
  bool hadEnv = false;
};

TEST_F(KvOsDynLibTest, BareNameInTheWorkingFolderIsNotLoaded)
{
  fs::copy_file(library, root + "/work/kvtest_cwd_only.so");
  // A second copy with the lib prefix, so a search that adds the prefix to a bare name would be
  // caught too.
  fs::copy_file(library, root + "/work/libkvtest_cwd_only.so");
  fs::current_path(root + "/work");
  unsetenv("LUMRIX_PLUGIN_DIR");
  EXPECT_EQ(kvOSLoadLibrary("kvtest_cwd_only.so", 2), nullptr);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(kvOSLoadLibrary("kvtest_cwd_only.dll", 2), nullptr);
  EXPECT_EQ(kvOSLoadLibrary("libkvtest_cwd_only.so", 2), nullptr);
  // Spelled out as a path, the caller asks for exactly that file.
  void* h = kvOSLoadLibrary("./kvtest_cwd_only.so", 2);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(kvOSGetProcAddress(h, "kvOSGetMs"), nullptr);
  EXPECT_EQ(kvOSGetProcAddress(h, "noSuchEntry"), nullptr);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(kvOSFreeLibrary(h), 1);
}

TEST_F(KvOsDynLibTest, BareNameFromThePluginFolder)
{
  fs::copy_file(library, root + "/plugins/kvtest_plugin.so");
  // A colon-separated list whose first entry is not absolute; the library lies in the second, so
  // the first must not end the search.
  setenv("LUMRIX_PLUGIN_DIR", ("relative:" + root + "/plugins").c_str(), 1);
  void* h = kvOSLoadLibrary("kvtest_plugin.so", 2);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(kvOSGetProcAddress(h, "kvOSLoadLibrary"), nullptr);
  EXPECT_EQ(kvOSFreeLibrary(h), 1);
  h = kvOSLoadLibrary("kvtest_plugin.dll", 0);  // the Windows name finds the .so
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kvOSFreeLibrary(h), 1);
  h = kvOSLoadLibrary((root + "/plugins/kvtest_plugin.so").c_str(), 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kvOSFreeLibrary(h), 1);
}

TEST_F(KvOsDynLibTest, MissingLibrariesAndEntriesAnswerNull)
{
  EXPECT_EQ(kvOSLoadLibrary("kvtest_not_there.so", 2), nullptr);
  EXPECT_EQ(kvOSLoadLibrary((root + "/nothing.so").c_str(), 2), nullptr);
  EXPECT_EQ(kvOSLoadLibrary("", 2), nullptr);
  EXPECT_EQ(kvOSLoadLibrary(nullptr, 2), nullptr);
  EXPECT_EQ(kvOSGetProcAddress(nullptr, "x"), nullptr);
  EXPECT_EQ(kvOSFreeLibrary(nullptr), 0);
  // A system library by its bare name comes from the system's search.
  void* h = kvOSLoadLibrary("libm.so.6", 2);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(kvOSGetProcAddress(h, "cos"), nullptr);
  EXPECT_EQ(kvOSFreeLibrary(h), 1);
}

}  // namespace
