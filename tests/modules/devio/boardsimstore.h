// The fixture of back-end tests on the simulated board farm: a fresh
// settings store, an empty farm, no boards skipped and 16 channels
// allowed; the farm emptied again after the test. Header only.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "boardsim.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"

class BoardSimStoreTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    unsetenv("LUMRIX_BOARDSIM");
    boardsim::BoardSimReset();
    g_devioSettings.skipBoards = 0;
    uint32_t v = 16;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "MaxIntChannels", &v, 1);
  }
  void TearDown() override
  {
    boardsim::BoardSimReset();
    DevioStoreTest::TearDown();
  }
};
