// GUID text: written upper-case without braces, read in either case with or
// without braces; anything else refused with the GUID untouched.
#include <gtest/gtest.h>

#include <string.h>

#include "kvguidtext.h"

namespace {

const uint8_t kGuid[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                           0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

TEST(GuidText, WritesAndReadsBack)
{
  char text[KV_GUID_TEXT_CHARS + 1];
  ASSERT_EQ(strSetGUID(kGuid, text, sizeof text), 0);
  EXPECT_STREQ(text, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  uint8_t back[16] = {};
  ASSERT_EQ(strGetGUID(text, back), 0);
  EXPECT_EQ(memcmp(back, kGuid, 16), 0);
  char small[KV_GUID_TEXT_CHARS] = "x";
  EXPECT_EQ(strSetGUID(kGuid, small, sizeof small), -1);
  EXPECT_STREQ(small, "x");
}

TEST(GuidText, ReadsBracesAndLowerCaseRefusesTheRest)
{
  const struct {
    const char* text;
    int result;
  } kCases[] = {
      {"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", 0},
      {"0f1e2d3c-4b5a-6978-8796-A5B4C3D2E1F0", 0},
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F", -1},    // short
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00", -1},  // long
      {"0F1E2D3C4B5A-6978-8796-A5B4C3D2E1F0-", -1},   // dash misplaced
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0", -1},   // not hexadecimal
      {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", -1},  // one brace
      {"", -1},
  };
  for (const auto& k : kCases) {
    uint8_t g[16];
    memset(g, 0x55, sizeof g);
    EXPECT_EQ(strGetGUID(k.text, g), k.result) << k.text;
    if (k.result == 0) {
      EXPECT_EQ(memcmp(g, kGuid, 16), 0) << k.text;
    } else {
      EXPECT_EQ(g[0], 0x55) << k.text;
    }
  }
  uint8_t g[16];
  EXPECT_EQ(strGetGUID(nullptr, g), -1);
}

}  // namespace
