// The tests keep their configuration store and program log in a folder of
// their own, so that settings start missing and the log can be read back.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "plugin_test_util.h"

namespace {

class OpenTestEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    char tmpl[] = "/tmp/lumrix_mxfopen_env_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    setenv("LUMRIX_CONFIG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_PLUGIN_DIR", pt::pluginDir().c_str(), 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    ErrLogSetFileName("test_mediafileplugins", nullptr);
  }
  void TearDown() override
  {
    ErrLogClose();
    if (!m_dir.empty()) {
      std::string cmd = "rm -rf '" + m_dir + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }

private:
  std::string m_dir;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new OpenTestEnvironment);

}  // namespace
