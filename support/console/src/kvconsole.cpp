#include "kvconsole.h"

#include <string.h>

namespace kvconsole {

size_t introducerLength(const char* word)
{
  if (!word) return 0;
  const unsigned char* w = reinterpret_cast<const unsigned char*>(word);
  if (w[0] == '-' || w[0] == '/' || w[0] == 0x97) return 1;
  // U+2013 en dash and U+2014 em dash.
  if (w[0] == 0xE2 && w[1] == 0x80 && (w[2] == 0x93 || w[2] == 0x94)) return 3;
  return 0;
}

OptionParser::OptionParser(int argc, char* const* argv, const char* optionString)
  : m_argc(argc), m_argv(argv), m_options(optionString ? optionString : "")
{
}

OptStatus OptionParser::next()
{
  m_letter = 0;
  m_value = nullptr;
  if (m_done) return OptStatus::End;
  if (m_pos == 0) {
    // At the start of a word: is it an option word at all?
    if (m_index >= m_argc || !m_argv[m_index]) {
      m_done = true;
      return OptStatus::End;
    }
    const char* word = m_argv[m_index];
    if (strcmp(word, "--help") == 0) {
      ++m_index;
      m_done = true;
      return OptStatus::Help;
    }
    const size_t intro = introducerLength(word);
    if (intro == 0) {
      m_done = true;
      return OptStatus::End;
    }
    if (word[intro] == 0 || strcmp(word, "--") == 0) {
      ++m_index;
      m_done = true;
      return OptStatus::End;
    }
    m_pos = intro;
  }

  const char* word = m_argv[m_index];
  const char c = word[m_pos++];
  m_letter = c;
  const char* optDecl = c != ':' ? strchr(m_options, c) : nullptr;
  if (!optDecl || c == 0) {
    m_done = true;
    return OptStatus::UnknownOption;
  }
  if (optDecl[1] != ':') {
    // No value: the word may go on with further letters.
    if (word[m_pos] == 0) {
      ++m_index;
      m_pos = 0;
    }
    return OptStatus::Option;
  }
  if (word[m_pos] != 0) {
    m_value = word + m_pos;
    ++m_index;
    m_pos = 0;
    return OptStatus::Option;
  }
  // The whole next word, whatever it holds.
  if (m_index + 1 >= m_argc || !m_argv[m_index + 1]) {
    m_done = true;
    ++m_index;
    m_pos = 0;
    return OptStatus::MissingValue;
  }
  m_value = m_argv[m_index + 1];
  m_index += 2;
  m_pos = 0;
  return OptStatus::Option;
}

bool quietRequested(int argc, char* const* argv)
{
  if (argc < 2 || !argv[1]) return false;
  const size_t intro = introducerLength(argv[1]);
  return intro > 0 && argv[1][intro] == 'q';
}

bool parseCount(const char* text, uint64_t max, uint64_t* out)
{
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '-') {
    // "-" alone or followed by no digit is no number and reads as 0.
    if (p[1] >= '0' && p[1] <= '9') return false;
    *out = 0;
    return true;
  }
  if (*p == '+') ++p;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (uint64_t)(*p - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

void printBanner(FILE* out, const char* title)
{
  fprintf(out, "%s\nVersion: %d.%d.%d\n", title ? title : "", kVersionMajor, kVersionMinor, kVersionBuild);
  fputs("Copyright (c) 1995-2025 Corvane. All rights reserved.\n", out);
}

} // namespace kvconsole
