// The option grammar the console tools share, case by case.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvconsole.h"

namespace {

// Runs the parser over words (argv[0] added) and writes what it met as
// text: "a=x" for an option with a value, "q" for one without, then the
// end: "|end@N" (N = first word after the options), "|help", "|unknown:c",
// "|missing:c".
std::string parse(std::vector<std::string> words, const char* options = "a:b:qf:")
{
  words.insert(words.begin(), "tool");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  kvconsole::OptionParser p((int)argv.size(), argv.data(), options);
  std::string out;
  for (int guard = 0; guard < 64; ++guard) {
    switch (p.next()) {
    case kvconsole::OptStatus::Option:
      out += std::string(out.empty() ? "" : " ") + p.letter() + (p.value() ? std::string("=") + p.value() : "");
      continue;
    case kvconsole::OptStatus::End: return out + "|end@" + std::to_string(p.index());
    case kvconsole::OptStatus::Help: return out + "|help";
    case kvconsole::OptStatus::UnknownOption: return out + "|unknown:" + (p.letter() ? p.letter() : '0');
    case kvconsole::OptStatus::MissingValue: return out + "|missing:" + p.letter();
    }
  }
  return out + "|runaway";
}

struct GrammarCase {
  std::vector<std::string> words;
  const char* expected;
};

TEST(OptionParser, GrammarTable)
{
  const GrammarCase cases[] = {
    {{}, "|end@1"},
    {{"-a", "x", "-b", "y"}, "a=x b=y|end@5"},
    {{"-f25"}, "f=25|end@2"},                          // value from the rest of the word
    {{"-qf5"}, "q f=5|end@2"},                         // letters grouped after a valueless one
    {{"-qq", "-a", "x"}, "q q a=x|end@4"},
    {{"-a", "-b"}, "a=-b|end@3"},                      // the next word, whatever it holds
    {{"/a", "x", "/q"}, "a=x q|end@4"},                // slash introduces options
    {{"\x97" "a", "x"}, "a=x|end@3"},                  // the ANSI dash byte
    {{"\xE2\x80\x94" "a", "x"}, "a=x|end@3"},          // UTF-8 em dash
    {{"\xE2\x80\x93" "q"}, "q|end@2"},                 // UTF-8 en dash
    {{"-a", "x", "--", "-b", "y"}, "a=x|end@4"},       // "--" ends, and is taken
    {{"-a", "x", "-", "-b"}, "a=x|end@4"},             // so does a lone "-"
    {{"-a", "x", "file", "-b", "y"}, "a=x|end@3"},     // first non-option word ends
    {{"-z"}, "|unknown:z"},
    {{"-q:"}, "q|unknown::"},                          // ':' is never an option
    {{"-qz"}, "q|unknown:z"},
    {{"-a"}, "|missing:a"},                            // no word left for the value
    {{"-q", "-f"}, "q|missing:f"},
    {{"--help"}, "|help"},
    {{"-q", "--help"}, "q|help"},
    {{"--x"}, "|unknown:-"},
  };
  for (const GrammarCase& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += "[" + w + "]";
    EXPECT_EQ(parse(c.words), c.expected) << joined;
  }
}

TEST(OptionParser, QuietIsDecidedByTheFirstWord)
{
  struct Q {
    std::vector<std::string> words;
    bool quiet;
  } cases[] = {
    {{"-q"}, true}, {{"-qf5"}, true}, {{"/q"}, true}, {{"-a", "-q"}, false},
    {{"q"}, false}, {{"-"}, false},   {{}, false},
  };
  for (auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    EXPECT_EQ(kvconsole::quietRequested((int)argv.size(), argv.data()), c.quiet) << (c.words.empty() ? "" : c.words[0]);
  }
}

TEST(OptionParser, CountsReadLikeTheToolsAlwaysDid)
{
  struct N {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
    {"25", true, 25},   {"  7", true, 7},  {"+3", true, 3},        {"12abc", true, 12},
    {"abc", true, 0},   {"", true, 0},     {"-", true, 0},         {"-5", false, 0},
    {"4294967294", true, 4294967294ull},   {"4294967295", false, 0}, {"99999999999999999999999", false, 0},
  };
  for (const N& c : cases) {
    uint64_t v = 77;
    ASSERT_EQ(kvconsole::parseCount(c.text, 4294967294ull, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Banner, NamesToolVersionAndRights)
{
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  ASSERT_NE(f, nullptr);
  kvconsole::printBanner(f, "tool - Video/Audio analysis tool");
  fclose(f);
  std::string text(buf, len);
  free(buf);
  EXPECT_EQ(text.rfind("tool - Video/Audio analysis tool\nVersion: 8.0.154\n", 0), 0u) << text;
  EXPECT_NE(text.find("1995-2025"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

} // namespace
