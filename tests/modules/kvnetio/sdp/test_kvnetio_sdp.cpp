#include <gtest/gtest.h>

#include "rvmsdp.h"
#include "sdp2110.h"

TEST(RvmSdpTemplates, EndWithCrLf)
{
  for (const std::string* t : {&RvmSdpVideoTemplate(), &RvmSdpAudioTemplate()}) {
    ASSERT_GE(t->size(), 2u);
    EXPECT_EQ(t->substr(t->size() - 2), "\r\n");
  }
}
