/*
 * Streams XML to a FILE as calls come, keeping only the depth and the kind of the last output. A
 * start tag is left without its ">" so that attributes can follow; the next start, text or end
 * call writes it. The same state decides whether an end tag gets its own line, as after a child
 * element, or follows directly, as after text. Names are written as given and not remembered, so
 * the caller has to end elements in order and with matching names.
 */
#include "xml_writer.h"

#include <cstring>

#include "mxf.h"

namespace mxfw {

namespace {

// Returns from the calling function when the write fails, so it fits only functions that return
// int. The do/while makes it one statement, which lets it stand after an if without braces.
#define XML_CHECK(call)                                                                                                \
  do {                                                                                                                 \
    if (!(call)) {                                                                                                     \
      mxf_log_error("'%s' failed, in %s:%d\n", #call, "modules/mediafileplugins/kvx_mxf8/xml_writer", __LINE__);       \
      return 0;                                                                                                        \
    }                                                                                                                  \
  } while (0)

bool put(FILE* f, const char* s) { return fputs(s, f) >= 0; }

// The bytes of one character XML 1.0 allows at s (0 for one it forbids:
// control characters but tab and line ends, surrogates, U+FFFE and
// U+FFFF, and bytes that are no UTF-8).
size_t allowedLength(const unsigned char* s)
{
  const unsigned char c = s[0];
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  size_t n;
  uint32_t v;
  if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07;
  else return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0; // also the end of the text
    // Each following byte adds six bits: E2 82 AC goes 2, 0x82, 0x20AC.
    v = v << 6 | (s[i] & 0x3F);
  }
  // The least value for each length, indexed by n, refuses overlong forms: C0 80 decodes to 0 with
  // n = 2, below 0x80.
  static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF) return 0;
  return n;
}

// Text with the characters that would end it escaped (attribute values
// also both quotes) and the characters XML forbids dropped.
bool putEscaped(FILE* f, const char* text, bool attribute)
{
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    const size_t n = allowedLength(s);
    if (!n) {
      // Only one byte is skipped, so a "<" after a broken lead byte is still seen and escaped.
      ++s;
      continue;
    }
    const char* e = nullptr;
    switch (*s) {
    case '&': e = "&amp;"; break;
    case '<': e = "&lt;"; break;
    case '>': e = "&gt;"; break;
    case '"': e = attribute ? "&quot;" : nullptr; break;
    case '\'': e = attribute ? "&apos;" : nullptr; break;
    default: break;
    }
    if (e ? fputs(e, f) < 0 : fwrite(s, 1, n, f) != n) return false;
    s += n;
  }
  return true;
}

// Indents by the depth found on entry: a start tag calls this before raising it, an end tag after
// lowering it, so both land in the same column.
bool newLine(XmlWriter* w)
{
  if (!put(w->file, "\r\n")) return false;
  for (int32_t i = 0; i < w->depth; ++i)
    if (!put(w->file, "  ")) return false;
  return true;
}

} // namespace

int xml_writer_open(const char* path, XmlWriter** writer)
{
  if (!path || !writer) return 0;
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  // The declaration has no line end of its own; the first element's newLine() supplies it.
  if (!put(f, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>")) {
    mxf_log_error("'%s' failed, in %s:%d\n", "fputs(declaration)", "modules/mediafileplugins/kvx_mxf8/xml_writer",
                  __LINE__);
    fclose(f);
    return 0;
  }
  XmlWriter* w = new XmlWriter;
  w->file = f;
  *writer = w;
  return 1;
}

int xml_writer_element_start(XmlWriter* w, const char* name)
{
  if (!w || !w->file || !name) return 0;
  if (w->state <= 1) XML_CHECK(put(w->file, ">"));
  w->state = 2; // the open tag is closed, whatever follows fails
  XML_CHECK(newLine(w));
  XML_CHECK(fprintf(w->file, "<%s", name) >= 0);
  w->depth++;
  w->state = 0;
  return 1;
}

int xml_writer_attribute(XmlWriter* w, const char* name, const char* value)
{
  // Attributes are taken only while the start tag is open; after text or a child element the call
  // returns 0 and writes nothing.
  if (!w || !w->file || !name || !value || w->state > 1) return 0;
  XML_CHECK(fprintf(w->file, " %s=\"", name) >= 0);
  XML_CHECK(putEscaped(w->file, value, true));
  XML_CHECK(put(w->file, "\""));
  w->state = 1;
  return 1;
}

int xml_writer_character_data(XmlWriter* w, const char* text)
{
  if (!w || !w->file || !text) return 0;
  if (w->state <= 1) XML_CHECK(put(w->file, ">"));
  // Text calls in a row simply append, since only the first finds an open tag to close.
  w->state = 3;
  XML_CHECK(putEscaped(w->file, text, false));
  return 1;
}

int xml_writer_element_end(XmlWriter* w, const char* name)
{
  if (!w || !w->file || !name) return 0;
  if (w->depth > 0) w->depth--;
  // The old state is needed below, while depth and state are moved on before any write, so a
  // failed write still leaves the element counted as ended.
  const int32_t last = w->state;
  w->state = 2;
  // No line break after text, as it would become part of the element's content. An element with
  // neither text nor children comes out as "<a></a>".
  if (last == 2) XML_CHECK(newLine(w));
  if (last <= 1) XML_CHECK(put(w->file, ">"));
  XML_CHECK(fprintf(w->file, "</%s>", name) >= 0);
  return 1;
}

int xml_writer_close(XmlWriter** writer)
{
  if (!writer || !*writer) return 1;
  XmlWriter* w = *writer;
  int ok = 1;
  if (w->file) {
    // A failure here does not stop the closing: the file and the writer are released either way,
    // and only the result tells.
    if (!put(w->file, "\r\n")) {
      mxf_log_error("'%s' failed, in %s:%d\n", "fputs(\"\\r\\n\")", "modules/mediafileplugins/kvx_mxf8/xml_writer",
                    __LINE__);
      ok = 0;
    }
    if (fclose(w->file) != 0) {
      mxf_log_error("'%s' failed, in %s:%d\n", "fclose(writer->file)", "modules/mediafileplugins/kvx_mxf8/xml_writer",
                    __LINE__);
      ok = 0;
    }
  }
  delete w;
  *writer = nullptr;
  return ok;
}

} // namespace mxfw
