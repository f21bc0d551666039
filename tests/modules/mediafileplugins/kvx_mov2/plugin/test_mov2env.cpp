// Each test process keeps its configuration store and log in a folder of its
// own: CTest runs the cases in parallel processes, and the cases that change
// the plug-in's settings must not change another case's copy (nor a user's
// store).
#include <stdlib.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "plugin_test_util.h"

namespace {

class Mov2TestEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    m_dir = std::make_unique<pt::TempDir>();
    if (m_dir->path().empty()) return;
    setenv("LUMRIX_CONFIG_DIR", m_dir->path().c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_dir->path().c_str(), 1);
    // A store opened before the folder changed would be read from the old one.
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  void TearDown() override
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    m_dir.reset();
  }

private:
  std::unique_ptr<pt::TempDir> m_dir;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Mov2TestEnvironment);

} // namespace
