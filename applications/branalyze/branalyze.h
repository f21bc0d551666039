// branalyze: compares a reference file (source a) with a compared file
// (source b, usually an encoded copy) picture by picture, PSNR, SSIM and
// MS-SSIM per component, into a CSV report or the comparison tables of an
// analysis database, and pairs the two files in a stereo redirector file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace branalyze {

// Exit status of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;   // the comparison could not be made
constexpr int kExitUsage = -1;   // wrong or incomplete command line (255)

// Everything the command line sets.
struct Settings {
  std::string reference;     // -a
  std::string compared;      // -b
  std::string target;        // -o; empty: CSV on standard output
  std::string dump;          // -y: split-screen dump
  uint32_t options = 0;      // analysis options word (KVVA_OPT_*)
  uint32_t depth = 8;        // -d: 8 ('yuv2') or 10 ('v210')
  uint32_t first = 0;        // -f: first reference frame
  uint32_t comparedFirst = 0; // -x, else -f
  bool comparedFirstGiven = false;
  uint32_t limit = UINT32_MAX; // -l: frames numbered below it
  uint32_t step = 1;         // -n (0 counts as 1)
  bool quiet = false;        // -q
};

enum class CommandLine {
  Run,    // settings complete
  Usage,  // wrong or incomplete: usage text, status -1
  Help,   // --help: usage text, status 0
};

// Parses argv into *settings. On Usage, *why (when given) says what was
// wrong, for a line on standard error. Prints the "Source : " lines unless
// quiet, as each source is named.
CommandLine parseCommandLine(int argc, char* const* argv, Settings* settings, std::string* why);
void printUsage(FILE* out, const char* program);
// True when the two paths name one file: the same file when both exist
// (through links too), else the same canonical path.
bool namesSameFile(const std::string& a, const std::string& b);

// The whole program: banner, command line, comparison, stereo file. Answers
// the exit status.
int run(int argc, char* const* argv);

// Result of a comparison run.
struct RunResult {
  bool ok = false;           // every step worked and at least one pair was compared
  std::string verdict;       // "PASS", "WARN" or "FAIL"
  std::string verdictText;   // what heads the report: "PASS,Q=45.000000," or the failure text
  uint32_t framesCompared = 0;
  bool headOnStdout = false; // verdictText already ended standard output
};

// The comparison: opens both files, compares the frame pairs and writes
// the report or the database. settings.target must already be final (a
// generated name resolved); paths are full paths.
RunResult compareFiles(const Settings& settings);

// Stereo redirector file: its name for a target's full path, and the file.
std::string stereoFileName(const std::string& targetFullPath);
// The two eye files an existing redirector names (Dir joined with Name);
// false when it cannot be read or does not name two.
bool readStereoEyes(const std::string& stereoPath, std::string* first, std::string* second);
// Writes it; false when it cannot be written (the reason is logged).
bool writeStereoFile(const std::string& stereoPath, const std::string& referenceFullPath,
                     const std::string& comparedFullPath, uint32_t first, uint32_t comparedFirst);
// Text with the XML markup characters escaped; false for a text XML cannot
// hold (control characters other than tab, line feed and carriage return).
bool xmlEscape(const std::string& text, std::string* out);

} // namespace branalyze
