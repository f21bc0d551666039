// Text conversions: UTF-16/UTF-8/Latin-1, surrogates, malformed input and
// capacity bounds.
#include "kvstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string toUtf8(const std::u16string& s, uint32_t capacity = 256)
{
  std::string out(capacity, '\0');
  int32_t n = kvStr_UTF16_to_UTF8(s.data(), static_cast<int32_t>(s.size()), &out[0], capacity);
  EXPECT_GE(n, 0);
  return std::string(out.c_str());
}

std::u16string toUtf16(const std::string& s, uint32_t capacity = 256)
{
  std::u16string out(capacity, u'\0');
  int32_t n = kvStr_UTF8_to_UTF16(s.data(), static_cast<int32_t>(s.size()), &out[0], capacity);
  EXPECT_GE(n, 0);
  return std::u16string(out.c_str());
}

struct Utf16Case {
  std::u16string in;
  std::string out;
};

TEST(KvStr, Utf16ToUtf8Table)
{
  const Utf16Case cases[] = {
      {u"plain", "plain"},
      {u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                      // surrogate pair
      {std::u16string{0xD800, u'A'}, "\xEF\xBF\xBD" "A"},        // lone high surrogate
      {std::u16string{u'A', 0xDC00}, "A\xEF\xBF\xBD"},           // lone low surrogate
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
      {std::u16string{0xD83D}, "\xEF\xBF\xBD"},                 // cut pair at the end
  };
  for (const Utf16Case& c : cases) EXPECT_EQ(toUtf8(c.in), c.out);
}

struct Utf8Case {
  std::string in;
  std::u16string out;
};

TEST(KvStr, Utf8ToUtf16TableWithMalformedInput)
{
  const Utf8Case cases[] = {
      {"abc", u"abc"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"\xC3", u"\uFFFD"},                          // cut two-byte sequence
      {"\xE2\x82", u"\uFFFD"},                      // cut three-byte sequence: one replacement
      {"\xE2\x82x", u"\uFFFDx"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80z", u"\uFFFDz"},                        // stray continuation byte
      {"\xFF", u"\uFFFD"},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(toUtf16(c.in), c.out) << c.in;
}

TEST(KvStr, RoundTripOfMixedText)
{
  std::string text = "Caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC end";
  EXPECT_EQ(toUtf8(toUtf16(text)), text);
}

TEST(KvStr, CapacityIsNeverExceededAndCharactersStayWhole)
{
  char out[8];
  std::memset(out, 'S', sizeof out);
  // "€uro" needs 6 bytes; with room for 3 the euro sign does not fit.
  EXPECT_EQ(kvStr_UTF16_to_UTF8(u"\u20ACuro", -1, out, 3), 6);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(out[3], 'S');
  std::memset(out, 'S', sizeof out);
  EXPECT_EQ(kvStr_UTF16_to_UTF8(u"\u20ACuro", -1, out, 5), 6);  // result >= capacity: cut
  EXPECT_STREQ(out, "\xE2\x82\xAC" "u");
  EXPECT_EQ(out[5], 'S');
  EXPECT_EQ(kvStr_UTF16_to_UTF8(u"\u20ACuro", -1, out, 7), 6);
  EXPECT_STREQ(out, "\xE2\x82\xAC" "uro");

  char16_t w[4];
  std::memset(w, 0x55, sizeof w);
  EXPECT_EQ(kvStr_UTF8_to_UTF16("\xF0\x9F\x98\x80", -1, w, 2), 2);  // a pair never splits
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[2], 0x5555);
  EXPECT_EQ(kvStr_UTF8_to_UTF16("ab", -1, w, 0), 2);  // nothing written
  EXPECT_EQ(w[2], 0x5555);
  EXPECT_EQ(kvStr_UTF8_to_UTF16("ab", -1, nullptr, 0), 2);  // length query
}

TEST(KvStr, SourceLengthLimitsTheInput)
{
  char out[16];
  EXPECT_EQ(kvStr_UTF16_to_UTF8(u"abcdef", 3, out, sizeof out), 3);
  EXPECT_STREQ(out, "abc");
  char16_t w[16];
  EXPECT_EQ(kvStr_ANSI_to_wchar("extension", 3, w, 16), 3);
  EXPECT_EQ(std::u16string(w), u"ext");
}

TEST(KvStr, Latin1Conversions)
{
  char out[16];
  EXPECT_EQ(kvStr_UTF16_to_ANSI(u"A\u00E9\u20AC\U0001F600", -1, out, sizeof out), 4);
  EXPECT_STREQ(out, "A\xE9??");
  EXPECT_EQ(kvStr_wchar_to_ANSI(u"\u00FF", -1, out, sizeof out), 1);
  EXPECT_STREQ(out, "\xFF");
  char16_t w[8];
  EXPECT_EQ(kvStr_ANSI_to_wchar("\xE9t\xE9", -1, w, 8), 3);
  EXPECT_EQ(std::u16string(w), u"\u00E9t\u00E9");
  EXPECT_EQ(kvStr_UTF8_to_ANSI("\xC3\xA9\xE2\x82\xAC", -1, out, sizeof out), 2);
  EXPECT_STREQ(out, "\xE9?");
  EXPECT_EQ(kvStr_ANSI_to_UTF8("\xE9", -1, out, sizeof out), 2);
  EXPECT_STREQ(out, "\xC3\xA9");
  EXPECT_EQ(kvStr_wchar_to_UTF8(u"\u00E9", -1, out, sizeof out), 2);
}

TEST(KvStr, NullSourceAnswersMinusOne)
{
  char out[4] = "xyz";
  EXPECT_EQ(kvStr_UTF16_to_UTF8(nullptr, -1, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  char16_t w[4] = {1, 1, 0, 0};
  EXPECT_EQ(kvStr_UTF8_to_UTF16(nullptr, -1, w, 4), -1);
  EXPECT_EQ(w[0], 0);
}

TEST(KvStr, CaseChangesTouchAsciiLettersOnly)
{
  char text[] = "\xC3\x84pfel ABC-xyz.MXF";
  EXPECT_STREQ(kvStrToLower(text), "\xC3\x84pfel abc-xyz.mxf");
  EXPECT_STREQ(kvStrToUpper(text), "\xC3\x84PFEL ABC-XYZ.MXF");
  EXPECT_EQ(kvStrToLower(nullptr), nullptr);
}

}  // namespace

// The wide texts of the exported interfaces: whole characters both ways,
// invalid input as U+FFFD, cut at whole characters.
TEST(KvStr, WideTextsCarryEveryCharacter)
{
  const char* utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC";  // A é € 🎬
  const std::wstring wide = L"A\u00E9\u20AC\U0001F3AC";
  wchar_t w[16];
  EXPECT_EQ(kvStr_UTF8_to_wide(utf8, -1, w, 16), (int32_t)wide.size());
  EXPECT_EQ(std::wstring(w), wide);
  char out[32];
  EXPECT_EQ(kvStr_wide_to_UTF8(wide.c_str(), -1, out, sizeof out), 10);
  EXPECT_STREQ(out, utf8);

  // A cut keeps whole characters only and reports the length needed.
  EXPECT_EQ(kvStr_wide_to_UTF8(wide.c_str(), -1, out, 7), 10);
  EXPECT_STREQ(out, "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(kvStr_UTF8_to_wide(utf8, -1, w, 3), (int32_t)wide.size());
  EXPECT_EQ(std::wstring(w), L"A\u00E9");

  // Malformed UTF-8 and wide values that are no character.
  EXPECT_EQ(kvStr_UTF8_to_wide("a\xFF" "b\xE2\x82", -1, w, 16), 4);
  EXPECT_EQ(std::wstring(w), L"a\uFFFDb\uFFFD");
  if (sizeof(wchar_t) == 4) {
    const wchar_t bad[] = {L'x', (wchar_t)0xD800, (wchar_t)0x110000, 0};
    EXPECT_EQ(kvStr_wide_to_UTF8(bad, -1, out, sizeof out), 7);
    EXPECT_STREQ(out, "x\xEF\xBF\xBD\xEF\xBF\xBD");
  }
  EXPECT_EQ(kvStr_wide_to_UTF8(nullptr, -1, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(kvStr_UTF8_to_wide(nullptr, -1, w, 16), -1);
  EXPECT_EQ(w[0], 0);
}
