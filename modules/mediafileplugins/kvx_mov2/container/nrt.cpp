// Non-real-time metadata: the "NonRealTimeMeta" XML document of a top-level
// "meta" atom (handler "dhlr"/"nrtm") gives the clip's timecode rate and
// start, which the timecode reads use for movies without a timecode track.
#include "kvqt_private.h"

#include <kvos.h>
#include <kvstr.h>
#include <tcconv.h>

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>

// Documents larger than this are refused, not cut.
static const int64_t kMaxXml = 1 << 20;

// Maps the document's tcFps to the low flag bits used for timecode conversion. An unknown rate
// gives 0, which leaves the caller's flags as they were.
static uint32_t reader_rate_bits(int fps)
{
  switch (fps) {
    case 23: return 0x84;
    case 24: return 0x01;
    case 25: return 0x08;
    // The document carries a rounded rate, so a 29.97 movie arrives here as 30 and has to get the
    // same bits as 29.
    case 29:
    case 30: return 0x04;
    case 50: return 0x10;
    case 59:
    case 60: return 0x20;
    default: return 0;
  }
}

// Reads the document and sets the movie's start frame count and rate flags.
void kvqt_parse_nrt_xml(kvquicktime_t* file, const std::string& text)
{
  // These flags live across the whole loop: the rate bits found in LtcChangeTable are used to
  // convert the LtcChange that follows it, so the table has to come first in the document.
  uint32_t flags = 0x21100;
  size_t at = text.find('<');
  while (at != std::string::npos) {
    size_t next = text.find('<', at + 1);
    if (next == std::string::npos) break;   // the part after the last '<' is not looked at
    // A piece runs from one '<' up to the next, so a search inside it cannot pick up an attribute
    // of the following element.
    std::string piece = text.substr(at, next - at);
    at = next;
    if (piece.find("<TargetMaterial umidRef") != std::string::npos || piece.find("<Duration value=") != std::string::npos)
      continue;
    size_t table = piece.find("<LtcChangeTable tcFps=");
    if (table != std::string::npos) {
      // The offset 23 is the 22 characters of the searched text plus the opening quote. For
      // tcFps="25" atoi starts at the 2 and stops at the closing quote.
      int fps = atoi(piece.c_str() + table + 23);
      flags |= reader_rate_bits(fps);
      // Only the low byte is kept: 25 fps makes flags 0x21108, and 0x08 is stored.
      file->nrt_rate_flags = (int32_t)(flags & 0xFF);
      continue;
    }
    // Requiring "increment" selects the entry for the clip's start. The closing entry has status
    // "end" and must not overwrite the start count.
    if (piece.find("<LtcChange frameCount=") != std::string::npos && piece.find("increment") != std::string::npos) {
      size_t value = piece.find("value=");
      if (value == std::string::npos || value + 7 > piece.size()) continue;
      uint32_t frames = 0;
      // When the text cannot be converted, nrt_start_frames keeps the value it had.
      if (tcconvTextToFrames(piece.c_str() + value + 7, flags, &frames) != TCCONV_ERROR)
        file->nrt_start_frames = (int32_t)frames;
    }
  }
}

// Parses the document if the atom holds a hdlr child directly followed by an xml child, and
// ignores other layouts. The handler's contents are read but not checked. Every exit restores the
// damaged flag, goes back to the starting position and skips the atom from there, so the caller's
// parsing does not depend on how far the reads got.
extern "C" void kvquicktime_read_nrt_meta(kvquicktime_t* file, kvquicktime_atom_t* meta)
{
  int64_t here = file->file_position;
  const int32_t damaged = file->damaged;
  kvquicktime_read_uint32(file);
  kvquicktime_atom_t child;
  if (!kvqt_more_children(file, meta) || kvqt_read_child(file, meta, &child)) {
    file->damaged = damaged;
    kvquicktime_set_position(file, here);
    kvquicktime_atom_skip(file, meta);
    return;
  }
  if (kvquicktime_atom_is(&child, "hdlr")) {
    kvquicktime_hdlr_t hdlr;
    kvquicktime_init_hdlr(&hdlr);
    kvquicktime_read_hdlr(file, &hdlr, &child);
    if (kvqt_more_children(file, meta) && !kvqt_read_child(file, meta, &child) && kvquicktime_atom_is(&child, "xml ")) {
      // The version and flags word comes before the text, so it has to be consumed before the
      // remaining length is taken as the document's size.
      kvquicktime_read_uint32(file);
      int64_t n = kvqt_left(file, &child);
      if (n > kMaxXml) {
        kvquicktime_log_message(file, LKVQT_LOG_WARNING, "meta", "Metadata document of %lld bytes passed over",
                                (long long)n);
      } else if (n > 0) {
        std::string text((size_t)n, '\0');
        // A short read leaves the document unparsed, so the movie's timecode fields stay
        // unchanged.
        if (kvquicktime_read_data(file, &text[0], n) == n) {
          // Cuts the string at its first zero byte. The writer below appends one, so a 500-byte
          // document arrives as 501 bytes and is trimmed back to 500.
          text.resize(strnlen(text.c_str(), text.size()));
          kvqt_parse_nrt_xml(file, text);
        }
      }
    }
  }
  // A damaged metadata atom is passed over: the movie still opens.
  file->damaged = damaged;
  file->io_eof = 0;
  kvquicktime_set_position(file, here);
  kvquicktime_atom_skip(file, meta);
}

// ---------------------------------------------------------------------------
// Building and writing the document

namespace {

// Expects the truncated rate, not the rounded one: 29.97 comes in as 29 and gets 0x04, while a
// true 30 gets 0x02.
uint32_t writer_rate_bits(int fps)
{
  switch (fps) {
    case 23: return 0x84;
    case 24: return 0x01;
    case 25: return 0x08;
    case 29: return 0x04;
    case 30: return 0x02;
    case 50: return 0x10;
    case 59: return 0x20;
    case 60: return 0x40;
    default: return 0;
  }
}

// The material-number part of the UMIDs this library writes.
constexpr const char* kMaterialPrefix = "4B56515400000000000000000000";

// Side file of a profile movie: CLIP01.MP4 -> CLIP01M01.XML beside it.
void write_side_file(const char* movie_path, const char* text)
{
  // Any failure in here just returns: the side file is optional and the caller is not told.
  char drive[KV_MAX_PATH], folder[KV_MAX_PATH], name[KV_MAX_PATH], extension[KV_MAX_PATH], path[KV_MAX_PATH];
  if (kvOSSplitPathEx(movie_path, drive, sizeof drive, folder, sizeof folder, name, sizeof name, extension,
                      sizeof extension) != 0)
    return;
  kvStrToUpper(name);
  // Room is needed for the three characters of "M01" and the terminator.
  if (strlen(name) + 4 > sizeof name) return;
  strcat(name, "M01");
  if (kvOSMakePath(path, drive, folder, name, ".XML") != 0) return;
  // KV_CREATE_ALWAYS replaces a side file left by an earlier write of the same movie.
  KVHANDLE out = kvOSCreateFile(path, KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr, KV_CREATE_ALWAYS, 0, nullptr);
  if (out == KV_INVALID_HANDLE_VALUE) return;
  uint32_t written = 0;
  kvOSWriteFile(out, text, (uint32_t)strlen(text), &written, nullptr);
  kvOSCloseFile(out);
}

}  // namespace

// Overwrites the text pointer without freeing it, so use it on a fresh struct only. It must run
// before kvquicktime_build_nrt_xml, which frees whatever the pointer holds.
extern "C" void kvquicktime_init_xml_atom(kvquicktime_xml_atom_t* xml)
{
  xml->version = xml->flags = 0;
  xml->text = nullptr;
  xml->text_len = 0;
}

// Clearing the pointer makes a second call, or a later rebuild, harmless.
extern "C" void kvquicktime_free_xml_atom(kvquicktime_xml_atom_t* xml)
{
  free(xml->text);
  xml->text = nullptr;
  xml->text_len = 0;
}

extern "C" void kvquicktime_init_nrt_meta(kvquicktime_nrt_meta_t* meta)
{
  meta->version = meta->flags = 0;
  kvquicktime_init_hdlr_nrtm(&meta->hdlr);
  kvquicktime_init_xml_atom(&meta->xml);
}

extern "C" void kvquicktime_free_nrt_meta(kvquicktime_nrt_meta_t* meta) { kvquicktime_free_xml_atom(&meta->xml); }

extern "C" void kvquicktime_dump_xml_atom(const kvquicktime_xml_atom_t* xml)
{
  kvquicktime_dump_print("   xml version %d flags %d length %d\n", xml->version, xml->flags, xml->text_len);
}

extern "C" void kvquicktime_dump_nrt_meta(const kvquicktime_nrt_meta_t* meta)
{
  kvquicktime_dump_print(" non-real-time meta version %d flags %d\n", meta->version, meta->flags);
  kvquicktime_dump_xml_atom(&meta->xml);
}

// Returns 1 if the text buffer cannot be allocated, otherwise 0. The text belongs to the xml
// struct until kvquicktime_free_xml_atom releases it.
extern "C" int kvquicktime_build_nrt_xml(kvquicktime_t* file, kvquicktime_xml_atom_t* xml)
{
  free(xml->text);
  xml->text = static_cast<char*>(calloc(1, (size_t)kMaxXml));
  xml->text_len = 0;
  if (!xml->text) return 1;
  // The creation time is the file's last access, in UTC.
  uint64_t filetime = kvOSFileTimeAccessed(file->path);
  // File times count 100 ns units from 1601, and 11644473600 is the number of seconds from then to
  // 1970. A file time of 116444736000000000 therefore becomes 0, the Unix epoch.
  time_t seconds = (time_t)((int64_t)(filetime / 10000000ULL) - 11644473600LL);
  int milliseconds = (int)((filetime / 10000ULL) % 1000ULL);
  struct tm calendar;
  memset(&calendar, 0, sizeof calendar);
  // Without a usable file time the date falls back to 1970-01-01, so the calendar fields are
  // filled in either case.
  if (!filetime || !gmtime_r(&seconds, &calendar)) {
    time_t epoch = 0;
    gmtime_r(&epoch, &calendar);
    milliseconds = 0;
  }
  char created[64];
  snprintf(created, sizeof created, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", calendar.tm_year + 1900,
           calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min, calendar.tm_sec, 0);
  char umid[80];
  // Milliseconds stay within 0 to 999, so the last field is four digits wide: 7 is written as
  // 0007.
  snprintf(umid, sizeof umid, "060A2B340101010501010D4313000000%s%04d", kMaterialPrefix, milliseconds);

  int64_t frames = file->total_vtracks ? kvquicktime_video_length(file, 0) : 0;
  double rate = file->total_vtracks ? kvquicktime_frame_rate(file, 0) : 0.0;
  // Rounded for the tcFps attribute, so 29.97 is written as 30. The flags further down use the
  // truncated rate instead.
  int fps = (int)(rate + 0.5);
  int64_t start = 0;
  if (file->total_vtracks) {
    // Reading the first timecode means moving the track to frame 0, so its position is saved here
    // and put back afterwards.
    int64_t position = file->vtracks[0].current_position;
    kvquicktime_set_video_position(file, 0, 0);
    kvquicktime_read_timecode(file, 0, &start, 0);
    file->vtracks[0].current_position = (int32_t)position;
  }
  // The low byte of the base value is zero, so the addition acts like an OR: 29 fps gives
  // 0x121104.
  uint32_t flags = 0x121100u + writer_rate_bits((int)rate);
  char first[256] = "", last[256] = "";
  tcconvFramesToText((uint32_t)start, flags, first);
  // The end entry names the last frame, not the one after it: 100 frames from start 0 end at 99.
  // The clamp to 0 makes an empty clip end where it starts.
  tcconvFramesToText((uint32_t)(start + std::max<int64_t>(frames - 1, 0)), flags, last);
  int n = snprintf(xml->text, (size_t)kMaxXml,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\" "
                   "xmlns:lib=\"urn:schemas-professionalDisc:lib:ver.2.00\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" lastUpdate=\"2013-01-03T06:36:00Z\">\n"
                   "\t<TargetMaterial umidRef=\"%s\" status=\"OK\"/>\n"
                   "\t<Duration value=\"%lld\"/>\n"
                   "\t<LtcChangeTable tcFps=\"%d\" halfStep=\"false\">\n"
                   "\t\t<LtcChange frameCount=\"%d\" value=\"%s\" status=\"increment\"/>\n"
                   "\t\t<LtcChange frameCount=\"%lld\" value=\"%s\" status=\"end\"/>\n"
                   "\t</LtcChangeTable>\n"
                   "\t<CreationDate value=\"%s\"/>\n"
                   "\t<Device manufacturer=\"Corvane Technologies Ltd.\" modelName=\"5.0\" serialNo=\"0000000\"/>\n"
                   "\t<RecordingMode type=\"normal\" cacheRec=\"false\"/>\n"
                   "</NonRealTimeMeta>\n",
                   umid, (long long)frames, fps, 0, first, (long long)std::max<int64_t>(frames - 1, 0), last, created);
  xml->text_len = n > 0 ? n : 0;
  if (file->has_prof) write_side_file(file->path, xml->text);
  return 0;
}

extern "C" void kvquicktime_write_xml_atom(kvquicktime_t* file, kvquicktime_xml_atom_t* xml)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "xml ");
  // The version takes the top 8 bits and the flags the lower 24: version 1 with flags 2 is written
  // as 0x01000002.
  kvquicktime_write_int32(file, ((int64_t)xml->version << 24) | (xml->flags & 0xFFFFFF));
  if (xml->text && xml->text_len > 0) kvquicktime_write_data(file, xml->text, xml->text_len, 0);
  // The terminating zero is written even when there is no text, and text_len does not count it.
  uint8_t zero = 0;
  kvquicktime_write_data(file, &zero, 1, 0);
  kvquicktime_atom_write_footer(file, &atom);
}

extern "C" void kvquicktime_write_nrt_meta(kvquicktime_t* file, kvquicktime_nrt_meta_t* meta)
{
  kvquicktime_atom_t atom;
  kvquicktime_atom_write_header(file, &atom, "meta");
  kvquicktime_write_int32(file, ((int64_t)meta->version << 24) | (meta->flags & 0xFFFFFF));
  // The handler has to come right before the xml atom, because kvquicktime_read_nrt_meta accepts
  // no other order.
  kvquicktime_write_hdlr(file, &meta->hdlr);
  kvquicktime_write_xml_atom(file, &meta->xml);
  kvquicktime_atom_write_footer(file, &atom);
}

// XAVC movies (written as file type 128) end with their document.
void kvqt_write_nrt_at_close(kvquicktime_t* file)
{
  if (!file->wr || !file->has_prof || !file->has_ftyp || file->ftyp.major_brand != 0x58415643u /* XAVC */) return;
  kvquicktime_nrt_meta_t meta;
  kvquicktime_init_nrt_meta(&meta);
  // If the build fails, the movie is closed without the metadata atom.
  if (kvquicktime_build_nrt_xml(file, &meta.xml) == 0) kvquicktime_write_nrt_meta(file, &meta);
  kvquicktime_free_nrt_meta(&meta);
}
