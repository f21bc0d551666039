// A small streaming XML writer for the MXF writers' side files (clip
// metadata, playlists, packing lists): it writes straight to the file as
// calls come, CR LF line ends, two blanks of indentation an open element.
// Text and attribute values are escaped (&, <, > and quotes), so a name
// taken from a clip or a user cannot end an element or an attribute early,
// and characters XML 1.0 forbids (control characters, bytes that are no
// UTF-8) are dropped, so the document stays readable.
// Calls return 1 on success, 0 on failure (logged); after a failed write
// the writer stays usable and the file keeps what was written.
#pragma once

#include <cstdint>
#include <cstdio>

namespace mxfw {

struct XmlWriter {
  FILE* file = nullptr;
  int32_t depth = 0;
  // What came last: 0 a start tag still open, 1 the same with an
  // attribute, 2 an element ended (or nothing yet), 3 character data.
  int32_t state = 2;
};

// Creates the file ("wb") and writes the declaration; 0 without a writer
// when the file cannot be made.
int xml_writer_open(const char* path, XmlWriter** writer);
int xml_writer_element_start(XmlWriter* writer, const char* name);
int xml_writer_attribute(XmlWriter* writer, const char* name, const char* value);
int xml_writer_character_data(XmlWriter* writer, const char* text);
int xml_writer_element_end(XmlWriter* writer, const char* name);
// Ends the last line, closes the file and frees the writer; a second call
// finds none. 0 when the last bytes could not be written (a full disk).
int xml_writer_close(XmlWriter** writer);

} // namespace mxfw
