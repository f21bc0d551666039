// Clocks and date/time texts.
#include "kvos.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Whether text has the shape of `pattern`: 'd' stands for a digit, any other
// character for itself.
bool shaped(const std::string& text, const std::string& pattern)
{
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

struct EpochCase {
  int64_t seconds;
  uint32_t fraction;
  uint32_t flags;
  const char* date;
  const char* time;
};

constexpr EpochCase kEpochs[] = {
    {0, 5, KV_DT_EPOCH | KV_DT_MS, "1970-01-01", "00:00:00.005"},
    {1700000000, 123456789, KV_DT_EPOCH | KV_DT_NS, "2023-11-14", "22:13:20.123456"},  // cut to fit 16 bytes
    {1700000000, 999, 0x200080, "2023-11-14", "22:13:20.999"},
    {1700000000, 250, KV_DT_ISO8601 | KV_DT_UTC | KV_DT_MS, "2023-11-14", "T22:13:20.250Z"},
    {1700000000, 0, KV_DT_UTC, "2023-11-14", "22:13:20"},
};

TEST(KvOsTime, EpochTextsInUtc)
{
  for (const EpochCase& c : kEpochs) {
    SCOPED_TRACE(c.time);
    char date[KV_DATETIME_TEXT + 4], time[KV_DATETIME_TEXT + 4];
    std::memset(date, 'S', sizeof date);
    std::memset(time, 'S', sizeof time);
    ASSERT_EQ(kvOSGetEpochDateTimeString(c.seconds, date, time, c.fraction, c.flags), 0);
    EXPECT_STREQ(date, c.date);
    EXPECT_STREQ(time, c.time);
    EXPECT_EQ(time[KV_DATETIME_TEXT], 'S');
    EXPECT_EQ(date[KV_DATETIME_TEXT], 'S');
  }
}

TEST(KvOsTime, CurrentTextsHaveTheirForms)
{
  char date[KV_DATETIME_TEXT], time[KV_DATETIME_TEXT];
  ASSERT_EQ(kvOSGetDateTimeString(date, time, 0), 0);
  EXPECT_TRUE(shaped(date, "dddddddd")) << date;
  EXPECT_TRUE(shaped(time, "dddddd")) << time;
  ASSERT_EQ(kvOSGetDateTimeString(date, time, KV_DT_ISO8601), 0);
  EXPECT_TRUE(shaped(date, "dddd-dd-dd")) << date;
  // Local time with its offset; the milliseconds give way when they do not fit.
  std::string t = time;
  EXPECT_TRUE(shaped(t, "Tdd:dd:dd.dddZ") || shaped(t, "Tdd:dd:dd+dd:dd") || shaped(t, "Tdd:dd:dd-dd:dd")) << t;
  ASSERT_EQ(kvOSGetDateTimeString(date, time, 0x10080), 0);
  EXPECT_TRUE(shaped(time, "dd:dd:dd.ddd")) << time;
}

TEST(KvOsTime, ClocksAreConsistent)
{
  uint64_t n1 = kvOSGetNano(), n2 = kvOSGetNano();
  EXPECT_GE(n2, n1);
  uint64_t u1 = kvOSGetMicro(), u2 = kvOSGetMicro();
  EXPECT_GE(u2, u1);
  EXPECT_LT(kvOSGetTimeOfDayMs(), 86400000u);
  int64_t wall = static_cast<int64_t>(kvOSGetTimeMicro() / 1000000ull);
  EXPECT_LE(std::llabs(wall - static_cast<int64_t>(std::time(nullptr))), 2);
  KV_SYSTEMTIME st;
  kvOSGetLocalTime(&st);
  EXPECT_GE(st.wYear, 2020);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_LE(st.wDayOfWeek, 6);
  EXPECT_LT(st.wMilliseconds, 1000);
}

}  // namespace
