// The tests keep their configuration store and program log in a folder of
// their own, so no user setting is read or written and the log can be read
// back.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "plugin_test_util.h"
#include "scratch_cleanup.h"

namespace {

class PluginTestEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    // Also removed at exit, should a case end the process before TearDown.
    m_dir = lumrixtest::makeScratchDir("lumrix_mfp_env_");
    if (m_dir.empty()) return;
    setenv("LUMRIX_CONFIG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
    // The host and the tests' own loads take the plug-ins from one folder.
    setenv("LUMRIX_PLUGIN_DIR", pt::pluginDir().c_str(), 1);
    // A store opened before the folder changed would be read from the old one.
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

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PluginTestEnvironment);

} // namespace
