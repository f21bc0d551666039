// A test of the engine on the display board's memory renderer (no screen
// needed), from a fresh configuration that is removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "engineenv.h"
#include "kvpreview.h"
#include "kvutil.h"

namespace pe_env {

class MemoryBoardTest : public ::testing::Test {
protected:
  explicit MemoryBoardTest(const char* folder) : m_folder(folder) {}

  void SetUp() override
  {
    m_dir = freshConfig(m_folder);
    ASSERT_FALSE(m_dir.empty());
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }
  void TearDown() override
  {
    closeEngine();
    if (!removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
  }
  void closeEngine()
  {
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;

private:
  const char* m_folder;
};

} // namespace pe_env
