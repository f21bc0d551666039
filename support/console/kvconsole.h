// Pieces the console tools (branalyze, brmetadata, brcmd) share: the option
// grammar of their command lines and the banner they print on start.
//
// Option grammar: single letters introduced by '-', '/' or a dash character
// (the byte 0x97 of the Windows ANSI code page, or the UTF-8 en and em dashes
// that a terminal pastes in its place). A ':' after a letter in the option
// string marks a value, taken from the rest of the word (-f25) or else from
// the whole next word. After a letter without a value the next letter of
// the same word is read as the next option (-qf5). The word "--", a lone
// introducer, or the first word that starts with no introducer ends the
// options; the word "--help" asks for the usage text.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace kvconsole {

constexpr int kVersionMajor = 8;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 154;

enum class OptStatus {
  Option,        // letter() and value() describe it
  End,           // no more options; index() is the first word after them
  Help,          // the word "--help"
  UnknownOption, // letter() is not in the option string (or is ':')
  MissingValue,  // letter() takes a value, but the command line ended
};

class OptionParser {
public:
  // argv[0] is the program; parsing starts at argv[1]. The parser keeps the
  // pointers it is given: argv and optionString must outlive it.
  OptionParser(int argc, char* const* argv, const char* optionString);

  OptStatus next();
  char letter() const { return m_letter; }
  // Value of the option just read, or null for an option without one.
  const char* value() const { return m_value; }
  // Index of the first word not taken by the options.
  int index() const { return m_index; }

private:
  int m_argc;
  char* const* m_argv;
  const char* m_options;
  int m_index = 1;       // word being read
  size_t m_pos = 0;      // byte in that word; 0 = at its start
  bool m_done = false;
  char m_letter = 0;
  const char* m_value = nullptr;
};

// Bytes of the option introducer at the start of `word` (1 for '-', '/' or
// 0x97, 3 for a UTF-8 dash), 0 when it starts with none.
size_t introducerLength(const char* word);

// Quiet mode as the tools settle it before parsing: the first word is an
// option word whose first letter is 'q'.
bool quietRequested(int argc, char* const* argv);

// Decimal number of an option value: leading blanks, an optional '+', and
// digits. Text that is no number reads as 0, as the tools always did. False
// for a negative value or one above `max`.
bool parseCount(const char* text, uint64_t max, uint64_t* out);

// The banner: "<title>", "Version: 8.0.154" and the maker's rights notice,
// each on its own line.
void printBanner(FILE* out, const char* title);

} // namespace kvconsole
