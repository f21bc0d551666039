// The CSV report: a file of its own, or standard output. Its head line (the
// verdict, or what made the run fail) is known only at the end: a file
// starts with a placeholder line that says FAIL, so an interrupted run
// reads as failed, and the line is replaced when the run ends. Standard
// output cannot be rewritten; there the head line follows as the last line.
#pragma once

#include <stdio.h>

#include <string>

namespace branalyze {

class Report {
public:
  Report() = default;
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // A new file (an existing one is replaced); false when it cannot be made.
  bool create(const std::string& path);
  void useStdout();
  bool toStdout() const { return m_file == stdout; }

  void write(const std::string& text);
  // A line whose fields each end with a comma: the last comma becomes the
  // line end.
  void writeFieldLine(std::string line);
  // "FAIL," and 15 blanks: room for the verdict "PASS,Q=%9f,".
  void writePlaceholder();
  // Puts the head line: over the placeholder when there is one (in place
  // when it fits), else before everything written so far; on standard
  // output after it.
  void setHead(const std::string& text);
  // Flushes and closes; false when anything failed to be written.
  bool close();

private:
  bool rewrite(const std::string& head, bool replaceFirstLine);

  FILE* m_file = nullptr;
  bool m_own = false;
  bool m_placeholder = false;
  bool m_failed = false;
  char m_last = '\n';   // last character written
};

// printf's "%f" and "%9f", in the C locale whatever the process's locale.
std::string fixed6(double v, int width = 0);

} // namespace branalyze
