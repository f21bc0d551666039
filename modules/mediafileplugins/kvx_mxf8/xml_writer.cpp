#include "xml_writer.h"

#include <cstring>

#include "mxf.h"

namespace mxfw {

namespace {

#define XML_CHECK(call)                                                                                                \
  do {                                                                                                                 \
    if (!(call)) {                                                                                                     \
      mxf_log_error("'%s' failed, in %s:%d\n", #call, "modules/mediafileplugins/kvx_mxf8/xml_writer", __LINE__);       \
      return 0;                                                                                                        \
    }                                                                                                                  \
  } while (0)

bool put(FILE* f, const char* s) { return fputs(s, f) >= 0; }

// Text with the characters that would end it escaped; attribute values
// also escape both quotes.
bool putEscaped(FILE* f, const char* s, bool attribute)
{
  for (; *s; ++s) {
    const char* e = nullptr;
    switch (*s) {
    case '&': e = "&amp;"; break;
    case '<': e = "&lt;"; break;
    case '>': e = "&gt;"; break;
    case '"': e = attribute ? "&quot;" : nullptr; break;
    case '\'': e = attribute ? "&apos;" : nullptr; break;
    default: break;
    }
    if (e ? fputs(e, f) < 0 : fputc(*s, f) == EOF) return false;
  }
  return true;
}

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
  w->state = 3;
  XML_CHECK(putEscaped(w->file, text, false));
  return 1;
}

int xml_writer_element_end(XmlWriter* w, const char* name)
{
  if (!w || !w->file || !name) return 0;
  if (w->depth > 0) w->depth--;
  const int32_t last = w->state;
  w->state = 2;
  if (last == 2) XML_CHECK(newLine(w));
  if (last <= 1) XML_CHECK(put(w->file, ">"));
  XML_CHECK(fprintf(w->file, "</%s>", name) >= 0);
  return 1;
}

void xml_writer_close(XmlWriter** writer)
{
  if (!writer || !*writer) return;
  XmlWriter* w = *writer;
  if (w->file) {
    if (!put(w->file, "\r\n"))
      mxf_log_error("'%s' failed, in %s:%d\n", "fputs(\"\\r\\n\")", "modules/mediafileplugins/kvx_mxf8/xml_writer",
                    __LINE__);
    fclose(w->file);
  }
  delete w;
  *writer = nullptr;
}

} // namespace mxfw
