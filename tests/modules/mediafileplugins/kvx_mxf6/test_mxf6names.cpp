// P2 clip names: the card's LASTCLIP.TXT read bounded and rewritten in
// place, the next free number, the suffix from the clip's UMID; the start
// timecode texts of the clip XML.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "../plugin_test_util.h"
#include "kvMXF6Utils.h"
#include "toolrun.h"

namespace {

void put(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

mxfUMID umidXoringTo(uint16_t v)
{
  mxfUMID u{};
  u.octet[0] = uint8_t(v);
  u.octet[1] = uint8_t(v >> 8);
  return u;
}

TEST(Mxf6ClipName, SuffixIsTheUmidWordsXorModulo1291InBase36)
{
  char s[2];
  p2::clipSuffix(umidXoringTo(1290), s);
  EXPECT_EQ(std::string(s, 2), "ZU");
  p2::clipSuffix(umidXoringTo(1291 + 37), s); // 37 = 1 * 36 + 1
  EXPECT_EQ(std::string(s, 2), "11");
}

struct CounterCase {
  const char* name;
  const char* counter;  // LASTCLIP.TXT before; null: no file
  const char* taken;    // a clip XML already on the card, or ""
  const char* want;     // the new name, "" when naming must fail
  const char* after;    // the file after
};

const CounterCase kCounters[] = {
    {"no_file", nullptr, "", "0001ZU", "0001ZU\n1.0\n2\n"},
    {"next", "0041XY\n1.0\n2\n", "", "0042ZU", "0042ZU\n1.0\n2\n"},
    {"taken", "0041XY\n1.0\n2\n", "0042ZU", "0043ZU", "0043ZU\n1.0\n2\n"},
    {"wraps", "9999AB\n", "", "0000ZU", "0000ZU\n"},
    {"five", "00041\n", "", "", "00041\n"},
    {"seven", "0041XYZ\n", "", "", "0041XYZ\n"},
    {"letters", "ABCD12\n", "", "", "ABCD12\n"},
    // A long word of garbage is read only as far as the name's length.
    {"garbage", "0041XY77777777777777777777777777777777777777777777777777777777777777777\n", "", "",
     "0041XY77777777777777777777777777777777777777777777777777777777777777777\n"},
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class Mxf6Counter : public ::testing::TestWithParam<CounterCase> {};

TEST_P(Mxf6Counter, TheNextNameIsTheFirstFreeNumberAfterTheCounter)
{
  const CounterCase& c = GetParam();
  pt::TempDir dir;
  const std::string counter = dir.path() + "/LASTCLIP.TXT";
  ASSERT_EQ(system(("mkdir -p '" + dir.path() + "/CONTENTS/CLIP' '" + dir.path() + "/CONTENTS/VIDEO'").c_str()), 0);
  if (c.counter) put(counter, c.counter);
  if (*c.taken) put(dir.path() + "/CONTENTS/CLIP/" + c.taken + ".XML", "x");
  std::string name, why;
  const bool ok = p2::createClipName(dir.path(), umidXoringTo(1290), &name, &why);
  EXPECT_EQ(ok, *c.want != 0) << why;
  if (ok) EXPECT_EQ(name, c.want);
  else EXPECT_FALSE(why.empty());
  EXPECT_EQ(lumrixtest::slurp(counter), c.after);
}

INSTANTIATE_TEST_SUITE_P(Counters, Mxf6Counter, ::testing::ValuesIn(kCounters),
                         [](const ::testing::TestParamInfo<CounterCase>& i) { return std::string(i.param.name); });

// Writers in several processes naming clips on one card at once each get a
// name of their own: the counter is read and rewritten under a lock.
TEST(Mxf6ClipName, WritersAtOnceGetDistinctNames)
{
  pt::TempDir dir;
  ASSERT_EQ(system(("mkdir -p '" + dir.path() + "/CONTENTS/CLIP' '" + dir.path() + "/CONTENTS/VIDEO'").c_str()), 0);
  constexpr int kWriters = 6, kEach = 20;
  int pipes[kWriters][2];
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(pipe(pipes[w]), 0);
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      close(pipes[w][0]);
      for (int k = 0; k < kEach; ++k) {
        std::string name, why;
        // One UMID for all: only the counter keeps the names apart.
        if (!p2::createClipName(dir.path(), umidXoringTo(7), &name, &why)) _exit(1);
        name += "\n";
        if (write(pipes[w][1], name.data(), name.size()) != ssize_t(name.size())) _exit(1);
      }
      _exit(0);
    }
    close(pipes[w][1]);
  }
  std::set<std::string> names;
  for (int w = 0; w < kWriters; ++w) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(pipes[w][0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(pipes[w][0]);
    int status = 0;
    ASSERT_EQ(waitpid(pids[w], &status, 0), pids[w]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) names.insert(text.substr(at, nl - at));
  }
  EXPECT_EQ(names.size(), size_t(kWriters * kEach));
  EXPECT_EQ(*names.begin(), "000107");
  EXPECT_EQ(*names.rbegin(), "012007");
}

struct TimecodeCase {
  int64_t frames;
  int32_t num, den;
  bool drop;
  const char* want;
};

TEST(Mxf6Timecode, StartTimecodeTextsByRate)
{
  const TimecodeCase kCases[] = {
      {90000 + 1500 + 25 + 1, 25, 1, false, "01:01:01:01"},
      {1800, 30000, 1001, true, "00:01:00:02"},
      {17982, 30000, 1001, true, "00:10:00:00"},
      {1800, 30000, 1001, false, "00:01:00:00"},
      {3600, 60000, 1001, true, "00:01:00:04"},
      {24 * 61, 24000, 1001, false, "00:01:01:00"},
      {50 * 3600 * 25, 50, 1, false, "01:00:00:00"},
  };
  for (const TimecodeCase& c : kCases)
    EXPECT_EQ(p2::timecodeText(c.frames, {c.num, c.den}, c.drop), c.want) << c.frames << " at " << c.num << "/" << c.den;
}

} // namespace
