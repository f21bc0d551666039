/*
 * Writes the report text to a file or to standard output and settles the head line at the end. For
 * a file, writePlaceholder has to come before other text, because setHead then overwrites the
 * start in place or lets rewrite build the content anew. Failed writes are only remembered in
 * m_failed, so the result of close is what tells the caller about them.
 */
#include "report.h"

#include <string.h>

#include <charconv>
#include <vector>

namespace branalyze {

namespace {
constexpr const char kPlaceholder[] = "FAIL,               ";
constexpr size_t kPlaceholderLength = sizeof kPlaceholder - 1;
} // namespace

std::string fixed6(double v, int width)
{
  // The longest finite double has 309 digits before the point; with sign, point and six decimals
  // that makes 317 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
  if ((int)s.size() < width) s.insert(0, (size_t)width - s.size(), ' ');
  return s;
}

Report::~Report() { close(); }

bool Report::create(const std::string& path)
{
  close();
  // Read access too: the head line is put in front of what was written.
  FILE* f = fopen(path.c_str(), "w+b");
  if (!f) return false;
  m_file = f;
  m_own = true;
  return true;
}

void Report::useStdout()
{
  close();
  m_file = stdout;
  m_own = false;
}

void Report::write(const std::string& text)
{
  if (!m_file || text.empty()) return;
  if (fwrite(text.data(), 1, text.size(), m_file) != text.size()) m_failed = true;
  m_last = text.back();
}

void Report::writeFieldLine(std::string line)
{
  if (!line.empty() && line.back() == ',') line.back() = '\n';
  else line += '\n';
  write(line);
}

void Report::writePlaceholder()
{
  if (!m_own || m_placeholder) return;
  write(std::string(kPlaceholder) + "\n");
  m_placeholder = true;
}

void Report::setHead(const std::string& text)
{
  if (!m_file) return;
  if (!m_own) {
    write((m_last == '\n' ? "" : "\n") + text + "\n");
    return;
  }
  // "PASS,Q=38.500000," has 17 characters and gets 3 blanks, which fills the placeholder's 20
  // exactly, so its line end and the following lines stay untouched.
  if (m_placeholder && text.size() <= kPlaceholderLength) {
    // In place: the rest of the placeholder stays blank.
    std::string head = text + std::string(kPlaceholderLength - text.size(), ' ');
    // The last seek returns to the end, where later writes have to go.
    if (fflush(m_file) != 0 || fseek(m_file, 0, SEEK_SET) != 0 ||
        fwrite(head.data(), 1, head.size(), m_file) != head.size() || fseek(m_file, 0, SEEK_END) != 0)
      m_failed = true;
    return;
  }
  if (!rewrite(text, m_placeholder)) m_failed = true;
  m_placeholder = false;
}

// The file again with a new first line. The new content is never shorter
// than the old, so writing it over the old needs no truncation.
bool Report::rewrite(const std::string& head, bool replaceFirstLine)
{
  if (fflush(m_file) != 0 || fseek(m_file, 0, SEEK_END) != 0) return false;
  const long size = ftell(m_file);
  if (size < 0 || fseek(m_file, 0, SEEK_SET) != 0) return false;
  std::vector<char> old((size_t)size);
  if (size > 0 && fread(old.data(), 1, old.size(), m_file) != old.size()) return false;
  size_t from = 0;
  if (replaceFirstLine) {
    const void* nl = memchr(old.data(), '\n', old.size());
    from = nl ? (size_t)(static_cast<const char*>(nl) - old.data()) + 1 : old.size();
  }
  std::string all = head + "\n";
  all.append(old.data() + from, old.size() - from);
  if (fseek(m_file, 0, SEEK_SET) != 0 || fwrite(all.data(), 1, all.size(), m_file) != all.size()) return false;
  if (!all.empty()) m_last = all.back();
  return fflush(m_file) == 0;
}

bool Report::close()
{
  bool ok = !m_failed;
  if (m_file) {
    // Buffered text may reach the disk only now, so a full disk can show up first in fclose.
    // Standard output is flushed but left open for the rest of the process.
    if (m_own) {
      if (fclose(m_file) != 0) ok = false;
    } else if (fflush(m_file) != 0) {
      ok = false;
    }
  }
  m_file = nullptr;
  m_own = false;
  m_placeholder = false;
  m_failed = false;
  m_last = '\n';
  return ok;
}

} // namespace branalyze
