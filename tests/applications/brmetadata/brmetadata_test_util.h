// Helpers of the brmetadata tests: a temporary folder, program runs with
// their output, and the caption packets and cues that ffmpeg reads.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "programrun.h"

namespace bmt {

using lumrixtest::exists;
using lumrixtest::readFile;
using lumrixtest::shellQuote;
using lumrixtest::writeFile;
using Result = lumrixtest::RunResult;

struct TempDir : lumrixtest::ProgramTempDir {
  TempDir() : ProgramTempDir("brmetadata_test", "BRMETADATA_KEEP_TEST_FILES") {}
};

inline Result runShell(const std::string& cwd, const std::string& cmd)
{
  return lumrixtest::runShellIn("brmetadata_run", cwd, cmd);
}

inline Result runProgram(const std::string& program, const std::string& cwd, const std::vector<std::string>& args)
{
  return runShell(cwd, lumrixtest::programLine(program, args));
}

// Only the exit status counts. The name goes into the command unquoted, so pass a plain tool name.
inline bool haveTool(const char* tool)
{
  return runShell("/", std::string("command -v ") + tool + " >/dev/null").status == 0;
}

// One packet of ffprobe -show_packets -show_data: its time and bytes.
struct Packet {
  double pts = 0;
  std::vector<uint8_t> data;
  // Times are compared exactly, which works for values parsed from the same printed text.
  bool operator==(const Packet& o) const { return pts == o.pts && data == o.data; }
};

// The command runs in "/", so `file` should be an absolute path. `extra` is left unquoted so that
// it can carry several options. The exit status is not looked at: a run that prints no packets
// gives an empty list.
inline std::vector<Packet> probePackets(const std::string& file, const std::string& extra = "")
{
  const Result r = runShell("/", "ffprobe -v error " + extra + " -show_packets -show_data " + shellQuote(file));
  std::vector<Packet> out;
  std::istringstream in(r.out);
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      out.emplace_back();
      inData = false;
    } else if (line.rfind("pts_time=", 0) == 0 && !out.empty()) {
      // The 9 skips "pts_time="; a value that is not a number, such as "N/A", reads as 0.
      out.back().pts = atof(line.c_str() + 9);
    } else if (line == "data=") {
      inData = true;
    } else if (line == "[/PACKET]") {
      inData = false;
    } else if (inData && line.size() > 10 && !out.empty()) {
      // "00000000: fc94 aefc ...  text": hexadecimal groups up to the text.
      const std::string hex = line.substr(10, 40);
      // The 40 columns after the offset hold eight groups of four digits, each followed by a
      // space, which makes 16 bytes. Stopping there keeps letters a to f in the text column from
      // counting as digits.
      std::string digits;
      for (char c : hex)
        if (isxdigit((unsigned char)c)) digits += c;
      for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.back().data.push_back((uint8_t)strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
    }
  }
  return out;
}

// A cue of a SubRip or WebVTT file, markup removed.
struct Cue {
  int64_t startMs = 0, endMs = 0;
  std::string text;
};

// Tries hours first, then the short form: "01:02:03,450" gives 3723450 and "02:03.450" gives
// 123450. Text after the milliseconds is ignored, such as WebVTT cue settings; a time in neither
// form gives -1.
inline int64_t cueMs(const std::string& t)
{
  int h = 0, m = 0, s = 0, ms = 0;
  if (sscanf(t.c_str(), "%d:%d:%d%*[,.]%d", &h, &m, &s, &ms) == 4) return ((h * 60LL + m) * 60 + s) * 1000 + ms;
  if (sscanf(t.c_str(), "%d:%d%*[,.]%d", &m, &s, &ms) == 3) return (m * 60LL + s) * 1000 + ms;
  return -1;
}

inline std::string stripMarkup(const std::string& s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<' || s[i] == '{') {
      const size_t e = s.find(s[i] == '<' ? '>' : '}', i);
      if (e != std::string::npos) {
        // The loop's own increment then steps past the closing character. An opening one with no
        // partner in the string is kept as text.
        i = e;
        continue;
      }
    }
    if (s[i] != '\r') out += s[i];
  }
  return out;
}

inline std::vector<Cue> readCues(const std::string& file)
{
  std::vector<Cue> cues;
  std::istringstream in(readFile(file));
  std::string line;
  Cue* cur = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t arrow = line.find(" --> ");
    if (arrow != std::string::npos) {
      cues.emplace_back();
      // Taken anew for each cue, since growing the vector can move its elements.
      cur = &cues.back();
      cur->startMs = cueMs(line.substr(0, arrow));
      cur->endMs = cueMs(line.substr(arrow + 5));
      continue;
    }
    if (line.empty()) {
      // Ends the cue, so a SubRip counter before the next time line is not added to its text.
      cur = nullptr;
      continue;
    }
    if (cur) cur->text += (cur->text.empty() ? "" : "\n") + stripMarkup(line);
  }
  return cues;
}

} // namespace bmt
