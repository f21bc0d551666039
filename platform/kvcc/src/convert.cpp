// Caption file conversions: SCC <-> SubRip / WebVTT (see kvccconvert.h).
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "kvcaption.h"
#include "kvccconvert.h"
#include "kvlog.h"

namespace {

// Caption files are text of a few megabytes at most; anything much larger
// is not one.
constexpr size_t kMaxFileBytes = 64u << 20;

// An entry's position in kTypes is its type number: kvccConvertCC takes 0 as SubRip, 1 as WebVTT
// and the SCC constants for the last two. Reordering the table changes what a name converts to.
struct TypeEntry {
  const wchar_t* name;
  const wchar_t* extension;
};

// Entries 24 and 25 are the tools' types 124 and 125 (SCC, drop-frame SCC).
constexpr TypeEntry kTypes[] = {
  {L"SubRip", L"srt"},           {L"WebVTT", L"vtt"},          {L"SAMI", L"smi"},
  {L"DFXP", L"dfxp"},            {L"TTML", L"ttml"},           {L"SMPTE_TT", L"xml"},
  {L"EBU_STL", L"stl"},          {L"Cheetah_CAP", L"cap"},     {L"SubViewer", L"sub"},
  {L"YouTube_SBV", L"sbv"},      {L"iTunes_iTT", L"itt"},      {L"MPlayer_MPSub", L"mpsub"},
  {L"SubStation_Alpha", L"ssa"}, {L"Advanced_SSA", L"ass"},    {L"LRC_Lyrics", L"lrc"},
  {L"JACOSub", L"jss"},          {L"RealText", L"rt"},         {L"Ultech_ULT", L"ult"},
  {L"Cavena_890", L"890"},       {L"Captionmax_CMX", L"cmx"},  {L"Screen_PAC", L"pac"},
  {L"Cheetah_ASC", L"asc"},      {L"EEG_708", L"e708"},        {L"MacCaption_MCC", L"mcc"},
  {L"DVD_SCC", L"scc"},          {L"DVD_SCC_DF", L"scc"},
};
constexpr uint32_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
// This checks the count alone; the order of the entries has to be kept by hand.
static_assert(kTypeCount == 26, "SCC entries sit at 24 and 25");

// The formats that are really converted. The other names in kTypes are listed for callers but map
// to Unknown, which makes kvccConvertCC return -1.
enum class Kind { Unknown, Scc, SubRip, WebVtt };

// The copy comes from malloc to match the free in kvccFreeOutputTypes. It is null when memory runs
// out.
wchar_t* wideCopy(const wchar_t* s)
{
  const size_t n = wcslen(s) + 1;
  wchar_t* c = (wchar_t*)malloc(n * sizeof(wchar_t));
  if (c) wmemcpy(c, s, n);
  return c;
}

// Takes each wchar_t as one whole code point and writes it as UTF-8; a null string gives an empty
// one. For example 0xE9 becomes 0xC3 0xA9.
std::string narrow(const wchar_t* s)
{
  std::string out;
  for (; s && *s; ++s) {
    const uint32_t c = (uint32_t)*s;
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string lower(std::string s)
{
  // The cast matters: tolower is undefined for negative values, which bytes above 0x7F would be
  // where char is signed.
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

Kind kindOfPath(const std::string& path)
{
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so "/a.b/file" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Kind::Unknown;
  const std::string ext = lower(path.substr(dot + 1));
  if (ext == "scc") return Kind::Scc;
  if (ext == "srt") return Kind::SubRip;
  if (ext == "vtt") return Kind::WebVtt;
  return Kind::Unknown;
}

bool readWhole(const std::string& path, std::string* out, std::string* why)
{
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *why = "cannot open " + path;
    return false;
  }
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before the append, so the string stays within the limit whatever the file's size.
    if (out->size() + n > kMaxFileBytes) {
      fclose(f);
      *why = path + " is larger than a caption file can be";
      return false;
    }
    out->append(buf, n);
  }
  // The error flag has to be read before fclose, after which the stream is gone. A short read
  // alone looks the same as the end of the file.
  const bool bad = ferror(f) != 0;
  fclose(f);
  if (bad) *why = "cannot read " + path;
  return !bad;
}

// ---------------------------------------------------------------- timecode

void dfFields(uint32_t frames, bool drop, uint32_t* h, uint32_t* m, uint32_t* s, uint32_t* f)
{
  // 64 bits leave room for the skipped numbers added below, even near the largest frame count.
  uint64_t fn = frames;
  if (drop) {
    // Ten minutes of drop-frame hold 17982 frames: one minute of 1800 and nine of 1798. Frame 1799
    // stays 1799 and reads 00:00:59;29, while frame 1800 gains 2 and reads 00:01:00;02.
    const uint64_t d = fn / 17982, r = fn % 17982;
    // The test for r < 2 keeps the unsigned subtraction from wrapping below zero.
    fn += 18 * d + (r < 2 ? 0 : 2 * ((r - 2) / 1798));
  }
  *f = (uint32_t)(fn % 30);
  *s = (uint32_t)(fn / 30 % 60);
  *m = (uint32_t)(fn / 1800 % 60);
  *h = (uint32_t)(fn / 108000 % 24);
}

// The inverse of dfFields for times under 24 hours. The fields must form a valid timecode; callers
// check or adjust them first.
uint32_t fieldsToFrames(uint32_t h, uint32_t m, uint32_t s, uint32_t f, bool drop)
{
  uint32_t frames = ((h * 60 + m) * 60 + s) * 30 + f;
  if (drop) {
    const uint32_t minutes = h * 60 + m;
    // Two numbers are skipped in each minute not divisible by ten. 00:01:00;02 counts 1802 - 2 =
    // 1800, and 00:10:00;00 counts 18000 - 18 = 17982.
    frames -= 2 * (minutes - minutes / 10);
  }
  return frames;
}

// Reads the frame's timecode as clock time, at 30 frame numbers to the second. Frames before zero
// give 0, and times wrap after 24 hours as dfFields does.
int64_t framesToMs(int64_t frames, bool drop)
{
  if (frames < 0) return 0;
  uint32_t h, m, s, f;
  dfFields((uint32_t)std::min<int64_t>(frames, 0xFFFFFFFFll), drop, &h, &m, &s, &f);
  // Adding 15 rounds to the nearest millisecond: 15 frames give 500, and 29 give 967, so the
  // fraction stays below a second.
  return (((int64_t)h * 60 + m) * 60 + s) * 1000 + ((int64_t)f * 1000 + 15) / 30;
}

int64_t msToFrames(int64_t ms, bool drop)
{
  if (ms < 0) ms = 0;
  const int64_t secs = ms / 1000;
  uint32_t f = (uint32_t)(((ms % 1000) * 30 + 500) / 1000);
  // Rounding can reach 30 from 984 ms on. Holding it at 29 avoids a carry into the seconds, so 990
  // ms becomes frame 29.
  if (f > 29) f = 29;
  const uint32_t h = (uint32_t)(secs / 3600 % 24), m = (uint32_t)(secs / 60 % 60), s = (uint32_t)(secs % 60);
  // Drop-frame timecode skips frames 0 and 1 of most minutes.
  if (drop && s == 0 && m % 10 != 0 && f < 2) f = 2;
  return fieldsToFrames(h, m, s, f, drop);
}

// ---------------------------------------------------------------- text input

void appendUtf8(std::string* out, uint32_t c)
{
  char buf[5] = {};
  const uint32_t n = kvCaptionUtf8((char32_t)c, buf, sizeof buf);
  out->append(buf, n);
}

bool validUtf8(const std::string& s)
{
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = (unsigned char)s[i];
    // The top bits of the lead byte give the length, for example 0xE2 >> 4 is 14, so three bytes.
    // Zero marks a byte that cannot start a character, such as a stray continuation byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if (((unsigned char)s[i + k] >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// Windows-1252 bytes 0x80-0x9F (others are Latin-1).
constexpr uint16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The text of a caption file in UTF-8, by the encoding asked for.
bool decodeText(const std::string& raw, uint32_t encoding, std::string* out, std::string* why)
{
  size_t start = 0;
  // Encoding 0 means detect, 1 UTF-8, 2 UTF-16 and 5 Windows-1252. UTF-16 without a byte order
  // mark is read as little-endian.
  bool utf16 = encoding == 2, bigEndian = false;
  if (raw.size() >= 3 && (unsigned char)raw[0] == 0xEF && (unsigned char)raw[1] == 0xBB &&
      (unsigned char)raw[2] == 0xBF) {
    start = 3;
    // The mark settles the encoding only when the caller left it open; an explicit choice stands,
    // and the mark is skipped either way.
    if (encoding == 0) encoding = 1;
  } else if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFF && (unsigned char)raw[1] == 0xFE) {
    start = 2;
    utf16 = encoding == 0 || encoding == 2;
  } else if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFE && (unsigned char)raw[1] == 0xFF) {
    start = 2;
    utf16 = encoding == 0 || encoding == 2;
    bigEndian = true;
  }
  out->clear();
  if (utf16) {
    // The bound leaves out a last odd byte, which cannot form a unit.
    for (size_t i = start; i + 1 < raw.size(); i += 2) {
      uint32_t c = bigEndian ? ((unsigned char)raw[i] << 8 | (unsigned char)raw[i + 1])
                             : ((unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i]);
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
        const uint32_t lo = bigEndian ? ((unsigned char)raw[i + 2] << 8 | (unsigned char)raw[i + 3])
                                      : ((unsigned char)raw[i + 3] << 8 | (unsigned char)raw[i + 2]);
        if (lo >= 0xDC00 && lo < 0xE000) {
          // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
          // extra step of i skips the low half; a half without its partner is passed on as it is.
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      appendUtf8(out, c);
    }
    return true;
  }
  const std::string body = raw.substr(start);
  // Text that breaks the UTF-8 pattern is taken as Windows-1252. Plain ASCII passes as UTF-8, and
  // reads the same either way.
  if (encoding == 0) encoding = validUtf8(body) ? 1 : 5;
  if (encoding == 1) {
    if (!validUtf8(body)) {
      *why = "the text is not UTF-8";
      return false;
    }
    *out = body;
    return true;
  }
  if (encoding == 5) {
    // Bytes outside 0x80-0x9F equal their code points, so just that range goes through the table.
    for (unsigned char c : body) appendUtf8(out, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
    return true;
  }
  *why = "text encoding " + std::to_string(encoding) + " is not read here";
  return false;
}

// Unlike validUtf8 this does not fail: a bad lead byte, or a character cut off at the end, yields
// its bytes as single code points.
std::vector<uint32_t> codePoints(const std::string& s)
{
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    // The mask keeps the payload of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | ((unsigned char)s[i + k] & 0x3F);
    cps.push_back(cp);
    i += n;
  }
  return cps;
}

// Cue text without markup: <tags>, {\overrides} and the entities of WebVTT.
std::string plainText(const std::string& line)
{
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '<' || c == '{') {
      // Everything up to the closing mark is dropped. Without one, the bracket is ordinary text,
      // so "a < b" survives.
      const size_t close = line.find(c == '<' ? '>' : '}', i);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    if (c == '&') {
      static const struct {
        const char* name;
        const char* text;
      } entities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "}, {"&quot;", "\""}};
      bool done = false;
      for (const auto& e : entities) {
        if (line.compare(i, strlen(e.name), e.name) == 0) {
          out += e.text;
          // The loop's own ++i steps over the semicolon. Output is not scanned again, so
          // "&amp;lt;" comes out as "&lt;" and not as "<".
          i += strlen(e.name) - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    if (c != '\r') out += c;
  }
  return out;
}

std::string trim(const std::string& s)
{
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// [HH:]MM:SS(,|.)mmm
bool parseCueTime(const std::string& text, int64_t* ms)
{
  // Fields are collected in reading order, so their meaning depends on how many there are. Nine
  // digits at most go into a field, which keeps the arithmetic far from overflow.
  int64_t parts[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  for (;;) {
    if (i >= text.size() || !isdigit((unsigned char)text[i])) return false;
    int64_t v = 0;
    int digits = 0;
    while (i < text.size() && isdigit((unsigned char)text[i]) && digits < 9) v = v * 10 + (text[i++] - '0'), ++digits;
    if (count >= 3) return false;
    parts[count++] = v;
    if (i < text.size() && text[i] == ':') {
      ++i;
      continue;
    }
    break;
  }
  if (count < 2 || i >= text.size() || (text[i] != ',' && text[i] != '.')) return false;
  ++i;
  int64_t frac = 0;
  int digits = 0;
  while (i < text.size() && isdigit((unsigned char)text[i]) && digits < 3) frac = frac * 10 + (text[i++] - '0'), ++digits;
  // Exactly three digits must end the text, so "00:01.5" is refused and cue settings have to be
  // cut off beforehand.
  if (digits != 3 || i != text.size()) return false;
  // Counting from the back makes the hours optional: "01:02.500" has two fields, minute 1 and
  // second 2, and gives 62500 ms.
  const int64_t h = count == 3 ? parts[0] : 0, m = parts[count - 2], s = parts[count - 1];
  if (m > 59 || s > 59) return false;
  *ms = ((h * 60 + m) * 60 + s) * 1000 + frac;
  return true;
}

bool parseCues(const std::string& text, bool vtt, std::vector<KvccCue>* cues, std::string* why)
{
  // Carriage returns are dropped while splitting, so LF and CRLF files give the same lines.
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  lines.push_back(cur);
  size_t i = 0;
  if (vtt) {
    // Just the first six characters are compared, so a title may follow the word on that line.
    if (lines.empty() || lines[0].compare(0, 6, "WEBVTT") != 0) {
      *why = "no WEBVTT header";
      return false;
    }
    i = 1;
  }
  while (i < lines.size()) {
    if (trim(lines[i]).empty()) {
      ++i;
      continue;
    }
    // A block: optional identifier line, then the timing line.
    size_t timing = i;
    // At most one line may stand before the timing line.
    if (lines[timing].find("-->") == std::string::npos) ++timing;
    if (timing >= lines.size() || lines[timing].find("-->") == std::string::npos) {
      // WebVTT has blocks without timing, so these are skipped to the next blank line. In SubRip
      // the same thing fails the whole file.
      if (vtt) { // NOTE, STYLE and REGION blocks
        while (i < lines.size() && !trim(lines[i]).empty()) ++i;
        continue;
      }
      *why = "line " + std::to_string(i + 1) + ": no cue timing";
      return false;
    }
    const std::string& t = lines[timing];
    const size_t arrow = t.find("-->");
    std::string a = trim(t.substr(0, arrow)), b = trim(t.substr(arrow + 3));
    const size_t blank = b.find_first_of(" \t");
    if (blank != std::string::npos) b = b.substr(0, blank); // cue settings
    KvccCue cue;
    if (!parseCueTime(a, &cue.startMs) || !parseCueTime(b, &cue.endMs)) {
      *why = "line " + std::to_string(timing + 1) + ": bad cue times";
      return false;
    }
    // Text runs to the next blank line. i is left there, so the outer loop goes on with the next
    // block.
    for (i = timing + 1; i < lines.size() && !trim(lines[i]).empty(); ++i) {
      const std::string row = trim(plainText(lines[i]));
      // A row that held nothing but markup disappears here.
      if (!row.empty()) cue.rows.push_back(row);
    }
    // Cues without text, or which end no later than they start, are dropped without an error.
    if (cue.endMs > cue.startMs && !cue.rows.empty()) cues->push_back(cue);
  }
  // kvccCuesToScc places cues one after another and needs rising start times. The stable sort
  // keeps cues with the same start in file order.
  std::stable_sort(cues->begin(), cues->end(),
                   [](const KvccCue& x, const KvccCue& y) { return x.startMs < y.startMs; });
  return true;
}

std::string cueTime(int64_t ms, char sep)
{
  // Hours are not wrapped and may grow past two digits. 3723004 ms with a comma reads
  // 01:02:03,004.
  if (ms < 0) ms = 0;
  char buf[32];
  snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", (long long)(ms / 3600000), (long long)(ms / 60000 % 60),
           (long long)(ms / 1000 % 60), sep, (long long)(ms % 1000));
  return buf;
}

bool writeCues(const std::string& path, const std::vector<KvccCue>& cues, bool vtt)
{
  std::string text = vtt ? "WEBVTT\n\n" : "";
  int n = 1;
  for (const KvccCue& c : cues) {
    // SubRip numbers its cues, from 1; WebVTT cues are written without an identifier.
    if (!vtt) text += std::to_string(n++) + "\n";
    const char sep = vtt ? '.' : ',';
    text += cueTime(c.startMs, sep) + " --> " + cueTime(c.endMs, sep) + "\n";
    for (const std::string& r : c.rows) text += r + "\n";
    text += "\n";
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so the file is closed even after a short write. Its result counts because
  // buffered text may fail to reach the disk only then.
  return fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------- 608 encoding

uint8_t oddParity(uint8_t b)
{
  // The old top bit is cleared first, so bytes that already carry parity give the same result.
  // 0x14 has two bits set and becomes 0x94; 0x20 has one and stays.
  b &= 0x7F;
  return __builtin_popcount(b) % 2 ? b : (uint8_t)(b | 0x80);
}

// A character as 608 bytes: one basic byte, or the two of a special
// character; nothing for a character the set has no place for.
std::vector<uint8_t> encode608(uint32_t c)
{
  static const struct {
    uint32_t cp;
    uint8_t code;
  } basic[] = {{0xE1, 0x2A}, {0xE9, 0x5C}, {0xED, 0x5E}, {0xF3, 0x5F}, {0xFA, 0x60},
               {0xE7, 0x7B}, {0xF7, 0x7C}, {0xD1, 0x7D}, {0xF1, 0x7E}, {0x25A0, 0x7F}};
  // The position gives the second byte: 0x266A at index 7 is sent as 0x11 0x37. A zero entry
  // matches no character.
  static const uint32_t special[16] = {0xAE, 0xB0, 0xBD, 0xBF, 0x2122, 0xA2, 0xA3, 0x266A,
                                       0xE0, 0,    0xE8, 0xE2, 0xEA,   0xEE, 0xF4, 0xFB};
  for (const auto& b : basic)
    if (b.cp == c) return {b.code};
  // Places the 608 set gives to other letters.
  if (c == '*' || c == '\\' || c == '^' || c == '_' || c == '`' || c == '{' || c == '|' || c == '}' || c == '~')
    return {};
  // The refusals above must come before this range test. In 608 the code of '*', 0x2A, shows an
  // accented a, so passing it through would print the wrong letter.
  if (c >= 0x20 && c < 0x7F) return {(uint8_t)c};
  for (int i = 0; i < 16; ++i)
    if (special[i] && special[i] == c) return {0x11, (uint8_t)(0x30 + i)};
  return {};
}

// Row 1-15 preamble address code, column 0, white.
void pacFor(int row, uint8_t* b1, uint8_t* b2)
{
  // Both tables are indexed by row, with entry 0 as filler; row 15 gives 0x14 0x60. There is no
  // range check, so row must be 1 to 15.
  static const uint8_t first[16] = {0, 0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16, 0x16, 0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
  static const uint8_t second[16] = {0, 0x40, 0x60, 0x40, 0x60, 0x40, 0x60, 0x40, 0x60, 0x40, 0x60, 0x40, 0x40, 0x60, 0x40, 0x60};
  *b1 = first[row];
  *b2 = second[row];
}

std::vector<std::string> wrapRows(const std::vector<std::string>& rows)
{
  std::vector<std::string> out;
  for (const std::string& r : rows) {
    std::vector<uint32_t> cps = codePoints(r);
    size_t i = 0;
    while (i < cps.size()) {
      // A 608 row holds 32 columns, counted in code points and not in bytes.
      size_t end = std::min(cps.size(), i + 32);
      if (end < cps.size()) { // break at the last blank that fits
        // The search starts just after the 32nd character, so a word ending exactly there keeps
        // its place. With no blank in reach the row is cut at 32, which guarantees progress.
        size_t b = end;
        while (b > i && cps[b] != ' ') --b;
        if (b > i) end = b;
      }
      std::string piece;
      for (size_t k = i; k < end; ++k) appendUtf8(&piece, cps[k]);
      out.push_back(trim(piece));
      i = end;
      while (i < cps.size() && cps[i] == ' ') ++i;
    }
  }
  // Only the last four rows are kept; earlier ones are lost. This also keeps kvccCuesToScc within
  // rows 12 to 15.
  if (out.size() > 4) out.erase(out.begin(), out.end() - 4);
  return out;
}

} // namespace

// ---------------------------------------------------------------- public

uint32_t kvccOutputTypes(wchar_t*** names, wchar_t*** extensions, uint32_t* count)
{
  if (!names || !extensions || !count) return 0xFFFFFFFFu;
  *names = (wchar_t**)calloc(kTypeCount, sizeof(wchar_t*));
  *extensions = (wchar_t**)calloc(kTypeCount, sizeof(wchar_t*));
  // free accepts null, so this works whichever of the two allocations failed.
  if (!*names || !*extensions) {
    free(*names);
    free(*extensions);
    *names = *extensions = nullptr;
    *count = 0;
    return 0xFFFFFFFFu;
  }
  // A failed copy leaves a null entry while the call still succeeds, so callers must be ready for
  // null strings.
  for (uint32_t i = 0; i < kTypeCount; ++i) {
    (*names)[i] = wideCopy(kTypes[i].name);
    (*extensions)[i] = wideCopy(kTypes[i].extension);
  }
  *count = kTypeCount;
  return 0;
}

// Releases what kvccOutputTypes returned, with the same count. Null arrays and null entries are
// accepted.
void kvccFreeOutputTypes(wchar_t** names, wchar_t** extensions, uint32_t count)
{
  for (uint32_t i = 0; i < count; ++i) {
    if (names) free(names[i]);
    if (extensions) free(extensions[i]);
  }
  free(names);
  free(extensions);
}

KVCCSettings* getDefaultSettings() { return new KVCCSettings(); }
void kvccFreeSettings(KVCCSettings* settings) { delete settings; }

bool kvccSccTimecode(const char* text, uint32_t* frames, bool* dropFrame)
{
  // The form is fixed at eleven characters, such as 01:00:00:00 or 01:00:00;00. The results are
  // written only on success; frames must not be null, but dropFrame may be.
  if (!text || strlen(text) != 11) return false;
  for (int i : {0, 1, 3, 4, 6, 7, 9, 10})
    if (!isdigit((unsigned char)text[i])) return false;
  if (text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';' && text[8] != '.')) return false;
  const uint32_t h = (text[0] - '0') * 10 + (text[1] - '0'), m = (text[3] - '0') * 10 + (text[4] - '0');
  const uint32_t s = (text[6] - '0') * 10 + (text[7] - '0'), f = (text[9] - '0') * 10 + (text[10] - '0');
  // Either ';' or '.' before the frames marks drop-frame.
  const bool drop = text[8] != ':';
  if (h > 23 || m > 59 || s > 59 || f > 29) return false;
  // 00:01:00;00 is refused as a skipped number, while 00:10:00;00 exists and passes.
  if (drop && s == 0 && m % 10 != 0 && f < 2) return false; // not a drop-frame timecode
  *frames = fieldsToFrames(h, m, s, f, drop);
  if (dropFrame) *dropFrame = drop;
  return true;
}

std::string kvccSccTimecodeText(uint32_t frames, bool dropFrame)
{
  uint32_t h, m, s, f;
  dfFields(frames, dropFrame, &h, &m, &s, &f);
  char buf[16];
  snprintf(buf, sizeof buf, "%02u:%02u:%02u%c%02u", h, m, s, dropFrame ? ';' : ':', f);
  return buf;
}

bool kvccReadScc(const char* path, KvccSccFile* out, std::string* why)
{
  std::string dummy;
  // With a local string to fall back on, the code below can set the reason without testing for
  // null.
  if (!why) why = &dummy;
  if (!path || !out) {
    *why = "no file";
    return false;
  }
  std::string raw;
  if (!readWhole(path, &raw, why)) return false;
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
  // Earlier contents are discarded. After a later failure the pairs read so far remain, so use the
  // result only when the call returns true.
  out->pairs.clear();
  out->dropFrame = false;
  std::istringstream in(raw);
  std::string line;
  size_t lineNo = 0;
  bool header = false;
  // The first frame after the pairs of the line before.
  uint32_t nextFree = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    line = trim(line);
    if (line.empty()) continue;
    // The first line that is not blank must be exactly this header.
    if (!header) {
      if (line != "Scenarist_SCC V1.0") {
        *why = std::string(path) + " is not an SCC file (no \"Scenarist_SCC V1.0\" header)";
        return false;
      }
      header = true;
      continue;
    }
    const size_t gap = line.find_first_of(" \t");
    const std::string tc = line.substr(0, gap);
    uint32_t frame = 0;
    bool drop = false;
    if (!kvccSccTimecode(tc.c_str(), &frame, &drop)) {
      *why = std::string(path) + " line " + std::to_string(lineNo) + ": bad timecode \"" + tc.substr(0, 16) + "\"";
      return false;
    }
    // One drop-frame timecode marks the whole file.
    if (drop) out->dropFrame = true;
    // A line that starts inside the one before is moved behind it, so frames keep rising. If ten
    // words start at frame 100 and the next line says 105, it starts at 110.
    if (!out->pairs.empty() && frame < nextFree) frame = nextFree;
    std::istringstream words(gap == std::string::npos ? std::string() : line.substr(gap));
    std::string w;
    while (words >> w) {
      // Four hex digits exactly, so strtoul below cannot fail or overflow. The word 9420 splits
      // into 0x94 and 0x20.
      if (w.size() != 4 || !std::all_of(w.begin(), w.end(), [](char c) { return isxdigit((unsigned char)c); })) {
        *why = std::string(path) + " line " + std::to_string(lineNo) + ": \"" + w.substr(0, 16) +
               "\" is not a caption word";
        return false;
      }
      const uint32_t v = (uint32_t)strtoul(w.c_str(), nullptr, 16);
      if (frame == 0xFFFFFFFFu) {
        *why = std::string(path) + " line " + std::to_string(lineNo) + ": captions run past the last frame";
        return false;
      }
      // Each word takes one frame, so a line's timecode dates its first word and the rest follow.
      out->pairs.push_back({frame++, (uint8_t)(v >> 8), (uint8_t)v});
    }
    nextFree = frame;
  }
  if (!header) {
    *why = std::string(path) + " is not an SCC file (empty)";
    return false;
  }
  return true;
}

// Replays the pairs on a channel 1 screen and compares its rows after each one. A cue is a span in
// which the text stayed the same, so any change of the text ends one cue and may begin another.
std::vector<KvccCue> kvccSccToCues(const KvccSccFile& scc, const KVCCSettings& settings)
{
  std::vector<KvccCue> cues;
  KvCaption608Screen screen;
  screen.Reset();
  std::vector<std::string> shown;
  int64_t shownSince = 0;
  auto time = [&](uint32_t frame) {
    // startFrames is the timecode at which the program begins, so it is taken off. Anything
    // earlier is held at 0 by framesToMs.
    return framesToMs((int64_t)frame - (int64_t)settings.startFrames + settings.offsetFrames, scc.dropFrame);
  };
  auto rows = [&]() {
    std::vector<std::string> r;
    // Room for four UTF-8 bytes per column and the terminator.
    char buf[KvCaption608Screen::kCols * 4 + 1];
    for (uint32_t i = 0; i < (uint32_t)KvCaption608Screen::kRows; ++i) {
      screen.RowText(i, buf, sizeof buf);
      const std::string t = trim(buf);
      // Empty rows are left out, so the cue keeps the order of its rows but not their place on
      // screen.
      if (!t.empty()) r.push_back(t);
    }
    return r;
  };
  uint32_t lastFrame = 0;
  for (const KvccSccPair& p : scc.pairs) {
    screen.Pair(p.b1, p.b2, 1);
    lastFrame = p.frame;
    std::vector<std::string> now = rows();
    if (now == shown) continue;
    const int64_t t = time(p.frame);
    // Text shown entirely before time zero has both ends at 0 and is dropped by this test.
    if (!shown.empty() && t > shownSince) cues.push_back({shownSince, t, shown});
    shown = now;
    shownSince = t;
  }
  // Text still showing at the end is closed one frame after the last pair, and lasts at least 1
  // ms.
  if (!shown.empty()) cues.push_back({shownSince, std::max(shownSince + 1, time(lastFrame + 1)), shown});
  return cues;
}

// Builds pop-on captions: each cue is loaded out of sight before its start, shown at its start by
// a swap and erased at its end. Cues must be sorted by start time.
KvccSccFile kvccCuesToScc(const std::vector<KvccCue>& cues, const KVCCSettings& settings)
{
  KvccSccFile scc;
  scc.dropFrame = settings.dropFrame != 0;
  // One pair per frame, keyed by frame. The map puts erases and loads in frame order although they
  // are added out of order.
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> slots;
  auto frameOf = [&](int64_t ms) {
    // Shifts by the program start, which kvccSccToCues takes off, and holds the result between 0
    // and 0x7FFFFFFF.
    int64_t f = msToFrames(ms, scc.dropFrame) + (int64_t)settings.startFrames + settings.offsetFrames;
    return (uint32_t)std::max<int64_t>(0, std::min<int64_t>(f, 0x7FFFFFFF));
  };
  // Uses the first free frame from *at on and leaves *at just behind it, so no pair overwrites
  // another.
  auto put = [&](uint32_t* at, uint8_t b1, uint8_t b2) {
    while (slots.count(*at)) ++*at;
    slots[*at] = {oddParity(b1), oddParity(b2)};
    ++*at;
  };
  uint32_t cursor = 0; // frames before it are taken by the previous cue's pairs
  for (size_t i = 0; i < cues.size(); ++i) {
    // Select pop-on loading, then clear the hidden memory of the previous caption. 608 control
    // codes are sent twice so that one lost pair does no harm.
    std::vector<std::pair<uint8_t, uint8_t>> load = {{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}};
    const std::vector<std::string> rows = wrapRows(cues[i].rows);
    for (size_t r = 0; r < rows.size(); ++r) {
      uint8_t p1, p2;
      // Rows are set against the bottom: two rows go to 14 and 15, and a single one to 15.
      pacFor((int)(15 - (rows.size() - 1) + r), &p1, &p2);
      load.push_back({p1, p2});
      load.push_back({p1, p2});
      std::vector<uint8_t> pending;
      for (uint32_t c : codePoints(rows[r])) {
        const std::vector<uint8_t> b = encode608(c);
        if (b.size() == 1) {
          pending.push_back(b[0]);
          if (pending.size() == 2) {
            load.push_back({pending[0], pending[1]});
            pending.clear();
          }
        } else if (b.size() == 2) {
          // A two-byte character needs a pair of its own, so a waiting single character is sent
          // first with a filler.
          if (!pending.empty()) load.push_back({pending[0], 0x00});
          pending.clear();
          load.push_back({b[0], b[1]});
        }
      }
      if (!pending.empty()) load.push_back({pending[0], 0x00});
    }
    uint32_t start = frameOf(cues[i].startMs);
    uint32_t end = frameOf(cues[i].endMs);
    // Aims to finish loading two frames ahead of the start. With 20 pairs and start 100, loading
    // begins at 78 and ends with frame 97. The comparison avoids wrapping below zero for early
    // cues.
    const uint32_t want = start > load.size() + 2 ? start - (uint32_t)load.size() - 2 : 0;
    uint32_t at = std::max(cursor, want);
    for (const auto& p : load) put(&at, p.first, p.second == 0 ? 0x80 : p.second);
    // When the load does not fit in time, the caption appears late and is not cut short.
    if (start < at) start = at;
    uint32_t eoc = start;
    // This code swaps the loaded caption onto the screen.
    put(&eoc, 0x14, 0x2F);
    put(&eoc, 0x14, 0x2F);
    cursor = eoc;
    // The erase may not come before the swap, which a late load can push past the cue's end.
    if (end < eoc) end = eoc;
    // The next cue's end-of-caption replaces this one on screen; erase
    // only when there is a gap.
    const bool gap = i + 1 == cues.size() || frameOf(cues[i + 1].startMs) > end + 1;
    if (gap) {
      // The erase is not counted in cursor. The next cue may load around it, since put steps over
      // frames that are taken.
      uint32_t edm = end;
      put(&edm, 0x14, 0x2C);
      put(&edm, 0x14, 0x2C);
    }
  }
  for (const auto& s : slots) {
    // NUL bytes of a padded pair travel as 0x80 (parity of 0x00).
    scc.pairs.push_back({s.first, s.second.first, s.second.second});
  }
  return scc;
}

bool kvccWriteScc(const char* path, const KvccSccFile& scc, bool dropFrame)
{
  std::string text = "Scenarist_SCC V1.0";
  uint32_t prev = 0, onLine = 0;
  bool first = true;
  for (const KvccSccPair& p : scc.pairs) {
    // A running line implies consecutive frames, so a gap needs a new timecode. Lines are also
    // broken after 20 words.
    if (first || p.frame != prev + 1 || onLine >= 20) {
      text += "\r\n\r\n" + kvccSccTimecodeText(p.frame, dropFrame) + "\t";
      onLine = 0;
    } else {
      text += " ";
    }
    char w[8];
    snprintf(w, sizeof w, "%02x%02x", p.b1, p.b2);
    text += w;
    ++onLine;
    prev = p.frame;
    first = false;
  }
  text += "\r\n\r\n";
  // Binary mode keeps the CRLF line ends as built above.
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

int32_t kvccConvertCC(const wchar_t* in, const wchar_t* typeName, const wchar_t* out, KVCCSettings* settings)
{
  // Results are 0 for success, -1 for a format not converted, -2 for unusable input, -3 for a
  // failed write and -4 for bad arguments.
  if (!in || !typeName || !out || !settings) return -4;
  const std::string inPath = narrow(in), outPath = narrow(out), type = narrow(typeName);
  // kTypeCount stands for no match and ends up as Kind::Unknown. Names are compared exactly,
  // including case.
  uint32_t index = kTypeCount;
  for (uint32_t i = 0; i < kTypeCount; ++i)
    if (type == narrow(kTypes[i].name)) index = i;
  // The source format comes from the file extension, the target from the type name; the extension
  // of the output path is not looked at.
  const Kind from = kindOfPath(inPath);
  const Kind to = index == 0 ? Kind::SubRip : index == 1 ? Kind::WebVtt
                  : index == kKvccTypeScc || index == kKvccTypeSccDf ? Kind::Scc
                                                                   : Kind::Unknown;
  if (from == Kind::Unknown || to == Kind::Unknown) return -1;
  // Checked before any file is opened, since writing truncates the output.
  if (inPath == outPath) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvcc): %s would be written over itself", inPath.c_str());
    return -4;
  }
  std::string why;
  KvccSccFile scc;
  std::vector<KvccCue> cues;
  if (from == Kind::Scc) {
    if (!kvccReadScc(inPath.c_str(), &scc, &why)) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvcc): %s", why.c_str());
      return -2;
    }
  } else {
    std::string raw, text;
    if (!readWhole(inPath, &raw, &why) || !decodeText(raw, settings->encoding, &text, &why) ||
        !parseCues(text, from == Kind::WebVtt, &cues, &why)) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvcc): %s: %s", inPath.c_str(), why.c_str());
      return -2;
    }
  }
  bool ok = false;
  if (to == Kind::Scc) {
    // The drop-frame type forces drop counting; the plain type follows the setting.
    const bool drop = index == kKvccTypeSccDf || settings->dropFrame;
    if (from == Kind::Scc) {
      for (KvccSccPair& p : scc.pairs) {
        const int64_t f = (int64_t)p.frame + settings->offsetFrames;
        p.frame = (uint32_t)std::max<int64_t>(0, f);
      }
      // The frames stay; the timecode counting follows the type.
      ok = kvccWriteScc(outPath.c_str(), scc, drop);
    } else {
      // A copy carries the chosen counting, so the caller's settings stay as they were. Conversion
      // and writing must use the same value, or the printed timecodes would not match the frames.
      KVCCSettings s = *settings;
      s.dropFrame = drop;
      ok = kvccWriteScc(outPath.c_str(), kvccCuesToScc(cues, s), drop);
    }
  } else {
    if (from == Kind::Scc) cues = kvccSccToCues(scc, *settings);
    else if (settings->offsetFrames)
      for (KvccCue& c : cues) {
        // Text to text is the one case that shifts cues here; kvccSccToCues and kvccCuesToScc
        // apply the offset themselves. At 30 frames a second, 45 frames move a cue by 1500 ms.
        const int64_t d = settings->offsetFrames * 1000 / 30;
        c.startMs = std::max<int64_t>(0, c.startMs + d);
        c.endMs = std::max<int64_t>(0, c.endMs + d);
      }
    ok = writeCues(outPath, cues, to == Kind::WebVtt);
  }
  if (!ok) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvcc): cannot write %s", outPath.c_str());
    return -3;
  }
  return 0;
}
