/*
 * Reads cut lists in three text formats (EDL, clip log, ALE) into rows and hands them to C callers
 * one line at a time; it also writes the clip log and ALE formats. edlOpen parses a whole file
 * into the handle's row list, so a later read call copies the next row into the caller's EDLLINE
 * and touches no disk. A write handle holds an open FILE instead and formats one line per call.
 * Text crosses the C interface through caller-owned buffers with stated capacities. A handle
 * serves one direction, and edlClose both releases it and reports write failures noted on the way.
 */
#include "edlconv.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Callers and this code share EDLLINE by memory layout, so its size and key offsets are pinned; a
// change that moves one of them stops the build instead of shifting data between the two sides.
static_assert(sizeof(EDLLINE) == 188, "EDLLINE is 188 bytes");
static_assert(offsetof(EDLLINE, reel) == 36, "reel at 36");
static_assert(offsetof(EDLLINE, fileName) == 44, "file name at 44");
static_assert(offsetof(EDLLINE, flags) == 76, "flags at 76");
static_assert(offsetof(EDLLINE, sourceOut) == 84, "84");
static_assert(offsetof(EDLLINE, duration) == 88, "88");
static_assert(offsetof(EDLLINE, clipPath) == 176, "clip path at 176");

namespace {

// One parsed entry, whatever the format. Fields a format does not carry keep their defaults: an
// EDL row has frames 0 because its timecodes are not read, and a clip log row has event 0.
struct Row {
  std::string reel, name, clip;
  int32_t frames = 0;
  int32_t channels[3] = {0, 0, 0};
  uint32_t flags = 0;
  int32_t event = 0;
};

std::string trim(const std::string& s)
{
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// Empty fields are kept, so a column index stays right when its neighbours are blank: "A", tab,
// tab, "B" gives three fields, and an empty line gives one. Dropping CR removes what getline
// leaves behind from CRLF files.
std::vector<std::string> split(const std::string& line, char sep)
{
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r' && c != '\n') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

bool startsWithNoCase(const std::string& s, const char* head)
{
  const size_t n = std::strlen(head);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(head[i])))
      return false;
  return true;
}

// Copies at most capacity - 1 bytes, cut between UTF-8 characters.
void copyBounded(char* to, int32_t capacity, const std::string& from)
{
  if (!to || capacity <= 0) return;
  size_t n = from.size();
  // from[n] is the first byte left out; while it is a continuation byte the cut would split a
  // character, so n steps back. With capacity 4 and the bytes 61 62 C3 A9, n starts at 3 on A9,
  // moves to 2 on C3, and "ab" is copied.
  if (n > static_cast<size_t>(capacity - 1)) {
    n = static_cast<size_t>(capacity - 1);
    while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

std::string boundedText(const char* text, int32_t capacity)
{
  if (!text || capacity <= 0) return std::string();
  // The caller's buffer may be full with no terminator, so the scan stops at its capacity.
  return std::string(text, strnlen(text, static_cast<size_t>(capacity)));
}

bool isEventLine(const std::string& line)
{
  // "001  REEL  V  C  00:00:00:00 ..." : an event number of digits first.
  size_t i = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  // At least one digit followed by a blank is required, so "001_A" is not an event, and neither is
  // a bare "001".
  return i >= 1 && i < line.size() && (line[i] == ' ' || line[i] == '\t');
}

// Returns the text after key in a "*" comment line, key matched in any letter case: "* from clip
// name:  A001" gives "A001". An empty result means either another kind of line or a key without a
// value.
std::string commentValue(const std::string& line, const char* key)
{
  std::string t = trim(line);
  if (t.empty() || t[0] != '*') return std::string();
  t = trim(t.substr(1));
  if (!startsWithNoCase(t, key)) return std::string();
  return trim(t.substr(std::strlen(key)));
}

bool readEdl(std::istream& in, std::vector<Row>& rows)
{
  std::string line;
  bool any = false;
  // Points into rows, whose elements move when the vector grows, so it must be taken again after
  // each push_back.
  Row* last = nullptr;
  std::vector<std::string> fromClip;
  while (std::getline(in, line)) {
    if (line.find('\0') != std::string::npos) return false;  // not a text list
    const std::string t = trim(line);
    if (t.empty()) continue;
    if (isEventLine(t)) {
      std::istringstream fields(t);
      Row row;
      std::string number;
      fields >> number >> row.reel;
      row.event = std::atoi(number.c_str());
      // A transition event repeats its number: it is one event.
      if (last && last->event == row.event) continue;
      // Comment lines that follow attach to this row. A repeated number directly after it adds no
      // row, so the first line's reel is kept.
      rows.push_back(row);
      last = &rows.back();
      any = true;
      continue;
    }
    if (!last) continue;
    // A source file name outranks a clip name in either order: the flag set here stops a later
    // FROM CLIP NAME from replacing it, while an earlier one is overwritten.
    const std::string source = commentValue(t, "SOURCE FILE:");
    if (!source.empty()) {
      last->name = source;
      last->flags |= EDL_LINE_FLAG_FILE;
      continue;
    }
    const std::string clip = commentValue(t, "FROM CLIP NAME:");
    if (!clip.empty() && !(last->flags & EDL_LINE_FLAG_FILE)) last->name = clip;
  }
  for (Row& r : rows)
    if (r.name.empty()) r.name = r.reel;
  return any || rows.empty();
}

bool readClipLog(std::istream& in, std::vector<Row>& rows)
{
  std::string line;
  // This is a starts-with test, so whatever follows those words on the first line is not compared.
  if (!std::getline(in, line) || trim(line).rfind("CORVANE CLIP LOG", 0) != 0) return false;
  while (std::getline(in, line)) {
    if (trim(line).empty()) continue;
    // The untrimmed line is split, because trimming would strip a leading tab and move each field
    // one place left when the reel is empty.
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() < 7) continue;
    Row row;
    row.reel = f[0];
    row.frames = std::atoi(f[1].c_str());
    for (int i = 0; i < 3; ++i) row.channels[i] = std::atoi(f[2 + i].c_str());
    row.flags = static_cast<uint32_t>(std::strtoul(f[5].c_str(), nullptr, 16));
    row.name = f[6];
    for (size_t i = 7; i < f.size(); ++i) row.name += "\t" + f[i];  // a tab in the name
    rows.push_back(row);
  }
  return true;
}

bool readAle(std::istream& in, std::vector<Row>& rows)
{
  std::string line;
  // The section markers drive the parser: the first non-empty line under Column names the columns,
  // and each non-empty line under Data becomes a row.
  enum { Start, Heading, Column, Data } part = Start;
  std::vector<std::string> columns;
  int pathColumn = -1, nameColumn = -1, tapeColumn = -1;
  while (std::getline(in, line)) {
    if (line.find('\0') != std::string::npos) return false;
    const std::string t = trim(line);
    if (t == "Heading") {
      part = Heading;
      continue;
    }
    if (t == "Column") {
      part = Column;
      continue;
    }
    if (t == "Data") {
      part = Data;
      continue;
    }
    if (t.empty()) continue;
    if (part == Column && columns.empty()) {
      columns = split(line, '\t');
      for (size_t i = 0; i < columns.size(); ++i) {
        const std::string c = trim(columns[i]);
        // "Source File" wins over "Source Path" wherever it stands: it overwrites an index already
        // set, while "Source Path" is taken only if none is set yet.
        if (c == "Source File") pathColumn = static_cast<int>(i);
        else if (c == "Source Path" && pathColumn < 0) pathColumn = static_cast<int>(i);
        else if (c == "Name") nameColumn = static_cast<int>(i);
        else if (c == "Tape") tapeColumn = static_cast<int>(i);
      }
    } else if (part == Data) {
      const std::vector<std::string> f = split(line, '\t');
      Row row;
      // Without a path column the clip falls back to the Name column. The size checks below let a
      // short row leave its missing cells empty.
      const int use = pathColumn >= 0 ? pathColumn : nameColumn;
      if (use >= 0 && use < static_cast<int>(f.size())) row.clip = f[use];
      if (nameColumn >= 0 && nameColumn < static_cast<int>(f.size())) row.name = f[nameColumn];
      if (tapeColumn >= 0 && tapeColumn < static_cast<int>(f.size())) row.reel = f[tapeColumn];
      rows.push_back(row);
    }
  }
  return part == Data || (part == Start && rows.empty());
}

}  // namespace

// State behind an EDLHANDLE. Reading uses rows and next; writing uses out, failed and written, and
// leaves rows empty.
struct EDLFILE {
  int32_t format = 0;
  bool writing = false;
  std::vector<Row> rows;
  size_t next = 0;
  FILE* out = nullptr;
  bool failed = false;
  int written = 0;
};

extern "C" {

void edlInitEdlListStruct(EDLLIST* list)
{
  if (!list) return;
  std::memset(list, 0, sizeof *list);
  list->fps = 25;
}

void edlInitEdlLineStruct(EDLLINE* line, EDLLINEBUFFERS* buffers)
{
  if (!line) return;
  std::memset(line, 0, sizeof *line);
  // Without buffers the text pointers stay null and the capacities 0, which makes copyBounded skip
  // those fields. With them, line points into buffers, which must therefore outlive it.
  if (!buffers) return;
  std::memset(buffers, 0, sizeof *buffers);
  line->reel = buffers->reel;
  line->reelCapacity = EDL_REEL_CHARS;
  line->fileName = buffers->fileName;
  line->nameCapacity = EDL_NAME_CHARS;
  line->clipPath = buffers->clipPath;
  line->clipCapacity = EDL_NAME_CHARS;
}

const char* edlFormatName(int32_t format)
{
  switch (format) {
  case EDL_FORMAT_EDL: return "EDL";
  case EDL_FORMAT_CLIPLOG: return "Clip Log";
  case EDL_FORMAT_ALE: return "ALE";
  default: return "";
  }
}

EDLHANDLE edlOpen(const char* path, uint32_t access, uint32_t mode, const EDLLIST* list)
{
  if (!path || !*path || !list) return nullptr;
  const int32_t format = list->format;
  if (format != EDL_FORMAT_EDL && format != EDL_FORMAT_CLIPLOG && format != EDL_FORMAT_ALE) return nullptr;
  // Access and mode must match as a pair: read with 0 or write with 2. Any other combination ends
  // at the final nullptr.
  if (access == EDL_ACCESS_READ && mode == 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto* h = new EDLFILE;
    h->format = format;
    bool ok = false;
    if (format == EDL_FORMAT_EDL) ok = readEdl(in, h->rows);
    else if (format == EDL_FORMAT_CLIPLOG) ok = readClipLog(in, h->rows);
    else ok = readAle(in, h->rows);
    if (!ok) {
      delete h;
      return nullptr;
    }
    return h;
  }
  if (access == EDL_ACCESS_WRITE && mode == 2) {
    if (format == EDL_FORMAT_EDL) return nullptr;
    FILE* f = std::fopen(path, "wb");
    if (!f) return nullptr;
    auto* h = new EDLFILE;
    h->format = format;
    h->writing = true;
    h->out = f;
    if (format == EDL_FORMAT_CLIPLOG) {
      // A failed header write still yields a handle; the failure is remembered and surfaces from
      // edlClose.
      if (std::fputs("CORVANE CLIP LOG 1\n", f) < 0) h->failed = true;
    } else {
      const int fps = list->fps > 0 ? list->fps : 25;
      if (std::fprintf(f, "Heading\nFIELD_DELIM\tTABS\nFPS\t%d\n\nColumn\nName\tTape\tTracks\tDuration\tSource File\n\nData\n",
                       fps) < 0)
        h->failed = true;
    }
    return h;
  }
  return nullptr;
}

// Returns 0 for a row, 1 at the end of the list and -1 for a bad argument or a write handle. At
// the end line is left untouched and next does not advance, so repeated calls keep returning 1.
static int32_t readInto(EDLHANDLE h, EDLLINE* line, bool columns)
{
  if (!h || !line || h->writing) return -1;
  if (h->next >= h->rows.size()) return 1;
  const Row& r = h->rows[h->next];
  line->event = r.event;
  line->index = static_cast<int32_t>(h->next);
  line->totalFrames = r.frames;
  line->duration = r.frames;
  for (int i = 0; i < 3; ++i) line->channels[i] = r.channels[i];
  line->flags = r.flags;
  copyBounded(line->reel, line->reelCapacity, r.reel);
  copyBounded(line->fileName, line->nameCapacity, r.name);
  if (columns) copyBounded(line->clipPath, line->clipCapacity, r.clip);
  ++h->next;
  return 0;
}

int32_t edlReadLine(EDLHANDLE h, EDLLINE* line) { return readInto(h, line, false); }

int32_t edlReadColumnLine(EDLHANDLE h, EDLLINE* line) { return readInto(h, line, true); }

// Tabs and line breaks would split a field or a line.
static std::string field(const std::string& s)
{
  std::string out = s;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

int32_t edlWriteLine(EDLHANDLE h, const EDLLINE* line)
{
  if (!h || !line || !h->writing || !h->out) return -1;
  const std::string reel = field(boundedText(line->reel, line->reelCapacity));
  const std::string name = field(boundedText(line->fileName, line->nameCapacity));
  int n;
  if (h->format == EDL_FORMAT_CLIPLOG) {
    n = std::fprintf(h->out, "%s\t%d\t%d\t%d\t%d\t%x\t%s\n", reel.c_str(), line->totalFrames, line->channels[0],
                     line->channels[1], line->channels[2], line->flags, name.c_str());
  } else {
    std::string base = name;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    // Channels {1, 2, 0} give "VA2", and {0, 0, 0} gives an empty cell; channels[2] has no place
    // in this format.
    const std::string tracks = std::string(line->channels[0] > 0 ? "V" : "") +
                               (line->channels[1] > 0 ? "A" + std::to_string(line->channels[1]) : "");
    n = std::fprintf(h->out, "%s\t%s\t%s\t%d\t%s\n", base.c_str(), reel.c_str(), tracks.c_str(), line->totalFrames,
                     name.c_str());
  }
  if (n < 0) {
    h->failed = true;
    return -1;
  }
  ++h->written;
  return 0;
}

int32_t edlClose(EDLHANDLE h)
{
  if (!h) return -1;
  // A write error stays in the result even if later lines succeeded. fclose flushes buffered text,
  // so its own failure counts too. The handle is gone whatever the result.
  int32_t result = h->failed ? -1 : 0;
  if (h->out && std::fclose(h->out) != 0) result = -1;
  delete h;
  return result;
}

}  // extern "C"
