// Track language codes: numbers as MP4 track headers pack them, and back.
#include "kvlang.h"

#include <gtest/gtest.h>

namespace {

TEST(KvLang, CodesAndNumbersRoundTrip)
{
  struct Case {
    const char* text;
    uint16_t id;      // 0: not a language
    const char* back; // the text the number gives
  };
  const Case cases[] = {
      {"eng", 0x15C7, "eng"}, {"fre", 0x1A45, "fre"}, {"GER", 0x1CB2, "ger"}, {"jpn", 0x2A0E, "jpn"},
      {"und", 0, ""},         {"", 0, ""},            {"en", 0, ""},          {"engl", 0, ""},
      {"e1g", 0, ""},         {"en ", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kvOSLangStrToID(c.text), c.id) << c.text;
    char text[8] = "x";
    EXPECT_EQ(kvOSLangIDToStr(c.id, text, sizeof text), c.id ? 1 : 0) << c.text;
    EXPECT_STREQ(text, c.back) << c.text;
  }
  EXPECT_EQ(kvOSLangStrToID(nullptr), 0);
}

TEST(KvLang, NumbersThatNameNoCodeAndSmallBuffers)
{
  char text[4] = "abc";
  // A letter field of 0 or above 26, and a number wider than 15 bits.
  for (uint32_t id : {0x0000u, 0x0021u, 0x1C1Bu, 0x8000u | 0x15C7u, 0xFFFFu}) {
    EXPECT_EQ(kvOSLangIDToStr(id, text, sizeof text), 0) << id;
    EXPECT_STREQ(text, "") << id;
  }
  char small[3] = "ab";
  EXPECT_EQ(kvOSLangIDToStr(0x15C7, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(kvOSLangIDToStr(0x15C7, nullptr, 8), 0);
  EXPECT_EQ(kvOSLangIDToStr(0x15C7, text, 0), 0);
}

} // namespace
